// The new reservation dialog.
#include "tools/httpsysconfig/ui/NewReservationDialog.h"

#include <QSignalBlocker>
#include <QVBoxLayout>

#include "platform/ui/Sys.Forms.h"

namespace Zeth {

using Sys::Forms::EventHandler;

TfmNewReservation::TfmNewReservation(QWidget* Owner)
    : QDialog(Owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                         Qt::WindowCloseButtonHint) {
  setObjectName(QStringLiteral("fmNewReservation"));
  setWindowTitle(QStringLiteral("New UrlAcl Reservation"));
  Label1 = new QLabel(QStringLiteral("Url Prefix (example: \"http://+:80/myapp\"):"), this);
  edUrlPrefix = new QLineEdit(this);
  edUrlPrefix->setObjectName(QStringLiteral("edUrlPrefix"));
  Label1->setBuddy(edUrlPrefix);
  Label2 = new QLabel(QStringLiteral("Granted to accounts:"), this);
  cbPermissions = new QListWidget(this);
  cbPermissions->setObjectName(QStringLiteral("cbPermissions"));
  // The order of these names is a contract: FormCreate, cbPermissionsClickCheck and GetSidTypes
  // convert between row and TSidType by a plain cast, so a name moved here without the enumeration
  // would grant the reservation to the wrong account.
  for (const char* Account : {"Everyone", "You (Current User)", "Local Service", "Network Service"}) {
    auto* Item = new QListWidgetItem(QString::fromLatin1(Account), cbPermissions);
    Item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
    Item->setCheckState(Qt::Unchecked);
  }
  // Fixed at the height of four rows plus the frame, to match the four names above; a fifth
  // account would need a larger factor to show without scrolling.
  cbPermissions->setFixedHeight(cbPermissions->sizeHintForRow(0) * 4 + 2 * cbPermissions->frameWidth() + 4);
  btOk = Sys::Forms::NewButton(this, "btOk", "Ok");
  btCancel = Sys::Forms::NewButton(this, "btCancel", "Cancel");

  auto* Layout = new QVBoxLayout(this);
  Layout->addWidget(Label1);
  Layout->addWidget(edUrlPrefix);
  Layout->addWidget(Label2);
  Layout->addWidget(cbPermissions);
  Layout->addLayout(Sys::Forms::ButtonRow({}, {btOk, btCancel}));
  setMinimumWidth(380);

  // The initial check marks are set before itemChanged is connected, so they do not run
  // cbPermissionsClickCheck as if the user had clicked.
  FormCreate();
  connect(cbPermissions, &QListWidget::itemChanged, this,
          EventHandler([this](QListWidgetItem* Item) { cbPermissionsClickCheck(cbPermissions->row(Item)); }));
  connect(btOk, &QPushButton::clicked, this, EventHandler([this] { btOkClick(); }));
  connect(btCancel, &QPushButton::clicked, this, EventHandler([this] { btCancelClick(); }));
  edUrlPrefix->setFocus();
}

bool TfmNewReservation::Execute(THttpSysServerConfig& AConfig, QWidget* Owner) {
  TfmNewReservation Dialog(Owner);
  // Config is still null while the constructor and FormCreate run; it is set here, before exec
  // lets btOkClick use it.
  Dialog.Config = &AConfig;
  return Dialog.exec() == QDialog::Accepted;
}

void TfmNewReservation::FormCreate() {
  cbPermissions->item(static_cast<int>(TSidType::CurrentUser))->setCheckState(Qt::Checked);
  cbPermissions->item(static_cast<int>(TSidType::NetworkService))->setCheckState(Qt::Checked);
}

void TfmNewReservation::cbPermissionsClickCheck(int Index) {
  // "Everyone" includes every other account; checking another keeps "Everyone" as it is.
  if (Index != static_cast<int>(TSidType::Everyone) || cbPermissions->item(Index)->checkState() != Qt::Checked) return;
  // Without the blocker each setCheckState below would emit itemChanged and enter this handler
  // again. It ends with the scope, so later clicks are reported as usual.
  const QSignalBlocker NotTheUser(cbPermissions);  // these changes are no clicks
  for (int I = 0; I < cbPermissions->count(); ++I)
    if (I != Index) cbPermissions->item(I)->setCheckState(Qt::Unchecked);
  cbPermissions->viewport()->update();
}

void TfmNewReservation::btOkClick() {
  // When ReserveUrl throws, accept is not reached: the dialog stays open with its input and
  // Execute does not return true for a failed reservation.
  Config->ReserveUrl(Sys::Forms::FromQ(edUrlPrefix->text()), GetSidTypes());
  accept();
}

void TfmNewReservation::btCancelClick() { reject(); }

// Reads the check marks afresh at each call. With the marks of FormCreate untouched the result is
// CurrentUser and NetworkService; after the user checks "Everyone" it is Everyone alone, and with
// nothing checked the set is empty.
TSidTypes TfmNewReservation::GetSidTypes() const {
  TSidTypes Types;
  for (int I = 0; I < cbPermissions->count(); ++I)
    if (cbPermissions->item(I)->checkState() == Qt::Checked) Types.Include(static_cast<TSidType>(I));
  return Types;
}

}  // namespace Zeth
