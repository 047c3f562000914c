// The configuration tool's main window: URL reservations with the accounts they grant, SSL
// certificate bindings with their certificate, and the buttons that add and remove them
// through the configuration class. Owns the configuration object; main thread only.
#pragma once

#include <QFrame>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QWidget>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tools/httpsysconfig/Tavik.HttpSys.Config.h"

namespace Zeth {

class TForm1 : public QWidget {
 public:
  // Builds the window and runs FormCreate; a failure there is shown like any event's.
  explicit TForm1(QWidget* Parent = nullptr);
  ~TForm1() override;  // FormDestroy: frees the configuration object

  // The configuration object; made again when making it failed at start.
  [[nodiscard]] THttpSysServerConfig& Config();

  void FormCreate();
  void LoadReservationList();
  void ShowPermissions();
  void LoadSslList();
  void ShowCertInfo();
  void btAddClick();
  void btRemoveClick();
  void Button1Click();
  void Button2Click();
  void btViewClick();

  QTabWidget* PageControl1;
  QWidget* TabSheet1;  // "Url Acl"
  QWidget* TabSheet2;  // "SSL"
  QPushButton* btAdd;
  QPushButton* btRemove;
  QListWidget* lbReservations;  // one line per reservation, carrying its TUrlAclInfo
  QListWidget* lbPermissions;   // accounts of the selected reservation
  QPushButton* Button1;         // "Add"
  QPushButton* Button2;         // "Remove"
  QPushButton* btView;
  QListWidget* lbSsl;  // one line per binding, carrying its TSslCertInfo
  QFrame* Panel1;
  QPlainTextEdit* mmCertInfo;

 private:
  [[nodiscard]] TUrlAclInfo* SelectedReservation() const;
  [[nodiscard]] TSslCertInfo* SelectedSsl() const;

  std::unique_ptr<THttpSysServerConfig> FConfig;
};

// One text per explicit entry of the descriptor's access list, in order: "domain/name", or
// the name alone for an account of no domain; "" for an account that cannot be looked up.
// Empty when the text is no valid descriptor.
[[nodiscard]] std::vector<std::string> GetSddlAccounts(std::string_view Sddl);

// The display name of the certificate with the given SHA-1 thumbprint in the named store of
// the local machine, "<Not found>" when the store has none; Sys::EOSError when the store
// cannot be opened.
[[nodiscard]] std::string GetCertificateName(std::string_view StoreName, const Sys::TBytes& Thumbprint);

}  // namespace Zeth
