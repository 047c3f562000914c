/*
 * Tests the gallery dialog and the main window that show the wizards over the in-memory IDE of the
 * fixture. The first test inspects a gallery directly; the second goes the whole way from File New
 * through gallery and wizard dialog to the project tree. Modal dialogs block the call that opens
 * them, so the code acting on them is queued beforehand. The tests share the registration done in
 * SetUp, without which the gallery would have no wizards to list.
 */
#include "design/wizard/ui/ToolsAPI.IDE.h"

#include <gtest/gtest.h>

#include "WizardUiTest.h"
#include "design/wizard/ui/Zeth.ServerWizard.GeneralWizardForm.h"
#include "design/wizard/ui/Zeth.ServerWizard.Wizards.h"

namespace Zeth {
namespace {

using Sys::Forms::FromQ;
using Sys::Testing::WhenModal;

// Registers the wizards after the base has installed the IDE services and unregisters them before
// the base takes the services away; both orders matter.
class StandInIDE : public Testing::TWizardUiTest {
 protected:
  void SetUp() override {
    TWizardUiTest::SetUp();
    Register();
  }
  void TearDown() override {
    Unregister();
    TWizardUiTest::TearDown();
  }
};

TEST_F(StandInIDE, TheGalleryListsTheWizardsUnderTheirCategory) {
  TGalleryDialog Gallery(*IDE, nullptr);
  Gallery.show();
  ASSERT_EQ(Gallery.tvCategories->topLevelItemCount(), 1);
  const QTreeWidgetItem* Top = Gallery.tvCategories->topLevelItem(0);
  EXPECT_EQ(FromQ(Top->text(0)), "Delphi Projects");
  ASSERT_EQ(Top->childCount(), 1);
  EXPECT_EQ(FromQ(Top->child(0)->text(0)), "Zethline");
  EXPECT_EQ(Gallery.tvCategories->currentItem(), Top->child(0)) << "opens where the wizards are";

  std::vector<std::string> Names;
  for (int I = 0; I < Gallery.lvItems->count(); ++I) {
    const QListWidgetItem* Item = Gallery.lvItems->item(I);
    Names.push_back(FromQ(Item->text()) + " | " + FromQ(Item->toolTip()));
    EXPECT_FALSE(Item->icon().isNull());
  }
  EXPECT_EQ(Names, (std::vector<std::string>{"Zeth Tavik Server | Creates a Zeth Tavik server",
                                             "Zeth Orvid Server | Creates a Zeth Orvid server",
                                             "Zeth Dalvet Server | Creates a Zeth Dalvet server",
                                             "Zeth Connection Server | Creates a Zeth Connection server"}));
  EXPECT_FALSE(Gallery.btOk->isEnabled());
  // Row 1 is the second wizard, so a selection that ignored the row and took the first would show
  // up here.
  Gallery.lvItems->setCurrentRow(1);
  EXPECT_EQ(Gallery.Selected()->GetIDString(), "Zeth.Software.Orvid");
  EXPECT_EQ(FromQ(Gallery.lblDescription->text()), "Creates a Zeth Orvid server\nZeth Software");
  EXPECT_TRUE(Gallery.btOk->isEnabled());

  // The parent category holds no wizards itself, so moving to it must empty the list and disable
  // OK again, although a wizard was selected just before.
  ASSERT_TRUE(Gallery.SelectCategory("Borland.Delphi.New"));
  EXPECT_EQ(Gallery.lvItems->count(), 0);
  EXPECT_FALSE(Gallery.btOk->isEnabled());
}

TEST_F(StandInIDE, AWizardRunFromTheGalleryMakesItsProject) {
  TIDEMainWindow Window(IDE);
  Window.show();
  // Queued before FileNewOther(), which returns only after the dialogs are done. The inner call is
  // queued in turn before the double click that accepts the gallery.
  WhenModal([](QWidget& W) {
    auto& Gallery = dynamic_cast<TGalleryDialog&>(W);
    WhenModal([](QWidget& D) {  // the wizard's dialog follows the gallery
      auto& Form = dynamic_cast<TZethGeneralWizardForm&>(D);
      // One Next is enough: a Tavik server has no database page, so Create is already on the
      // second page.
      QTest::mouseClick(Form.btnNext, Qt::LeftButton);
      QTest::mouseClick(Form.btnCreate, Qt::LeftButton);
    });
    // visualItemRect() answers in viewport coordinates, so the clicks go to the viewport and not
    // to the list widget.
    const QRect Tavik = Gallery.lvItems->visualItemRect(Gallery.lvItems->item(0));
    QTest::mouseClick(Gallery.lvItems->viewport(), Qt::LeftButton, {}, Tavik.center());
    QTest::mouseDClick(Gallery.lvItems->viewport(), Qt::LeftButton, {}, Tavik.center());
  });
  Window.FileNewOther();
  EXPECT_TRUE(ErrorBoxes.empty());

  ASSERT_EQ(Window.tvProjects->topLevelItemCount(), 1);
  const QTreeWidgetItem* Group = Window.tvProjects->topLevelItem(0);
  ASSERT_EQ(Group->childCount(), 1);
  QTreeWidgetItem* Project = Group->child(0);
  EXPECT_EQ(FromQ(Project->text(0)), "VCL_Tavik_Server.dpr (active)");
  std::vector<std::string> Files;
  for (int I = 0; I < Project->childCount(); ++I) Files.push_back(FromQ(Project->child(I)->text(0)));
  EXPECT_EQ(Files, (std::vector<std::string>{"Server.pas", "MainForm.pas"}));

  // Selecting a node fills the source and form views: a file shows its own text, the project node
  // the program source.
  Window.tvProjects->setCurrentItem(Project->child(0));
  EXPECT_TRUE(Window.mmSource->toPlainText().contains(QStringLiteral("TAnonymousServerModule.Create(")));
  Window.tvProjects->setCurrentItem(Project->child(1));
  EXPECT_TRUE(Window.mmForm->toPlainText().contains(QStringLiteral("Hello Server")));
  Window.tvProjects->setCurrentItem(Project);
  EXPECT_TRUE(Window.mmSource->toPlainText().startsWith(QStringLiteral("program VCL_Tavik_Server;")));
}

}  // namespace
}  // namespace Zeth
