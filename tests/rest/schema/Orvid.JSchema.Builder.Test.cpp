/*
 * Tests the two schema builders, the plain one and the one made for a REST model: which registry
 * of generators each holds, how a caller collects shared definitions in a document of its own, and
 * whether generated schemas satisfy an outside validator. The fixture registers the sample types
 * before each test. A builder passes a type to its registry, the generators found there make the
 * schema, and the tests compare its JSON text or hand it to a Python script as files.
 */
#include "rest/schema/Orvid.JSchema.Builder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "rest/schema/JsonSchemaValidator.h"
#include "rest/schema/SchemaSample.h"

namespace {

using namespace Orvid;
using namespace SchemaSample;
using ::testing::HasSubstr;

class JSchemaBuilder : public ::testing::Test {
 protected:
  void SetUp() override { Register(); }
};

TEST_F(JSchemaBuilder, RegistryIsMadeOnceByTheBuilder) {
  TJSchemaBuilder Plain;
  TJSchemaGenerators& Registry = Plain.Generators();
  // Equal addresses matter because a caller sets definitions on the registry and expects the next
  // call to give that same object.
  EXPECT_EQ(&Plain.Generators(), &Registry);
  EXPECT_EQ(dynamic_cast<TOrvidJSchemaGenerators*>(&Registry), nullptr);
  TOrvidJSchemaBuilder Orvid(RestJsonSample::RestModel());
  EXPECT_NE(dynamic_cast<TOrvidJSchemaGenerators*>(&Orvid.Generators()), nullptr);
  // The type itself, never a reference to it.
  EXPECT_EQ(ToJson(*Plain.Build(Sys::TypeInfo<std::int32_t>())), R"({"type":"integer"})");
  EXPECT_THAT(ToJson(*Orvid.Build(Sys::TypeInfo<OrmSample::TStock>())), ::testing::StartsWith(R"({"type":"object")"));
  // A type without a generator makes Build throw; it does not come back as a null schema.
  EXPECT_THROW((void)Plain.Build(Sys::TypeInfo<TPoint>()), EJsonGeneratorNotFound);
}

// What a describer of a whole model does: the definitions live in a document of its own,
// and every type used is asked for by reference.
TEST_F(JSchemaBuilder, SharedDefinitionsOfADocument) {
  TObjectSchema Document;
  TOrvidJSchemaBuilder Builder(RestJsonSample::RestModel());
  // Must come before the first ProcessRef: with no definitions stored, a class is described inline
  // and not by a reference.
  Builder.Generators().SetDefinitions(&Document.Definitions());
  // The list class alone says only that its items are TObject. The second argument gives the real
  // item class, which then appears in the definition key.
  const TTypeToken Customers(Sys::TypeInfo<Sys::TList<Sys::TObject*>>(), Sys::TypeInfo<OrmSample::TCustomer>());
  // release gives up the raw pointer because the property list takes ownership and frees it with
  // the document.
  Document.Properties().Add("customers", Builder.Generators().ProcessRef(Customers).release());
  Document.Properties().Add("order",
                            Builder.Generators().ProcessRef(TTypeToken::Of<OrmSample::TShopOrder>()).release());
  Document.Properties().Add("count", Builder.Generators().ProcessRef(TTypeToken::Of<std::int32_t>()).release());
  const std::string Json = ToJson(Document);
  EXPECT_THAT(Json, HasSubstr(R"("customers":{"$ref":"#/definitions/Sys.Collections.TList<OrmSample.TCustomer>"})"));
  EXPECT_THAT(Json, HasSubstr(R"("order":{"$ref":"#/definitions/OrmSample.TShopOrder"})"));
  EXPECT_THAT(Json, HasSubstr(R"("count":{"type":"integer"})"));
  EXPECT_THAT(Json, HasSubstr(R"("Sys.Collections.TList<OrmSample.TCustomer>":)"
                              R"({"type":"array","items":{"$ref":"#/definitions/OrmSample.TCustomer"}})"));
  // The customer is reached twice, as the item of the list and through the order. Each matching
  // key adds 1, so a second definition would give 2.
  int Customer = 0;
  for (const auto& Pair : Document.Definitions()) Customer += Pair.Key == "OrmSample.TCustomer";
  EXPECT_EQ(Customer, 1);
}

// Every schema the generators make is checked by an independent validator: a valid Draft 4
// schema whose references all resolve within it.
TEST_F(JSchemaBuilder, GeneratedSchemasPassAnIndependentValidator) {
  const auto Python = SchemaValidation::FindPython("jsonschema");
  // GTEST_SKIP returns from the test, so Python holds a value wherever it is dereferenced below.
  if (!Python) GTEST_SKIP() << "python3 with jsonschema is not installed (scripts/install-deps.sh installs it)";
  SchemaValidation::TSchemaFolder Folder;
  const TOrvidCorvaneModel& Model = RestJsonSample::RestModel();
  // A new builder for each class gives each schema its own definitions, so each file has to
  // resolve its references alone.
  for (const Sys::TClass Class : Model.Explorer().GetClasses())
    Folder.Add(Class->QualifiedName(), ToJson(*TOrvidJSchemaBuilder(Model).Build(Class)));
  const Sys::PTypeInfo Structured[] = {
      Sys::TypeInfo<TInvoice>(),
      Sys::TypeInfo<TCamelChild>(),
      Sys::TypeInfo<TTreeNode>(),
      Sys::TypeInfo<TArrayNode>(),
      Sys::TypeInfo<std::vector<TArrayNode*>>(),
      Sys::TypeInfo<TPong>(),
      Sys::TypeInfo<TCatalog>(),
      Sys::TypeInfo<TScores>(),
      Sys::TypeInfo<TLinesByName>(),
      Sys::TypeInfo<TReport>(),
      Sys::TypeInfo<Sys::TObjectList<TLine>>(),
      Sys::TypeInfo<Sys::TList<Sys::TObject*>>(),
  };
  for (const Sys::PTypeInfo Type : Structured)
    Folder.Add(Type->QualifiedName(), ToJson(*TOrvidJSchemaBuilder(Model).Build(Type)));
  {
    // Declared before Builder, so the definitions outlive the registry that points to them.
    TObjectSchema Document;
    TOrvidJSchemaBuilder Builder(Model);
    Builder.Generators().SetDefinitions(&Document.Definitions());
    for (const Sys::TClass Class : Model.Explorer().GetClasses())
      Document.Properties().Add(Class->QualifiedName(), Builder.Generators().ProcessRef(TTypeToken(Class)).release());
    Folder.Add("document", ToJson(Document));
  }
  // The validator must see a fault: a definition left as null and a dangling reference.
  Folder.Add("null-definition", R"({"type":"object","definitions":{"A":null}})");
  Folder.Add("dangling-reference", R"({"type":"object","properties":{"a":{"$ref":"#/definitions/B"}}})");

  const auto Run = SchemaValidation::RunPython(*Python, SchemaValidation::ValidatorScript(), Folder.Files());
  // Counted after the two faulty schemas were added, so the total includes them and exactly those
  // two may fail.
  const size_t Checked = Folder.Files().size();
  // Python also exits with 1 on an uncaught exception, so this check needs the summary line below
  // to show that the files were really checked.
  EXPECT_EQ(Run.ExitCode, 1) << Run.Output;
  // The newline after the 2 keeps a count such as 20 from matching.
  EXPECT_THAT(Run.Output, HasSubstr("checked " + std::to_string(Checked) + ", failed 2\n")) << Run.Output;
  EXPECT_THAT(Run.Output, HasSubstr("null-definition.json: None is not of type 'object'"));
  EXPECT_THAT(Run.Output, HasSubstr("dangling-reference.json: Unresolvable JSON pointer"));
}

}  // namespace
