#include "tools/installer/Pelk.DelphiUtils.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "Pelk.RecordingLog.h"
#include "Pelk.StandInIDE.h"

using namespace Pelk;
using Entries = std::vector<std::string>;

// POSIX leaves the declaration of environ to the program. posix_spawn needs it below to give the
// child this process's environment.
extern char** environ;

TEST(PathLists, SplitMergeSubtractContain) {
  EXPECT_EQ(SplitPathList(""), Entries{});
  // Each separator adds one entry, so two of them around "a" give three entries, the outer ones
  // empty. The empty string is the exception and gives no entry at all.
  EXPECT_EQ(SplitPathList(";a;"), (Entries{"", "a", ""}));
  EXPECT_EQ(SplitPathList(" a ;b"), (Entries{" a ", "b"}));  // not trimmed
  struct {
    // Each row goes through both functions. In the first, merging drops "b" because A has "B",
    // then appends both "c" entries; subtracting takes "B" out of A because of "b" and leaves "a".
    const char *A, *B, *Merged, *Subtracted, *Why;
  } Cases[] = {
      {"a;B", "b;c;c", "a;B;c;c", "a", "compared with A only, so a repeated new entry stays twice"},
      {"a;b", "A", "a;b", "b", "ignoring case"},
      {"", "x;y", "x;y", "", "empty A gets no leading separator"},
      {"a", "", "a", "a", "empty B"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Why);
    EXPECT_EQ(MergePathLists(C.A, C.B), C.Merged);
    EXPECT_EQ(SubtractPathLists(C.A, C.B), C.Subtracted);
  }
  // The lookup ignores case and blanks around an entry, tabs included, although splitting keeps
  // them. It still compares whole entries, so C:\AB does not count as C:\A.
  EXPECT_TRUE(PathListContains("C:\\X; c:\\a \t", "C:\\A"));
  EXPECT_FALSE(PathListContains("C:\\X;C:\\AB", "C:\\A"));
}

namespace {

// Puts an in-memory store behind the registry functions. SetRegistry is a free function whose
// effect outlives the fixture object, so TearDown has to take the store out again. The store
// itself is new for each test, because the test framework constructs the fixture anew.
class MachinePath : public testing::Test {
 protected:
  void SetUp() override { SetRegistry(Store); }
  void TearDown() override { SetRegistry(nullptr); }

  void SetPath(std::string_view Value) {
    // Written directly to the store, bypassing the functions under test. The value is expandable
    // because PATH on Windows usually holds references such as %SystemRoot%, which a plain string
    // would leave unexpanded.
    Store->WriteString(HKEY_LOCAL_MACHINE, EnvironmentKey, "Path", Value, TRegStringKind::Expandable);
  }
  // Reads as "PATH" what SetPath wrote as "Path"; registry value names ignore case.
  std::string Path() const { return ReadEnvironmentValue("PATH", HKEY_LOCAL_MACHINE); }

  std::shared_ptr<TMemoryRegistry> Store = std::make_shared<TMemoryRegistry>();
};

}  // namespace

TEST_F(MachinePath, AddAndRemove) {
  // Adding trims the new folder and reuses a trailing separator: "C:\X;" plus " C:\A " gives
  // "C:\X;C:\A". Removing takes the first matching entry only, with the separator in front of it,
  // so a duplicate further on stays and removing the very first entry leaves a leading ";".
  struct {
    bool Add;
    const char *Before, *Dir, *After;
    bool Written;
  } Cases[] = {
      {true, "C:\\X;c:\\a ", "C:\\A", "C:\\X;c:\\a ", false},
      {true, "C:\\X;", " C:\\A ", "C:\\X;C:\\A", true},
      {true, "C:\\X", "C:\\A", "C:\\X;C:\\A", true},
      {true, "", "C:\\A", "C:\\A", true},
      {false, "C:\\X;C:\\A;C:\\Y", "c:\\a", "C:\\X;C:\\Y", true},
      {false, "C:\\A;C:\\Y", "C:\\A", ";C:\\Y", true},
      {false, "C:\\X; C:\\A ;C:\\A", "C:\\A", "C:\\X;C:\\A", true},
      {false, "C:\\X;C:\\AB", "C:\\A", "C:\\X;C:\\AB", false},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(std::string(C.Add ? "add " : "remove ") + C.Dir + " / " + C.Before);
    SetPath(C.Before);
    // Counted after SetPath, so that the difference below comes only from the call under test.
    const std::size_t Before = Store->Broadcasts().size();
    C.Add ? AddToWindowsPath(C.Dir) : RemoveFromWindowsPath(C.Dir);
    EXPECT_EQ(Path(), C.After);
    // An announcement belongs to a real change: one when the value was written, none when the
    // folder was already there or was not found.
    EXPECT_EQ(Store->Broadcasts().size(), Before + (C.Written ? 1 : 0));
  }
  // "Environment" is the name that running programs such as the Windows shell look for in a
  // settings-change message before they reload their variables.
  EXPECT_EQ(Store->Broadcasts().back(), "Environment");
  const auto Stored = Store->Value(HKEY_LOCAL_MACHINE, EnvironmentKey, "PATH");
  ASSERT_TRUE(Stored);
  EXPECT_EQ(Stored->Kind, TRegStringKind::Expandable);
}

// No SetPath here, so the store starts without the key. Neither a read nor a removal that finds
// nothing may create it as a side effect.
TEST_F(MachinePath, MissingValueReadsEmptyWithoutCreatingTheKey) {
  EXPECT_EQ(ReadEnvironmentValue("PATH", HKEY_LOCAL_MACHINE), "");
  EXPECT_FALSE(Store->KeyExists(HKEY_LOCAL_MACHINE, EnvironmentKey));
  RemoveFromWindowsPath("C:\\A");
  EXPECT_FALSE(Store->KeyExists(HKEY_LOCAL_MACHINE, EnvironmentKey));
}

// A copy of sleep under the name bds.exe plays the IDE, since the lookup goes by the executable's
// name or full path. The process id in the folder name keeps test programs that run at the same
// time apart.
TEST(Processes, RunningExecutableIsFoundByNameOrPathIgnoringCase) {
  const auto Dir = std::filesystem::temp_directory_path() / ("pelk-proc-" + std::to_string(::getpid()));
  std::filesystem::create_directories(Dir);
  const auto Exe = Dir / "bds.exe";
  std::filesystem::copy_file("/bin/sleep", Exe, std::filesystem::copy_options::overwrite_existing);
  // Must be false before the spawn, or the positive checks below could be answered by some other
  // process.
  EXPECT_FALSE(IsProcessRunning("BDS.EXE"));
  const std::string ExeText = Exe.string();
  // posix_spawn wants non-const argument pointers although it does not change the texts, hence the
  // casts. The list must end with a null pointer.
  char* Argv[] = {const_cast<char*>(ExeText.c_str()), const_cast<char*>("30"), nullptr};
  pid_t Pid = 0;
  ASSERT_EQ(::posix_spawn(&Pid, ExeText.c_str(), nullptr, nullptr, Argv, environ), 0);
  EXPECT_TRUE(IsProcessRunning("BDS.EXE"));
  EXPECT_TRUE(IsProcessRunning(ExeText));
  // The name has to match as a whole, extension included.
  EXPECT_FALSE(IsProcessRunning("bds"));
  ::kill(Pid, SIGKILL);
  ::waitpid(Pid, nullptr, 0);
  // Holds only after waitpid: a killed child stays in the process table until its parent has
  // collected it.
  EXPECT_FALSE(IsProcessRunning("bds.exe"));
  std::filesystem::remove_all(Dir);
}

// ---- IDE and platform knowledge ----

namespace {

using enum TDelphiVersion;
using enum TDelphiPlatformType;
using Lines = std::vector<std::string>;

// Both helpers return references into the shared instance, so nothing is copied. Plat hands out a
// non-const one because tests edit path lists through it.
const TDelphiIDEInfo& IDE(TDelphiVersion Version) { return TDelphiInfo::Instance().GetIDE(Version); }
TDelphiIDEPlatformInfo& Plat(TDelphiVersion Version, TDelphiPlatformType P) { return IDE(Version).Plats(P); }

}  // namespace

TEST(IDEPlatforms, FoldersAndLibraryKeysPerVersionAndPlatform) {
  PelkTest::TStandInMachine Machine;
  struct {
    TDelphiVersion Version;
    TDelphiPlatformType Platform;
    // Registry names and folder names vary independently. For dxe5 Android the key ends in
    // Android32 but the folder is lib/Android; dxe has a Win64 folder but no platform subkey;
    // iOSDevice32 is plain iOSDevice for dxe4 and gets its number for dxe8.
    const char *LibraryKey, *CppKey, *LibDir, *DebugLibDir;
  } Cases[] = {
      {dxe4, iOSDevice32, "\\Library\\iOSDevice", "\\C++\\Paths\\iOSDevice", "lib/iOSDevice/release",
       "lib/iOSDevice/debug"},
      {dxe8, iOSDevice32, "\\Library\\iOSDevice32", "\\C++\\Paths\\iOSDevice32", "lib/iOSDevice32/release",
       "lib/iOSDevice32/debug"},
      {dxe5, Android, "\\Library\\Android32", "\\C++\\Paths\\Android32", "lib/Android/release", "lib/Android/debug"},
      {d2010, Win32, "\\Library", "\\C++\\Paths", "lib", "lib/debug"},
      {dxe, Win64, "\\Library", "\\C++\\Paths", "lib/Win64/release", "lib/Win64/debug"},
      {d7, Win32, "\\Library", "", "lib", "lib/debug"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(std::string(DelphiVersionNames[C.Version]) + " " + std::string(PlatformIds[C.Platform]));
    const std::string Root = Machine.AddIDE(C.Version).RootDir;
    const std::string Base(IDERegistryKeys[C.Version]);
    const auto& P = Plat(C.Version, C.Platform);
    EXPECT_EQ(IDE(C.Version).RootDir(), Root);  // the registry's trailing "/" goes
    EXPECT_EQ(P.IDEPathKey(TIDEPathType::DebugDcuPath), Base + C.LibraryKey);
    // Without a C++ key the whole result must be empty. Returning the bare base key would make a
    // caller edit values directly under the IDE's own key.
    EXPECT_EQ(P.IDEPathKey(TIDEPathType::CppBrowsingPath), *C.CppKey ? Base + C.CppKey : "");
    EXPECT_EQ(P.LibDir(), Root + "/" + C.LibDir);
    EXPECT_EQ(P.DebugLibDir(), Root + "/" + C.DebugLibDir);
  }
  EXPECT_EQ(IDE(dTokyo).RsvarsFile(), "bin/rsvars.bat") << "no root without an IDE: relative names";
}

TEST(IDEPlatforms, FileNamingAndCBuilderSupport) {
  struct {
    TDelphiVersion Version;
    TDelphiPlatformType Platform;
    // An empty text means the platform has no such file. For dTokyo the suffix 250 follows the
    // name, giving corvane250.bpl on Windows, while OSX32 and Linux64 put "bpl" in front:
    // bplcorvane250.so. Static libraries get a "lib" prefix in some rows only, such as Android for
    // dxe6 but not for am1.
    const char *Package, *StaticLibrary;
    bool CBuilder, Bpi;
  } Cases[] = {
      {dTokyo, Win32, "corvane250.bpl", "corvane.lib", true, true},
      {dTokyo, Win64, "corvane250.bpl", "corvane.a", true, true},
      {dTokyo, OSX32, "bplcorvane250.dylib", "corvane.a", true, true},
      {dTokyo, Linux64, "bplcorvane250.so", "", false, true},
      {dTokyo, iOSSimulator, "", "", true, false},
      {am1, Win32, "corvaneam1.bpl", "corvane.lib", true, true},
      {am1, Android, "", "corvane.a", true, false},
      {dxe6, Android, "", "libcorvane.a", true, false},
      {dxe2, Win64, "corvane160.bpl", "", false, true},
      {dxe7, iOSDevice64, "", "", false, false},
      {dxe8, iOSDevice64, "", "libcorvane.a", true, false},
      {d7, Win32, "corvane70.bpl", "", false, true},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(std::string(DelphiVersionNames[C.Version]) + " " + std::string(PlatformIds[C.Platform]));
    const auto& P = Plat(C.Version, C.Platform);
    EXPECT_EQ(P.BinaryPackageName("corvane"), C.Package);
    EXPECT_EQ(P.StaticLibraryName("corvane"), C.StaticLibrary);
    EXPECT_EQ(P.SupportsCBuilder(), C.CBuilder);
    EXPECT_EQ(P.HasBpiFile(), C.Bpi);
    // Compared with the Bpi column on purpose: in these rows a platform has a .bpi file exactly
    // when it generates a package.
    EXPECT_EQ(P.GeneratesPackage(), C.Bpi);
  }
  // The flag asks for the C++ files too. Linux64 then adds object files but no headers, in line
  // with its missing C++Builder support above; without the flag only *.dcu remains.
  EXPECT_EQ(Plat(dTokyo, Android).BinaryExtensions(true), (Lines{"*.dcu", "*.o", "*.hpp"}));
  EXPECT_EQ(Plat(dTokyo, Linux64).BinaryExtensions(true), (Lines{"*.dcu", "*.o"}));
  EXPECT_EQ(Plat(dTokyo, Win32).BinaryExtensions(false), (Lines{"*.dcu"}));
  // This platform supports C++Builder and still has no static library, so one answer cannot be
  // derived from the other.
  EXPECT_FALSE(Plat(dTokyo, iOSSimulator).HasStaticLibrary());
  EXPECT_EQ(Plat(dxe7, iOSDevice32).BuildName(), "iOSDevice");
}

TEST(IDEInfo, BaseKeysAndChecksAreLogged) {
  PelkTest::TStandInMachine Machine;
  Machine.AddIDE(dTokyo, {.CBuilder = true});
  Machine.AddIDE(d7);
  PelkTest::TRecordingLog Log;
  // The subkey may come with or without its leading backslash; the separator is added only when it
  // is missing.
  EXPECT_EQ(IDE(dTokyo).IDEBaseKey("\\Personalities"), "Software\\Embarcadero\\BDS\\19.0\\Personalities");
  EXPECT_EQ(IDE(dTokyo).IDEBaseKey("Known Packages"), "Software\\Embarcadero\\BDS\\19.0\\Known Packages");
  EXPECT_EQ(IDE(dTokyo).IDEBaseKey(), "Software\\Embarcadero\\BDS\\19.0");
  // A call with a subkey logs three lines and one without logs two, 3 + 3 + 2 here. The whole log
  // is compared, so a further IDE call placed before this check would break it.
  EXPECT_EQ(Log.Lines(), (Lines{"Building IDE base registry key with subkey \"\\Personalities",
                                "  Base key value: Software\\Embarcadero\\BDS\\19.0",
                                "  Base key with subkey value: Software\\Embarcadero\\BDS\\19.0\\Personalities",
                                "Building IDE base registry key with subkey \"Known Packages",
                                "  Base key value: Software\\Embarcadero\\BDS\\19.0",
                                "  Base key with subkey value: Software\\Embarcadero\\BDS\\19.0\\Known Packages",
                                "Building IDE base registry key with subkey \"",
                                "  Base key value: Software\\Embarcadero\\BDS\\19.0"}));
  struct {
    TDelphiVersion Version;
    bool Delphi, CBuilder;
  } Cases[] = {{dTokyo, true, true}, {d7, true, false}, {dBerlin, false, false}};
  for (const auto& C : Cases) {
    SCOPED_TRACE(DelphiVersionNames[C.Version]);
    EXPECT_EQ(IDE(C.Version).IsDelphiInstalled(), C.Delphi);
    EXPECT_EQ(IDE(C.Version).IsCBuilderInstalled(), C.CBuilder);
  }
  const Lines& All = Log.Lines();
  EXPECT_NE(std::find(All.begin(), All.end(), "Checking if C++Builder is installed"), All.end());
  EXPECT_NE(std::find(All.begin(), All.end(), "  Result: True"), All.end());
  // The last pair of checks was for dBerlin, which was not added to the machine, so the log has to
  // end with a negative result.
  EXPECT_EQ(All.back(), "  Result: False");
  (void)IDE(dTokyo).IsIDERunning();
  // Whether an IDE runs depends on the computer executing the test. Only the line before the
  // result is compared, not the result itself.
  EXPECT_EQ(Log.Lines()[Log.Lines().size() - 2], "Checking if IDE is running");
}

TEST(IDEInfo, BdsCommonDirFromTheRegistryOrRsvars) {
  PelkTest::TStandInMachine Machine;
  const auto& Tokyo = Machine.AddIDE(dTokyo);
  // For this version the registry says nothing, so the folder has to come from its rsvars.bat.
  const auto& Old = Machine.AddIDE(d2009, {.BdsCommonDirInRegistry = false});
  EXPECT_EQ(IDE(dTokyo).BdsCommonDir(), Tokyo.BdsCommonDir);
  EXPECT_EQ(IDE(d2009).BdsCommonDir(), Old.BdsCommonDir);

  // The batch file's own line ends: the value ends at the carriage return.
  const std::string Rsvars = IDE(d2009).RsvarsFile();
  { std::ofstream(Rsvars, std::ios::binary | std::ios::trunc) << "@SET BDS=x\r\n@SET bdscommondir=C:\\Common Dir\r\n"; }
  PelkTest::TRecordingLog Log;
  // The variable's name is found in lower case and not on the first line, and the value keeps its
  // inner blank. The earlier call returned another folder, so this also shows that the batch file
  // is read again each time.
  EXPECT_EQ(IDE(d2009).BdsCommonDir(), "C:\\Common Dir");
  EXPECT_EQ(Log.Lines().back(), "  BDS Common Dir retrieved: C:\\Common Dir");
  { std::ofstream(Rsvars, std::ios::binary | std::ios::trunc) << "@SET BDS=x\r\n"; }
  // Caught by hand instead of with EXPECT_THROW because the message is compared too; FAIL covers
  // the case that nothing is thrown.
  try {
    (void)IDE(d2009).BdsCommonDir();
    FAIL() << "no error";
  } catch (const TDelphiIDEInfo::EBdsCommonDirNotFound& E) {
    EXPECT_EQ(E.Message(), "Could not find BDSCOMMONDIR is rsvars.bat file.");
  }
}

TEST(IDEInfo, PlatformSDKs) {
  PelkTest::TStandInMachine Machine;
  const auto& Tokyo = Machine.AddIDE(dTokyo);
  Machine.AddIDE(dBerlin, {.AndroidSDK = false, .Linux64SDK = false});
  EXPECT_TRUE(IDE(dTokyo).IsAndroidSDKInstalled());
  EXPECT_TRUE(IDE(dTokyo).IsLinux64SDKInstalled());
  EXPECT_FALSE(IDE(dBerlin).IsAndroidSDKInstalled());
  EXPECT_FALSE(IDE(dBerlin).IsLinux64SDKInstalled());
  // The registry still describes the SDK after this. Its entries are not enough: the tools they
  // name must exist on disk, and they are looked up anew at each call.
  std::filesystem::remove(std::filesystem::path(Tokyo.RootDir) / "sdk" / "android" / "adb");
  EXPECT_FALSE(IDE(dTokyo).IsAndroidSDKInstalled()) << "a tool the SDK names is missing";
  Machine.Registry().DeleteValue(HKEY_CURRENT_USER, "Software\\Embarcadero\\BDS\\19.0\\PlatformSDKs\\ubuntu16.04.sdk",
                                 "SystemRoot");
  EXPECT_FALSE(IDE(dTokyo).IsLinux64SDKInstalled());
}

TEST(IDEInfo, PackageRegistrationAndUpdateRequests) {
  PelkTest::TStandInMachine Machine;
  Machine.AddIDE(dTokyo);
  Machine.AddIDE(d7);
  const std::string Known = "Software\\Embarcadero\\BDS\\19.0\\Known Packages";
  // A missing description is replaced by a placeholder text. A missing file name makes the call do
  // nothing; otherwise the empty value name would address the key's default value.
  IDE(dTokyo).RegisterPackage("/L/dclx250.bpl", "");
  IDE(dTokyo).RegisterPackage("", "nothing");
  auto Stored = Machine.Registry().Value(HKEY_CURRENT_USER, Known, "/L/dclx250.bpl");
  ASSERT_TRUE(Stored);
  EXPECT_EQ(std::get<std::string>(Stored->Data), "(Untitled)");
  EXPECT_FALSE(Machine.Registry().ValueExists(HKEY_CURRENT_USER, Known, ""));
  IDE(dTokyo).UnregisterPackage("/L/dclx250.bpl");
  EXPECT_FALSE(Machine.Registry().ValueExists(HKEY_CURRENT_USER, Known, "/L/dclx250.bpl"));

  // The request for Delphi 7 is logged but must leave the registry untouched, which comparing two
  // full dumps shows. Only the later call for dTokyo writes the value.
  const Lines Before = Machine.Registry().Dump();
  PelkTest::TRecordingLog Log;
  IDE(d7).ForceIDEUpdate();
  EXPECT_EQ(Log.Lines(), Lines{"Forcing IDE Update in registry"});
  EXPECT_EQ(Machine.Registry().Dump(), Before);
  IDE(dTokyo).ForceIDEUpdate();
  Stored =
      Machine.Registry().Value(HKEY_CURRENT_USER, "Software\\Embarcadero\\BDS\\19.0\\Globals", "ForceEnvOptionsUpdate");
  ASSERT_TRUE(Stored);
  EXPECT_EQ(std::get<std::string>(Stored->Data), "1");
}

TEST(IDEInfo, PathListsAreEditedOnlyWhereTheIDEMadeTheKey) {
  PelkTest::TStandInMachine Machine;
  Machine.AddIDE(dTokyo);
  auto& Tokyo = Plat(dTokyo, Win32);
  PelkTest::TRecordingLog Log;
  // The IDE's macros come back unexpanded, so that editing the list writes them back as they were.
  EXPECT_EQ(Tokyo.GetIDEPath(TIDEPathType::DebugDcuPath), "$(BDSLIB)\\$(Platform)\\debug");
  EXPECT_EQ(Log.Lines().back(), "IDE Path Debug DCU Path read. Value: $(BDSLIB)\\$(Platform)\\debug");
  Tokyo.AddIDEPath(TIDEPathType::DebugDcuPath, "/L/a;/L/b");
  // Changes nothing: /L/A equals the /L/a already in the list, as case is ignored. The next read
  // therefore shows two added folders, not three.
  Tokyo.AddIDEPath(TIDEPathType::DebugDcuPath, "/L/A");
  EXPECT_EQ(Tokyo.GetIDEPath(TIDEPathType::DebugDcuPath), "$(BDSLIB)\\$(Platform)\\debug;/L/a;/L/b");
  Tokyo.RemoveIDEPath(TIDEPathType::DebugDcuPath, "/L/a;/L/b");
  EXPECT_EQ(Tokyo.GetIDEPath(TIDEPathType::DebugDcuPath), "$(BDSLIB)\\$(Platform)\\debug");

  // No C++ personality: its keys are not there and are not made.
  Tokyo.AddIDEPath(TIDEPathType::CppIncludePath, "/L/a");
  EXPECT_FALSE(Machine.Registry().KeyExists(HKEY_CURRENT_USER, Tokyo.IDEPathKey(TIDEPathType::CppIncludePath)));
}

TEST(IDEInfo, DefaultPackageFolderPerVersionAndPlatform) {
  PelkTest::TStandInMachine Machine;
  const auto& Tokyo = Machine.AddIDE(dTokyo);
  const auto& Old = Machine.AddIDE(d2010, {.BdsCommonDirInRegistry = false});
  const auto& Seven = Machine.AddIDE(d7);
  EXPECT_EQ(Plat(d7, Win32).DefaultBplOutputFolder(), Seven.RootDir + "/Projects/Bpl");
  EXPECT_EQ(Plat(d2010, Win32).DefaultBplOutputFolder(), Old.BdsCommonDir + "/Bpl");
  EXPECT_TRUE(Machine.ToolCalls().empty()) << "older versions ask no tool";

  PelkTest::TRecordingLog Log;
  EXPECT_EQ(Plat(dTokyo, Win64).DefaultBplOutputFolder(), Tokyo.BdsCommonDir + "/Bpl/Win64");
  // MSBuild has no answer for Linux64: the Win32 folder's subfolder.
  EXPECT_EQ(Plat(dTokyo, Linux64).DefaultBplOutputFolder(), Tokyo.BdsCommonDir + "/Bpl/Linux64");
  EXPECT_EQ(Plat(dTokyo, Linux64).DefaultBplOutputFolder(), Tokyo.BdsCommonDir + "/Bpl/Linux64");  // kept
  const auto Calls = Machine.ToolCalls();
  // Win64 takes one call. The first Linux64 question takes two, its own and the one for Win32 that
  // it falls back to; the repeated question takes none because the answer was kept.
  ASSERT_EQ(Calls.size(), 3u);
  EXPECT_EQ(Calls[0][1], Tokyo.RootDir + "/framework") << "run in the framework folder rsvars.bat names";
  // A recorded call has its working folder at index 1 and its switches from index 3 on, so the
  // comparison starts there.
  EXPECT_EQ(Lines(Calls[0].begin() + 3, Calls[0].end()),
            (Lines{"/target:BPLFOLDER", "/p:Platform=Win64", "/p:BDSCOMMONDIR=" + Tokyo.BdsCommonDir}));
  EXPECT_EQ(Calls[1][4], "/p:Platform=Linux64");
  EXPECT_EQ(Calls[2][4], "/p:Platform=Win32");
  EXPECT_EQ(Log.Lines()[0], "Retrieving Default Bpl Output Folder for Delphi 10.2 Tokyo, Win64");
  EXPECT_TRUE(std::filesystem::is_empty(Machine.TempFolder())) << "batch and probe project are removed";

  // A tool that does not say.
  {
    // Overwriting the existing file keeps its permission to execute. The new script answers with
    // empty braces instead of a folder, and OSX32 is asked because this test has no kept answer
    // for it yet.
    std::ofstream(std::filesystem::path(Tokyo.RootDir) / "framework" / "msbuild.exe", std::ios::trunc)
        << "#!/bin/sh\necho 'Folder:{}'\n";
  }
  try {
    (void)Plat(dTokyo, OSX32).DefaultBplOutputFolder();
    FAIL() << "no error";
  } catch (const TDelphiIDEPlatformInfo::EBplOutputFolderNotFound& E) {
    EXPECT_EQ(E.Message(), "Could not retrieve Bpl Default Output Directory");
  }
  EXPECT_EQ(Log.Lines().back(), "  Could not retrieve bpl default output directory");
  // The temporary files must be gone after a failure too, not only after the successful calls
  // above.
  EXPECT_TRUE(std::filesystem::is_empty(Machine.TempFolder()));
}
