/*
 * Builds OpenAPI 2.0 model objects by hand and checks what they give back, with no JSON involved.
 * Many checks compare addresses, which tells whether a call returned an object already held or put
 * a new one in its place. The parameter tests follow a schema into its parameter: outside the body
 * its keywords are read through the parameter, in the body the schema stays whole. References by
 * name come last, on bare schemas, responses and parameters.
 */
#include "rest/schema/openapi/OpenAPI.Document.h"

#include <gtest/gtest.h>

#include "rest/schema/openapi/OpenAPI.Utils.h"

namespace {

using namespace OpenAPI;
using namespace Orvid;

TEST(OpenApiDocument, NewDocument) {
  TDocument Document;
  EXPECT_EQ(Document.Swagger(), "2.0");
  EXPECT_EQ(Document.Info().Title(), "");
  EXPECT_EQ(Document.Paths().Count(), 0);
  EXPECT_TRUE(Document.Schemes().IsEmpty());
  // These three are pointers and null on a new document, so a reader has to test them first;
  // Info() and Paths() can be used at once.
  EXPECT_EQ(Document.Parameters(), nullptr);
  EXPECT_EQ(Document.Responses(), nullptr);
  EXPECT_EQ(Document.Security(), nullptr);
}

TEST(OpenApiDocument, AddPathReplacesAnItemOfTheSamePath) {
  TDocument Document;
  Document.AddPath("/Customer").Get().SetOperationId("First");
  TPathItem& Second = Document.AddPath("/Customer");
  Document.AddPath("/Order");
  // Three calls leave two entries: the second "/Customer" takes over index 0 and "/Order" follows
  // it. A reference kept from the first AddPath would no longer be the item in the map.
  ASSERT_EQ(Document.Paths().Count(), 2);
  EXPECT_EQ(Document.Paths().GetKey(0), "/Customer");
  EXPECT_EQ(Document.Paths().GetValue(0), &Second);

  TTag& Tag = Document.AddTag("Calc", "Arithmetic");
  ASSERT_EQ(Document.Tags().Count(), 1);
  EXPECT_EQ(Document.Tags()[0], &Tag);
  EXPECT_EQ(Tag.Description(), "Arithmetic");
}

TEST(OpenApiDocument, GetOperationByExactMethodName) {
  TPathItem Item;
  // The item is new, yet the lookup gives an operation: asking for a known method creates it, and
  // later lookups, as well as Get(), return that same one.
  TOperation* Get = Item.GetOperation("GET");
  ASSERT_NE(Get, nullptr);
  EXPECT_EQ(Item.GetOperation("GET"), Get);
  EXPECT_EQ(&Item.Get(), Get);
  for (const char* Method : {"POST", "PUT", "DELETE", "OPTIONS", "HEAD", "PATCH"}) {
    SCOPED_TRACE(Method);
    TOperation* Operation = Item.GetOperation(Method);
    ASSERT_NE(Operation, nullptr);
    EXPECT_NE(Operation, Get);
  }
  // The match is case-sensitive and an unknown method gives null, so callers have to check the
  // pointer before using it.
  EXPECT_EQ(Item.GetOperation("get"), nullptr);
  EXPECT_EQ(Item.GetOperation("TRACE"), nullptr);
}

// Describing an operation again starts from an empty one; the other methods stay.
TEST(OpenApiDocument, NewOperationReplacesOnlyItsMethod) {
  TPathItem Item;
  Item.Get().SetOperationId("List");
  // Gives the old POST operation a parameter to lose; the count of 0 below would prove nothing
  // without it.
  Item.Post().AddParameter("body", TLocation::Body, TOpenAPIUtils::NewObjectSchema(), "", true);
  TOperation* Fresh = Item.NewOperation("POST");
  ASSERT_NE(Fresh, nullptr);
  EXPECT_EQ(&Item.Post(), Fresh);
  EXPECT_EQ(Fresh->Parameters().Count(), 0);
  EXPECT_EQ(Item.Get().OperationId(), "List");
  EXPECT_EQ(Item.NewOperation("TRACE"), nullptr);
  EXPECT_EQ(Item.NewOperation("post"), nullptr);
}

TEST(OpenApiDocument, OperationParameters) {
  TOperation Operation;
  TParameter& Query = Operation.AddParameter("$top", TLocation::Query, TOpenAPIUtils::NewIntegerSchema(""), "", false);
  // BodyParameter takes no name, location or required flag: it fixes them as "body", Body and
  // true.
  TParameter& Body = Operation.BodyParameter(TOpenAPIUtils::NewObjectSchema(), "The entity");
  ASSERT_EQ(Operation.Parameters().Count(), 2);
  // The list holds pointers, so the reference to the first parameter still names the listed object
  // after a second one was added.
  EXPECT_EQ(Operation.Parameters()[0], &Query);
  EXPECT_EQ(Body.Name(), "body");
  EXPECT_EQ(Body.In(), TLocation::Body);
  EXPECT_TRUE(Body.Required());
  EXPECT_EQ(Body.Description(), "The entity");

  const TParameter Fresh;
  EXPECT_EQ(Fresh.In(), TLocation::Query);
  EXPECT_EQ(Fresh.CollectionFormat(), TCollectionFormat::CSV);
}

TEST(OpenApiDocument, FlattenedViewOfAParameter) {
  auto String = TOpenAPIUtils::NewStringSchema("date-time");
  String->SetMaxLength(10);
  String->SetPattern("^x");
  String->SetDefaultValue(std::string("now"));
  TParameter Query("q", TLocation::Query, std::move(String), "", false);
  EXPECT_EQ(Query.Type(), "string");
  EXPECT_EQ(Query.Format(), "date-time");
  EXPECT_EQ(Query.MaxLength(), 10);
  EXPECT_EQ(Query.Pattern(), "^x");
  EXPECT_EQ(Query.DefaultStr(), "now");
  EXPECT_TRUE(Query.Enum().empty());  // a string schema without values gives none
  EXPECT_EQ(Query.Maximum(), 0);      // not a numeric schema
  EXPECT_EQ(Query.Items(), nullptr);
  // A parameter shows its schema in one of two ways: flattened into keywords, with JsonSchema()
  // null as here, or whole in the body, with the keywords empty.
  EXPECT_EQ(Query.JsonSchema(), nullptr);

  auto Number = std::make_unique<TNumberSchema>();
  Number->SetMaximum(5);
  Number->SetExclusiveMaximum(true);
  Number->SetMultipleOf(0.5);
  Number->SetDefaultValue(1.5);
  TParameter Header("h", TLocation::Header, std::move(Number), "", true);
  EXPECT_EQ(Header.Type(), "number");
  EXPECT_EQ(Header.Maximum(), 5);
  EXPECT_TRUE(Header.ExclusiveMaximum());
  EXPECT_EQ(Header.MultipleOf(), 0.5);
  EXPECT_EQ(Header.DefaultNum(), 1.5);
  // A numeric default is not turned into text: DefaultNum() gives 1.5 while DefaultStr() stays
  // empty.
  EXPECT_EQ(Header.DefaultStr(), "");

  auto Items = TOpenAPIUtils::NewArraySchema(TOpenAPIUtils::NewStringSchema(""));
  Items->SetUniqueItems(true);
  Items->SetMaxItems(3);
  // The raw pointer has to be taken before the move below, which leaves Items null. Finding the
  // same address in the parameter shows that the item schema was handed over, not copied.
  TJsonSchema* Item = Items->ItemSchemas()[0];
  TParameter Path("p", TLocation::Path, std::move(Items), "", true);
  EXPECT_EQ(Path.Items(), Item);
  EXPECT_TRUE(Path.UniqueItems());
  EXPECT_EQ(Path.MaxItems(), 3);

  // In the body the schema is the parameter's "schema" and nothing is flattened.
  auto Enum = TOpenAPIUtils::NewStringSchema("");
  Enum->Enum() = {"a"};
  TJsonSchema* BodySchema = Enum.get();
  TParameter Body("body", TLocation::Body, std::move(Enum), "", true);
  EXPECT_EQ(Body.JsonSchema(), BodySchema);
  EXPECT_EQ(Body.Type(), "");
  EXPECT_TRUE(Body.Enum().empty());
}

TEST(OpenApiDocument, NameReferences) {
  // An array keeps itself and gets the reference as its only item.
  std::unique_ptr<TJsonSchema> Schema = TOpenAPIUtils::NewArraySchema(TOpenAPIUtils::NewBooleanSchema());
  // With a second item in the array, the count of 1 below shows that the reference replaces the
  // whole list and not just its first entry.
  static_cast<TArraySchema&>(*Schema).ItemSchemas().Add(new TNullSchema);
  TJsonSchema* Array = Schema.get();
  TOpenAPIUtils::SetNameReference(Schema, "Unit.TCustomer");
  ASSERT_EQ(Schema.get(), Array);
  const auto& ArrayItems = static_cast<TArraySchema&>(*Schema).ItemSchemas();
  ASSERT_EQ(ArrayItems.Count(), 1);
  // A dynamic_cast to a reference throws std::bad_cast on the wrong type, so an item that is no
  // name reference fails the test here.
  EXPECT_EQ(dynamic_cast<TNameReferenceSchema&>(*ArrayItems[0]).Name(), "Unit.TCustomer");

  // Any other schema is replaced.
  Schema = TOpenAPIUtils::NewObjectSchema();
  TOpenAPIUtils::SetNameReference(Schema, "Unit.TOrder");
  EXPECT_EQ(dynamic_cast<TNameReferenceSchema&>(*Schema).Name(), "Unit.TOrder");

  TResponse Response("Successful response", TOpenAPIUtils::NewObjectSchema());
  EXPECT_EQ(Response.Definition(), "");
  // Set so that the null check after SetDefinition can show that naming a definition also drops
  // the additional properties.
  Response.SetAdditionalProperties(new TIntegerSchema);
  EXPECT_EQ(Response.AdditionalProperties()->GetType(), "integer");
  Response.SetDefinition("");  // an empty name changes nothing
  EXPECT_EQ(Response.Schema()->GetType(), "object");
  Response.SetDefinition("Unit.TCustomer");
  EXPECT_EQ(Response.Definition(), "Unit.TCustomer");
  EXPECT_EQ(Response.AdditionalProperties(), nullptr);

  // This body parameter starts without a schema, so SetDefinition has nothing to replace and must
  // create the reference itself.
  TParameter Body("body", TLocation::Body, nullptr, "", true);
  Body.SetDefinition("Unit.TCustomer");
  EXPECT_EQ(Body.Definition(), "Unit.TCustomer");
  TParameter Query("q", TLocation::Query, TOpenAPIUtils::NewStringSchema(""), "", false);
  Query.SetDefinition("Unit.TCustomer");  // only body parameters refer to definitions
  EXPECT_EQ(Query.Definition(), "");
  EXPECT_EQ(Query.Type(), "string");
}

}  // namespace
