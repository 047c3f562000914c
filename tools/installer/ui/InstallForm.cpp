// The installer's main window.
#include "tools/installer/ui/InstallForm.h"

#include <QApplication>
#include <QCloseEvent>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <system_error>

#include "platform/Sys.DB.h"
#include "platform/Sys.DateTime.h"
#include "platform/Sys.Exceptions.h"
#include "platform/Sys.Format.h"
#include "platform/ui/Sys.Forms.h"
#include "tools/installer/Pelk.DelphiUtils.h"
#include "tools/installer/Pelk.FileUtils.h"
#include "tools/installer/Pelk.Installer.h"
#include "tools/installer/Pelk.Libraries.h"
#include "tools/installer/Pelk.Log.FileListener.h"
#include "tools/installer/Pelk.Log.Manager.h"
#include "tools/installer/Pelk.Uninstaller.h"
#include "tools/installer/ui/Pelk.Installer.ProgressForm.h"

namespace Pelk {

namespace {

using Sys::Forms::EventHandler;
using Sys::Forms::FromQ;
using Sys::Forms::MessageDlg;
using Sys::Forms::NewList;
using Sys::Forms::TModalResult;
using Sys::Forms::TMsgDlgBtn;
using Sys::Forms::TMsgDlgType;
using Sys::Forms::ToQ;

// The role under which list items keep their value: a library pointer in lbLibraries, an
// enumeration number in the two check lists. Writers and readers must use the same role.
constexpr int DataRole = Qt::UserRole;

QLabel* NewLabel(const char* Name, const char* Caption, QWidget* Parent) {
  auto* Label = new QLabel(QString::fromLatin1(Caption), Parent);
  Label->setObjectName(QString::fromLatin1(Name));
  return Label;
}

// The constructor puts the item into List at once, and List owns it. The check state and data set
// afterwards therefore already emit itemChanged, which is why the callers block the list's signals
// while they fill it.
void AddCheckedItem(QListWidget& List, std::string_view Text, int Data, bool Checked) {
  auto* Item = new QListWidgetItem(ToQ(Text), &List);
  Item->setFlags(Item->flags() | Qt::ItemIsUserCheckable);
  Item->setCheckState(Checked ? Qt::Checked : Qt::Unchecked);
  Item->setData(DataRole, Data);
}

// The data of the ticked items of a check list, as a set of their enumeration.
template <class E, class TBits>
Sys::TEnumSet<E, TBits> TickedItems(const QListWidget& List) {
  Sys::TEnumSet<E, TBits> Result;
  for (int I = 0; I < List.count(); ++I)
    if (List.item(I)->checkState() == Qt::Checked) Result.Include(static_cast<E>(List.item(I)->data(DataRole).toInt()));
  return Result;
}

// The height in which List shows its rows (one at least) without scrolling.
int HeightForRows(const QListWidget& List) {
  // The first row's height stands for all rows. Three rows of 14 pixels in a frame 1 pixel wide
  // give 3 * 14 + 2 = 44; an empty list gets the height of one line of text.
  const int Row = List.count() > 0 ? List.sizeHintForRow(0) : List.fontMetrics().height();
  return std::max(List.count(), 1) * Row + 2 * List.frameWidth();
}

TDelphiIDEInfo& IDE(TDelphiVersion Version) { return TDelphiInfo::Instance().GetIDE(Version); }

// These two wrappers share one signature so that SomeVersionLacksSDK and CheckSDK can take either
// as their IsInstalled argument.
bool AndroidSDKInstalled(TDelphiVersion Version) { return IDE(Version).IsAndroidSDKInstalled(); }
bool Linux64SDKInstalled(TDelphiVersion Version) { return IDE(Version).IsLinux64SDKInstalled(); }

// Whether a ticked version that can target Platform lacks its SDK.
bool SomeVersionLacksSDK(TDelphiVersions Versions, TDelphiPlatformType Platform,
                         bool (*IsInstalled)(TDelphiVersion Version)) {
  for (std::size_t V = 0; V < DelphiVersionCount; ++V) {
    const auto Version = static_cast<TDelphiVersion>(V);
    if (Versions.Contains(Version) && IDEPlatforms[Version].Contains(Platform) && !IsInstalled(Version)) return true;
  }
  return false;
}

// Ends the operation without a message when the user did not press OK.
void ContinueOnOk(TModalResult Answer) {
  // Any answer but OK counts as a refusal. The exception unwinds through the check that asked and
  // through DoInstall or DoUninstall, so the checks need no result for their callers to test.
  if (Answer != TModalResult::mrOk) throw Sys::EAbort();
}

}  // namespace

TfmInstallForm::TfmInstallForm(QWidget* Parent)
    : QWidget(Parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint) {
  setObjectName(QStringLiteral("fmInstallForm"));
  setWindowTitle(QStringLiteral("Zeth Installer"));
  QFont Tahoma(QStringLiteral("Tahoma"));
  Tahoma.setPixelSize(11);
  setFont(Tahoma);
  resize(253, 320);

  Panel1 = new QFrame(this);
  Panel1->setObjectName(QStringLiteral("Panel1"));
  Label1 = NewLabel("Label1", "Select Library:", Panel1);
  lbLibraries = NewList(Panel1, "lbLibraries");
  Label2 = NewLabel("Label2", "Select IDEs:", Panel1);
  lbVersions = NewList(Panel1, "lbVersions");
  Label3 = NewLabel("Label3", "Select Platforms to Install:", Panel1);
  lbPlatforms = NewList(Panel1, "lbPlatforms");
  btInstall = Sys::Forms::NewButton(Panel1, "btInstall", "Install/Rebuild");
  // The library list stays in use while hidden: its selection, set by SelectLibrary, is where
  // SelectedLibrary gets its answer.
  Label1->hide();
  lbLibraries->hide();
  Label3->hide();

  auto* PanelLayout = new QVBoxLayout(Panel1);
  PanelLayout->addWidget(Label1);
  PanelLayout->addWidget(lbLibraries);
  PanelLayout->addWidget(Label2);
  // The stretch factor gives the IDE list the spare height, while FitListsToRows fixes the height
  // of the platform list.
  PanelLayout->addWidget(lbVersions, 1);
  PanelLayout->addWidget(Label3);
  PanelLayout->addWidget(lbPlatforms);
  PanelLayout->addWidget(btInstall);
  auto* FormLayout = new QVBoxLayout(this);
  FormLayout->setContentsMargins(0, 0, 0, 0);
  FormLayout->addWidget(Panel1);

  // Changes run down one chain: a new library refills the versions, a changed version tick refills
  // the platforms, and that refill ends in UpdateActions. A changed platform tick affects nothing
  // but the button, so it goes there directly.
  connect(lbLibraries, &QListWidget::itemSelectionChanged, this, EventHandler([this] { lbLibrariesClick(); }));
  connect(lbVersions, &QListWidget::itemChanged, this, EventHandler([this] { lbVersionsClickCheck(); }));
  connect(lbPlatforms, &QListWidget::itemChanged, this, EventHandler([this] { UpdateActions(); }));
  connect(btInstall, &QPushButton::clicked, this, EventHandler([this] { btInstallClick(); }));

  Sys::Forms::CenterOnScreen(*this);
  // This has to come last: FormCreate fills the lists and ends in UpdateActions, which touches
  // btInstall, so the widgets must exist by then.
  EventHandler([this] { FormCreate(); })();
}

TfmInstallForm::~TfmInstallForm() {
  // Errors of whatever outlives the window go to the default handling again.
  Sys::SetApplicationExceptionHandler(nullptr);
}

void TfmInstallForm::FormCreate() {
  // The handler holds a bare pointer to this form, so the destructor has to take it out again. It
  // is set before the lists are filled.
  Sys::SetApplicationExceptionHandler([this](const std::exception_ptr& Error) { HandleException(Error); });
  FillLibraries();
}

// Rebuilds the chain from the top. No row is selected here, and because the list's signals are
// blocked during the refill, FillVersions is called by hand afterwards to bring the lower lists in
// line.
void TfmInstallForm::FillLibraries() {
  {
    const QSignalBlocker NoClicks(lbLibraries);  // refilling the list is no click in it
    lbLibraries->clear();
    for (const auto& Library : GetLibraries()) {
      if (!Library->InstallInfo().IsAvailable) continue;
      auto* Item = new QListWidgetItem(ToQ(Library->GetDisplayName()), lbLibraries);
      // The item only borrows the library, which stays owned by the table from GetLibraries, so
      // the table must outlive the items. SelectedLibrary casts the pointer back to
      // TLibraryConfig, so nothing else may be stored under this role.
      Item->setData(DataRole, QVariant::fromValue(static_cast<const void*>(Library.get())));
    }
  }
  FillVersions();
}

void TfmInstallForm::SelectLibrary(std::string_view LibId) {
  // The lookup comes before any change, so an unknown LibId leaves the lists and the title as they
  // were. FillLibraries then leaves out unavailable libraries, so one that is in the table but not
  // in the list reaches the second exception at the end.
  const TLibraryConfig* Library = GetLibraries().Find(LibId);
  if (Library == nullptr) throw Sys::Exception(Sys::Format("Library \"%s\" does not exist.", LibId));
  FillLibraries();
  for (int I = 0; I < lbLibraries->count(); ++I) {
    if (lbLibraries->item(I)->data(DataRole).value<const void*>() != Library) continue;
    {
      // Without the blocker, selecting the row would run FillVersions through lbLibrariesClick,
      // and the call below would run it a second time.
      const QSignalBlocker NoClicks(lbLibraries);
      lbLibraries->setCurrentRow(I);
    }
    setWindowTitle(ToQ(Sys::Format("%s Installer", Library->GetDisplayName())));
    FillVersions();
    return;
  }
  throw Sys::Exception(Sys::Format("Library \"%s\" is not available.", LibId));
}

const TLibraryConfig* TfmInstallForm::SelectedLibrary() const {
  const auto Selected = lbLibraries->selectedItems();
  if (Selected.isEmpty()) return nullptr;
  return static_cast<const TLibraryConfig*>(Selected.front()->data(DataRole).value<const void*>());
}

// Offers the versions the library supports and this machine has, all ticked, so a refill discards
// what the user had unticked. Without a selected library the list stays empty, and FillPlatforms
// then empties its list as well.
void TfmInstallForm::FillVersions() {
  {
    const QSignalBlocker NoChecks(lbVersions);  // the platforms follow once, below
    lbVersions->clear();
    if (const TLibraryConfig* Library = SelectedLibrary()) {
      for (std::size_t V = 0; V < DelphiVersionCount; ++V) {
        const auto Version = static_cast<TDelphiVersion>(V);
        if (!Library->SupportedVersions().Contains(Version)) continue;
        // An IDE with C++Builder but no Delphi counts only if the library supports C++Builder; an
        // installed Delphi is enough by itself.
        if (IDE(Version).IsDelphiInstalled() || (IDE(Version).IsCBuilderInstalled() && Library->SupportsCBuilder()))
          AddCheckedItem(*lbVersions, IDEDisplayNames[Version], static_cast<int>(Version), true);
      }
    }
  }
  FillPlatforms();
}

// Offers the union of the platforms the library supports in the ticked versions. If one version
// allows Win32 and another Win32 and Win64, both platforms are listed once. The list is built anew
// each time, so changing a version tick also resets the user's platform ticks.
void TfmInstallForm::FillPlatforms() {
  {
    const QSignalBlocker NoChecks(lbPlatforms);
    lbPlatforms->clear();
    const TLibraryConfig* Library = SelectedLibrary();
    const TDelphiVersions Versions = SelectedVersions();
    if (Library != nullptr && !Versions.IsEmpty()) {
      TDelphiPlatformTypes Platforms;
      // The starting value is never used for a label: at least one version is ticked here, so the
      // loop overwrites it. The loop runs upwards, so Highest ends as the ticked version with the
      // largest enumeration value, and the platform names below are those of that version.
      TDelphiVersion Highest = TDelphiVersion::d7;
      for (std::size_t V = 0; V < DelphiVersionCount; ++V) {
        const auto Version = static_cast<TDelphiVersion>(V);
        if (!Versions.Contains(Version)) continue;
        Platforms = TDelphiPlatformTypes::FromBits(Platforms.Bits() | Library->SupportedPlatforms(Version).Bits());
        Highest = Version;
      }
      for (std::size_t P = 0; P < DelphiPlatformCount; ++P) {
        const auto Platform = static_cast<TDelphiPlatformType>(P);
        if (!Platforms.Contains(Platform)) continue;
        // A platform whose SDK is missing in a ticked version that can target it is still listed,
        // but unticked. The user can tick it anyway; CheckSDK then asks before the installation.
        bool Ticked = true;
        if (Platform == TDelphiPlatformType::Android)
          Ticked = !SomeVersionLacksSDK(Versions, Platform, AndroidSDKInstalled);
        else if (Platform == TDelphiPlatformType::Linux64)
          Ticked = !SomeVersionLacksSDK(Versions, Platform, Linux64SDKInstalled);
        AddCheckedItem(*lbPlatforms, GetPlatformId(Highest, Platform), static_cast<int>(Platform), Ticked);
      }
    }
  }
  // Both calls need the finished list: the height depends on its rows and the button on its ticks.
  // The blocked signals have not updated the button on the way.
  FitListsToRows();
  UpdateActions();
}

void TfmInstallForm::FitListsToRows() {
  // The platform list, eight rows at most, shows all of them; the IDE list takes the rest
  // of the window and scrolls when it holds more rows than fit.
  lbPlatforms->setFixedHeight(HeightForRows(*lbPlatforms));
}

void TfmInstallForm::lbLibrariesClick() { FillVersions(); }

void TfmInstallForm::lbVersionsClickCheck() { FillPlatforms(); }

void TfmInstallForm::btInstallClick() { DoInstall(); }

TDelphiVersions TfmInstallForm::SelectedVersions() const {
  return TickedItems<TDelphiVersion, std::uint16_t>(*lbVersions);
}

TDelphiPlatformTypes TfmInstallForm::SelectedPlatforms() const {
  return TickedItems<TDelphiPlatformType, std::uint8_t>(*lbPlatforms);
}

void TfmInstallForm::UpdateActions() {
  // The FInstalling test matters because the progress window processes events during an
  // installation. Without it, a click on the button could start a second installation inside the
  // first.
  btInstall->setEnabled(!FInstalling && SelectedLibrary() != nullptr && !SelectedVersions().IsEmpty() &&
                        !SelectedPlatforms().IsEmpty());
}

std::string TfmInstallForm::LogFileName(const TLibraryConfig& Library) {
  return CombinePath(Library.InstallInfo().RootDir,
                     Sys::Format("setup/install_%s.log", Sys::FormatDateTime("yyyy_mm_dd", Sys::Date())));
}

void TfmInstallForm::AttachLogFile(const TLibraryConfig& Library) {
  const std::string FileName = LogFileName(Library);
  std::error_code Error;
  // An existing directory is no error here. The error_code overload reports a failure without
  // throwing, so it can be raised as EInOutError with the directory's name. The listener is set
  // last, so after such a failure the logger keeps the one it had.
  std::filesystem::create_directories(ExtractFileDir(FileName), Error);
  if (Error) throw Sys::EInOutError(Error.message() + ": " + ExtractFileDir(FileName));
  TLogManager::GetLogger()->SetListener(std::make_shared<TTextFileLogListener>(FileName));
}

void TfmInstallForm::CheckIDEsNotRunning() {
  if (FAllowIDERunning) return;
  const TDelphiVersions Versions = SelectedVersions();
  for (std::size_t V = 0; V < DelphiVersionCount; ++V) {
    const auto Version = static_cast<TDelphiVersion>(V);
    if (!Versions.Contains(Version)) continue;
    // The state is queried again after each OK, so the box returns until the IDE is closed. Any
    // other answer leaves the loop through the exception in ContinueOnOk.
    while (IDE(Version).IsIDERunning())
      ContinueOnOk(MessageDlg("Delphi/C++Builder is running. Please close it and click \"Ok\" to continue",
                              TMsgDlgType::mtInformation, {TMsgDlgBtn::mbOK, TMsgDlgBtn::mbCancel}, this));
  }
}

// Question is a format text whose one "%s" takes the IDE's name. Unlike the check for running
// IDEs, this asks once per version and accepts OK as consent: with two ticked versions lacking the
// SDK, two boxes appear, and the platform stays selected after both are confirmed.
void TfmInstallForm::CheckSDK(TDelphiPlatformType Platform, std::string_view Question,
                              bool (*IsInstalled)(TDelphiVersion Version)) {
  if (!SelectedPlatforms().Contains(Platform)) return;
  const TDelphiVersions Versions = SelectedVersions();
  for (std::size_t V = 0; V < DelphiVersionCount; ++V) {
    const auto Version = static_cast<TDelphiVersion>(V);
    if (!Versions.Contains(Version) || !IDEPlatforms[Version].Contains(Platform) || IsInstalled(Version)) continue;
    ContinueOnOk(MessageDlg(Sys::Format(Question, IDEDisplayNames[Version]), TMsgDlgType::mtWarning,
                            {TMsgDlgBtn::mbOK, TMsgDlgBtn::mbCancel}, this));
  }
}

void TfmInstallForm::CheckAndroidSDK() {
  CheckSDK(TDelphiPlatformType::Android,
           "Android SDK is not properly installed in %s. Please unselect Android platform otherwise installer might "
           "fail.\r\nAre you sure you want to continue with Android platform selected?",
           AndroidSDKInstalled);
}

void TfmInstallForm::CheckLinux64SDK() {
  CheckSDK(TDelphiPlatformType::Linux64,
           "Linux64 SDK is not properly installed in %s. Please unselect Linux64 platform otherwise installer might "
           "fail.\r\nAre you sure you want to continue with Linux64 platform selected?",
           Linux64SDKInstalled);
}

void TfmInstallForm::DoInstall() {
  const TLibraryConfig* Library = SelectedLibrary();
  if (Library == nullptr) return;  // the button is enabled only with one
  // The log is attached before the checks, so it is in place for whatever follows. The checks come
  // before the progress window and the installer are created, so a cancelled question leaves
  // nothing to undo.
  AttachLogFile(*Library);
  CheckIDEsNotRunning();
  CheckAndroidSDK();
  CheckLinux64SDK();

  // However the installation ends, the button comes back and the progress window goes.
  struct TRestore {
    TfmInstallForm& Form;
    ~TRestore() {
      Form.FInstalling = false;
      Form.UpdateActions();
    }
  } Restore{*this};
  // The order of these locals matters, since they are destroyed in reverse: the installer first,
  // then the progress window its callbacks refer to, and last Restore, which enables the button
  // again. This also holds when Install throws.
  auto Progress = std::make_unique<TfmInstallProgressForm>(this);
  TLibraryInstaller Installer(*Library);
  // The progress window stays hidden until the installer reports its number of steps. FInstalling
  // is set here too and cleared by Restore.
  Installer.SetBeforeInstall([this, &Progress](int StepCount) {
    Progress->Start(StepCount);
    FInstalling = true;
    UpdateActions();
  });
  Installer.SetBeforePlatformInstall([&Progress](TDelphiVersion Version, TDelphiPlatformType Platform) {
    // The bar moves before the work it announces: with a StepCount of 4 it stands at 1 while the
    // first platform is being installed.
    Progress->StepIt();
    Progress->Log(Sys::Format("Installing in %s (%s)...", IDEDisplayNames[Version], GetPlatformId(Version, Platform)));
  });
  TLibraryInstallOptions Options;
  Options.AllowIDERunning = FAllowIDERunning;
  Options.Versions = SelectedVersions();
  Options.Platforms = SelectedPlatforms();
  Installer.Install(Options);

  Progress->Log("Done");
  Progress->repaint();
  QApplication::processEvents();
  // The progress window is still alive here, so it stays up behind the message until the user
  // confirms it. With FAutoClose no message is shown, and close leads to closeEvent.
  if (FAutoClose)
    close();
  else
    Sys::Forms::ShowMessage("Packages rebuilt and installed successfully.");
}

// Follows DoInstall without the SDK questions and the progress window. When it is called right
// after SelectLibrary, the ticks it reads are the defaults set by FillVersions and FillPlatforms.
void TfmInstallForm::DoUninstall() {
  const TLibraryConfig* Library = SelectedLibrary();
  if (Library == nullptr) return;
  AttachLogFile(*Library);
  CheckIDEsNotRunning();
  TLibraryUninstallOptions Options;
  Options.AllowIDERunning = FAllowIDERunning;
  Options.Versions = SelectedVersions();
  Options.Platforms = SelectedPlatforms();
  TLibraryUninstaller(*Library).Uninstall(Options);
}

void TfmInstallForm::HandleException(const std::exception_ptr& Error) {
  Sys::Forms::SetExitCode(1);
  std::string Message = "An error occurred during install: \r\n";
  // Rethrowing is the way to get at the type behind an exception_ptr. The second handler catches
  // what does not derive from std::exception, so nothing escapes from here while the message is
  // built.
  try {
    std::rethrow_exception(Error);
  } catch (const std::exception& E) {
    Message += std::string(Sys::ExceptionClassName(E)) + ": " + E.what();
  } catch (...) {
    Message += "Exception: Unknown exception";
  }
  // The log file's path comes from the library's root directory, so without a selected library, as
  // after an unknown LibId, the hint is left out.
  if (const TLibraryConfig* Library = SelectedLibrary())
    Message += "\r\nMore detailed info can be found in log file located in \r\n" + LogFileName(*Library);
  MessageDlg(Message, TMsgDlgType::mtError, {TMsgDlgBtn::mbOK}, this);
  if (FAutoClose) close();
}

void TfmInstallForm::closeEvent(QCloseEvent* Event) {
  QWidget::closeEvent(Event);
  // The base class handles the event first, so FOnClosed runs only for a close that was accepted.
  // RunInstaller uses it to leave its event loop; when no loop was started it is empty, hence the
  // test.
  if (Event->isAccepted() && FOnClosed) FOnClosed();
}

}  // namespace Pelk
