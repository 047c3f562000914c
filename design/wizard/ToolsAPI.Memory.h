// An IDE held in memory behind the design-time interfaces: modules with the source and form
// text their creators gave, projects with the files added to them, one project group, source
// editors with undo steps, form editors that know a given set of component classes, the New
// Items gallery's categories and the registered wizards. The stand-in IDE program and the
// tests run the wizard against it. Single-threaded, like the IDE's main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "design/wizard/ToolsAPI.h"

namespace Zeth::MemoryIDE {

class TSourceEditor : public IOTASourceEditor {
 public:
  TSourceEditor(std::string FileName, std::string Text) : FFileName(std::move(FileName)), Buffer(std::move(Text)) {}
  std::string GetFileName() override { return FFileName; }
  std::shared_ptr<IOTAEditReader> CreateReader() override;
  // The writer's edits reach the buffer, as one undo step, when the writer is released.
  std::shared_ptr<IOTAEditWriter> CreateUndoableWriter() override;

  std::string FFileName;
  std::string Buffer;  // UTF-8
  int Reads = 0;       // reads through readers
  int UndoSteps = 0;   // one per undoable writer
};

class TComponent : public IOTAComponent {
 public:
  explicit TComponent(std::string TypeName) : TypeName(std::move(TypeName)) {}
  bool SetPropByName(std::string_view Name, std::string_view Value) override {
    Props.emplace_back(std::string(Name) + "=" + std::string(Value));
    return true;
  }
  std::string TypeName;
  std::vector<std::string> Props;  // "Name=Value", in the order set
};

class TFormEditor : public IOTAFormEditor {
 public:
  // Known: the component classes the IDE can create (borrowed from the IDE).
  TFormEditor(std::string FileName, const std::set<std::string>& Known)
      : FFileName(std::move(FileName)), FKnown(Known) {}
  std::string GetFileName() override { return FFileName; }
  std::shared_ptr<IOTAComponent> CreateComponent(const std::shared_ptr<IOTAComponent>& Container,
                                                 std::string_view TypeName, std::int32_t X, std::int32_t Y,
                                                 std::int32_t W, std::int32_t H) override;
  std::string FFileName;
  const std::set<std::string>& FKnown;
  std::vector<std::string> Placements;  // every request: "<class>[ in container] at X,Y WxH"
  std::vector<std::shared_ptr<TComponent>> Components;
};

// What the IDE keeps of every module, whatever its interfaces.
struct TModuleState {
  std::string FileName;
  std::vector<std::shared_ptr<IOTAEditor>> Editors;
  std::shared_ptr<TSourceEditor> OpenOnShow;  // an editor that ShowFilename opens
  std::vector<std::string> Shown;             // files opened by name
  int ShowCount = 0;
  std::string Source;  // text of the unit or project file as created
  std::string Form;    // text of the form file as created
  std::string AncestorName;
  std::shared_ptr<TFormEditor> FormEditor;
  // Asked by CloseModule; false when the user refuses (a save prompt answered Cancel).
  std::function<bool()> CloseHandler;
};

// A module, a project or a project group: the module part of each.
template <class I>
class TModuleOf : public I, public TModuleState {
 public:
  explicit TModuleOf(std::string Name) { FileName = std::move(Name); }
  std::string GetFileName() override { return FileName; }
  std::int32_t GetModuleFileCount() override { return static_cast<std::int32_t>(Editors.size()); }
  std::shared_ptr<IOTAEditor> GetModuleFileEditor(std::int32_t Index) override { return Editors.at(Index); }
  void Show() override { ++ShowCount; }
  void ShowFilename(std::string_view Name) override {
    Shown.emplace_back(Name);
    if (OpenOnShow) Editors.push_back(OpenOnShow), OpenOnShow = nullptr;
  }
  bool CloseModule(bool) override { return CloseHandler ? CloseHandler() : true; }
};

using TModule = TModuleOf<IOTAModule>;

class TProject : public TModuleOf<IOTAProject> {
 public:
  using TModuleOf::TModuleOf;
  void AddFile(std::string_view Name, bool IsUnitOrForm) override {
    AddedFiles.push_back(std::string(Name) + (IsUnitOrForm ? " (uses)" : ""));
  }
  std::vector<std::string> AddedFiles;  // files added by name, in order; " (uses)" when in the uses clause
  std::vector<std::string> Created;     // modules created for the project, in order
  std::string FrameworkType, Personality;
};

class TProjectGroup : public TModuleOf<IOTAProjectGroup> {
 public:
  using TModuleOf::TModuleOf;
  std::shared_ptr<IOTAProject> GetActiveProject() override { return Active; }
  void SetActiveProject(const std::shared_ptr<IOTAProject>& P) override { Active = P; }
  std::int32_t GetProjectCount() override { return static_cast<std::int32_t>(Projects.size()); }
  std::shared_ptr<IOTAProject> GetProject(std::int32_t I) override { return Projects.at(I); }
  std::vector<std::shared_ptr<IOTAProject>> Projects;
  std::shared_ptr<IOTAProject> Active;
};

class TGalleryCategory : public IOTAGalleryCategory {
 public:
  TGalleryCategory(std::string ID, std::string DisplayName, std::shared_ptr<IOTAGalleryCategory> Parent, HICON Icon)
      : ID(std::move(ID)), DisplayName(std::move(DisplayName)), Parent(std::move(Parent)), Icon(std::move(Icon)) {}
  std::string GetDisplayName() override { return DisplayName; }
  std::string GetIDString() override { return ID; }
  std::shared_ptr<IOTAGalleryCategory> GetParent() override { return Parent; }
  std::string ID, DisplayName;
  std::shared_ptr<IOTAGalleryCategory> Parent;
  HICON Icon;
};

// The gallery's categories, the IDE's own first.
class TGalleryCategoryManager : public IOTAGalleryCategoryManager {
 public:
  TGalleryCategoryManager();
  std::shared_ptr<IOTAGalleryCategory> AddCategory(const std::shared_ptr<IOTAGalleryCategory>& ParentCategory,
                                                   std::string_view IDString, std::string_view DisplayName,
                                                   HICON Icon) override;
  std::shared_ptr<IOTAGalleryCategory> FindCategory(std::string_view IDString) override;
  std::vector<std::shared_ptr<TGalleryCategory>> Categories;  // in the order added
};

class TIDE : public IOTAModuleServices,
             public IOTAWizardServices,
             public IBorlandIDEServices,
             public std::enable_shared_from_this<TIDE> {
 public:
  std::shared_ptr<IOTAModuleServices> ModuleServices() override { return shared_from_this(); }
  std::shared_ptr<IOTAGalleryCategoryManager> GalleryCategoryManager() override { return Gallery; }
  std::shared_ptr<IOTAWizardServices> WizardServices() override { return shared_from_this(); }

  std::shared_ptr<IOTAModule> CreateModule(const std::shared_ptr<IOTACreator>& Creator) override;
  std::shared_ptr<IOTAModule> FindModule(std::string_view Name) override;
  std::int32_t GetModuleCount() override { return static_cast<std::int32_t>(Modules.size()); }
  std::shared_ptr<IOTAModule> GetModule(std::int32_t I) override { return Modules.at(I); }
  std::shared_ptr<IOTAProjectGroup> MainProjectGroup() override { return Group; }
  std::shared_ptr<IOTAProject> GetActiveProject() override { return Group ? Group->Active : nullptr; }

  std::int32_t AddWizard(const std::shared_ptr<IOTAWizard>& Wizard) override;
  void RemoveWizard(std::int32_t Index) override;

  // Opens a project group holding projects of the given file names; the first is active.
  std::shared_ptr<TProjectGroup> OpenGroup(const std::vector<std::string>& ProjectFiles);
  // Opens a unit with a source editor holding Text.
  std::shared_ptr<TModule> OpenUnit(const std::string& FileName, const std::string& Text);
  // Closes every module, the project group included.
  void CloseAll();

  std::shared_ptr<TModuleState> Find(std::string_view Name) {
    return std::dynamic_pointer_cast<TModuleState>(FindModule(Name));
  }
  std::shared_ptr<TProject> Project(std::string_view Name) {
    return std::dynamic_pointer_cast<TProject>(FindModule(std::string(Name) + ".dpr"));
  }

  std::vector<std::shared_ptr<IOTAModule>> Modules;  // open modules, in the order opened
  std::shared_ptr<TProjectGroup> Group;
  std::set<std::string> KnownComponents;                      // component classes the form editors can create
  std::function<void(IOTAProjectCreator160&)> BeforeProject;  // may throw to fail a project
  std::shared_ptr<TGalleryCategoryManager> Gallery = std::make_shared<TGalleryCategoryManager>();
  std::vector<std::shared_ptr<IOTAWizard>> Wizards;  // by registration index; nullptr once removed
  std::function<void()> Changed;                     // called after modules were opened or closed

 private:
  std::shared_ptr<TProjectGroup> NewGroup();
  std::shared_ptr<IOTAModule> CreateProject(IOTAProjectCreator160& Creator);
  std::shared_ptr<IOTAModule> CreateUnit(IOTAModuleCreator& Creator);
  void NotifyChanged() const {
    if (Changed) Changed();
  }
};

}  // namespace Zeth::MemoryIDE
