// Installing a library into chosen IDE versions and platforms: check the dependencies, then
// for every version and platform undo the previous installation from the uninstall record,
// compile the packages (Debug, then Release), add the output and source folders to the
// IDE's paths, make the Windows packages loadable, register the design-time packages, copy
// form and resource files next to the units, and record every change.
#pragma once

#include <functional>
#include <string>

#include "platform/Sys.Exceptions.h"
#include "tools/installer/Pelk.Config.h"
#include "tools/installer/Pelk.IDETypes.h"
#include "tools/installer/Pelk.Uninstaller.h"

namespace Pelk {

struct TLibraryInstallOptions {
  TDelphiVersions Versions = TDelphiVersions::FromBits(0xFFFF);
  TDelphiPlatformTypes Platforms = TDelphiPlatformTypes::FromBits(0xFF);
  bool AllowIDERunning = false;
};

// Installs one library. Borrows it. Every check is made before the first change; an error
// after that saves the uninstall record as it stands, so that what was done can be undone.
class TLibraryInstaller {
 public:
  SYS_DECLARE_EXCEPTION_MSG(ELibraryNotAvailable, Sys::Exception,
                            "Cannot continue installing \"%s\". Library is not available.");
  SYS_DECLARE_EXCEPTION_MSG(EIDERunning, Sys::Exception, "Delphi or C++Builder is running. Cannot install \"%s\"");
  SYS_DECLARE_EXCEPTION_MSG(
      EDependencyNotInstalled, Sys::Exception,
      "%s requires %s to be installed on your computer.\r\nPlease install %s before installing %s");
  SYS_DECLARE_EXCEPTION_MSG(EDependencyVersion, Sys::Exception,
                            "%s requires %s version %s.\r\nCurrently installed version is %s. Cannot install.");
  SYS_DECLARE_EXCEPTION_MSG(EDependencyBinaryMissing, Sys::Exception,
                            "%s requires %s to be properly installed.\r\nFile %s not found.");

  using TBeforeInstall = std::function<void(int StepCount)>;
  using TPlatformEvent = std::function<void(TDelphiVersion Version, TDelphiPlatformType Platform)>;

  explicit TLibraryInstaller(const TLibraryConfig& ALibrary) noexcept : FLib(ALibrary) {}

  void Install(const TLibraryInstallOptions& Options);
  void CheckDependenciesAvailable() const;
  void CheckDependenciesBinaries(TDelphiVersion Version, TDelphiPlatformType PlatType) const;

  // Told the number of version and platform steps before the first one.
  void SetBeforeInstall(TBeforeInstall Value) { FBeforeInstall = std::move(Value); }
  void SetBeforePlatformInstall(TPlatformEvent Value) { FBeforePlatformInstall = std::move(Value); }
  void SetAfterPlatformInstall(TPlatformEvent Value) { FAfterPlatformInstall = std::move(Value); }

 private:
  const TLibraryConfig& FLib;
  TBeforeInstall FBeforeInstall;
  TPlatformEvent FBeforePlatformInstall;
  TPlatformEvent FAfterPlatformInstall;
};

// Installs one library for one IDE version and platform at a time, recording into an
// uninstall record. Borrows both.
class TLibraryPlatformInstaller {
 public:
  TLibraryPlatformInstaller(const TLibraryConfig& ALibrary, TUninstallInfo& AUninstall) noexcept
      : FLib(ALibrary), FUninstall(AUninstall) {}
  void InstallPlatform(TDelphiVersion Version, TDelphiPlatformType Platform);

 private:
  const TLibraryConfig& FLib;
  TUninstallInfo& FUninstall;
};

}  // namespace Pelk
