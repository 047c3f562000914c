// File sources and placeholder replacement.
#include "design/wizard/Zeth.ServerWizard.Files.h"

#include <cstdlib>

#include "design/wizard/Zeth.ServerWizard.ToolsAPI.Utils.h"
#include "platform/Sys.Exceptions.h"
#include "platform/Sys.Text.h"

namespace Zeth {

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
