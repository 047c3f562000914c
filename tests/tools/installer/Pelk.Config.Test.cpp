/*
 * Checks the data that describes libraries and packages: file names, supported platforms, path
 * lists, the installation read from the registry, and the built-in table. Most expected paths use
 * a made-up root "/L", because those methods only assemble text. The installation test needs a
 * TStandInMachine, whose registry and folders it fills step by step. The table tests work on a
 * local TLibraryTable, while dependencies are looked up in the shared table behind GetLibraries.
 */
#include "tools/installer/Pelk.Config.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "Pelk.RecordingLog.h"
#include "Pelk.StandInIDE.h"
#include "tools/installer/Pelk.Libraries.h"

using namespace Pelk;
using enum TDelphiVersion;
using enum TDelphiPlatformType;

TEST(PackageConfig, FileAndFolderNames) {
  const TPackageConfig Corvane("corvane", TPackageType::Runtime);
  // The bpl name ends in a version suffix, 250 for dTokyo, and its folder is relative to the
  // package folder, hence the "..".
  EXPECT_EQ(Corvane.BinaryPackageFileName(dTokyo, Win64, "/L"), "/L/packages/dtokyo/../bpl/Win64/corvane250.bpl");
  // For this iOS target the result is the folder alone, with no file name. The platform is spelled
  // "iOSDevice" here, while the 64-bit target on the next line keeps its number.
  EXPECT_EQ(Corvane.BinaryPackageFileName(dxe7, iOSDevice32, "/L"), "/L/packages/dxe7/../bpl/iOSDevice");
  EXPECT_EQ(Corvane.ExpandedDcuOutputDir(dxe8, iOSDevice64, "/L", "Release"), "/L/packages/dxe8/./iOSDevice64/Release");
  EXPECT_EQ(Corvane.ExpandedDcpFileName(dxe5, Android, "/L", "Debug"), "/L/packages/dxe5/./Android/Debug/corvane.dcp");
  EXPECT_EQ(Corvane.StaticLibraryFileName(dTokyo, Win32, "/L", "Debug"),
            "/L/packages/dtokyo/./Win32/Debug/corvane.lib");
  // The extension depends on the version: d7 uses the .dpk source and d2007 a .dproj project.
  EXPECT_EQ(Corvane.PackageFileName(d7, "/L"), "/L/packages/d7/corvane.dpk");
  EXPECT_EQ(Corvane.PackageFileName(d2007, "/L"), "/L/packages/d2007/corvane.dproj");
  // An empty root gives a relative path, not one that starts with a slash.
  EXPECT_EQ(Corvane.PackageDirectory(dSeattle, ""), "packages/dseattle");

  TPackageConfig Custom("x", TPackageType::Runtime);
  Custom.SetDcuOutputDir("/abs/$(platform)/$(CONFIG)/$(Platform)");
  EXPECT_EQ(Custom.ExpandedDcuOutputDir(dxe4, iOSDevice32, "/L", "Release"), "/abs/iOSDevice/Release/iOSDevice")
      << "any case, every occurrence; an absolute folder replaces the package folder";
  // An empty configuration is replaced by nothing, which leaves the double slash in place.
  EXPECT_EQ(Custom.ExpandedDcuOutputDir(dxe4, Win32, "/L", ""), "/abs/Win32//Win32");
}

TEST(PackageConfig, SupportedPlatforms) {
  // Three limits combine: the package type, the framework, and what the IDE version can target. A
  // package is supported only where all of them allow it, so a design-time package on Win64 fails
  // although VCL itself works there.
  struct {
    TPackageType Type;
    TFrameworkType Framework;
    TDelphiVersion Version;
    TDelphiPlatformType Platform;
    bool Supported;
    const char* Why;
  } Cases[] = {
      {TPackageType::DesignTime, TFrameworkType::Vcl, dTokyo, Win32, true, "design-time VCL on Win32"},
      {TPackageType::DesignTime, TFrameworkType::Vcl, dTokyo, Win64, false, "design-time packages are Win32 only"},
      {TPackageType::RuntimeAndDesignTime, TFrameworkType::None, dTokyo, OSX32, false, "so are mixed ones"},
      {TPackageType::Runtime, TFrameworkType::Vcl, dTokyo, Win64, true, "VCL on Win64"},
      {TPackageType::Runtime, TFrameworkType::Vcl, dTokyo, OSX32, false, "VCL is Windows only"},
      {TPackageType::Runtime, TFrameworkType::None, dTokyo, Linux64, true, "every platform the IDE targets"},
      {TPackageType::Runtime, TFrameworkType::None, dxe2, OSX32, false, "not one it cannot target"},
      {TPackageType::Runtime, TFrameworkType::FMX, dxe, Win32, false, "FMX from XE2 on"},
      {TPackageType::Runtime, TFrameworkType::FMX, dxe2, Win64, true, "FMX in XE2"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Why);
    EXPECT_EQ(TPackageConfig("p", C.Type, "", C.Framework).IsSupported(C.Version, C.Platform), C.Supported);
  }
}

TEST(LibraryConfig, NamesAndExpandedPathLists) {
  TLibraryConfig Lib("mylib");
  // The id serves as display name until one is set.
  EXPECT_EQ(Lib.GetDisplayName(), "mylib");
  Lib.SetDisplayName("My Library");
  EXPECT_EQ(Lib.GetDisplayName(), "My Library");
  Lib.SetInstallRegistryIdent("My Library");
  EXPECT_EQ(Lib.InstallRegistryKey(), "Software\\Zethwerk\\My Library");

  // The macro stands only before "x", yet "y" gets the base folder too, because relative entries
  // are resolved against it. The trailing slash of "/L/" is not doubled.
  EXPECT_EQ(ExpandBaseDirPaths("{#basedir}/x;y", "/L/"), "/L/x;/L/y");
  EXPECT_EQ(ExpandBaseDirPaths("{#BaseDir}/x;/abs", "/L"), "/L/x;/abs");
  // An empty list stays empty; it must not turn into the base folder itself.
  EXPECT_EQ(ExpandBaseDirPaths("", "/L"), "");
  Lib.SetBrowsingPath("source/core;source/drivers");
  Lib.SetExtraSearchPath("source/drivers");
  EXPECT_EQ(Lib.ExpandedBrowsingPath("/L"), "/L/source/core;/L/source/drivers");
  EXPECT_EQ(Lib.ExpandedExtraSearchPath("/L"), "/L/source/drivers");
  // Forms and resources of the browsing folders that are not also search folders.
  EXPECT_EQ(Lib.ExpandedResourceFiles("/L"), "/L/source/core/*.dfm;/L/source/core/*.res;/L/source/core/*.fmx");
}

TEST(LibraryConfig, InstallInfoComesFromTheLibrarysOwnKey) {
  PelkTest::TStandInMachine Machine;
  TLibraryConfig Lib("mylib");
  Lib.SetInstallRegistryIdent("My Library");
  // Nothing is in the registry yet, which counts as not installed and is no error.
  EXPECT_FALSE(Lib.InstallInfo().IsAvailable);

  const std::string Key = Lib.InstallRegistryKey();
  const std::string Root = Machine.Folder() + "/lib";
  // The value is written before the folder exists, so that the next check covers an entry that
  // points nowhere.
  Machine.Registry().WriteString(HKEY_CURRENT_USER, Key, "InstallDir", Root, TRegStringKind::Plain);
  EXPECT_FALSE(Lib.InstallInfo().IsAvailable) << "the folder is missing";
  std::filesystem::create_directories(Root);
  Machine.Registry().WriteString(HKEY_CURRENT_USER, Key, "Version", "2.0.3", TRegStringKind::Plain);
  PelkTest::TRecordingLog Log;
  const TLibraryInstallInfo Info = Lib.InstallInfo();
  EXPECT_TRUE(Info.IsAvailable);
  EXPECT_EQ(Info.RootDir, Root);
  // The text has three parts, and the missing fourth is read as 0.
  EXPECT_EQ(Info.Version, TVersion::Make(2, 0, 3, 0));
  // 80000001 is the value of HKEY_CURRENT_USER in hexadecimal.
  EXPECT_EQ(Log.Lines().front(), "Reading string value: Software\\Zethwerk\\My Library\\InstallDir (80000001)");

  Machine.Registry().WriteString(HKEY_CURRENT_USER, Key, "Version", "2.x", TRegStringKind::Plain);
  // A malformed version raises an error; it is not treated as a library that isn't installed.
  EXPECT_THROW((void)Lib.InstallInfo(), Sys::EConvertError);
}

TEST(LibraryTable, BuiltInRows) {
  TLibraryTable Table;
  FillLibraryList(Table);
  std::vector<std::string> Ids;
  for (const auto& Lib : Table) Ids.push_back(Lib->Id());
  // The order matters as well as the content: each library stands after the ones it depends on, as
  // the dependency lists below show.
  EXPECT_EQ(
      Ids, (std::vector<std::string>{"zethtrelk", "zethcorvane", "zethtavik", "zethorvid", "zethdalvet", "zethmirel"}));

  // Versions and Tokyo are bit sets. 0xFDF8 has bits 0 to 2 and bit 9 clear, the same indexes at
  // which Expected below holds 0; 0xFDE0 also lacks bits 3 and 4. 0x7F is 0xFF without bit 7, one
  // platform fewer on the last version.
  const struct {
    const char* Id;
    std::uint16_t Versions;
    std::uint8_t Tokyo;
    const char* Version;
    std::size_t Packages;
    std::vector<std::string> Dependencies;
    bool Web;
  } Rows[] = {
      {"zethtrelk", 0xFDF8, 0xFF, "1.7", 2, {}, true},
      {"zethcorvane", 0xFDF8, 0xFF, "3.11", 2, {"zethtrelk"}, false},
      {"zethtavik", 0xFDE0, 0xFF, "2.5", 2, {"zethtrelk"}, false},
      {"zethorvid", 0xFDE0, 0xFF, "2.8", 2, {"zethtrelk", "zethcorvane", "zethtavik"}, true},
      {"zethdalvet", 0xFDE0, 0x7F, "1.10", 2, {"zethtrelk", "zethcorvane", "zethtavik"}, false},
      {"zethmirel", 0xFDE0, 0x7F, "1.3.2.2", 1, {"zethtrelk", "zethcorvane", "zethtavik", "zethorvid"}, false},
  };
  for (const auto& R : Rows) {
    SCOPED_TRACE(R.Id);
    const TLibraryConfig& Lib = *Table.Find(R.Id);
    EXPECT_EQ(Lib.SupportedVersions().Bits(), R.Versions);
    EXPECT_EQ(Lib.Version().ToString(), R.Version);
    EXPECT_EQ(Lib.InstallRegistryIdent(), Lib.GetDisplayName());
    EXPECT_EQ(Lib.InstallMode(), TLibraryInstallMode::BuildSource);
    EXPECT_FALSE(Lib.SupportsCBuilder());
    EXPECT_EQ(Lib.WebEnabled(), R.Web);
    EXPECT_EQ(Lib.Packages().size(), R.Packages);
    std::vector<std::string> Dependencies;
    for (const auto& D : Lib.Dependencies()) {
      Dependencies.push_back(D->DependencyId());
      EXPECT_TRUE(D->MinVersion().IsNull() && D->MaxVersion().IsNull());
      // Compares addresses: a dependency resolves to the object in the shared table, not to the
      // one in the local Table.
      EXPECT_EQ(&D->Dependency(), GetLibraries().Find(D->DependencyId()));
    }
    EXPECT_EQ(Dependencies, R.Dependencies);
    // Platform bits indexed by version, shared by all rows except for the last entry, which each
    // row supplies.
    const std::uint8_t Expected[] = {0,    0, 0,    0x01, 0x01, 0x07, 0x07, 0x1F,
                                     0x3F, 0, 0x3F, 0x3F, 0x7F, 0x7F, 0x7F, R.Tokyo};
    for (std::size_t V = 0; V < DelphiVersionCount; ++V) {
      const auto Version = static_cast<TDelphiVersion>(V);
      // A version the library doesn't support has to report no platforms. For zethtavik, bit 3 of
      // 0xFDE0 is clear, so 0 is expected there instead of 0x01.
      const std::uint8_t Bits = Lib.SupportedVersions().Contains(Version) ? Expected[V] : 0;
      EXPECT_EQ(Lib.SupportedPlatforms(Version).Bits(), Bits) << DelphiVersionNames[Version];
    }
  }
  const TLibraryConfig& Orvid = *Table.Find("zethorvid");
  EXPECT_EQ(Orvid.WebLibPath(), "source/core;source/core/web");
  EXPECT_EQ(Orvid.Packages()[1]->PackageName(), "dclorvid");
  EXPECT_EQ(Orvid.Packages()[1]->PackageType(), TPackageType::DesignTime);
  EXPECT_EQ(Orvid.Packages()[1]->FrameworkType(), TFrameworkType::Vcl);
  EXPECT_EQ(Orvid.Packages()[1]->Description(), "Zeth Orvid - Design-Time Package");
  EXPECT_EQ(Orvid.Packages()[0]->BplOutputDir(), "../bpl/$(Platform)");
}

TEST(LibraryTable, RegistrationErrors) {
  TLibraryTable Table;
  try {
    RegisterLibrary(Table, std::make_unique<TLibraryConfig>(""));
    FAIL() << "no error";
  } catch (const EEmptyLibraryId& E) {
    EXPECT_EQ(E.Message(), "Library Id cannot be empty");
  }
  RegisterLibrary(Table, std::make_unique<TLibraryConfig>("a"));
  // A second library with the same id is refused, so the count below stays at 2 with "a" and "A".
  EXPECT_THROW(RegisterLibrary(Table, std::make_unique<TLibraryConfig>("a")), Sys::EListError);
  RegisterLibrary(Table, std::make_unique<TLibraryConfig>("A"));  // case matters
  EXPECT_EQ(Table.Count(), 2u);

  // Creating a dependency on an unknown id succeeds; the lookup happens, and fails, only when
  // Dependency() is called.
  const TLibraryDependency Missing("no-such-library");
  try {
    (void)Missing.Dependency();
    FAIL() << "no error";
  } catch (const TLibraryDependency::EDependencyNotFound& E) {
    EXPECT_EQ(E.Message(), "Dependency \"no-such-library\" not found");
  }
}
