// The wizard dialog. Positions are the form's design, in pixels at 96 dots per inch.
#include "design/wizard/ui/Zeth.ServerWizard.GeneralWizardForm.h"

#include <QEvent>
#include <QImage>
#include <QPainter>
#include <QTabBar>

#include <array>

#include "design/wizard/Zeth.ServerWizard.Configuration.h"
#include "design/wizard/Zeth.ServerWizard.Resources.h"
#include "platform/Sys.Exceptions.h"
#include "platform/Sys.Format.h"
#include "platform/Sys.Text.h"
#include "platform/ui/Sys.Forms.h"

namespace Zeth {
namespace {

using Sys::Forms::EventHandler;
using Sys::Forms::FromQ;
using Sys::Forms::ToQ;

// Builds a paged dialog at fixed pixel positions that collects project kinds, server address and
// database choices and hands them to a callback that does the creating. InitUI enables tabs by
// server kind and the paging methods skip disabled ones, so the enabled flags alone decide which
// pages a kind shows. FSettings and FProjectKinds stand behind the controls: they fill them once
// at construction, and are read back when a watched control loses focus and again before Create.
// After each step UpdateNextPrevButtons offers either Next or Create, in the same spot.
constexpr int ClientWidth = 555;
constexpr int ClientHeight = 338;
constexpr int HeadingHeight = 57;
constexpr int ButtonPanelHeight = 39;
// These indexes must match the order of the addTab calls in the constructor, because InitUI
// enables and disables tabs by them.
constexpr int PageKind = 0;
constexpr int PageSettings = 1;
constexpr int PageDatabase = 2;

// Logos and icons by server kind, in TServerKind order.
constexpr std::array<const char*, ServerKindCount> LogoResources = {"TAVIKIMAGE", "ORVIDIMAGE", "DALVETIMAGE",
                                                                    "CONNECTIONIMAGE"};
// Read with the same index as LogoResources. If ServerKindCount grows and an entry is not added,
// the array ends in a null pointer, which InitUI would pass on as a resource name.
constexpr std::array<const char*, ServerKindCount> IconResources = {"TAVIKICON", "ORVIDICON", "DALVETICON",
                                                                    "CONNECTIONICON"};

// Throws when the bytes do not decode as PNG, so a bad resource stops the form's construction
// instead of leaving a blank picture.
QPixmap ResourcePixmap(const char* Name) {
  const auto Bytes = PackageResources().Find(Name);
  QPixmap Pixmap;
  if (!Pixmap.loadFromData(Bytes.data(), static_cast<uint>(Bytes.size()), "PNG"))
    throw Sys::Exception(Sys::Format("Resource %s is no PNG image", Name));
  return Pixmap;
}

// Returns the widget with its own type, so creating, naming and placing fit in one expression. The
// position is relative to the parent.
template <class W>
W* At(W* Widget, const char* Name, int Left, int Top) {
  Widget->setObjectName(QString::fromLatin1(Name));
  Widget->move(Left, Top);
  return Widget;
}

// An auto-sized label, as the form's labels are.
QLabel* NewLabel(QWidget* Parent, const char* Name, const char* Caption, int Left, int Top) {
  auto* Label = At(new QLabel(QString::fromLatin1(Caption), Parent), Name, Left, Top);
  Label->adjustSize();
  return Label;
}

QCheckBox* NewCheck(QWidget* Parent, const char* Name, const char* Caption, int Top) {
  auto* Check = At(new QCheckBox(QString::fromLatin1(Caption), Parent), Name, 250, Top);
  Check->adjustSize();
  return Check;
}

// Left edge 321 and size 161 by 21 match the combo boxes of the database page, so fields line up
// from page to page.
QLineEdit* NewEdit(QWidget* Parent, const char* Name, int Top) {
  auto* Edit = At(new QLineEdit(Parent), Name, 321, Top);
  Edit->resize(161, 21);
  return Edit;
}

QPushButton* NewButton(QWidget* Parent, const char* Name, const char* Caption, int Left) {
  auto* Button = Sys::Forms::NewButton(Parent, Name, Caption);
  // Centred in the button panel: 7 above, 25 high and 7 below make its height of 39.
  Button->setGeometry(Left, 7, 75, 25);
  return Button;
}

}  // namespace

// The order matters: the controls are built, InitUI sets them up for the server kind, the settings
// are written into them, and only then are the signals connected, so filling the form does not run
// the handlers.
TZethGeneralWizardForm::TZethGeneralWizardForm(QWidget* Owner, TServerKind ServerKind, TCreateClicked CreateClicked,
                                               TGetServerName GetServerName)
    : QDialog(Owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                         Qt::WindowCloseButtonHint),
      FServerKind(ServerKind),
      FSettings(ServerKind),
      FProjectKinds{TProjectKind::pkVCL},
      FCreateClicked(std::move(CreateClicked)),
      FGetServerName(std::move(GetServerName)) {
  // Tests the members, since the parameters have been moved from. Both are later called without a
  // check, so an empty one is refused before any control is made.
  if (!FCreateClicked || !FGetServerName)
    throw Sys::Exception("Zeth General Wizard form constructor: essential callbacks are nil");

  // The form: a fixed dialog in the window colour, Tahoma of 11 pixels.
  setObjectName(QStringLiteral("ZethGeneralWizardForm"));
  setFixedSize(ClientWidth, ClientHeight);
  QFont Tahoma(QStringLiteral("Tahoma"));
  Tahoma.setPixelSize(11);
  setFont(Tahoma);
  QPalette Colours = palette();
  // Child widgets inherit this palette, so pages and panels share the colour, and InitUI fades the
  // logo into the same one.
  Colours.setColor(QPalette::Window, Colours.color(QPalette::Base));
  setPalette(Colours);
  setAutoFillBackground(true);

  pnlHeading = At(new QFrame(this), "pnlHeading", 0, 0);
  pnlHeading->resize(ClientWidth, HeadingHeight);
  pnlHeading->setAutoFillBackground(true);
  imgHeading = At(new QLabel(pnlHeading), "imgHeading", 16, 16);
  imgHeading->resize(32, 32);
  lblHeading = At(new QLabel(pnlHeading), "lblHeading", 54, 16);
  lblHeading->resize(275, 32);
  lblHeading->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);

  pcPages = At(new QTabWidget(this), "pcPages", 0, HeadingHeight);
  pcPages->setTabPosition(QTabWidget::South);
  // 338 - 57 - 39 leaves 242 pixels between the panels; FormShow replaces this geometry once the
  // tabs are hidden.
  pcPages->resize(ClientWidth, ClientHeight - HeadingHeight - ButtonPanelHeight);
  tsKind = new QWidget;
  tsSettings = new QWidget;
  tsDatabase = new QWidget;
  pcPages->addTab(tsKind, QStringLiteral("Kind"));
  pcPages->addTab(tsSettings, QStringLiteral("Settings"));
  pcPages->addTab(tsDatabase, QStringLiteral("Database"));
  tsKind->setObjectName(QStringLiteral("tsKind"));
  tsSettings->setObjectName(QStringLiteral("tsSettings"));
  tsDatabase->setObjectName(QStringLiteral("tsDatabase"));
  for (QWidget* Page : {tsKind, tsSettings, tsDatabase}) Page->setAutoFillBackground(true);  // in the window colour

  lblKind = NewLabel(tsKind, "lblKind", "Kind of server(s)", 240, 16);
  imgLogo = At(new QLabel(tsKind), "imgLogo", 32, 1);
  imgLogo->resize(176, 176);
  imgLogo->setScaledContents(true);
  cbVCL = NewCheck(tsKind, "cbVCL", "VCL", 40);
  cbVCL->setChecked(true);
  cbFMX = NewCheck(tsKind, "cbFMX", "FMX", 63);
  cbService = NewCheck(tsKind, "cbService", "Service", 86);
  cbConsole = NewCheck(tsKind, "cbConsole", "Console", 109);

  lblSettings = NewLabel(tsSettings, "lblSettings", "Server settings", 240, 16);
  lblHostName = NewLabel(tsSettings, "lblHostName", "Host name:", 250, 41);
  lblPort = NewLabel(tsSettings, "lblPort", "Port:", 250, 68);
  lblPath = NewLabel(tsSettings, "lblPath", "Path:", 250, 95);
  edHostName = NewEdit(tsSettings, "edHostName", 38);
  edPort = NewEdit(tsSettings, "edPort", 65);
  edPath = NewEdit(tsSettings, "edPath", 92);

  lblDatabase = NewLabel(tsDatabase, "lblDatabase", "Database", 240, 16);
  lblDriver = NewLabel(tsDatabase, "lblDriver", "Driver:", 250, 41);
  lblSQLDialect = NewLabel(tsDatabase, "lblSQLDialect", "SQL dialect:", 250, 67);
  cmbDatabaseDriver = At(new QComboBox(tsDatabase), "cmbDatabaseDriver", 321, 38);
  cmbDatabaseDriver->resize(161, 21);
  cmbSQLDialect = At(new QComboBox(tsDatabase), "cmbSQLDialect", 321, 65);
  cmbSQLDialect->resize(161, 21);
  // The user may type a dialect that is not in the list; NoInsert keeps such text from becoming a
  // list entry on Enter.
  cmbSQLDialect->setEditable(true);
  cmbSQLDialect->setInsertPolicy(QComboBox::NoInsert);

  pnlButtons = At(new QFrame(this), "pnlButtons", 0, ClientHeight - ButtonPanelHeight);
  pnlButtons->resize(ClientWidth, ButtonPanelHeight);
  pnlButtons->setAutoFillBackground(true);
  auto* Line = At(new QFrame(pnlButtons), "bvlButtons", 0, 0);
  Line->resize(ClientWidth, 2);
  Line->setFrameShape(QFrame::HLine);
  Line->setFrameShadow(QFrame::Sunken);
  btnPrev = NewButton(pnlButtons, "btnPrev", "Previous", 214);
  btnNext = NewButton(pnlButtons, "btnNext", "Next", 295);
  btnCreate = NewButton(pnlButtons, "btnCreate", "Create", 383);
  btnCreate->setDefault(true);
  btnCancel = NewButton(pnlButtons, "btnCancel", "Cancel", 464);

  InitUI();
  UpdateUIFromSettings();
  const std::string Name = FGetServerName();
  setWindowTitle(ToQ("New " + Name + " Server"));
  lblHeading->setText(
      ToQ("New " + Name + (FServerKind == TServerKind::skStandAloneConnModule ? " Module" : " Server")));

  connect(btnPrev, &QPushButton::clicked, this, EventHandler([this] { btnPrevClick(); }));
  connect(btnNext, &QPushButton::clicked, this, EventHandler([this] { btnNextClick(); }));
  connect(btnCreate, &QPushButton::clicked, this, EventHandler([this] { btnCreateClick(); }));
  connect(btnCancel, &QPushButton::clicked, this, EventHandler([this] { btnCancelClick(); }));
  // Connected after InitUI, so choosing the initial driver there does not also choose a dialect.
  connect(cmbDatabaseDriver, &QComboBox::currentIndexChanged, this,
          EventHandler([this] { cmbDatabaseDriverChange(); }));
  // The combo boxes are not watched; their values are read together with the rest at the next
  // update, at the latest on Create.
  for (QWidget* Control :
       std::initializer_list<QWidget*>{cbVCL, cbFMX, cbService, cbConsole, edHostName, edPort, edPath})
    Control->installEventFilter(this);
}

// Runs once, after all controls exist. skTavik gets the pages Kind and Settings,
// skStandAloneConnModule only Database, and the other kinds all three.
void TZethGeneralWizardForm::InitUI() {
  const bool HasDatabase = FServerKind != TServerKind::skTavik;
  for (QWidget* W :
       std::initializer_list<QWidget*>{lblDatabase, lblDriver, lblSQLDialect, cmbDatabaseDriver, cmbSQLDialect})
    W->setVisible(HasDatabase);
  cmbDatabaseDriver->setEnabled(HasDatabase);
  cmbSQLDialect->setEnabled(HasDatabase);
  pcPages->setTabEnabled(PageDatabase, HasDatabase);
  const bool MakesServers = FServerKind != TServerKind::skStandAloneConnModule;
  pcPages->setTabEnabled(PageSettings, MakesServers);
  pcPages->setTabEnabled(PageKind, MakesServers);
  // Must follow the enabling above, since the first enabled tab depends on it: 2 for
  // skStandAloneConnModule, 0 otherwise.
  pcPages->setCurrentIndex(GetFirstTabIndex());

  for (const auto& Driver : DatabaseDrivers) cmbDatabaseDriver->addItem(ToQ(Driver.UIName));
  // The combo was empty and filled in table order, so the table index is also the item index.
  // Without a match the first driver stays current.
  for (std::size_t I = 0; I < DatabaseDrivers.size(); ++I)
    if (Sys::SameText(DatabaseDrivers[I].UIName, "FireDAC")) cmbDatabaseDriver->setCurrentIndex(static_cast<int>(I));
  for (const auto Dialect : SQLDialects) cmbSQLDialect->addItem(ToQ(Dialect));
  // Adding the first item to an empty combo box selects it; this undoes that, so no dialect is
  // preset.
  cmbSQLDialect->setCurrentIndex(-1);
  UpdateNextPrevButtons();

  // The logo, faded to half into the window colour.
  const auto Kind = static_cast<std::size_t>(FServerKind);
  // A kind beyond the enumerators would index past the ends of the resource arrays, so such a form
  // stays without pictures.
  if (Kind < ServerKindCount) {
    FLogo = ResourcePixmap(LogoResources[Kind]);
    QImage Faded(FLogo.size(), QImage::Format_ARGB32);
    Faded.fill(palette().color(QPalette::Window));
    QPainter Painter(&Faded);
    // The logo is drawn over the window colour at about half strength: a black pixel on white
    // comes out near 127.
    Painter.setOpacity(128.0 / 255.0);
    Painter.drawPixmap(0, 0, FLogo);
    // Painting must be finished before the image is turned into a pixmap.
    Painter.end();
    imgLogo->setPixmap(QPixmap::fromImage(Faded));
    imgHeading->setPixmap(ResourcePixmap(IconResources[Kind])
                              .scaled(imgHeading->size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
  }
  ShowLogoOnActiveTab();

  const TFont& Super = TWindowsPlatformFonts::FSuperHeadingFont();
  lblHeading->setFont(Super.Font);
  // Without a valid colour the label keeps the one from the form's palette.
  if (Super.Color.isValid()) {
    QPalette P = lblHeading->palette();
    P.setColor(QPalette::WindowText, Super.Color);
    lblHeading->setPalette(P);
  }
  for (QLabel* Section : {lblKind, lblSettings, lblDatabase})
    AssignHeading(*Section, TWindowsPlatformFonts::FHeadingFont());
}

// Keeps the label's bottom edge in place while the font changes its height. A label at top 16 and
// 14 high ends at 30; if the new font makes it 20 high it moves to top 10, so it grows upwards and
// not into the controls below.
void TZethGeneralWizardForm::AssignHeading(QLabel& Label, const TFont& Font) {
  const int Bottom = Label.y() + Label.height();
  Label.setFont(Font.Font);
  if (Font.Color.isValid()) {
    QPalette P = Label.palette();
    P.setColor(QPalette::WindowText, Font.Color);
    Label.setPalette(P);
  }
  Label.adjustSize();
  Label.move(Label.x(), Bottom - Label.height());
}

// Runs on every show, not just the first; FormShow sets absolute positions, so repeating it gives
// the same layout.
void TZethGeneralWizardForm::showEvent(QShowEvent* Event) {
  QDialog::showEvent(Event);
  EventHandler([this] { FormShow(); })();
}

void TZethGeneralWizardForm::FormShow() {
  // No visible tabs: the pages' frame reaches past the form's edges and under both panels.
  if (auto* Tabs = pcPages->findChild<QTabBar*>()) Tabs->hide();
  // Top is 57 - 4 = 53 and the height 299 - 57 + 28 = 270, so the pages end at 323, 24 pixels
  // under the button panel. They also reach 4 pixels past the left and right edges, which puts the
  // frame out of sight.
  const int Top = pnlHeading->y() + pnlHeading->height() - 4;
  pcPages->setGeometry(-4, Top, width() + 8, pnlButtons->y() - (pnlHeading->y() + pnlHeading->height()) + 28);
  // The pages now overlap both panels, which must be stacked above them to stay visible and
  // clickable.
  pnlHeading->raise();
  pnlButtons->raise();
  UpdateNextPrevButtons();
}

// Only observes: the event is passed on, so the control still handles its own loss of focus.
// Switching to another window also sends FocusOut and stores the settings.
bool TZethGeneralWizardForm::eventFilter(QObject* Watched, QEvent* Event) {
  if (Event->type() == QEvent::FocusOut) EventHandler([this] { ControlExit(); })();
  return QDialog::eventFilter(Watched, Event);
}

void TZethGeneralWizardForm::ControlExit() { UpdateSettingsFromUI(); }

void TZethGeneralWizardForm::UpdateNextPrevButtons() {
  // Next takes Create's place, and Previous goes 6 pixels to its left: 383 - 6 - 75 = 302.
  btnNext->move(btnCreate->pos());
  btnPrev->move(btnNext->x() - 6 - btnPrev->width(), btnNext->y());
  const bool HasNext = GetNextTabIndex() >= 0;
  btnPrev->setEnabled(GetPrevTabIndex() >= 0);
  btnNext->setEnabled(HasNext);
  btnNext->setVisible(HasNext);
  // Exactly one of Next and Create is visible. Create is the default button, so it is disabled as
  // well as hidden until the last enabled page.
  btnCreate->setVisible(!HasNext);
  btnCreate->setEnabled(!HasNext);
  ShowLogoOnActiveTab();
}

// One label serves all pages and moves to the current one. Changing the parent hides a widget and
// resets its position, hence the move and the show; lowering it keeps it behind the page's
// controls.
void TZethGeneralWizardForm::ShowLogoOnActiveTab() {
  QWidget* Page = pcPages->currentWidget();
  if (Page == nullptr || imgLogo->parentWidget() == Page) return;
  imgLogo->setParent(Page);
  imgLogo->move(32, 1);
  imgLogo->lower();
  imgLogo->show();
}

int TZethGeneralWizardForm::GetFirstTabIndex() const {
  for (int I = 0; I < pcPages->count(); ++I)
    if (pcPages->isTabEnabled(I)) return I;
  return -1;
}

// Returns -1 when no enabled page follows, which marks the last page. For skTavik on Settings,
// index 1, page 2 is disabled, so the result is -1 and Create appears.
int TZethGeneralWizardForm::GetNextTabIndex() const {
  for (int I = pcPages->currentIndex() + 1; I < pcPages->count(); ++I)
    if (pcPages->isTabEnabled(I)) return I;
  return -1;
}

// The same search downwards; -1 disables Previous. For skStandAloneConnModule at index 2 both
// lower pages are disabled, so there is no way back.
int TZethGeneralWizardForm::GetPrevTabIndex() const {
  for (int I = pcPages->currentIndex() - 1; I >= 0; --I)
    if (pcPages->isTabEnabled(I)) return I;
  return -1;
}

// Accepts the -1 of the search methods and then does nothing.
void TZethGeneralWizardForm::GoToPage(int Index) {
  if (Index < 0) return;
  // Painting is held back until the page has changed and the logo has moved, so no half-finished
  // page is seen.
  pcPages->setUpdatesEnabled(false);
  struct TRedraw {
    QWidget* Pages;
    ~TRedraw() { Pages->setUpdatesEnabled(true); }  // also when an exception passes
  } Redraw{pcPages};
  pcPages->setCurrentIndex(Index);
  ShowLogoOnActiveTab();
}

void TZethGeneralWizardForm::btnPrevClick() {
  GoToPage(GetPrevTabIndex());
  // Paints the new page at once, before the buttons change, instead of waiting for the event loop.
  pcPages->repaint();
  UpdateNextPrevButtons();
}

void TZethGeneralWizardForm::btnNextClick() {
  GoToPage(GetNextTabIndex());
  pcPages->repaint();
  UpdateNextPrevButtons();
}

// Reads all controls at once, whichever was left. The texts are taken as typed; the port is not
// checked for being a number.
void TZethGeneralWizardForm::UpdateSettingsFromUI() {
  FSettings.FServerHostname = FromQ(edHostName->text());
  FSettings.FServerPort = FromQ(edPort->text());
  FSettings.FServerPath = FromQ(edPath->text());
  // Built up from empty, so clearing a box removes its kind. With no box checked the set is empty
  // and is handed on as such.
  TProjectKinds Kinds;
  const std::pair<QCheckBox*, TProjectKind> Checks[] = {{cbVCL, TProjectKind::pkVCL},
                                                        {cbFMX, TProjectKind::pkFMX},
                                                        {cbService, TProjectKind::pkService},
                                                        {cbConsole, TProjectKind::pkConsole}};
  for (const auto& [Check, Kind] : Checks)
    if (Check->isChecked()) Kinds.Include(Kind);
  FProjectKinds = Kinds;
  // The driver's shown name is the key for both lookups, so name, type and uses describe the same
  // driver. This also runs for skTavik, whose hidden combo box still has a current item.
  const std::string Driver = FromQ(cmbDatabaseDriver->currentText());
  FSettings.FDatabaseDriver = Driver;
  FSettings.FDatabaseDriverType = GetDataBaseDriverTypeFromUI(Driver);
  FSettings.FDatabaseDriverUses = GetUsesForDatabaseUIName(Driver);
  // For an editable combo box this is the text in the edit field, so a typed dialect counts as
  // well as a chosen one.
  FSettings.FSQLDialect = FromQ(cmbSQLDialect->currentText());
}

// Leaves the database combo boxes as InitUI set them. The path comes from the getter, and the next
// read back stores what it returned in FServerPath.
void TZethGeneralWizardForm::UpdateUIFromSettings() {
  edHostName->setText(ToQ(FSettings.FServerHostname));
  edPort->setText(ToQ(FSettings.FServerPort));
  edPath->setText(ToQ(FSettings.GetServerPath()));
  cbVCL->setChecked(FProjectKinds.Contains(TProjectKind::pkVCL));
  cbFMX->setChecked(FProjectKinds.Contains(TProjectKind::pkFMX));
  cbService->setChecked(FProjectKinds.Contains(TProjectKind::pkService));
  cbConsole->setChecked(FProjectKinds.Contains(TProjectKind::pkConsole));
}

void TZethGeneralWizardForm::cmbDatabaseDriverChange() {
  const std::string Preferred = GetPreferredSQLDialectForDatabase(FromQ(cmbDatabaseDriver->currentText()));
  if (!Preferred.empty()) {
    // The match ignores case but needs the whole text; a preferred dialect that is not listed
    // gives -1 and selects nothing.
    cmbSQLDialect->setCurrentIndex(cmbSQLDialect->findText(ToQ(Preferred), Qt::MatchFixedString));
    return;
  }
  cmbSQLDialect->setCurrentIndex(-1);
  // A typed dialect can stand there while the index is already -1; setting -1 again would then
  // change nothing, so the text is cleared separately.
  cmbSQLDialect->clearEditText();
}

void TZethGeneralWizardForm::btnCreateClick() {
  // Needed although leaving a field stores the settings: Enter can trigger Create without moving
  // the focus, and the combo boxes are not watched.
  UpdateSettingsFromUI();
  // When the callback returns false the dialog stays open with its entries, so the user can
  // correct them and try again.
  if (FCreateClicked(FServerKind, FSettings, FProjectKinds)) accept();
}

void TZethGeneralWizardForm::btnCancelClick() { reject(); }

}  // namespace Zeth
