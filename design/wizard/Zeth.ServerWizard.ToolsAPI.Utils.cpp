// IDE helpers and Windows file-name helpers.
#include "design/wizard/Zeth.ServerWizard.ToolsAPI.Utils.h"

#include <vector>

#include "platform/Sys.Exceptions.h"
#include "platform/Sys.Text.h"

namespace Zeth {
namespace {

// Finds things in the IDE, moves source text in and out of its editors and takes Windows file
// names apart. The look-ups ask for the module services afresh on each call and keep no state
// here; they walk modules, projects or editors by index and pick the wanted kind by dynamic cast.
// The functions that split a file name share one private search for the end of the folder part,
// and the unique-name and open-module look-ups build on them.
bool IsDelimiter(char C) noexcept { return C == '\\' || C == '/' || C == ':'; }

// Index just past the folder part of FileName.
std::size_t NameStart(std::string_view FileName) noexcept {
  std::size_t I = FileName.size();
  while (I > 0 && !IsDelimiter(FileName[I - 1])) --I;
  return I;
}

std::string BareName(std::string_view FileName) { return ChangeFileExt(ExtractFileName(FileName), ""); }

bool IsProjectName(IOTAProjectGroup& Group, std::string_view Candidate) {
  for (std::int32_t I = 0, N = Group.GetProjectCount(); I < N; ++I)
    if (const auto Project = Group.GetProject(I); Project && Sys::SameText(BareName(Project->GetFileName()), Candidate))
      return true;
  return false;
}

}  // namespace

std::shared_ptr<IOTAModuleServices> ModuleServices() {
  const auto Services = BorlandIDEServices();
  // Both steps are asserted, so callers use the result without a null test.
  Sys::Assert(Services != nullptr, "The IDE's services are not available");
  auto Modules = Services->ModuleServices();
  Sys::Assert(Modules != nullptr, "The IDE's module services are not available");
  return Modules;
}

std::shared_ptr<IOTAProjectGroup> CurrentProjectGroup() {
  const auto Modules = ModuleServices();
  for (std::int32_t I = 0, N = Modules->GetModuleCount(); I < N; ++I)
    if (auto Group = std::dynamic_pointer_cast<IOTAProjectGroup>(Modules->GetModule(I))) return Group;
  return nullptr;
}

std::string EnsureProjectNameUnique(std::string_view Name) {
  const auto Group = CurrentProjectGroup();
  std::string Candidate(Name);
  if (!Group) return Candidate;
  // The number is added to Name, not to the last candidate: with Server and Server2 in the group,
  // the result is Server3.
  for (int Suffix = 2; IsProjectName(*Group, Candidate); ++Suffix)
    Candidate = std::string(Name) + std::to_string(Suffix);
  return Candidate;
}

std::shared_ptr<IOTAModule> GetExistingModule(std::string_view FileName) {
  const auto Modules = ModuleServices();
  // The name as given goes first; the others replace its extension, so Unit1.dfm also finds a
  // module open as Unit1.pas.
  if (auto Module = Modules->FindModule(FileName)) return Module;
  for (std::string_view Extension : {".pas", ".dpr", ".dfm", ".fmx"})
    if (auto Module = Modules->FindModule(ChangeFileExt(FileName, Extension))) return Module;
  return nullptr;
}

std::shared_ptr<IOTASourceEditor> GetSourceEditorForModule(const std::shared_ptr<IOTAModule>& Module) {
  for (std::int32_t I = 0, N = Module->GetModuleFileCount(); I < N; ++I)
    if (auto Editor = std::dynamic_pointer_cast<IOTASourceEditor>(Module->GetModuleFileEditor(I))) return Editor;
  return nullptr;
}

std::string GetEditorContents(IOTASourceEditor& Editor) {
  const auto Reader = Editor.CreateReader();
  std::string Bytes;
  std::vector<char> Block(EditorReadBlockBytes);
  for (std::int32_t Position = 0;;) {
    const std::int32_t Read = Reader->GetText(Position, Block.data(), EditorReadBlockBytes);
    // Checked before use: a negative count would become a huge size in the cast below, and one
    // above the block size would read past Block.
    Sys::Assert(Read >= 0 && Read <= EditorReadBlockBytes, "GetEditorContents: reader gave a bad count");
    Bytes.append(Block.data(), static_cast<std::size_t>(Read));
    Position += Read;
    // A short block marks the end. A buffer of exactly 32768 bytes takes a third read, which gives
    // 0.
    if (Read < EditorReadBlockBytes) break;
  }
  // Done once on the joined bytes, because a block boundary may split a multi-byte character.
  return Sys::SanitizeUtf8(Bytes);
}

void SetEditorContents(IOTASourceEditor& Editor, std::int32_t OldLength, std::string_view Text) {
  const auto Writer = Editor.CreateUndoableWriter();
  // The writer moves forward through the old buffer: nothing is kept, the first OldLength bytes
  // are dropped, then Text goes in. OldLength counts bytes, and anything beyond it stays after
  // Text.
  Writer->CopyTo(0);
  Writer->DeleteTo(OldLength);
  Writer->Insert(Text);
}

std::string ExtractFileName(std::string_view FileName) { return std::string(FileName.substr(NameStart(FileName))); }

std::string ExtractFilePath(std::string_view FileName) { return std::string(FileName.substr(0, NameStart(FileName))); }

std::string ChangeFileExt(std::string_view FileName, std::string_view Extension) {
  const std::size_t Start = NameStart(FileName);
  const std::size_t Dot = FileName.rfind('.');
  // A dot in the folder part is no extension: in C:\v1.2\Server the last dot lies before Start, so
  // Extension is appended to the whole name.
  const std::size_t End = (Dot != std::string_view::npos && Dot >= Start) ? Dot : FileName.size();
  return std::string(FileName.substr(0, End)).append(Extension);
}

std::string IncludeTrailingPathDelimiter(std::string_view Folder) {
  std::string Result(Folder);
  // An empty folder becomes "\". A colon does not count as an ending here, so "C:" becomes "C:\".
  if (Result.empty() || (Result.back() != '\\' && Result.back() != '/')) Result.push_back('\\');
  return Result;
}

}  // namespace Zeth
