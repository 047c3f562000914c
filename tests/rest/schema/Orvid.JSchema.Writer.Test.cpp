/*
 * Checks the text that TJSchemaWriter makes from schemas built by hand, without generators: which
 * keywords are written, in what order, and which are left out. The ToJson helper writes a schema
 * through a JSON writer into a string stream and returns the text. It takes a dialect, JSON Schema
 * by default, because nullable nodes look different in OpenAPI 2.0. The last two tests drive the
 * JSON writer themselves, to place a schema inside a larger document and to nest one too deeply.
 */
#include "rest/schema/Orvid.JSchema.Writer.h"

#include <gtest/gtest.h>

#include "platform/Sys.Streams.h"

namespace {

using namespace Orvid;

std::string ToJson(const TJsonSchema& Schema, TJSchemaDialect Dialect = TJSchemaDialect::JsonSchema) {
  Sys::TStringStream Stream;
  Trelk::TJsonWriter Json(Stream);
  TJSchemaWriter(Json, Dialect).WriteSchema(Schema);
  // Closing comes before DataString, so the text is read once the document is finished.
  Json.Close();
  return Stream.DataString();
}

TEST(JSchemaWriter, ZeroBoundsAreNotSet) {
  TIntegerSchema Integer;
  Integer.SetMinimum(0);
  Integer.SetMaximum(10);
  Integer.SetExclusiveMinimum(true);  // no effect while Minimum is 0
  EXPECT_EQ(ToJson(Integer), R"({"type":"integer","maximum":10})");

  Integer.SetExclusiveMaximum(true);
  // With the bound no longer 0, the exclusiveMinimum flag set earlier appears too: it was held all
  // along and merely left out of the text.
  Integer.SetMinimum(-1.5);
  Integer.SetMultipleOf(0.5);
  Integer.SetDefaultValue(0.0);  // a held default is written even when it is 0
  EXPECT_EQ(ToJson(Integer),
            R"({"type":"integer","multipleOf":0.5,"maximum":10,"exclusiveMaximum":true,"minimum":-1.5,)"
            R"("exclusiveMinimum":true,"default":0})");
}

TEST(JSchemaWriter, StringMembersInOrder) {
  TStringSchema String;
  EXPECT_EQ(ToJson(String), R"({"type":"string"})");
  String.SetDefaultValue(std::string());  // held but empty: still written
  EXPECT_EQ(ToJson(String), R"({"type":"string","default":""})");

  // The output follows the writer's own order, not the order of the calls: the default was set
  // first and is written after pattern.
  String.SetFormat("date-time");
  String.SetTitle("T");
  String.SetDescription("D");
  String.SetMaxLength(50);
  String.SetMinLength(1);
  String.SetPattern("^a");
  String.Enum() = {"r", "g"};
  String.SetSchema("http://json-schema.org/draft-04/schema#");  // never written
  EXPECT_EQ(ToJson(String), R"({"type":"string","format":"date-time","title":"T","description":"D","maxLength":50,)"
                            R"("minLength":1,"pattern":"^a","default":"","enum":["r","g"]})");
}

TEST(JSchemaWriter, ArrayItems) {
  TArraySchema Array;
  Array.ItemSchemas().Add(new TIntegerSchema);
  Array.ItemSchemas().Add(new TStringSchema);
  // Without validation by position only the first item schema is written.
  EXPECT_EQ(ToJson(Array), R"({"type":"array","items":{"type":"integer"}})");

  // Switching this on turns items from a single schema into an array of schemas, the first for
  // item 0 and the second for item 1.
  Array.SetValidateItemByPosition(true);
  Array.SetMaxItems(3);
  Array.SetMinItems(1);
  Array.SetUniqueItems(true);
  Array.SetAdditionalItemSchema(new TBooleanSchema);
  EXPECT_EQ(ToJson(Array), R"({"type":"array","items":[{"type":"integer"},{"type":"string"}],)"
                           R"("additionalItems":{"type":"boolean"},"maxItems":3,"minItems":1,"uniqueItems":true})");

  // The keyword additionalItems takes either a boolean or a schema, so the two settings compete
  // for one place and the boolean schema assigned above drops out of the text.
  Array.SetAdditionalItems(false);  // false wins over an assigned schema
  EXPECT_EQ(ToJson(Array), R"({"type":"array","items":[{"type":"integer"},{"type":"string"}],)"
                           R"("additionalItems":false,"maxItems":3,"minItems":1,"uniqueItems":true})");
}

TEST(JSchemaWriter, ObjectMembersDefinitionsAndCustomDataInOrder) {
  TObjectSchema Fresh;
  EXPECT_EQ(ToJson(Fresh), R"({"type":"object"})");

  TObjectSchema Object;
  // Custom data is added first here and still comes last in the output, after the definitions.
  Object.CustomData().Add("x-keys", [] {
    // The array stays under a unique_ptr until it is complete, so it would be freed if Add threw.
    auto Keys = std::make_unique<Trelk::TJArray>();
    Keys->Add("Id");
    return Keys.release();
  }());
  Object.Definitions().Add("Unit.TCountry", new TObjectSchema);
  Object.Properties().Add("Id", new TIntegerSchema);
  // The reference holds just the definition key; the writer puts "#/definitions/" in front of it.
  Object.Properties().Add("Country", new TNameReferenceSchema("Unit.TCountry"));
  Object.SetAdditionalPropertySchema(new TStringSchema);
  Object.SetMaxProperties(4);
  Object.SetMinProperties(2);
  Object.Required().push_back("Id");
  EXPECT_EQ(ToJson(Object),
            R"({"type":"object","properties":{"Id":{"type":"integer"},)"
            R"("Country":{"$ref":"#/definitions/Unit.TCountry"}},"additionalProperties":{"type":"string"},)"
            R"("maxProperties":4,"minProperties":2,"required":["Id"],)"
            R"("definitions":{"Unit.TCountry":{"type":"object"}},"x-keys":["Id"]})");

  Object.SetAdditionalProperties(false);  // false wins over an assigned schema
  // The full text was compared above, so looking for the changed piece is enough here.
  EXPECT_NE(ToJson(Object).find(R"("additionalProperties":false,)"), std::string::npos);
}

TEST(JSchemaWriter, ReferencesCarryNoTypeOrFormat) {
  // Title and description may stand beside "$ref", while a format that has been set is dropped.
  TNameReferenceSchema Named("Unit.TCustomer");
  Named.SetDescription("Owner");
  Named.SetFormat("ignored");
  EXPECT_EQ(ToJson(Named), R"({"$ref":"#/definitions/Unit.TCustomer","description":"Owner"})");

  TRawReferenceSchema Raw("");
  Raw.SetTitle("T");
  EXPECT_EQ(ToJson(Raw), R"({"$ref":"","title":"T"})");  // written also when empty
}

// JSON Schema lists null among the types; OpenAPI 2.0 has one type per schema and no
// "anyOf", so a nullable node there carries "x-nullable" (a reference wrapped in "allOf",
// since members beside "$ref" are ignored). A node without a type takes null already.
TEST(JSchemaWriter, NullableNodesInEachDialect) {
  // Marks a schema as nullable and takes ownership of it. The argument must be a new object or a
  // pointer given up with release(); one still owned elsewhere would be deleted twice.
  const auto Nullable = [](TJsonSchema* Schema) {
    Schema->SetNullable(true);
    return std::unique_ptr<TJsonSchema>(Schema);
  };
  // A value has to satisfy both type and enum, so in JSON Schema null must be added to both lists.
  // The OpenAPI form leaves the enum values as they are and adds the mark.
  auto Enumeration = std::make_unique<TStringSchema>();
  Enumeration->Enum() = {"r", "g"};
  auto Date = std::make_unique<TStringSchema>();
  Date->SetFormat("date");
  auto Named = std::make_unique<TNameReferenceSchema>("Unit.TCountry");
  Named->SetDescription("Home");
  // A null schema keeps its single type in JSON Schema, as null need not be listed twice. The last
  // row is not marked nullable and shows that a plain reference gets no wrapper in either dialect.
  const struct {
    std::unique_ptr<TJsonSchema> Schema;
    const char* JsonSchema;
    const char* OpenApi2;
  } Cases[] = {
      {Nullable(Date.release()), R"({"type":["string","null"],"format":"date"})",
       R"({"type":"string","format":"date","x-nullable":true})"},
      {Nullable(new TIntegerSchema), R"({"type":["integer","null"]})", R"({"type":"integer","x-nullable":true})"},
      {Nullable(Enumeration.release()), R"({"type":["string","null"],"enum":["r","g",null]})",
       R"({"type":"string","x-nullable":true,"enum":["r","g"]})"},
      {Nullable(Named.release()),
       R"({"anyOf":[{"$ref":"#/definitions/Unit.TCountry"},{"type":"null"}],"description":"Home"})",
       R"({"allOf":[{"$ref":"#/definitions/Unit.TCountry"}],"description":"Home","x-nullable":true})"},
      {Nullable(new TNullSchema), R"({"type":"null"})", R"({"type":"null","x-nullable":true})"},
      {Nullable(new TJsonSchema), "{}", "{}"},
      {std::make_unique<TNameReferenceSchema>("Unit.TCountry"), R"({"$ref":"#/definitions/Unit.TCountry"})",
       R"({"$ref":"#/definitions/Unit.TCountry"})"},
  };
  // Taken by reference, because a struct that holds a unique_ptr cannot be copied.
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.JsonSchema);
    EXPECT_EQ(ToJson(*C.Schema), C.JsonSchema);
    // The same object is written a second time: the schema holds just the nullable mark, and the
    // writer's dialect decides how it looks.
    EXPECT_EQ(ToJson(*C.Schema, TJSchemaDialect::OpenApi2), C.OpenApi2);
  }
}

TEST(JSchemaWriter, CustomDataIsWrittenVerbatim) {
  // The base class has no type of its own and writes an empty object, so the custom "type" added
  // below is the only one in the output.
  TJsonSchema Bare;
  EXPECT_EQ(ToJson(Bare), "{}");

  auto Nested = std::make_unique<Trelk::TJObject>();
  Nested->Add("n", std::int32_t{50});
  // The value 1099511627776 does not fit in 32 bits, so it shows that large integers pass through
  // whole. The operand must be 64 bits wide before the shift, since shifting a 32-bit int by 40 is
  // undefined.
  Nested->Add("big", std::int64_t{1} << 40);
  Nested->Add("d", 1.5);
  Nested->Add("b", false);
  Nested->Add("z", std::unique_ptr<Trelk::TJElement>());  // stored as null
  Bare.CustomData().Add("x-nested", Nested.release());
  Bare.CustomData().Add("type", new Trelk::TJPrimitive("dup"));  // a keyword: written as it is
  // Set after the custom data, yet written before it.
  Bare.SetTitle("T");
  EXPECT_EQ(ToJson(Bare),
            R"({"title":"T","x-nested":{"n":50,"big":1099511627776,"d":1.5,"b":false,"z":null},"type":"dup"})");
}

TEST(JSchemaWriter, PlaceholderDefinitionsAreLeftOut) {
  TObjectSchema Object;
  // A null schema marks a definition that is not filled in yet. The writer skips the whole member,
  // so neither the key nor a null value appears.
  Object.Definitions().Add("Pending", nullptr);
  Object.Definitions().Add("Done", new TBooleanSchema);
  EXPECT_EQ(ToJson(Object), R"({"type":"object","definitions":{"Done":{"type":"boolean"}}})");
}

TEST(JSchemaWriter, WritesAtThePendingMemberAndLeavesTheWriterOpen) {
  Sys::TStringStream Stream;
  Trelk::TJsonWriter Json(Stream);
  // After WriteName the JSON writer waits for one value, which WriteSchema must supply. The member
  // "after" can follow only if the schema has closed its own object and nothing more.
  Json.WriteBeginObject().WriteName("schema");
  TJSchemaWriter(Json).WriteSchema(TNullSchema());
  Json.WriteName("after").WriteInteger(std::int64_t{1}).WriteEndObject();
  Json.Close();
  EXPECT_EQ(Stream.DataString(), R"({"schema":{"type":"null"},"after":1})");
}

TEST(JSchemaWriter, NestingDeeperThanTheJsonWriterAllowsRaisesItsError) {
  auto Root = std::make_unique<TArraySchema>();
  TArraySchema* Leaf = Root.get();
  // Builds a chain of 301 arrays, the root and 300 descendants, each the single item schema of the
  // one before. Every level opens one more JSON object inside the last, and Leaf just points at
  // the current end.
  for (int I = 0; I < 300; ++I) {
    auto* Child = new TArraySchema;
    Leaf->ItemSchemas().Add(Child);
    Leaf = Child;
  }
  Sys::TStringStream Stream;
  Trelk::TJsonWriter Json(Stream);
  // The limit belongs to the JSON writer, and its own error type must reach the caller through the
  // schema writer. The document stays incomplete, so the text is not read.
  EXPECT_THROW(TJSchemaWriter(Json).WriteSchema(*Root), Trelk::TJsonWriter::ETooManyDepthLevels);
}

}  // namespace
