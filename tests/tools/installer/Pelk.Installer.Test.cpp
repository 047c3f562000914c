#include "tools/installer/Pelk.Installer.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <functional>
#include <filesystem>

#include "Pelk.RecordingLog.h"
#include "Pelk.StandInIDE.h"
#include "tools/installer/Pelk.CommandLine.h"
#include "tools/installer/Pelk.DelphiUtils.h"
#include "tools/installer/Pelk.Libraries.h"
#include "tools/installer/Pelk.Uninstaller.Persistence.h"

using namespace Pelk;
using PelkTest::ReadFile;

extern char** environ;
namespace fs = std::filesystem;
using Lines = std::vector<std::string>;
using enum TDelphiVersion;
using enum TDelphiPlatformType;

namespace {

// A folder name that runs something if any piece of a command line or batch file is left
// unquoted. (";" cannot stand in folders of ";" lists; it has tests of its own.)
constexpr std::string_view HostileName = "it's a \"machine\" & | % $HOME `touch pwned` $(touch pwned) *";

// Throws for an unknown id, so that a mistyped name ends the test with a message instead of a null
// dereference. The reference points into the shared library list.
const TLibraryConfig& Library(std::string_view Id) {
  const TLibraryConfig* Lib = GetLibraries().Find(Id);
  if (!Lib) throw std::runtime_error("no library " + std::string(Id));
  return *Lib;
}

// The machine's state without the uninstall records, which stay behind on purpose.
Lines WithoutRecords(Lines State) {
  // Applied to both sides of a comparison, because a record may be absent before and present
  // afterwards.
  std::erase_if(State, [](const std::string& Line) { return Line.find("setup/uninstall.json") != std::string::npos; });
  return State;
}

// Looks for the text inside single snapshot lines, so an expectation may give just the part that
// matters but cannot span two lines.
bool Contains(const Lines& State, std::string_view Text) {
  return std::ranges::any_of(State, [Text](const std::string& Line) { return Line.find(Text) != std::string::npos; });
}

// Other tests run IDE stand-in processes at the same time: only the test of that check
// looks for running IDEs.
TLibraryInstallOptions Options(TDelphiVersions Versions, TDelphiPlatformTypes Platforms) {
  // Skips the check for running IDEs. A test of that check has to switch AllowIDERunning off
  // again, as FailedChecksChangeNothing does.
  TLibraryInstallOptions O;
  O.Versions = Versions;
  O.Platforms = Platforms;
  O.AllowIDERunning = true;
  return O;
}

TLibraryUninstallOptions UninstallOptions(TDelphiVersions Versions, TDelphiPlatformTypes Platforms) {
  TLibraryUninstallOptions O;
  O.Versions = Versions;
  O.Platforms = Platforms;
  return O;
}

// The parameter is the Windows major version, which decides how the system finds installed
// packages.
class FullCycle : public testing::TestWithParam<int> {};

}  // namespace

// Two IDE versions (the older one naming its common folder only in rsvars.bat), three
// platforms, a library and the library it depends on, all in folders whose names hold
// every character a shell or batch file treats specially; on a current Windows (links into
// the IDE's package folder) and on one before Vista (the machine PATH).
TEST_P(FullCycle, InstallThenUninstallLeavesTheMachineAsItWas) {
  PelkTest::TStandInMachine Machine(HostileName);
  PelkTest::TRecordingLog Log;
  SetWindowsMajorVersion(GetParam());
  const auto& Old = Machine.AddIDE(d2010, {.BdsCommonDirInRegistry = false});
  const auto& New = Machine.AddIDE(dTokyo);
  const TLibraryConfig& Core = Library("zethtrelk");
  const TLibraryConfig& Orm = Library("zethcorvane");
  const std::string CoreRoot = Machine.AddLibrary(Core);
  const std::string OrmRoot = Machine.AddLibrary(Orm);
  // Taken after the IDEs and library sources are in place but before any installation, so it is
  // the state that uninstalling has to restore.
  const Lines Before = Machine.Snapshot();

  const auto Versions = TDelphiVersions{d2010, dTokyo};
  const auto Platforms = TDelphiPlatformTypes{Win32, Win64, Linux64};
  Lines Steps;
  TLibraryInstaller CoreInstaller(Core);
  // Both callbacks write into one list, which fixes their order as well: the total first, then one
  // entry before each platform. Two versions times three platforms would be six steps, but d2010
  // has only Win32, which leaves 1 + 3 = 4.
  CoreInstaller.SetBeforeInstall([&](int Count) { Steps.push_back("steps " + std::to_string(Count)); });
  CoreInstaller.SetBeforePlatformInstall([&](TDelphiVersion V, TDelphiPlatformType P) {
    Steps.push_back(std::string(VersionFolderNames[V]) + " " + std::string(PlatformIds[P]));
  });
  CoreInstaller.Install(Options(Versions, Platforms));
  // Comes second because this library needs the compiled files of the core library for the same
  // versions and platforms.
  TLibraryInstaller(Orm).Install(Options(Versions, Platforms));
  EXPECT_EQ(Steps, (Lines{"steps 4", "d2010 Win32", "dtokyo Win32", "dtokyo Win64", "dtokyo Linux64"}));

  // Both libraries are built, for every step in Debug and Release, with MSBuild.
  const auto Calls = Machine.ToolCalls();
  // MSBuild is also called to ask for the default package folder, so the target has to be looked
  // at and not just the tool's name.
  std::size_t Builds = 0;
  for (const auto& Call : Calls) Builds += Call[0] == "msbuild" && Call.size() > 2 && Call[3] == "/target:Build";
  // Each library: its run-time package for the four steps, its design-time package for the
  // two Win32 steps, each in Debug and Release.
  EXPECT_EQ(Builds, 2u * (4 + 2) * 2);
  const Lines Installed = Machine.Snapshot();
  // Major version 6 is Windows Vista. The expectations below are compared with this flag instead
  // of merely being required, so each run also proves that the other mechanism was not used: 10
  // gives links and no PATH entry, 5 the reverse.
  const bool Links = GetParam() >= 6;
  EXPECT_EQ(Contains(Installed, "link IDE Delphi 10.2 Tokyo/common/Bpl/corvane250.bpl -> " + OrmRoot +
                                    "/packages/dtokyo/../bpl/Win32/corvane250.bpl"),
            Links);
  // Win32 packages are linked directly in Bpl and other platforms in a subfolder, which keeps
  // equal file names such as zethtrelk250.bpl apart.
  EXPECT_EQ(Contains(Installed, "link IDE Delphi 10.2 Tokyo/common/Bpl/Win64/zethtrelk250.bpl"), Links);
  EXPECT_EQ(Contains(Installed, "link IDE Delphi 2010/common/Bpl/dclcorvane140.bpl"), Links);
  // The new folder goes behind the entries that were there. The ";" at the end of the expected
  // text shows that more folders follow, from the later steps.
  EXPECT_EQ(Contains(Installed, "Environment : Path = expand_sz /usr/local/bin;/opt/tools;" + CoreRoot +
                                    "/packages/d2010/../bpl/Win32;"),
            !Links);
  EXPECT_TRUE(Contains(Installed, "file Zeth Corvane/packages/dtokyo/Linux64/Release/corvane.Main.dcu"));
  // Form files are copied next to the compiled units, since the search path names the Release
  // folder and not the sources.
  EXPECT_TRUE(Contains(Installed, "file Zeth Corvane/packages/dtokyo/Linux64/Release/core.Main.dfm"));
  EXPECT_TRUE(Contains(Installed, "file Zeth Corvane/packages/bpl/Linux64/bplcorvane250.so"));
  EXPECT_TRUE(Contains(Installed,
                       "Software\\Embarcadero\\BDS\\19.0\\Known Packages : " + OrmRoot +
                           "/packages/dtokyo/../bpl/Win32/dclcorvane250.bpl = sz Zeth Corvane - Design-Time Package"));
  EXPECT_TRUE(Contains(Installed,
                       "Software\\Zethwerk\\Zeth Quillon\\Components : Zethline Core Library = sz "
                       "Software\\Zethwerk\\Zethline Core Library"));
  // The library's folder is appended and the IDE's own entries stay in front with their macros
  // unexpanded. The "/./" comes from joining paths without simplifying them.
  EXPECT_TRUE(Contains(Installed,
                       "Software\\CodeGear\\BDS\\7.0\\Library : Search Path = sz "
                       "$(BDSLIB)\\$(Platform)\\release;$(BDSUSERDIR)\\Imports;" +
                           CoreRoot + "/packages/d2010/./Win32/Release"));
  const auto Force =
      Machine.Registry().Value(HKEY_CURRENT_USER, "Software\\Embarcadero\\BDS\\19.0\\Globals", "ForceEnvOptionsUpdate");
  ASSERT_TRUE(Force);
  EXPECT_EQ(std::get<std::string>(Force->Data), "1");
  EXPECT_TRUE(fs::is_empty(Machine.TempFolder())) << "temporary batch files are removed";
  EXPECT_FALSE(Contains(Installed, "pwned = ")) << "nothing ran in the machine's folders";
  EXPECT_FALSE(fs::exists("pwned")) << "nor in the installer's";

  // Reverse order of installing: the dependent library goes before the one it was built on.
  TLibraryUninstaller(Orm).Uninstall(UninstallOptions(Versions, Platforms));
  TLibraryUninstaller(Core).Uninstall(UninstallOptions(Versions, Platforms));
  // An empty difference means that nothing was left behind and also that nothing of the earlier
  // state was lost.
  EXPECT_EQ(PelkTest::StateDifference(WithoutRecords(Before), WithoutRecords(Machine.Snapshot())), Lines{});
  EXPECT_TRUE(fs::is_empty(Machine.TempFolder()));
  // What stays of the records: no IDE version, and the web registration of the core library.
  EXPECT_EQ(ReadFile(OrmRoot + "/setup/uninstall.json"), "{}");
  EXPECT_EQ(
      ReadFile(CoreRoot + "/setup/uninstall.json"),
      "{\r\n    \"Web\": {\r\n        \"Enabled\": true,\r\n        \"ComponentName\": \"Zethline Core Library\"\r\n"
      "    }\r\n}");
  (void)Old;
  (void)New;
}

// The names come out as Windows10 and Windows5. They are built by hand because the test framework
// accepts only letters, digits and underscores in them.
INSTANTIATE_TEST_SUITE_P(WindowsVersions, FullCycle, testing::Values(10, 5),
                         [](const auto& Info) { return "Windows" + std::to_string(Info.param); });

// The registration with the web framework makes the framework's component list when the
// machine lacks it; uninstalling takes away what the installation made and nothing that was
// there before, also after installing twice.
TEST(WebRegistration, UninstallingRemovesTheKeysItMadeAndNoOther) {
  // The framework's own key, one level above its component list. Uninstalling has to decide about
  // both separately.
  const std::string Quillon = "Software\\Zethwerk\\Zeth Quillon";
  const struct {
    PelkTest::TWebFramework Framework;
    bool EmptyListThere;  // the framework's component list is there, empty
    const char* Why;
  } Cases[] = {
      {PelkTest::TWebFramework::Installed, false, "the framework lists a component of its own"},
      {PelkTest::TWebFramework::Missing, false, "no framework: its key and list are made"},
      {PelkTest::TWebFramework::Missing, true, "an empty list that was there stays"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Why);
    // Built inside the loop, so every case starts from a fresh machine and leaves nothing for the
    // next.
    PelkTest::TStandInMachine Machine("machine", C.Framework);
    Machine.AddIDE(dTokyo);
    const TLibraryConfig& Core = Library("zethtrelk");
    Machine.AddLibrary(Core);
    TMemoryRegistry& Registry = Machine.Registry();
    if (C.EmptyListThere) {
      // Writing a value creates the key and deleting the value leaves the key behind empty, which
      // is the starting state this case needs.
      Registry.WriteString(HKEY_CURRENT_USER, WebComponentsKey, "x", "", TRegStringKind::Plain);
      Registry.DeleteValue(HKEY_CURRENT_USER, WebComponentsKey, "x");
    }
    const Lines Before = Machine.Snapshot();

    TLibraryInstaller(Core).Install(Options({dTokyo}, {Win32}));
    // The second run already finds the keys made by the first. It must not take them for keys that
    // were there before, or uninstalling would leave them.
    TLibraryInstaller(Core).Install(Options({dTokyo}, {Win32}));
    EXPECT_TRUE(Registry.ValueExists(HKEY_CURRENT_USER, WebComponentsKey, Core.GetDisplayName()));
    EXPECT_TRUE(Registry.ValueExists(HKEY_CURRENT_USER, Core.InstallRegistryKey(), "WebLibPath"));
    TLibraryUninstaller(Core).Uninstall(UninstallOptions({dTokyo}, {Win32}));
    EXPECT_EQ(PelkTest::StateDifference(WithoutRecords(Before), WithoutRecords(Machine.Snapshot())), Lines{});
    // The key has to survive exactly when it existed beforehand, either through the installed
    // framework or as the parent of the prepared list. In the remaining case the installation made
    // it and it must be gone.
    EXPECT_EQ(Registry.KeyExists(HKEY_CURRENT_USER, Quillon),
              C.Framework == PelkTest::TWebFramework::Installed || C.EmptyListThere);
  }
}

namespace {

// A machine with Delphi 10.2 Tokyo and the core library.
class Installing : public testing::Test {
 protected:
  // Gives each test one IDE and the core library's sources, but installs nothing. IDE is a pointer
  // because the object it refers to does not exist until this runs.
  void SetUp() override {
    IDE = &Machine.AddIDE(dTokyo);
    CoreRoot = Machine.AddLibrary(Core);
  }

  PelkTest::TStandInMachine Machine;
  const PelkTest::TStandInIDE* IDE = nullptr;
  const TLibraryConfig& Core = Library("zethtrelk");
  std::string CoreRoot;
};

// Turns the outcome into a text, so that success can be compared like an error message. Only
// Sys::Exception is caught; an exception of another kind, such as the one Library() throws, still
// fails the test.
std::string MessageOf(const std::function<void()>& Action) {
  try {
    Action();
  } catch (const Sys::Exception& E) {
    return E.Message();
  }
  return "(no error)";
}

}  // namespace

TEST_F(Installing, DependenciesAreCheckedBeforeAnyChange) {
  struct {
    const char* Installed;
    // An empty version means no limit on that side. The message follows from the limits: only Min
    // gives "or higher", only Max "or lower", equal ones a single version, different ones
    // "between". Limits are inclusive, so 2.0 satisfies 2.0 to 2.0, and parts compare as numbers,
    // so 1.10 is above 1.9.
    TVersion Min, Max;
    const char* Message;  // "" when the dependency is fine
  } Cases[] = {
      {"2.0",
       TVersion::Make(2, 1, 0, 0),
       {},
       "requires Zethline Core Library version 2.1 or higher.\r\n"
       "Currently installed version is 2.0. Cannot install."},
      {"2.0", {}, TVersion::Make(1, 9, 0, 0), "version 1.9 or lower.\r\n"},
      {"2.0", TVersion::Make(1, 0, 0, 0), TVersion::Make(1, 0, 0, 0), "version 1.0.\r\n"},
      {"2.0", TVersion::Make(1, 0, 0, 0), TVersion::Make(1, 5, 0, 0), "version between 1.0 and 1.5.\r\n"},
      {"2.0", TVersion::Make(2, 0, 0, 0), TVersion::Make(2, 0, 0, 0), ""},
      {"1.10", TVersion::Make(1, 9, 0, 0), {}, ""},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Message);
    TLibraryConfig Lib("dependent");
    Lib.SetDisplayName("Dependent");
    Lib.AddDependency(std::make_unique<TLibraryDependency>("zethtrelk", C.Min, C.Max));
    // Only the registered version is changed; the library's files stay the same, so the outcome
    // depends on this value alone.
    Machine.Registry().WriteString(HKEY_CURRENT_USER, Core.InstallRegistryKey(), "Version", C.Installed,
                                   TRegStringKind::Plain);
    const std::string Message = MessageOf([&] { TLibraryInstaller(Lib).CheckDependenciesAvailable(); });
    if (*C.Message) {
      EXPECT_EQ(Message.find(std::string("Dependent requires Zethline Core Library ")), 0u) << Message;
    }
    // For a row without a message this looks for the "(no error)" that MessageOf returns, so an
    // unexpected refusal fails as well.
    EXPECT_NE(Message.find(*C.Message ? C.Message : "(no error)"), std::string::npos) << Message;
  }
  // Without its folder the library counts as not installed, whatever version is still registered,
  // and the message changes from a version conflict to a request to install it.
  Machine.Registry().DeleteValue(HKEY_CURRENT_USER, Core.InstallRegistryKey(), "InstallDir");
  EXPECT_EQ(MessageOf([&] { TLibraryInstaller(Library("zethcorvane")).CheckDependenciesAvailable(); }),
            "Zeth Corvane requires Zethline Core Library to be installed on your computer.\r\n"
            "Please install Zethline Core Library before installing Zeth Corvane");
}

TEST_F(Installing, FailedChecksChangeNothing) {
  const TLibraryConfig& Orm = Library("zethcorvane");
  const std::string OrmRoot = Machine.AddLibrary(Orm);
  // An IDE that will run: Delphi 7, whose executable is delphi32.exe.
  Machine.AddIDE(d7);
  const fs::path Exe = fs::path(Machine.Folder()) / "bin" / "delphi32.exe";
  fs::create_directories(Exe.parent_path());
  fs::copy_file("/bin/sleep", Exe);
  // Not const, because the argument list needs a writable pointer into it. The text must not
  // change or go away while Argv is in use.
  std::string ExeText = Exe.string();
  char* Argv[] = {ExeText.data(), const_cast<char*>("30"), nullptr};
  // The core library is on the machine but not built for Win64.
  TLibraryInstaller(Core).Install(Options({dTokyo}, {Win32}));
  const Lines CoreOnWin32 = Machine.Snapshot();
  // Win32 alone would be fine, and it comes first. The missing Win64 file must still stop the run
  // before Win32 is touched, which the empty difference afterwards proves.
  EXPECT_EQ(MessageOf([&] {
              TLibraryInstaller(Orm).Install(Options({dTokyo}, {Win32, Win64}));
            }),
            "Zeth Corvane requires Zethline Core Library to be properly installed.\r\nFile " + CoreRoot +
                "/packages/dtokyo/./Win64/Release/zethtrelk.dcp not found.");
  EXPECT_EQ(PelkTest::StateDifference(CoreOnWin32, Machine.Snapshot()), Lines{});

  {
    // Ends the child however the block is left, also when an assertion returns early or an
    // exception passes through. The test for a positive id matters: kill with 0 would signal the
    // whole process group, this test program included.
    struct TRunning {
      pid_t Pid = 0;
      ~TRunning() {
        if (Pid <= 0) return;
        ::kill(Pid, SIGKILL);
        ::waitpid(Pid, nullptr, 0);
      }
    } IDEProcess;
    ASSERT_EQ(::posix_spawn(&IDEProcess.Pid, ExeText.c_str(), nullptr, nullptr, Argv, environ), 0);
    // Delphi 7 has to be among the versions, as its executable is the one that runs.
    TLibraryInstallOptions Checked = Options({d7, dTokyo}, {Win32});
    Checked.AllowIDERunning = false;
    EXPECT_EQ(MessageOf([&] { TLibraryInstaller(Orm).Install(Checked); }),
              "Delphi or C++Builder is running. Cannot install \"Zeth Corvane\"");
    EXPECT_EQ(PelkTest::StateDifference(CoreOnWin32, Machine.Snapshot()), Lines{});
    // The same request goes through with the process still alive, because Options() permits
    // running IDEs. So it was that check, and nothing else, that refused above.
    TLibraryInstaller(Orm).Install(Options({d7, dTokyo}, {Win32}));
  }

  Machine.Registry().DeleteValue(HKEY_CURRENT_USER, Orm.InstallRegistryKey(), "InstallDir");
  PelkTest::TRecordingLog Log;
  EXPECT_EQ(MessageOf([&] { TLibraryInstaller(Orm).Install(Options({dTokyo}, {Win32})); }),
            "Cannot continue installing \"Zeth Corvane\". Library is not available.");
  // The refusal is logged as well as thrown, with the same text indented by two blanks.
  EXPECT_EQ(Log.Lines().back(), "  Cannot continue installing \"Zeth Corvane\". Library is not available.");
  (void)OrmRoot;
}

TEST_F(Installing, APlatformWithoutPackagesOnlyUndoesAndSaysSo) {
  Machine.AddIDE(dxe2);
  PelkTest::TRecordingLog Log;
  TLibraryInstaller(Core).Install(Options({dxe2}, {OSX32}));
  const Lines& All = Log.Lines();
  const auto Start = std::ranges::find(All, "  Installing for Delphi XE2 (OSX32)");
  ASSERT_NE(Start, All.end());
  // Cuts one platform's part out of the log: its heading and the lines after it that are indented
  // by at least four blanks. The first line indented less belongs to the next step.
  const Lines Section(Start,
                      std::find_if(Start + 1, All.end(), [](const std::string& L) { return !L.starts_with("    "); }));
  Lines Messages;
  for (const std::string& Line : Section)
    if (Line.starts_with("    ") && Line[4] != ' ' && !Line.starts_with("    Reading"))
      Messages.push_back(Line.substr(4));
  // Only lines indented by exactly four blanks were kept, without those about reading, so details
  // of nested operations do not matter. What remains shows that no build and no registration took
  // place, yet the step still counts as successful.
  EXPECT_EQ(Messages, (Lines{"Release Output Dir is empty", "Forcing IDE Update in registry",
                             "Platform installed successfully"}));
  EXPECT_FALSE(Contains(Section, "\\Library")) << "no path is written";
  EXPECT_TRUE(Machine.ToolCalls().empty());

  TUninstallInfo Record;
  PelkTest::TRecordingLog Other;
  // Called directly, without TLibraryInstaller choosing the platforms. An unsupported combination
  // is logged and skipped without an exception, and it leaves no entry in the record.
  TLibraryPlatformInstaller(Core, Record).InstallPlatform(d7, Win32);
  EXPECT_EQ(Other.Lines().back(), "  Platform Win32 for Delphi 7 not supported by this product.");
  EXPECT_FALSE(Record.HasIDE(d7));
}

TEST_F(Installing, BinaryOnlyCompilesNothingAndStillRegisters) {
  // Configured on the spot instead of taken from the library list, since installer and uninstaller
  // work from the configuration object they are given.
  TLibraryConfig Delivered("delivered");
  Delivered.SetDisplayName("Delivered");
  Delivered.SetInstallRegistryIdent("Delivered");
  Delivered.SetInstallMode(TLibraryInstallMode::BinaryOnly);
  Delivered.SetSupportedVersions({dTokyo});
  Delivered.SetSupportedPlatforms(dTokyo, {Win32});
  Delivered.SetBrowsingPath("source/core");
  Delivered.AddPackage(std::make_unique<TPackageConfig>("dlv", TPackageType::Runtime));
  // The last argument is the description that the IDE shows for a design-time package; it turns up
  // as registry data below.
  Delivered.AddPackage(std::make_unique<TPackageConfig>("dcldlv", TPackageType::DesignTime, "Delivered DT"));
  const std::string Root = Machine.AddLibrary(Delivered);
  const Lines Before = Machine.Snapshot();
  TLibraryInstaller(Delivered).Install(Options({dTokyo}, {Win32}));
  EXPECT_TRUE(Machine.ToolCalls().empty() || Machine.ToolCalls()[0][3] == "/target:BPLFOLDER") << "no build";
  // Tool calls are not forbidden altogether, because finding the folder for the links may take
  // one. What must not occur is a call with a build target.
  for (const auto& Call : Machine.ToolCalls()) EXPECT_EQ(Call[3], "/target:BPLFOLDER");
  EXPECT_FALSE(fs::exists(Root + "/packages/dtokyo/Win32/Release")) << "no resource files copied";
  EXPECT_TRUE(fs::is_symlink(IDE->BdsCommonDir + "/Bpl/dcldlv250.bpl"));
  const auto Registered =
      Machine.Registry().Value(HKEY_CURRENT_USER, "Software\\Embarcadero\\BDS\\19.0\\Known Packages",
                               Root + "/packages/dtokyo/../bpl/Win32/dcldlv250.bpl");
  ASSERT_TRUE(Registered);
  EXPECT_EQ(std::get<std::string>(Registered->Data), "Delivered DT");
  // Empty options set no versions or platforms, and everything that was installed is removed.
  TLibraryUninstaller(Delivered).Uninstall({});
  EXPECT_EQ(PelkTest::StateDifference(WithoutRecords(Before), WithoutRecords(Machine.Snapshot())), Lines{});
}

// A build that fails ends the installation; what was done is recorded, so that the
// uninstallation removes it all.
TEST_F(Installing, AFailedBuildLeavesARecordThatUndoesEverything) {
  const Lines Before = Machine.Snapshot();
  // The marker file keeps the design-time package from compiling. The run-time package is built
  // before it, so the failure comes in the middle of the first platform.
  const std::string Marker = Machine.MakeCompilationFail(Core, "dclzethtrelk", dTokyo);
  EXPECT_EQ(MessageOf([&] {
              TLibraryInstaller(Core).Install(Options({dTokyo}, {Win32, Win64}));
            }),
            "Could not execute command line. Exit code: 1");
  const auto Record = LoadUninstallInfo(Core);
  ASSERT_TRUE(Record->HasIDE(dTokyo));
  EXPECT_FALSE(Record->GetIDE(dTokyo).HasPlat(Win64)) << "not reached";
  const auto& Packages = Record->GetIDE(dTokyo).GetPlats(Win32).Packages();
  // Both packages are in the record, the failed one included, so uninstalling knows about files
  // that its build may have left. The link is noted only once it exists, hence the empty text for
  // the second.
  ASSERT_EQ(Packages.size(), 2u);
  EXPECT_EQ(Packages[0]->SymLinkFile(), IDE->BdsCommonDir + "/Bpl/zethtrelk250.bpl");
  EXPECT_EQ(Packages[1]->SymLinkFile(), "") << "the failing package got no link";
  EXPECT_TRUE(fs::is_symlink(Packages[0]->SymLinkFile()));

  // The marker was made after the first snapshot and is not the installer's to remove, so it goes
  // before the states are compared.
  fs::remove(Marker);
  TLibraryUninstaller(Core).Uninstall({});
  EXPECT_EQ(PelkTest::StateDifference(WithoutRecords(Before), WithoutRecords(Machine.Snapshot())), Lines{});
}

TEST_F(Installing, InstallingTwiceEqualsInstallingOnce) {
  TLibraryInstaller(Core).Install(Options({dTokyo}, {Win32, Linux64}));
  const Lines Once = Machine.Snapshot();
  // The record is compared in addition to the machine. Entries listed twice there would not show
  // in the registry or folders but would change what a later uninstallation does.
  const std::string RecordOnce = ReadFile(CoreRoot + "/setup/uninstall.json");
  TLibraryInstaller(Core).Install(Options({dTokyo}, {Win32, Linux64}));
  EXPECT_EQ(PelkTest::StateDifference(Once, Machine.Snapshot()), Lines{});
  EXPECT_EQ(ReadFile(CoreRoot + "/setup/uninstall.json"), RecordOnce);
}

TEST_F(Installing, ALinkNeverReplacesTheUsersFile) {
  const Lines Before = Machine.Snapshot();
  const std::string Users = IDE->BdsCommonDir + "/Bpl/zethtrelk250.bpl";
  PelkTest::WriteFile(Users, "an older copy the user put there");
  // The state to restore includes the user's file, so a second snapshot is needed as the baseline.
  const Lines WithUsersFile = Machine.Snapshot();
  const std::string Message = MessageOf([&] { TLibraryInstaller(Core).Install(Options({dTokyo}, {Win32})); });
  EXPECT_NE(Message.find("Can't create symlink: "), std::string::npos) << Message;
  EXPECT_EQ(ReadFile(Users), "an older copy the user put there");
  const auto Record = LoadUninstallInfo(Core);
  // The failed link must not be noted. Uninstalling works from the record, and a noted link would
  // point it at the user's file.
  EXPECT_EQ(Record->GetIDE(dTokyo).GetPlats(Win32).Packages()[0]->SymLinkFile(), "");
  TLibraryUninstaller(Core).Uninstall({});
  EXPECT_EQ(PelkTest::StateDifference(WithoutRecords(WithUsersFile), WithoutRecords(Machine.Snapshot())), Lines{});
  (void)Before;
}
