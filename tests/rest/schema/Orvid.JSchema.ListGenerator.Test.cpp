/*
 * Checks how list classes become array schemas by comparing the exact JSON text of the result. The
 * fixture registers the sample types; each test then makes its own generator registry, asks it for
 * a generator by type token and renders the schema with ToJson. Scalar items are written in place,
 * while class items become references whose definitions sit in the outermost schema or in a map
 * handed over with SetDefinitions. The last test also calls the list factory directly to see which
 * types it declines.
 */
#include "rest/schema/Orvid.JSchema.ListGenerator.h"

#include <gtest/gtest.h>

#include "rest/schema/Orvid.JSchema.Builder.h"
#include "rest/schema/SchemaSample.h"

namespace {

using namespace Orvid;
using namespace SchemaSample;

class JSchemaListGenerator : public ::testing::Test {
 protected:
  // Register does its work under call_once, so running it before each test is harmless.
  void SetUp() override { Register(); }
};

TEST_F(JSchemaListGenerator, ItemsByKindOfItem) {
  struct TCase {
    TTypeToken Token;
    const char* Expected;
    const char* Why;
  };
  const TCase Cases[] = {
      {TTypeToken::Of<Sys::TList<std::int32_t>>(), R"({"type":"array","items":{"type":"integer"}})",
       "scalar items are inline"},
      {TTypeToken::Of<Sys::TObjectList<TLine>>(),
       R"({"type":"array","items":{"$ref":"#/definitions/Shapes.TLine"},"definitions":{)"
       R"("Shapes.TLine":{"type":"object","properties":{"Text":{"type":"string"},"Amount":{"type":"number"}}}}})",
       "class items are references; the outermost list holds their definitions"},
      {TTypeToken::Of<Sys::TList<Sys::TObject*>>(), R"({"type":"array","items":{"type":"object"}})",
       "a list of root objects is an array of plain objects"},
      {TTypeToken(Sys::TypeInfo<Sys::TList<Sys::TObject*>>(), Sys::TypeInfo<TLine>()),
       R"({"type":"array","items":{"$ref":"#/definitions/Shapes.TLine"},"definitions":{)"
       R"("Shapes.TLine":{"type":"object","properties":{"Text":{"type":"string"},"Amount":{"type":"number"}}}}})",
       "the item type a token carries wins over the generic argument"},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Why);
    TJSchemaGenerators Generators;  // one registry per top-level schema
    EXPECT_EQ(ToJson(*Generators.Get(C.Token)->CreateSchema()), C.Expected);
  }
}

// A model may name a list type before the list's item class is registered (a lazy list
// member registered ahead of its item class): the list is still an array of that class,
// under a definition key that names the item by its qualified name.
class TLateItem : public Sys::TObject {
 public:
  std::string FText;
};

TEST_F(JSchemaListGenerator, ListMadeBeforeItsItemClass) {
  // The static initializer runs once per process, so repeating the test does not register the
  // class again. The order inside matters: asking for the list's type info first creates it while
  // TLateItem is still unregistered, which is the case under test.
  static const bool Registered = [] {
    (void)Sys::TypeInfo<Sys::TObjectList<TLateItem>>();
    Sys::RegisterClass<TLateItem>("Shapes.TLateItem").Field<&TLateItem::FText>("FText");
    return true;
  }();
  (void)Registered;
  TJSchemaGenerators Generators;
  TObjectSchema Holder;
  // With this map set, ProcessRef returns just the reference and leaves the definitions in Holder:
  // one for the list and one for the item class that the list refers to.
  Generators.SetDefinitions(&Holder.Definitions());
  EXPECT_EQ(ToJson(*Generators.ProcessRef(TTypeToken::Of<Sys::TObjectList<TLateItem>>())),
            R"({"$ref":"#/definitions/Sys.Collections.TObjectList<Shapes.TLateItem>"})");
  EXPECT_EQ(ToJson(Holder), R"({"type":"object","definitions":{"Sys.Collections.TObjectList<Shapes.TLateItem>":)"
                            R"({"type":"array","items":{"$ref":"#/definitions/Shapes.TLateItem"}},)"
                            R"("Shapes.TLateItem":{"type":"object","properties":{"Text":{"type":"string"}}}}})");
}

TEST_F(JSchemaListGenerator, AnswersListClassesOnly) {
  TJSchemaGenerators Generators;
  TJSchemaGeneratorContext Context(Generators);
  TJSchemaListGeneratorFactory Factory;
  // A null result means that the factory declines the type.
  EXPECT_NE(Factory.CreateGenerator(Context, TTypeToken::Of<Sys::TObjectList<TLine>>()), nullptr);
  EXPECT_EQ(Factory.CreateGenerator(Context, TTypeToken::Of<TLine>()), nullptr);
  EXPECT_EQ(Factory.CreateGenerator(Context, TTypeToken::Of<std::vector<std::int32_t>>()), nullptr);
  EXPECT_EQ(Factory.CreateGenerator(Context, TTypeToken::Of<TScores>()), nullptr);
  // The string list keeps its own generator, asked first.
  EXPECT_EQ(ToJson(*Generators.Get(TTypeToken::Of<Sys::TList<std::string>>())->CreateSchema()),
            R"({"type":"array","items":{"type":"string"}})");
  // The JSON text does not show which generator made it, so the generator's class is checked too.
  EXPECT_EQ(dynamic_cast<TJSchemaListGenerator*>(Generators.Get(TTypeToken::Of<Sys::TList<std::string>>()).get()),
            nullptr);
}

}  // namespace
