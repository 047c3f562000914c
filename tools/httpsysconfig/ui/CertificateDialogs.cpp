// Certificate picker and viewer.
#include "tools/httpsysconfig/ui/CertificateDialogs.h"

#include <QFontDatabase>
#include <QHeaderView>
#include <QLabel>
#include <QVBoxLayout>

#include "platform/ui/Sys.Forms.h"

namespace Zeth {
namespace {

using Sys::Forms::ButtonRow;
using Sys::Forms::EventHandler;
using Sys::Forms::NewButton;
using Sys::Forms::ToQ;

// Two modal dialogs over certificate data: one lets the user pick a certificate from a store, the
// other shows a single certificate in detail. The picker fills its list once, in store order, and
// turns the selected row back into a pointer into the store by its position. Its view button opens
// the viewer on top of it without ending the selection. Both are normally run through their static
// Execute, which blocks until the dialog closes.
constexpr Qt::WindowFlags DialogFlags =
    Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;

}  // namespace

TfmSelectCertificate::TfmSelectCertificate(const TCertStore& Store, QWidget* Owner)
    : QDialog(Owner, DialogFlags), FStore(Store) {
  setObjectName(QStringLiteral("fmSelectCertificate"));
  setWindowTitle(QStringLiteral("Select Certificate"));
  auto* Prompt = new QLabel(ToQ("Select a certificate of the store \"" + Store.Name() + "\":"), this);
  lvCertificates = new QTreeWidget(this);
  lvCertificates->setObjectName(QStringLiteral("lvCertificates"));
  lvCertificates->setHeaderLabels({QStringLiteral("Issued To"), QStringLiteral("Issued By"),
                                   QStringLiteral("Expiration Date"), QStringLiteral("File")});
  lvCertificates->setRootIsDecorated(false);
  // With single selection, Selected can take the first selected item as the only one.
  lvCertificates->setSelectionMode(QAbstractItemView::SingleSelection);
  // Rows are added in the order of Store.Certificates(), and Selected relies on that: row number
  // equals index in the store. Sorting, filtering or inserting rows here would make it return the
  // wrong certificate.
  for (const TCertificate& Certificate : Store.Certificates()) {
    auto* Item = new QTreeWidgetItem(lvCertificates);
    Item->setText(0, ToQ(Certificate.DisplayName));
    Item->setText(1, ToQ(Certificate.Issuer));
    Item->setText(2, ToQ(Certificate.NotAfter));
    Item->setText(3, ToQ(Certificate.FileName));
  }
  lvCertificates->header()->resizeSections(QHeaderView::ResizeToContents);
  btView = NewButton(this, "btView", "View Certificate");
  btOk = NewButton(this, "btOk", "OK");
  btCancel = NewButton(this, "btCancel", "Cancel");
  auto* Layout = new QVBoxLayout(this);
  Layout->addWidget(Prompt);
  Layout->addWidget(lvCertificates);
  Layout->addLayout(ButtonRow({btView}, {btOk, btCancel}));
  resize(620, 320);

  connect(lvCertificates, &QTreeWidget::itemSelectionChanged, this, EventHandler([this] { UpdateButtons(); }));
  connect(lvCertificates, &QTreeWidget::itemDoubleClicked, this, EventHandler([this] { accept(); }));
  connect(btView, &QPushButton::clicked, this, EventHandler([this] {
            // The viewer runs modally with the picker as its owner, so the picker and its
            // selection are still there when it closes.
            if (const TCertificate* Certificate = Selected()) TfmViewCertificate::Execute(*Certificate, this);
          }));
  connect(btOk, &QPushButton::clicked, this, EventHandler([this] { accept(); }));
  connect(btCancel, &QPushButton::clicked, this, EventHandler([this] { reject(); }));
  // A freshly filled list has no selection and has sent no selection signal, so the buttons need
  // this first call to start out disabled.
  UpdateButtons();
}

const TCertificate* TfmSelectCertificate::Execute(const TCertStore& Store, QWidget* Owner) {
  TfmSelectCertificate Dialog(Store, Owner);
  if (Dialog.exec() != QDialog::Accepted) return nullptr;
  // The dialog is destroyed on return, but the pointer leads into Store, not into the dialog. It
  // stays usable as long as the caller keeps the store and its certificates in place.
  return Dialog.Selected();
}

const TCertificate* TfmSelectCertificate::Selected() const {
  const auto Items = lvCertificates->selectedItems();
  if (Items.isEmpty()) return nullptr;
  const int Index = lvCertificates->indexOfTopLevelItem(Items.front());
  // The position in the list is the index in the store: with the third row selected, Index is 2
  // and the result is the address of Certificates()[2]. An item that is not a top-level row gives
  // -1 and so nullptr.
  return Index < 0 ? nullptr : &FStore.Certificates()[static_cast<std::size_t>(Index)];
}

void TfmSelectCertificate::UpdateButtons() {
  const bool Any = Selected() != nullptr;
  btOk->setEnabled(Any);
  btView->setEnabled(Any);
}

// Everything shown is converted to widget text during construction and no reference to Certificate
// is kept, so the certificate is needed only until the constructor returns.
TfmViewCertificate::TfmViewCertificate(const TCertificate& Certificate, QWidget* Owner) : QDialog(Owner, DialogFlags) {
  setObjectName(QStringLiteral("fmViewCertificate"));
  setWindowTitle(QStringLiteral("Certificate"));
  auto* Heading = new QLabel(ToQ("Issued to: " + Certificate.DisplayName), this);
  QFont Bold = Heading->font();
  Bold.setBold(true);
  Heading->setFont(Bold);
  auto* Validity =
      new QLabel(ToQ("Valid from " + Certificate.NotBefore + " to " + Certificate.NotAfter + " (UTC)"), this);
  lvDetails = new QTreeWidget(this);
  lvDetails->setObjectName(QStringLiteral("lvDetails"));
  lvDetails->setHeaderLabels({QStringLiteral("Field"), QStringLiteral("Value")});
  lvDetails->setRootIsDecorated(false);
  // The table points at the certificate's own strings, which outlive the loop below, so nothing is
  // copied before the conversion.
  const std::pair<const char*, const std::string*> Fields[] = {
      {"Subject", &Certificate.Subject},
      {"Issuer", &Certificate.Issuer},
      {"Serial number", &Certificate.SerialNumber},
      {"Valid from", &Certificate.NotBefore},
      {"Valid to", &Certificate.NotAfter},
      {"File", &Certificate.FileName},
  };
  for (const auto& [Field, Value] : Fields) new QTreeWidgetItem(lvDetails, {QString::fromLatin1(Field), ToQ(*Value)});
  // The thumbprint is held as a hash rather than as text, so it cannot join the table above and is
  // converted to hexadecimal first.
  new QTreeWidgetItem(lvDetails, {QStringLiteral("Thumbprint"), ToQ(HashToHex(Certificate.Sha1Hash))});
  lvDetails->header()->resizeSections(QHeaderView::ResizeToContents);
  mmPem = new QPlainTextEdit(ToQ(Certificate.Pem), this);
  mmPem->setObjectName(QStringLiteral("mmPem"));
  mmPem->setReadOnly(true);
  mmPem->setLineWrapMode(QPlainTextEdit::NoWrap);
  // A fixed-width font, together with the disabled wrapping, keeps the line structure of the PEM
  // text visible.
  mmPem->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  btOk = NewButton(this, "btOk", "OK");
  auto* Layout = new QVBoxLayout(this);
  Layout->addWidget(Heading);
  Layout->addWidget(Validity);
  // Stretch factors: spare height is shared 3 to 2 between the field list and the PEM text.
  Layout->addWidget(lvDetails, 3);
  Layout->addWidget(mmPem, 2);
  Layout->addLayout(ButtonRow({}, {btOk}));
  resize(600, 480);
  connect(btOk, &QPushButton::clicked, this, EventHandler([this] { accept(); }));
}

void TfmViewCertificate::Execute(const TCertificate& Certificate, QWidget* Owner) {
  TfmViewCertificate Dialog(Certificate, Owner);
  Dialog.exec();
}

}  // namespace Zeth
