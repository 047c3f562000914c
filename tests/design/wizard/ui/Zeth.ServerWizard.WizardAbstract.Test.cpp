/*
 * Tests the wizards as the IDE sees them, constructed directly and without registration. Two tests
 * cover the gallery category and the identity and icon that each wizard reports. The others call
 * Execute() through Run(), which queues the action on the dialog first because Execute() blocks
 * while the dialog is open. They follow the path from an open project group that must be closed,
 * through the dialog, to the modules in the in-memory IDE or the recorded error box.
 */
#include "design/wizard/ui/Zeth.ServerWizard.WizardAbstract.h"

#include <gtest/gtest.h>

#include <QPixmap>

#include "WizardUiTest.h"
#include "design/wizard/Zeth.ServerWizard.Resources.h"
#include "design/wizard/ui/Zeth.ServerWizard.GeneralWizardForm.h"
#include "design/wizard/ui/Zeth.ServerWizard.Wizards.h"

namespace Zeth {
namespace {

using Sys::Forms::FromQ;
using Sys::Testing::WhenModal;

class Wizard : public Testing::TWizardUiTest {
 protected:
  // Runs the wizard; Dialog acts on its dialog when one opens. False when none opened.
  static bool Run(TZethServerWizardAbstract& W, const std::function<void(TZethGeneralWizardForm&)>& Dialog) {
    bool Opened = false;
    // Queued before Execute() so that it fires inside the dialog's own event loop. The cast gives
    // null when no modal window or a different one is active, and then Opened stays false. It
    // captures locals by reference, so it must have run before Run() returns.
    QTimer::singleShot(0, [&] {
      if (auto* Form = dynamic_cast<TZethGeneralWizardForm*>(QApplication::activeModalWidget())) {
        Opened = true;
        Dialog(*Form);
      }
    });
    W.Execute();
    QApplication::processEvents();  // the check runs now when no dialog held the loop
    return Opened;
  }
  static void Cancel(TZethGeneralWizardForm& F) { QTest::mouseClick(F.btnCancel, Qt::LeftButton); }
};

TEST_F(Wizard, AddsItsGalleryCategoryBelowTheIDEsNewItems) {
  TZethOrvidServerWizard W;
  TZethDalvetServerWizard Second;  // a second wizard finds the category there
  const auto Category = IDE->Gallery->FindCategory("Zethline");
  ASSERT_NE(Category, nullptr);
  EXPECT_EQ(Category->GetDisplayName(), "Zethline");
  EXPECT_EQ(Category->GetParent()->GetIDString(), "Borland.Delphi.New");
  // The parent and the new category make two; a second wizard that added its own would make it
  // three.
  EXPECT_EQ(IDE->Gallery->Categories.size(), 2u);
  EXPECT_EQ(W.GetGalleryCategory(), Category);
}

TEST_F(Wizard, WhatEachWizardAnswersTheIDE) {
  TZethTavikServerWizard Tavik;
  TZethOrvidServerWizard Orvid;
  TZethDalvetServerWizard Dalvet;
  TZethConnectionModuleWizard Connection;
  // The texts in which the wizards differ; what they have in common is checked in the loop.
  const struct {
    TZethServerWizardAbstract* W;
    const char* ID;
    const char* Name;
    const char* Comment;
    const char* Icon;
  } Cases[] = {
      {&Tavik, "Zeth.Software.Tavik", "Zeth Tavik Server", "Creates a Zeth Tavik server", "TAVIKICON"},
      {&Orvid, "Zeth.Software.Orvid", "Zeth Orvid Server", "Creates a Zeth Orvid server", "ORVIDICON"},
      {&Dalvet, "Zeth.Software.Dalvet", "Zeth Dalvet Server", "Creates a Zeth Dalvet server", "DALVETICON"},
      {&Connection, "Zeth.Software.Connection", "Zeth Connection Server", "Creates a Zeth Connection server",
       "CONNECTIONICON"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.ID);
    EXPECT_EQ(C.W->GetIDString(), C.ID);
    EXPECT_EQ(C.W->GetName(), C.Name);
    EXPECT_EQ(C.W->GetComment(), C.Comment);
    EXPECT_EQ(C.W->GetAuthor(), "Zeth Software");
    EXPECT_EQ(C.W->GetPage(), "Zeth Software");
    EXPECT_EQ(C.W->GetDesigner(), "dfm");
    EXPECT_EQ(C.W->GetPersonality(), "Delphi.Personality");
    EXPECT_EQ(C.W->GetState(), TWizardState{TWizardStateItem::wsEnabled});
    EXPECT_TRUE(C.W->IsVisible(nullptr));
    // Every call gives a new handle of the same icon.
    const HICON First = C.W->GetGlyph();
    const HICON Second = C.W->GetGlyph();
    ASSERT_TRUE(First && Second);
    // Both handles are held at this point, so different addresses mean separate objects and not
    // one address used again.
    EXPECT_NE(First.get(), Second.get());
    const auto Resource = PackageResources().Find(C.Icon);
    EXPECT_EQ(First->Image, std::vector<std::uint8_t>(Resource.begin(), Resource.end()));
    EXPECT_EQ(Second->Image, First->Image);
    QPixmap Icon;
    // Decodes the bytes as an image, since equality with the resource alone would not show that it
    // is a usable icon.
    EXPECT_TRUE(Icon.loadFromData(First->Image.data(), static_cast<uint>(First->Image.size())));
    EXPECT_EQ(Icon.size(), QSize(32, 32));
  }
}

TEST_F(Wizard, AnOpenProjectGroupIsClosedFirstUnlessTheUserRefuses) {
  TZethTavikServerWizard W;
  const auto Group = IDE->OpenGroup({"C:\\Work\\Old.dpr"});
  Group->CloseHandler = [] { return false; };  // the user answers Cancel at the save prompt
  // Execute() returns without a dialog here, so the queued check runs in processEvents() and finds
  // no modal window.
  EXPECT_FALSE(Run(W, Cancel)) << "no dialog while the group stays open";
  EXPECT_EQ(IDE->Group, Group);

  Group->CloseHandler = nullptr;
  // This handler empties the IDE itself before it agrees, which is why the group is null and the
  // module count 0 afterwards, even though the dialog is cancelled.
  IDE->Group->CloseHandler = [this] {
    IDE->CloseAll();
    return true;
  };
  EXPECT_TRUE(Run(W, Cancel));
  EXPECT_EQ(IDE->Group, nullptr);
  EXPECT_EQ(IDE->GetModuleCount(), 0);
}

TEST_F(Wizard, CreateMakesTheProjectsAndClosesTheDialog) {
  TZethOrvidServerWizard W;
  bool ClosedAfterCreate = false;
  ASSERT_TRUE(Run(W, [&](TZethGeneralWizardForm& F) {
    // VCL is checked by default, so this click adds a second kind and two projects are expected
    // below.
    QTest::mouseClick(F.cbConsole, Qt::LeftButton);
    QTest::mouseClick(F.btnNext, Qt::LeftButton);
    F.edPath->setText(QStringLiteral("/api"));
    QTest::mouseClick(F.btnNext, Qt::LeftButton);
    F.cmbDatabaseDriver->setCurrentText(QStringLiteral("SQLite"));
    QTest::mouseClick(F.btnCreate, Qt::LeftButton);
    // Noted while the callback still has the form; after Execute() returns the reference must not
    // be used.
    ClosedAfterCreate = !F.isVisible();
  }));
  EXPECT_TRUE(ClosedAfterCreate);
  EXPECT_TRUE(ErrorBoxes.empty());
  ASSERT_NE(IDE->Project("VCL_Orvid_Server"), nullptr);
  ASSERT_NE(IDE->Project("Console_Orvid_Server"), nullptr);
  EXPECT_EQ(IDE->Group->Active, IDE->Project("VCL_Orvid_Server"));
  const auto Server = IDE->Find("Server.pas");
  ASSERT_NE(Server, nullptr);
  // The path typed with a leading slash reaches the server's URL without it.
  EXPECT_NE(Server->Source.find("'http://+:2001/api',"), std::string::npos) << Server->Source;
  const auto Connection = IDE->Find("ConnectionModule.pas");
  ASSERT_NE(Connection, nullptr);
  EXPECT_NE(Connection->Source.find("TSQLiteNativeConnectionAdapter.Create(ParamStr(0) + '.db')"), std::string::npos);
}

TEST_F(Wizard, CreateWithoutAProjectKindShowsTheCreatorsErrorAndStaysOpen) {
  TZethDalvetServerWizard W;
  bool StillOpen = false;
  ASSERT_TRUE(Run(W, [&](TZethGeneralWizardForm& F) {
    // VCL is the only kind checked at the start, so one click leaves none.
    QTest::mouseClick(F.cbVCL, Qt::LeftButton);
    QTest::mouseClick(F.btnNext, Qt::LeftButton);
    QTest::mouseClick(F.btnNext, Qt::LeftButton);
    // The default driver brings no dialect. Typing one leaves the missing project kind as the only
    // error in the message.
    F.cmbSQLDialect->setEditText(QStringLiteral("MSSQL"));
    QTest::mouseClick(F.btnCreate, Qt::LeftButton);
    StillOpen = F.isVisible();
    // The refused Create leaves the dialog open, and Execute() would not return without this
    // click.
    Cancel(F);
  }));
  EXPECT_TRUE(StillOpen);
  EXPECT_EQ(ErrorBoxes, std::vector<std::string>{
                            "There were one or more errors:\n\rOne or more project kinds must be selected (eg, VCL.)"});
  // The error must come before anything is made, so no half-built project stays behind.
  EXPECT_EQ(IDE->GetModuleCount(), 0);
}

}  // namespace
}  // namespace Zeth
