// What the installer knows of one installable library: its identifier, version, the IDE
// versions and platforms it supports, its packages with their output folders, the libraries
// it depends on and the folders it adds to the IDE's paths; whether and where it is on this
// machine. The built-in table of libraries lives in Pelk.Libraries.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Sys.Exceptions.h"
#include "tools/installer/Pelk.IDETypes.h"
#include "tools/installer/Pelk.Version.h"

namespace Pelk {

enum class TLibraryInstallMode : std::uint8_t {
  BuildSource,  // the packages are compiled from source on this machine
  BinaryOnly,   // delivered compiled: nothing is compiled, and uninstalling keeps the files
};
// The enumeration names (the uninstall record uses them).
inline constexpr TEnumTable<TLibraryInstallMode, std::string_view, 2> LibraryInstallModeNames{
    {"BuildSource", "BinaryOnly"}};

enum class TPackageType : std::uint8_t { Runtime, DesignTime, RuntimeAndDesignTime };

// Whether and where the library's own setup put it on this machine.
struct TLibraryInstallInfo {
  bool IsAvailable = false;
  std::string RootDir;
  TVersion Version;
};

// One package of a library. Its folders are relative to the package folder
// (packages/<version folder> under the library's root) and may hold the macros
// $(Platform) and $(Config), compared without regard to case.
class TPackageConfig {
 public:
  TPackageConfig(std::string APackageName, TPackageType APackageType, std::string ADescription = {},
                 TFrameworkType AFrameworkType = TFrameworkType::None);

  [[nodiscard]] const std::string& PackageName() const noexcept { return FPackageName; }
  [[nodiscard]] TPackageType PackageType() const noexcept { return FPackageType; }
  [[nodiscard]] const std::string& Description() const noexcept { return FDescription; }
  void SetDescription(std::string Value) { FDescription = std::move(Value); }
  [[nodiscard]] TFrameworkType FrameworkType() const noexcept { return FFrameworkType; }
  void SetFrameworkType(TFrameworkType Value) noexcept { FFrameworkType = Value; }
  [[nodiscard]] const std::string& BplOutputDir() const noexcept { return FBplOutputDir; }
  void SetBplOutputDir(std::string Value) { FBplOutputDir = std::move(Value); }
  [[nodiscard]] const std::string& DcuOutputDir() const noexcept { return FDcuOutputDir; }
  void SetDcuOutputDir(std::string Value) { FDcuOutputDir = std::move(Value); }
  [[nodiscard]] const std::string& DcpOutputDir() const noexcept { return FDcpOutputDir; }
  void SetDcpOutputDir(std::string Value) { FDcpOutputDir = std::move(Value); }

  // "packages/<version folder>", under BaseDir when BaseDir is not empty.
  [[nodiscard]] std::string PackageDirectory(TDelphiVersion Version, std::string_view BaseDir) const;
  // The project: ".dpk" for Delphi 7, ".dproj" for later versions.
  [[nodiscard]] std::string PackageFileName(TDelphiVersion Version, std::string_view BaseDir) const;
  [[nodiscard]] std::string BinaryPackageFileName(TDelphiVersion Version, TDelphiPlatformType APlatform,
                                                  std::string_view BaseDir) const;
  [[nodiscard]] std::string ExpandedDcuOutputDir(TDelphiVersion Version, TDelphiPlatformType APlatform,
                                                 std::string_view BaseDir, std::string_view AConfig) const;
  [[nodiscard]] std::string ExpandedDcpFileName(TDelphiVersion Version, TDelphiPlatformType APlatform,
                                                std::string_view BaseDir, std::string_view AConfig) const;
  [[nodiscard]] std::string StaticLibraryFileName(TDelphiVersion Version, TDelphiPlatformType APlatform,
                                                  std::string_view BaseDir, std::string_view AConfig) const;
  // S with every "$(Platform)" replaced by the platform identifier of that version.
  [[nodiscard]] static std::string ExpandPlatformMacro(std::string_view S, TDelphiVersion DelphiVersion,
                                                       TDelphiPlatformType APlatform);
  // Whether the IDE version can build this package for Plat.
  [[nodiscard]] bool IsSupported(TDelphiVersion Version, TDelphiPlatformType Plat) const noexcept;

 private:
  // Path under the package folder with its macros expanded.
  [[nodiscard]] std::string ExpandedPath(TDelphiVersion Version, TDelphiPlatformType APlatform,
                                         std::string_view BaseDir, std::string_view Path,
                                         std::string_view AConfig) const;

  std::string FPackageName;
  TPackageType FPackageType;
  std::string FDescription;  // stored when a design-time package is registered in the IDE
  TFrameworkType FFrameworkType;
  std::string FBplOutputDir = "../bpl/$(Platform)";
  std::string FDcuOutputDir = "./$(Platform)/$(Config)";
  std::string FDcpOutputDir = "./$(Platform)/$(Config)";
};

class TLibraryConfig;

// A library that must be installed first, within an optional version range (a null
// version is no bound).
class TLibraryDependency {
 public:
  SYS_DECLARE_EXCEPTION_MSG(EDependencyNotFound, Sys::Exception, "Dependency \"%s\" not found");

  explicit TLibraryDependency(std::string ADependencyId, TVersion AMinVersion = {}, TVersion AMaxVersion = {})
      : FDependencyId(std::move(ADependencyId)), FMinVersion(AMinVersion), FMaxVersion(AMaxVersion) {}

  [[nodiscard]] const std::string& DependencyId() const noexcept { return FDependencyId; }
  [[nodiscard]] const TVersion& MinVersion() const noexcept { return FMinVersion; }
  [[nodiscard]] const TVersion& MaxVersion() const noexcept { return FMaxVersion; }
  // The library registered under the identifier; EDependencyNotFound when there is none.
  [[nodiscard]] const TLibraryConfig& Dependency() const;

 private:
  std::string FDependencyId;
  TVersion FMinVersion;
  TVersion FMaxVersion;
};

// One installable library. Owns its packages and dependencies.
class TLibraryConfig {
 public:
  explicit TLibraryConfig(std::string AId);

  [[nodiscard]] const std::string& Id() const noexcept { return FId; }
  // The display name, or the identifier when there is none.
  [[nodiscard]] const std::string& GetDisplayName() const noexcept { return FDisplayName.empty() ? FId : FDisplayName; }
  void SetDisplayName(std::string Value) { FDisplayName = std::move(Value); }
  [[nodiscard]] const TVersion& Version() const noexcept { return FVersion; }
  void SetVersion(TVersion Value) noexcept { FVersion = Value; }
  [[nodiscard]] const std::string& InstallRegistryIdent() const noexcept { return FInstallRegistryIdent; }
  void SetInstallRegistryIdent(std::string Value) { FInstallRegistryIdent = std::move(Value); }
  [[nodiscard]] TDelphiVersions SupportedVersions() const noexcept { return FIntSupportedVersions; }
  void SetSupportedVersions(TDelphiVersions Value) noexcept { FIntSupportedVersions = Value; }
  [[nodiscard]] TDelphiPlatformTypes SupportedPlatforms(TDelphiVersion Version) const noexcept {
    return FSupportedPlatforms[static_cast<std::size_t>(Version)];
  }
  void SetSupportedPlatforms(TDelphiVersion Version, TDelphiPlatformTypes Value) noexcept {
    FSupportedPlatforms[static_cast<std::size_t>(Version)] = Value;
  }
  [[nodiscard]] bool SupportsCBuilder() const noexcept { return FSupportsCBuilder; }
  void SetSupportsCBuilder(bool Value) noexcept { FSupportsCBuilder = Value; }
  [[nodiscard]] const std::vector<std::unique_ptr<TPackageConfig>>& Packages() const noexcept { return FPackages; }
  TPackageConfig& AddPackage(std::unique_ptr<TPackageConfig> Package);
  [[nodiscard]] const std::vector<std::unique_ptr<TLibraryDependency>>& Dependencies() const noexcept {
    return FDependencies;
  }
  TLibraryDependency& AddDependency(std::unique_ptr<TLibraryDependency> Dependency);
  [[nodiscard]] const std::string& BrowsingPath() const noexcept { return FBrowsingPath; }
  void SetBrowsingPath(std::string Value) { FBrowsingPath = std::move(Value); }
  [[nodiscard]] const std::string& ExtraSearchPath() const noexcept { return FExtraSearchPath; }
  void SetExtraSearchPath(std::string Value) { FExtraSearchPath = std::move(Value); }
  [[nodiscard]] TLibraryInstallMode InstallMode() const noexcept { return FInstallMode; }
  void SetInstallMode(TLibraryInstallMode Value) noexcept { FInstallMode = Value; }
  [[nodiscard]] const std::string& WebLibPath() const noexcept { return FWebLibPath; }
  void SetWebLibPath(std::string Value) { FWebLibPath = std::move(Value); }
  [[nodiscard]] bool WebEnabled() const noexcept { return FWebEnabled; }
  void SetWebEnabled(bool Value) noexcept { FWebEnabled = Value; }

  // "Software\Zethwerk\<InstallRegistryIdent>", under the current user.
  [[nodiscard]] std::string InstallRegistryKey() const;
  // Read from the library's registry key, which its own setup writes.
  [[nodiscard]] TLibraryInstallInfo InstallInfo() const;
  [[nodiscard]] std::string ExpandedBrowsingPath(std::string_view BaseDir) const;
  [[nodiscard]] std::string ExpandedExtraSearchPath(std::string_view BaseDir) const;
  // The ";" list of masks of form and resource files in the browsing folders that are not
  // also search folders.
  [[nodiscard]] std::string ExpandedResourceFiles(std::string_view BaseDir) const;

 private:
  std::string FId;  // key of the library table and value of the -L switch
  std::string FDisplayName;
  TVersion FVersion;                  // of this installer's copy of the library
  std::string FInstallRegistryIdent;  // name of the library's key under the maker's key
  TDelphiVersions FIntSupportedVersions;
  std::array<TDelphiPlatformTypes, DelphiVersionCount> FSupportedPlatforms{};
  bool FSupportsCBuilder = false;                          // C++Builder files and paths where the IDE platform has them
  std::vector<std::unique_ptr<TPackageConfig>> FPackages;  // compiled and registered in this order
  std::vector<std::unique_ptr<TLibraryDependency>> FDependencies;
  std::string FBrowsingPath;     // ";" list, relative to the root folder
  std::string FExtraSearchPath;  // ";" list, relative to the root folder
  TLibraryInstallMode FInstallMode = TLibraryInstallMode::BuildSource;
  std::string FWebLibPath;  // ";" list of source folders announced to the maker's web framework
  bool FWebEnabled = false;
};

// Every entry of the ";" List with "{#basedir}" (any case) replaced by BaseDir (without a
// trailing "/") and then put under BaseDir; absolute entries stay as they are.
[[nodiscard]] std::string ExpandBaseDirPaths(std::string_view List, std::string_view BaseDir);

}  // namespace Pelk
