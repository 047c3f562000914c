// File sources and placeholder replacement.
#include "design/wizard/Zeth.ServerWizard.Files.h"

#include <cstdlib>

#include "design/wizard/Zeth.ServerWizard.ToolsAPI.Utils.h"
#include "platform/Sys.Exceptions.h"
#include "platform/Sys.Text.h"

namespace Zeth {
namespace {

// Position of From in Text at or after Start, ASCII case folded; npos when absent.
std::size_t FindText(std::string_view Text, std::string_view From, std::size_t Start) noexcept {
  for (std::size_t I = Start; I + From.size() <= Text.size(); ++I)
    if (Sys::SameText(Text.substr(I, From.size()), From)) return I;
  return std::string_view::npos;
}

}  // namespace

void TIdentifierMap::Add(std::string Key, std::string Value) {
  if (TryGetValue(Key)) throw Sys::EListError("Duplicates not allowed");
  FItems.emplace_back(std::move(Key), std::move(Value));
}

std::optional<std::string> TIdentifierMap::TryGetValue(std::string_view Key) const {
  for (const auto& [K, V] : FItems)
    if (K == Key) return V;
  return std::nullopt;
}

const std::string& TIdentifierMap::Items(std::string_view Key) const {
  for (const auto& [K, V] : FItems)
    if (K == Key) return V;
  throw Sys::EListError("Item not found");
}

std::string ReplaceText(std::string_view Text, std::string_view From, std::string_view To) {
  if (From.empty()) return std::string(Text);
  std::string Result;
  Result.reserve(Text.size());
  std::size_t Done = 0;
  for (std::size_t At = FindText(Text, From, 0); At != std::string_view::npos; At = FindText(Text, From, Done)) {
    Result.append(Text.substr(Done, At - Done)).append(To);
    Done = At + From.size();
  }
  Result.append(Text.substr(Done));
  return Result;
}

std::string TToolsAPIFile::GetSource() { return "ERROR - File contents here"; }

std::string TToolsAPIFile::ReplaceIdentifiers(std::string_view Text) const {
  std::string Result(Text);
  if (!FIdentifierMap) return Result;
  for (int Pass = 0; Pass < 2; ++Pass)
    for (const auto& [Key, Value] : *FIdentifierMap) Result = ReplaceText(Result, Key, Value);
  return Result;
}

std::string TFileFromResource::LoadFromResource() const {
  const auto Bytes = FModule->Find(FResourceName);
  if (Bytes.empty()) throw Sys::Exception(Sys::Format("Resource %s is empty", FResourceName));
  return DecodeResourceText(Bytes);
}

std::string GetDefaultFolder() {
  if (const auto Group = CurrentProjectGroup())
    if (const auto Project = Group->GetActiveProject()) return ExtractFilePath(Project->GetFileName());
  const char* ProjectsDir = std::getenv("BDSPROJECTSDIR");
  return ProjectsDir ? ProjectsDir : "";
}

}  // namespace Zeth
