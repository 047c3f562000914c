// The root of an OpenAPI document.
#include "rest/schema/openapi/OpenAPI.Document.h"

namespace OpenAPI {

// Creates the two parts a document starts with, info and paths, so that Info() and Paths() can
// return references without a test; the getters below create their parts when first called.
// AddPath() and AddTag() hand new objects to their containers and return them for filling.
TDocument::TDocument() : FInfo(std::make_unique<TInfo>()), FPaths(std::make_unique<TPaths>()) {}

TDocument::~TDocument() = default;

TTags& TDocument::Tags() {
  if (!FTags) FTags = std::make_unique<TTags>();
  return *FTags;
}

TSecurityDefinitions& TDocument::SecurityDefinitions() {
  if (!FSecurityDefinitions) FSecurityDefinitions = std::make_unique<TSecurityDefinitions>();
  return *FSecurityDefinitions;
}

Orvid::TJsonSchemaDefinitions& TDocument::Definitions() {
  if (!FDefinitions) FDefinitions = std::make_unique<Orvid::TJsonSchemaDefinitions>();
  return *FDefinitions;
}

TExternalDoc& TDocument::ExternalDocs() {
  if (!FExternalDocs) FExternalDocs = std::make_unique<TExternalDoc>();
  return *FExternalDocs;
}

// The path dictionary owns the item, so adding the same path again leaves earlier references to it
// dangling.
TPathItem& TDocument::AddPath(const std::string& Path) {
  auto* Item = new TPathItem;
  FPaths->Add(Path, Item);
  return *Item;
}

TTag& TDocument::AddTag(std::string Name, std::string Description) {
  auto* Tag = new TTag(std::move(Name), std::move(Description));
  // Goes through Tags() because FTags is null until first use.
  Tags().Add(Tag);
  return *Tag;
}

}  // namespace OpenAPI
