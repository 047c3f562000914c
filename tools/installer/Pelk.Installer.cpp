/*
 * Turns the chosen versions and platforms into a list of steps and carries them out one by one.
 * Install collects the steps while it checks, then loads the uninstall record and runs the steps
 * inside WithSavedUninstallInfo. TLibraryPlatformInstaller works on that same record: it first
 * takes the previous installation of the step out, then notes the new files, paths, links and
 * registrations in it. The order of noting and changing decides what an uninstall finds after a
 * step broke off halfway. The registry values of a web-enabled library follow once, after the last
 * step.
 */
#include "tools/installer/Pelk.Installer.h"

#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

#include "tools/installer/Pelk.Compilation.h"
#include "tools/installer/Pelk.DelphiUtils.h"
#include "tools/installer/Pelk.FileUtils.h"
#include "tools/installer/Pelk.Log.Manager.h"
#include "tools/installer/Pelk.Registry.h"
#include "tools/installer/Pelk.Uninstaller.Persistence.h"

namespace Pelk {

namespace {

using TStep = std::pair<TDelphiVersion, TDelphiPlatformType>;

// "2.1 or higher", "between 2.1 and 3.0", ...
std::string VersionRangeText(const TVersion& Min, const TVersion& Max) {
  // Max is tested first, so two null bounds would also end here; the caller asks only after a
  // non-null bound was missed. Equal bounds, 2.1 and 2.1, give just "2.1".
  if (Max.IsNull()) return Min.ToString() + " or higher";
  if (Min.IsNull()) return Max.ToString() + " or lower";
  if (Min == Max) return Min.ToString();
  return "between " + Min.ToString() + " and " + Max.ToString();
}

void CompilePackage(const TLibraryConfig& Lib, const TPackageConfig& Package, TDelphiVersion Version,
                    std::string_view Config, TDelphiPlatformType Platform, std::string_view RootDir) {
  const auto Settings = CreateCompilationSettings(Lib, Package, Version, Config, Platform);
  CompileProject(Package.PackageFileName(Version, RootDir), Version, *Settings);
}

}  // namespace

// Throws at the first dependency that fails, so later ones are not looked at. Availability comes
// before the version, because the version of an absent library says nothing.
void TLibraryInstaller::CheckDependenciesAvailable() const {
  const std::string& Name = FLib.GetDisplayName();
  for (const auto& Dependency : FLib.Dependencies()) {
    const TLibraryConfig& Other = Dependency->Dependency();
    const TLibraryInstallInfo Info = Other.InstallInfo();
    const std::string& OtherName = Other.GetDisplayName();
    if (!Info.IsAvailable) throw EDependencyNotInstalled(Name, OtherName, OtherName, Name);
    const TVersion& Min = Dependency->MinVersion();
    const TVersion& Max = Dependency->MaxVersion();
    // Both bounds are inclusive and a null bound is open: with 2.1 and 3.0, an installed 3.0
    // passes and 3.1 throws.
    if ((!Min.IsNull() && Info.Version < Min) || (!Max.IsNull() && Info.Version > Max))
      throw EDependencyVersion(Name, OtherName, VersionRangeText(Min, Max), Info.Version.ToString());
  }
}

void TLibraryInstaller::CheckDependenciesBinaries(TDelphiVersion Version, TDelphiPlatformType PlatType) const {
  const auto& Logger = TLogManager::GetLogger();
  auto Section = Logger->Method("Checking binary dependencies for %s, %s",
                                LogArgs(IDEDisplayNames[Version], GetPlatformId(Version, PlatType)));
  for (const auto& Dependency : FLib.Dependencies()) {
    const TLibraryConfig& Other = Dependency->Dependency();
    const std::string Root = Other.InstallInfo().RootDir;
    for (const auto& Package : Other.Packages()) {
      // A package of the dependency that does not support this version and platform is passed
      // over, so a dependency without a fitting package passes with no file checked. For the
      // others the Release file is what counts.
      if (!Package->IsSupported(Version, PlatType)) continue;
      const std::string File = Package->ExpandedDcpFileName(Version, PlatType, Root, "Release");
      Logger->Log("Checking for binary package \"%s\"", LogArgs(File));
      std::error_code Error;
      // With the error_code overload a failing query does not throw by itself: it yields false,
      // and the file is reported as missing.
      if (std::filesystem::exists(File, Error)) continue;
      Logger->Log("Binary package does not exist.");
      throw EDependencyBinaryMissing(FLib.GetDisplayName(), Other.GetDisplayName(), File);
    }
  }
}

void TLibraryInstaller::Install(const TLibraryInstallOptions& Options) {
  const auto& Logger = TLogManager::GetLogger();
  const std::string& Name = FLib.GetDisplayName();
  auto Section = Logger->Method("Installing \"%s\"", LogArgs(Name));
  const TLibraryInstallInfo Info = FLib.InstallInfo();
  if (!Info.IsAvailable) {
    Logger->Log("Cannot continue installing \"%s\". Library is not available.", LogArgs(Name));
    throw ELibraryNotAvailable(Name);
  }
  CheckDependenciesAvailable();

  // Ordered by version, then platform: dxe2 and dxe3 with Win32 and Win64, if supported, give
  // dxe2/Win32, dxe2/Win64, dxe3/Win32, dxe3/Win64. FBeforeInstall is told this count, here 4.
  std::vector<TStep> Steps;
  for (std::size_t V = 0; V < DelphiVersionCount; ++V) {
    const auto Version = static_cast<TDelphiVersion>(V);
    if (!Options.Versions.Contains(Version)) continue;
    // Asked once for each chosen version, before its platforms are filtered.
    if (!Options.AllowIDERunning && TDelphiInfo::Instance().GetIDE(Version).IsIDERunning()) throw EIDERunning(Name);
    for (std::size_t P = 0; P < DelphiPlatformCount; ++P) {
      const auto Plat = static_cast<TDelphiPlatformType>(P);
      if (!FLib.SupportedPlatforms(Version).Contains(Plat) || !Options.Platforms.Contains(Plat)) continue;
      CheckDependenciesBinaries(Version, Plat);
      Steps.emplace_back(Version, Plat);
    }
  }
  // Nothing on the machine has changed up to here.

  const std::unique_ptr<TUninstallInfo> Record = LoadUninstallInfo(FLib);
  // The lambda holds references to Steps, Info and the other locals, so it must run within this
  // call.
  WithSavedUninstallInfo(FLib, *Record, [&] {
    if (FBeforeInstall) FBeforeInstall(static_cast<int>(Steps.size()));
    TLibraryPlatformInstaller PlatformInstaller(FLib, *Record);
    for (const auto& [Version, Plat] : Steps) {
      if (FBeforePlatformInstall) FBeforePlatformInstall(Version, Plat);
      PlatformInstaller.InstallPlatform(Version, Plat);
      if (FAfterPlatformInstall) FAfterPlatformInstall(Version, Plat);
    }
    // Leaves only the lambda, not Install, so the record is still saved for a library without a
    // web part.
    if (!FLib.WebEnabled()) return;
    TUninstallWebInfo& Web = Record->GetWebInfo();
    // Noted before the first registry write, so that a write failing midway still leaves the web
    // part in the record.
    Web.SetEnabled(true);
    Web.SetComponentName(Name);
    const std::string Key = FLib.InstallRegistryKey();
    // Keys the writes below make are recorded, so that uninstalling can take them away
    // again; keys of an earlier installation stay recorded.
    for (const std::string_view Written : {WebComponentsKey, std::string_view(Key)})
      for (const std::string& Missing : MissingRegKeys(HKEY_CURRENT_USER, Written)) Web.AddCreatedKey(Missing);
    // Must follow the loop above: once these writes have made the keys, MissingRegKeys would no
    // longer list them and they would go unrecorded.
    WriteRegString(HKEY_CURRENT_USER, WebComponentsKey, Name, Key);
    WriteRegInteger(HKEY_CURRENT_USER, Key, "WebEnabled", 1);
    WriteRegString(HKEY_CURRENT_USER, Key, "WebLibPath", ExpandBaseDirPaths(FLib.WebLibPath(), Info.RootDir));
  });
}

void TLibraryPlatformInstaller::InstallPlatform(TDelphiVersion Version, TDelphiPlatformType Platform) {
  const auto& Logger = TLogManager::GetLogger();
  const std::string PlatformId(GetPlatformId(Version, Platform));
  auto Section = Logger->Method("Installing for %s (%s)", LogArgs(IDEDisplayNames[Version], PlatformId));
  // Install has filtered its steps already, but this method can be called directly. The test
  // stands before the uninstall, so an unsupported pair changes nothing.
  if (!FLib.SupportedVersions().Contains(Version) || !FLib.SupportedPlatforms(Version).Contains(Platform)) {
    Logger->Log("Platform %s for %s not supported by this product.", LogArgs(PlatformId, IDEDisplayNames[Version]));
    return;
  }
  // Has to run before anything new is recorded, since it works from the same record and would
  // otherwise undo this installation's own entries.
  TLibraryPlatformUninstaller(FLib, FUninstall).UninstallPlatform(Version, Platform);

  const TDelphiIDEInfo& IDE = TDelphiInfo::Instance().GetIDE(Version);
  TDelphiIDEPlatformInfo& Plat = IDE.Plats(Platform);
  const std::string RootDir = FLib.InstallInfo().RootDir;
  const bool CBuilder = FLib.SupportsCBuilder() && Plat.SupportsCBuilder();
  const bool BuildSource = FLib.InstallMode() == TLibraryInstallMode::BuildSource;
  const bool Windows = Platform == TDelphiPlatformType::Win32 || Platform == TDelphiPlatformType::Win64;

  // The Release unit folder of the first package that fits, later the one destination of the
  // resource files.
  std::string ReleaseFolder;
  for (const auto& PackagePtr : FLib.Packages()) {
    const TPackageConfig& Package = *PackagePtr;
    if (!Package.IsSupported(Version, Platform)) continue;
    TUninstallPlatformInfo& Record = FUninstall.GetIDE(Version).GetPlats(Platform);
    TUninstallPackageInfo& PackageRecord = Record.AddPackage();
    Record.SetInstallMode(FLib.InstallMode());
    // Records first, then changes the IDE: if AddIDEPath throws, the path is already in the
    // record.
    const auto AddPath = [&](TIDEPathType Type, const std::string& Path) {
      Record.AddPathIfNotPresent(Type, Path);
      Plat.AddIDEPath(Type, Path);
    };
    // With C++Builder support one folder goes into three lists: Delphi search, C++ library and C++
    // include path.
    const auto AddSearchPath = [&](const std::string& Path) {
      AddPath(TIDEPathType::DelphiSearchPath, Path);
      if (!CBuilder) return;
      AddPath(TIDEPathType::CppLibraryPath, Path);
      AddPath(TIDEPathType::CppIncludePath, Path);
    };

    const std::string BinaryFile = Package.BinaryPackageFileName(Version, Platform, RootDir);
    // Set before compiling, so a build that fails still leaves the package's file name in the
    // record.
    PackageRecord.SetFileName(BinaryFile);
    Logger->Log("Binary package file name to be generated: \"%s\"", LogArgs(BinaryFile));

    const std::string DebugFolder = Package.ExpandedDcuOutputDir(Version, Platform, RootDir, "Debug");
    PackageRecord.SetDebugDcuOutputDir(DebugFolder);
    // In an install mode other than BuildSource nothing is compiled, yet the folders are recorded
    // and added just the same.
    if (BuildSource) CompilePackage(FLib, Package, Version, "Debug", Platform, RootDir);
    AddPath(TIDEPathType::DebugDcuPath, DebugFolder);

    const std::string UnitFolder = Package.ExpandedDcuOutputDir(Version, Platform, RootDir, "Release");
    PackageRecord.SetDcuOutputDir(UnitFolder);
    if (ReleaseFolder.empty()) ReleaseFolder = UnitFolder;
    if (BuildSource) CompilePackage(FLib, Package, Version, "Release", Platform, RootDir);

    AddSearchPath(MergePathLists(UnitFolder, FLib.ExpandedExtraSearchPath(RootDir)));
    if (Platform == TDelphiPlatformType::Linux64) AddSearchPath(ExtractFileDir(BinaryFile));

    if (Windows) {
      // File symbolic links came with Windows Vista, version 6.0. On an older system the package's
      // folder is put on the Windows path instead.
      if (WindowsMajorVersion() < 6) {
        const std::string Folder = ExtractFileDir(BinaryFile);
        AddToWindowsPath(Folder);
        PackageRecord.SetWindowsPathDir(Folder);
      } else {
        // The link keeps the file name of its target, which is what IsInstallerLink goes by. Under
        // another name the next installation could not replace it, and CreateSymLink would raise
        // EOSError.
        const std::string Link =
            CombinePath(Plat.DefaultBplOutputFolder(), std::filesystem::path(BinaryFile).filename().string());
        Logger->Log("Creating symbolic link \"%s\" to \"%s\"", LogArgs(Link, BinaryFile));
        CreateSymLink(Link, BinaryFile);
        // Recorded only once the link is made: CreateSymLink raises when a foreign file holds that
        // place, and that file must not enter the record as ours.
        PackageRecord.SetSymLinkFile(Link);
      }
      if (Package.PackageType() != TPackageType::Runtime) {
        IDE.RegisterPackage(BinaryFile, Package.Description());
        PackageRecord.SetRegistered(true);
      }
    }

    // This path belongs to the library, so each fitting package brings the same one;
    // AddPathIfNotPresent keeps it from being recorded twice.
    const std::string BrowsingPath = FLib.ExpandedBrowsingPath(RootDir);
    AddPath(TIDEPathType::DelphiBrowsingPath, BrowsingPath);
    if (CBuilder) AddPath(TIDEPathType::CppBrowsingPath, BrowsingPath);
  }

  if (ReleaseFolder.empty()) {
    Logger->Log("Release Output Dir is empty");
  } else if (BuildSource) {
    // Done once after the loop, not per package. Each entry is a folder and mask in one path, and
    // files already in the folder are overwritten.
    for (const std::string& Mask : SplitPathList(FLib.ExpandedResourceFiles(RootDir))) {
      Logger->Log("Copying \"%s\" to \"%s\"", LogArgs(Mask, ReleaseFolder));
      CopyFilesToDirectory(Mask, ReleaseFolder);
    }
  }
  IDE.ForceIDEUpdate();
  Logger->Log("Platform installed successfully");
}

}  // namespace Pelk
