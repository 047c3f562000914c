// The installer's main window: the library chosen on the command line, the installed IDE
// versions that can take it and the platforms to build for, and the Install/Rebuild
// button; the installation and uninstallation it runs, with the log file, the checks that
// ask the user and the error handling of the whole program. Main thread only.
#pragma once

#include <QFrame>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QWidget>

#include <exception>
#include <functional>
#include <string>
#include <string_view>

#include "tools/installer/Pelk.Config.h"
#include "tools/installer/Pelk.IDETypes.h"

namespace Pelk {

class TfmInstallForm : public QWidget {
 public:
  // Builds the window (not shown) and runs FormCreate, which makes HandleException the
  // application's handler of errors until the window goes.
  explicit TfmInstallForm(QWidget* Parent = nullptr);
  ~TfmInstallForm() override;

  void FormCreate();
  void FillLibraries();
  // Selects the library of the table registered under LibId; raises when it is not in the
  // table or not available on this machine.
  void SelectLibrary(std::string_view LibId);
  void FillVersions();
  void FillPlatforms();
  void lbLibrariesClick();
  void lbVersionsClickCheck();
  void btInstallClick();
  // Installs the selected library into the ticked IDEs and platforms, asking the user
  // about running IDEs and missing SDKs first (Cancel raises Sys::EAbort).
  void DoInstall();
  // Uninstalls it from the ticked IDEs and platforms, after the running-IDE check.
  void DoUninstall();
  // The application's handling of an error: exit code 1 and a message box naming the log
  // file; with AutoClose the window closes afterwards.
  void HandleException(const std::exception_ptr& Error);

  // nullptr when no library is selected.
  [[nodiscard]] const TLibraryConfig* SelectedLibrary() const;
  [[nodiscard]] TDelphiVersions SelectedVersions() const;
  [[nodiscard]] TDelphiPlatformTypes SelectedPlatforms() const;
  // "<root>/setup/install_yyyy_mm_dd.log" for today.
  [[nodiscard]] static std::string LogFileName(const TLibraryConfig& Library);

  [[nodiscard]] bool AutoClose() const noexcept { return FAutoClose; }
  void SetAutoClose(bool Value) noexcept { FAutoClose = Value; }
  [[nodiscard]] bool AllowIDERunning() const noexcept { return FAllowIDERunning; }
  void SetAllowIDERunning(bool Value) noexcept { FAllowIDERunning = Value; }
  // Called when the window has been closed.
  void SetOnClosed(std::function<void()> Value) { FOnClosed = std::move(Value); }

  QFrame* Panel1;
  QLabel* Label1;            // "Select Library:", hidden
  QListWidget* lbLibraries;  // hidden; items carry their TLibraryConfig
  QLabel* Label2;            // "Select IDEs:"
  QListWidget* lbVersions;   // check list; items carry their TDelphiVersion
  QLabel* Label3;            // "Select Platforms to Install:", hidden
  QListWidget* lbPlatforms;  // check list; items carry their TDelphiPlatformType
  QPushButton* btInstall;    // "Install/Rebuild"

 protected:
  void closeEvent(QCloseEvent* Event) override;

 private:
  // Enables the button exactly when a library is selected, an IDE and a platform are
  // ticked and no installation runs. Runs after every change of the lists, where the
  // platform's forms do it when the application is idle.
  void UpdateActions();
  // Gives the platform list the height of its rows, the IDE list the rest (after a refill).
  void FitListsToRows();
  // Makes the library's log file the process-wide log listener.
  void AttachLogFile(const TLibraryConfig& Library);
  void CheckIDEsNotRunning();
  void CheckAndroidSDK();
  void CheckLinux64SDK();
  // Asks about every ticked version that can target Platform but has no SDK for it.
  void CheckSDK(TDelphiPlatformType Platform, std::string_view Question, bool (*IsInstalled)(TDelphiVersion Version));

  bool FAutoClose = false;
  bool FAllowIDERunning = false;
  bool FInstalling = false;  // between the installation's first step and its end
  std::function<void()> FOnClosed;
};

}  // namespace Pelk
