#include "tools/installer/ui/InstallForm.h"

#include <gtest/gtest.h>

#include <QApplication>

#include <algorithm>
#include <string>
#include <vector>

#include "InstallerUiTest.h"
#include "tools/installer/Pelk.DelphiUtils.h"
#include "tools/installer/ui/Pelk.Installer.ProgressForm.h"

namespace Pelk {
namespace {

using PelkTest::Library;
using Sys::Forms::FromQ;
using Sys::Testing::AnswerNextBox;
using Sys::Testing::ClickCheckBox;
using Sys::Testing::LinesOf;
using Sys::Testing::TBoxText;
using Sys::Testing::WhenModal;
using TStrings = std::vector<std::string>;
using enum TDelphiVersion;

// The ticked lines of a check list.
TStrings Ticked(const QListWidget& List) {
  TStrings Lines;
  for (int I = 0; I < List.count(); ++I)
    if (List.item(I)->checkState() == Qt::Checked) Lines.push_back(FromQ(List.item(I)->text()));
  return Lines;
}

int RowOf(const QListWidget& List, const std::string& Text) {
  for (int I = 0; I < List.count(); ++I)
    if (FromQ(List.item(I)->text()) == Text) return I;
  ADD_FAILURE() << "no line " << Text;
  return -1;
}

// How many rows of a list lie wholly in its visible area.
int VisibleRows(const QListWidget& List) {
  int Rows = 0;
  for (int I = 0; I < List.count(); ++I) Rows += List.viewport()->rect().contains(List.visualItemRect(List.item(I)));
  return Rows;
}

bool Contains(const TStrings& State, std::string_view Text) {
  return std::ranges::any_of(State, [Text](const std::string& Line) { return Line.find(Text) != std::string::npos; });
}

class InstallWindow : public PelkTest::TInstallerUiTest {
 protected:
  // A window on the library, shown as the program shows it.
  std::unique_ptr<TfmInstallForm> Open(std::string_view Id) {
    auto Form = std::make_unique<TfmInstallForm>();
    Form->SetAllowIDERunning(true);  // other tests run stand-in IDEs at the same time
    Form->SelectLibrary(Id);
    Form->show();
    return Form;
  }
};

TEST_F(InstallWindow, CaptionsAndLayout) {
  Machine->AddIDE(dTokyo);
  Machine->AddLibrary(Library("zethtrelk"));
  TfmInstallForm Form;
  EXPECT_EQ(FromQ(Form.windowTitle()), "Zeth Installer");
  EXPECT_EQ(FromQ(Form.Label1->text()), "Select Library:");
  EXPECT_EQ(FromQ(Form.Label2->text()), "Select IDEs:");
  EXPECT_EQ(FromQ(Form.Label3->text()), "Select Platforms to Install:");
  EXPECT_EQ(FromQ(Form.btInstall->text()), "Install/Rebuild");
  EXPECT_EQ(Form.size(), QSize(253, 320));
  EXPECT_EQ(Form.font().pixelSize(), 11);
  EXPECT_FALSE(Form.windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
  Form.SelectLibrary("zethtrelk");
  Form.show();
  EXPECT_EQ(FromQ(Form.windowTitle()), "Zethline Core Library Installer");
  for (QWidget* Hidden : {static_cast<QWidget*>(Form.Label1), static_cast<QWidget*>(Form.lbLibraries),
                          static_cast<QWidget*>(Form.Label3)})
    EXPECT_FALSE(Hidden->isVisible()) << FromQ(Hidden->objectName());
  for (QWidget* Shown : {static_cast<QWidget*>(Form.Label2), static_cast<QWidget*>(Form.lbVersions),
                         static_cast<QWidget*>(Form.lbPlatforms), static_cast<QWidget*>(Form.btInstall)})
    EXPECT_TRUE(Shown->isVisible()) << FromQ(Shown->objectName());
}

// The platform list shows all its rows, and the IDE list takes the room left.
TEST_F(InstallWindow, EachListHasTheRoomItsRowsNeed) {
  Machine->AddIDE(dxe7);
  Machine->AddIDE(dTokyo, {.AndroidSDK = false});
  Machine->AddLibrary(Library("zethcorvane"));
  const auto Form = Open("zethcorvane");
  QApplication::processEvents();
  ASSERT_EQ(Form->lbPlatforms->count(), 8);
  EXPECT_EQ(VisibleRows(*Form->lbPlatforms), 8);
  EXPECT_EQ(VisibleRows(*Form->lbVersions), 2);

  // Six platforms for XE7 alone: the platform list gives up the room of the two it lost.
  const int EightRows = Form->lbPlatforms->height();
  const int VersionsBefore = Form->lbVersions->height();
  ClickCheckBox(*Form->lbVersions, RowOf(*Form->lbVersions, "Delphi 10.2 Tokyo"));
  QApplication::processEvents();
  ASSERT_EQ(Form->lbPlatforms->count(), 6);
  EXPECT_EQ(VisibleRows(*Form->lbPlatforms), 6);
  const int RowHeight = Form->lbPlatforms->sizeHintForRow(0);
  EXPECT_LE(Form->lbPlatforms->height(), EightRows - 2 * RowHeight + 1);
  EXPECT_GE(Form->lbVersions->height(), VersionsBefore + 2 * RowHeight - 1);

  // More IDEs than fit: the IDE list scrolls, the platforms still show whole.
  for (int V = static_cast<int>(d2010); V < static_cast<int>(dTokyo); ++V)
    if (V != static_cast<int>(dxe7)) Machine->AddIDE(static_cast<TDelphiVersion>(V));
  const auto Crowded = Open("zethcorvane");
  QApplication::processEvents();
  ASSERT_GT(Crowded->lbVersions->count(), 10);
  EXPECT_EQ(VisibleRows(*Crowded->lbPlatforms), 8);
  EXPECT_LT(VisibleRows(*Crowded->lbVersions), Crowded->lbVersions->count());
  EXPECT_GE(VisibleRows(*Crowded->lbVersions), 5);
}

// Libraries that their setup put on the machine, in the table's order; IDE versions that
// are installed and that the library supports, all ticked.
TEST_F(InstallWindow, ListsTheAvailableLibrariesAndTheInstalledIDEsThatTakeThem) {
  Machine->AddIDE(d2010);
  Machine->AddIDE(dxe7);
  Machine->AddIDE(dTokyo);
  Machine->AddIDE(dxe);
  // C++Builder alone is of no use to a library without C++Builder support.
  Machine->AddIDE(dxe5, {.CBuilder = true});
  ASSERT_TRUE(Machine->Registry().DeleteValue(
      HKEY_LOCAL_MACHINE, TDelphiInfo::Instance().GetIDE(dxe5).IDEBaseKey("Personalities"), "Delphi.Win32"));
  Machine->AddLibrary(Library("zethcorvane"));
  Machine->AddLibrary(Library("zethtrelk"));
  const auto Form = Open("zethcorvane");
  EXPECT_EQ(LinesOf(*Form->lbLibraries), (TStrings{"Zethline Core Library", "Zeth Corvane"}));
  EXPECT_EQ(Form->SelectedLibrary(), &Library("zethcorvane"));
  EXPECT_EQ(LinesOf(*Form->lbVersions), (TStrings{"Delphi 2010", "Delphi XE", "Delphi XE7", "Delphi 10.2 Tokyo"}));
  EXPECT_EQ(Ticked(*Form->lbVersions), LinesOf(*Form->lbVersions));
  EXPECT_EQ(Form->SelectedVersions(), (TDelphiVersions{d2010, dxe, dxe7, dTokyo}));

  // Choosing the other library in the (hidden) list refills the lists.
  Form->lbLibraries->setCurrentRow(0);
  EXPECT_EQ(Form->SelectedLibrary(), &Library("zethtrelk"));
  EXPECT_EQ(LinesOf(*Form->lbVersions), (TStrings{"Delphi 2010", "Delphi XE", "Delphi XE7", "Delphi 10.2 Tokyo"}));
}

// Platforms: the union over the ticked versions, named as the highest of them names them.
TEST_F(InstallWindow, PlatformsAreTheUnionOverTheTickedVersionsNamedByTheHighest) {
  Machine->AddIDE(dxe7);
  Machine->AddIDE(dTokyo);
  Machine->AddLibrary(Library("zethtrelk"));
  const auto Form = Open("zethtrelk");
  EXPECT_EQ(LinesOf(*Form->lbPlatforms),
            (TStrings{"Win32", "Win64", "OSX32", "iOSSimulator", "iOSDevice32", "Android", "iOSDevice64", "Linux64"}));
  EXPECT_EQ(Ticked(*Form->lbPlatforms), LinesOf(*Form->lbPlatforms));

  ClickCheckBox(*Form->lbVersions, RowOf(*Form->lbVersions, "Delphi 10.2 Tokyo"));
  EXPECT_EQ(Form->SelectedVersions(), TDelphiVersions{dxe7});
  EXPECT_EQ(LinesOf(*Form->lbPlatforms), (TStrings{"Win32", "Win64", "OSX32", "iOSSimulator", "iOSDevice", "Android"}));
  EXPECT_EQ(Form->SelectedPlatforms(),
            (TDelphiPlatformTypes{TDelphiPlatformType::Win32, TDelphiPlatformType::Win64, TDelphiPlatformType::OSX32,
                                  TDelphiPlatformType::iOSSimulator, TDelphiPlatformType::iOSDevice32,
                                  TDelphiPlatformType::Android}));
}

// Android and Linux64 start unticked when a ticked version that can target them lacks the SDK.
TEST_F(InstallWindow, PlatformsWithoutTheirSDKStartUnticked) {
  Machine->AddIDE(dxe7);
  Machine->AddIDE(dTokyo, {.AndroidSDK = false, .Linux64SDK = false});
  Machine->AddLibrary(Library("zethtrelk"));
  const auto Form = Open("zethtrelk");
  EXPECT_EQ(Ticked(*Form->lbPlatforms),
            (TStrings{"Win32", "Win64", "OSX32", "iOSSimulator", "iOSDevice32", "iOSDevice64"}));
  // Without Tokyo every version that targets Android has its SDK.
  ClickCheckBox(*Form->lbVersions, RowOf(*Form->lbVersions, "Delphi 10.2 Tokyo"));
  EXPECT_TRUE(Contains(Ticked(*Form->lbPlatforms), "Android"));
}

// The button is enabled exactly when a library, an IDE and a platform are chosen.
TEST_F(InstallWindow, InstallButtonNeedsALibraryAnIDEAndAPlatform) {
  Machine->AddIDE(dxe7);
  Machine->AddIDE(dTokyo);
  Machine->AddLibrary(Library("zethtrelk"));
  Machine->AddLibrary(Library("zethtavik"), "tavik");
  {
    TfmInstallForm NothingSelected;
    NothingSelected.show();
    EXPECT_EQ(NothingSelected.SelectedLibrary(), nullptr);
    EXPECT_FALSE(NothingSelected.btInstall->isEnabled()) << "no library selected";
  }
  const auto Form = Open("zethtrelk");
  EXPECT_TRUE(Form->btInstall->isEnabled());
  QListWidget& Versions = *Form->lbVersions;
  QListWidget& Platforms = *Form->lbPlatforms;
  ClickCheckBox(Versions, 0);
  ClickCheckBox(Versions, 1);
  EXPECT_TRUE(Platforms.count() == 0);
  EXPECT_FALSE(Form->btInstall->isEnabled()) << "no IDE ticked";
  ClickCheckBox(Versions, 0);
  EXPECT_TRUE(Form->btInstall->isEnabled()) << "one IDE, all its platforms";
  for (int I = 0; I < Platforms.count(); ++I) ClickCheckBox(Platforms, I);
  EXPECT_FALSE(Form->btInstall->isEnabled()) << "no platform ticked";
  ClickCheckBox(Platforms, Platforms.count() - 1);
  EXPECT_TRUE(Form->btInstall->isEnabled()) << "one IDE and one platform";
}

TEST_F(InstallWindow, SelectingALibraryThatIsMissingOrNotInstalledFails) {
  Machine->AddIDE(dTokyo);
  TfmInstallForm Form;
  try {
    Form.SelectLibrary("nosuchlib");
    ADD_FAILURE() << "selected";
  } catch (const Sys::Exception& E) {
    EXPECT_EQ(E.Message(), "Library \"nosuchlib\" does not exist.");
  }
  try {
    Form.SelectLibrary("zethtavik");  // in the table, but its setup never ran here
    ADD_FAILURE() << "selected";
  } catch (const Sys::Exception& E) {
    EXPECT_EQ(E.Message(), "Library \"zethtavik\" is not available.");
  }
  EXPECT_EQ(FromQ(Form.windowTitle()), "Zeth Installer");
}

// The button installs for the ticked IDEs and platforms, with a progress line per platform,
// and says so at the end; the button is off while the installation runs.
TEST_F(InstallWindow, InstallShowsProgressAndTheFinalMessage) {
  Machine->AddIDE(dxe7);
  Machine->AddIDE(dTokyo);
  const std::string Root = Machine->AddLibrary(Library("zethtrelk"));
  const auto Form = Open("zethtrelk");
  for (int I = 0; I < Form->lbPlatforms->count(); ++I)
    if (I > 1) ClickCheckBox(*Form->lbPlatforms, I);  // Win32 and Win64 only
  ASSERT_EQ(Ticked(*Form->lbPlatforms), (TStrings{"Win32", "Win64"}));

  TBoxText Final;
  TStrings ProgressLines;
  int Bar = -1;
  int BarEnd = -1;
  bool ButtonEnabled = true;
  WhenModal([&](QWidget& Box) {
    for (QWidget* W : QApplication::topLevelWidgets())
      if (auto* Progress = dynamic_cast<TfmInstallProgressForm*>(W); Progress && Progress->isVisible()) {
        ProgressLines = Sys::Testing::LinesOfText(*Progress->mmInfo);
        Bar = Progress->ProgressBar1->value();
        BarEnd = Progress->ProgressBar1->maximum();
      }
    ButtonEnabled = Form->btInstall->isEnabled();
    Final = Sys::Testing::TextOf(Box);
    Sys::Testing::Press(Box, QMessageBox::Ok);
  });
  QTest::mouseClick(Form->btInstall, Qt::LeftButton);

  EXPECT_EQ(Final.Text, "Packages rebuilt and installed successfully.");
  EXPECT_EQ(
      ProgressLines,
      (TStrings{"Started.", "Installing in Delphi XE7 (Win32)...", "Installing in Delphi XE7 (Win64)...",
                "Installing in Delphi 10.2 Tokyo (Win32)...", "Installing in Delphi 10.2 Tokyo (Win64)...", "Done"}));
  EXPECT_EQ(Bar, 4);
  EXPECT_EQ(BarEnd, 4);
  EXPECT_FALSE(ButtonEnabled) << "no second installation while one runs";
  EXPECT_TRUE(Form->btInstall->isEnabled());
  for (QWidget* W : QApplication::topLevelWidgets())
    EXPECT_EQ(dynamic_cast<TfmInstallProgressForm*>(W), nullptr) << "the progress window is freed";

  const TStrings State = Machine->Snapshot();
  EXPECT_TRUE(Contains(State, "zethtrelk250.bpl"));
  EXPECT_TRUE(Contains(State, "zethtrelk210.bpl"));
  EXPECT_FALSE(Contains(State, "OSX32/Release/zethtrelk.dcp")) << "a platform that was not ticked";
  const std::string Log = PelkTest::ReadFile(TfmInstallForm::LogFileName(Library("zethtrelk")));
  EXPECT_NE(Log.find("Installing"), std::string::npos) << "the day's log file holds the installation";
  EXPECT_EQ(TfmInstallForm::LogFileName(Library("zethtrelk")).rfind(Root + "/setup/install_", 0), 0u);
}

// An error of the installation: the message names the error's class, its text and the log
// file; the button is back and the exit code says it failed.
TEST_F(InstallWindow, InstallationErrorIsShownWithTheLogFile) {
  Machine->AddIDE(dTokyo);
  Machine->AddLibrary(Library("zethtrelk"));
  Machine->MakeCompilationFail(Library("zethtrelk"), "zethtrelk", dTokyo);
  const auto Form = Open("zethtrelk");
  Sys::Forms::SetExitCode(0);
  TBoxText Seen;
  AnswerNextBox(Seen, QMessageBox::Ok);
  QTest::mouseClick(Form->btInstall, Qt::LeftButton);
  EXPECT_EQ(Seen.Caption, "Error");
  EXPECT_EQ(Seen.Text.rfind("An error occurred during install: \r\nException: Could not execute command line.", 0), 0u)
      << Seen.Text;
  const std::string Tail = "\r\nMore detailed info can be found in log file located in \r\n" +
                           TfmInstallForm::LogFileName(Library("zethtrelk"));
  EXPECT_TRUE(Seen.Text.ends_with(Tail)) << Seen.Text;
  EXPECT_EQ(Sys::Forms::ExitCode(), 1);
  EXPECT_TRUE(Form->btInstall->isEnabled());
  EXPECT_TRUE(Form->isVisible()) << "without AutoClose the window stays";
}

// A running IDE is asked about for as long as it runs; Cancel ends the operation silently.
TEST_F(InstallWindow, RunningIDEIsAskedAboutUntilCancelled) {
  Machine->AddIDE(dTokyo);
  Machine->AddLibrary(Library("zethtrelk"));
  const auto Before = Machine->Snapshot();
  const auto Form = Open("zethtrelk");
  Form->SetAllowIDERunning(false);
  PelkTest::TRunningIDE IDE(*Machine);
  std::vector<TBoxText> Seen;
  WhenModal([&](QWidget& First) {
    Seen.push_back(Sys::Testing::TextOf(First));
    WhenModal([&](QWidget& Second) {
      Seen.push_back(Sys::Testing::TextOf(Second));
      Sys::Testing::Press(Second, QMessageBox::Cancel);
    });
    Sys::Testing::Press(First, QMessageBox::Ok);  // still running: asked again
  });
  Sys::Forms::SetExitCode(0);
  QTest::mouseClick(Form->btInstall, Qt::LeftButton);
  ASSERT_EQ(Seen.size(), 2u);
  for (const TBoxText& Box : Seen) {
    EXPECT_EQ(Box.Caption, "Information");
    EXPECT_EQ(Box.Text, "Delphi/C++Builder is running. Please close it and click \"Ok\" to continue");
  }
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr) << "no message after a cancel";
  EXPECT_EQ(Sys::Forms::ExitCode(), 0);
  EXPECT_EQ(PelkTest::WithoutRecords(Machine->Snapshot()), PelkTest::WithoutRecords(Before));
}

// A ticked platform whose SDK is missing is warned about; Cancel ends the operation silently.
TEST_F(InstallWindow, MissingSDKOfATickedPlatformIsWarnedAbout) {
  const struct {
    TDelphiPlatformType Platform;
    const char* Text;
  } Cases[] = {
      {TDelphiPlatformType::Android,
       "Android SDK is not properly installed in Delphi 10.2 Tokyo. Please unselect Android platform otherwise "
       "installer might fail.\r\nAre you sure you want to continue with Android platform selected?"},
      {TDelphiPlatformType::Linux64,
       "Linux64 SDK is not properly installed in Delphi 10.2 Tokyo. Please unselect Linux64 platform otherwise "
       "installer might fail.\r\nAre you sure you want to continue with Linux64 platform selected?"},
  };
  Machine->AddIDE(dTokyo, {.AndroidSDK = false, .Linux64SDK = false});
  Machine->AddLibrary(Library("zethtrelk"));
  const auto Before = Machine->Snapshot();
  for (const auto& C : Cases) {
    SCOPED_TRACE(PlatformIds[C.Platform]);
    const auto Form = Open("zethtrelk");
    ClickCheckBox(*Form->lbPlatforms, RowOf(*Form->lbPlatforms, std::string(PlatformIds[C.Platform])));
    TBoxText Seen;
    AnswerNextBox(Seen, QMessageBox::Cancel);
    QTest::mouseClick(Form->btInstall, Qt::LeftButton);
    EXPECT_EQ(Seen.Caption, "Warning");
    EXPECT_EQ(Seen.Text, C.Text);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_EQ(PelkTest::WithoutRecords(Machine->Snapshot()), PelkTest::WithoutRecords(Before));
  }
}

}  // namespace
}  // namespace Pelk
