// An IDE that records what the wizard creates: modules with their source and form text,
// projects with the files added to them, one project group, source editors with undo steps,
// form editors that know a given set of component classes, and the error boxes shown.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "design/wizard/ToolsAPI.h"
#include "design/wizard/Zeth.ServerWizard.ToolsAPI.Utils.h"
#include "platform/Sys.Text.h"

namespace FakeIDE {

using namespace Zeth;

class TSourceEditor : public IOTASourceEditor {
 public:
  TSourceEditor(std::string FileName, std::string Buffer) : FFileName(std::move(FileName)), Buffer(std::move(Buffer)) {}
  std::string GetFileName() override { return FFileName; }

  struct TReader : IOTAEditReader {
    TSourceEditor* Owner;
    explicit TReader(TSourceEditor* O) : Owner(O) {}
    std::int32_t GetText(std::int32_t Position, char* Out, std::int32_t Count) override {
      ++Owner->Reads;
      const auto Size = static_cast<std::int32_t>(Owner->Buffer.size());
      const std::int32_t N = Position >= Size ? 0 : std::min(Count, Size - Position);
      std::memcpy(Out, Owner->Buffer.data() + Position, static_cast<std::size_t>(N));
      return N;
    }
  };
  struct TWriter : IOTAEditWriter {
    TSourceEditor* Owner;
    std::string Original;  // the buffer as it was: positions refer to it
    std::string Result;
    std::int32_t Pos = 0;
    explicit TWriter(TSourceEditor* O) : Owner(O), Original(O->Buffer) {}
    ~TWriter() override {
      Result.append(Original.substr(std::min<std::size_t>(Pos, Original.size())));
      Owner->Buffer = Result;
      ++Owner->UndoSteps;
    }
    void CopyTo(std::int32_t P) override {
      Result.append(Original.substr(Pos, P - Pos));
      Pos = P;
    }
    void DeleteTo(std::int32_t P) override { Pos = P; }
    void Insert(std::string_view Text) override { Result.append(Text); }
    std::int32_t CurrentPos() override { return Pos; }
  };
  std::shared_ptr<IOTAEditReader> CreateReader() override { return std::make_shared<TReader>(this); }
  std::shared_ptr<IOTAEditWriter> CreateUndoableWriter() override { return std::make_shared<TWriter>(this); }

  std::string FFileName;
  std::string Buffer;
  int Reads = 0;
  int UndoSteps = 0;  // one per undoable writer
};

class TComponent : public IOTAComponent {
 public:
  explicit TComponent(std::string TypeName) : TypeName(std::move(TypeName)) {}
  bool SetPropByName(std::string_view Name, std::string_view Value) override {
    Props.emplace_back(std::string(Name) + "=" + std::string(Value));
    return true;
  }
  std::string TypeName;
  std::vector<std::string> Props;
};

class TFormEditor : public IOTAFormEditor {
 public:
  TFormEditor(std::string FileName, const std::set<std::string>& Known) : FFileName(std::move(FileName)), FKnown(Known) {}
  std::string GetFileName() override { return FFileName; }
  std::shared_ptr<IOTAComponent> CreateComponent(const std::shared_ptr<IOTAComponent>& Container,
                                                 std::string_view TypeName, std::int32_t X, std::int32_t Y,
                                                 std::int32_t W, std::int32_t H) override {
    Placements.push_back(std::string(TypeName) + (Container ? " in container" : "") + " at " + std::to_string(X) + "," +
                         std::to_string(Y) + " " + std::to_string(W) + "x" + std::to_string(H));
    if (!FKnown.count(std::string(TypeName))) return nullptr;
    auto C = std::make_shared<TComponent>(std::string(TypeName));
    Components.push_back(C);
    return C;
  }
  std::string FFileName;
  const std::set<std::string>& FKnown;
  std::vector<std::string> Placements;
  std::vector<std::shared_ptr<TComponent>> Components;
};

// What the fake keeps of every module, whatever its interfaces.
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
  bool CloseModule(bool) override { return true; }
};

using TModule = TModuleOf<IOTAModule>;

class TProject : public TModuleOf<IOTAProject> {
 public:
  using TModuleOf::TModuleOf;
  void AddFile(std::string_view Name, bool IsUnitOrForm) override {
    AddedFiles.push_back(std::string(Name) + (IsUnitOrForm ? " (uses)" : ""));
  }
  std::vector<std::string> AddedFiles;  // files added by name, in order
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

class TIDE : public IOTAModuleServices, public IBorlandIDEServices, public std::enable_shared_from_this<TIDE> {
 public:
  std::shared_ptr<IOTAModuleServices> ModuleServices() override { return shared_from_this(); }

  std::shared_ptr<IOTAModule> CreateModule(const std::shared_ptr<IOTACreator>& Creator) override {
    if (auto P = std::dynamic_pointer_cast<IOTAProjectCreator160>(Creator)) return CreateProject(*P);
    return CreateUnit(dynamic_cast<IOTAModuleCreator&>(*Creator));
  }
  std::shared_ptr<IOTAModule> FindModule(std::string_view Name) override {
    for (auto& M : Modules)
      if (Sys::SameText(M->GetFileName(), Name) || Sys::SameText(ExtractFileName(M->GetFileName()), Name)) return M;
    return nullptr;
  }
  std::int32_t GetModuleCount() override { return static_cast<std::int32_t>(Modules.size()); }
  std::shared_ptr<IOTAModule> GetModule(std::int32_t I) override { return Modules.at(I); }
  std::shared_ptr<IOTAProjectGroup> MainProjectGroup() override { return Group; }
  std::shared_ptr<IOTAProject> GetActiveProject() override { return Group ? Group->Active : nullptr; }

  // Opens a project group holding projects of the given file names; the first is active.
  std::shared_ptr<TProjectGroup> OpenGroup(const std::vector<std::string>& ProjectFiles) {
    Group = std::make_shared<TProjectGroup>("C:\\Work\\ProjectGroup1.groupproj");
    Modules.push_back(Group);
    for (const auto& F : ProjectFiles) {
      auto P = std::make_shared<TProject>(F);
      Group->Projects.push_back(P);
      Modules.push_back(P);
    }
    if (!Group->Projects.empty()) Group->Active = Group->Projects.front();
    return Group;
  }
  // Opens a unit with a source editor holding Text.
  std::shared_ptr<TModule> OpenUnit(const std::string& FileName, const std::string& Text) {
    auto M = std::make_shared<TModule>(FileName);
    M->Editors.push_back(std::make_shared<TSourceEditor>(FileName, Text));
    Modules.push_back(M);
    return M;
  }
  std::shared_ptr<TModuleState> Find(std::string_view Name) {
    return std::dynamic_pointer_cast<TModuleState>(FindModule(Name));
  }
  std::shared_ptr<TProject> Project(std::string_view Name) {
    return std::dynamic_pointer_cast<TProject>(FindModule(std::string(Name) + ".dpr"));
  }

  std::vector<std::shared_ptr<IOTAModule>> Modules;
  std::shared_ptr<TProjectGroup> Group;
  std::set<std::string> KnownComponents{"TFDConnection", "TIBDatabase"};
  std::function<void(IOTAProjectCreator160&)> BeforeProject;  // may throw to fail a project

 private:
  std::shared_ptr<IOTAModule> CreateProject(IOTAProjectCreator160& C) {
    if (BeforeProject) BeforeProject(C);
    auto P = std::make_shared<TProject>(C.GetFileName());
    P->Source = C.NewProjectSource(ChangeFileExt(ExtractFileName(P->FileName), ""))->GetSource();
    P->FrameworkType = C.GetFrameworkType();
    P->Personality = C.GetProjectPersonality();
    if (!Group) {  // the IDE opens a new group for a project made without one
      Group = std::make_shared<TProjectGroup>("C:\\Work\\ProjectGroup1.groupproj");
      Modules.insert(Modules.begin(), Group);
    }
    Group->Projects.push_back(P);
    Group->Active = P;
    Modules.push_back(P);
    C.NewDefaultProjectModule(P);
    return P;
  }

  std::shared_ptr<IOTAModule> CreateUnit(IOTAModuleCreator& C) {
    auto M = std::make_shared<TModule>(C.GetImplFileName());
    M->AncestorName = C.GetAncestorName();
    const std::string FormName = C.GetFormName();
    if (auto Impl = C.NewImplSource(ChangeFileExt(ExtractFileName(M->FileName), ""), FormName, M->AncestorName))
      M->Source = Impl->GetSource();
    if (!FormName.empty())
      if (auto Form = C.NewFormFile(FormName, M->AncestorName)) M->Form = Form->GetSource();
    M->Editors.push_back(std::make_shared<TSourceEditor>(M->FileName, M->Source));
    Modules.push_back(M);
    if (auto Owner = std::dynamic_pointer_cast<TProject>(C.GetOwner())) Owner->Created.push_back(M->FileName);
    if (!FormName.empty()) {
      M->FormEditor = std::make_shared<TFormEditor>(M->FileName, KnownComponents);
      C.FormCreated(M->FormEditor);
    }
    return M;
  }
};

}  // namespace FakeIDE
