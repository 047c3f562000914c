// The start of the installer program.
#include "tools/installer/ui/Pelk.Installer.Program.h"

#include <QApplication>
#include <QEventLoop>

#include "platform/Sys.Exceptions.h"
#include "platform/ui/Sys.Forms.h"
#include "tools/installer/Pelk.CommandLine.h"
#include "tools/installer/ui/InstallForm.h"

namespace Pelk {

int RunInstaller(std::span<const std::string> Params) {
  Sys::Forms::SetExitCode(0);
  // Not Qt's display name, which window systems would append to the main window's caption.
  Sys::Forms::SetApplicationTitle("Zeth Library Installer");
  // The program ends when its operation or its window does, not with its last window: a
  // message box closing in an installation without a window is no end.
  QApplication::setQuitOnLastWindowClosed(false);
  TfmInstallForm Form;
  try {
    Form.SetAutoClose(FindCmdLineSwitch(Params, "AutoClose"));
    Form.SetAllowIDERunning(FindCmdLineSwitch(Params, "AllowIDE"));
    const std::optional<std::string> LibId = FindCmdLineSwitchValue(Params, "L");
    if (!LibId) throw Sys::Exception("Library to be installed not specified.");
    Form.SelectLibrary(*LibId);
    if (FindCmdLineSwitch(Params, "U")) {
      Form.DoUninstall();
    } else if (FindCmdLineSwitch(Params, "AutoStart")) {
      Form.DoInstall();
    } else {
      QEventLoop Loop;
      Form.SetOnClosed([&Loop] { Loop.quit(); });
      Form.show();
      Loop.exec();
    }
  } catch (...) {
    Sys::Forms::SetExitCode(1);
    Sys::Forms::HandleException();
  }
  return Sys::Forms::ExitCode();
}

}  // namespace Pelk
