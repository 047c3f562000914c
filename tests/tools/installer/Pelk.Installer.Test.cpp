#include "tools/installer/Pelk.Installer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "Pelk.RecordingLog.h"
#include "Pelk.StandInIDE.h"
#include "tools/installer/Pelk.DelphiUtils.h"
#include "tools/installer/Pelk.Libraries.h"
#include "tools/installer/Pelk.Uninstaller.Persistence.h"

using namespace Pelk;
namespace fs = std::filesystem;
using Lines = std::vector<std::string>;
using enum TDelphiVersion;
using enum TDelphiPlatformType;

namespace {

// A folder name that runs something if any piece of a command line or batch file is left
// unquoted. (";" cannot stand in folders of ";" lists; it has tests of its own.)
constexpr std::string_view HostileName = "it's a \"machine\" & | % $HOME `touch pwned` $(touch pwned) *";

const TLibraryConfig& Library(std::string_view Id) {
  const TLibraryConfig* Lib = GetLibraries().Find(Id);
  if (!Lib) throw std::runtime_error("no library " + std::string(Id));
  return *Lib;
}

std::string ReadFile(const fs::path& File) {
  std::ifstream In(File, std::ios::binary);
  std::ostringstream Text;
  Text << In.rdbuf();
  return Text.str();
}

// The machine's state without the uninstall records, which stay behind on purpose.
Lines WithoutRecords(Lines State) {
  std::erase_if(State, [](const std::string& Line) { return Line.find("setup/uninstall.json") != std::string::npos; });
  return State;
}

bool Contains(const Lines& State, std::string_view Text) {
  return std::ranges::any_of(State, [Text](const std::string& Line) { return Line.find(Text) != std::string::npos; });
}

TLibraryInstallOptions Options(TDelphiVersions Versions, TDelphiPlatformTypes Platforms) {
  TLibraryInstallOptions O;
  O.Versions = Versions;
  O.Platforms = Platforms;
  return O;
}

TLibraryUninstallOptions UninstallOptions(TDelphiVersions Versions, TDelphiPlatformTypes Platforms) {
  TLibraryUninstallOptions O;
  O.Versions = Versions;
  O.Platforms = Platforms;
  return O;
}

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
  const Lines Before = Machine.Snapshot();

  const auto Versions = TDelphiVersions{d2010, dTokyo};
  const auto Platforms = TDelphiPlatformTypes{Win32, Win64, Linux64};
  Lines Steps;
  TLibraryInstaller CoreInstaller(Core);
  CoreInstaller.SetBeforeInstall([&](int Count) { Steps.push_back("steps " + std::to_string(Count)); });
  CoreInstaller.SetBeforePlatformInstall([&](TDelphiVersion V, TDelphiPlatformType P) {
    Steps.push_back(std::string(VersionFolderNames[V]) + " " + std::string(PlatformIds[P]));
  });
  CoreInstaller.Install(Options(Versions, Platforms));
  TLibraryInstaller(Orm).Install(Options(Versions, Platforms));
  EXPECT_EQ(Steps, (Lines{"steps 4", "d2010 Win32", "dtokyo Win32", "dtokyo Win64", "dtokyo Linux64"}));

  // Both libraries are built, for every step in Debug and Release, with MSBuild.
  const auto Calls = Machine.ToolCalls();
  std::size_t Builds = 0;
  for (const auto& Call : Calls) Builds += Call[0] == "msbuild" && Call.size() > 2 && Call[3] == "/target:Build";
  // Each library: its run-time package for the four steps, its design-time package for the
  // two Win32 steps, each in Debug and Release.
  EXPECT_EQ(Builds, 2u * (4 + 2) * 2);
  const Lines Installed = Machine.Snapshot();
  const bool Links = GetParam() >= 6;
  EXPECT_EQ(Contains(Installed, "link IDE Delphi 10.2 Tokyo/common/Bpl/corvane250.bpl -> " + OrmRoot +
                                    "/packages/dtokyo/../bpl/Win32/corvane250.bpl"),
            Links);
  EXPECT_EQ(Contains(Installed, "link IDE Delphi 10.2 Tokyo/common/Bpl/Win64/zethtrelk250.bpl"), Links);
  EXPECT_EQ(Contains(Installed, "link IDE Delphi 2010/common/Bpl/dclcorvane140.bpl"), Links);
  EXPECT_EQ(Contains(Installed, "Environment : Path = expand_sz /usr/local/bin;/opt/tools;" + CoreRoot +
                                    "/packages/d2010/../bpl/Win32;"),
            !Links);
  EXPECT_TRUE(Contains(Installed, "file Zeth Corvane/packages/dtokyo/Linux64/Release/corvane.Main.dcu"));
  EXPECT_TRUE(Contains(Installed, "file Zeth Corvane/packages/dtokyo/Linux64/Release/core.Main.dfm"));
  EXPECT_TRUE(Contains(Installed, "file Zeth Corvane/packages/bpl/Linux64/bplcorvane250.so"));
  EXPECT_TRUE(Contains(Installed, "Software\\Embarcadero\\BDS\\19.0\\Known Packages : " + OrmRoot +
                                      "/packages/dtokyo/../bpl/Win32/dclcorvane250.bpl = sz Zeth Corvane - Design-Time Package"));
  EXPECT_TRUE(Contains(Installed, "Software\\Zethwerk\\Zeth Quillon\\Components : Zethline Core Library = sz "
                                  "Software\\Zethwerk\\Zethline Core Library"));
  EXPECT_TRUE(Contains(Installed, "Software\\CodeGear\\BDS\\7.0\\Library : Search Path = sz "
                                  "$(BDSLIB)\\$(Platform)\\release;$(BDSUSERDIR)\\Imports;" +
                                      CoreRoot + "/packages/d2010/./Win32/Release"));
  const auto Force = Machine.Registry().Value(HKEY_CURRENT_USER, "Software\\Embarcadero\\BDS\\19.0\\Globals",
                                               "ForceEnvOptionsUpdate");
  ASSERT_TRUE(Force);
  EXPECT_EQ(std::get<std::string>(Force->Data), "1");
  EXPECT_TRUE(fs::is_empty(Machine.TempFolder())) << "temporary batch files are removed";
  EXPECT_FALSE(fs::exists(fs::path(Machine.Folder()) / "pwned"));

  TLibraryUninstaller(Orm).Uninstall(UninstallOptions(Versions, Platforms));
  TLibraryUninstaller(Core).Uninstall(UninstallOptions(Versions, Platforms));
  EXPECT_EQ(WithoutRecords(Machine.Snapshot()), WithoutRecords(Before));
  EXPECT_TRUE(fs::is_empty(Machine.TempFolder()));
  // What stays of the records: no IDE version, and the web registration of the core library.
  EXPECT_EQ(ReadFile(fs::path(OrmRoot) / "setup" / "uninstall.json"), "{}");
  EXPECT_EQ(ReadFile(fs::path(CoreRoot) / "setup" / "uninstall.json"),
            "{\r\n    \"Web\": {\r\n        \"Enabled\": true,\r\n        \"ComponentName\": \"Zethline Core Library\"\r\n"
            "    }\r\n}");
  (void)Old;
  (void)New;
}

INSTANTIATE_TEST_SUITE_P(WindowsVersions, FullCycle, testing::Values(10, 5),
                         [](const auto& Info) { return "Windows" + std::to_string(Info.param); });
