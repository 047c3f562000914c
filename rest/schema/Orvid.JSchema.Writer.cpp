// Schema tree to JSON text. "If set" below means: a string when not empty, a number when
// not 0, a Boolean when true (always written as true).
#include "rest/schema/Orvid.JSchema.Writer.h"

#include <variant>

namespace Orvid {

namespace {

using Trelk::TJsonWriter;

// Walks a schema tree and writes it as JSON in a single pass. WriteSchema creates a node writer,
// whose Write opens an object, picks the keyword method by the node's class and is called again
// for nested properties, items, additional schemas and definitions. The dialect stays the same for
// the whole tree and decides only how null is expressed. Output cannot be taken back, so whatever
// is to be left out must be tested before its name is written.
void WriteIfSet(TJsonWriter& W, std::string_view Name, const std::string& Value) {
  if (!Value.empty()) W.WriteName(Name).WriteString(Value);
}
void WriteIfSet(TJsonWriter& W, std::string_view Name, std::int32_t Value) {
  if (Value != 0) W.WriteName(Name).WriteInteger(std::int64_t{Value});
}
void WriteIfSet(TJsonWriter& W, std::string_view Name, double Value) {
  if (Value != 0) W.WriteName(Name).WriteDouble(Value);
}
void WriteIfSet(TJsonWriter& W, std::string_view Name, bool Value) {
  if (Value) W.WriteName(Name).WriteBoolean(true);
}

// WithNull: null is one of the values too (a nullable enumeration).
void WriteStrings(TJsonWriter& W, std::string_view Name, const std::vector<std::string>& Values,
                  bool WithNull = false) {
  // This holds even when WithNull is set: an enum of null alone would forbid every other value of
  // a nullable string that has no enumeration.
  if (Values.empty()) return;
  W.WriteName(Name).WriteBeginArray();
  for (const std::string& Value : Values) W.WriteString(Value);
  if (WithNull) W.WriteNull();
  W.WriteEndArray();
}

// A custom-data element, unchanged: the JSON value it holds.
void WriteElement(TJsonWriter& W, const Trelk::TJElement* Element) {
  // A missing element and a JSON null come out the same, so a name already written by the caller
  // gets its value.
  if (Element == nullptr || Element->IsNull()) {
    W.WriteNull();
  } else if (Element->IsArray()) {
    W.WriteBeginArray();
    for (const Trelk::TJElement& Item : Element->AsArray()) WriteElement(W, &Item);
    W.WriteEndArray();
  } else if (Element->IsObject()) {
    W.WriteBeginObject();
    for (const Trelk::TJMember& Member : Element->AsObject()) {
      W.WriteName(Member.Name());
      WriteElement(W, &Member.Value());
    }
    W.WriteEndObject();
  } else {
    // The type tests are exact, so a bool is written as true or false and not as 1 or 0.
    // Everything else must fit std::int64_t without narrowing; the braces make an alternative such
    // as an unsigned 64-bit integer fail to compile.
    std::visit(
        [&W](const auto& Value) {
          using T = std::decay_t<decltype(Value)>;
          if constexpr (std::is_same_v<T, bool>)
            W.WriteBoolean(Value);
          else if constexpr (std::is_same_v<T, double>)
            W.WriteDouble(Value);
          else if constexpr (std::is_same_v<T, std::string>)
            W.WriteString(Value);
          else
            W.WriteInteger(std::int64_t{Value});
        },
        Element->AsPrimitive().Value());
  }
}

// Writes nodes recursively to one borrowed writer. It keeps no state between nodes apart from the
// dialect, so the order of the calls is the order of the text.
class TNodeWriter {
 public:
  TNodeWriter(TJsonWriter& W, TJSchemaDialect Dialect) : FW(W), FDialect(Dialect) {}

  // Writes one complete object: the keywords of the node's class, then definitions, then custom
  // data. A node class without a branch of its own gets only the common keywords, so a new class
  // with further keywords needs a branch here.
  void Write(const TJsonSchema& Schema) {
    FW.WriteBeginObject();
    if (auto* S = dynamic_cast<const TStringSchema*>(&Schema))
      WriteString(*S);
    else if (auto* N = dynamic_cast<const TNumberSchema*>(&Schema))
      WriteNumeric(*N);
    else if (auto* I = dynamic_cast<const TIntegerSchema*>(&Schema))
      WriteNumeric(*I);
    else if (auto* O = dynamic_cast<const TObjectSchema*>(&Schema))
      WriteObject(*O);
    else if (auto* A = dynamic_cast<const TArraySchema*>(&Schema))
      WriteArray(*A);
    else if (auto* Raw = dynamic_cast<const TRawReferenceSchema*>(&Schema))
      WriteReference(*Raw, Raw->Ref());
    else if (auto* Named = dynamic_cast<const TNameReferenceSchema*>(&Schema))
      WriteReference(*Named, "#/definitions/" + Named->Name());
    else  // booleans, nulls and every other class
      WriteCommon(Schema);
    // Definitions are written for whichever node carries them, references included. The
    // "#/definitions/" path of a named reference is resolved from the root of the document.
    WriteDefinitions(Schema);
    WriteCustomData(Schema);
    FW.WriteEndObject();
  }

 private:
  // A node without a type takes any value, null included, and needs no mark.
  [[nodiscard]] bool NullAmongTypes(const TJsonSchema& Schema) const {
    return Schema.Nullable() && FDialect == TJSchemaDialect::JsonSchema && !Schema.GetType().empty();
  }

  void WriteCommon(const TJsonSchema& Schema) {
    const std::string Type = Schema.GetType();
    // The test against "null" avoids a type list of "null" twice, as the entries of such a list
    // must be unique. A nullable string becomes "type":["string","null"] in the JsonSchema
    // dialect; under OpenApi2 it stays "type":"string" and gets the mark below.
    if (NullAmongTypes(Schema) && Type != "null")
      FW.WriteName("type").WriteBeginArray().WriteString(Type).WriteString("null").WriteEndArray();
    else
      WriteIfSet(FW, "type", Type);
    WriteIfSet(FW, "format", Schema.Format());
    WriteIfSet(FW, "title", Schema.Title());
    WriteIfSet(FW, "description", Schema.Description());
    WriteNullableMark(Schema.Nullable() && !Type.empty());
  }

  // OpenAPI 2 has no null type, so nullability is told through an extension member, whose name
  // must begin with "x-".
  void WriteNullableMark(bool Nullable) {
    if (Nullable && FDialect == TJSchemaDialect::OpenApi2) FW.WriteName("x-nullable").WriteBoolean(true);
  }

  void WriteString(const TStringSchema& Schema) {
    WriteCommon(Schema);
    WriteIfSet(FW, "maxLength", Schema.MaxLength());
    WriteIfSet(FW, "minLength", Schema.MinLength());
    WriteIfSet(FW, "pattern", Schema.Pattern());
    // Tested with HasValue and not with WriteIfSet, so that an empty string can be a default.
    if (Schema.DefaultValue().HasValue()) FW.WriteName("default").WriteString(Schema.DefaultValue().Value());
    // A value must satisfy type and enum together, so null has to appear in both. A nullable
    // enumeration of a and b gives "enum":["a","b",null] in the JsonSchema dialect and
    // "enum":["a","b"] under OpenApi2.
    WriteStrings(FW, "enum", Schema.Enum(), NullAmongTypes(Schema));
  }

  void WriteNumeric(const TNumericSchema& Schema) {
    WriteCommon(Schema);
    WriteIfSet(FW, "multipleOf", Schema.MultipleOf());
    WriteIfSet(FW, "maximum", Schema.Maximum());
    // The Boolean form only qualifies the limit beside it and means nothing alone, so it is left
    // out whenever the limit is. A maximum of 10 with the flag gives
    // "maximum":10,"exclusiveMaximum":true.
    WriteIfSet(FW, "exclusiveMaximum", Schema.Maximum() != 0 && Schema.ExclusiveMaximum());
    WriteIfSet(FW, "minimum", Schema.Minimum());
    WriteIfSet(FW, "exclusiveMinimum", Schema.Minimum() != 0 && Schema.ExclusiveMinimum());
    // A default of 0 is written too, as HasValue tells it from no default.
    if (Schema.DefaultValue().HasValue()) FW.WriteName("default").WriteDouble(Schema.DefaultValue().Value());
  }

  void WriteObject(const TObjectSchema& Schema) {
    WriteCommon(Schema);
    WriteSchemas("properties", Schema.Properties());
    // There are three outcomes: false when further members are forbidden, a schema when they are
    // restricted, and nothing when any are allowed, which is what a reader assumes if the keyword
    // is absent. A schema set while the flag is false is not written.
    if (!Schema.AdditionalProperties()) {
      FW.WriteName("additionalProperties").WriteBoolean(false);
    } else if (const TJsonSchema* Additional = Schema.AdditionalPropertySchema()) {
      FW.WriteName("additionalProperties");
      Write(*Additional);
    }
    WriteIfSet(FW, "maxProperties", Schema.MaxProperties());
    WriteIfSet(FW, "minProperties", Schema.MinProperties());
    WriteStrings(FW, "required", Schema.Required());
  }

  void WriteArray(const TArraySchema& Schema) {
    WriteCommon(Schema);
    const auto& Items = Schema.ItemSchemas();
    if (!Items.IsEmpty()) {
      FW.WriteName("items");
      // With item schemas A and B, validation by position gives "items":[A,B]; otherwise only the
      // first counts and the result is "items":A.
      if (Schema.ValidateItemByPosition()) {
        FW.WriteBeginArray();
        for (const TJsonSchema* Item : Items)
          if (Item != nullptr) Write(*Item);
        FW.WriteEndArray();
      } else if (Items[0] != nullptr) {
        Write(*Items[0]);
      } else {
        // The name "items" is already out and needs a value; an empty schema accepts any item.
        FW.WriteBeginObject().WriteEndObject();
      }
    }
    // Follows the same three outcomes as additionalProperties in WriteObject.
    if (!Schema.AdditionalItems()) {
      FW.WriteName("additionalItems").WriteBoolean(false);
    } else if (const TJsonSchema* Additional = Schema.AdditionalItemSchema()) {
      FW.WriteName("additionalItems");
      Write(*Additional);
    }
    WriteIfSet(FW, "maxItems", Schema.MaxItems());
    WriteIfSet(FW, "minItems", Schema.MinItems());
    WriteIfSet(FW, "uniqueItems", Schema.UniqueItems());
  }

  // References carry no "type" and no "format". A nullable one is wrapped, since a
  // reader ignores the members beside "$ref".
  void WriteReference(const TJsonSchema& Schema, const std::string& Ref) {
    if (!Schema.Nullable()) {
      FW.WriteName("$ref").WriteString(Ref);
    } else {
      // A nullable reference to A gives "anyOf":[{"$ref":A},{"type":"null"}] in the JsonSchema
      // dialect. OpenAPI 2 has neither anyOf nor a null type, so there the reference sits alone in
      // "allOf" and the mark at the end carries the null.
      FW.WriteName(FDialect == TJSchemaDialect::JsonSchema ? "anyOf" : "allOf").WriteBeginArray();
      FW.WriteBeginObject().WriteName("$ref").WriteString(Ref).WriteEndObject();
      if (FDialect == TJSchemaDialect::JsonSchema)
        FW.WriteBeginObject().WriteName("type").WriteString("null").WriteEndObject();
      FW.WriteEndArray();
    }
    WriteIfSet(FW, "title", Schema.Title());
    WriteIfSet(FW, "description", Schema.Description());
    WriteNullableMark(Schema.Nullable());
  }

  // Entries still waiting for their schema (nullptr) are left out.
  void WriteSchemas(std::string_view Name, const Trelk::TOrderedDictionary<std::string, TJsonSchema*>& Schemas) {
    if (Schemas.Count() == 0) return;
    FW.WriteName(Name).WriteBeginObject();
    for (const auto& [Key, Value] : Schemas) {
      // Skipped before WriteName, since a name without a value would break the JSON. The count
      // above includes such entries, so a dictionary holding nothing else is written as an empty
      // object.
      if (Value == nullptr) continue;
      FW.WriteName(Key);
      Write(*Value);
    }
    FW.WriteEndObject();
  }

  void WriteDefinitions(const TJsonSchema& Schema) { WriteSchemas("definitions", Schema.Definitions()); }

  // Keys are written as they are: one equal to a keyword gives a duplicate member.
  void WriteCustomData(const TJsonSchema& Schema) {
    // A null Value is passed on as it is; WriteElement writes it as JSON null.
    for (const auto& [Key, Value] : Schema.CustomData()) {
      FW.WriteName(Key);
      WriteElement(FW, Value);
    }
  }

  TJsonWriter& FW;
  TJSchemaDialect FDialect;
};

}  // namespace

// Writes exactly one JSON value at the writer's current position. The node writer is a temporary,
// so nothing carries over from one call to the next except what FWriter holds.
void TJSchemaWriter::WriteSchema(const TJsonSchema& Schema) { TNodeWriter(FWriter, FDialect).Write(Schema); }

}  // namespace Orvid
