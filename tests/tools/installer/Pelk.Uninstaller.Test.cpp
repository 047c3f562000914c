#include "tools/installer/Pelk.Uninstaller.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "Pelk.RecordingLog.h"
#include "Pelk.StandInIDE.h"
#include "core/Trelk.Json.Reader.h"
#include "tools/installer/Pelk.Uninstaller.Persistence.h"

using namespace Pelk;
using PelkTest::ReadFile;
using PelkTest::WriteFile;
namespace fs = std::filesystem;
using Lines = std::vector<std::string>;
using enum TDelphiVersion;
using enum TDelphiPlatformType;

namespace {

// Goes through a stream in memory, so a test can compare the exact text without a file or a
// registry.
std::string Write(const TUninstallInfo& Info) {
  Sys::TStringStream Stream;
  WriteUninstallInfo(Stream, Info);
  return Stream.DataString();
}

// Exceptions from the reader pass through; the tests for broken text rely on that.
std::unique_ptr<TUninstallInfo> Read(std::string_view Text) {
  Sys::TStringStream Stream(Text);
  return ReadUninstallInfo(Stream);
}

// Matches part of a line, so callers can leave out the indentation or the end of a message. An
// empty log gives false.
bool Logged(const Lines& Log, std::string_view Text) {
  return std::ranges::any_of(Log, [Text](const std::string& Line) { return Line.find(Text) != std::string::npos; });
}

// A library without packages of its own: its record is all the tests give it.
std::unique_ptr<TLibraryConfig> RecordOnlyLibrary() {
  auto Lib = std::make_unique<TLibraryConfig>("recordonly");
  Lib->SetDisplayName("Record Only");
  Lib->SetInstallRegistryIdent("Record Only");
  Lib->SetSupportedVersions({dTokyo});
  Lib->SetSupportedPlatforms(dTokyo, {Win32, Win64});
  return Lib;
}

}  // namespace

TEST(UninstallRecord, FileTextAndRoundTrip) {
  TUninstallInfo Info;
  TUninstallPlatformInfo& Win32Record = Info.GetIDE(dTokyo).GetPlats(Win32);
  TUninstallPackageInfo& Design = Win32Record.AddPackage();
  Design.SetFileName("/L/bpl/Win32/dclx250.bpl");
  Design.SetSymLinkFile("/C/Bpl/dclx250.bpl");
  Design.SetRegistered(true);
  Design.SetDcuOutputDir("/L/Win32/Release");
  Design.SetDebugDcuOutputDir("/L/Win32/Debug");
  // Four calls leave three paths. The exact repeat is dropped, the one that differs only in case
  // is kept, and the same folder under another path type counts as a separate entry.
  Win32Record.AddPathIfNotPresent(TIDEPathType::DelphiSearchPath, "/L/Win32/Release");
  Win32Record.AddPathIfNotPresent(TIDEPathType::DelphiSearchPath, "/L/Win32/Release");
  Win32Record.AddPathIfNotPresent(TIDEPathType::DelphiSearchPath, "/L/WIN32/Release");
  Win32Record.AddPathIfNotPresent(TIDEPathType::DebugDcuPath, "/L/Win32/Release");
  TUninstallPlatformInfo& Win64Record = Info.GetIDE(dTokyo).GetPlats(Win64);
  Win64Record.SetInstallMode(TLibraryInstallMode::BinaryOnly);
  Win64Record.AddPackage().SetWindowsPathDir("/L/bpl/Win64");
  (void)Info.GetIDE(dxe8);  // a version without platforms
  Info.GetWebInfo().SetEnabled(true);
  Info.GetWebInfo().SetComponentName("My \"Lib\"");
  // Unlike the paths above, created keys are compared without regard to case, so three calls leave
  // two keys.
  Info.GetWebInfo().AddCreatedKey("Software\\Q");
  Info.GetWebInfo().AddCreatedKey("Software\\Q\\Components");
  Info.GetWebInfo().AddCreatedKey("SOFTWARE\\q");  // listed already

  const std::string Text = Write(Info);
  // Pins the layout byte by byte. dxe8 comes before dTokyo although it was added later,
  // "Registered" is written only when true while empty strings are still written, and lines end in
  // CRLF with none after the last brace.
  EXPECT_EQ(Text,
            "{\r\n"
            "    \"dxe8\": {},\r\n"
            "    \"dTokyo\": {\r\n"
            "        \"Win32\": {\r\n"
            "            \"InstallMode\": \"BuildSource\",\r\n"
            "            \"Packages\": [\r\n"
            "                {\r\n"
            "                    \"FileName\": \"/L/bpl/Win32/dclx250.bpl\",\r\n"
            "                    \"SymLinkFile\": \"/C/Bpl/dclx250.bpl\",\r\n"
            "                    \"WindowsPathDir\": \"\",\r\n"
            "                    \"Registered\": true,\r\n"
            "                    \"DcuOutputDir\": \"/L/Win32/Release\",\r\n"
            "                    \"DebugDcuOutputDir\": \"/L/Win32/Debug\"\r\n"
            "                }\r\n"
            "            ],\r\n"
            "            \"Paths\": [\r\n"
            "                {\r\n"
            "                    \"PathType\": \"DelphiSearchPath\",\r\n"
            "                    \"Value\": \"/L/Win32/Release\"\r\n"
            "                },\r\n"
            "                {\r\n"
            "                    \"PathType\": \"DelphiSearchPath\",\r\n"
            "                    \"Value\": \"/L/WIN32/Release\"\r\n"
            "                },\r\n"
            "                {\r\n"
            "                    \"PathType\": \"DebugDcuPath\",\r\n"
            "                    \"Value\": \"/L/Win32/Release\"\r\n"
            "                }\r\n"
            "            ]\r\n"
            "        },\r\n"
            "        \"Win64\": {\r\n"
            "            \"InstallMode\": \"BinaryOnly\",\r\n"
            "            \"Packages\": [\r\n"
            "                {\r\n"
            "                    \"FileName\": \"\",\r\n"
            "                    \"SymLinkFile\": \"\",\r\n"
            "                    \"WindowsPathDir\": \"/L/bpl/Win64\",\r\n"
            "                    \"DcuOutputDir\": \"\",\r\n"
            "                    \"DebugDcuOutputDir\": \"\"\r\n"
            "                }\r\n"
            "            ],\r\n"
            "            \"Paths\": []\r\n"
            "        }\r\n"
            "    },\r\n"
            "    \"Web\": {\r\n"
            "        \"Enabled\": true,\r\n"
            "        \"ComponentName\": \"My \\\"Lib\\\"\",\r\n"
            "        \"CreatedKeys\": [\r\n"
            "            \"Software\\\\Q\",\r\n"
            "            \"Software\\\\Q\\\\Components\"\r\n"
            "        ]\r\n"
            "    }\r\n"
            "}");
  // Writing the parsed record again must give the same text, which covers every written field
  // without comparing objects one by one.
  const auto Back = Read(Text);
  EXPECT_EQ(Write(*Back), Text);
  // The text has no "Registered" for this package, so a missing member must read as false.
  EXPECT_FALSE(Back->GetIDE(dTokyo).GetPlats(Win64).Packages()[0]->Registered());
  EXPECT_TRUE(Back->GetIDE(dTokyo).GetPlats(Win32).Packages()[0]->Registered());
}

TEST(UninstallRecord, ReadingSkipsWhatItDoesNotKnow) {
  // Mixes members in another order, names in another case ("DTOKYO", "linux64"), extra members
  // with nested values or null, an unknown version, and an unknown platform whose "Packages" is a
  // number instead of a list.
  const auto Info = Read(R"({
    "Web": {"ComponentName": "C", "Enabled": true, "Extra": [1, {"a": 2}]},
    "dFuture": {"Win32": {"InstallMode": "Nonsense"}},
    "DTOKYO": {
      "linux64": {"Paths": [{"Value": "/v", "PathType": "CppIncludePath", "Note": null}], "Packages": [{"FileName": "/f"}]},
      "Win128": {"Packages": 5}
    }
  })");
  // Asked before GetIDE, which adds an entry for a version that has none and would hide a failed
  // read.
  ASSERT_TRUE(Info->HasIDE(dTokyo));
  const TUninstallPlatformInfo* Linux = Info->GetIDE(dTokyo).Slot(Linux64);
  ASSERT_NE(Linux, nullptr);
  // The text gives no mode for this platform, so this is the default.
  EXPECT_EQ(Linux->InstallMode(), TLibraryInstallMode::BuildSource);
  ASSERT_EQ(Linux->Paths().size(), 1u);
  EXPECT_EQ(Linux->Paths()[0]->PathType(), TIDEPathType::CppIncludePath);
  EXPECT_EQ(Linux->Packages()[0]->FileName(), "/f");
  EXPECT_EQ(Linux->Packages()[0]->SymLinkFile(), "");
  ASSERT_NE(Info->WebInfo(), nullptr);
  EXPECT_EQ(Info->WebInfo()->ComponentName(), "C");
  // Goes through every known version, so "dFuture" cannot have landed on some other one.
  for (std::size_t V = 0; V < DelphiVersionCount; ++V)
    EXPECT_EQ(Info->HasIDE(static_cast<TDelphiVersion>(V)), static_cast<TDelphiVersion>(V) == dTokyo);

  EXPECT_THROW(Read(R"({"dTokyo": {"Win32": {"Packages": [)"), Sys::Exception);
  // A bad mode under a known version and platform is an error, whereas "Nonsense" under "dFuture"
  // above is skipped with the rest of that version.
  EXPECT_THROW(Read(R"({"dTokyo": {"Win32": {"InstallMode": "Binary"}}})"), EUninstallRecordValue);
}

TEST(Uninstall, ALibraryThatIsNotInstalledChangesNothing) {
  PelkTest::TStandInMachine Machine;
  // The library is never put on the machine, so there is no record to find.
  const auto Lib = RecordOnlyLibrary();
  const Lines Before = Machine.Snapshot();
  PelkTest::TRecordingLog Log;
  TLibraryUninstaller(*Lib).Uninstall({});
  EXPECT_EQ(Log.Lines().back(), "  Library \"Record Only\" is not installed. Cannot uninstall.");
  EXPECT_EQ(Machine.Snapshot(), Before);
  // Loading without a record still gives an object, just one with no slot for the version.
  EXPECT_TRUE(LoadUninstallInfo(*Lib)->Slot(dTokyo) == nullptr);
}

// A record that names what the installer never made, outside its folders, or through a
// link out of them, deletes none of it.
TEST(Uninstall, TheRecordDeletesOnlyInTheLibraryAndIDEOutputFolders) {
  PelkTest::TStandInMachine Machine;
  const auto& IDE = Machine.AddIDE(dTokyo);
  const auto Lib = RecordOnlyLibrary();
  const std::string Root = Machine.AddLibrary(*Lib);
  // Lies in the machine's folder but beside the library and the IDE, so it belongs to neither.
  const fs::path Outside = fs::path(Machine.Folder()) / "precious";
  WriteFile((Outside / "keep.bpl").string(), "keep");
  WriteFile((Outside / "units" / "keep.dcu").string(), "keep");
  // Paths through this link start with the library's root yet end in the outside folder, so
  // comparing the text of a path is not enough to judge it.
  fs::create_directory_symlink(Outside, fs::path(Root) / "out");
  const fs::path UserPackage = fs::path(IDE.BdsCommonDir) / "Bpl" / "users250.bpl";
  WriteFile(UserPackage.string(), "the user's own package");
  const fs::path ForeignLink = fs::path(IDE.BdsCommonDir) / "Bpl" / "foreign250.bpl";
  // Sits in the IDE's package folder like a link of the installer, but points outside the library.
  fs::create_symlink(Outside / "keep.bpl", ForeignLink);
  const fs::path OwnLink = fs::path(IDE.BdsCommonDir) / "Bpl" / "own250.bpl";
  WriteFile((fs::path(Root) / "bpl" / "own250.bpl").string(), "ours");
  fs::create_symlink(fs::path(Root) / "bpl" / "own250.bpl", OwnLink);

  TUninstallInfo Info;
  TUninstallPlatformInfo& Record = Info.GetIDE(dTokyo).GetPlats(Win32);
  // Leaves the install mode at BuildSource, the mode in which recorded files are deleted; with
  // BinaryOnly they would be kept anyway and the test would prove nothing.
  const auto Add = [&](std::string FileName, std::string Link, std::string Units) {
    TUninstallPackageInfo& P = Record.AddPackage();
    P.SetFileName(std::move(FileName));
    P.SetSymLinkFile(std::move(Link));
    P.SetDcuOutputDir(std::move(Units));
  };
  // The first three entries vary the way out: by "..", by a plain outside path, and through the
  // link inside the library. Their link fields name an ordinary file, a foreign link and an
  // outside file.
  Add(Root + "/../precious/keep.bpl", UserPackage.string(), (Outside / "units").string());
  Add((Outside / "keep.bpl").string(), ForeignLink.string(), Root + "/out/units");
  Add(Root + "/out/keep.bpl", (Outside / "keep.bpl").string(), Root + "/../precious/units");
  // The one genuine entry shows that the uninstaller did run and did not simply refuse everything.
  Add(Root + "/bpl/own250.bpl", OwnLink.string(), "");
  SaveUninstallInfo(*Lib, Info);

  PelkTest::TRecordingLog Log;
  TLibraryUninstaller(*Lib).Uninstall({});
  EXPECT_EQ(ReadFile((Outside / "keep.bpl").string()), "keep");
  EXPECT_EQ(ReadFile((Outside / "units" / "keep.dcu").string()), "keep");
  EXPECT_EQ(ReadFile(UserPackage.string()), "the user's own package");
  EXPECT_TRUE(fs::is_symlink(ForeignLink));
  // symlink_status looks at the link itself. Plain exists would follow it and, with the package
  // already deleted, report false even if the link were still there.
  EXPECT_FALSE(fs::exists(fs::symlink_status(OwnLink))) << "its own link goes";
  EXPECT_FALSE(fs::exists(fs::path(Root) / "bpl")) << "its own package goes, with the emptied folder";
  EXPECT_TRUE(
      Logged(Log.Lines(), "\"" + UserPackage.string() + "\" is not a link made by the installer. Not deleted."));
  EXPECT_TRUE(Logged(Log.Lines(), "\"" + Root +
                                      "/../precious/keep.bpl\" is outside the library's and the IDE's "
                                      "output folders. Not deleted."));
  EXPECT_TRUE(Logged(Log.Lines(), "\"" + Root + "/out/units\" is outside"));
  EXPECT_TRUE(Logged(Log.Lines(), "Symbolic link \"" + OwnLink.string() + "\" removed"));
  // Refused entries do not hold the record back; it is dropped although their files remain.
  EXPECT_EQ(LoadUninstallInfo(*Lib)->Slot(dTokyo), nullptr) << "the record is done with";
}

TEST(Uninstall, BinaryOnlyKeepsTheFilesAndUndoesTheRest) {
  PelkTest::TStandInMachine Machine;
  Machine.AddIDE(dTokyo);
  const auto Lib = RecordOnlyLibrary();
  const std::string Root = Machine.AddLibrary(*Lib);
  const std::string Package = Root + "/bpl/Win32/lib250.bpl";
  WriteFile(Package, "delivered");
  WriteFile(Root + "/units/lib.dcu", "delivered");
  auto& Tokyo = TDelphiInfo::Instance().GetIDE(dTokyo);
  const std::string Link = Tokyo.Plats(Win32).DefaultBplOutputFolder() + "/lib250.bpl";
  fs::create_symlink(Package, Link);
  // This and the next two calls make by hand the settings an installation would leave, so that
  // there is something to undo.
  AddToWindowsPath(Root + "/bpl/Win64");
  Tokyo.RegisterPackage(Package, "Lib");
  Tokyo.Plats(Win32).AddIDEPath(TIDEPathType::DelphiSearchPath, Root + "/units");

  TUninstallInfo Info;
  TUninstallPlatformInfo& Win32Record = Info.GetIDE(dTokyo).GetPlats(Win32);
  Win32Record.SetInstallMode(TLibraryInstallMode::BinaryOnly);
  TUninstallPackageInfo& P = Win32Record.AddPackage();
  P.SetFileName(Package);
  P.SetSymLinkFile(Link);
  P.SetRegistered(true);
  // Names the folder that holds lib.dcu, so the check below shows that this mode spares unit files
  // as well as packages.
  P.SetDcuOutputDir(Root + "/units");
  P.SetWindowsPathDir(Root + "/bpl/Win64");
  Win32Record.AddPathIfNotPresent(TIDEPathType::DelphiSearchPath, Root + "/units");
  // Win64 is not chosen: its record stays for later.
  Info.GetIDE(dTokyo).GetPlats(Win64).AddPackage().SetFileName(Root + "/bpl/Win64/lib250.bpl");
  SaveUninstallInfo(*Lib, Info);

  TLibraryUninstallOptions Options;
  Options.Platforms = {Win32};
  TLibraryUninstaller(*Lib).Uninstall(Options);
  EXPECT_EQ(ReadFile(Package), "delivered");
  EXPECT_EQ(ReadFile(Root + "/units/lib.dcu"), "delivered");
  EXPECT_FALSE(fs::exists(fs::symlink_status(Link)));
  // Only the added folder is gone; the machine's other entries keep their order.
  EXPECT_EQ(ReadEnvironmentValue("PATH", HKEY_LOCAL_MACHINE), "/usr/local/bin;/opt/tools");
  EXPECT_FALSE(Machine.Registry().ValueExists(HKEY_CURRENT_USER, Tokyo.IDEBaseKey("Known Packages"), Package));
  // The IDE's own entries stay, without the library's units folder.
  EXPECT_EQ(Tokyo.Plats(Win32).GetIDEPath(TIDEPathType::DelphiSearchPath),
            "$(BDSLIB)\\$(Platform)\\release;$(BDSUSERDIR)\\Imports");
  // Loaded afresh, so it shows what the uninstaller stored and not the Info object built above.
  const auto Left = LoadUninstallInfo(*Lib);
  ASSERT_TRUE(Left->HasIDE(dTokyo));
  // HasPlat only looks, while GetPlats would create the missing platform.
  EXPECT_FALSE(Left->GetIDE(dTokyo).HasPlat(Win32));
  EXPECT_TRUE(Left->GetIDE(dTokyo).HasPlat(Win64));
}
