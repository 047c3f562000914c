/*
 * Drives the wizard's dialog alone, with callbacks of the test in place of the wizard. Make()
 * shows a form whose create callback records its arguments in Calls and returns Answer, and
 * State() condenses page and buttons into a short string to compare. The tests cover construction,
 * texts and layout, page order for each server kind, the link from driver to dialect, and when
 * typed values reach the settings. The last one shows that the callback's result decides whether
 * the dialog closes.
 */
#include "design/wizard/ui/Zeth.ServerWizard.GeneralWizardForm.h"

#include <gtest/gtest.h>

#include "WizardUiTest.h"
#include "design/wizard/Zeth.ServerWizard.Configuration.h"
#include "platform/Sys.Exceptions.h"

namespace Zeth {
namespace {

using Sys::Forms::FromQ;

// Holds what the create callback saw and what it answers. The callback captures the fixture, so a
// form from Make() must not outlive the test.
class WizardForm : public Testing::TWizardUiTest {
 protected:
  // A dialog for Kind whose create callback records its call and gives Answer.
  std::unique_ptr<TZethGeneralWizardForm> Make(TServerKind Kind) {
    auto Form = std::make_unique<TZethGeneralWizardForm>(
        nullptr, Kind,
        [this](TServerKind K, TProjectCreationSettings& S, TProjectKinds Kinds) {
          // The settings arrive by reference and are stored as a copy, so later changes in the
          // form don't alter a recorded call.
          Calls.push_back({K, S, Kinds});
          return Answer;
        },
        [Kind] { return std::string(ServerKindToString(Kind)); });
    Form->show();
    return Form;
  }

  struct TCall {
    TServerKind Kind;
    TProjectCreationSettings Settings;
    TProjectKinds Kinds;
  };
  std::vector<TCall> Calls;
  // Read at the time of each call, so a test can change it between two clicks on the same form.
  // False stands for projects that were not made.
  bool Answer = false;
};

// The state of the page control and the buttons: the active page, and which of Previous,
// Next and Create can be pressed ("P", "N", "C"; lower case: shown but disabled).
std::string State(const TZethGeneralWizardForm& F) {
  std::string Buttons;
  const std::pair<QPushButton*, char> All[] = {{F.btnPrev, 'P'}, {F.btnNext, 'N'}, {F.btnCreate, 'C'}};
  // A hidden button adds nothing. Adding 32 turns an ASCII capital into its small letter, 'P' (80)
  // into 'p' (112). So "0 pN" means the first page, Previous disabled, Next enabled and Create
  // hidden. isVisible() needs a shown form, which Make() provides.
  for (const auto& [Button, Letter] : All)
    if (Button->isVisible()) Buttons += Button->isEnabled() ? Letter : static_cast<char>(Letter + 32);
  return std::to_string(F.pcPages->currentIndex()) + " " + Buttons;
}

TEST_F(WizardForm, NeedsBothCallbacks) {
  const auto Name = [] { return std::string("Orvid"); };
  const auto Create = [](TServerKind, TProjectCreationSettings&, TProjectKinds) { return true; };
  // Each pass leaves out one callback: pass 0 has an empty create callback, pass 1 an empty name
  // callback. Both must give the same exception.
  for (int Missing = 0; Missing < 2; ++Missing) {
    try {
      TZethGeneralWizardForm Form(nullptr, TServerKind::skOrvid, Missing == 0 ? TCreateClicked() : Create,
                                  Missing == 1 ? TGetServerName() : Name);
      ADD_FAILURE() << "made without a callback";
    } catch (const Sys::Exception& E) {
      EXPECT_EQ(E.Message(), "Zeth General Wizard form constructor: essential callbacks are nil");
    }
  }
}

TEST_F(WizardForm, CaptionsAndHeadings) {
  // Caption and heading are separate columns because they differ for the connection module:
  // "Server" in the caption, "Module" in the heading.
  const struct {
    TServerKind Kind;
    const char* Caption;
    const char* Heading;
  } Cases[] = {
      {TServerKind::skTavik, "New Tavik Server", "New Tavik Server"},
      {TServerKind::skOrvid, "New Orvid Server", "New Orvid Server"},
      {TServerKind::skDalvet, "New Dalvet Server", "New Dalvet Server"},
      {TServerKind::skStandAloneConnModule, "New Connection Server", "New Connection Module"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Caption);
    const auto F = Make(C.Kind);
    EXPECT_EQ(FromQ(F->windowTitle()), C.Caption);
    EXPECT_EQ(FromQ(F->lblHeading->text()), C.Heading);
    EXPECT_FALSE(F->imgHeading->pixmap().isNull());
    EXPECT_EQ(F->imgHeading->pixmap().size(), QSize(32, 32));
    EXPECT_FALSE(F->imgLogo->pixmap().isNull());
  }
}

TEST_F(WizardForm, ControlsOfThePages) {
  const auto F = Make(TServerKind::skOrvid);
  EXPECT_EQ(F->size(), QSize(555, 338));
  std::vector<std::string> Texts;
  // The element type is spelled out because check boxes and push buttons have no common type to
  // deduce. The texts of this loop and the next are gathered in one list, so their order must
  // match the expected one: eight buttons, then eight labels.
  for (QAbstractButton* B : std::initializer_list<QAbstractButton*>{F->cbVCL, F->cbFMX, F->cbService, F->cbConsole,
                                                                    F->btnPrev, F->btnNext, F->btnCreate, F->btnCancel})
    Texts.push_back(FromQ(B->text()));
  for (QLabel* L : {F->lblKind, F->lblSettings, F->lblHostName, F->lblPort, F->lblPath, F->lblDatabase, F->lblDriver,
                    F->lblSQLDialect})
    Texts.push_back(FromQ(L->text()));
  EXPECT_EQ(Texts, (std::vector<std::string>{"VCL", "FMX", "Service", "Console", "Previous", "Next", "Create", "Cancel",
                                             "Kind of server(s)", "Server settings",
                                             "Host name:", "Port:", "Path:", "Database", "Driver:", "SQL dialect:"}));
  EXPECT_TRUE(F->cbVCL->isChecked());
  EXPECT_FALSE(F->cbFMX->isChecked() || F->cbService->isChecked() || F->cbConsole->isChecked());
  EXPECT_EQ(FromQ(F->edHostName->text()), "+");
  EXPECT_EQ(FromQ(F->edPort->text()), "2001");
  // The default path depends on the server kind; a Tavik form starts with "zeth/tavik".
  EXPECT_EQ(FromQ(F->edPath->text()), "zeth/orvid");
  EXPECT_TRUE(F->btnCreate->isDefault());

  ASSERT_EQ(F->cmbDatabaseDriver->count(), static_cast<int>(DatabaseDrivers.size()));
  EXPECT_EQ(FromQ(F->cmbDatabaseDriver->itemText(0)), "Absolute Database");
  EXPECT_EQ(FromQ(F->cmbDatabaseDriver->currentText()), "FireDac");
  EXPECT_FALSE(F->cmbDatabaseDriver->isEditable());
  ASSERT_EQ(F->cmbSQLDialect->count(), static_cast<int>(SQLDialects.size()));
  // Index -1 means that no dialect is chosen. The box is editable, so its text can be empty or
  // something outside the list.
  EXPECT_EQ(F->cmbSQLDialect->currentIndex(), -1);
  EXPECT_EQ(FromQ(F->cmbSQLDialect->currentText()), "");
  EXPECT_TRUE(F->cmbSQLDialect->isEditable());

  // Next stands where Create does, Previous 6 pixels left of it.
  EXPECT_EQ(F->btnNext->geometry(), QRect(383, 7, 75, 25));
  // 383 - 6 - 75 = 302 for Previous; the same gap puts Cancel at 383 + 75 + 6 = 464.
  EXPECT_EQ(F->btnPrev->geometry(), QRect(302, 7, 75, 25));
  EXPECT_EQ(F->btnCancel->geometry(), QRect(464, 7, 75, 25));
  // The pages reach 4 pixels past the form's edges and 28 below the button panel's top.
  EXPECT_EQ(F->pcPages->geometry(), QRect(-4, 53, 563, 270));
}

TEST_F(WizardForm, SectionHeadingsKeepTheirBottomEdge) {
  const auto F = Make(TServerKind::skOrvid);
  // Measures how high a label is in the form's ordinary font, since font heights vary between
  // machines and can't be written as constants.
  QLabel Plain(QStringLiteral("Kind of server(s)"));
  Plain.setFont(F->font());
  Plain.adjustSize();
  const TFont& Heading = TWindowsPlatformFonts::FHeadingFont();
  EXPECT_EQ(Heading.Color, QColor(0, 51, 153));
  for (QLabel* L : {F->lblKind, F->lblSettings, F->lblDatabase}) {
    SCOPED_TRACE(FromQ(L->text()));
    EXPECT_EQ(L->font(), Heading.Font);
    EXPECT_EQ(L->palette().color(QPalette::WindowText), QColor(0, 51, 153));
    // A heading in the larger font grows upwards from where a plain label at y = 16 would end.
    // With a plain height of 15 and a heading height of 20, the bottom stays at 31 and the heading
    // starts at y = 11.
    EXPECT_EQ(L->y() + L->height(), 16 + Plain.height());
    // Without a real difference in height the check of the bottom edge would prove nothing.
    EXPECT_GT(L->height(), Plain.height());
  }
  EXPECT_TRUE(F->lblHeading->font().bold());
  EXPECT_GT(F->lblHeading->font().pointSizeF(), Heading.Font.pointSizeF());
}

TEST_F(WizardForm, PageNavigation) {
  const struct {
    TServerKind Kind;
    std::vector<std::string> Forward;  // the state at start and after each Next
    const char* Why;
  } Cases[] = {
      {TServerKind::skTavik, {"0 pN", "1 PC"}, "two pages: the database page is off"},
      {TServerKind::skOrvid, {"0 pN", "1 PN", "2 PC"}, "three pages"},
      {TServerKind::skDalvet, {"0 pN", "1 PN", "2 PC"}, "three pages"},
      {TServerKind::skStandAloneConnModule, {"2 pC"}, "the database page alone"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Why);
    const auto F = Make(C.Kind);
    std::vector<std::string> Seen{State(*F)};
    // Entry 0 is the state before a click, so the count starts at 1. The connection module has one
    // entry and gets no click on Next.
    for (std::size_t I = 1; I < C.Forward.size(); ++I) {
      QTest::mouseClick(F->btnNext, Qt::LeftButton);
      Seen.push_back(State(*F));
      // There is one logo label for all pages, so it has to be moved to the page being shown.
      EXPECT_EQ(F->imgLogo->parentWidget(), F->pcPages->currentWidget()) << "the logo follows the page";
    }
    EXPECT_EQ(Seen, C.Forward);
    // And back again, to the first page.
    std::vector<std::string> Back{State(*F)};
    // Previous is disabled on the first page of the kind, which ends the loop. Each state goes to
    // the front, so Back reads in forward order and can be compared with Forward.
    while (F->btnPrev->isEnabled()) {
      QTest::mouseClick(F->btnPrev, Qt::LeftButton);
      Back.insert(Back.begin(), State(*F));
    }
    EXPECT_EQ(Back, C.Forward);
    EXPECT_EQ(F->tsDatabase->isEnabled(), C.Kind != TServerKind::skTavik);
    // The walk back may have left another page in front, where isVisible() would be false in any
    // case. isVisibleTo() asks whether the box would show if its page did.
    EXPECT_EQ(F->cmbDatabaseDriver->isVisibleTo(F->tsDatabase), C.Kind != TServerKind::skTavik);
  }
}

TEST_F(WizardForm, ADriverBringsItsPreferredDialect) {
  const auto F = Make(TServerKind::skOrvid);
  // The dialect starts empty, so "Firebird" can only come from the choice of driver.
  F->cmbDatabaseDriver->setCurrentText(QStringLiteral("Interbase Express (IBX)"));
  EXPECT_EQ(FromQ(F->cmbSQLDialect->currentText()), "Firebird");
  F->cmbDatabaseDriver->setCurrentText(QStringLiteral("FireDac"));
  EXPECT_EQ(F->cmbSQLDialect->currentIndex(), -1);
  EXPECT_EQ(FromQ(F->cmbSQLDialect->currentText()), "") << "a driver without one clears the dialect";
  F->cmbDatabaseDriver->setCurrentText(QStringLiteral("SQLite"));
  EXPECT_EQ(FromQ(F->cmbSQLDialect->currentText()), "SQLite");
}

TEST_F(WizardForm, LeavingAControlTakesItsValueIntoTheSettings) {
  const auto F = Make(TServerKind::skTavik);
  // Qt delivers focus changes only in an active window, and this test depends on them: without
  // activation no control would be left and no value taken over.
  F->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(F.get(), Sys::Testing::WindowWaitMs));
  QTest::mouseClick(F->btnNext, Qt::LeftButton);
  F->edPath->setFocus();
  F->edPath->clear();
  QTest::keyClicks(F->edPath, "/api");
  EXPECT_EQ(F->Settings().FServerPath, "zeth/tavik") << "not before the control is left";
  F->edPort->setFocus();
  EXPECT_EQ(F->Settings().FServerPath, "/api");
  // The setting keeps the text as typed; GetServerPath() drops the leading slash, so "/api"
  // becomes "api".
  EXPECT_EQ(F->Settings().GetServerPath(), "api");
  EXPECT_EQ(FromQ(F->edPath->text()), "/api") << "the path stays as typed";

  QTest::mouseClick(F->btnPrev, Qt::LeftButton);
  // The box needs the focus before it can lose it: the move to cbVCL is what stores the new kind.
  // VCL was checked from the start, so the set holds both.
  F->cbFMX->setFocus();
  QTest::mouseClick(F->cbFMX, Qt::LeftButton);
  F->cbVCL->setFocus();
  EXPECT_EQ(F->ProjectKinds(), (TProjectKinds{TProjectKind::pkVCL, TProjectKind::pkFMX}));
}

TEST_F(WizardForm, CreateClosesTheDialogOnlyWhenTheProjectsWereMade) {
  const auto F = Make(TServerKind::skOrvid);
  QTest::mouseClick(F->btnNext, Qt::LeftButton);
  F->edHostName->setText(QStringLiteral("localhost"));  // typed, and not left: Create reads it all the same
  QTest::mouseClick(F->btnNext, Qt::LeftButton);
  F->cmbDatabaseDriver->setCurrentText(QStringLiteral("SQLite"));
  QTest::mouseClick(F->btnCreate, Qt::LeftButton);
  // Calls[0] is read below, so the test must stop here if the callback didn't run exactly once.
  ASSERT_EQ(Calls.size(), 1u);
  EXPECT_TRUE(F->isVisible());
  EXPECT_EQ(Calls[0].Kind, TServerKind::skOrvid);
  EXPECT_EQ(Calls[0].Kinds, TProjectKinds{TProjectKind::pkVCL});
  EXPECT_EQ(Calls[0].Settings.FServerHostname, "localhost");
  EXPECT_EQ(Calls[0].Settings.FDatabaseDriver, "SQLite");
  // Only the driver's name was chosen; its adapter class, unit and dialect follow from that
  // choice.
  EXPECT_EQ(Calls[0].Settings.FDatabaseDriverType, "TSQLiteNativeConnectionAdapter");
  EXPECT_EQ(Calls[0].Settings.FDatabaseDriverUses, "SQLite");
  EXPECT_EQ(Calls[0].Settings.FSQLDialect, "SQLite");

  // The same form gets a second click, now with a callback that succeeds, so the earlier refusal
  // must have left it usable.
  Answer = true;
  QTest::mouseClick(F->btnCreate, Qt::LeftButton);
  EXPECT_FALSE(F->isVisible());
  EXPECT_EQ(F->result(), QDialog::Accepted);
}

}  // namespace
}  // namespace Zeth
