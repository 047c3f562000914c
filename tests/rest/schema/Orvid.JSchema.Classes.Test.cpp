/*
 * Tests the schema node classes alone, without generators or a writer: the defaults of new nodes,
 * the type name each reports, and who frees what. A node owns the child schemas given to it as raw
 * pointers. The ownership tests therefore use a schema that adds one to a counter when destroyed,
 * and compare that counter after each step. Each tree lives in an inner block, so the frees made
 * by its end can be checked before the test returns.
 */
#include "rest/schema/Orvid.JSchema.Classes.h"

#include <gtest/gtest.h>

namespace {

using namespace Orvid;

// Counts its own destruction, to show which nodes a tree frees and how often.
class TCountedSchema : public TJsonSchema {
 public:
  explicit TCountedSchema(int& Freed) : FFreed(Freed) {}
  ~TCountedSchema() override { ++FFreed; }

 private:
  // Refers to the test's own counter, which must outlive the nodes; the tests declare Freed before
  // the block that holds the tree.
  int& FFreed;
};

TEST(JSchemaClasses, NewNodesHoldTheirDefaults) {
  const TObjectSchema Object;
  EXPECT_TRUE(Object.AdditionalProperties());
  EXPECT_TRUE(Object.Required().empty());
  EXPECT_EQ(Object.Properties().Count(), 0);
  EXPECT_EQ(Object.AdditionalPropertySchema(), nullptr);
  EXPECT_EQ(Object.Definitions().Count(), 0);
  EXPECT_EQ(Object.CustomData().Count(), 0);

  const TArraySchema Array;
  EXPECT_TRUE(Array.AdditionalItems());
  EXPECT_FALSE(Array.ValidateItemByPosition());
  EXPECT_TRUE(Array.ItemSchemas().IsEmpty());

  const TStringSchema String;
  EXPECT_TRUE(String.Enum().empty());
  EXPECT_FALSE(String.DefaultValue().HasValue());
}

TEST(JSchemaClasses, EachNodeReportsItsType) {
  const struct {
    std::unique_ptr<TJsonSchema> Schema;
    const char* Type;
  } Cases[] = {
      {std::make_unique<TJsonSchema>(), ""},
      {std::make_unique<TNumericSchema>(), ""},  // only its two descendants name a type
      {std::make_unique<TNumberSchema>(), "number"},
      {std::make_unique<TIntegerSchema>(), "integer"},
      {std::make_unique<TStringSchema>(), "string"},
      {std::make_unique<TBooleanSchema>(), "boolean"},
      {std::make_unique<TNullSchema>(), "null"},
      {std::make_unique<TArraySchema>(), "array"},
      {std::make_unique<TObjectSchema>(), "object"},
      {std::make_unique<TRawReferenceSchema>("#/x"), ""},
      {std::make_unique<TNameReferenceSchema>("Unit.TCustomer"), ""},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Type);
    EXPECT_EQ(C.Schema->GetType(), C.Type);
  }
}

TEST(JSchemaClasses, ReplacingTheAdditionalSchemaFreesTheOldOneOnce) {
  int Freed = 0;
  {
    TObjectSchema Object;
    auto* First = new TCountedSchema(Freed);
    Object.SetAdditionalPropertySchema(First);
    Object.SetAdditionalPropertySchema(First);  // the same object again: kept alive
    EXPECT_EQ(Freed, 0);
    EXPECT_EQ(Object.AdditionalPropertySchema(), First);
    Object.SetAdditionalPropertySchema(new TCountedSchema(Freed));
    EXPECT_EQ(Freed, 1);
    // Null clears the schema and frees the one held, so the count goes from 1 to 2.
    Object.SetAdditionalPropertySchema(nullptr);
    EXPECT_EQ(Freed, 2);
    // Left for the destructor of Object to free. It is the third node after First and its
    // replacement, hence the final 3.
    Object.SetAdditionalPropertySchema(new TCountedSchema(Freed));
  }
  EXPECT_EQ(Freed, 3);

  Freed = 0;
  {
    TArraySchema Array;
    Array.SetAdditionalItemSchema(new TCountedSchema(Freed));
    // The setter receives the pointer it already holds; freeing the old schema without comparing
    // first would leave the array with a dead node.
    Array.SetAdditionalItemSchema(Array.AdditionalItemSchema());
    EXPECT_EQ(Freed, 0);
    Array.SetAdditionalItemSchema(new TCountedSchema(Freed));
    EXPECT_EQ(Freed, 1);
  }
  EXPECT_EQ(Freed, 2);
}

TEST(JSchemaClasses, FreeingTheRootFreesTheWholeTree) {
  int Freed = 0;
  {
    auto Root = std::make_unique<TObjectSchema>();
    Root->Definitions().Add("A", new TCountedSchema(Freed));
    Root->Definitions().Add("B", new TCountedSchema(Freed));
    Root->Definitions().Add("Pending", nullptr);  // a placeholder without schema yet
    Root->Properties().Add("P", new TCountedSchema(Freed));
    // Root takes this raw pointer below and frees the array with it, and the array in turn frees
    // the two counted nodes inside.
    auto* Items = new TArraySchema;
    Items->ItemSchemas().Add(new TCountedSchema(Freed));
    Items->SetAdditionalItemSchema(new TCountedSchema(Freed));
    Root->Properties().Add("List", Items);
    Root->CustomData().Add("x-keys", new Trelk::TJArray);
    // A definition replaced under its key frees the earlier schema at once.
    Root->Definitions().Add("A", new TCountedSchema(Freed));
    EXPECT_EQ(Freed, 1);
    EXPECT_EQ(Root->Definitions().GetKey(0), "A");  // position kept
  }
  // Six counted nodes were made: A twice, B, P, and the list's item and additional item schemas.
  // One went at the replacement, the other five with Root.
  EXPECT_EQ(Freed, 6);
}

}  // namespace
