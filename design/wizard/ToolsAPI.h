// The part of the IDE's design-time interfaces that the wizard talks to: file sources,
// creators the IDE calls back, modules, projects, project groups, editors, the module
// services, gallery categories, wizards and their registration. The IDE implements everything
// here except the creators, file sources and wizards, which the wizard package implements.
// Interfaces are reference counted: held as std::shared_ptr.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Sys.DateTime.h"
#include "platform/Sys.Sets.h"

namespace Zeth {

// A file's text handed to the IDE.
class IOTAFile {
 public:
  virtual ~IOTAFile() = default;
  [[nodiscard]] virtual std::string GetSource() = 0;
  [[nodiscard]] virtual Sys::TDateTime GetAge() = 0;  // -1: no file date
};

class IOTAEditor {
 public:
  virtual ~IOTAEditor() = default;
  [[nodiscard]] virtual std::string GetFileName() = 0;
};

// Reads a source editor's UTF-8 buffer.
class IOTAEditReader {
 public:
  virtual ~IOTAEditReader() = default;
  // Copies up to Count bytes from Position into Buffer; gives the number copied.
  virtual std::int32_t GetText(std::int32_t Position, char* Buffer, std::int32_t Count) = 0;
};

// Edits a source editor's UTF-8 buffer from a current position; an undoable writer's edits
// are undone in the IDE as one step.
class IOTAEditWriter {
 public:
  virtual ~IOTAEditWriter() = default;
  virtual void CopyTo(std::int32_t Position) = 0;
  virtual void DeleteTo(std::int32_t Position) = 0;
  virtual void Insert(std::string_view Text) = 0;
  [[nodiscard]] virtual std::int32_t CurrentPos() = 0;
};

class IOTASourceEditor : public IOTAEditor {
 public:
  [[nodiscard]] virtual std::shared_ptr<IOTAEditReader> CreateReader() = 0;
  [[nodiscard]] virtual std::shared_ptr<IOTAEditWriter> CreateUndoableWriter() = 0;
};

class IOTAComponent {
 public:
  virtual ~IOTAComponent() = default;
  // False when the component has no such property or refuses the value.
  virtual bool SetPropByName(std::string_view Name, std::string_view Value) = 0;
};

class IOTAFormEditor : public IOTAEditor {
 public:
  // Gives the new component, or nullptr when the class is unknown to the IDE.
  [[nodiscard]] virtual std::shared_ptr<IOTAComponent> CreateComponent(const std::shared_ptr<IOTAComponent>& Container,
                                                                       std::string_view TypeName, std::int32_t X,
                                                                       std::int32_t Y, std::int32_t W,
                                                                       std::int32_t H) = 0;
};

class IOTAModule {
 public:
  virtual ~IOTAModule() = default;
  [[nodiscard]] virtual std::string GetFileName() = 0;
  [[nodiscard]] virtual std::int32_t GetModuleFileCount() = 0;
  [[nodiscard]] virtual std::shared_ptr<IOTAEditor> GetModuleFileEditor(std::int32_t Index) = 0;
  virtual void Show() = 0;
  // Opens one of the module's files, by name, in the editor.
  virtual void ShowFilename(std::string_view FileName) = 0;
  // False when the user refused (for instance at a save prompt).
  virtual bool CloseModule(bool ForceClosed) = 0;
};

class IOTAProject : public IOTAModule {
 public:
  // IsUnitOrForm: the file goes into the project file's uses clause.
  virtual void AddFile(std::string_view FileName, bool IsUnitOrForm) = 0;
};

class IOTAProjectGroup : public IOTAModule {
 public:
  [[nodiscard]] virtual std::shared_ptr<IOTAProject> GetActiveProject() = 0;
  virtual void SetActiveProject(const std::shared_ptr<IOTAProject>& Project) = 0;
  [[nodiscard]] virtual std::int32_t GetProjectCount() = 0;
  [[nodiscard]] virtual std::shared_ptr<IOTAProject> GetProject(std::int32_t Index) = 0;
};

// What the IDE asks of anything that creates a module or a project.
class IOTACreator {
 public:
  virtual ~IOTACreator() = default;
  [[nodiscard]] virtual std::string GetCreatorType() = 0;
  [[nodiscard]] virtual bool GetExisting() = 0;
  [[nodiscard]] virtual std::string GetFileSystem() = 0;
  [[nodiscard]] virtual std::shared_ptr<IOTAModule> GetOwner() = 0;
  [[nodiscard]] virtual bool GetUnnamed() = 0;
};

class IOTAModuleCreator : public IOTACreator {
 public:
  [[nodiscard]] virtual std::string GetAncestorName() = 0;
  [[nodiscard]] virtual std::string GetImplFileName() = 0;
  [[nodiscard]] virtual std::string GetIntfFileName() = 0;
  [[nodiscard]] virtual std::string GetFormName() = 0;
  [[nodiscard]] virtual bool GetMainForm() = 0;
  [[nodiscard]] virtual bool GetShowForm() = 0;
  [[nodiscard]] virtual bool GetShowSource() = 0;
  // Each gives the file source or nullptr for none.
  [[nodiscard]] virtual std::shared_ptr<IOTAFile> NewFormFile(std::string_view FormIdent,
                                                              std::string_view AncestorIdent) = 0;
  [[nodiscard]] virtual std::shared_ptr<IOTAFile> NewImplSource(std::string_view ModuleIdent,
                                                                std::string_view FormIdent,
                                                                std::string_view AncestorIdent) = 0;
  [[nodiscard]] virtual std::shared_ptr<IOTAFile> NewIntfSource(std::string_view ModuleIdent,
                                                                std::string_view FormIdent,
                                                                std::string_view AncestorIdent) = 0;
  virtual void FormCreated(const std::shared_ptr<IOTAFormEditor>& FormEditor) = 0;
};

class IOTAProjectCreator : public IOTACreator {
 public:
  [[nodiscard]] virtual std::string GetFileName() = 0;
  [[nodiscard]] virtual std::string GetOptionFileName() = 0;
  [[nodiscard]] virtual bool GetShowSource() = 0;
  virtual void NewDefaultModule() = 0;
  [[nodiscard]] virtual std::shared_ptr<IOTAFile> NewOptionSource(std::string_view ProjectName) = 0;
  virtual void NewProjectResource(const std::shared_ptr<IOTAProject>& Project) = 0;
  [[nodiscard]] virtual std::shared_ptr<IOTAFile> NewProjectSource(std::string_view ProjectName) = 0;
};

class IOTAProjectCreator50 : public IOTAProjectCreator {
 public:
  virtual void NewDefaultProjectModule(const std::shared_ptr<IOTAProject>& Project) = 0;
};

class IOTAProjectCreator80 : public IOTAProjectCreator50 {
 public:
  [[nodiscard]] virtual std::string GetProjectPersonality() = 0;
};

class IOTAProjectOptions {
 public:
  virtual ~IOTAProjectOptions() = default;
};

class IOTAProjectCreator160 : public IOTAProjectCreator80 {
 public:
  [[nodiscard]] virtual std::vector<std::string> GetPlatforms() = 0;
  [[nodiscard]] virtual std::string GetFrameworkType() = 0;
  [[nodiscard]] virtual std::string GetPreferredPlatform() = 0;
  virtual void SetInitialOptions(const std::shared_ptr<IOTAProjectOptions>& NewOptions) = 0;
};

class IOTAModuleServices {
 public:
  virtual ~IOTAModuleServices() = default;
  // Gives the new module; for a project creator the new project.
  virtual std::shared_ptr<IOTAModule> CreateModule(const std::shared_ptr<IOTACreator>& Creator) = 0;
  [[nodiscard]] virtual std::shared_ptr<IOTAModule> FindModule(std::string_view FileName) = 0;
  [[nodiscard]] virtual std::int32_t GetModuleCount() = 0;
  [[nodiscard]] virtual std::shared_ptr<IOTAModule> GetModule(std::int32_t Index) = 0;
  [[nodiscard]] virtual std::shared_ptr<IOTAProjectGroup> MainProjectGroup() = 0;
  [[nodiscard]] virtual std::shared_ptr<IOTAProject> GetActiveProject() = 0;
};

// Notifications the IDE sends to what it keeps registered.
class IOTANotifier {
 public:
  virtual ~IOTANotifier() = default;
  virtual void AfterSave() = 0;
  virtual void BeforeSave() = 0;
  virtual void Destroyed() = 0;
  virtual void Modified() = 0;
};

enum class TWizardStateItem : std::uint8_t { wsEnabled, wsChecked };
using TWizardState = Sys::TEnumSet<TWizardStateItem>;

// An icon as the IDE takes it: the bytes of its image file (PNG). Whoever holds the handle
// owns the icon.
struct TIcon {
  std::vector<std::uint8_t> Image;
};
using HICON = std::unique_ptr<TIcon>;

// A category of the New Items gallery; categories form a tree under the IDE's own.
class IOTAGalleryCategory {
 public:
  virtual ~IOTAGalleryCategory() = default;
  [[nodiscard]] virtual std::string GetDisplayName() = 0;
  [[nodiscard]] virtual std::string GetIDString() = 0;
  [[nodiscard]] virtual std::shared_ptr<IOTAGalleryCategory> GetParent() = 0;  // nullptr at the top
};

class IOTAGalleryCategoryManager {
 public:
  virtual ~IOTAGalleryCategoryManager() = default;
  // Adds a category below ParentCategory (at the top when nullptr); an ID that is present
  // gives the category that has it.
  virtual std::shared_ptr<IOTAGalleryCategory> AddCategory(const std::shared_ptr<IOTAGalleryCategory>& ParentCategory,
                                                           std::string_view IDString, std::string_view DisplayName,
                                                           HICON Icon = nullptr) = 0;
  // nullptr when no category has the ID.
  [[nodiscard]] virtual std::shared_ptr<IOTAGalleryCategory> FindCategory(std::string_view IDString) = 0;
};

// A wizard the IDE runs.
class IOTAWizard : public IOTANotifier {
 public:
  [[nodiscard]] virtual std::string GetIDString() = 0;
  [[nodiscard]] virtual std::string GetName() = 0;
  [[nodiscard]] virtual TWizardState GetState() = 0;
  virtual void Execute() = 0;
};

// A wizard listed in the New Items gallery.
class IOTARepositoryWizard : public IOTAWizard {
 public:
  [[nodiscard]] virtual std::string GetAuthor() = 0;
  [[nodiscard]] virtual std::string GetComment() = 0;
  [[nodiscard]] virtual std::string GetPage() = 0;
  [[nodiscard]] virtual HICON GetGlyph() = 0;  // a new handle, owned by the caller
};

class IOTARepositoryWizard60 : public IOTARepositoryWizard {
 public:
  [[nodiscard]] virtual std::string GetDesigner() = 0;
};

class IOTARepositoryWizard80 : public IOTARepositoryWizard60 {
 public:
  [[nodiscard]] virtual std::shared_ptr<IOTAGalleryCategory> GetGalleryCategory() = 0;
  [[nodiscard]] virtual std::string GetPersonality() = 0;
};

// A gallery wizard that makes projects. One line of inheritance stands for the interfaces a
// project wizard implements, so that a project wizard is each of them.
class IOTAProjectWizard : public IOTARepositoryWizard80 {};

class IOTAProjectWizard100 : public IOTAProjectWizard {
 public:
  [[nodiscard]] virtual bool IsVisible(const std::shared_ptr<IOTAProject>& Project) = 0;
};

// The wizards the IDE keeps registered.
class IOTAWizardServices {
 public:
  virtual ~IOTAWizardServices() = default;
  // Gives the index under which the wizard is registered.
  virtual std::int32_t AddWizard(const std::shared_ptr<IOTAWizard>& Wizard) = 0;
  virtual void RemoveWizard(std::int32_t Index) = 0;
};

// The IDE's services object; the wizard reaches the module services, the gallery's
// categories and the wizard registration through it.
class IBorlandIDEServices {
 public:
  virtual ~IBorlandIDEServices() = default;
  [[nodiscard]] virtual std::shared_ptr<IOTAModuleServices> ModuleServices() = 0;
  [[nodiscard]] virtual std::shared_ptr<IOTAGalleryCategoryManager> GalleryCategoryManager() = 0;
  [[nodiscard]] virtual std::shared_ptr<IOTAWizardServices> WizardServices() = 0;
};

// The IDE's own gallery category of new Delphi projects and files.
inline constexpr std::string_view sCategoryDelphiNew = "Borland.Delphi.New";

// The IDE's global services object; nullptr outside the IDE. The IDE (or a test standing in
// for it) sets it before it runs the wizard.
[[nodiscard]] std::shared_ptr<IBorlandIDEServices> BorlandIDEServices();
void SetBorlandIDEServices(std::shared_ptr<IBorlandIDEServices> Services);

// The IDE's message box with the error icon and an OK button. Outside the IDE the text goes
// to the handler set here (the IDE, or a test), or to standard error when none is set.
void ShowErrorBox(std::string_view Text);
void SetErrorBoxHandler(std::function<void(std::string_view)> Handler);

}  // namespace Zeth
