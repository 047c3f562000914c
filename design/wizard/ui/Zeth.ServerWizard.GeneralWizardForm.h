// The wizard's three-page dialog: the kinds of project, the server's host, port and path,
// and the database driver and SQL dialect. Create hands the choices to the create callback
// (the server creator, through the wizard). Lives for one run of the wizard; main thread only.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QTabWidget>

#include <functional>
#include <string>

#include "design/wizard/Zeth.ServerWizard.Creation.h"
#include "design/wizard/Zeth.ServerWizard.Types.h"
#include "design/wizard/ui/Zeth.ServerWizard.PlatformFonts.h"

namespace Zeth {

// The wizard's name ("Orvid").
using TGetServerName = std::function<std::string()>;
// Makes the projects; true when the dialog may close.
using TCreateClicked =
    std::function<bool(TServerKind ServerKind, TProjectCreationSettings& Settings, TProjectKinds ProjectKinds)>;

class TZethGeneralWizardForm : public QDialog {
 public:
  // Sys::Exception "Zeth General Wizard form constructor: essential callbacks are nil" when
  // either callback is empty.
  TZethGeneralWizardForm(QWidget* Owner, TServerKind ServerKind, TCreateClicked CreateClicked,
                         TGetServerName GetServerName);

  // Event handlers.
  void FormShow();
  void btnPrevClick();
  void btnNextClick();
  void btnCreateClick();
  void btnCancelClick();
  void cmbDatabaseDriverChange();
  void ControlExit();

  void InitUI();
  void UpdateSettingsFromUI();
  void UpdateUIFromSettings();
  void UpdateNextPrevButtons();
  void ShowLogoOnActiveTab();
  // Gives Label the font, keeping its bottom edge where it was.
  void AssignHeading(QLabel& Label, const TFont& Font);
  // The first enabled page, the first enabled page after the active one, the nearest enabled
  // page before it; -1 when there is none.
  [[nodiscard]] int GetFirstTabIndex() const;
  [[nodiscard]] int GetNextTabIndex() const;
  [[nodiscard]] int GetPrevTabIndex() const;

  [[nodiscard]] const TProjectCreationSettings& Settings() const noexcept { return FSettings; }
  [[nodiscard]] TProjectKinds ProjectKinds() const noexcept { return FProjectKinds; }

  QFrame* pnlHeading;
  QLabel* imgHeading;  // the wizard's icon, 32 by 32
  QLabel* lblHeading;
  QTabWidget* pcPages;  // the pages below, tabs hidden
  QWidget* tsKind;
  QLabel* lblKind;
  QLabel* imgLogo;  // the kind's logo, faded, on the active page
  QCheckBox* cbVCL;
  QCheckBox* cbFMX;
  QCheckBox* cbService;
  QCheckBox* cbConsole;
  QWidget* tsSettings;
  QLabel* lblSettings;
  QLabel* lblHostName;
  QLabel* lblPort;
  QLabel* lblPath;
  QLineEdit* edHostName;
  QLineEdit* edPort;
  QLineEdit* edPath;
  QWidget* tsDatabase;
  QLabel* lblDatabase;
  QLabel* lblDriver;
  QLabel* lblSQLDialect;
  QComboBox* cmbDatabaseDriver;  // choose only
  QComboBox* cmbSQLDialect;      // choose or type
  QFrame* pnlButtons;
  QPushButton* btnPrev;
  QPushButton* btnNext;
  QPushButton* btnCreate;
  QPushButton* btnCancel;

 protected:
  void showEvent(QShowEvent* Event) override;
  bool eventFilter(QObject* Watched, QEvent* Event) override;

 private:
  void GoToPage(int Index);

  TServerKind FServerKind;
  TProjectCreationSettings FSettings;
  TProjectKinds FProjectKinds;
  QPixmap FLogo;
  TCreateClicked FCreateClicked;
  TGetServerName FGetServerName;
};

}  // namespace Zeth
