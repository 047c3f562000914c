// Schema nodes: construction, the owned sub-schemas and the type each node reports.
#include "rest/schema/Orvid.JSchema.Classes.h"

#include <mutex>

namespace Orvid {

// Builds the nodes of a schema tree and names the JSON type of each kind. A node creates its maps
// in the constructor, so the accessors that return them by reference need no null check.
// Sub-schemas arrive as raw pointers and belong to the node from then on, so a caller must not
// free them or hand them to a second node. Kinds that do not override GetType, such as the
// references and the numeric base, report an empty type.
TJsonSchema::TJsonSchema()
    : FDefinitions(std::make_unique<TJsonSchemaDefinitions>()),
      FCustomData(std::make_unique<Trelk::TOrderedObjectDictionary<std::string, Trelk::TJElement*>>()) {}

TJsonSchema::~TJsonSchema() = default;

std::string TJsonSchema::GetType() const { return {}; }

std::string TStringSchema::GetType() const { return "string"; }
std::string TNumberSchema::GetType() const { return "number"; }
std::string TIntegerSchema::GetType() const { return "integer"; }
std::string TBooleanSchema::GetType() const { return "boolean"; }
std::string TNullSchema::GetType() const { return "null"; }
std::string TArraySchema::GetType() const { return "array"; }
std::string TObjectSchema::GetType() const { return "object"; }

void TArraySchema::SetAdditionalItemSchema(TJsonSchema* Value) {
  // Resetting a unique_ptr to the pointer it already holds would free the schema and leave the
  // member dangling, hence the test. Passing nullptr frees the current schema and leaves none.
  if (Value != FAdditionalItemSchema.get()) FAdditionalItemSchema.reset(Value);
}

TObjectSchema::TObjectSchema()
    : FProperties(std::make_unique<TJsonSchemaProperties>()),
      FPatternProperties(std::make_unique<TJsonSchemaProperties>()) {}

TObjectSchema::~TObjectSchema() = default;

void TObjectSchema::SetAdditionalPropertySchema(TJsonSchema* Value) {
  if (Value != FAdditionalPropertySchema.get()) FAdditionalPropertySchema.reset(Value);
}

void RegisterJSchemaTypes() {
  static std::once_flag Once;
  // Concurrent first calls wait here until one of them has registered everything; later calls skip
  // the body.
  std::call_once(Once, [] {
    Sys::RegisterClass<TJsonSchemaDefinitions>("Orvid.JSchema.Classes.TJsonSchemaDefinitions");
    Sys::RegisterClass<TJsonSchema>("Orvid.JSchema.Classes.TJsonSchema");
    Sys::RegisterClass<TRawReferenceSchema, TJsonSchema>("Orvid.JSchema.Classes.TRawReferenceSchema");
    Sys::RegisterClass<TNameReferenceSchema, TJsonSchema>("Orvid.JSchema.Classes.TNameReferenceSchema");
    Sys::RegisterClass<TStringSchema, TJsonSchema>("Orvid.JSchema.Classes.TStringSchema");
    // Registered ahead of the number and integer classes, which name it as their parent.
    Sys::RegisterClass<TNumericSchema, TJsonSchema>("Orvid.JSchema.Classes.TNumericSchema");
    Sys::RegisterClass<TNumberSchema, TNumericSchema>("Orvid.JSchema.Classes.TNumberSchema");
    Sys::RegisterClass<TIntegerSchema, TNumericSchema>("Orvid.JSchema.Classes.TIntegerSchema");
    Sys::RegisterClass<TBooleanSchema, TJsonSchema>("Orvid.JSchema.Classes.TBooleanSchema");
    Sys::RegisterClass<TNullSchema, TJsonSchema>("Orvid.JSchema.Classes.TNullSchema");
    Sys::RegisterClass<TArraySchema, TJsonSchema>("Orvid.JSchema.Classes.TArraySchema");
    Sys::RegisterClass<TObjectSchema, TJsonSchema>("Orvid.JSchema.Classes.TObjectSchema");
  });
}

}  // namespace Orvid
