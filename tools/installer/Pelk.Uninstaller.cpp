/*
 * Undoes an installation from its saved record, first per IDE version and platform, then the web
 * registration. Uninstall loads the record and does its work inside WithSavedUninstallInfo,
 * handing each chosen platform to UninstallPlatform. Packages and paths leave the record only once
 * they are undone, so after an exception the saved file still lists the rest and a later run can
 * go on from there. TDeletableFolders decides for each recorded file, link or output folder
 * whether it may be deleted, and also names the folder at which the removal of emptied parents
 * stops.
 */
#include "tools/installer/Pelk.Uninstaller.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <system_error>

#include "tools/installer/Pelk.FileUtils.h"
#include "tools/installer/Pelk.Log.Manager.h"
#include "tools/installer/Pelk.Registry.h"
#include "platform/Sys.Text.h"
#include "tools/installer/Pelk.Uninstaller.Persistence.h"

namespace fs = std::filesystem;

namespace Pelk {

namespace {

// Files that match none of these masks stay in a unit output folder. The package binary is not
// removed through them but by its recorded name, in DeletePackageFile.
constexpr std::string_view CompiledFileMasks[] = {"*.dcu", "*.dfm", "*.fmx", "*.res", "*.a",  "*.o",
                                                  "*.hpp", "*.obj", "*.dcp", "*.bpi", "*.lib"};

// Whether Path names something, a dangling link included.
bool Exists(const std::string& Path) {
  std::error_code Error;  // set also for a missing file
  // symlink_status does not follow links, so a link whose target is gone still reports its own
  // type; none stands for a failed query.
  const fs::file_type Type = fs::symlink_status(Path, Error).type();
  return Type != fs::file_type::not_found && Type != fs::file_type::none;
}

// Whether Path names a file or a link (not a folder).
bool IsFileOrLink(const std::string& Path) {
  std::error_code Error;
  // A link to a folder has the type symlink and not directory, so it counts as a link here.
  const fs::file_type Type = fs::symlink_status(Path, Error).type();
  return Type != fs::file_type::not_found && Type != fs::file_type::none && Type != fs::file_type::directory;
}

// A missing file is no error for fs::remove, and of a link only the link goes, not its target. An
// empty folder would be removed too, so callers check the type first.
void DeleteFile(const std::string& Path) {
  std::error_code Error;
  fs::remove(Path, Error);
  if (Error) throw Sys::EInOutError(Error.message() + ": " + Path);
}

// The folders a record may delete in for one IDE platform: the library's root folder and
// the IDE's package output folder, the latter found out only when needed.
class TDeletableFolders {
 public:
  TDeletableFolders(std::string ALibraryRoot, TDelphiIDEPlatformInfo& APlat)
      : FLibraryRoot(std::move(ALibraryRoot)), FPlat(APlat) {}

  // The folder of the two that holds Path; "" when neither does (logged).
  std::string FolderOf(const std::string& Path) {
    // The library's root is tried first, so a path inside both folders gets the root as its limit
    // and the IDE is not asked.
    if (IsPathInFolder(Path, FLibraryRoot)) return FLibraryRoot;
    // An unset optional means not asked yet, while "" records a failed lookup. The IDE is thus
    // asked at most once per object, and after a failure only the library's root counts.
    if (!FIDEFolder) {
      try {
        FIDEFolder = FPlat.DefaultBplOutputFolder();
      } catch (const Sys::Exception&) {
        FIDEFolder = std::string();
      }
    }
    if (!FIDEFolder->empty() && IsPathInFolder(Path, *FIDEFolder)) return *FIDEFolder;
    TLogManager::GetLogger()->Log("\"%s\" is outside the library's and the IDE's output folders. Not deleted.",
                                  LogArgs(Path));
    return {};
  }

 private:
  std::string FLibraryRoot;
  TDelphiIDEPlatformInfo& FPlat;
  std::optional<std::string> FIDEFolder;  // "" when it could not be found out
};

// A link that is already gone is passed over silently, which lets a repeated run succeed. Exists
// is used because the link's target may have been deleted before it.
void RemoveSymLink(const std::string& Link, TDeletableFolders& Folders) {
  if (Link.empty() || !Exists(Link)) return;
  if (Folders.FolderOf(Link).empty()) return;
  const auto& Logger = TLogManager::GetLogger();
  if (!IsInstallerLink(Link)) {
    Logger->Log("\"%s\" is not a link made by the installer. Not deleted.", LogArgs(Link));
    return;
  }
  DeleteFile(Link);
  Logger->Log("Symbolic link \"%s\" removed", LogArgs(Link));
}

void DeletePackageFile(const std::string& FileName, TDeletableFolders& Folders) {
  if (!IsFileOrLink(FileName)) return;
  const std::string Folder = Folders.FolderOf(FileName);
  if (Folder.empty()) return;
  DeleteFile(FileName);
  // The .rsm file lies beside the package, for example Lib.rsm for Lib.bpl, so the folder check
  // made for FileName covers it as well.
  const std::string Rsm = ChangeFileExt(FileName, ".rsm");
  if (IsFileOrLink(Rsm)) DeleteFile(Rsm);
  // Comes after both deletions, since a remaining .rsm file would keep the folder from being
  // empty.
  RemoveEmptyDirectories(ExtractFileDir(FileName), Folder);
  TLogManager::GetLogger()->Log("Package file \"%s\" deleted", LogArgs(FileName));
}

// Several packages can name the same output folder; once the first has emptied and removed it, the
// later ones return here without a log entry.
void CleanRecordedOutput(const std::string& Dir, TDeletableFolders& Folders) {
  std::error_code Error;
  if (Dir.empty() || !fs::is_directory(Dir, Error)) return;
  if (const std::string Folder = Folders.FolderOf(Dir); !Folder.empty()) CleanOutputDirectory(Dir, Folder);
}

}  // namespace

// ---- Record ----

TUninstallPackageInfo& TUninstallPlatformInfo::AddPackage() {
  // Each package is allocated on its own, so the returned reference stays valid when the vector
  // grows, until that package is erased.
  return *FPackages.emplace_back(std::make_unique<TUninstallPackageInfo>());
}

void TUninstallPlatformInfo::AddPathIfNotPresent(TIDEPathType PathType, std::string_view Value) {
  const bool Present = std::ranges::any_of(
      FPaths, [&](const auto& Path) { return Path->PathType() == PathType && Path->Value() == Value; });
  if (!Present) FPaths.push_back(std::make_unique<TUninstallPathInfo>(PathType, std::string(Value)));
}

void TUninstallWebInfo::AddCreatedKey(std::string_view Key) {
  // Registry key names ignore case, so two spellings mean one key; the first is kept in its place,
  // which preserves the parent-first order.
  if (std::ranges::none_of(FCreatedKeys, [Key](const std::string& Listed) { return Sys::SameText(Listed, Key); }))
    FCreatedKeys.emplace_back(Key);
}

TUninstallWebInfo& TUninstallInfo::GetWebInfo() {
  if (!FWebInfo) FWebInfo = std::make_unique<TUninstallWebInfo>();
  return *FWebInfo;
}

// ---- Uninstallation ----

void CleanOutputDirectory(std::string_view Dir, std::string_view StopDir) {
  std::error_code Error;
  if (!fs::is_directory(Dir, Error)) return;
  for (const std::string_view Mask : CompiledFileMasks) DeleteFilesFromDirectory(Dir, Mask);
  RemoveEmptyDirectories(Dir, StopDir);
}

void UnregisterWeb(const TLibraryConfig& Library, TUninstallInfo& Info) {
  TUninstallWebInfo* Web = Info.WebInfo();
  if (!Web || !Web->Enabled()) return;
  (void)DeleteRegValue(HKEY_CURRENT_USER, WebComponentsKey, Web->ComponentName());
  (void)DeleteRegValue(HKEY_CURRENT_USER, Library.InstallRegistryKey(), "WebEnabled");
  (void)DeleteRegValue(HKEY_CURRENT_USER, Library.InstallRegistryKey(), "WebLibPath");
  // Children before their parents. A key that is not empty now holds what another program
  // put there since: it is that program's, and the record forgets it.
  const std::vector<std::string>& Created = Web->CreatedKeys();
  // With "A" and "A\B" recorded in that order, "A\B" is deleted first, which can leave "A" empty
  // for its own turn.
  for (auto Key = Created.rbegin(); Key != Created.rend(); ++Key) (void)DeleteEmptyRegKey(HKEY_CURRENT_USER, *Key);
  Web->ClearCreatedKeys();
}

void TLibraryPlatformUninstaller::UninstallPlatform(TDelphiVersion Version, TDelphiPlatformType PlatType) {
  // HasIDE must be asked first: GetIDE would create an empty version record just by being called.
  if (!FUninstall.HasIDE(Version) || !FUninstall.GetIDE(Version).HasPlat(PlatType)) return;
  const auto& Logger = TLogManager::GetLogger();
  auto Section = Logger->Method("Uninstalling from \"%s\", platform \"%s\"",
                                LogArgs(IDEDisplayNames[Version], GetPlatformId(Version, PlatType)));
  // Refers into the slot that RemovePlat destroys near the end, so it must not be used after that
  // call.
  TUninstallPlatformInfo& Record = FUninstall.GetIDE(Version).GetPlats(PlatType);
  const TDelphiIDEInfo& IDE = TDelphiInfo::Instance().GetIDE(Version);
  TDelphiIDEPlatformInfo& Plat = IDE.Plats(PlatType);
  TDeletableFolders Folders(FLib.InstallInfo().RootDir, Plat);
  const bool BuildSource = Record.InstallMode() == TLibraryInstallMode::BuildSource;

  auto& Packages = Record.Packages();
  // The front package is erased only after all its steps. If one throws, the package stays
  // recorded whole and the next run repeats its finished steps, where links and files already gone
  // are skipped.
  while (!Packages.empty()) {
    const TUninstallPackageInfo& Package = *Packages.front();
    RemoveSymLink(Package.SymLinkFile(), Folders);
    if (!Package.WindowsPathDir().empty()) {
      RemoveFromWindowsPath(Package.WindowsPathDir());
      Logger->Log("Path \"%s\" removed from Windows PATH variable", LogArgs(Package.WindowsPathDir()));
    }
    if (!Package.FileName().empty()) {
      if (Package.Registered()) {
        IDE.UnregisterPackage(Package.FileName());
        Logger->Log("Package \"%s\" unregistered", LogArgs(Package.FileName()));
      }
      if (BuildSource) DeletePackageFile(Package.FileName(), Folders);
    }
    // Stands outside the FileName test, so unit output is cleaned even for a package recorded
    // without a binary. In other install modes the package file and the unit output are left
    // alone.
    if (BuildSource) {
      CleanRecordedOutput(Package.DcuOutputDir(), Folders);
      CleanRecordedOutput(Package.DebugDcuOutputDir(), Folders);
    }
    // Destroys the object behind Package, so the log calls above must come before it.
    Packages.erase(Packages.begin());
  }

  auto& Paths = Record.Paths();
  while (!Paths.empty()) {
    const TUninstallPathInfo& Path = *Paths.front();
    Plat.RemoveIDEPath(Path.PathType(), Path.Value());
    Logger->Log("Path \"%s\" removed from \"%s\"", LogArgs(Path.Value(), PathTypeNames[Path.PathType()]));
    Paths.erase(Paths.begin());
  }

  // Reached only when both lists are empty; an exception earlier keeps the platform's record with
  // what is left in it.
  FUninstall.GetIDE(Version).RemovePlat(PlatType);
  IDE.ForceIDEUpdate();
}

void TLibraryUninstaller::Uninstall(const TLibraryUninstallOptions& Options) {
  const auto& Logger = TLogManager::GetLogger();
  auto Section = Logger->Method("Uninstalling \"%s\"", LogArgs(FLib.GetDisplayName()));
  // Returns before the record is loaded, so no record file is written for a library that is not
  // available.
  if (!FLib.InstallInfo().IsAvailable) {
    Logger->Log("Library \"%s\" is not installed. Cannot uninstall.", LogArgs(FLib.GetDisplayName()));
    return;
  }
  const std::unique_ptr<TUninstallInfo> Record = LoadUninstallInfo(FLib);
  WithSavedUninstallInfo(FLib, *Record, [&] {
    TLibraryPlatformUninstaller PlatformUninstaller(FLib, *Record);
    for (std::size_t V = 0; V < DelphiVersionCount; ++V) {
      const auto Version = static_cast<TDelphiVersion>(V);
      if (!Options.Versions.Contains(Version) || !Record->HasIDE(Version)) continue;
      const TDelphiIDEInfo& IDE = TDelphiInfo::Instance().GetIDE(Version);
      // A version whose IDE is no longer installed is passed over and keeps its record.
      if (!IDE.IsDelphiInstalled() && !IDE.IsCBuilderInstalled()) continue;
      for (std::size_t P = 0; P < DelphiPlatformCount; ++P) {
        const auto Plat = static_cast<TDelphiPlatformType>(P);
        if (FLib.SupportedPlatforms(Version).Contains(Plat) && Options.Platforms.Contains(Plat))
          PlatformUninstaller.UninstallPlatform(Version, Plat);
      }
      // Platforms that were not chosen keep their records for a later uninstallation.
      if (Record->GetIDE(Version).IsEmpty()) Record->RemoveIDE(Version);
    }
    // An exception in the loop skips this step, and the web record is then saved as it was.
    UnregisterWeb(FLib, *Record);
  });
}

}  // namespace Pelk
