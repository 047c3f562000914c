// ZethInstaller: builds a library's packages for the installed IDE versions and registers
// them there, or removes them again (see Pelk.Installer.Program for the switches). The
// registry of this platform is a file (ZETH_REGISTRY_FILE, else zeth/registry.json in the
// user's data folder) that the IDEs' and libraries' setups fill.
#include <QApplication>

#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/Sys.Forms.h"
#include "tools/installer/Pelk.Registry.h"
#include "tools/installer/ui/Pelk.Installer.Program.h"

int main(int argc, char* argv[]) {
  QApplication Application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("ZethInstaller"));
  const std::vector<std::string> Params(argv + (argc > 0 ? 1 : 0), argv + argc);
  try {
    Pelk::SetRegistry(std::make_shared<Pelk::TFileRegistry>(Pelk::RegistryFileName()));
  } catch (const std::exception& E) {
    Sys::Forms::ShowException(E);
    return 1;
  }
  return Pelk::RunInstaller(Params);
}
