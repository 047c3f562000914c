// The dialog that reserves a URL prefix for the chosen accounts.
#pragma once

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

#include "tools/httpsysconfig/Tavik.HttpSys.Config.h"

namespace Zeth {

// Lives for one Execute; borrows the configuration object.
class TfmNewReservation : public QDialog {
 public:
  explicit TfmNewReservation(QWidget* Owner);

  // Shows the dialog modally over Owner; true when a reservation was made (closed with OK).
  static bool Execute(THttpSysServerConfig& AConfig, QWidget* Owner = nullptr);

  void FormCreate();
  // The user checked or unchecked item Index.
  void cbPermissionsClickCheck(int Index);
  void btOkClick();
  void btCancelClick();
  // The account kinds whose items are checked (item index = kind ordinal).
  [[nodiscard]] TSidTypes GetSidTypes() const;

  THttpSysServerConfig* Config = nullptr;  // borrowed
  QLabel* Label1;
  QLineEdit* edUrlPrefix;
  QLabel* Label2;
  QListWidget* cbPermissions;  // one checkable item per TSidType, in order
  QPushButton* btOk;
  QPushButton* btCancel;
};

}  // namespace Zeth
