// The stand-in IDE's main window and New Items gallery.
#include "design/wizard/ui/ToolsAPI.IDE.h"

#include <QFontDatabase>
#include <QHeaderView>
#include <QMenuBar>
#include <QPixmap>
#include <QSplitter>
#include <QStatusBar>
#include <QVBoxLayout>

#include <map>

#include "design/wizard/Zeth.ServerWizard.ToolsAPI.Utils.h"
#include "platform/ui/Sys.Forms.h"

namespace Zeth {
namespace {

using Sys::Forms::EventHandler;
using Sys::Forms::FromQ;
using Sys::Forms::ToQ;

// Shows an in-memory IDE in two windows: a dialog that picks a registered wizard, and a main
// window with the project tree and the text of one module. Tree and list items carry only a text
// key under this role (category ID, wizard ID or module file name), and the handlers look the
// object up again in the IDE by that key. The main window hooks the IDE's Changed callback to
// rebuild its tree, and selecting a row there fills the two viewers.
constexpr int IdRole = Qt::UserRole;

// A missing glyph, or bytes that Qt cannot decode, gives a null icon, so the item is still listed
// and merely lacks a picture.
QIcon IconOf(const HICON& Glyph) {
  QPixmap Pixmap;
  if (Glyph && Pixmap.loadFromData(Glyph->Image.data(), static_cast<uint>(Glyph->Image.size()))) return QIcon(Pixmap);
  return {};
}

// The gallery wizards of the IDE that are enabled and visible for the active project.
std::vector<std::shared_ptr<IOTARepositoryWizard80>> GalleryWizards(MemoryIDE::TIDE& IDE) {
  std::vector<std::shared_ptr<IOTARepositoryWizard80>> Result;
  for (const auto& Wizard : IDE.Wizards) {
    // The cast yields null for an empty entry as well as for a wizard of another kind, so both
    // drop out on the next line.
    auto Gallery = std::dynamic_pointer_cast<IOTARepositoryWizard80>(Wizard);
    if (!Gallery || !Gallery->GetState().Contains(TWizardStateItem::wsEnabled)) continue;
    // Only wizards that also have the project interface are asked about visibility; the others
    // count as visible.
    if (auto Project = std::dynamic_pointer_cast<IOTAProjectWizard100>(Wizard))
      if (!Project->IsVisible(IDE.GetActiveProject())) continue;
    Result.push_back(std::move(Gallery));
  }
  return Result;
}

// Made without a parent: the tab widget it is added to takes ownership.
QPlainTextEdit* NewViewer(const char* Name) {
  auto* Viewer = new QPlainTextEdit;
  Viewer->setObjectName(QString::fromLatin1(Name));
  Viewer->setReadOnly(true);
  Viewer->setLineWrapMode(QPlainTextEdit::NoWrap);
  Viewer->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  return Viewer;
}

// Passing Parent to the constructor appends the item and hands it over. Text may carry a suffix
// such as " (active)", so the full file name is kept apart as the key for ShowModule.
QTreeWidgetItem* ModuleItem(QTreeWidgetItem* Parent, const std::string& Text, const std::string& FileName) {
  auto* Item = new QTreeWidgetItem(Parent, {ToQ(Text)});
  Item->setData(0, IdRole, ToQ(FileName));
  return Item;
}

}  // namespace

// --- TGalleryDialog ---

TGalleryDialog::TGalleryDialog(MemoryIDE::TIDE& IDE, QWidget* Owner) : QDialog(Owner), FIDE(IDE) {
  setObjectName(QStringLiteral("GalleryDialog"));
  setWindowTitle(QStringLiteral("New Items"));
  tvCategories = new QTreeWidget(this);
  tvCategories->setObjectName(QStringLiteral("tvCategories"));
  tvCategories->setHeaderHidden(true);
  // Filled while the loop runs, so a child finds its parent only when the parent comes earlier in
  // the category list. Otherwise the child is placed at the top level.
  std::map<std::string, QTreeWidgetItem*> Items;  // by category ID
  for (const auto& Category : IDE.Gallery->Categories) {
    QTreeWidgetItem* Parent = nullptr;
    if (Category->Parent)
      if (auto It = Items.find(Category->Parent->GetIDString()); It != Items.end()) Parent = It->second;
    auto* Item = Parent ? new QTreeWidgetItem(Parent) : new QTreeWidgetItem(tvCategories);
    Item->setText(0, ToQ(Category->DisplayName));
    Item->setData(0, IdRole, ToQ(Category->ID));
    Item->setIcon(0, IconOf(Category->Icon));
    Items[Category->ID] = Item;
  }
  tvCategories->expandAll();
  lvItems = new QListWidget(this);
  lvItems->setObjectName(QStringLiteral("lvItems"));
  lvItems->setViewMode(QListView::IconMode);
  lvItems->setIconSize(QSize(32, 32));
  lvItems->setGridSize(QSize(120, 72));
  lvItems->setWordWrap(true);
  lvItems->setMovement(QListView::Static);
  lvItems->setResizeMode(QListView::Adjust);
  lblDescription = new QLabel(this);
  lblDescription->setObjectName(QStringLiteral("lblDescription"));
  lblDescription->setWordWrap(true);
  btOk = Sys::Forms::NewButton(this, "btOk", "OK");
  btOk->setAutoDefault(true);
  btCancel = Sys::Forms::NewButton(this, "btCancel", "Cancel");

  auto* Lists = new QSplitter(this);
  Lists->addWidget(tvCategories);
  Lists->addWidget(lvItems);
  Lists->setStretchFactor(1, 3);
  auto* Layout = new QVBoxLayout(this);
  Layout->addWidget(Lists, 1);
  Layout->addLayout(Sys::Forms::ButtonRow({lblDescription}, {btOk, btCancel}));
  resize(640, 400);

  connect(tvCategories, &QTreeWidget::itemSelectionChanged, this, EventHandler([this] { ShowCategory(); }));
  connect(lvItems, &QListWidget::itemSelectionChanged, this, EventHandler([this] { ShowDescription(); }));
  // The first click of a double click has already selected the item, so Selected finds it once the
  // dialog is accepted.
  connect(lvItems, &QListWidget::itemDoubleClicked, this, EventHandler([this] { accept(); }));
  connect(btOk, &QPushButton::clicked, this, EventHandler([this] { accept(); }));
  connect(btCancel, &QPushButton::clicked, this, EventHandler([this] { reject(); }));

  // Open on the first category that lists something.
  const auto Wizards = GalleryWizards(FIDE);
  // Categories are tried in gallery order, not wizard order. One whose wizards are all disabled or
  // hidden is passed over, so the dialog does not open on an empty list.
  for (const auto& Category : IDE.Gallery->Categories) {
    const bool Listed = std::any_of(Wizards.begin(), Wizards.end(), [&](const auto& W) {
      const auto Of = W->GetGalleryCategory();
      return Of && Of->GetIDString() == Category->ID;
    });
    // Changing the current item emits itemSelectionChanged, and ShowCategory fills the list from
    // there. The connections above must therefore exist before this loop.
    if (Listed && SelectCategory(Category->ID)) break;
  }
  // Still needed when no category was selected: it empties the description and disables OK.
  ShowDescription();
}

// Visits nested items as well as top-level ones and stops at the first whose ID matches exactly.
bool TGalleryDialog::SelectCategory(std::string_view IDString) {
  for (QTreeWidgetItemIterator It(tvCategories); *It; ++It)
    if (FromQ((*It)->data(0, IdRole).toString()) == IDString) {
      tvCategories->setCurrentItem(*It);
      return true;
    }
  return false;
}

void TGalleryDialog::ShowCategory() {
  lvItems->clear();
  const auto Items = tvCategories->selectedItems();
  if (Items.isEmpty()) return;
  const std::string ID = FromQ(Items.front()->data(0, IdRole).toString());
  // The wizards are filtered afresh on each selection, so a change in their state or in the active
  // project counts the next time a category is chosen.
  for (const auto& Wizard : GalleryWizards(FIDE)) {
    const auto Category = Wizard->GetGalleryCategory();
    if (!Category || Category->GetIDString() != ID) continue;
    auto* Item = new QListWidgetItem(IconOf(Wizard->GetGlyph()), ToQ(Wizard->GetName()), lvItems);
    Item->setData(IdRole, ToQ(Wizard->GetIDString()));
    Item->setToolTip(ToQ(Wizard->GetComment()));
  }
  // The refilled list has no selected item yet, so this disables OK until the user picks a wizard.
  ShowDescription();
}

// Comment and author need the repository interface. A selected wizard without it is treated like
// no selection: empty text and no OK.
void TGalleryDialog::ShowDescription() {
  const auto Wizard = std::dynamic_pointer_cast<IOTARepositoryWizard>(Selected());
  lblDescription->setText(Wizard ? ToQ(Wizard->GetComment() + "\n" + Wizard->GetAuthor()) : QString());
  btOk->setEnabled(Wizard != nullptr);
}

// Searches all registered wizards by ID and returns the first match, so IDs have to be unique for
// the chosen item to lead to its own wizard.
std::shared_ptr<IOTAWizard> TGalleryDialog::Selected() const {
  const auto Items = lvItems->selectedItems();
  if (Items.isEmpty()) return nullptr;
  const std::string ID = FromQ(Items.front()->data(IdRole).toString());
  for (const auto& Wizard : FIDE.Wizards)
    if (Wizard && Wizard->GetIDString() == ID) return Wizard;
  return nullptr;
}

std::shared_ptr<IOTAWizard> TGalleryDialog::Execute(MemoryIDE::TIDE& IDE, QWidget* Owner) {
  // The dialog lives on the stack and is gone on return; the shared pointer handed back keeps the
  // wizard alive beyond it.
  TGalleryDialog Dialog(IDE, Owner);
  if (Dialog.exec() != QDialog::Accepted) return nullptr;
  return Dialog.Selected();
}

// --- TIDEMainWindow ---

TIDEMainWindow::TIDEMainWindow(std::shared_ptr<MemoryIDE::TIDE> IDE, QWidget* Parent)
    : QMainWindow(Parent), FIDE(std::move(IDE)) {
  setObjectName(QStringLiteral("IDEMainWindow"));
  setWindowTitle(QStringLiteral("Stand-in IDE"));
  QMenu* File = menuBar()->addMenu(QStringLiteral("&File"));
  QMenu* New = File->addMenu(QStringLiteral("&New"));
  New->addAction(QStringLiteral("&Other..."), this, EventHandler([this] { FileNewOther(); }));
  File->addAction(QStringLiteral("&Close All"), this, EventHandler([this] { FIDE->CloseAll(); }));
  File->addSeparator();
  File->addAction(QStringLiteral("E&xit"), this, [this] { close(); });

  tvProjects = new QTreeWidget;
  tvProjects->setObjectName(QStringLiteral("tvProjects"));
  tvProjects->setHeaderLabel(QStringLiteral("Projects"));
  mmSource = NewViewer("mmSource");
  mmForm = NewViewer("mmForm");
  pcEditors = new QTabWidget;
  pcEditors->setObjectName(QStringLiteral("pcEditors"));
  pcEditors->addTab(mmSource, QStringLiteral("Source"));
  pcEditors->addTab(mmForm, QStringLiteral("Form"));
  auto* Split = new QSplitter;
  Split->addWidget(tvProjects);
  Split->addWidget(pcEditors);
  Split->setStretchFactor(1, 3);
  setCentralWidget(Split);
  resize(960, 640);

  connect(tvProjects, &QTreeWidget::itemSelectionChanged, this, EventHandler([this] { ShowModule(); }));
  // The callback captures this window's raw pointer, and assigning it replaces any earlier
  // listener, so one IDE reports to one window at a time.
  FIDE->Changed = [this] { Refresh(); };
  // The IDE may already hold modules that were opened before the callback was set.
  Refresh();
}

// The IDE is shared and can outlive the window; without this reset its next change would call
// Refresh on a destroyed object.
TIDEMainWindow::~TIDEMainWindow() { FIDE->Changed = nullptr; }

// The gallery is already closed when the wizard runs, so windows the wizard opens do not stack on
// top of it. Cancelling gives null and runs nothing.
void TIDEMainWindow::FileNewOther() {
  if (const auto Wizard = TGalleryDialog::Execute(*FIDE, this)) Wizard->Execute();
}

void TIDEMainWindow::Refresh() {
  tvProjects->clear();
  // Collects the names already placed in the tree, so that the loop over open modules at the end
  // adds only the rest.
  std::set<std::string> Listed;  // module file names shown below the group
  if (const auto& Group = FIDE->Group) {
    auto* GroupItem = new QTreeWidgetItem(tvProjects, {ToQ(ExtractFileName(Group->FileName))});
    Listed.insert(Group->FileName);
    for (const auto& P : Group->Projects) {
      const auto Project = std::dynamic_pointer_cast<MemoryIDE::TProject>(P);
      // A project of another class gets no row and its name is not recorded, so its module, if
      // open, turns up below "Open files".
      if (!Project) continue;
      const bool Active = Group->Active == P;
      auto* ProjectItem =
          ModuleItem(GroupItem, ExtractFileName(Project->FileName) + (Active ? " (active)" : ""), Project->FileName);
      Listed.insert(Project->FileName);
      for (const auto& Created : Project->Created) {
        ModuleItem(ProjectItem, ExtractFileName(Created), Created);
        Listed.insert(Created);
      }
      for (const auto& Added : Project->AddedFiles) {
        // An entry may carry a suffix in brackets: "Unit1.pas (Form1)" is cut to "Unit1.pas".
        // Without " (" find returns npos and substr keeps the whole entry.
        const std::string FileName = Added.substr(0, Added.find(" ("));
        ModuleItem(ProjectItem, ExtractFileName(FileName) + " (added)", FileName);
        Listed.insert(FileName);
      }
    }
  }
  // Made on the first module that needs it, so the heading does not appear when the group covers
  // them all.
  QTreeWidgetItem* Others = nullptr;
  for (const auto& Module : FIDE->Modules) {
    const std::string FileName = Module->GetFileName();
    if (Listed.count(FileName)) continue;
    if (!Others) Others = new QTreeWidgetItem(tvProjects, {QStringLiteral("Open files")});
    ModuleItem(Others, ExtractFileName(FileName), FileName);
  }
  tvProjects->expandAll();
  statusBar()->showMessage(QStringLiteral("%1 modules open").arg(FIDE->GetModuleCount()));
}

// Both viewers are emptied first, so a heading row or a file without an open module does not leave
// the previous module's text on display.
void TIDEMainWindow::ShowModule() {
  mmSource->clear();
  mmForm->clear();
  const auto Items = tvProjects->selectedItems();
  if (Items.isEmpty()) return;
  const auto Module = FIDE->Find(FromQ(Items.front()->data(0, IdRole).toString()));
  if (!Module) return;
  // What the editor holds now (a class group fixed since), else the text it was made with.
  std::string Source = Module->Source;
  // The first source text editor wins; the form text below comes straight from the module.
  for (const auto& Editor : Module->Editors)
    if (const auto Text = std::dynamic_pointer_cast<MemoryIDE::TSourceEditor>(Editor)) {
      Source = Text->Buffer;
      break;
    }
  mmSource->setPlainText(ToQ(Source));
  mmForm->setPlainText(ToQ(Module->Form));
}

}  // namespace Zeth
