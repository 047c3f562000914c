// The windows of the stand-in IDE that the wizard package is loaded into: the main window
// with the open project group, its projects and modules and the text of the chosen module,
// and the New Items gallery that lists the registered gallery wizards by category and runs
// the chosen one. Both show the in-memory IDE (ToolsAPI.Memory); main thread only.
#pragma once

#include <QDialog>
#include <QLabel>
#include <QListWidget>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTreeWidget>

#include <memory>

#include "design/wizard/ToolsAPI.Memory.h"

namespace Zeth {

// The New Items gallery. Borrows the IDE.
class TGalleryDialog : public QDialog {
 public:
  TGalleryDialog(MemoryIDE::TIDE& IDE, QWidget* Owner);

  // The wizard the user chose, nullptr when the user cancelled.
  [[nodiscard]] static std::shared_ptr<IOTAWizard> Execute(MemoryIDE::TIDE& IDE, QWidget* Owner = nullptr);

  // The wizard of the selected item; nullptr when none is selected.
  [[nodiscard]] std::shared_ptr<IOTAWizard> Selected() const;
  // Shows the category with the given ID; false when there is none.
  bool SelectCategory(std::string_view IDString);

  QTreeWidget* tvCategories;  // the category tree; each item carries its category's ID
  QListWidget* lvItems;       // the wizards of the selected category, with their glyphs
  QLabel* lblDescription;     // comment and author of the selected wizard
  QPushButton* btOk;
  QPushButton* btCancel;

 private:
  void ShowCategory();
  void ShowDescription();

  MemoryIDE::TIDE& FIDE;
};

// The IDE's main window. Shares the IDE; shows what it holds whenever it changes.
class TIDEMainWindow : public QMainWindow {
 public:
  explicit TIDEMainWindow(std::shared_ptr<MemoryIDE::TIDE> IDE, QWidget* Parent = nullptr);
  ~TIDEMainWindow() override;

  // File > New > Other...: the gallery, then the chosen wizard.
  void FileNewOther();
  // Rebuilds the project tree from the IDE.
  void Refresh();

  QTreeWidget* tvProjects;  // group, projects, their files; other open modules at the top level
  QTabWidget* pcEditors;
  QPlainTextEdit* mmSource;  // the chosen module's source editor text
  QPlainTextEdit* mmForm;    // the chosen module's form text

 private:
  void ShowModule();

  std::shared_ptr<MemoryIDE::TIDE> FIDE;
};

}  // namespace Zeth
