// The new SSL binding dialog.
#include "tools/httpsysconfig/ui/NewSslDialog.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include <algorithm>

#include "core/Trelk.SysUtils.h"
#include "platform/Sys.Exceptions.h"
#include "platform/Sys.Format.h"
#include "platform/Sys.Guid.h"
#include "platform/ui/Sys.Forms.h"
#include "tools/httpsysconfig/Tavik.Win.CertStore.h"
#include "tools/httpsysconfig/ui/CertificateDialogs.h"

namespace Zeth {
namespace {

using Sys::Forms::EventHandler;
using Sys::Forms::FromQ;
using Sys::Forms::ToQ;

constexpr std::string_view SWrongHash = "Wrong certificate hash";

// The value 0 to 15 of one hexadecimal digit in either case, or -1 for any other character: 'b'
// and 'B' both give 98 - 97 + 10 = 11. ParseHash relies on the negative result to reject bad
// input.
int HexValue(char C) noexcept {
  if (C >= '0' && C <= '9') return C - '0';
  if (C >= 'a' && C <= 'f') return C - 'a' + 10;
  if (C >= 'A' && C <= 'F') return C - 'A' + 10;
  return -1;
}

QLineEdit* NewEdit(const char* Name, const char* Text, QWidget* Parent) {
  auto* Edit = new QLineEdit(QString::fromLatin1(Text), Parent);
  Edit->setObjectName(QString::fromLatin1(Name));
  return Edit;
}

}  // namespace

TfmNewSsl::TfmNewSsl(QWidget* Owner)
    : QDialog(Owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                         Qt::WindowCloseButtonHint) {
  setObjectName(QStringLiteral("fmNewSsl"));
  setWindowTitle(QStringLiteral("Add SSL Certificate"));
  edIP = NewEdit("edIP", "0.0.0.0", this);
  edPort = NewEdit("edPort", "443", this);
  edAppId = NewEdit("edAppId", "", this);
  edStore = NewEdit("edStore", "My", this);
  btSelect = Sys::Forms::NewButton(this, "btSelect", "Select Certificate");
  edHash = NewEdit("edHash", "", this);
  Button3 = Sys::Forms::NewButton(this, "Button3", "Ok");
  btCancel = Sys::Forms::NewButton(this, "btCancel", "Cancel");

  auto* Fields = new QFormLayout;
  Fields->addRow(QStringLiteral("IP Address:"), edIP);
  Fields->addRow(QStringLiteral("Port:"), edPort);
  Fields->addRow(QStringLiteral("App ID:"), edAppId);
  auto* StoreRow = new QHBoxLayout;
  StoreRow->addWidget(edStore, 1);
  StoreRow->addWidget(btSelect);
  Fields->addRow(QStringLiteral("Cert Store:"), StoreRow);
  Fields->addRow(QStringLiteral("Cert Hash:"), edHash);
  auto* Layout = new QVBoxLayout(this);
  Layout->addLayout(Fields);
  Layout->addLayout(Sys::Forms::ButtonRow({}, {Button3, btCancel}));
  setMinimumWidth(460);

  FormCreate();
  connect(btSelect, &QPushButton::clicked, this, EventHandler([this] { btSelectClick(); }));
  connect(Button3, &QPushButton::clicked, this, EventHandler([this] { Button3Click(); }));
  connect(btCancel, &QPushButton::clicked, this, EventHandler([this] { btCancelClick(); }));
}

bool TfmNewSsl::Execute(THttpSysServerConfig& AConfig, QWidget* Owner) {
  TfmNewSsl Dialog(Owner);
  // The constructor leaves Config null, so it must be set before exec, where Button3Click can
  // first use it.
  Dialog.Config = &AConfig;
  return Dialog.exec() == QDialog::Accepted;
}

// The field starts with the text of a default-constructed TGUID, which shows the notation
// expected; Button3Click reads the field back with StringToGUID.
void TfmNewSsl::FormCreate() { edAppId->setText(ToQ(Sys::TGUID().ToString())); }

void TfmNewSsl::btSelectClick() { SelectCertificate(FromQ(edStore->text())); }

void TfmNewSsl::SelectCertificate(std::string_view StoreName) {
  // Store is a local that outlives the picker, because the picker returns a pointer to a
  // certificate and its hash is read only after the picker has closed.
  const TCertStore Store = TCertStore::OpenSystemStore(StoreName);
  // The picker has no owner window, like the system's.
  if (const TCertificate* Certificate = TfmSelectCertificate::Execute(Store, nullptr))
    edHash->setText(ToQ(HashToHex(Certificate->Sha1Hash)));
}

Sys::TBytes TfmNewSsl::ParseHash() {
  const std::string Typed = FromQ(edHash->text());
  std::string Text = Typed;
  Text.erase(std::remove(Text.begin(), Text.end(), ' '), Text.end());
  // Written back only when spaces were removed, and before the checks, so the field shows the
  // shortened text even when the hash is then rejected.
  if (Text != Typed) edHash->setText(ToQ(Text));
  // The even length checked here is what keeps Text[I + 1] in the loop inside the text.
  if (Text.empty() || Text.size() % 2 != 0) throw Sys::Exception(std::string(SWrongHash));
  Sys::TBytes Hash;
  for (std::size_t I = 0; I < Text.size(); I += 2) {
    const int High = HexValue(Text[I]);
    const int Low = HexValue(Text[I + 1]);
    if (High < 0 || Low < 0) throw Sys::Exception(std::string(SWrongHash));
    // Two digits make one byte, the high one first: "0A ff" becomes "0Aff", then 0 * 16 + 10 = 10
    // and 15 * 16 + 15 = 255.
    Hash.push_back(static_cast<std::uint8_t>(High * 16 + Low));
  }
  return Hash;
}

// Runs for the "Ok" button. Any exception on the way, from a field or from AddSslCert, leaves
// before accept, so the dialog stays open for a correction and Execute returns true only after the
// binding was added.
void TfmNewSsl::Button3Click() {
  // Everything typed is checked before anything is sent.
  const std::string StoreName = FromQ(edStore->text());
  const Sys::TBytes Hash = ParseHash();
  const Sys::TGUID AppId = Sys::StringToGUID(FromQ(edAppId->text()));
  const std::int32_t Port = Trelk::StrToInt(FromQ(edPort->text()));
  // Both limits are allowed: 0 and 65535 pass, -1 and 65536 raise. The number is parsed as a
  // signed 32-bit value, so the check has to cover negative input too.
  if (Port < 0 || Port > 65535) throw Sys::Exception(Sys::Format("Port %d is outside the range 0 to 65535", Port));
  Config->AddSslCert(FromQ(edIP->text()), Port, AppId, Hash, StoreName);
  accept();
}

void TfmNewSsl::btCancelClick() { reject(); }

}  // namespace Zeth
