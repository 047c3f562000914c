// The in-memory tree of a JSON Schema document: one node class per JSON Schema "type"
// value plus two reference kinds. Generators build trees, Orvid.JSchema.Writer turns them
// into JSON text, and the OpenAPI document model embeds them.
//
// Ownership: a schema owns every node below it (definitions, custom-data elements, item
// schemas, additional item or property schemas, properties); freeing the root frees the
// whole tree. Numeric and length fields left at 0 mean "not set", so a bound of exactly 0
// cannot be expressed. A tree belongs to one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/Trelk.Collections.h"
#include "core/Trelk.Json.Classes.h"
#include "orm/foundation/Corvane.Types.Nullable.h"
#include "platform/Sys.Collections.h"
#include "platform/Sys.Rtti.h"

namespace Orvid {

class TJsonSchema;

// Named sub-schemas that name references point at. Owns its values (a key may hold
// nullptr while its schema is being built); keeps insertion order; adding a present key
// replaces its schema in place and frees the old one.
class TJsonSchemaDefinitions final : public Sys::TObject,
                                     public Trelk::TOrderedObjectDictionary<std::string, TJsonSchema*> {
  SYS_CLASS(TJsonSchemaDefinitions)
};

// Properties of an object schema, by name, owned, in insertion order.
using TJsonSchemaProperties = Trelk::TOrderedObjectDictionary<std::string, TJsonSchema*>;
// Extension members of a schema: JSON elements by member name, owned, in insertion order.
using TJsonSchemaCustomData = Trelk::TOrderedDictionary<std::string, Trelk::TJElement*>;

// The base node; written as the common members only ({} when nothing is set).
class TJsonSchema : public Sys::TObject {
  SYS_CLASS(TJsonSchema)

 public:
  TJsonSchema();
  TJsonSchema(const TJsonSchema&) = delete;
  TJsonSchema& operator=(const TJsonSchema&) = delete;
  ~TJsonSchema() override;

  // Meant for a "$schema" member; nothing sets it and the writer leaves it out.
  [[nodiscard]] const std::string& Schema() const noexcept { return FSchema; }
  void SetSchema(std::string Value) { FSchema = std::move(Value); }
  [[nodiscard]] const std::string& Title() const noexcept { return FTitle; }
  void SetTitle(std::string Value) { FTitle = std::move(Value); }
  [[nodiscard]] const std::string& Description() const noexcept { return FDescription; }
  void SetDescription(std::string Value) { FDescription = std::move(Value); }
  // "date-time", "date", "time", "byte", "base64", "variant", ...
  [[nodiscard]] const std::string& Format() const noexcept { return FFormat; }
  void SetFormat(std::string Value) { FFormat = std::move(Value); }
  // Whether null is a value too: an unset nullable member, an association without a
  // target. How that is written depends on the document (Orvid.JSchema.Writer).
  [[nodiscard]] bool Nullable() const noexcept { return FNullable; }
  void SetNullable(bool Value) noexcept { FNullable = Value; }

  [[nodiscard]] TJsonSchemaDefinitions& Definitions() const noexcept { return *FDefinitions; }
  [[nodiscard]] TJsonSchemaCustomData& CustomData() const noexcept { return *FCustomData; }

  // The JSON Schema "type" of the node; empty for the base and the reference kinds.
  [[nodiscard]] virtual std::string GetType() const;

 private:
  std::string FSchema;
  std::string FTitle;
  std::string FDescription;
  std::string FFormat;
  bool FNullable = false;
  // Declared in this order so that the custom data is freed first, then the definitions.
  std::unique_ptr<TJsonSchemaDefinitions> FDefinitions;
  std::unique_ptr<Trelk::TOrderedObjectDictionary<std::string, Trelk::TJElement*>> FCustomData;
};

// A reference written as "$ref" with the text unchanged.
class TRawReferenceSchema : public TJsonSchema {
  SYS_CLASS(TRawReferenceSchema)

 public:
  TRawReferenceSchema() = default;
  explicit TRawReferenceSchema(std::string Ref) : FRef(std::move(Ref)) {}
  [[nodiscard]] const std::string& Ref() const noexcept { return FRef; }
  void SetRef(std::string Value) { FRef = std::move(Value); }

 private:
  std::string FRef;
};

// A reference to a definition: "$ref" = "#/definitions/" + Name.
class TNameReferenceSchema : public TJsonSchema {
  SYS_CLASS(TNameReferenceSchema)

 public:
  TNameReferenceSchema() = default;
  explicit TNameReferenceSchema(std::string Name) : FName(std::move(Name)) {}
  [[nodiscard]] const std::string& Name() const noexcept { return FName; }
  void SetName(std::string Value) { FName = std::move(Value); }

 private:
  std::string FName;
};

class TStringSchema : public TJsonSchema {
  SYS_CLASS(TStringSchema)

 public:
  [[nodiscard]] std::string GetType() const override;

  [[nodiscard]] std::int32_t MaxLength() const noexcept { return FMaxLength; }
  void SetMaxLength(std::int32_t Value) noexcept { FMaxLength = Value; }
  [[nodiscard]] std::int32_t MinLength() const noexcept { return FMinLength; }
  void SetMinLength(std::int32_t Value) noexcept { FMinLength = Value; }
  [[nodiscard]] const std::string& Pattern() const noexcept { return FPattern; }
  void SetPattern(std::string Value) { FPattern = std::move(Value); }
  [[nodiscard]] std::vector<std::string>& Enum() noexcept { return FEnum; }
  [[nodiscard]] const std::vector<std::string>& Enum() const noexcept { return FEnum; }
  [[nodiscard]] const Corvane::Nullable<std::string>& DefaultValue() const noexcept { return FDefaultValue; }
  void SetDefaultValue(Corvane::Nullable<std::string> Value) { FDefaultValue = std::move(Value); }

 private:
  std::int32_t FMaxLength = 0;  // 0: not set
  std::int32_t FMinLength = 0;  // 0: not set
  std::string FPattern;
  std::vector<std::string> FEnum;
  Corvane::Nullable<std::string> FDefaultValue;
};

// The bounds shared by numbers and integers; reports no type of its own.
class TNumericSchema : public TJsonSchema {
  SYS_CLASS(TNumericSchema)

 public:
  [[nodiscard]] double MultipleOf() const noexcept { return FMultipleOf; }
  void SetMultipleOf(double Value) noexcept { FMultipleOf = Value; }
  [[nodiscard]] double Maximum() const noexcept { return FMaximum; }
  void SetMaximum(double Value) noexcept { FMaximum = Value; }
  [[nodiscard]] bool ExclusiveMaximum() const noexcept { return FExclusiveMaximum; }
  void SetExclusiveMaximum(bool Value) noexcept { FExclusiveMaximum = Value; }
  [[nodiscard]] double Minimum() const noexcept { return FMinimum; }
  void SetMinimum(double Value) noexcept { FMinimum = Value; }
  [[nodiscard]] bool ExclusiveMinimum() const noexcept { return FExclusiveMinimum; }
  void SetExclusiveMinimum(bool Value) noexcept { FExclusiveMinimum = Value; }
  [[nodiscard]] const Corvane::Nullable<double>& DefaultValue() const noexcept { return FDefaultValue; }
  void SetDefaultValue(Corvane::Nullable<double> Value) noexcept { FDefaultValue = Value; }

 private:
  double FMultipleOf = 0;  // 0: not set (likewise the bounds)
  double FMaximum = 0;
  bool FExclusiveMaximum = false;
  double FMinimum = 0;
  bool FExclusiveMinimum = false;
  Corvane::Nullable<double> FDefaultValue;
};

class TNumberSchema : public TNumericSchema {
  SYS_CLASS(TNumberSchema)

 public:
  [[nodiscard]] std::string GetType() const override;
};

class TIntegerSchema : public TNumericSchema {
  SYS_CLASS(TIntegerSchema)

 public:
  [[nodiscard]] std::string GetType() const override;
};

class TBooleanSchema : public TJsonSchema {
  SYS_CLASS(TBooleanSchema)

 public:
  [[nodiscard]] std::string GetType() const override;
};

class TNullSchema : public TJsonSchema {
  SYS_CLASS(TNullSchema)

 public:
  [[nodiscard]] std::string GetType() const override;
};

class TArraySchema : public TJsonSchema {
  SYS_CLASS(TArraySchema)

 public:
  [[nodiscard]] std::string GetType() const override;

  // Owns its schemas.
  [[nodiscard]] Sys::TObjectList<TJsonSchema>& ItemSchemas() noexcept { return FItemSchemas; }
  [[nodiscard]] const Sys::TObjectList<TJsonSchema>& ItemSchemas() const noexcept { return FItemSchemas; }
  [[nodiscard]] bool AdditionalItems() const noexcept { return FAdditionalItems; }
  void SetAdditionalItems(bool Value) noexcept { FAdditionalItems = Value; }
  [[nodiscard]] bool ValidateItemByPosition() const noexcept { return FValidateItemByPosition; }
  void SetValidateItemByPosition(bool Value) noexcept { FValidateItemByPosition = Value; }
  // Borrowed; the array owns it.
  [[nodiscard]] TJsonSchema* AdditionalItemSchema() const noexcept { return FAdditionalItemSchema.get(); }
  // Takes Value over and frees the schema held before, unless it is the same one.
  void SetAdditionalItemSchema(TJsonSchema* Value);
  [[nodiscard]] std::int32_t MaxItems() const noexcept { return FMaxItems; }
  void SetMaxItems(std::int32_t Value) noexcept { FMaxItems = Value; }
  [[nodiscard]] std::int32_t MinItems() const noexcept { return FMinItems; }
  void SetMinItems(std::int32_t Value) noexcept { FMinItems = Value; }
  [[nodiscard]] bool UniqueItems() const noexcept { return FUniqueItems; }
  void SetUniqueItems(bool Value) noexcept { FUniqueItems = Value; }

 private:
  Sys::TObjectList<TJsonSchema> FItemSchemas;
  bool FAdditionalItems = true;
  bool FValidateItemByPosition = false;  // false: the first item schema holds for every item
  std::unique_ptr<TJsonSchema> FAdditionalItemSchema;
  std::int32_t FMaxItems = 0;  // 0: not set
  std::int32_t FMinItems = 0;  // 0: not set
  bool FUniqueItems = false;
};

class TObjectSchema : public TJsonSchema {
  SYS_CLASS(TObjectSchema)

 public:
  TObjectSchema();
  ~TObjectSchema() override;

  [[nodiscard]] std::string GetType() const override;

  [[nodiscard]] std::int32_t MinProperties() const noexcept { return FMinProperties; }
  void SetMinProperties(std::int32_t Value) noexcept { FMinProperties = Value; }
  [[nodiscard]] std::int32_t MaxProperties() const noexcept { return FMaxProperties; }
  void SetMaxProperties(std::int32_t Value) noexcept { FMaxProperties = Value; }
  [[nodiscard]] std::vector<std::string>& Required() noexcept { return FRequired; }
  [[nodiscard]] const std::vector<std::string>& Required() const noexcept { return FRequired; }
  [[nodiscard]] bool AdditionalProperties() const noexcept { return FAdditionalProperties; }
  void SetAdditionalProperties(bool Value) noexcept { FAdditionalProperties = Value; }
  // Borrowed; the object schema owns it.
  [[nodiscard]] TJsonSchema* AdditionalPropertySchema() const noexcept { return FAdditionalPropertySchema.get(); }
  // Takes Value over and frees the schema held before, unless it is the same one.
  void SetAdditionalPropertySchema(TJsonSchema* Value);
  [[nodiscard]] TJsonSchemaProperties& Properties() const noexcept { return *FProperties; }

 private:
  std::int32_t FMinProperties = 0;  // 0: not set
  std::int32_t FMaxProperties = 0;  // 0: not set
  std::vector<std::string> FRequired;
  bool FAdditionalProperties = true;
  std::unique_ptr<TJsonSchema> FAdditionalPropertySchema;
  std::unique_ptr<TJsonSchemaProperties> FProperties;
  std::unique_ptr<TJsonSchemaProperties> FPatternProperties;  // kept for the model; nothing fills or writes it
};

// Registers the schema classes with reflection, so that type tokens and converters can
// name them. Called once at start-up (idempotent).
void RegisterJSchemaTypes();

}  // namespace Orvid
