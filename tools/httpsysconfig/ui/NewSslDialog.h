// The dialog that binds a certificate to an IP address and port.
#pragma once

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <string_view>

#include "tools/httpsysconfig/Tavik.HttpSys.Config.h"

namespace Zeth {

// Lives for one Execute; borrows the configuration object.
class TfmNewSsl : public QDialog {
 public:
  explicit TfmNewSsl(QWidget* Owner);

  // Shows the dialog modally over Owner; true when a binding was made (closed with OK).
  static bool Execute(THttpSysServerConfig& AConfig, QWidget* Owner = nullptr);

  void FormCreate();
  void btSelectClick();
  void Button3Click();
  void btCancelClick();

  // Lets the user pick a certificate of the named store and puts its thumbprint into edHash;
  // nothing changes when the user cancels. Sys::EOSError when the store cannot be opened.
  void SelectCertificate(std::string_view StoreName);
  // The bytes of the hexadecimal text of edHash, every space removed first (and the field
  // then shows the text without them). Sys::Exception "Wrong certificate hash" for text that
  // is empty, of odd length or holds anything but hexadecimal digits.
  [[nodiscard]] Sys::TBytes ParseHash();

  THttpSysServerConfig* Config = nullptr;  // borrowed
  QLineEdit* edIP;
  QLineEdit* edPort;
  QLineEdit* edAppId;
  QLineEdit* edStore;
  QPushButton* btSelect;
  QLineEdit* edHash;
  QPushButton* Button3;  // "Ok"
  QPushButton* btCancel;
};

}  // namespace Zeth
