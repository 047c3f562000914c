/*
 * Compares the JSON text written for OpenAPI documents with exact strings, so the order of members
 * and the absence of unset ones count as much as the values. The tests fill a document, pass it to
 * DocumentToJson and check the whole result. For single parameters, ParameterJson wraps one in a
 * small document and cuts its text out again, which lets a table of cases hold short expectations.
 * Two tests go below that call: one writes through a JSON writer onto a stream, the other asks the
 * converters to read and expects a refusal.
 */
#include "rest/schema/openapi/OpenAPI.Json.Serializer.h"

#include <gtest/gtest.h>

#include "platform/Sys.Streams.h"
#include "rest/schema/openapi/OpenAPI.Json.Converters.h"
#include "rest/schema/openapi/OpenAPI.Utils.h"

namespace {

using namespace OpenAPI;
using namespace Orvid;

// The JSON of one parameter, written as the only parameter of an operation.
std::string ParameterJson(std::unique_ptr<TParameter> Parameter) {
  TDocument Document;
  TOperation& Operation = Document.AddPath("/p").Get();
  // The list takes a raw pointer, so release() gives up the unique_ptr's ownership; with get() the
  // parameter would be destroyed at the end of this function while the list still pointed to it.
  Operation.Parameters().Add(Parameter.release());
  const std::string Json = TSerializer::DocumentToJson(Document);
  const std::string Prefix = R"("parameters":[)";
  const size_t Start = Json.find(Prefix);
  // Without a parameters array the whole JSON is returned, so the failed comparison shows what was
  // written instead.
  if (Start == std::string::npos) return Json;
  // The four characters close the array, the operation, the path item and "paths". This works
  // because parameters is the operation's last member here. An array inside the parameter does not
  // end the search early: after "enum":["a","b"] comes }], not }}}.
  const size_t End = Json.find("]}}}", Start);
  return Json.substr(Start + Prefix.size(), End - Start - Prefix.size());
}

TEST(OpenApiJson, SmallDocumentWritesItsMembersInOrder) {
  TDocument Document;
  // The title is set before the version, and the definitions before the path, but the expected
  // text has them the other way round: the serializer fixes the order of members, not the calls.
  Document.Info().SetTitle("Server API");
  Document.Info().SetVersion("1.0");
  Document.SetHost("localhost:8080");
  Document.SetBasePath("/api");
  auto* Customer = new TObjectSchema;
  Customer->Properties().Add("Id", new TIntegerSchema);
  Document.Definitions().Add("Unit.TCustomer", Customer);
  TOperation& Add = Document.AddPath("/Calc/Add").Post();
  Add.Tags().Add("Calc");
  Add.SetOperationId("Add");
  Add.Consumes().Add("application/json");
  // Declared as the base type because SetNameReference swaps the object schema for a reference
  // schema, which is another class; a unique_ptr to TObjectSchema could not hold it.
  std::unique_ptr<TJsonSchema> Body = TOpenAPIUtils::NewObjectSchema();
  TOpenAPIUtils::SetNameReference(Body, "Unit.TCustomer");
  Add.BodyParameter(std::move(Body), "");
  Add.Responses().Add("200", new TResponse("Successful response", std::make_unique<TIntegerSchema>()));
  // A response with a null schema is written with its description alone, without a "schema"
  // member.
  Add.Responses().Add("204", new TResponse("No content", nullptr));

  EXPECT_EQ(
      TSerializer::DocumentToJson(Document),
      R"({"swagger":"2.0","info":{"version":"1.0","title":"Server API"},"host":"localhost:8080",)"
      R"("basePath":"/api","paths":{"/Calc/Add":{"post":{"tags":["Calc"],"operationId":"Add",)"
      R"("consumes":["application/json"],"parameters":[{"in":"body","name":"body","required":true,)"
      R"("schema":{"$ref":"#/definitions/Unit.TCustomer"}}],"responses":{"200":{)"
      R"("description":"Successful response","schema":{"type":"integer"}},"204":{"description":"No content"}}}}},)"
      R"("definitions":{"Unit.TCustomer":{"type":"object","properties":{"Id":{"type":"integer"}}}}})");
}

// Asking a document for a container such as Tags() is enough to create it, and from then on it is
// written even when empty. A caller that only wants to look therefore changes the output.
TEST(OpenApiJson, ContainersAppearOnceCreated) {
  TDocument Document;
  // The smallest document there is: "info" and "paths" are written even when empty, the other
  // containers are not there yet.
  EXPECT_EQ(TSerializer::DocumentToJson(Document), R"({"swagger":"2.0","info":{},"paths":{}})");
  (void)Document.Tags();
  (void)Document.Consumes();
  (void)Document.Definitions();
  (void)Document.AddPath("/x").GetOperation("TRACE");  // creates no operation
  EXPECT_EQ(TSerializer::DocumentToJson(Document),
            R"({"swagger":"2.0","info":{},"tags":[],"consumes":[],"paths":{"/x":{}},"definitions":{}})");
}

TEST(OpenApiJson, Parameters) {
  struct {
    const char* Why;
    std::unique_ptr<TParameter> Parameter;
    const char* Json;
  } Cases[] = {
      {"a query parameter carries its schema's keywords; no required member while false",
       std::make_unique<TParameter>("$top", TLocation::Query, TOpenAPIUtils::NewIntegerSchema(""), "", false),
       R"({"in":"query","name":"$top","type":"integer"})"},
      {"a body parameter carries its schema as \"schema\" and no type",
       std::make_unique<TParameter>("body", TLocation::Body, TOpenAPIUtils::NewObjectSchema(), "In", true),
       R"({"in":"body","name":"body","description":"In","required":true,"schema":{"type":"object"}})"},
      {"collection format multi follows the items",
       [] {
         // A lambda called on the spot lets a table row set what the parameter's constructor does
         // not take, here the collection format.
         auto P = std::make_unique<TParameter>(
             "ids", TLocation::Query, TOpenAPIUtils::NewArraySchema(std::make_unique<TIntegerSchema>()), "", false);
         P->SetCollectionFormat(TCollectionFormat::Multi);
         return P;
       }(),
       R"({"in":"query","name":"ids","type":"array","items":{"type":"integer"},"collectionFormat":"multi"})"},
      {"the default collection format is left out",
       std::make_unique<TParameter>("ids", TLocation::Query,
                                    TOpenAPIUtils::NewArraySchema(std::make_unique<TIntegerSchema>()), "", false),
       R"({"in":"query","name":"ids","type":"array","items":{"type":"integer"}})"},
      {"numeric keywords and default, in the parameter's order",
       [] {
         // The default is set last but written right after the type, ahead of the limits, and
         // "required" appears because this parameter is created with true.
         auto Number = std::make_unique<TNumberSchema>();
         Number->SetMaximum(9);
         Number->SetExclusiveMaximum(true);
         Number->SetMinimum(1);
         Number->SetMultipleOf(0.5);
         Number->SetDefaultValue(2.5);
         return std::make_unique<TParameter>("n", TLocation::Header, std::move(Number), "", true);
       }(),
       R"({"in":"header","name":"n","required":true,"type":"number","default":2.5,"maximum":9,)"
       R"("exclusiveMaximum":true,"minimum":1,"multipleOf":0.5})"},
      {"string keywords and default",
       [] {
         // The enum values are set before the default but come out last, after the pattern. The
         // "format" comes from the argument here, next to the type.
         auto String = TOpenAPIUtils::NewStringSchema("date");
         String->SetMaxLength(8);
         String->SetPattern("^d");
         String->Enum() = {"a", "b"};
         String->SetDefaultValue(std::string("a"));
         return std::make_unique<TParameter>("s", TLocation::FormData, std::move(String), "", false);
       }(),
       R"({"in":"formData","name":"s","type":"string","format":"date","default":"a","maxLength":8,)"
       R"("pattern":"^d","enum":["a","b"]})"},
      {"a file upload",
       std::make_unique<TParameter>("Input", TLocation::FormData, TOpenAPIUtils::NewFileSchema(), "", false),
       R"({"in":"formData","name":"Input","type":"file"})"},
  };
  // The rows are taken by non-const reference because each parameter is moved out of its row,
  // which leaves the row's pointer null.
  for (auto& C : Cases) {
    SCOPED_TRACE(C.Why);
    EXPECT_EQ(ParameterJson(std::move(C.Parameter)), C.Json);
  }
}

// Parameters shared by the whole document are a map by name, as OpenAPI 2.0 has them.
TEST(OpenApiJson, DocumentParametersAreAnObjectByName) {
  TDocument Document;
  TParameters Shared;
  // The map key and the parameter's own name differ, "top" against "$top", so the expected text
  // shows that the key becomes the member's name and the parameter's name stays inside.
  Shared.Add("top", new TParameter("$top", TLocation::Query, TOpenAPIUtils::NewIntegerSchema(""), "", false));
  Shared.Add("key", new TParameter("Id", TLocation::Path, TOpenAPIUtils::NewStringSchema(""), "", true));
  // The document is given the address of a local variable, so it cannot be the owner of this map.
  Document.SetParameters(&Shared);
  EXPECT_EQ(TSerializer::DocumentToJson(Document),
            R"({"swagger":"2.0","info":{},"paths":{},"parameters":{)"
            R"("top":{"in":"query","name":"$top","type":"integer"},)"
            R"("key":{"in":"path","name":"Id","required":true,"type":"string"}}})");
}

TEST(OpenApiJson, ProtocolSetsAreArraysOfTexts) {
  TDocument Document;
  // Wss is listed first, yet "http" is written first: the set does not keep the order in which its
  // values are given.
  Document.SetSchemes({TProtocol::Wss, TProtocol::Http});
  // No parameter is added to this operation, but "parameters":[] is expected all the same; its
  // tags and responses stay out until they are used.
  TOperation& Get = Document.AddPath("/p").Get();
  Get.SetSchemes({TProtocol::Https});
  Get.SetDeprecated(true);
  EXPECT_EQ(TSerializer::DocumentToJson(Document),
            R"({"swagger":"2.0","info":{},"schemes":["http","wss"],"paths":{"/p":{"get":{"parameters":[],)"
            R"("schemes":["https"],"deprecated":true}}}})");
}

TEST(OpenApiJson, SecurityAndInfoDetails) {
  TDocument Document;
  Document.Info().Contact().SetEmail("a@b.c");
  Document.Info().License().SetName("MIT");
  // No type is set on this definition, and the expected text gives "basic": that is the type a new
  // definition starts with.
  auto* Basic = new TSecurityDefinition;
  auto* OAuth = new TSecurityDefinition;
  OAuth->SetType(TSecuritySchemeType::Oauth2);
  // The text differs from the enumerator's name: App is written as "application", and after
  // "tokenUrl", although it is set first.
  OAuth->SetFlow(TSecurityFlow::App);
  OAuth->SetTokenUrl("https://t");
  OAuth->Scopes().Add("read", "Read access");
  Document.SecurityDefinitions().Add("basic", Basic);
  Document.SecurityDefinitions().Add("oauth", OAuth);
  TOperation& Get = Document.AddPath("/p").Get();
  // A requirement maps the name of a security definition to the scopes it needs, so "oauth" and
  // "read" repeat the names given to the definition and its scope above.
  Get.Security().AddRequirement().Add("oauth", new TScopeNames{"read"});
  Get.Responses().Add("200", new TResponse("OK", nullptr));
  // Index 0 is the "200" response added just before, the only one this operation has. A header is
  // described by a bare schema under its name.
  Get.Responses().GetValue(0)->Headers().Add("X-Rate", new TIntegerSchema);

  EXPECT_EQ(TSerializer::DocumentToJson(Document),
            R"({"swagger":"2.0","info":{"contact":{"email":"a@b.c"},"license":{"name":"MIT"}},)"
            R"("paths":{"/p":{"get":{"parameters":[],"responses":{"200":{"description":"OK",)"
            R"("headers":{"X-Rate":{"type":"integer"}}}},"security":[{"oauth":["read"]}]}}},)"
            R"("securityDefinitions":{"basic":{"type":"basic"},"oauth":{"type":"oauth2","tokenUrl":"https://t",)"
            R"("flow":"application","scopes":{"read":"Read access"}}}})");
}

TEST(OpenApiJson, WritesThroughAJsonWriter) {
  TDocument Document;
  Document.SetHost("h");
  // Declared ahead of the writer so that it is destroyed after it; the writer is built over this
  // stream.
  Sys::TStringStream Stream;
  Trelk::TJsonWriter Json(Stream);
  // The document goes in as a pointer wrapped in a TValue, and the result has the same form as
  // DocumentToJson gives, with no text around it.
  TSerializer().Write(Sys::TValue::From(&Document), Json);
  Json.Close();
  EXPECT_EQ(Stream.DataString(), R"({"swagger":"2.0","info":{},"host":"h","paths":{}})");
}

TEST(OpenApiJson, SchemasAreNotReadBack) {
  TOpenAPIJsonConverters Converters;
  // The input is well-formed JSON, so the exceptions below come from the converters refusing to
  // read, not from a parse error.
  Sys::TStringStream Stream("{}");
  Trelk::TJsonReader Reader(Stream);
  Sys::TValue Value;
  EXPECT_THROW(Converters.Get(Trelk::TTypeToken::Of<TJsonSchema>()).ReadJson(Reader, Value), Sys::ENotImplemented);
  // The base class and a concrete schema are both asked for: each has a converter, and each
  // refuses in the same way.
  EXPECT_THROW(Converters.Get(Trelk::TTypeToken::Of<TStringSchema>()).ReadJson(Reader, Value), Sys::ENotImplemented);
}

}  // namespace
