/*
 * Checks how ordered dictionary classes with text keys become object schemas, with the value type
 * described under additionalProperties. The tests compare the rendered text, look at which
 * generator class the registry returns for an integer key, and expect an error for a value type
 * that has no generator.
 */
#include "rest/schema/Orvid.JSchema.OrderedDictionaryGenerator.h"

#include <gtest/gtest.h>

#include "rest/schema/Orvid.JSchema.Builder.h"
#include "rest/schema/Orvid.JSchema.ObjectGenerator.h"
#include "rest/schema/SchemaSample.h"

namespace {

using namespace Orvid;
using namespace SchemaSample;

class JSchemaOrderedDictionaryGenerator : public ::testing::Test {
 protected:
  void SetUp() override { Register(); }
  std::string Build(Sys::PTypeInfo Type) { return ToJson(*TJSchemaBuilder().Build(Type)); }
};

TEST_F(JSchemaOrderedDictionaryGenerator, ValuesAreAdditionalProperties) {
  EXPECT_EQ(Build(Sys::TypeInfo<TScores>()), R"({"type":"object","additionalProperties":{"type":"integer"}})");
  // A class value is inline; it is the dictionary that becomes a definition where it is used.
  EXPECT_EQ(Build(Sys::TypeInfo<TLinesByName>()),
            R"({"type":"object","additionalProperties":{"type":"object","properties":)"
            R"({"Text":{"type":"string"},"Amount":{"type":"number"}}}})");
  // Each dictionary gets a definition under its registered name. TLine gets none, because its
  // schema is written inside the dictionary's own definition.
  EXPECT_EQ(Build(Sys::TypeInfo<TCatalog>()),
            R"({"type":"object","properties":{)"
            R"("Scores":{"$ref":"#/definitions/Shapes.TOrderedDictionary<System.string,System.Integer>"},)"
            R"("Lines":{"$ref":"#/definitions/Shapes.TOrderedObjectDictionary<System.string,Shapes.TLine>"}},)"
            R"("definitions":{)"
            R"("Shapes.TOrderedDictionary<System.string,System.Integer>":)"
            R"({"type":"object","additionalProperties":{"type":"integer"}},)"
            R"("Shapes.TOrderedObjectDictionary<System.string,Shapes.TLine>":{"type":"object","additionalProperties":)"
            R"({"type":"object","properties":{"Text":{"type":"string"},"Amount":{"type":"number"}}}}}})");
}

TEST_F(JSchemaOrderedDictionaryGenerator, OtherKeysFallThroughToTheObjectFactory) {
  TJSchemaGenerators Generators;
  // TNamesById has integer keys and registers no fields, so the object generator has no members to
  // describe and a bare object is left.
  const auto Generator = Generators.Get(TTypeToken::Of<TNamesById>());
  EXPECT_NE(dynamic_cast<TJSchemaObjectGenerator*>(Generator.get()), nullptr);
  EXPECT_EQ(ToJson(*Generator->CreateSchema()), R"({"type":"object"})");
}

TEST_F(JSchemaOrderedDictionaryGenerator, ValueWithoutGeneratorFailsTheSearch) {
  TJSchemaGenerators Generators;
  try {
    (void)Generators.Find(TTypeToken::Of<TPointsByName>());
    FAIL() << "TPoint has no generator";
  } catch (const EJsonGeneratorNotFound& E) {
    EXPECT_STREQ(E.what(), "Could not find JSON Generator for type \"TPoint\"");
  }
}

}  // namespace
