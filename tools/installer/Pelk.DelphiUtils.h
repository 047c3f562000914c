// What the installer knows of the installed IDE versions and their target platforms
// (TDelphiInfo, TDelphiIDEInfo, TDelphiIDEPlatformInfo: registry keys, folders, tools,
// package naming, SDK checks, the IDE's library path lists), and the machine around them:
// ";"-separated path lists, the machine-wide PATH and the running processes.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Sys.Exceptions.h"

#include "tools/installer/Pelk.IDETypes.h"
#include "tools/installer/Pelk.Registry.h"

namespace Pelk {

// The first three live in the IDE's Delphi library key, the last three in its C++ paths key.
enum class TIDEPathType : std::uint8_t {
  DelphiSearchPath,
  DelphiBrowsingPath,
  DebugDcuPath,
  CppLibraryPath,
  CppIncludePath,
  CppBrowsingPath
};
inline constexpr std::size_t IDEPathTypeCount = 6;

using TPathTypeTexts = TEnumTable<TIDEPathType, std::string_view, IDEPathTypeCount>;

inline constexpr TPathTypeTexts PathTypeDisplayNames{{"Delphi Search Path", "Delphi Browsing Path", "Debug DCU Path",
                                                      "C++ Library Path", "C++ Include Path", "C++ Browsing Path"}};
inline constexpr TPathTypeTexts PathTypeValueNames{
    {"Search Path", "Browsing Path", "Debug DCU Path", "LibraryPath", "IncludePath", "BrowsingPath"}};
// The enumeration names (the uninstall record and its log lines use them).
inline constexpr TPathTypeTexts PathTypeNames{
    {"DelphiSearchPath", "DelphiBrowsingPath", "DebugDcuPath", "CppLibraryPath", "CppIncludePath", "CppBrowsingPath"}};

// The entries of a ";"-separated list, empty ones included and not trimmed; "" has none.
[[nodiscard]] std::vector<std::string> SplitPathList(std::string_view S);
// A, then every entry of B that no entry of A equals ignoring case.
[[nodiscard]] std::string MergePathLists(std::string_view A, std::string_view B);
// The entries of A that no entry of B equals ignoring case.
[[nodiscard]] std::string SubtractPathLists(std::string_view A, std::string_view B);
// Whether an entry of List, trimmed, equals Item ignoring case.
[[nodiscard]] bool PathListContains(std::string_view List, std::string_view Item);

// The machine environment's key (under the local-machine root).
inline constexpr std::string_view EnvironmentKey = "SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment";
// Value Name of the environment key under Root; "" when missing. The key is not created.
[[nodiscard]] std::string ReadEnvironmentValue(std::string_view Name, TRegRoot Root);
// Writes Name as an expandable string under the local machine and announces the change.
void WriteEnvironmentValue(std::string_view Name, std::string_view Value);
// Appends Dir (trimmed) to the machine "PATH" unless an entry already names it.
void AddToWindowsPath(std::string_view Dir);
// Removes the first entry of the machine "PATH" that names Dir (trimmed, ignoring case).
void RemoveFromWindowsPath(std::string_view Dir);

// Whether a running process's executable file name or path equals ExeName ignoring case.
[[nodiscard]] bool IsProcessRunning(std::string_view ExeName);

// The major version of the running Windows: symbolic links need 6 or later. This platform
// has them, so it reports 10 unless SetWindowsMajorVersion says otherwise (tests of the
// older way, which puts package folders on the machine PATH).
[[nodiscard]] int WindowsMajorVersion() noexcept;
void SetWindowsMajorVersion(int Value) noexcept;

// The text of a batch file that sets up the IDE's environment with its rsvars.bat and runs
// MSBuild in the .NET framework folder that this sets, with MSBuildArguments (shell text).
[[nodiscard]] std::string MSBuildBatchText(std::string_view RsvarsFile, std::string_view MSBuildArguments);

class TDelphiIDEInfo;

// One IDE version and one of its platforms: library folders, file naming, the default
// package output folder (computed once, then kept) and the IDE's library path lists.
// Owned by its TDelphiIDEInfo; one thread at a time.
class TDelphiIDEPlatformInfo {
 public:
  SYS_DECLARE_EXCEPTION_MSG(EBplOutputFolderNotFound, Sys::Exception,
                            "Could not retrieve Bpl Default Output Directory");

  TDelphiIDEPlatformInfo(const TDelphiIDEInfo& AOwner, TDelphiPlatformType APlat) noexcept
      : FOwner(AOwner), FPlat(APlat) {}
  TDelphiIDEPlatformInfo(const TDelphiIDEPlatformInfo&) = delete;
  TDelphiIDEPlatformInfo& operator=(const TDelphiIDEPlatformInfo&) = delete;

  [[nodiscard]] TDelphiVersion IDEVersion() const noexcept;
  [[nodiscard]] TDelphiPlatformType Plat() const noexcept { return FPlat; }
  // The platform identifier as this version names it (the $(Platform) macro).
  [[nodiscard]] std::string PlatformId() const;
  [[nodiscard]] std::string BuildName() const { return PlatformId(); }
  [[nodiscard]] std::string LibDir() const;
  [[nodiscard]] std::string DebugLibDir() const;
  // The file a package project BaseName compiles to; "" where no package is made.
  [[nodiscard]] std::string BinaryPackageName(std::string_view BaseName) const;
  [[nodiscard]] bool SupportsCBuilder() const noexcept;
  // The C++ static library of a package; "" where there is none.
  [[nodiscard]] std::string StaticLibraryName(std::string_view PackageName) const;
  // File masks of the compiled units ("*.dcu", ...).
  [[nodiscard]] std::vector<std::string> BinaryExtensions(bool IncludeCBuilder) const;
  [[nodiscard]] bool HasStaticLibrary() const noexcept { return FPlat != TDelphiPlatformType::iOSSimulator; }
  [[nodiscard]] bool HasBpiFile() const noexcept;
  [[nodiscard]] bool GeneratesPackage() const noexcept { return HasBpiFile(); }
  // Where the IDE puts packages; EBplOutputFolderNotFound when it cannot be found out.
  [[nodiscard]] const std::string& DefaultBplOutputFolder();

  // The registry key of a path list ("" for the C++ lists of Delphi 7).
  [[nodiscard]] std::string IDEPathKey(TIDEPathType PathType) const;
  [[nodiscard]] std::string GetIDEPath(TIDEPathType PathType) const;
  // Writes the list only where the IDE made its key; never creates it.
  void WriteIDEPath(TIDEPathType PathType, std::string_view Value) const;
  void AddIDEPath(TIDEPathType PathType, std::string_view PathToAdd) const;
  void RemoveIDEPath(TIDEPathType PathType, std::string_view PathToRemove) const;

 private:
  // Asks MSBuild, through the IDE's environment, where packages of Plat go ("" when it
  // does not say).
  [[nodiscard]] std::string QueryMSBuildBplFolder(TDelphiPlatformType Plat) const;

  const TDelphiIDEInfo& FOwner;
  TDelphiPlatformType FPlat;
  std::string FDefaultBplOutputFolder;  // "" until computed
};

// One IDE version: registry keys, folders, tools, personalities, SDKs and package
// registration. Owns one TDelphiIDEPlatformInfo per platform.
class TDelphiIDEInfo {
 public:
  SYS_DECLARE_EXCEPTION_MSG(EBdsCommonDirNotFound, Sys::Exception, "Could not find BDSCOMMONDIR is rsvars.bat file.");

  explicit TDelphiIDEInfo(TDelphiVersion AVersion);
  TDelphiIDEInfo(const TDelphiIDEInfo&) = delete;
  TDelphiIDEInfo& operator=(const TDelphiIDEInfo&) = delete;

  [[nodiscard]] TDelphiVersion Version() const noexcept { return FVersion; }
  // The version's registry key, with "\" SubKey when SubKey is not empty.
  [[nodiscard]] std::string IDEBaseKey(std::string_view SubKey = {}) const;
  // The installation folder without trailing "/"; "" when the IDE does not say.
  [[nodiscard]] std::string RootDir() const;
  [[nodiscard]] std::string BinDir() const;
  [[nodiscard]] std::string RsvarsFile() const;
  [[nodiscard]] std::string Dcc32File() const;
  // The IDE's common documents folder; EBdsCommonDirNotFound when neither the registry
  // nor rsvars.bat names it.
  [[nodiscard]] std::string BdsCommonDir() const;
  [[nodiscard]] bool IsDelphiInstalled() const;
  [[nodiscard]] bool IsCBuilderInstalled() const;
  [[nodiscard]] bool IsIDERunning() const;
  [[nodiscard]] bool IsAndroidSDKInstalled() const;
  [[nodiscard]] bool IsLinux64SDKInstalled() const;
  void RegisterPackage(std::string_view FileName, std::string_view Description) const;
  void UnregisterPackage(std::string_view FileName) const;
  // Asks the IDE to reload its options at its next start.
  void ForceIDEUpdate() const;

  [[nodiscard]] TDelphiIDEPlatformInfo& GetPlats(TDelphiPlatformType Plat) const {
    return *FPlats[static_cast<std::size_t>(Plat)];
  }
  [[nodiscard]] TDelphiIDEPlatformInfo& Plats(TDelphiPlatformType Plat) const { return GetPlats(Plat); }

 private:
  // "BDSCOMMONDIR" of the IDE's environment variables (current user, then machine).
  [[nodiscard]] bool ReadBdsCommonDirValue(std::string& Value) const;
  [[nodiscard]] bool IsPersonalityInstalled(std::string_view Personality) const;

  TDelphiVersion FVersion;
  std::array<std::unique_ptr<TDelphiIDEPlatformInfo>, DelphiPlatformCount> FPlats;
};

// Every IDE version. One per process, reached with Instance; Reset forgets what was
// computed (the package output folders), as a new start of the program would.
class TDelphiInfo {
 public:
  TDelphiInfo();
  TDelphiInfo(const TDelphiInfo&) = delete;
  TDelphiInfo& operator=(const TDelphiInfo&) = delete;

  [[nodiscard]] TDelphiIDEInfo& GetIDE(TDelphiVersion Version) const {
    return *FIDEs[static_cast<std::size_t>(Version)];
  }

  [[nodiscard]] static TDelphiInfo& Instance();
  static void Reset();

 private:
  std::array<std::unique_ptr<TDelphiIDEInfo>, DelphiVersionCount> FIDEs;
};

}  // namespace Pelk
