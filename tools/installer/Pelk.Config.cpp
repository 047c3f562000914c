/*
 * Turns the relative folders and names stored for a library into concrete paths, registry keys and
 * masks for one IDE version, platform and build configuration. Package paths are built in one
 * order: the version's package folder is joined with the configured folder, and then the macros in
 * the whole text are replaced. Names that depend on the platform come from the shared TDelphiInfo
 * objects, and dependencies are resolved by identifier in the library table when they are asked
 * for. The state of an installed copy is read from the current user's registry on request and is
 * not kept.
 */
#include "tools/installer/Pelk.Config.h"

#include <filesystem>

#include "platform/Sys.Text.h"
#include "tools/installer/Pelk.DelphiUtils.h"
#include "tools/installer/Pelk.FileUtils.h"
#include "tools/installer/Pelk.Libraries.h"
#include "tools/installer/Pelk.Registry.h"

namespace Pelk {

namespace {

constexpr std::string_view MakerRegistryKey = "Software\\Zethwerk\\";

// An empty AConfig simply removes "$(Config)", so "./$(Platform)/$(Config)" then ends in a slash
// after the platform identifier.
std::string ExpandMacros(std::string_view Path, std::string_view AConfig, TDelphiVersion Version,
                         TDelphiPlatformType APlatform) {
  return TPackageConfig::ExpandPlatformMacro(Sys::ReplaceText(Path, "$(Config)", AConfig), Version, APlatform);
}

}  // namespace

// ---- TPackageConfig ----

TPackageConfig::TPackageConfig(std::string APackageName, TPackageType APackageType, std::string ADescription,
                               TFrameworkType AFrameworkType)
    : FPackageName(std::move(APackageName)),
      FPackageType(APackageType),
      FDescription(std::move(ADescription)),
      FFrameworkType(AFrameworkType) {}

std::string TPackageConfig::PackageDirectory(TDelphiVersion Version, std::string_view BaseDir) const {
  return CombinePath(BaseDir, "packages/" + std::string(VersionFolderNames[Version]));
}

std::string TPackageConfig::PackageFileName(TDelphiVersion Version, std::string_view BaseDir) const {
  return CombinePath(PackageDirectory(Version, BaseDir),
                     FPackageName + (Version == TDelphiVersion::d7 ? ".dpk" : ".dproj"));
}

// Macros are replaced after joining, so a macro inside BaseDir would be expanded as well.
std::string TPackageConfig::ExpandedPath(TDelphiVersion Version, TDelphiPlatformType APlatform,
                                         std::string_view BaseDir, std::string_view Path,
                                         std::string_view AConfig) const {
  return ExpandMacros(CombinePath(PackageDirectory(Version, BaseDir), Path), AConfig, Version, APlatform);
}

// The configuration is passed as empty text because the default bpl folder depends on the platform
// alone; a "$(Config)" set in FBplOutputDir would vanish from the path.
std::string TPackageConfig::BinaryPackageFileName(TDelphiVersion Version, TDelphiPlatformType APlatform,
                                                  std::string_view BaseDir) const {
  const auto& Plat = TDelphiInfo::Instance().GetIDE(Version).Plats(APlatform);
  return ExpandedPath(Version, APlatform, BaseDir, CombinePath(FBplOutputDir, Plat.BinaryPackageName(FPackageName)),
                      {});
}

std::string TPackageConfig::ExpandedDcuOutputDir(TDelphiVersion Version, TDelphiPlatformType APlatform,
                                                 std::string_view BaseDir, std::string_view AConfig) const {
  return ExpandedPath(Version, APlatform, BaseDir, FDcuOutputDir, AConfig);
}

std::string TPackageConfig::ExpandedDcpFileName(TDelphiVersion Version, TDelphiPlatformType APlatform,
                                                std::string_view BaseDir, std::string_view AConfig) const {
  return ExpandedPath(Version, APlatform, BaseDir, CombinePath(FDcpOutputDir, FPackageName + ".dcp"), AConfig);
}

// The library name is empty where the platform yields no static library, so check the platform
// before treating the result as a file.
std::string TPackageConfig::StaticLibraryFileName(TDelphiVersion Version, TDelphiPlatformType APlatform,
                                                  std::string_view BaseDir, std::string_view AConfig) const {
  const auto& Plat = TDelphiInfo::Instance().GetIDE(Version).Plats(APlatform);
  return ExpandedPath(Version, APlatform, BaseDir, CombinePath(FDcpOutputDir, Plat.StaticLibraryName(FPackageName)),
                      AConfig);
}

std::string TPackageConfig::ExpandPlatformMacro(std::string_view S, TDelphiVersion DelphiVersion,
                                                TDelphiPlatformType APlatform) {
  return Sys::ReplaceText(S, "$(Platform)", GetPlatformId(DelphiVersion, APlatform));
}

// The tests only narrow the IDE's own platform table: a package must pass all of them. A
// RuntimeAndDesignTime package counts as design-time here, so it is refused for Win64 even when
// its framework would allow it.
bool TPackageConfig::IsSupported(TDelphiVersion Version, TDelphiPlatformType Plat) const noexcept {
  using enum TDelphiPlatformType;
  if (!IDEPlatforms[Version].Contains(Plat)) return false;
  if (FPackageType != TPackageType::Runtime && Plat != Win32) return false;  // design-time: Win32 only
  if (FFrameworkType == TFrameworkType::Vcl && Plat != Win32 && Plat != Win64) return false;
  if (FFrameworkType == TFrameworkType::FMX && Version < TDelphiVersion::dxe2) return false;
  return true;
}

// ---- TLibraryDependency ----

const TLibraryConfig& TLibraryDependency::Dependency() const {
  // The lookup runs on every call, so a dependency can be created before the library it names is
  // registered.
  const TLibraryConfig* Found = GetLibraries().Find(FDependencyId);
  if (!Found) throw EDependencyNotFound(FDependencyId);
  return *Found;
}

// ---- TLibraryConfig ----

TLibraryConfig::TLibraryConfig(std::string AId) : FId(std::move(AId)) {}

// Package must not be null, because it is dereferenced at once. The returned reference stays valid
// while more packages are added, since the vector moves only the owning pointers.
TPackageConfig& TLibraryConfig::AddPackage(std::unique_ptr<TPackageConfig> Package) {
  return *FPackages.emplace_back(std::move(Package));
}

TLibraryDependency& TLibraryConfig::AddDependency(std::unique_ptr<TLibraryDependency> Dependency) {
  return *FDependencies.emplace_back(std::move(Dependency));
}

std::string TLibraryConfig::InstallRegistryKey() const { return std::string(MakerRegistryKey) + FInstallRegistryIdent; }

TLibraryInstallInfo TLibraryConfig::InstallInfo() const {
  TLibraryInstallInfo Info;
  const std::string Key = InstallRegistryKey();
  if (!RegKeyExists(HKEY_CURRENT_USER, Key)) return Info;
  // RootDir is filled in even when the folder no longer exists, so callers have to go by
  // IsAvailable.
  const bool HasDir = ReadRegStringLogged(HKEY_CURRENT_USER, Key, "InstallDir", Info.RootDir);
  std::error_code Error;
  // The error_code overload makes an unreadable or missing folder count as not available instead
  // of throwing.
  Info.IsAvailable = HasDir && std::filesystem::is_directory(Info.RootDir, Error);
  std::string VersionText;
  // The version is read independently of the folder, so it can be set while IsAvailable is false.
  if (ReadRegStringLogged(HKEY_CURRENT_USER, Key, "Version", VersionText))
    Info.Version = TVersion::FromString(VersionText);
  return Info;
}

std::string TLibraryConfig::ExpandedBrowsingPath(std::string_view BaseDir) const {
  return ExpandBaseDirPaths(FBrowsingPath, BaseDir);
}

std::string TLibraryConfig::ExpandedExtraSearchPath(std::string_view BaseDir) const {
  return ExpandBaseDirPaths(FExtraSearchPath, BaseDir);
}

std::string TLibraryConfig::ExpandedResourceFiles(std::string_view BaseDir) const {
  std::string Masks;
  // With browsing path "src;res" and search path "RES", only "src" is left, because the
  // subtraction ignores case; it then yields three masks, for dfm, res and fmx files.
  for (const std::string& Folder : SplitPathList(SubtractPathLists(FBrowsingPath, FExtraSearchPath)))
    for (const std::string_view Mask : {"*.dfm", "*.res", "*.fmx"})
      Masks = MergePathLists(Masks, CombinePath(BaseDir, CombinePath(Folder, Mask)));
  return Masks;
}

// For BaseDir "/lib/" the slash is dropped first, so "{#basedir}/src" becomes "/lib/src" without a
// doubled slash. A BaseDir of just "/" is kept.
std::string ExpandBaseDirPaths(std::string_view List, std::string_view BaseDir) {
  while (BaseDir.size() > 1 && BaseDir.back() == '/') BaseDir.remove_suffix(1);
  std::string Result;
  // A flag is used instead of testing Result for emptiness, so that a first entry that expands to
  // empty text still gets its separator.
  bool First = true;
  for (const std::string& Entry : SplitPathList(List)) {
    if (!First) Result += ';';
    Result += CombinePath(BaseDir, Sys::ReplaceText(Entry, "{#basedir}", BaseDir));
    First = false;
  }
  return Result;
}

}  // namespace Pelk
