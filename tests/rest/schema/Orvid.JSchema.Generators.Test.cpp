/*
 * Tests the registry that finds a generator for a type token, the default factories behind it, and
 * the shared definitions. Register makes the sample types known, and SchemaOf takes a token
 * through lookup, schema creation and the writer to JSON text. Small factories defined here play
 * the part of class generators, so that references and failures can be tested without the real
 * ones. The later tests follow ProcessRef: inline without definitions, a reference with them, one
 * definition for a type that refers to itself, and the undoing of a failed one.
 */
#include "rest/schema/Orvid.JSchema.Generators.h"

#include <gtest/gtest.h>

#include "orm/foundation/Corvane.Types.Nullable.h"
#include "platform/Sys.Sets.h"
#include "platform/Sys.Streams.h"
#include "rest/schema/Orvid.JSchema.Writer.h"

namespace {

using namespace Orvid;

enum class TColor { Red, Green, Blue };
// Written to JSON as l and d, through an attribute that Register adds to the type.
enum class TShade { Light, Dark };
using TColors = Sys::TEnumSet<TColor>;

struct TPoint {  // a record no factory answers
  int X = 0;
};

struct TBrokenNullable {  // named like a nullable but without a value field
  bool FHasValue = false;
};

// Refers to itself; described by TNodeFactory below the way class generators do.
class TNode : public Sys::TObject {
 public:
  SYS_CLASS(TNode)
};

// A named descendant of the string list, expected to get the same schema as the list itself.
class TTags : public Sys::TList<std::string> {
 public:
  SYS_CLASS(TTags)
};

// With TJSONNumber below it, a small hierarchy of JSON values: ordinary classes to a plain
// registry, empty schemas once the factory for JSON values is added.
class TJSONAncestor : public Sys::TObject {
 public:
  SYS_CLASS(TJSONAncestor)
};
class TJSONNumber : public TJSONAncestor {
 public:
  SYS_CLASS(TJSONNumber)
};

// A class whose name makes it an ordered dictionary of objects by text.
class TNodeMap : public Sys::TObject {
 public:
  SYS_CLASS(TNodeMap)
};

// Runs before each test, but the static initializer executes its body once in the process, so no
// type is registered a second time.
void Register() {
  static const bool Done = [] {
    Trelk::RegisterJsonSerializationTypes();
    Sys::RegisterEnumeration<TColor>("Paint.TColor", {"Red", "Green", "Blue"});
    const Sys::PTypeInfo Shade = Sys::RegisterEnumeration<TShade>("Paint.TShade", {"Light", "Dark"});
    // The registration returns a pointer to a const type, so the cast is needed to attach the
    // attribute. The values pair with the names by position: Light becomes l and Dark becomes d.
    Sys::Detail::TRttiBuild::AddAttribute(
        const_cast<Sys::TRttiType&>(*Shade),
        std::make_unique<Trelk::JsonEnumValuesAttribute>(std::vector<std::string>{"l", "d"}));
    // Ties the set to its element type, whose names then form the enum of the set's items.
    Sys::RegisterSet<TColors, TColor>("Paint.TColors");
    Sys::RegisterRecord<TPoint>("Paint.TPoint").Field<&TPoint::X>("X");
    // The name has the form of a nullable, but FHasValue is the sole field registered, so nothing
    // tells the type of the value.
    Sys::RegisterRecord<TBrokenNullable>("Paint.Nullable<Paint.TBroken>")
        .Field<&TBrokenNullable::FHasValue>("FHasValue");
    Corvane::RegisterNullable<std::int32_t>();
    Sys::RegisterClass<TNode>("Paint.TNode");
    Sys::RegisterClass<TTags, Sys::TList<std::string>>("Paint.TTags");
    Sys::RegisterClass<TJSONAncestor>("Paint.TJSONAncestor");
    Sys::RegisterClass<TJSONNumber, TJSONAncestor>("Paint.TJSONNumber");
    // The registered name is what counts here, not the C++ one. It has two arguments between the
    // angle brackets, and an item type replaces the second of them in a definition key.
    Sys::RegisterClass<TNodeMap>("Paint.TOrderedDictionary<System.string,System.TObject>");
    return true;
  }();
  (void)Done;
}

// The JSON writer is closed before the stream is read, so the returned text is the complete
// document.
std::string ToJson(const TJsonSchema& Schema) {
  Sys::TStringStream Stream;
  Trelk::TJsonWriter Json(Stream);
  TJSchemaWriter(Json).WriteSchema(Schema);
  Json.Close();
  return Stream.DataString();
}

// Get throws when there is no generator, so its result needs no null check. The call bypasses
// ProcessRef, so the text is the type's own schema and not a reference to a definition.
std::string SchemaOf(TJSchemaGenerators& Generators, const TTypeToken& Token) {
  return ToJson(*Generators.Get(Token)->CreateSchema());
}

// A generator that creates an object schema and counts how often it is asked.
class TMarkerGenerator : public TJSchemaGenerator {
 public:
  explicit TMarkerGenerator(std::string Format) : FFormat(std::move(Format)) {}
  std::unique_ptr<TJsonSchema> CreateSchema() override {
    auto Schema = std::make_unique<TStringSchema>();
    // The format marks the schema as coming from this generator, since the default schema for a
    // string has no format.
    Schema->SetFormat(FFormat);
    return Schema;
  }

 private:
  std::string FFormat;
};

// Answers one token with a fresh marker generator and counts every question.
class TCountingFactory : public IJSchemaGeneratorFactory {
 public:
  explicit TCountingFactory(TTypeToken Answers) : FAnswers(Answers) {}
  // A null answer declines the token and lets the search go on to the next factory. The question
  // is counted either way.
  std::shared_ptr<IJSchemaGenerator> CreateGenerator(TJSchemaGeneratorContext&, const TTypeToken& Token) override {
    ++Asked;
    return Token == FAnswers ? std::make_shared<TMarkerGenerator>("custom") : nullptr;
  }
  // Read by the tests to tell a new search from a stored answer: it grows when the factory is
  // asked and stays still when the registry answers by itself.
  int Asked = 0;

 private:
  TTypeToken FAnswers;
};

// Describes TNode (and any token whose type is TNode or TNodeMap) as an object with a
// member "next" of its own class, offering its definitions first, as class generators do.
class TNodeGenerator : public TJSchemaGenerator {
 public:
  TNodeGenerator(TJSchemaGenerators& Generators, TTypeToken Next) : FGenerators(Generators), FNext(Next) {}
  // The definitions must be offered before ProcessRef is called. With none stored, ProcessRef
  // describes TNode inline, which would lead back here without end. If definitions are already
  // stored, the offer changes nothing and the member's definition goes to the outer schema.
  std::unique_ptr<TJsonSchema> CreateSchema() override {
    ++Created;
    auto Schema = std::make_unique<TObjectSchema>();
    FGenerators.TrySchemaDefinitions(&Schema->Definitions());
    Schema->Properties().Add("next", FGenerators.ProcessRef(FNext).release());
    return Schema;
  }
  // Shared by all instances and kept from one test to the next, so a test sets it to 0 before it
  // counts.
  inline static int Created = 0;

 private:
  // Not owned: CreateSchema calls back into the registry, which must therefore outlive its
  // generators.
  TJSchemaGenerators& FGenerators;
  TTypeToken FNext;
};

class TNodeFactory : public IJSchemaGeneratorFactory {
 public:
  std::shared_ptr<IJSchemaGenerator> CreateGenerator(TJSchemaGeneratorContext& Context,
                                                     const TTypeToken& Token) override {
    // Looks at the class alone and ignores the item type, so a list of nodes and a list without
    // item type get the same description. That is enough here, because the item type matters to
    // the definition key, which the registry makes.
    const Sys::TClass Class = Token.GetClass();
    if (Class != Sys::TypeInfo<TNode>() && Class != Sys::TypeInfo<TNodeMap>() &&
        Class != Sys::TypeInfo<Sys::TList<Sys::TObject*>>())
      return nullptr;
    return std::make_shared<TNodeGenerator>(Context.Generators(), TTypeToken::Of<TNode>());
  }
};

class JSchemaGenerators : public ::testing::Test {
 protected:
  void SetUp() override { Register(); }
  // A new registry for each test, as GoogleTest creates a new fixture object each time. Added
  // factories and stored answers do not carry over; the default factories behind it are shared.
  TJSchemaGenerators Generators;
};

TEST_F(JSchemaGenerators, ScalarTypes) {
  struct TCase {
    TTypeToken Token;
    const char* Expected;
  };
  const TCase Cases[] = {
      {TTypeToken::Of<std::string>(), R"({"type":"string"})"},
      {TTypeToken::Of<char>(), R"({"type":"string"})"},
      {TTypeToken::Of<std::int8_t>(), R"({"type":"integer"})"},
      {TTypeToken::Of<std::uint8_t>(), R"({"type":"integer"})"},
      {TTypeToken::Of<std::int16_t>(), R"({"type":"integer"})"},
      {TTypeToken::Of<std::uint16_t>(), R"({"type":"integer"})"},
      {TTypeToken::Of<std::int32_t>(), R"({"type":"integer"})"},
      {TTypeToken::Of<std::uint32_t>(), R"({"type":"integer"})"},
      {TTypeToken::Of<std::int64_t>(), R"({"type":"integer"})"},
      {TTypeToken::Of<float>(), R"({"type":"number"})"},
      {TTypeToken::Of<double>(), R"({"type":"number"})"},
      {TTypeToken::Of<long double>(), R"({"type":"number"})"},
      {TTypeToken::Of<Sys::Currency>(), R"({"type":"number"})"},
      {TTypeToken::Of<bool>(), R"({"type":"boolean"})"},  // an enumeration to the type system
      // Each with the format of the text the JSON converters write for it.
      {TTypeToken::Of<Sys::TDateTime>(), R"({"type":"string","format":"date-time"})"},
      {TTypeToken::Of<Sys::TDate>(), R"({"type":"string","format":"date"})"},
      {TTypeToken::Of<Sys::TTime>(), R"({"type":"string","format":"time"})"},
      {TTypeToken::Of<Sys::TGUID>(), R"({"type":"string"})"},
      {TTypeToken::Of<Sys::Variant>(), R"({"type":"string","format":"variant"})"},
      {TTypeToken::Of<Sys::TBytes>(), R"({"type":"string","format":"byte"})"},  // not a plain array
  };
  for (const TCase& C : Cases) {
    // Names the type in a failure message, since the cases all fail at the same line.
    SCOPED_TRACE(C.Token.Name());
    EXPECT_EQ(SchemaOf(Generators, C.Token), C.Expected);
  }
}

TEST_F(JSchemaGenerators, MissingGeneratorRaisesAndCachesNothing) {
  // The test keeps its own share of the factory, to read the count while the registry uses it.
  auto Counting = std::make_shared<TCountingFactory>(TTypeToken::Of<std::string>());
  Generators.AddFactory(Counting);
  const TTypeToken UInt64 = TTypeToken::Of<std::uint64_t>();
  // Find reports a missing generator as null, where Get below throws and names the type.
  EXPECT_EQ(Generators.Find(UInt64), nullptr);
  try {
    (void)Generators.Get(UInt64);
    FAIL() << "no generator expected";
  } catch (const EJsonGeneratorNotFound& E) {
    EXPECT_STREQ(E.what(), "Could not find JSON Generator for type \"UInt64\"");
  }
  // One question from Find and one from Get. Had the first miss been stored, the count would be 1.
  EXPECT_EQ(Counting->Asked, 2);  // a miss is asked again every time
}

TEST_F(JSchemaGenerators, CustomFactoriesComeFirstAndAnswersAreCached) {
  auto Counting = std::make_shared<TCountingFactory>(TTypeToken::Of<std::string>());
  // Added factories are asked before the defaults, which would answer a string with a schema
  // without format.
  Generators.AddFactory(Counting);
  const auto First = Generators.Get(TTypeToken::Of<std::string>());
  EXPECT_EQ(ToJson(*First->CreateSchema()), R"({"type":"string","format":"custom"})");
  // The same generator object as before, and the factory is not asked again: the second Get is
  // served from the stored answer.
  EXPECT_EQ(Generators.Get(TTypeToken::Of<std::string>()), First);
  EXPECT_EQ(Counting->Asked, 1);

  // Integer is the default's answer, shared by every registry.
  TJSchemaGenerators Other;
  // Counting declines the integer, so the search in both registries ends at the same default
  // factory and gives the same generator object.
  EXPECT_EQ(Generators.Get(TTypeToken::Of<std::int32_t>()), Other.Get(TTypeToken::Of<std::int32_t>()));

  std::vector<IJSchemaGeneratorFactory*> Seen;
  Generators.All([&](IJSchemaGeneratorFactory& Factory) { Seen.push_back(&Factory); });
  // The one added factory stands in front of the defaults. A wrong count ends the test here,
  // before front and back are read.
  ASSERT_EQ(Seen.size(), 1 + TJSchemaGeneratorFactories::DefaultFactories().size());
  EXPECT_EQ(Seen.front(), Counting.get());
  EXPECT_EQ(Seen.back(), TJSchemaGeneratorFactories::DefaultFactories().back().get());
}

TEST_F(JSchemaGenerators, EnumerationsAndSets) {
  EXPECT_EQ(SchemaOf(Generators, TTypeToken::Of<TColor>()), R"({"type":"string","enum":["Red","Green","Blue"]})");
  EXPECT_EQ(SchemaOf(Generators, TTypeToken::Of<TShade>()), R"({"type":"string","enum":["l","d"]})");
  // The items take the schema of the element enumeration, and uniqueItems says that a set holds
  // each value at most once.
  EXPECT_EQ(SchemaOf(Generators, TTypeToken::Of<TColors>()),
            R"({"type":"array","items":{"type":"string","enum":["Red","Green","Blue"]},"uniqueItems":true})");
}

TEST_F(JSchemaGenerators, ArraysNullablesAndStringLists) {
  EXPECT_EQ(SchemaOf(Generators, TTypeToken::Of<std::vector<std::int32_t>>()),
            R"({"type":"array","items":{"type":"integer"}})");
  // The search repeats itself for the element: the outer array needs the generator of the inner
  // array, and that one needs the generator of TColor.
  EXPECT_EQ(SchemaOf(Generators, TTypeToken::Of<std::vector<std::vector<TColor>>>()),
            R"({"type":"array","items":{"type":"array","items":{"type":"string","enum":["Red","Green","Blue"]}}})");
  // A nullable keeps its value's schema and widens the type: integer becomes a list of integer and
  // null.
  EXPECT_EQ(SchemaOf(Generators, TTypeToken::Of<Corvane::Nullable<std::int32_t>>()), R"({"type":["integer","null"]})");
  EXPECT_EQ(SchemaOf(Generators, TTypeToken::Of<Sys::TList<std::string>>()),
            R"({"type":"array","items":{"type":"string"}})");
  EXPECT_EQ(SchemaOf(Generators, TTypeToken::Of<TTags>()), R"({"type":"array","items":{"type":"string"}})");
}

TEST_F(JSchemaGenerators, ComponentWithoutGeneratorFailsTheOuterType) {
  // The element's failure escapes the whole search for the array.
  try {
    (void)Generators.Find(TTypeToken::Of<std::vector<TPoint>>());
    FAIL() << "the element has no generator";
  } catch (const EJsonGeneratorNotFound& E) {
    // The message names the element and not the vector. Find returns null when the token itself
    // has no generator, but it lets the exception raised for a component pass. The name is the
    // short one, without the Paint prefix used at registration.
    EXPECT_STREQ(E.what(), "Could not find JSON Generator for type \"TPoint\"");
  }
  // A nullable whose value type cannot be found is declined, not asked for forever.
  EXPECT_EQ(Generators.Find(TTypeToken(Sys::TypeInfo<TBrokenNullable>())), nullptr);
}

TEST_F(JSchemaGenerators, JsonValuesOnlyThroughTheirFactory) {
  // Without the factory a JSON value class is just another class.
  EXPECT_EQ(SchemaOf(Generators, TTypeToken::Of<TJSONNumber>()), R"({"type":"object"})");
  // A fresh registry, because the other one has already stored its answer for TJSONNumber.
  TJSchemaGenerators WithValues;
  WithValues.AddFactory(std::make_shared<TJsonValueGeneratorFactory>());
  // An empty schema accepts any JSON value, which suits a member that may hold any of them.
  EXPECT_EQ(SchemaOf(WithValues, TTypeToken::Of<TJSONNumber>()), "{}");
  EXPECT_EQ(SchemaOf(WithValues, TTypeToken::Of<TJSONAncestor>()), "{}");
  // TNode does not descend from TJSONAncestor, so the factory declines it and it is described as
  // an ordinary class.
  EXPECT_EQ(SchemaOf(WithValues, TTypeToken::Of<TNode>()), R"({"type":"object"})");
}

TEST_F(JSchemaGenerators, ProcessRefInlinesWithoutDefinitions) {
  Generators.AddFactory(std::make_shared<TNodeFactory>());
  TObjectSchema Holder;
  // Scalars are inline even with definitions stored.
  Generators.SetDefinitions(&Holder.Definitions());
  EXPECT_EQ(ToJson(*Generators.ProcessRef(TTypeToken::Of<std::int32_t>())), R"({"type":"integer"})");
  // Takes the definitions away again before a class is asked for; otherwise the node would become
  // a reference into Holder.
  Generators.SetDefinitions(nullptr);

  // With nothing stored the class itself is inline; the first class schema offers its
  // definitions, so the member inside becomes a reference.
  const auto Node = Generators.ProcessRef(TTypeToken::Of<TNode>());
  // TNode is described twice: inline as the root, and once more as the definition made for its
  // member. Inside that definition the key is already taken, so the member is just a reference and
  // the nesting ends.
  EXPECT_EQ(
      ToJson(*Node),
      R"({"type":"object","properties":{"next":{"$ref":"#/definitions/Paint.TNode"}},)"
      R"("definitions":{"Paint.TNode":{"type":"object","properties":{"next":{"$ref":"#/definitions/Paint.TNode"}}}}})");
}

TEST_F(JSchemaGenerators, SelfReferenceMakesOneDefinition) {
  Generators.AddFactory(std::make_shared<TNodeFactory>());
  TObjectSchema Root;
  Generators.TrySchemaDefinitions(&Root.Definitions());
  TObjectSchema Other;
  Generators.TrySchemaDefinitions(&Other.Definitions());  // the first one offered stays
  EXPECT_EQ(Generators.Definitions(), &Root.Definitions());

  // The counter may still hold calls from earlier tests.
  TNodeGenerator::Created = 0;
  const auto First = Generators.ProcessRef(TTypeToken::Of<TNode>());
  const auto Second = Generators.ProcessRef(TTypeToken::Of<TNode>());
  EXPECT_EQ(ToJson(*First), R"({"$ref":"#/definitions/Paint.TNode"})");
  EXPECT_EQ(ToJson(*Second), ToJson(*First));
  // One schema serves three references: the two asked for here and the one inside the definition.
  // The inner one is asked for while the schema is still being made, so the key has to be in place
  // before the schema is finished.
  EXPECT_EQ(TNodeGenerator::Created, 1);
  ASSERT_EQ(Root.Definitions().Count(), 1);
  EXPECT_EQ(ToJson(*Root.Definitions().GetItems("Paint.TNode")),
            R"({"type":"object","properties":{"next":{"$ref":"#/definitions/Paint.TNode"}}})");
}

TEST_F(JSchemaGenerators, ItemTypeNamesTheDefinitionKey) {
  Generators.AddFactory(std::make_shared<TNodeFactory>());
  TObjectSchema Root;
  Generators.SetDefinitions(&Root.Definitions());
  const Sys::PTypeInfo Node = Sys::TypeInfo<TNode>();
  struct TCase {
    TTypeToken Token;
    const char* Key;
    const char* Why;
  };
  const TCase Cases[] = {
      {TTypeToken(Sys::TypeInfo<Sys::TList<Sys::TObject*>>(), Node), "Sys.Collections.TList<Paint.TNode>",
       "a list's only argument is its item type"},
      {TTypeToken(Sys::TypeInfo<TNodeMap>(), Node), "Paint.TOrderedDictionary<System.string,Paint.TNode>",
       "a dictionary's item type is its second argument"},
      {TTypeToken(Sys::TypeInfo<TNodeMap>()), "Paint.TOrderedDictionary<System.string,System.TObject>",
       "no item type keeps the class name"},
  };
  // The last two cases share a class and differ in the item type, so they are two tokens with a
  // definition each.
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Why);
    // ProcessRef returns the reference and adds the definition as it goes. Both are checked,
    // because a reference whose key is absent from the definitions would lead nowhere.
    EXPECT_EQ(ToJson(*Generators.ProcessRef(C.Token)), std::string(R"({"$ref":"#/definitions/)") + C.Key + "\"}");
    EXPECT_TRUE(Root.Definitions().ContainsKey(C.Key));
  }
}

// Answers TJSONNumber with a generator that first makes the definition of TNode (which
// refers back to the failing type) and then fails, as a class with a broken member would.
class TFailingFactory : public IJSchemaGeneratorFactory {
  class TFailing : public TJSchemaGenerator {
   public:
    explicit TFailing(TJSchemaGenerators& Generators) : FGenerators(Generators) {}
    std::unique_ptr<TJsonSchema> CreateSchema() override {
      (void)FGenerators.ProcessRef(TTypeToken::Of<TNode>());
      // Thrown after TNode's definition has been made, so that there is a finished entry to undo
      // as well as the failing one.
      throw EJsonGeneratorNotFound("TPoint");
    }

   private:
    TJSchemaGenerators& FGenerators;
  };

 public:
  std::shared_ptr<IJSchemaGenerator> CreateGenerator(TJSchemaGeneratorContext& Context,
                                                     const TTypeToken& Token) override {
    return Token == TTypeToken::Of<TJSONNumber>() ? std::make_shared<TFailing>(Context.Generators()) : nullptr;
  }
};

// TNode's "next" member is the failing type.
class TNodeToFailingFactory : public IJSchemaGeneratorFactory {
 public:
  std::shared_ptr<IJSchemaGenerator> CreateGenerator(TJSchemaGeneratorContext& Context,
                                                     const TTypeToken& Token) override {
    // Leaves TJSONNumber to the other factory. Together the two form a cycle: TJSONNumber asks for
    // TNode, whose member refers back to TJSONNumber.
    if (Token.GetClass() != Sys::TypeInfo<TNode>()) return nullptr;
    return std::make_shared<TNodeGenerator>(Context.Generators(), TTypeToken::Of<TJSONNumber>());
  }
};

TEST_F(JSchemaGenerators, FailedDefinitionLeavesTheDefinitionsAsBefore) {
  // The order of the two factories does not matter, as each declines the type that the other
  // answers.
  Generators.AddFactory(std::make_shared<TFailingFactory>());
  Generators.AddFactory(std::make_shared<TNodeToFailingFactory>());
  TObjectSchema Root;
  Generators.SetDefinitions(&Root.Definitions());
  // An entry made before the failing call, to show that the undoing removes what that call added
  // and nothing else.
  Root.Definitions().Add("Paint.TKept", new TStringSchema);
  EXPECT_THROW((void)Generators.ProcessRef(TTypeToken::Of<TJSONNumber>()), EJsonGeneratorNotFound);
  // Neither the failed key nor TNode's definition, which refers to it, stays behind.
  ASSERT_EQ(Root.Definitions().Count(), 1);
  EXPECT_EQ(Root.Definitions().GetKey(0), "Paint.TKept");
  // Compares the whole document, to show that the kept entry still has its schema and not just its
  // key.
  EXPECT_EQ(ToJson(Root), R"({"type":"object","definitions":{"Paint.TKept":{"type":"string"}}})");
}

}  // namespace
