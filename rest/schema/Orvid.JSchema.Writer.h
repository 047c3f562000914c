// Writes a schema tree (Orvid.JSchema.Classes) as JSON text through the streaming JSON
// writer. This unit fixes the member names and their order; nothing else writes schema
// JSON. Flushing and closing the JSON writer is left to the caller.
#pragma once

#include "core/Trelk.Json.Writer.h"
#include "platform/Sys.Exceptions.h"
#include "rest/schema/Orvid.JSchema.Classes.h"

namespace Orvid {

// Declared for callers that look definitions up; the writer writes name references
// without looking their names up and never raises it.
SYS_DECLARE_EXCEPTION_MSG(ESchemaDefinitionNotFound, Sys::Exception, "Definition \"%s\" not found in JSON Schema");

// The document a schema is written into. The two differ only in how a nullable node
// (TJsonSchema::Nullable) says so. JSON Schema (draft 4) lists "null" among the types:
// "type":["string","null"], a null member in "enum", and a reference as
// "anyOf":[{"$ref":...},{"type":"null"}]. OpenAPI 2.0 allows one type per schema and no
// "anyOf", so a nullable node there carries the extension "x-nullable":true that client
// generators read, a reference wrapped as "allOf":[{"$ref":...}] beside it.
enum class TJSchemaDialect { JsonSchema, OpenApi2 };

// Borrows the JSON writer; one thread at a time. Usage:
//   TJsonWriter Json(Stream);
//   TJSchemaWriter(Json).WriteSchema(Schema);
//   Json.Close();
class TJSchemaWriter {
 public:
  explicit TJSchemaWriter(Trelk::TJsonWriter& Writer, TJSchemaDialect Dialect = TJSchemaDialect::JsonSchema) noexcept
      : FWriter(Writer), FDialect(Dialect) {}

  // Writes the schema as one JSON object at the writer's current position (a pending
  // member name, an array element or the document root). Errors of the JSON writer
  // (nesting deeper than it allows) propagate unchanged.
  void WriteSchema(const TJsonSchema& Schema);

 private:
  Trelk::TJsonWriter& FWriter;  // borrowed
  TJSchemaDialect FDialect;
};

}  // namespace Orvid
