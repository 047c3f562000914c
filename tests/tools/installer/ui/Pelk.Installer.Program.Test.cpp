#include "tools/installer/ui/Pelk.Installer.Program.h"

#include <gtest/gtest.h>

#include <QApplication>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "InstallerUiTest.h"
#include "tools/installer/Pelk.Installer.h"
#include "tools/installer/ui/InstallForm.h"

namespace Pelk {
namespace {

using PelkTest::Library;
using PelkTest::TBoxWatch;
using PelkTest::WithoutRecords;
using Sys::Testing::TBoxText;
using TStrings = std::vector<std::string>;
using enum TDelphiVersion;
using enum TDelphiPlatformType;

bool Contains(const TStrings& State, std::string_view Text) {
  return std::ranges::any_of(State, [Text](const std::string& Line) { return Line.find(Text) != std::string::npos; });
}

int Start(std::vector<std::string> Params) { return RunInstaller(Params); }

// The caption a window system shows for Window: Qt's X11 and Windows integrations append
// the application's display name, once a program set one, to every title not ending in it.
std::string ShownCaption(const QWidget& Window) {
  const QString Title = Window.windowTitle();
  const QString DisplayName = QApplication::applicationDisplayName();
  if (DisplayName == QApplication::applicationName() || Title.endsWith(DisplayName)) return Sys::Forms::FromQ(Title);
  return Sys::Forms::FromQ(Title + QStringLiteral(" \u2014 ") + DisplayName);
}

class InstallerProgram : public PelkTest::TInstallerUiTest {};

// "/l zethtrelk -autostart -autoclose": installed for every installed IDE version and
// every ticked platform, no window, no message, exit code 0; "-U" takes it away again.
TEST_F(InstallerProgram, AutoStartInstallsAndUninstallRestoresTheMachine) {
  Machine->AddIDE(dxe7);
  Machine->AddIDE(dTokyo, {.Linux64SDK = false});
  Machine->AddLibrary(Library("zethtrelk"));
  const TStrings Before = Machine->Snapshot();
  TBoxWatch Watch;
  EXPECT_EQ(Start({"/l", "zethtrelk", "-autostart", "-autoclose", "-allowide"}), 0);
  const TStrings Installed = Machine->Snapshot();
  for (const char* Package : {"bpl/Win32/zethtrelk210.bpl", "bpl/Win32/zethtrelk250.bpl", "bpl/Win64/zethtrelk250.bpl",
                              "bpl/OSX32/bplzethtrelk250.dylib", "dtokyo/Android/Release/libzethtrelk.a",
                              "dxe7/iOSDevice/Release/libzethtrelk.a"})
    EXPECT_TRUE(Contains(Installed, Package)) << Package;
  EXPECT_FALSE(Contains(Installed, "bpl/Linux64/")) << "unticked: Tokyo has no Linux64 SDK";
  EXPECT_TRUE(Watch.Seen.empty()) << Watch.Seen.front().Text;
  EXPECT_EQ(QApplication::topLevelWidgets().count(), 0) << "the program's windows are gone";

  EXPECT_EQ(Start({"-U", "-Lzethtrelk", "-AllowIDE"}), 0);
  EXPECT_TRUE(Watch.Seen.empty());
  EXPECT_EQ(WithoutRecords(Machine->Snapshot()), WithoutRecords(Before));
}

// Uninstalling takes the ticked platforms only: Android stays unticked where its SDK is
// missing, and what was installed for it stays.
TEST_F(InstallerProgram, UninstallLeavesPlatformsThatStartUnticked) {
  Machine->AddIDE(dTokyo, {.AndroidSDK = false});
  Machine->AddLibrary(Library("zethtrelk"));
  {
    TLibraryInstallOptions Options;
    Options.Versions = {dTokyo};
    Options.Platforms = {Win32, Android};
    Options.AllowIDERunning = true;
    TLibraryInstaller(Library("zethtrelk")).Install(Options);
  }
  ASSERT_TRUE(Contains(Machine->Snapshot(), "dtokyo/Android/Release/libzethtrelk.a"));
  EXPECT_EQ(Start({"-L:zethtrelk", "/U", "/AllowIDE"}), 0);
  const TStrings After = Machine->Snapshot();
  EXPECT_FALSE(Contains(After, "bpl/Win32/zethtrelk250.bpl"));
  EXPECT_TRUE(Contains(After, "dtokyo/Android/Release/libzethtrelk.a"));
}

// A start that cannot go on: the message box, no log file named, exit code 1.
TEST_F(InstallerProgram, StartErrorsAreShownAndEndWithExitCode1) {
  const struct {
    std::vector<std::string> Params;
    const char* Message;
  } Cases[] = {
      {{"-AutoStart"}, "Library to be installed not specified."},
      {{"-L", "-AutoStart"}, "Library to be installed not specified."},
      {{"-L", "nosuchlib"}, "Library \"nosuchlib\" does not exist."},
      {{"-Lzethtavik", "-AutoStart"}, "Library \"zethtavik\" is not available."},
  };
  Machine->AddIDE(dTokyo);
  Machine->AddLibrary(Library("zethtrelk"));
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Message);
    TBoxWatch Watch;
    EXPECT_EQ(Start(C.Params), 1);
    ASSERT_EQ(Watch.Seen.size(), 1u);
    EXPECT_EQ(Watch.Seen[0].Caption, "Error");
    EXPECT_EQ(Watch.Seen[0].Text, std::string("An error occurred during install: \r\nException: ") + C.Message);
  }
}

// An installation error started with switches: the message names the log file, and the
// program ends with exit code 1 also with AutoClose.
TEST_F(InstallerProgram, InstallationErrorWithAutoClose) {
  Machine->AddIDE(dTokyo);
  Machine->AddLibrary(Library("zethtrelk"));
  Machine->MakeCompilationFail(Library("zethtrelk"), "dclzethtrelk", dTokyo);
  TBoxWatch Watch;
  EXPECT_EQ(Start({"-L", "zethtrelk", "-AutoStart", "-AutoClose", "-AllowIDE"}), 1);
  ASSERT_EQ(Watch.Seen.size(), 1u);
  EXPECT_TRUE(Watch.Seen[0].Text.ends_with("\r\nMore detailed info can be found in log file located in \r\n" +
                                           TfmInstallForm::LogFileName(Library("zethtrelk"))))
      << Watch.Seen[0].Text;
  const std::string Log = PelkTest::ReadFile(TfmInstallForm::LogFileName(Library("zethtrelk")));
  EXPECT_NE(Log.find("failure requested by the test"), std::string::npos) << "the compiler's output is in the log";
}

// Cancelled by the user, an operation started with a switch shows nothing more and ends
// with exit code 1.
TEST_F(InstallerProgram, CancelWithASwitchEndsWithExitCode1) {
  Machine->AddIDE(dTokyo);
  Machine->AddLibrary(Library("zethtrelk"));
  const TStrings Before = Machine->Snapshot();
  PelkTest::TRunningIDE IDE(*Machine);
  TBoxText Seen;
  Sys::Testing::AnswerNextBox(Seen, QMessageBox::Cancel);
  EXPECT_EQ(Start({"-L", "zethtrelk", "-AutoStart"}), 1);
  EXPECT_EQ(Seen.Caption, "Information");
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  EXPECT_EQ(WithoutRecords(Machine->Snapshot()), WithoutRecords(Before));
}

// Without AutoStart or U the window is shown, and the program ends when it is closed.
TEST_F(InstallerProgram, WithoutAnOperationTheWindowRunsUntilClosed) {
  Machine->AddIDE(dTokyo);
  Machine->AddLibrary(Library("zethtrelk"));
  std::string Title;
  bool Enabled = false;
  QTimer::singleShot(50, [&] {
    for (QWidget* W : QApplication::topLevelWidgets())
      if (auto* Form = dynamic_cast<TfmInstallForm*>(W); Form && Form->isVisible()) {
        Title = ShownCaption(*Form);
        Enabled = Form->btInstall->isEnabled();
        Form->close();
      }
  });
  EXPECT_EQ(Start({"-L", "zethtrelk"}), 0);
  EXPECT_EQ(Title, "Zethline Core Library Installer");
  EXPECT_TRUE(Enabled);
  EXPECT_EQ(Sys::Forms::ApplicationTitle(), "Zeth Library Installer");
}

// ---- the program itself ----

// Runs the installer program with Params over the registry file; its exit code, -1 when it
// did not end within a minute.
int RunProgram(const std::vector<std::string>& Params, const std::string& RegistryFile, const std::string& Folder) {
  const std::string Suppressions = Folder + "/../lsan.supp";
  PelkTest::WriteFile(Suppressions, "leak:libfontconfig.so\nleak:libdbus-1.so\n");
  std::vector<std::string> Environment;
  for (char** E = environ; *E; ++E) Environment.emplace_back(*E);
  Environment.push_back(std::string(RegistryFileVariable) + "=" + RegistryFile);
  Environment.push_back("QT_QPA_PLATFORM=offscreen");
  Environment.push_back("LSAN_OPTIONS=suppressions=" + Suppressions);
  std::vector<std::string> Args{ZETH_INSTALLER_PROGRAM};
  Args.insert(Args.end(), Params.begin(), Params.end());
  auto Pointers = [](std::vector<std::string>& Texts) {
    std::vector<char*> P;
    for (std::string& T : Texts) P.push_back(T.data());
    P.push_back(nullptr);
    return P;
  };
  std::vector<char*> Argv = Pointers(Args);
  std::vector<char*> Envp = Pointers(Environment);
  pid_t Pid = 0;
  if (::posix_spawn(&Pid, Argv[0], nullptr, nullptr, Argv.data(), Envp.data()) != 0) return -2;
  const auto Deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  int Status = 0;
  while (::waitpid(Pid, &Status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > Deadline) {
      ::kill(Pid, SIGKILL);
      ::waitpid(Pid, &Status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
}

// The program reads the IDEs and libraries from the registry file, installs, writes what it
// changed back, and a second run uninstalls from there.
TEST_F(InstallerProgram, TheProgramInstallsAndUninstallsOverItsRegistryFile) {
  Machine->AddIDE(dTokyo);
  Machine->AddLibrary(Library("zethtrelk"));
  const TStrings Before = Machine->Snapshot();
  const std::string RegistryFile = Machine->Folder() + "/../registry/registry.json";
  Machine->Registry().SaveToFile(RegistryFile);

  EXPECT_EQ(RunProgram({"/l", "zethtrelk", "-autostart", "-autoclose", "-allowide"}, RegistryFile, Machine->Folder()),
            0);
  Machine->Registry().LoadFromFile(RegistryFile);
  const TStrings Installed = Machine->Snapshot();
  EXPECT_TRUE(Contains(Installed, "bpl/Win32/zethtrelk250.bpl"));
  EXPECT_TRUE(std::ranges::any_of(Installed, [](const std::string& Line) {
    return Line.find("Known Packages : ") != std::string::npos && Line.find("dclzethtrelk250.bpl") != std::string::npos;
  })) << "the design-time package is registered in the file";

  EXPECT_EQ(RunProgram({"-U", "-L", "zethtrelk", "-AllowIDE"}, RegistryFile, Machine->Folder()), 0);
  Machine->Registry().LoadFromFile(RegistryFile);
  EXPECT_EQ(WithoutRecords(Machine->Snapshot()), WithoutRecords(Before));
}

}  // namespace
}  // namespace Pelk
