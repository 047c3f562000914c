// The certificate picker and viewer of the configuration tool, over the certificate stores
// of Tavik.Win.CertStore: what the system's certificate dialogs do for the tool.
#pragma once

#include <QDialog>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTreeWidget>

#include "tools/httpsysconfig/Tavik.Win.CertStore.h"

namespace Zeth {

// Lists the certificates of a store; OK (or a double click) picks the selected one.
// Borrows the store, which must outlive the dialog.
class TfmSelectCertificate : public QDialog {
 public:
  TfmSelectCertificate(const TCertStore& Store, QWidget* Owner);

  // The certificate the user picked, nullptr when the user cancelled. Points into Store.
  [[nodiscard]] static const TCertificate* Execute(const TCertStore& Store, QWidget* Owner = nullptr);

  [[nodiscard]] const TCertificate* Selected() const;

  QTreeWidget* lvCertificates;  // Issued To, Issued By, Expiration Date, File
  QPushButton* btView;
  QPushButton* btOk;
  QPushButton* btCancel;

 private:
  void UpdateButtons();

  const TCertStore& FStore;
};

// Shows one certificate: who it was issued to and by, its validity, serial number and
// thumbprint, and its PEM text.
class TfmViewCertificate : public QDialog {
 public:
  TfmViewCertificate(const TCertificate& Certificate, QWidget* Owner);

  static void Execute(const TCertificate& Certificate, QWidget* Owner = nullptr);

  QTreeWidget* lvDetails;  // Field, Value
  QPlainTextEdit* mmPem;
  QPushButton* btOk;
};

}  // namespace Zeth
