// The main window of the configuration tool.
#include "tools/httpsysconfig/ui/MainForm.h"

#include <QSignalBlocker>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

#include "platform/Sys.Exceptions.h"
#include "platform/Sys.Format.h"
#include "platform/Sys.Text.h"
#include "platform/ui/Sys.Forms.h"
#include "tools/httpsysconfig/Tavik.Win.CertStore.h"
#include "tools/httpsysconfig/Tavik.Win.Security.h"
#include "tools/httpsysconfig/ui/CertificateDialogs.h"
#include "tools/httpsysconfig/ui/NewReservationDialog.h"
#include "tools/httpsysconfig/ui/NewSslDialog.h"

namespace Zeth {
namespace {

using Sys::Forms::ButtonRow;
using Sys::Forms::EventHandler;
using Sys::Forms::NewButton;
using Sys::Forms::NewList;
using Sys::Forms::ToQ;

// Asks Question in a confirmation box with Yes and No; true for Yes.
bool Confirmed(QWidget* Owner, const std::string& Question) {
  using namespace Sys::Forms;
  // Only an explicit Yes passes; any other result, such as closing the box, counts as a refusal.
  return MessageDlg(Question, TMsgDlgType::mtConfirmation, {TMsgDlgBtn::mbYes, TMsgDlgBtn::mbNo}, Owner) ==
         TModalResult::mrYes;
}

// Fills List with the lines in alphabetical order (ignoring case, as the system's sorted
// lists do), each line carrying its object.
template <class T>
void FillSorted(QListWidget& List, std::vector<std::pair<std::string, T*>> Lines) {
  // Stable, so lines that differ only in case keep the order in which they were passed in.
  std::stable_sort(Lines.begin(), Lines.end(),
                   [](const auto& A, const auto& B) { return Sys::CompareText(A.first, B.first) < 0; });
  for (const auto& [Text, Object] : Lines) {
    auto* Item = new QListWidgetItem(ToQ(Text), &List);
    // Sorting breaks the link between row number and source order, so each line carries its
    // object's address. It is a bare pointer that does not keep the object alive, and its type is
    // lost: ObjectOf must be called with the same T that filled the list.
    Item->setData(Qt::UserRole, QVariant::fromValue(static_cast<void*>(Object)));
  }
}

// The object of the selected line; nullptr when no line is selected.
template <class T>
T* ObjectOf(const QListWidget& List) {
  const auto Selected = List.selectedItems();
  if (Selected.isEmpty()) return nullptr;
  return static_cast<T*>(Selected.front()->data(Qt::UserRole).value<void*>());
}

}  // namespace

// Builds the two pages, connects buttons and lists to their handlers, then loads the data through
// FormCreate. The handlers share one pattern: take the object behind the selected line, ask or
// open a dialog, change the configuration, and reload the list concerned so that it shows what is
// now configured.
TForm1::TForm1(QWidget* Parent) : QWidget(Parent) {
  setObjectName(QStringLiteral("Form1"));
  setWindowTitle(QStringLiteral("Zeth Tavik - Http.Sys Config Tool"));
  resize(600, 460);

  PageControl1 = new QTabWidget(this);
  PageControl1->setObjectName(QStringLiteral("PageControl1"));
  // The pages are created without a parent; addTab below makes the tab widget their owner.
  TabSheet1 = new QWidget;
  TabSheet1->setObjectName(QStringLiteral("TabSheet1"));
  TabSheet2 = new QWidget;
  TabSheet2->setObjectName(QStringLiteral("TabSheet2"));
  PageControl1->addTab(TabSheet1, QStringLiteral("Url Acl"));
  PageControl1->addTab(TabSheet2, QStringLiteral("SSL"));

  btAdd = NewButton(TabSheet1, "btAdd", "Add");
  btRemove = NewButton(TabSheet1, "btRemove", "Remove");
  lbReservations = NewList(TabSheet1, "lbReservations");
  lbPermissions = NewList(TabSheet1, "lbPermissions");
  auto* UrlAclLayout = new QVBoxLayout(TabSheet1);
  UrlAclLayout->addLayout(ButtonRow({btAdd, btRemove}, {}));
  UrlAclLayout->addWidget(lbReservations, 3);
  UrlAclLayout->addWidget(lbPermissions, 2);

  Button1 = NewButton(TabSheet2, "Button1", "Add");
  Button2 = NewButton(TabSheet2, "Button2", "Remove");
  btView = NewButton(TabSheet2, "btView", "View Certificate");
  lbSsl = NewList(TabSheet2, "lbSsl");
  Panel1 = new QFrame(TabSheet2);
  Panel1->setObjectName(QStringLiteral("Panel1"));
  mmCertInfo = new QPlainTextEdit(Panel1);
  mmCertInfo->setObjectName(QStringLiteral("mmCertInfo"));
  mmCertInfo->setReadOnly(true);
  mmCertInfo->setLineWrapMode(QPlainTextEdit::NoWrap);
  auto* PanelLayout = new QVBoxLayout(Panel1);
  PanelLayout->setContentsMargins(0, 0, 0, 0);
  PanelLayout->addWidget(mmCertInfo);
  auto* SslLayout = new QVBoxLayout(TabSheet2);
  SslLayout->addLayout(ButtonRow({Button1, Button2, btView}, {}));
  SslLayout->addWidget(lbSsl, 3);
  SslLayout->addWidget(Panel1, 2);

  auto* FormLayout = new QVBoxLayout(this);
  FormLayout->addWidget(PageControl1);

  connect(btAdd, &QPushButton::clicked, this, EventHandler([this] { btAddClick(); }));
  connect(btRemove, &QPushButton::clicked, this, EventHandler([this] { btRemoveClick(); }));
  connect(Button1, &QPushButton::clicked, this, EventHandler([this] { Button1Click(); }));
  connect(Button2, &QPushButton::clicked, this, EventHandler([this] { Button2Click(); }));
  connect(btView, &QPushButton::clicked, this, EventHandler([this] { btViewClick(); }));
  // A click in a list, or a move with the keys, selects another line.
  connect(lbReservations, &QListWidget::itemSelectionChanged, this, EventHandler([this] { ShowPermissions(); }));
  connect(lbSsl, &QListWidget::itemSelectionChanged, this, EventHandler([this] { ShowCertInfo(); }));

  Sys::Forms::CenterOnScreen(*this);
  // Comes last because loading fills the widgets created above. It runs through the same wrapper
  // as the button and list handlers.
  EventHandler([this] { FormCreate(); })();
}

TForm1::~TForm1() = default;

// Created on first use and then kept for the form's later calls. The lists hold pointers to
// objects obtained from this configuration, so it must not be replaced while they are filled.
THttpSysServerConfig& TForm1::Config() {
  if (!FConfig) FConfig = std::make_unique<THttpSysServerConfig>();
  return *FConfig;
}

// The permissions are refreshed as part of loading the reservations, while the certificate memo
// stays empty until a binding is selected.
void TForm1::FormCreate() {
  PageControl1->setCurrentIndex(0);
  (void)Config();
  LoadReservationList();
  LoadSslList();
}

void TForm1::LoadReservationList() {
  Config().RefreshReservations();
  {
    const QSignalBlocker NoClicks(lbReservations);  // refilling the list is no click in it
    lbReservations->clear();
    std::vector<std::pair<std::string, TUrlAclInfo*>> Lines;
    for (const auto& Reservation : Config().Reservations())
      Lines.emplace_back(Reservation->UrlPrefix(), Reservation.get());
    FillSorted(*lbReservations, std::move(Lines));
  }
  // The blocked signals did not report that the old selection is gone. This call clears the
  // permissions that belonged to it.
  ShowPermissions();
}

// With no reservation selected the list just ends up empty. An entry whose account cannot be
// resolved appears as a blank line, since GetSddlAccounts returns an empty string for it.
void TForm1::ShowPermissions() {
  lbPermissions->clear();
  if (const TUrlAclInfo* Reservation = SelectedReservation())
    for (const std::string& Account : GetSddlAccounts(Reservation->SecurityDescriptor()))
      lbPermissions->addItem(ToQ(Account));
}

void TForm1::LoadSslList() {
  Config().RefreshSslCerts();
  const QSignalBlocker NoClicks(lbSsl);  // nor is refilling this one: the memo stays as it is
  lbSsl->clear();
  std::vector<std::pair<std::string, TSslCertInfo*>> Lines;
  for (const auto& Binding : Config().SslCerts())
    Lines.emplace_back(Sys::Format("%s:%d", Binding->Ip(), Binding->Port()), Binding.get());
  FillSorted(*lbSsl, std::move(Lines));
}

void TForm1::ShowCertInfo() {
  // Cleared before the selection is checked, so losing the selection leaves no details of an
  // earlier binding behind.
  mmCertInfo->clear();
  const TSslCertInfo* Binding = SelectedSsl();
  if (Binding == nullptr) return;
  const std::string Store = Binding->CertificateStoreName();
  mmCertInfo->appendPlainText(ToQ("Certificate Store: " + Store));
  // The name is looked up in the store at each selection; a certificate missing from it shows as
  // "<Not found>" and the other lines still appear.
  mmCertInfo->appendPlainText(ToQ("Certificate Name: " + GetCertificateName(Store, Binding->Thumbprint())));
  mmCertInfo->appendPlainText(ToQ("Thumbprint: " + Binding->ThumbprintText()));
  mmCertInfo->appendPlainText(ToQ("App Id: " + Binding->AppId().ToString()));
}

void TForm1::btAddClick() {
  // The list is reread only when the dialog returns true; otherwise it keeps its selection.
  if (TfmNewReservation::Execute(Config(), this)) LoadReservationList();
}

void TForm1::btRemoveClick() {
  const TUrlAclInfo* Reservation = SelectedReservation();
  if (Reservation == nullptr) return;
  // A copy of the prefix, so that the question, the removal and the reload do not depend on the
  // reservation object once it is removed.
  const std::string Prefix = Reservation->UrlPrefix();
  if (!Confirmed(this, "Are you sure you want to remove the following reservation?\r\n" + Prefix)) return;
  Config().RemoveUrl(Prefix);
  LoadReservationList();
}

void TForm1::Button1Click() {
  if (TfmNewSsl::Execute(Config(), this)) LoadSslList();
}

void TForm1::Button2Click() {
  const TSslCertInfo* Binding = SelectedSsl();
  if (Binding == nullptr) return;
  // Address and port together identify the binding to remove. Both are copied first, so the
  // binding object is not needed after the question.
  const std::string Ip = Binding->Ip();
  const std::uint16_t Port = Binding->Port();
  if (!Confirmed(
          this, Sys::Format("Are you sure you want to remove the following SSL Certificate?%s%s:%d", "\r\n", Ip, Port)))
    return;
  Config().RemoveSsl(Ip, Port);
  LoadSslList();
}

void TForm1::btViewClick() {
  const TSslCertInfo* Binding = SelectedSsl();
  if (Binding == nullptr) return;
  // The store is a local that lives until the viewer has closed, so the certificate found in it
  // can be used for the whole call.
  const TCertStore Store = TCertStore::OpenSystemStore(Binding->CertificateStoreName());
  const TCertificate* Certificate = Store.FindBySha1(Binding->Thumbprint());
  // Here a missing certificate ends the action with an exception, because there is nothing to
  // view; ShowCertInfo only prints a placeholder in the same case.
  if (Certificate == nullptr) throw Sys::Exception("Certificate not found");
  TfmViewCertificate::Execute(*Certificate, this);
}

// The type must match the one LoadReservationList stores in this list, as the cast from the stored
// pointer is unchecked.
TUrlAclInfo* TForm1::SelectedReservation() const { return ObjectOf<TUrlAclInfo>(*lbReservations); }

TSslCertInfo* TForm1::SelectedSsl() const { return ObjectOf<TSslCertInfo>(*lbSsl); }

// Turns the access list of a descriptor into display names, in entry order. Text that does not
// parse, an invalid descriptor and one without a DACL all give an empty result. For example,
// "D:(A;;GX;;;WD)" has one entry, whose alias WD resolves to S-1-1-0; that account has no domain,
// so the result is the single name "Everyone".
std::vector<std::string> GetSddlAccounts(std::string_view Sddl) {
  const auto Descriptor = TSecurityDescriptor::FromSddl(Sddl, SDDL_REVISION_1);
  if (!Descriptor || !Descriptor->IsValid() || !Descriptor->Dacl) return {};
  std::vector<std::string> Accounts;
  // Inherited entries are left out: "D:(A;;GX;;;WD)(A;ID;GX;;;WD)" yields one account, not two.
  for (const TAccessEntry& Entry : ExplicitEntries(*Descriptor->Dacl)) {
    const auto Account = LookupAccountSid(Entry.Sid);
    // An unresolved SID still adds an empty string, so the result has one element for each
    // explicit entry. A resolved account with domain "HOST" and name "web" becomes "HOST/web".
    if (!Account || Account->Name.empty())
      Accounts.emplace_back();
    else
      Accounts.push_back(Account->Domain.empty() ? Account->Name : Account->Domain + "/" + Account->Name);
  }
  return Accounts;
}

std::string GetCertificateName(std::string_view StoreName, const Sys::TBytes& Thumbprint) {
  const TCertStore Store = TCertStore::OpenSystemStore(StoreName);
  const TCertificate* Certificate = Store.FindBySha1(Thumbprint);
  // The name is returned as a string of its own, copied before the local store goes away.
  return Certificate ? Certificate->DisplayName : "<Not found>";
}

}  // namespace Zeth
