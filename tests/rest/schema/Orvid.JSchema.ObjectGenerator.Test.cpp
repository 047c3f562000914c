/*
 * Checks how classes become object schemas: which members are bound, under what names, and how
 * nested or self-containing types are split into references and definitions. Many tests go through
 * Build, which renders the schema of a new builder as text. Others hold a generator registry
 * themselves, because they look at what it keeps between calls: bound field lists, the definitions
 * map, and its state after a failure. The expected texts also fix the order of members and
 * definitions.
 */
#include "rest/schema/Orvid.JSchema.ObjectGenerator.h"

#include <gtest/gtest.h>

#include "rest/schema/Orvid.JSchema.Builder.h"
#include "rest/schema/SchemaSample.h"

namespace {

using namespace Orvid;
using namespace SchemaSample;

class JSchemaObjectGenerator : public ::testing::Test {
 protected:
  void SetUp() override { Register(); }
  // Each call uses a new builder, so no builder state carries over from one schema to the next.
  // The temporary lives until the end of the full expression, so it still exists while ToJson
  // reads the schema.
  std::string Build(Sys::PTypeInfo Type) { return ToJson(*TJSchemaBuilder().Build(Type)); }
};

// TInvoice is written out twice: once as the root, and again under the definitions because
// Previous refers to it by name. The definitions stand in the order in which they are first
// reached: Items brings the list, the list brings TLine, and then Previous brings TInvoice.
TEST_F(JSchemaObjectGenerator, MembersAsTheJsonFrameworkBindsThem) {
  // Fields first (FCache ignored), then the properties with the property attribute: one
  // named by it, one by the naming strategy; Pages has none. Class members are references.
  EXPECT_EQ(
      Build(Sys::TypeInfo<TInvoice>()),
      R"({"type":"object","properties":{)"
      R"("Number":{"type":"integer"},)"
      R"("Items":{"$ref":"#/definitions/Sys.Collections.TObjectList<Shapes.TLine>"},)"
      R"("DueDays":{"type":["integer","null"]},)"
      R"("Previous":{"$ref":"#/definitions/Shapes.TInvoice"},)"
      R"("total":{"type":"number"},)"
      R"("Memo":{"type":"string"}},)"
      R"("definitions":{)"
      R"("Sys.Collections.TObjectList<Shapes.TLine>":{"type":"array","items":{"$ref":"#/definitions/Shapes.TLine"}},)"
      R"("Shapes.TLine":{"type":"object","properties":{"Text":{"type":"string"},"Amount":{"type":"number"}}},)"
      R"("Shapes.TInvoice":{"type":"object","properties":{)"
      R"("Number":{"type":"integer"},)"
      R"("Items":{"$ref":"#/definitions/Sys.Collections.TObjectList<Shapes.TLine>"},)"
      R"("DueDays":{"type":["integer","null"]},)"
      R"("Previous":{"$ref":"#/definitions/Shapes.TInvoice"},)"
      R"("total":{"type":"number"},)"
      R"("Memo":{"type":"string"}}}}})");
}

TEST_F(JSchemaObjectGenerator, BoundFieldsAreComputedOncePerClass) {
  TJSchemaGenerators Generators;
  TJSchemaObjectGenerator Generator(Sys::TypeInfo<TInvoice>()->AsInstance(), Generators);
  const auto& Fields = Generator.GetBoundFields(Sys::TypeInfo<TInvoice>()->AsInstance());
  // Comparing addresses instead of contents shows that the second call returns the same stored
  // list, not an equal new one.
  EXPECT_EQ(&Generator.GetBoundFields(Sys::TypeInfo<TInvoice>()->AsInstance()), &Fields);
  std::vector<std::string> Seen;
  // Each field becomes its name plus a mark for each direction. Total is registered with a getter
  // alone and gives "total w"; Memo has a getter and a setter and gives "Memo w r".
  for (const TJSchemaBoundField& Field : Fields)
    Seen.push_back(Field.Name() + (Field.Serialize() ? " w" : "") + (Field.Deserialize() ? " r" : ""));
  // Read-only properties are written, not read; fields both.
  EXPECT_EQ(Seen, (std::vector<std::string>{"Number w r", "Items w r", "DueDays w r", "Previous w r", "total w",
                                            "Memo w r"}));
  // Index 4 is total, which follows the four bound fields Number, Items, DueDays and Previous. A
  // property reports the type its getter returns, here double.
  EXPECT_EQ(Fields[4].MemberType(), Sys::TypeInfo<double>());
  EXPECT_TRUE(Generator.GetBoundFields(Sys::TypeInfo<Sys::TObject>()->AsInstance()).empty());
}

TEST_F(JSchemaObjectGenerator, NamingStrategyOfAnAncestorHolds) {
  // TCamelChild has no naming attribute of its own. The strategy registered on TCamelBase covers
  // the inherited FFirstName as well as the child's FShoeSize, and the inherited field comes
  // first.
  EXPECT_EQ(Build(Sys::TypeInfo<TCamelChild>()),
            R"({"type":"object","properties":{"firstName":{"type":"string"},"shoeSize":{"type":"integer"}}})");
}

TEST_F(JSchemaObjectGenerator, EveryClassIsAnsweredLast) {
  // TObject and a class without members are plain objects; the root object class is never
  // a definition.
  EXPECT_EQ(Build(Sys::TypeInfo<Sys::TObject>()), R"({"type":"object"})");
  TJSchemaGenerators Generators;
  TObjectSchema Root;
  // With a map set, a definition would have somewhere to go, so a count of 0 afterwards shows that
  // TObject was written in place.
  Generators.SetDefinitions(&Root.Definitions());
  EXPECT_EQ(ToJson(*Generators.ProcessRef(TTypeToken::Of<Sys::TObject>())), R"({"type":"object"})");
  EXPECT_EQ(Root.Definitions().Count(), 0);
  EXPECT_NE(dynamic_cast<TJSchemaObjectGenerator*>(Generators.Get(TTypeToken::Of<TLine>()).get()), nullptr);
}

TEST_F(JSchemaObjectGenerator, MemberWithoutGeneratorFailsAndLeavesNothingBehind) {
  TJSchemaGenerators Generators;
  try {
    (void)Generators.Get(TTypeToken::Of<TBroken>())->CreateSchema();
    // Reached when neither Get nor CreateSchema throws; without it the test would pass silently in
    // that case.
    FAIL() << "TPoint has no generator";
  } catch (const EJsonGeneratorNotFound& E) {
    // The message has the bare name TPoint, although the record is registered as "Shapes.TPoint".
    EXPECT_STREQ(E.what(), "Could not find JSON Generator for type \"TPoint\"");
  }
  // The failed schema had been offered as the holder of the definitions; the registry
  // must not keep pointing into it.
  EXPECT_EQ(Generators.Definitions(), nullptr);
  // The same registry is used again after the failure. TPing must come out whole, with its
  // definitions in its own schema and no trace of TBroken.
  EXPECT_EQ(
      ToJson(*Generators.Get(TTypeToken::Of<TPing>())->CreateSchema()),
      R"({"type":"object","properties":{"Pong":{"$ref":"#/definitions/Shapes.TPong"}},"definitions":{)"
      R"("Shapes.TPong":{"type":"object","properties":{"Pings":{"type":"array","items":{"$ref":"#/definitions/Shapes.TPing"}}}},)"
      R"("Shapes.TPing":{"type":"object","properties":{"Pong":{"$ref":"#/definitions/Shapes.TPong"}}}}})");
}

// A type that contains itself, directly, through a list or an array of itself, or through
// a cycle of types, gets definitions and references: the outermost schema holds every
// definition and every reference names one of them.
TEST_F(JSchemaObjectGenerator, TypesThatContainThemselvesEndInDefinitions) {
  struct TCase {
    Sys::PTypeInfo Type;
    const char* Expected;
    const char* Why;
  };
  // A dynamic array is written in place wherever it occurs, while a list class gets a definition
  // of its own. TArrayNode therefore needs one definition and TTreeNode needs two.
  const TCase Cases[] = {
      {Sys::TypeInfo<TTreeNode>(),
       R"({"type":"object","properties":{"Name":{"type":"string"},)"
       R"("Children":{"$ref":"#/definitions/Sys.Collections.TObjectList<Shapes.TTreeNode>"}},"definitions":{)"
       R"("Sys.Collections.TObjectList<Shapes.TTreeNode>":{"type":"array","items":{"$ref":"#/definitions/Shapes.TTreeNode"}},)"
       R"("Shapes.TTreeNode":{"type":"object","properties":{"Name":{"type":"string"},)"
       R"("Children":{"$ref":"#/definitions/Sys.Collections.TObjectList<Shapes.TTreeNode>"}}}}})",
       "a list of itself"},
      {Sys::TypeInfo<TArrayNode>(),
       R"({"type":"object","properties":{"Kids":{"type":"array","items":{"$ref":"#/definitions/Shapes.TArrayNode"}}},)"
       R"("definitions":{"Shapes.TArrayNode":{"type":"object","properties":{)"
       R"("Kids":{"type":"array","items":{"$ref":"#/definitions/Shapes.TArrayNode"}}}}}})",
       "a dynamic array of itself"},
      {Sys::TypeInfo<std::vector<TArrayNode*>>(),
       R"({"type":"array","items":{"$ref":"#/definitions/Shapes.TArrayNode"},)"
       R"("definitions":{"Shapes.TArrayNode":{"type":"object","properties":{)"
       R"("Kids":{"type":"array","items":{"$ref":"#/definitions/Shapes.TArrayNode"}}}}}})",
       "an array as the outermost schema holds the definitions"},
      {Sys::TypeInfo<TPong>(),
       R"({"type":"object","properties":{"Pings":{"type":"array","items":{"$ref":"#/definitions/Shapes.TPing"}}},)"
       R"("definitions":{"Shapes.TPing":{"type":"object","properties":{"Pong":{"$ref":"#/definitions/Shapes.TPong"}}},)"
       R"("Shapes.TPong":{"type":"object","properties":{"Pings":{"type":"array","items":{"$ref":"#/definitions/Shapes.TPing"}}}}}})",
       "a cycle of two types"},
  };
  for (const TCase& C : Cases) {
    // Adds the reason for the case to a failure message, since the cases share one expectation.
    SCOPED_TRACE(C.Why);
    EXPECT_EQ(Build(C.Type), C.Expected);
  }
}

}  // namespace
