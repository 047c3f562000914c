// File sources and placeholder replacement.
#include "design/wizard/Zeth.ServerWizard.Files.h"

#include <cstdlib>

#include "design/wizard/Zeth.ServerWizard.ToolsAPI.Utils.h"
#include "platform/Sys.Exceptions.h"
#include "platform/Sys.Text.h"

namespace Zeth {

// Fills the placeholders of generated source text. An ordered list of key and value pairs has a
// parallel list of flags telling which values are themselves template text; both public adders go
// through one private method, so an index means the same item in both lists. A file source takes
// its text from a resource or a string and runs it through the map's scan each time its source is
// asked for, so the map has to be filled by then.
void TIdentifierMap::Add(std::string Key, std::string Value) { Append(std::move(Key), std::move(Value), false); }

void TIdentifierMap::AddTemplate(std::string Key, std::string Value) { Append(std::move(Key), std::move(Value), true); }

void TIdentifierMap::Append(std::string Key, std::string Value, bool IsTemplate) {
  if (TryGetValue(Key)) throw Sys::EListError("Duplicates not allowed");
  FItems.emplace_back(std::move(Key), std::move(Value));
  FIsTemplate.push_back(IsTemplate);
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

std::string TIdentifierMap::Fill(std::string_view Text) const { return Fill(Text, false); }

std::string TIdentifierMap::Fill(std::string_view Text, bool InTemplate) const {
  std::string Result;
  Result.reserve(Text.size());
  for (std::size_t At = 0; At < Text.size();) {
    std::size_t Match = FItems.size();
    for (std::size_t I = 0; I < FItems.size(); ++I) {
      const std::string& Key = FItems[I].first;
      // An empty key would match everywhere and advance At by nothing, so the scan would never
      // end.
      if (Key.empty() || Key.size() > Text.size() - At) continue;
      // Only a strictly longer key displaces a match. Append compares keys exactly, so two keys
      // that differ only in case can both be present; the one added first then wins.
      if (Match < FItems.size() && Key.size() <= FItems[Match].first.size()) continue;
      if (Sys::SameText(Text.substr(At, Key.size()), Key)) Match = I;
    }
    if (Match == FItems.size()) {
      Result += Text[At++];
      continue;
    }
    const std::string& Value = FItems[Match].second;
    // The inner call passes true, which ends the recursion after one level even when a template
    // value contains its own key.
    if (FIsTemplate[Match] && !InTemplate)
      Result += Fill(Value, true);
    else
      Result += Value;
    At += FItems[Match].first.size();
  }
  return Result;
}

std::string PascalStringContent(std::string_view Text) {
  std::string Result;
  Result.reserve(Text.size());
  bool Quoted = true;  // inside the literal's quotes
  for (char C : Text) {
    const auto Code = static_cast<unsigned char>(C);
    const bool Control = Code < 0x20 || Code == 0x7F;
    if (Control != !Quoted) {
      Result += '\'';
      Quoted = !Control;
    }
    if (Control)
      Result += "#" + std::to_string(Code);
    else
      Result += C == '\'' ? std::string_view("''") : std::string_view(&C, 1);
  }
  // The caller supplies the closing quote, so text ending in a control character must reopen the
  // literal: "a" and a line feed give a'#10', which stands in the source as 'a'#10''.
  if (!Quoted) Result += '\'';
  return Result;
}

std::string TToolsAPIFile::GetSource() { return "ERROR - File contents here"; }

std::string TToolsAPIFile::ReplaceIdentifiers(std::string_view Text) const {
  if (!FIdentifierMap) return std::string(Text);
  return FIdentifierMap->Fill(Text);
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
