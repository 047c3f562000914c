// File sources that hand generated text to the IDE, the identifier map whose placeholders
// they fill, and the default folder of new files. The map's contents are made by
// TServerCreator (Zeth.ServerWizard.Creation).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "design/wizard/ToolsAPI.h"
#include "design/wizard/Zeth.ServerWizard.Resources.h"
#include "platform/Sys.Text.h"

namespace Zeth {

// Placeholder (braces included) to replacement text, in the order added. Keys compare
// exactly; adding a key that is present raises Sys::EListError. A value is either text, put
// into a file as it is, or a template snippet whose own placeholders are filled as well.
class TIdentifierMap {
 public:
  using TPair = std::pair<std::string, std::string>;

  // Value is text: whatever it holds is never taken for a placeholder.
  void Add(std::string Key, std::string Value);
  // Value is a snippet of template text: its placeholders are filled when it is put in.
  void AddTemplate(std::string Key, std::string Value);
  void Clear() noexcept {
    FItems.clear();
    FIsTemplate.clear();
  }
  [[nodiscard]] std::size_t Count() const noexcept { return FItems.size(); }
  [[nodiscard]] std::optional<std::string> TryGetValue(std::string_view Key) const;
  // The value of Key; Sys::EListError when it is absent.
  [[nodiscard]] const std::string& Items(std::string_view Key) const;

  // Text with every placeholder replaced by its value, keys compared without regard to case,
  // in one scan: text that a value puts in is never searched again, except that the
  // placeholders of a template value are filled (one level deep; a template value met there
  // goes in as it is). Where keys overlap, the longest wins.
  [[nodiscard]] std::string Fill(std::string_view Text) const;

  [[nodiscard]] auto begin() const noexcept { return FItems.begin(); }
  [[nodiscard]] auto end() const noexcept { return FItems.end(); }

 private:
  void Append(std::string Key, std::string Value, bool IsTemplate);
  [[nodiscard]] std::string Fill(std::string_view Text, bool InTemplate) const;

  std::vector<TPair> FItems;
  std::vector<bool> FIsTemplate;  // per item of FItems
};

// Text to put between the quotes of a Pascal string literal so that the literal holds Text:
// quotes doubled, control characters written as character codes outside the quotes
// ("a'#13#10'b"). Other characters stay as they are.
[[nodiscard]] std::string PascalStringContent(std::string_view Text);

// Placeholders are replaced ignoring case (Sys.Text).
using Sys::ReplaceText;

// Base of the file sources. Borrows the identifier map, which may be absent and must outlive
// the file source while the IDE reads it.
class TToolsAPIFile : public IOTAFile {
 public:
  explicit TToolsAPIFile(const TIdentifierMap* IdentifierMap) noexcept : FIdentifierMap(IdentifierMap) {}

  [[nodiscard]] std::string GetSource() override;
  [[nodiscard]] Sys::TDateTime GetAge() override { return Sys::TDateTime(-1); }

  // Text with its placeholders filled from the map (TIdentifierMap::Fill); without a map,
  // Text unchanged.
  [[nodiscard]] std::string ReplaceIdentifiers(std::string_view Text) const;

 protected:
  const TIdentifierMap* FIdentifierMap;
};

// A template resource, filled from the map. The resources are the wizard library's own
// unless another module is given (borrowed; it must outlive the file source).
class TFileFromResource : public TToolsAPIFile {
 public:
  TFileFromResource(std::string ResourceName, const TIdentifierMap* IdentifierMap,
                    const TResourceModule& Module = PackageResources())
      : TToolsAPIFile(IdentifierMap), FResourceName(std::move(ResourceName)), FModule(&Module) {}

  [[nodiscard]] std::string GetSource() override { return ReplaceIdentifiers(LoadFromResource()); }
  // The resource's text; EResNotFound when it is missing, Sys::Exception "Resource %s is
  // empty" when it holds no byte.
  [[nodiscard]] std::string LoadFromResource() const;
  [[nodiscard]] const std::string& ResourceName() const noexcept { return FResourceName; }

 private:
  std::string FResourceName;
  const TResourceModule* FModule;
};

// A given text, filled from the map.
class TFileFromString : public TToolsAPIFile {
 public:
  TFileFromString(std::string Contents, const TIdentifierMap* IdentifierMap)
      : TToolsAPIFile(IdentifierMap), FContents(std::move(Contents)) {}

  [[nodiscard]] std::string GetSource() override { return ReplaceIdentifiers(FContents); }

 private:
  std::string FContents;
};

// The folder of the file of the current project group's active project; without either, the
// IDE's projects folder (the environment variable BDSPROJECTSDIR; empty when unset). Callers
// add a path delimiter when the folder lacks one.
[[nodiscard]] std::string GetDefaultFolder();

}  // namespace Zeth
