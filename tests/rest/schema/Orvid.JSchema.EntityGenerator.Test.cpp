/*
 * Tests how an entity class of a REST model becomes an object schema: its simple properties with
 * their model facts, the references for its associations, the x-required and x-keys lists, and the
 * definitions gathered in the outermost schema. The fixture's helpers build a schema through the
 * model's builder and take out one property as JSON, or the property or definition names in order.
 * Further tests change a model of their own, describe classes that are not entities through the
 * same registry, and compare the factories of two registries.
 */
#include "rest/schema/Orvid.JSchema.EntityGenerator.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "rest/model/Orvid.Corvane.ModelBuilder.h"
#include "rest/schema/Orvid.JSchema.Builder.h"
#include "rest/schema/SchemaSample.h"

namespace {

using namespace Orvid;
using namespace SchemaSample;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;

class JSchemaEntityGenerator : public ::testing::Test {
 protected:
  void SetUp() override { Register(); }

  // The builder is a temporary that ends with this statement. The returned schema belongs to the
  // caller and lives on without it.
  static std::unique_ptr<TJsonSchema> Build(const TOrvidCorvaneModel& Model, Sys::PTypeInfo Type) {
    return TOrvidJSchemaBuilder(Model).Build(Type);
  }
  // Uses the common sample model; a test that changes model facts passes its own model to the
  // overload above.
  static std::unique_ptr<TJsonSchema> Build(Sys::PTypeInfo Type) { return Build(RestJsonSample::RestModel(), Type); }

  // The cast is not checked at run time, so Entity must be an object schema, that is, one built
  // from a class or an entity.
  static std::string Property(const TJsonSchema& Entity, const std::string& Name) {
    return ToJson(*static_cast<const TObjectSchema&>(Entity).Properties().GetItems(Name));
  }
  // Keeps the order in which the properties are stored, because the caller compares the whole list
  // and not just its contents.
  static std::vector<std::string> PropertyNames(const TJsonSchema& Entity) {
    std::vector<std::string> Names;
    for (const auto& Pair : static_cast<const TObjectSchema&>(Entity).Properties()) Names.push_back(Pair.Key);
    return Names;
  }
  static std::vector<std::string> DefinitionNames(const TJsonSchema& Schema) {
    std::vector<std::string> Names;
    for (const auto& Pair : Schema.Definitions()) Names.push_back(Pair.Key);
    return Names;
  }
};

// Simple properties carry their model facts; the navigation property is a reference whose
// definition the outermost schema holds; "x-required" and "x-keys" come last. What the
// payloads may send as null (a nullable member, an association without a target, a list
// not read) says so.
TEST_F(JSchemaEntityGenerator, EntityFromTheModel) {
  // Stops before the object's closing brace because the text is used twice with different endings:
  // as the root, where the definitions follow the properties, and as the definition of TCustomer,
  // where x-required follows at once.
  const std::string Customer = R"({"type":"object","properties":{"Id":{"type":"integer","x-data-type":"Int32"},)"
                               R"("Name":{"type":"string","x-data-type":"String","x-length":60},)"
                               R"("Email":{"type":["string","null"],"x-data-type":"String","x-length":100},)"
                               R"("Country":{"anyOf":[{"$ref":"#/definitions/OrmSample.TCountry"},{"type":"null"}]}})";
  const std::string Country =
      R"({"type":"object","properties":{"Id":{"type":"integer","x-data-type":"Int32"},)"
      R"("Name":{"type":"string","x-data-type":"String","x-length":60},)"
      R"("Customers":{"anyOf":[{"$ref":"#/definitions/Sys.Collections.TObjectList<OrmSample.TCustomer>"},)"
      R"({"type":"null"}]}},)"
      R"("x-required":["Id","Name"],"x-keys":["Id"]})";
  // TCustomer is described twice, as the root and as a definition. The root has no key to refer
  // to, so when the country's customer list leads back to TCustomer, a definition is made, and
  // that definition ends the cycle.
  EXPECT_EQ(ToJson(*Build(Sys::TypeInfo<OrmSample::TCustomer>())),
            Customer + R"(,"definitions":{"OrmSample.TCountry":)" + Country +
                R"(,"Sys.Collections.TObjectList<OrmSample.TCustomer>":)"
                R"({"type":"array","items":{"$ref":"#/definitions/OrmSample.TCustomer"}},)"
                R"("OrmSample.TCustomer":)" +
                Customer +
                R"(,"x-required":["Id","Name"],"x-keys":["Id"]}},"x-required":["Id","Name"],"x-keys":["Id"]})");
}

TEST_F(JSchemaEntityGenerator, DerivedEntityListsBasePropertiesFirst) {
  // Simple properties base first, then navigation properties base first; the key is the
  // root type's.
  const auto Vip = Build(Sys::TypeInfo<OrmSample::TVipCustomer>());
  // Discount is the derived class's own simple property, yet it comes before Country, a navigation
  // property that TCustomer already has.
  EXPECT_EQ(PropertyNames(*Vip), (std::vector<std::string>{"Id", "Name", "Email", "Discount", "Country"}));
  EXPECT_THAT(ToJson(*Vip), EndsWith(R"(,"x-required":["Id","Name"],"x-keys":["Id"]})"));
  EXPECT_THAT(ToJson(*Build(Sys::TypeInfo<OrmSample::TOnlineOrder>())), EndsWith(R"("x-keys":["Id"]})"));
  // A key of two parts appears as two names in x-keys, and the same two are required.
  EXPECT_THAT(ToJson(*Build(Sys::TypeInfo<OrmSample::TStock>())),
              EndsWith(R"("x-required":["Warehouse","Product"],"x-keys":["Warehouse","Product"]})"));
}

TEST_F(JSchemaEntityGenerator, PropertyKinds) {
  const auto Order = Build(Sys::TypeInfo<OrmSample::TShopOrder>());
  struct TCase {
    const char* Name;
    const char* Expected;
  };
  const TCase Cases[] = {
      {"Status", R"({"type":"string","enum":["Open","Paid","Shipped"],"x-data-type":"Orvid.Default.TOrderStatus",)"
                 R"("x-length":1})"},
      {"Attachment", R"({"type":"string","format":"byte","x-data-type":"Binary"})"},
      {"Note", R"({"type":["string","null"],"format":"base64","x-data-type":"Stream"})"},  // an empty blob
      {"Customer", R"({"anyOf":[{"$ref":"#/definitions/OrmSample.TCustomer"},{"type":"null"}]})"},
      {"Items", R"({"anyOf":[{"$ref":"#/definitions/Sys.Collections.TObjectList<OrmSample.TOrderItem>"},)"
                R"({"type":"null"}]})"},
  };
  // Customer and Items show the form for a reference that may be null: anyOf with the reference
  // and the null type. Note, a simple property, puts null into its type list instead.
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    EXPECT_EQ(Property(*Order, C.Name), C.Expected);
  }
  // The item refers back to its order: one definition each, no endless schema.
  EXPECT_EQ(DefinitionNames(*Order),
            (std::vector<std::string>{
                "OrmSample.TCustomer", "OrmSample.TCountry", "Sys.Collections.TObjectList<OrmSample.TCustomer>",
                "Sys.Collections.TObjectList<OrmSample.TOrderItem>", "OrmSample.TOrderItem", "OrmSample.TShopOrder"}));
  // The model's Guid shows only in x-data-type; to a validator the property is a plain string.
  EXPECT_EQ(Property(*Order->Definitions().GetItems("OrmSample.TOrderItem"), "Id"),
            R"({"type":"string","x-data-type":"Guid"})");
}

TEST_F(JSchemaEntityGenerator, DescriptionsPrecisionAndScaleAndNoRequired) {
  // A model of its own, because the facts changed below must not show up in the sample model that
  // the other tests describe.
  TOrvidCorvaneModel Model(OrmSample::Explorer());
  // Fills the model. The entity types looked up below exist only after this call.
  TOrvidModelBuilder::BuildModel(Model);
  TOrvidEntityType* Vip = Model.GetEntityType("Orvid.Default.VipCustomer");
  TOrvidSimpleProperty* Discount = Vip->FindDeclaredProperty("Discount");
  Discount->SetDescription("Percent off");
  Discount->SetPrecision(5);
  Discount->SetScale(2);
  Vip->FindNavigationProperty("Country")->SetDescription("Where the customer lives");
  Vip->FindNavigationProperty("Country")->SetRequired(true);  // never sent as null
  const auto Schema = Build(Model, Sys::TypeInfo<OrmSample::TVipCustomer>());
  // Precision 5 and scale 2 come out unchanged as x-precision and x-scale, behind the description
  // and the data type.
  EXPECT_EQ(Property(*Schema, "Discount"),
            R"({"type":"number","description":"Percent off","x-data-type":"Double","x-precision":5,"x-scale":2})");
  // A required association drops the anyOf with the null type, so the reference stands alone with
  // the description beside it.
  EXPECT_EQ(Property(*Schema, "Country"),
            R"({"$ref":"#/definitions/OrmSample.TCountry","description":"Where the customer lives"})");

  TOrvidEntityType* Stock = Model.GetEntityType("Orvid.Default.Stock");
  // With no property left required, x-required is omitted and not written as an empty list. The
  // key does not depend on these flags, so x-keys stays.
  for (TOrvidSimpleProperty* Prop : Stock->Properties()) Prop->SetRequired(false);
  const std::string Json = ToJson(*Build(Model, Sys::TypeInfo<OrmSample::TStock>()));
  EXPECT_THAT(Json, Not(HasSubstr("x-required")));
  EXPECT_THAT(Json, EndsWith(R"("x-keys":["Warehouse","Product"]})"));
}

// The registry of a REST model still describes every other class, and knows the blob and
// criteria-result types that the plain registry does not.
TEST_F(JSchemaEntityGenerator, PlainClassesInTheModelRegistry) {
  const auto Report = Build(Sys::TypeInfo<TReport>());
  EXPECT_EQ(Property(*Report, "Data"), R"({"type":"string","format":"base64"})");
  EXPECT_EQ(Property(*Report, "Row"), R"({"$ref":"#/definitions/Corvane.Criteria.Base.TCriteriaResult"})");
  EXPECT_EQ(ToJson(*Report->Definitions().GetItems("Corvane.Criteria.Base.TCriteriaResult")), R"({"type":"object"})");
  EXPECT_EQ(Property(*Report, "Owner"), R"({"$ref":"#/definitions/OrmSample.TCustomer"})");
  // The owner is an entity inside a plain class, and its x-keys show that the entity generator
  // still describes it.
  EXPECT_THAT(ToJson(*Report->Definitions().GetItems("OrmSample.TCustomer")), EndsWith(R"("x-keys":["Id"]})"));

  // The same registry describes a class outside the model by its members alone, without data
  // types, required names or keys.
  EXPECT_EQ(ToJson(*Build(Sys::TypeInfo<TLine>())),
            R"({"type":"object","properties":{"Text":{"type":"string"},"Amount":{"type":"number"}}})");
  // A plain registry has no generator for a blob.
  EXPECT_THROW((void)TJSchemaBuilder().Build(Sys::TypeInfo<TReport>()), EJsonGeneratorNotFound);
}

TEST_F(JSchemaEntityGenerator, EachRegistryHasItsOwnFactories) {
  // Both registries get the same model, so the different factory objects found below cannot come
  // from different input.
  TOrvidJSchemaGenerators First(RestJsonSample::RestModel());
  TOrvidJSchemaGenerators Second(RestJsonSample::RestModel());
  std::vector<IJSchemaGeneratorFactory*> A, B;
  // All visits the factories in a fixed order, a registry's own before the defaults; the positions
  // tested below rely on it.
  First.All([&](IJSchemaGeneratorFactory& F) { A.push_back(&F); });
  Second.All([&](IJSchemaGeneratorFactory& F) { B.push_back(&F); });
  // Four factories of the registry's own precede the defaults, so positions 0 to 3 are its own and
  // position 4 is the first default. A wrong count ends the test here, before the positions are
  // read.
  ASSERT_EQ(A.size(), TJSchemaGeneratorFactories::DefaultFactories().size() + 4);
  EXPECT_NE(dynamic_cast<TOrvidJSchemaGeneratorFactory*>(A[2]), nullptr);
  EXPECT_NE(dynamic_cast<TJsonValueGeneratorFactory*>(A[3]), nullptr);
  // Compares addresses, not kinds: both registries hold the same kinds of factory, but as separate
  // objects.
  for (size_t I = 0; I < 4; ++I) EXPECT_NE(A[I], B[I]);
  EXPECT_EQ(A[4], B[4]);  // the defaults are shared
}

}  // namespace
