// The wizard's dialog on each of its pages and the stand-in IDE's windows, drawn on a real
// display.
#include <gtest/gtest.h>

#include "design/wizard/ToolsAPI.Memory.h"
#include "design/wizard/Zeth.ServerWizard.Creation.h"
#include "design/wizard/ui/ToolsAPI.IDE.h"
#include "design/wizard/ui/Zeth.ServerWizard.GeneralWizardForm.h"
#include "design/wizard/ui/Zeth.ServerWizard.Wizards.h"
#include "platform/ui/UiTesting.h"

namespace Zeth {
namespace {

using Sys::Testing::ExpectRendered;

// Uses its own in-memory IDE, created with the fixture and thus ready when SetUp() installs it.
// Register() follows the services and Unregister() precedes their removal.
class WizardScreenshots : public Sys::Testing::TUiTest {
 protected:
  void SetUp() override {
    TUiTest::SetUp();
    SetBorlandIDEServices(IDE);
    Register();
  }
  void TearDown() override {
    Unregister();
    SetBorlandIDEServices(nullptr);
    TUiTest::TearDown();
  }

  std::shared_ptr<MemoryIDE::TIDE> IDE = std::make_shared<MemoryIDE::TIDE>();
};

TEST_F(WizardScreenshots, WizardDialogPages) {
  // Never called here, as nothing presses Create, but the constructor throws without it.
  const auto Create = [](TServerKind, TProjectCreationSettings&, TProjectKinds) { return false; };
  TZethGeneralWizardForm Orvid(nullptr, TServerKind::skOrvid, Create, [] { return std::string("Orvid"); });
  ExpectRendered(Orvid, "ZethWizard-Orvid-1-Kind");
  Orvid.btnNextClick();
  ExpectRendered(Orvid, "ZethWizard-Orvid-2-Settings");
  Orvid.btnNextClick();
  // Choosing this driver also fills in the Firebird dialect, so the picture shows both boxes with
  // a value.
  Orvid.cmbDatabaseDriver->setCurrentText(QStringLiteral("Interbase Express (IBX)"));
  ExpectRendered(Orvid, "ZethWizard-Orvid-3-Database");
  // This kind has the database page alone, so one picture without a click on Next covers it.
  TZethGeneralWizardForm Connection(nullptr, TServerKind::skStandAloneConnModule, Create,
                                    [] { return std::string("Connection"); });
  ExpectRendered(Connection, "ZethWizard-Connection");
}

TEST_F(WizardScreenshots, StandInIDE) {
  TGalleryDialog Gallery(*IDE, nullptr);
  Gallery.lvItems->setCurrentRow(1);
  ExpectRendered(Gallery, "ZethIDE-Gallery");

  TProjectCreationSettings Settings(TServerKind::skTavik);
  // Makes the project through the installed services, which are the same IDE object the window is
  // given below.
  TServerCreator Creator(TServerKind::skTavik, Settings, {TProjectKind::pkVCL});
  ASSERT_TRUE(Creator.CreateServers());
  TIDEMainWindow Window(IDE);
  // Goes from the group to its project and on to the project's first file, so that the window is
  // drawn with a file selected.
  Window.tvProjects->setCurrentItem(Window.tvProjects->topLevelItem(0)->child(0)->child(0));
  ExpectRendered(Window, "ZethIDE-MainWindow");
}

}  // namespace
}  // namespace Zeth
