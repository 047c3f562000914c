// The uninstall record: everything an installation changed on the machine, per IDE version
// and platform, and the uninstallation that undoes exactly that. The record's file is
// Pelk.Uninstaller.Persistence.
//
// The record is not trusted blindly: a file or folder it names is deleted only inside the
// library's root folder or the IDE's package output folder of that platform, and a link
// only when it is one the installer makes; anything else is skipped and logged.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tools/installer/Pelk.Config.h"
#include "tools/installer/Pelk.DelphiUtils.h"
#include "tools/installer/Pelk.IDETypes.h"

namespace Pelk {

// One optional record per member of E, owned, made on first use.
template <class E, class T, std::size_t N>
class TRecordSlots {
 public:
  [[nodiscard]] T& Get(E Member) {
    auto& Slot = FItems[static_cast<std::size_t>(Member)];
    if (!Slot) Slot = std::make_unique<T>();
    return *Slot;
  }
  // nullptr when Member has no record.
  [[nodiscard]] const T* Find(E Member) const noexcept { return FItems[static_cast<std::size_t>(Member)].get(); }
  void Remove(E Member) noexcept { FItems[static_cast<std::size_t>(Member)].reset(); }
  [[nodiscard]] bool IsEmpty() const noexcept {
    for (const auto& Item : FItems)
      if (Item) return false;
    return true;
  }

 private:
  std::array<std::unique_ptr<T>, N> FItems;
};

// One entry added to one of the IDE's path lists.
class TUninstallPathInfo {
 public:
  TUninstallPathInfo(TIDEPathType APathType, std::string AValue) : FPathType(APathType), FValue(std::move(AValue)) {}
  [[nodiscard]] TIDEPathType PathType() const noexcept { return FPathType; }
  void SetPathType(TIDEPathType Value) noexcept { FPathType = Value; }
  [[nodiscard]] const std::string& Value() const noexcept { return FValue; }
  void SetValue(std::string Value) { FValue = std::move(Value); }

 private:
  TIDEPathType FPathType;
  std::string FValue;
};

// What was made for one package.
class TUninstallPackageInfo {
 public:
  [[nodiscard]] const std::string& FileName() const noexcept { return FFileName; }
  void SetFileName(std::string Value) { FFileName = std::move(Value); }
  [[nodiscard]] const std::string& SymLinkFile() const noexcept { return FSymLinkFile; }
  void SetSymLinkFile(std::string Value) { FSymLinkFile = std::move(Value); }
  [[nodiscard]] const std::string& WindowsPathDir() const noexcept { return FWindowsPathDir; }
  void SetWindowsPathDir(std::string Value) { FWindowsPathDir = std::move(Value); }
  [[nodiscard]] bool Registered() const noexcept { return FRegistered; }
  void SetRegistered(bool Value) noexcept { FRegistered = Value; }
  [[nodiscard]] const std::string& DcuOutputDir() const noexcept { return FDcuOutputDir; }
  void SetDcuOutputDir(std::string Value) { FDcuOutputDir = std::move(Value); }
  [[nodiscard]] const std::string& DebugDcuOutputDir() const noexcept { return FDebugDcuOutputDir; }
  void SetDebugDcuOutputDir(std::string Value) { FDebugDcuOutputDir = std::move(Value); }

 private:
  std::string FFileName;           // the binary package produced
  std::string FSymLinkFile;        // the link made to it in the IDE's package folder, or ""
  std::string FWindowsPathDir;     // the folder added to the machine PATH, or ""
  bool FRegistered = false;        // registered as design-time package in the IDE
  std::string FDcuOutputDir;       // release unit output folder
  std::string FDebugDcuOutputDir;  // debug unit output folder
};

// What was done for one IDE version and platform. Owns its package and path records.
class TUninstallPlatformInfo {
 public:
  [[nodiscard]] TLibraryInstallMode InstallMode() const noexcept { return FInstallMode; }
  void SetInstallMode(TLibraryInstallMode Value) noexcept { FInstallMode = Value; }
  // In installation order.
  [[nodiscard]] std::vector<std::unique_ptr<TUninstallPackageInfo>>& Packages() noexcept { return FPackages; }
  [[nodiscard]] const std::vector<std::unique_ptr<TUninstallPackageInfo>>& Packages() const noexcept {
    return FPackages;
  }
  [[nodiscard]] std::vector<std::unique_ptr<TUninstallPathInfo>>& Paths() noexcept { return FPaths; }
  [[nodiscard]] const std::vector<std::unique_ptr<TUninstallPathInfo>>& Paths() const noexcept { return FPaths; }
  TUninstallPackageInfo& AddPackage();
  // Appends a path record unless one of the same type and exactly the same value is there.
  void AddPathIfNotPresent(TIDEPathType PathType, std::string_view Value);

 private:
  TLibraryInstallMode FInstallMode = TLibraryInstallMode::BuildSource;
  std::vector<std::unique_ptr<TUninstallPackageInfo>> FPackages;
  std::vector<std::unique_ptr<TUninstallPathInfo>> FPaths;
};

// The platforms of one IDE version that have a record. Owns them.
class TUninstallIDEInfo {
 public:
  // The record of Plat, made on first use.
  [[nodiscard]] TUninstallPlatformInfo& GetPlats(TDelphiPlatformType Plat) { return FPlats.Get(Plat); }
  [[nodiscard]] bool HasPlat(TDelphiPlatformType Plat) const noexcept { return Slot(Plat) != nullptr; }
  void RemovePlat(TDelphiPlatformType Plat) noexcept { FPlats.Remove(Plat); }
  // nullptr when Plat has no record.
  [[nodiscard]] const TUninstallPlatformInfo* Slot(TDelphiPlatformType Plat) const noexcept {
    return FPlats.Find(Plat);
  }
  [[nodiscard]] bool IsEmpty() const noexcept { return FPlats.IsEmpty(); }

 private:
  TRecordSlots<TDelphiPlatformType, TUninstallPlatformInfo, DelphiPlatformCount> FPlats;
};

// The library's registration with the maker's web framework.
class TUninstallWebInfo {
 public:
  [[nodiscard]] bool Enabled() const noexcept { return FEnabled; }
  void SetEnabled(bool Value) noexcept { FEnabled = Value; }
  [[nodiscard]] const std::string& ComponentName() const noexcept { return FComponentName; }
  void SetComponentName(std::string Value) { FComponentName = std::move(Value); }
  // Keys under the current user that the registration made, each after its parent; the
  // uninstallation removes those it finds empty, and no other.
  [[nodiscard]] const std::vector<std::string>& CreatedKeys() const noexcept { return FCreatedKeys; }
  // Appends Key unless it is listed (ignoring case).
  void AddCreatedKey(std::string_view Key);
  void ClearCreatedKeys() noexcept { FCreatedKeys.clear(); }

 private:
  bool FEnabled = false;
  std::string FComponentName;
  std::vector<std::string> FCreatedKeys;
};

// The whole record of one library. Owns everything below it.
class TUninstallInfo {
 public:
  // The record of Version, made on first use.
  [[nodiscard]] TUninstallIDEInfo& GetIDE(TDelphiVersion Version) { return FIDEs.Get(Version); }
  [[nodiscard]] bool HasIDE(TDelphiVersion Version) const noexcept { return Slot(Version) != nullptr; }
  void RemoveIDE(TDelphiVersion Version) noexcept { FIDEs.Remove(Version); }
  // nullptr when Version has no record.
  [[nodiscard]] const TUninstallIDEInfo* Slot(TDelphiVersion Version) const noexcept { return FIDEs.Find(Version); }
  // The web record, made on first use.
  [[nodiscard]] TUninstallWebInfo& GetWebInfo();
  // nullptr when there is none.
  [[nodiscard]] const TUninstallWebInfo* WebInfo() const noexcept { return FWebInfo.get(); }
  [[nodiscard]] TUninstallWebInfo* WebInfo() noexcept { return FWebInfo.get(); }

 private:
  TRecordSlots<TDelphiVersion, TUninstallIDEInfo, DelphiVersionCount> FIDEs;
  std::unique_ptr<TUninstallWebInfo> FWebInfo;
};

struct TLibraryUninstallOptions {
  TDelphiVersions Versions = TDelphiVersions::FromBits(0xFFFF);
  TDelphiPlatformTypes Platforms = TDelphiPlatformTypes::FromBits(0xFF);
  bool AllowIDERunning = false;  // for the caller: the uninstaller does not look at it
};

// Undoes what a record holds for one IDE version and platform. Borrows the library and the
// record, which lose what was undone.
class TLibraryPlatformUninstaller {
 public:
  TLibraryPlatformUninstaller(const TLibraryConfig& ALibrary, TUninstallInfo& AUninstall) noexcept
      : FLib(ALibrary), FUninstall(AUninstall) {}
  void UninstallPlatform(TDelphiVersion Version, TDelphiPlatformType PlatType);

 private:
  const TLibraryConfig& FLib;
  TUninstallInfo& FUninstall;
};

// Uninstalls one library from its saved record. Borrows the library.
class TLibraryUninstaller {
 public:
  explicit TLibraryUninstaller(const TLibraryConfig& ALibrary) noexcept : FLib(ALibrary) {}
  void Uninstall(const TLibraryUninstallOptions& Options);

 private:
  const TLibraryConfig& FLib;
};

// Deletes the compiled files of a unit output folder and then the folders it emptied, up
// to (not including) StopDir.
void CleanOutputDirectory(std::string_view Dir, std::string_view StopDir);
// Removes the library's registration with the maker's web framework, when the record says
// it was made, and the keys the registration made once they are empty. The web record stays,
// without its keys.
void UnregisterWeb(const TLibraryConfig& Library, TUninstallInfo& Info);

// Where the maker's web framework lists its components (under the current user).
inline constexpr std::string_view WebComponentsKey = "Software\\Zethwerk\\Zeth Quillon\\Components";

}  // namespace Pelk
