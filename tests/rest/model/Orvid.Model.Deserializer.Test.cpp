/*
 * Checks that a JSON document can be turned back into a linked TOrvidModel, and which exception a
 * bad document raises. The round trip builds a sample shop model, writes it with the Trelk
 * serializer, reads the text into an empty model and writes that again for comparison. Other tests
 * pass hand-written JSON to the static Deserialize call and then look at values, limits and
 * pointer links between types, properties and converters. Reading has two stages, which the last
 * test separates: constructing a TOrvidModelDeserializer parses the text, and Read then fills the
 * model.
 */
#include "rest/model/Orvid.Model.Deserializer.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/Trelk.Json.Reader.h"
#include "core/serialization/Trelk.Json.ObjectConverter.h"
#include "core/serialization/Trelk.Json.Serializer.h"

namespace {

using namespace Orvid;

// The model document as the server writes it.
std::string WriteModel(TOrvidModel& Model) {
  // Runs on every call, so twice in the round-trip test; the registration therefore has to
  // tolerate being repeated.
  RegisterOrvidModelTypes();
  Trelk::TJsonConverters Converters;
  auto Factory = std::make_shared<Trelk::TJsonObjectConverterFactory>();
  Factory->SetIdAnnotation("");
  Converters.AddFactory(Factory);
  Trelk::TJsonSerializer Serializer(Converters);
  return Serializer.Write(Sys::TValue::From(&Model));
}

// Fills the given model and returns the same reference, so the call can be nested inside
// WriteModel. Add takes each new object over through its unique_ptr and gives back a plain
// pointer, used here to fill the object in after it has joined the model. Type references are set
// as text, by bare name without the "Shop" namespace.
TOrvidModel& BuildShop(TOrvidModel& Model) {
  Model.SetTitle("Shop API");
  Model.SetVersion("2.1");
  auto* Schema = Model.Schemas().Add(std::make_unique<TOrvidSchema>());
  Schema->SetNamespace("Shop");
  auto* Status = Schema->EnumTypes().Add(std::make_unique<TOrvidEnumType>());
  Status->SetName("Status");
  Status->AddMember("Active", 0);
  // The converter test relies on this pair: it expects value 1 to appear in a URL as 'Closed'.
  Status->AddMember("Closed", 1);
  auto* Customer = Schema->EntityTypes().Add(std::make_unique<TOrvidEntityType>());
  Customer->SetName("Customer");
  Customer->SetDescription("A buyer");
  auto* Id = Customer->Properties().Add(std::make_unique<TOrvidSimpleProperty>());
  Id->SetName("Id");
  Id->SetTypeRef("Int32");
  Id->SetRequired(true);
  auto* Name = Customer->Properties().Add(std::make_unique<TOrvidSimpleProperty>());
  Name->SetName("Name");
  Name->SetTypeRef("String");
  Name->SetLength(80);
  auto* State = Customer->Properties().Add(std::make_unique<TOrvidSimpleProperty>());
  State->SetName("State");
  State->SetTypeRef("Status");
  Customer->SetKeyRef({"Id"});
  auto* Orders = Customer->NavigationProperties().Add(std::make_unique<TOrvidNavigationProperty>());
  Orders->SetName("Friends");
  Orders->SetTargetRef("Collection(Customer)");
  auto* Vip = Schema->EntityTypes().Add(std::make_unique<TOrvidEntityType>());
  Vip->SetName("Vip");
  Vip->SetBaseTypeRef("Customer");
  auto* Container = Schema->EntityContainers().Add(std::make_unique<TOrvidEntityContainer>());
  Container->SetName("Default");
  auto* Set = Container->EntitySets().Add(std::make_unique<TOrvidEntitySet>());
  Set->SetName("Customers");
  Set->SetEntityTypeRef("Customer");
  auto* Controller = Schema->Controllers().Add(std::make_unique<TOrvidController>());
  Controller->SetName("Orders");
  auto* Action = Controller->Actions().Add(std::make_unique<TOrvidAction>());
  Action->SetName("Close");
  // Differs from the constructor's POST, so reading back GET proves that the value came from the
  // document.
  Action->SetHttpMethod("GET");
  Action->SetIsResultSingleObject(true);
  auto* Param = Action->Parameters().Add(std::make_unique<TOrvidParamDef>());
  Param->SetName("Id");
  Param->SetTypeRef("Int32");
  Param->SetBindingMode(TBindingMode::FromURI);
  Param->SetInput(true);
  // Comes last, when the names used in the references above exist. The converter test asks State
  // for its URL converter straight after this function, so linking must be finished on return.
  Model.Prepare();
  return Model;
}

TEST(OrvidModelDeserializer, ReadsBackWhatTheServerWrites) {
  TOrvidModel Source;
  const std::string Text = WriteModel(BuildShop(Source));

  TOrvidModel Model;
  TOrvidModelDeserializer::Deserialize(Model, Text);
  // Equal text covers the members the writer emits, but it cannot show whether references were
  // resolved, nor reveal a member the writer left out. The checks below and the next test cover
  // those.
  EXPECT_EQ(WriteModel(Model), Text);

  // The references are linked, not merely stored.
  EXPECT_EQ(Model.Title(), "Shop API");
  EXPECT_EQ(Model.Version(), "2.1");
  TOrvidEntityType* Customer = Model.FindEntityType("Shop.Customer");
  ASSERT_NE(Customer, nullptr);
  EXPECT_EQ(Customer->Description(), "A buyer");
  // An assertion that ends the test, because the next line indexes the first key element.
  ASSERT_EQ(Customer->Key().size(), 1U);
  EXPECT_EQ(Customer->Key()[0], Customer->FindProperty("Id"));
  EXPECT_EQ(Customer->FindProperty("State")->PropertyType(), Model.Schemas()[0]->FindEnumType("Status"));
  EXPECT_EQ(Customer->FindProperty("Name")->Length(), 80);
  // The target is Customer's collection type, not Customer itself, because the reference reads
  // "Collection(Customer)". Comparing pointers shows that the link leads to the object in this
  // model.
  EXPECT_EQ(Customer->FindNavigationProperty("Friends")->Target(), Customer->Collection());
  EXPECT_EQ(Model.FindEntityType("Shop.Vip")->BaseType(), Customer);
  EXPECT_EQ(Model.GetEntitySet("Customers")->EntityType(), Customer);
  TOrvidAction* Close = Model.FindController("Orders")->Actions()[0];
  EXPECT_EQ(Close->HttpMethod(), "GET");
  EXPECT_TRUE(Close->IsResultSingleObject());
  EXPECT_EQ(Close->Parameters()[0]->BindingMode(), TBindingMode::FromURI);
  EXPECT_NE(Close->Parameters()[0]->UrlConverter(), nullptr);
  EXPECT_EQ(Model.Schemas()[0]->FindEnumType("Status")->Members()[1]->Value(), 1);
}

// Members the writer leaves out when they hold their defaults.
TEST(OrvidModelDeserializer, ReadsEveryMemberOfTheDocument) {
  TOrvidModel Model;
  TOrvidModelDeserializer::Deserialize(Model, R"({
    "Description": "d0", "Schemas": [{"Namespace": "N", "Alias": "A", "Description": "d1",
      "EntityTypes": [{"Name": "T", "Properties": [
          {"Name": "P", "Type": "Double", "Precision": 18, "Scale": 4, "Description": "d2"}]}],
      "Controllers": [{"Name": "C", "Actions": [{"Name": "Run", "IsParamStream": true,
          "IsResultStream": true, "IsResultCriteria": true, "OperationId": "C_Run",
          "Parameters": [{"Name": "X", "Type": "String", "BindingMode": "FromBody",
                          "Input": true, "Output": true}]}]}]}]})");
  EXPECT_EQ(Model.Description(), "d0");
  // The lookup succeeds by the alias "A", although the namespace is "N".
  TOrvidSchema* Schema = Model.FindSchema("A");
  ASSERT_NE(Schema, nullptr);
  EXPECT_EQ(Schema->Description(), "d1");
  TOrvidSimpleProperty* P = Schema->EntityTypes()[0]->FindProperty("P");
  EXPECT_EQ(P->Description(), "d2");
  EXPECT_EQ(P->Precision(), 18);
  EXPECT_EQ(P->Scale(), 4);
  EXPECT_EQ(P->TypeKind(), TXTypeKind::xtDouble);
  TOrvidAction* Run = Schema->Controllers()[0]->Actions()[0];
  EXPECT_TRUE(Run->IsParamStream());
  EXPECT_TRUE(Run->IsResultStream());
  EXPECT_TRUE(Run->IsResultCriteria());
  EXPECT_EQ(Run->OperationId(), "C_Run");
  EXPECT_EQ(Run->HttpMethod(), "POST");  // the constructor's, as the document has none
  EXPECT_TRUE(Run->Parameters()[0]->Input());
  EXPECT_TRUE(Run->Parameters()[0]->Output());
}

TEST(OrvidModelDeserializer, ReplacesSchemasAndIgnoresUnknownMembers) {
  TOrvidModel Model;
  Model.SetTitle("Old");
  Model.Schemas().Add(std::make_unique<TOrvidSchema>())->SetNamespace("Old");
  TOrvidModelDeserializer::Deserialize(
      Model, R"({"title": "New", "Extra": {"Schemas": 1}, "Schemas": [{"Namespace": "S", "Other": [1, {}],
                 "EntityTypes": [{"Name": "T", "name": "U"}]}]})");
  // Member names are matched by exact case: "title" counts as unknown, so the earlier title
  // survives, just as "name" below does not overwrite "Name".
  EXPECT_EQ(Model.Title(), "Old");
  // One schema, not two: the old one was dropped before reading. The "Schemas" inside "Extra" is
  // skipped with its parent; taken as the model's own, the number 1 would have raised a cast
  // error.
  ASSERT_EQ(Model.Schemas().Count(), 1);
  EXPECT_EQ(Model.Schemas()[0]->Namespace(), "S");
  TOrvidEntityType* T = Model.Schemas()[0]->EntityTypes()[0];
  EXPECT_EQ(T->Name(), "T");
  EXPECT_TRUE(T->Key().empty());
  EXPECT_TRUE(T->KeyRef().empty());

  // An absent member has two outcomes: the schema list is emptied even when the document has none,
  // while the title keeps its value.
  TOrvidModelDeserializer::Deserialize(Model, "{}");
  EXPECT_EQ(Model.Schemas().Count(), 0);
  EXPECT_EQ(Model.Title(), "Old");
}

// Packs an expected exception type into a callable, so that cases with different types fit in one
// table. EXPECT_THROW also accepts classes derived from E, which lets a case name a general type
// such as Sys::Exception.
template <class E>
std::function<void(TOrvidModel&, const std::string&)> Expect() {
  return [](TOrvidModel& Model, const std::string& Text) {
    EXPECT_THROW(TOrvidModelDeserializer::Deserialize(Model, Text), E);
  };
}

TEST(OrvidModelDeserializer, RefusesMalformedAndHostileDocuments) {
  using Trelk::EInvalidJsonCast;
  using Trelk::TJsonReader;
  const std::string Deep = std::string(300, '[') + std::string(300, ']');
  // The brackets balance, so depth is the sole syntax problem. An array nested in "EntityTypes"
  // would otherwise be a cast error; expecting the depth error instead shows that parsing finishes
  // before the model is filled.
  const std::string DeepInside = R"({"Schemas": [{"EntityTypes": )" + Deep + "}]}";
  struct TCase {
    const char* Why;
    std::string Text;
    std::function<void(TOrvidModel&, const std::string&)> Check;
  };
  // The cases run roughly from syntax, through values of the wrong shape, to references that
  // cannot be linked. The length 4294967296 is 2 to the power 32, which a plain narrowing to 32
  // bits would turn into 0 unnoticed.
  const TCase Cases[] = {
      {"empty text", "", Expect<TJsonReader::EExpectedValue>()},
      {"not JSON", "{\"Schemas\": [", Expect<Sys::Exception>()},
      {"an array", "[]", Expect<EInvalidJsonCast>()},
      {"a string", "\"x\"", Expect<EInvalidJsonCast>()},
      {"text after the object", "{} {}", Expect<TJsonReader::EMultipleRootNotAllowed>()},
      {"nesting beyond the reader's limit", Deep, Expect<TJsonReader::ETooManyDepthLevels>()},
      {"deep nesting in a member", DeepInside, Expect<TJsonReader::ETooManyDepthLevels>()},
      {"schemas as an object", R"({"Schemas": {}})", Expect<EInvalidJsonCast>()},
      {"a schema as a number", R"({"Schemas": [1]})", Expect<EInvalidJsonCast>()},
      {"a name as an object", R"({"Schemas": [{"Namespace": {}}]})", Expect<EInvalidJsonCast>()},
      {"a key as an array of arrays", R"({"Schemas": [{"EntityTypes": [{"Name": "T", "Key": [[]]}]}]})",
       Expect<EInvalidJsonCast>()},
      {"a length beyond 32 bits",
       R"({"Schemas": [{"EntityTypes": [{"Name": "T", "Properties": [{"Name": "P", "Length": 4294967296}]}]}]})",
       Expect<EOrvidModelDeserialization>()},
      {"an unknown property type",
       R"({"Schemas": [{"EntityTypes": [{"Name": "T", "Properties": [{"Name": "P", "Type": "Nope"}]}]}]})",
       Expect<EModelReferenceNotFound>()},
      {"an unknown key", R"({"Schemas": [{"EntityTypes": [{"Name": "T", "Key": ["Id"]}]}]})",
       Expect<EModelReferenceNotFound>()},
      {"an unknown entity set type",
       R"({"Schemas": [{"EntityContainers": [{"EntitySets": [{"Name": "S", "EntityType": "X"}]}]}]})",
       Expect<EModelReferenceNotFound>()},
      {"an unknown navigation target",
       R"J({"Schemas": [{"EntityTypes": [{"Name": "T", "NavigationProperties": [{"Name": "N", "Target": "Collection(X)"}]}]}]})J",
       Expect<EModelReferenceNotFound>()},
      {"a base type cycle",
       R"({"Schemas": [{"EntityTypes": [{"Name": "A", "BaseType": "B"}, {"Name": "B", "BaseType": "A"}]}]})",
       Expect<EModelReferenceNotFound>()},
      {"a type that is its own base", R"({"Schemas": [{"EntityTypes": [{"Name": "A", "BaseType": "A"}]}]})",
       Expect<EModelReferenceNotFound>()},
      {"an unknown parameter type",
       R"({"Schemas": [{"Controllers": [{"Actions": [{"Parameters": [{"Name": "P", "Type": "Nope"}]}]}]}]})",
       Expect<EModelReferenceNotFound>()},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Why);
    // A fresh model for each case, since a failed read can leave part of its document behind.
    TOrvidModel Model;
    Case.Check(Model, Case.Text);
  }
}

// T0 derives from T1, ... up to the last; the types are listed root first so that the
// chain cannot be measured in document order.
std::string BaseTypeChain(int Count) {
  std::string Text = R"({"Schemas": [{"EntityTypes": [)";
  // A count of 3 lists T2 without a base, then T1 based on T2, then T0 based on T1. T0 thus has
  // Count - 1 base types above it.
  for (int I = Count - 1; I >= 0; --I) {
    Text += R"({"Name": "T)" + std::to_string(I) + '"';
    // The reference uses a small "t" while the names use "T", so the chain links only if type
    // references ignore case, unlike JSON member names.
    if (I + 1 < Count) Text += R"(, "BaseType": "t)" + std::to_string(I + 1) + '"';
    Text += I > 0 ? "}," : "}";
  }
  return Text + "]}]}";
}

TEST(OrvidModelDeserializer, BoundsChainsOfBaseTypes) {
  constexpr int Max = TOrvidModelDeserializer::MaxBaseTypeDepth;
  TOrvidModel Model;
  // Max + 1 types give T0 exactly Max base types, the longest chain accepted, with T256 as its
  // root. One more type, Max + 2, must fail.
  TOrvidModelDeserializer::Deserialize(Model, BaseTypeChain(Max + 1));
  EXPECT_EQ(Model.FindRootType(Model.FindEntityType("T0"))->Name(), "T" + std::to_string(Max));

  // The count of 20000 makes sure that the bound also stops chains long enough to endanger the
  // stack of a walk that recursed once per base type.
  for (const int Count : {Max + 2, 20000}) {
    SCOPED_TRACE(Count);
    try {
      TOrvidModelDeserializer::Deserialize(Model, BaseTypeChain(Count));
      FAIL() << "no error";
    } catch (const EOrvidModelDeserialization& E) {
      // Only the end of the message is compared, so the test does not fix which type is named. The
      // 256 is written out and must change together with MaxBaseTypeDepth.
      EXPECT_TRUE(std::string(E.what()).ends_with("\" has more than 256 base types")) << E.what();
    }
  }
}

// The converters of replaced enumeration types go with them: the new types get their own.
TEST(OrvidModelDeserializer, ReplacedSchemasTakeTheirEnumerationConvertersAlong) {
  TOrvidModel Model;
  BuildShop(Model);
  // Belongs to a schema that the Deserialize call below replaces, so this pointer must not be used
  // after it.
  const TOrvidSimpleProperty* Old = Model.FindEntityType("Shop.Customer")->FindProperty("State");
  EXPECT_EQ(Old->UrlConverter()->ValueToUrl(Sys::TValue::From(1)), "'Closed'");

  // The enumeration keeps its name and values but has new member names, so a leftover converter
  // would show itself by answering 'Closed' for 1.
  TOrvidModelDeserializer::Deserialize(Model, R"({"Schemas": [{"Namespace": "Shop",
      "EnumTypes": [{"Name": "Status", "Members": [{"Name": "Open", "Value": 0}, {"Name": "Done", "Value": 1}]}],
      "EntityTypes": [{"Name": "Customer", "Properties": [{"Name": "State", "Type": "Status"}]}]}]})");
  const TOrvidSimpleProperty* New = Model.FindEntityType("Shop.Customer")->FindProperty("State");
  ASSERT_NE(New->UrlConverter(), nullptr);
  EXPECT_EQ(New->UrlConverter()->GetOrvidType(), Model.Schemas()[0]->FindEnumType("Status"));
  EXPECT_EQ(New->UrlConverter()->ValueToUrl(Sys::TValue::From(1)), "'Done'");
  // The model's registry and the property must share one converter; a stale entry under "Status"
  // would differ here.
  EXPECT_EQ(Model.UrlConverters().Find("Status"), New->UrlConverter());
  // A registered converter of another kind stays.
  EXPECT_NE(Model.UrlConverters().Find("Int32"), nullptr);
}

TEST(OrvidModelDeserializer, RefusesDeeplyNestedCollectionNames) {
  std::string Target;
  for (int I = 0; I < 20000; ++I) Target += "Collection(";
  // The name is balanced and T exists, so the nesting alone is at fault. It sits inside a single
  // JSON string, where the reader's depth limit does not apply.
  Target += "T" + std::string(20000, ')');
  TOrvidModel Model;
  EXPECT_THROW(
      TOrvidModelDeserializer::Deserialize(
          Model, R"({"Schemas": [{"EntityTypes": [{"Name": "T", "NavigationProperties": [{"Name": "N", "Target": ")" +
                     Target + R"("}]}]}]})"),
      EModelReferenceNotFound);
}

TEST(OrvidModelDeserializer, NamesTheParameterOfAnUnknownBindingMode) {
  TOrvidModel Model;
  // Caught by hand rather than with EXPECT_THROW, because the message must quote both the bad
  // value and the parameter.
  try {
    TOrvidModelDeserializer::Deserialize(Model, R"({"Schemas": [{"Controllers": [{"Name": "C", "Actions": [{"Name": "A",
                   "Parameters": [{"Name": "Id", "BindingMode": "FromHeader"}]}]}]}]})");
    FAIL() << "no error";
  } catch (const EOrvidModelDeserialization& E) {
    EXPECT_STREQ(E.what(), "Invalid binding mode \"FromHeader\" for parameter \"Id\"");
  }
}

// A failure part-way leaves what was read before it; nothing is read when parsing fails.
TEST(OrvidModelDeserializer, KeepsWhatWasReadBeforeAFailure) {
  TOrvidModel Model;
  Model.SetTitle("Kept");
  // The text breaks off after "Schemas", so the constructor itself throws and Read is never
  // reached; the title is untouched.
  EXPECT_THROW(TOrvidModelDeserializer Reader(Model, R"({"Title": "New", "Schemas": )"), Sys::Exception);
  EXPECT_EQ(Model.Title(), "Kept");

  TOrvidModelDeserializer Reader(Model, R"({"Title": "New", "Schemas": [{"Namespace": "S"}, 1]})");
  EXPECT_THROW(Reader.Read(), Trelk::EInvalidJsonCast);
  EXPECT_EQ(Model.Title(), "New");
  // The number 1 fails only after a schema was added for it, so the count is 2 and the second
  // schema stays unfilled. Nothing is rolled back.
  ASSERT_EQ(Model.Schemas().Count(), 2);  // appended, then read
  EXPECT_EQ(Model.Schemas()[0]->Namespace(), "S");
}

}  // namespace
