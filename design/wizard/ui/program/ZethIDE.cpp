// ZethIDE: the stand-in IDE with the server wizard package loaded. File > New > Other...
// opens the New Items gallery, whose "Zethline" category lists the four server wizards; the
// projects they make are held in memory and shown with their sources.
#include <QApplication>

#include <cstdlib>

#include "design/wizard/ToolsAPI.Memory.h"
#include "design/wizard/Zeth.ServerWizard.Configuration.h"
#include "design/wizard/ui/ToolsAPI.IDE.h"
#include "design/wizard/ui/Zeth.ServerWizard.Wizards.h"
#include "platform/ui/Sys.Forms.h"

int main(int argc, char* argv[]) {
  QApplication Application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("ZethIDE"));
  // New projects go to the IDE's projects folder.
  ::setenv("BDSPROJECTSDIR", "C:\\Users\\Public\\Documents\\Projects", 0);

  auto IDE = std::make_shared<Zeth::MemoryIDE::TIDE>();
  // Every data-access library the wizard knows is installed in this IDE.
  for (const auto& Driver : Zeth::DatabaseDrivers)
    if (!Driver.ConnectionType.empty()) IDE->KnownComponents.insert(std::string(Driver.ConnectionType));
  Zeth::SetBorlandIDEServices(IDE);
  Zeth::SetErrorBoxHandler([](std::string_view Text) {
    using namespace Sys::Forms;
    MessageDlg(Text, TMsgDlgType::mtError, {TMsgDlgBtn::mbOK});
  });
  Zeth::Register();

  int Result = 0;
  {
    Zeth::TIDEMainWindow Window(IDE);
    Window.show();
    Result = QApplication::exec();
  }
  Zeth::Unregister();
  Zeth::SetErrorBoxHandler(nullptr);
  Zeth::SetBorlandIDEServices(nullptr);
  return Result;
}
