// The in-memory IDE: module creation through the creators' answers, editors and the gallery.
#include "design/wizard/ToolsAPI.Memory.h"

#include <algorithm>
#include <cstring>

#include "design/wizard/Zeth.ServerWizard.ToolsAPI.Utils.h"
#include "platform/Sys.Text.h"

namespace Zeth::MemoryIDE {
namespace {

// Plays the IDE's part in memory: a creator passed to CreateModule is asked for names and text,
// and its answers become a project or unit in the shared Modules list. Projects also join the
// current Group, which is made on demand, and a unit is noted on the project that owns it. Readers
// and writers work on an editor through a plain reference, so the editor must outlive them.
// Operations that change the open modules or the wizards finish with NotifyChanged, so a listener
// sees the completed state.
class TReader : public IOTAEditReader {
 public:
  explicit TReader(TSourceEditor& Owner) : FOwner(Owner) {}
  std::int32_t GetText(std::int32_t Position, char* Out, std::int32_t Count) override {
    ++FOwner.Reads;
    const auto Size = static_cast<std::int32_t>(FOwner.Buffer.size());
    const std::int32_t N = Position >= Size ? 0 : std::min(Count, Size - Position);
    std::memcpy(Out, FOwner.Buffer.data() + Position, static_cast<std::size_t>(N));
    return N;
  }

 private:
  TSourceEditor& FOwner;  // the editor outlives its readers
};

// Builds the new text in FResult while FPos walks the original, and stores it only on destruction.
// With "abcdef", CopyTo(2), Insert("X"), DeleteTo(4) and release give "ab" + "X" + "ef" = "abXef".
// Positions must not go backwards, because they count in the original text and ignore what was
// inserted.
class TWriter : public IOTAEditWriter {
 public:
  explicit TWriter(TSourceEditor& Owner) : FOwner(Owner), FOriginal(Owner.Buffer) {}
  ~TWriter() override {
    // Text after the last position is kept without a final CopyTo. The clamp matters because
    // substr throws when its start lies past the end, and DeleteTo accepts any position.
    FResult.append(FOriginal.substr(std::min<std::size_t>(FPos, FOriginal.size())));
    FOwner.Buffer = FResult;
    ++FOwner.UndoSteps;
  }
  void CopyTo(std::int32_t P) override {
    FResult.append(FOriginal.substr(FPos, P - FPos));
    FPos = P;
  }
  void DeleteTo(std::int32_t P) override { FPos = P; }
  void Insert(std::string_view Text) override { FResult.append(Text); }
  std::int32_t CurrentPos() override { return FPos; }

 private:
  TSourceEditor& FOwner;
  std::string FOriginal;  // the buffer as it was: positions refer to it
  std::string FResult;
  std::int32_t FPos = 0;
};

}  // namespace

std::shared_ptr<IOTAEditReader> TSourceEditor::CreateReader() { return std::make_shared<TReader>(*this); }

std::shared_ptr<IOTAEditWriter> TSourceEditor::CreateUndoableWriter() { return std::make_shared<TWriter>(*this); }

std::shared_ptr<IOTAComponent> TFormEditor::CreateComponent(const std::shared_ptr<IOTAComponent>& Container,
                                                            std::string_view TypeName, std::int32_t X, std::int32_t Y,
                                                            std::int32_t W, std::int32_t H) {
  // Recorded before the class is checked, so refused requests show up too, for example "TButton in
  // container at 8,16 75x25".
  Placements.push_back(std::string(TypeName) + (Container ? " in container" : "") + " at " + std::to_string(X) + "," +
                       std::to_string(Y) + " " + std::to_string(W) + "x" + std::to_string(H));
  if (!FKnown.count(std::string(TypeName))) return nullptr;
  auto C = std::make_shared<TComponent>(std::string(TypeName));
  Components.push_back(C);
  return C;
}

TGalleryCategoryManager::TGalleryCategoryManager() {
  Categories.push_back(
      std::make_shared<TGalleryCategory>(std::string(sCategoryDelphiNew), "Delphi Projects", nullptr, nullptr));
}

std::shared_ptr<IOTAGalleryCategory> TGalleryCategoryManager::AddCategory(
    const std::shared_ptr<IOTAGalleryCategory>& ParentCategory, std::string_view IDString, std::string_view DisplayName,
    HICON Icon) {
  // A repeated ID gives back the first category unchanged; the new name, parent and icon are
  // dropped.
  if (auto Existing = FindCategory(IDString)) return Existing;
  auto Category = std::make_shared<TGalleryCategory>(std::string(IDString), std::string(DisplayName), ParentCategory,
                                                     std::move(Icon));
  Categories.push_back(Category);
  return Category;
}

std::shared_ptr<IOTAGalleryCategory> TGalleryCategoryManager::FindCategory(std::string_view IDString) {
  for (const auto& Category : Categories)
    if (Category->ID == IDString) return Category;
  return nullptr;
}

std::shared_ptr<IOTAModule> TIDE::CreateModule(const std::shared_ptr<IOTACreator>& Creator) {
  if (auto P = std::dynamic_pointer_cast<IOTAProjectCreator160>(Creator)) return CreateProject(*P);
  // The reference cast throws std::bad_cast for a creator that makes neither projects nor modules.
  return CreateUnit(dynamic_cast<IOTAModuleCreator&>(*Creator));
}

std::shared_ptr<IOTAModule> TIDE::FindModule(std::string_view Name) {
  for (auto& M : Modules)
    if (Sys::SameText(M->GetFileName(), Name) || Sys::SameText(ExtractFileName(M->GetFileName()), Name)) return M;
  return nullptr;
}

std::int32_t TIDE::AddWizard(const std::shared_ptr<IOTAWizard>& Wizard) {
  Wizards.push_back(Wizard);
  NotifyChanged();
  // Removal empties a slot without erasing it, so an index stays valid for its wizard and is not
  // handed out again.
  return static_cast<std::int32_t>(Wizards.size() - 1);
}

void TIDE::RemoveWizard(std::int32_t Index) {
  // An index out of range or already removed is ignored, so Destroyed is sent at most once per
  // registration.
  if (Index < 0 || static_cast<std::size_t>(Index) >= Wizards.size() || !Wizards[Index]) return;
  const auto Wizard = std::move(Wizards[Index]);  // the IDE's reference goes first, then it is told
  Wizard->Destroyed();
  NotifyChanged();
}

std::shared_ptr<TProjectGroup> TIDE::NewGroup() {
  Group = std::make_shared<TProjectGroup>("C:\\Work\\ProjectGroup1.groupproj");
  // Closing the group closes everything open, as the IDE does.
  Group->CloseHandler = [Self = weak_from_this()] {
    // The handler holds the IDE weakly: a shared pointer here would form a cycle, since the IDE
    // owns the group and the group owns the handler.
    if (auto IDE = Self.lock()) IDE->CloseAll();
    return true;
  };
  return Group;
}

std::shared_ptr<TProjectGroup> TIDE::OpenGroup(const std::vector<std::string>& ProjectFiles) {
  Modules.push_back(NewGroup());
  for (const auto& F : ProjectFiles) {
    auto P = std::make_shared<TProject>(F);
    Group->Projects.push_back(P);
    Modules.push_back(P);
  }
  if (!Group->Projects.empty()) Group->Active = Group->Projects.front();
  NotifyChanged();
  return Group;
}

std::shared_ptr<TModule> TIDE::OpenUnit(const std::string& FileName, const std::string& Text) {
  auto M = std::make_shared<TModule>(FileName);
  M->Editors.push_back(std::make_shared<TSourceEditor>(FileName, Text));
  Modules.push_back(M);
  NotifyChanged();
  return M;
}

void TIDE::CloseAll() {
  Modules.clear();
  Group = nullptr;
  NotifyChanged();
}

std::shared_ptr<IOTAModule> TIDE::CreateProject(IOTAProjectCreator160& C) {
  // Runs before anything is registered, so an exception thrown here leaves the module list and
  // group untouched.
  if (BeforeProject) BeforeProject(C);
  auto P = std::make_shared<TProject>(C.GetFileName());
  P->Source = C.NewProjectSource(ChangeFileExt(ExtractFileName(P->FileName), ""))->GetSource();
  P->FrameworkType = C.GetFrameworkType();
  P->Personality = C.GetProjectPersonality();
  if (!Group) Modules.insert(Modules.begin(), NewGroup());  // the IDE opens a new group for a project made without one
  Group->Projects.push_back(P);
  Group->Active = P;
  Modules.push_back(P);
  // Called once the project is active and listed, so units that the creator makes from here can
  // already find it.
  C.NewDefaultProjectModule(P);
  NotifyChanged();
  return P;
}

std::shared_ptr<IOTAModule> TIDE::CreateUnit(IOTAModuleCreator& C) {
  auto M = std::make_shared<TModule>(C.GetImplFileName());
  M->AncestorName = C.GetAncestorName();
  const std::string FormName = C.GetFormName();
  // A null source leaves the text empty, yet the unit still gets a source editor below.
  if (auto Impl = C.NewImplSource(ChangeFileExt(ExtractFileName(M->FileName), ""), FormName, M->AncestorName))
    M->Source = Impl->GetSource();
  if (!FormName.empty())
    if (auto Form = C.NewFormFile(FormName, M->AncestorName)) M->Form = Form->GetSource();
  M->Editors.push_back(std::make_shared<TSourceEditor>(M->FileName, M->Source));
  Modules.push_back(M);
  if (auto Owner = std::dynamic_pointer_cast<TProject>(C.GetOwner())) Owner->Created.push_back(M->FileName);
  if (!FormName.empty()) {
    // The editor borrows KnownComponents by reference, so classes added to the set later count as
    // well. It is stored on the module before FormCreated, where the creator can start placing
    // components.
    M->FormEditor = std::make_shared<TFormEditor>(M->FileName, KnownComponents);
    C.FormCreated(M->FormEditor);
  }
  NotifyChanged();
  return M;
}

}  // namespace Zeth::MemoryIDE
