/*
 * Checks how a request path, given as a list of decoded segments, is classified against a small
 * shop model. The helpers build that model once per test, and its Solve wraps a fresh resolver
 * around it and hands back the solved result. Results hold pointers to elements of the model, so
 * the tests compare them by identity with what the model's own lookups return. Two tables cover
 * classification, error texts and raw request URIs, while the tests between and after them check
 * what a result holds, also after an error and after a second solve.
 */
#include "rest/server/Orvid.Module.ResourceInfo.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "http/Tavik.Uri.h"

namespace {

using namespace Orvid;
using RT = TOrvidResourceType;

// The property is moved into the type's list first and named afterwards through the pointer that
// Add returns, so the type owns it and Prop is only borrowed. AddNav, AddEntity and AddController
// work the same way.
void AddSimple(TOrvidEntityType& Type, const char* Name, const char* TypeRef) {
  auto* Prop = Type.Properties().Add(std::make_unique<TOrvidSimpleProperty>());
  Prop->SetName(Name);
  Prop->SetTypeRef(TypeRef);
}

// The form of TargetRef decides how a path through the property is classified: a plain name such
// as "Country" leads to an EntityProperty, while "Collection(Order)" leads to a
// CollectionProperty.
void AddNav(TOrvidEntityType& Type, const char* Name, const char* TargetRef) {
  auto* Prop = Type.NavigationProperties().Add(std::make_unique<TOrvidNavigationProperty>());
  Prop->SetName(Name);
  Prop->SetTargetRef(TargetRef);
}

// Gives the type its own Int32 key "Id". VipCustomer is therefore not built through here: it
// derives from Customer and declares no key of its own.
TOrvidEntityType* AddEntity(TOrvidSchema& Schema, const char* Name) {
  auto* Type = Schema.EntityTypes().Add(std::make_unique<TOrvidEntityType>());
  Type->SetName(Name);
  AddSimple(*Type, "Id", "Int32");
  Type->SetKeyRef({"Id"});
  return Type;
}

// Actions keep the order given, and names may be empty or repeated. The tests pick the expected
// actions by their index in this list, so a new name belongs at the end.
TOrvidController* AddController(TOrvidSchema& Schema, const char* Name, std::vector<const char*> Actions) {
  auto* Controller = Schema.Controllers().Add(std::make_unique<TOrvidController>());
  Controller->SetName(Name);
  for (const char* ActionName : Actions)
    Controller->Actions().Add(std::make_unique<TOrvidAction>())->SetName(ActionName);
  return Controller;
}

// Customer (Name, Photo stream, single-valued Country, collection Orders) and its derived
// VipCustomer; controllers Reports (unnamed action, Summary twice), Jobs (Run only) and
// Customers, which the entity set of that name hides.
struct TShopModel {
  // Model owns everything built below; the two pointers after it are borrowed from it and are good
  // only as long as this struct lives.
  TOrvidModel Model;
  TOrvidEntityType* Customer;
  TOrvidController* Reports;

  TShopModel() {
    auto* Schema = Model.Schemas().Add(std::make_unique<TOrvidSchema>());
    Schema->SetNamespace("Shop");
    AddEntity(*Schema, "Country");
    AddEntity(*Schema, "Order");
    Customer = AddEntity(*Schema, "Customer");
    AddSimple(*Customer, "Name", "String");
    AddSimple(*Customer, "Photo", "Stream");
    AddNav(*Customer, "Country", "Country");
    AddNav(*Customer, "Orders", "Collection(Order)");
    // Added by hand, not through AddEntity, so that it holds only Discount itself. The path
    // Vips(5)/Name then resolves only if the lookup goes on to the base type.
    auto* Vip = Schema->EntityTypes().Add(std::make_unique<TOrvidEntityType>());
    Vip->SetName("VipCustomer");
    Vip->SetBaseTypeRef("Customer");
    AddSimple(*Vip, "Discount", "Double");

    auto* Container = Schema->EntityContainers().Add(std::make_unique<TOrvidEntityContainer>());
    Container->SetName("Default");
    // Two sets over one type hierarchy: Customers for the base type and Vips for the derived one,
    // which is how a path starts at a derived type.
    const std::pair<const char*, const char*> Sets[] = {{"Customers", "Customer"}, {"Vips", "VipCustomer"}};
    for (auto [SetName, TypeName] : Sets) {
      auto* Set = Container->EntitySets().Add(std::make_unique<TOrvidEntitySet>());
      Set->SetName(SetName);
      Set->SetEntityTypeRef(TypeName);
    }
    // Index 0 is the unnamed default action; 1 and 2 differ only in case, so a lookup that ignores
    // case must return both; 3 is there to be left out.
    Reports = AddController(*Schema, "Reports", {"", "Summary", "summary", "Detail"});
    AddController(*Schema, "Jobs", {"Run"});
    // Its unnamed action would make the path "Customers" an Action if controllers were tried
    // before entity sets.
    AddController(*Schema, "Customers", {""});
    // Comes last, once every type, set and controller is in place, because the references above
    // are plain names that may point at anything in the schema.
    Model.Prepare();
  }

  // The result points into Model, so it must not outlive this object. Errors are recorded in the
  // result, which lets the tests look at a failed path like at any other.
  std::unique_ptr<TOrvidResourceInfo> Solve(std::vector<std::string> Segments) const {
    auto Info = std::make_unique<TOrvidResourceInfo>(Model, std::move(Segments));
    Info->Solve();
    return Info;
  }
};

// One row of the classification table: a path and everything the result must report for it.
struct TCase {
  const char* Why;
  std::vector<std::string> Segments;
  RT Type;
  std::int32_t Code;    // the recorded status for an Error, else 0
  std::string Message;  // the recorded message for an Error
  bool IsCount;
};

// A path that must resolve: no status, no message, and a count only where the row asks for it.
TCase Ok(const char* Why, std::vector<std::string> Segments, RT Type, bool IsCount = false) {
  return {Why, std::move(Segments), Type, 0, "", IsCount};
}

// A path that must fail. IsCount is expected to be false here as well, even for
// Customers/$count/x, where $count was met before the failure.
TCase Fail(const char* Why, std::vector<std::string> Segments, std::int32_t Code, std::string Message) {
  return {Why, std::move(Segments), RT::Error, Code, std::move(Message), false};
}

// Names and reserved words match in any case, and a key in parentheses is split off only in the
// first segment: Customers(5) is an entity, but a later Orders(3) is looked up as a whole name.
// Some messages use the model's spelling instead of the client's, so "jobs" is reported as "Jobs"
// and "run" as "Run". The expected texts are compared in full, which means a change of wording in
// the resolver has to be repeated here.
TEST(OrvidResourceInfo, ClassifiesPathsAndRecordsErrors) {
  const TShopModel Shop;
  const TCase Cases[] = {
      Ok("empty path", {}, RT::ServiceDocument),
      Ok("metadata, any case", {"$METADATA"}, RT::Metadata),
      Ok("model document", {"$Model"}, RT::Model),
      Fail("reserved word followed by more is a name", {"$metadata", "x"}, 404, "Unknown path \"$metadata\""),
      Ok("entity set", {"customers"}, RT::EntitySet),
      Ok("entity set count", {"Customers", "$count"}, RT::EntitySet, true),
      Ok("entity set schema", {"Customers", "$Schema"}, RT::EntitySchema),
      Fail("segment after $count", {"Customers", "$count", "x"}, 404, "Unknown entity set operation"),
      Fail("key segment after a set", {"Customers", "Customers(5)"}, 404, "Unknown entity set operation"),
      Ok("entity by key", {"Customers(5)"}, RT::Entity),
      Ok("simple property", {"Customers(5)", "name"}, RT::SimpleProperty),
      Ok("inherited property", {"Vips(5)", "Name"}, RT::SimpleProperty),
      Ok("raw value", {"Customers(5)", "Name", "$VALUE"}, RT::PropertyValue),
      Fail("segment after a property", {"Customers(5)", "Name", "x"}, 400,
           "Too many path segments after property resource"),
      Fail("$value not last", {"Customers(5)", "Name", "$value", "x"}, 400,
           "Too many path segments after property resource"),
      Ok("stream property", {"Customers(5)", "Photo"}, RT::StreamProperty),
      Fail("$value of a stream", {"Customers(5)", "Photo", "$value"}, 400,
           "Too many path segments after property resource"),
      Ok("single-valued navigation", {"Customers(5)", "Country"}, RT::EntityProperty),
      Fail("member of a navigation target", {"Customers(5)", "Country", "Name"}, 404, "Unknown path resource \"Name\""),
      Ok("collection navigation", {"Customers(5)", "Orders"}, RT::CollectionProperty),
      Ok("collection count", {"Customers(5)", "orders", "$Count"}, RT::CollectionProperty, true),
      Fail("segment after a collection", {"Customers(5)", "Orders", "3"}, 400,
           "Too many path segments after property resource"),
      Fail("later segments are not split into name and key", {"Customers(5)", "Orders(3)"}, 404,
           "Unknown path resource \"Orders(3)\""),
      Fail("unknown property", {"Customers(5)", "Nope"}, 404, "Unknown path resource \"Nope\""),
      Ok("reference", {"Customers(5)", "Country", "$REF"}, RT::Reference),
      Ok("reference of a collection", {"Customers(5)", "Orders", "$ref"}, RT::Reference),
      Fail("segment after $ref", {"Customers(5)", "Country", "$ref", "x"}, 400, "Too many path segments after $ref"),
      Fail("unknown set with a key", {"Nope(5)"}, 404, "Unknown entity set \"Nope\""),
      Fail("empty key is no key segment", {"Customers()"}, 404, "Unknown path \"Customers()\""),
      Fail("unknown first segment", {"Nope"}, 404, "Unknown path \"Nope\""),
      Ok("default action", {"reports"}, RT::Action),
      Ok("named action", {"Reports", "SUMMARY"}, RT::Action),
      Fail("no default action", {"jobs"}, 400, "No default action for path \"Jobs\""),
      Fail("unknown action, no quotes", {"Jobs", "Stop"}, 404, "Action not found: Stop"),
      Fail("segment after an action names the action found", {"Jobs", "run", "x"}, 404,
           "Action \"Run\" not composable. Too many path segments."),
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Why);
    const auto Info = Shop.Solve(C.Segments);
    // Holds for the failing rows too: an error counts as a solved path.
    EXPECT_TRUE(Info->Solved());
    EXPECT_EQ(Info->ResourceType(), C.Type);
    EXPECT_EQ(Info->ErrorCode(), C.Code);
    EXPECT_EQ(Info->ErrorMessage(), C.Message);
    EXPECT_EQ(Info->IsCount(), C.IsCount);
  }
}

TEST(OrvidResourceInfo, FillsTheResultsOfEachKind) {
  const TShopModel Shop;
  // Looked up with the model's own finder, so the comparison below is one of identity, not of
  // names.
  auto* Customers = Shop.Model.FindEntitySet("Customers");

  auto Info = Shop.Solve({"Customers"});
  EXPECT_EQ(Info->EntitySet(), Customers) << "a set hides the controller of the same name";
  ASSERT_EQ(Info->Path().size(), 1u);
  // A set without parentheses still has a path step; its key is just empty.
  EXPECT_EQ(Info->Path()[0]->Key(), "");

  // The parenthesis inside the quoted part does not end the key, since only the last one closes
  // it. The key is not parsed at this stage: "Id=5," and the quotes come through unchanged.
  Info = Shop.Solve({"Customers(Id=5,'a)b')"});
  EXPECT_EQ(Info->ResourceType(), RT::Entity);
  ASSERT_EQ(Info->Path().size(), 1u);
  EXPECT_EQ(Info->Path()[0]->Key(), "Id=5,'a)b'") << "raw text up to the final parenthesis";
  EXPECT_TRUE(Info->Path()[0]->NavPath().empty());

  Info = Shop.Solve({"Customers(5)", "Photo"});
  EXPECT_EQ(Info->FinalProp(), Shop.Customer->FindProperty("Photo"));

  Info = Shop.Solve({"Customers(5)", "Country"});
  // The navigation does not add a second step to Path; it is recorded in the NavPath of the step
  // that carries the key. The assertions on size must stop the test, because the lines after them
  // index into the lists.
  ASSERT_EQ(Info->Path().size(), 1u);
  ASSERT_EQ(Info->Path()[0]->NavPath().size(), 1u);
  EXPECT_EQ(Info->Path()[0]->NavPath()[0]->NavProp(), Shop.Customer->FindNavigationProperty("Country"));
  // FinalProp is for simple and stream properties, so a navigation leaves it null.
  EXPECT_EQ(Info->FinalProp(), nullptr);

  Info = Shop.Solve({"Customers(5)", "Orders", "$count"});
  EXPECT_EQ(Info->FinalCollection(), Shop.Customer->FindNavigationProperty("Orders"));
  EXPECT_TRUE(Info->Path()[0]->NavPath().empty()) << "a collection is no navigation step";

  // With $ref the path addresses the link itself, not the country behind it, so the property is
  // reported as ReferenceNavProp and no navigation step is taken.
  Info = Shop.Solve({"Customers(5)", "Country", "$ref"});
  EXPECT_EQ(Info->ReferenceNavProp(), Shop.Customer->FindNavigationProperty("Country"));
  EXPECT_TRUE(Info->Path()[0]->NavPath().empty());

  Info = Shop.Solve({"Reports", "summary"});
  ASSERT_EQ(Info->Actions().size(), 2u) << "every action of the name, for the handler to choose by method";
  EXPECT_EQ(Info->Actions()[0], Shop.Reports->Actions()[1]);
  EXPECT_EQ(Info->Actions()[1], Shop.Reports->Actions()[2]);
  EXPECT_EQ(Info->EntitySet(), nullptr);

  // Without an action name only the unnamed action is returned, not every action of the
  // controller.
  Info = Shop.Solve({"Reports"});
  ASSERT_EQ(Info->Actions().size(), 1u);
  EXPECT_EQ(Info->Actions()[0], Shop.Reports->Actions()[0]);
}

// Country is entered before Name fails, so the set, the key "7" and the one navigation step must
// all still be there beside the error.
TEST(OrvidResourceInfo, AnErrorKeepsWhatWasFoundBeforeIt) {
  const TShopModel Shop;
  const auto Info = Shop.Solve({"Customers(7)", "Country", "Name"});
  ASSERT_EQ(Info->ResourceType(), RT::Error);
  EXPECT_EQ(Info->EntitySet(), Shop.Model.FindEntitySet("Customers"));
  ASSERT_EQ(Info->Path().size(), 1u);
  EXPECT_EQ(Info->Path()[0]->Key(), "7");
  EXPECT_EQ(Info->Path()[0]->NavPath().size(), 1u);
}

// A second walk over the segments would append another path step, so a size of 1 shows that the
// repeated call did nothing.
TEST(OrvidResourceInfo, SolvingTwiceKeepsTheFirstResult) {
  const TShopModel Shop;
  TOrvidResourceInfo Info(Shop.Model, {"Customers(5)", "Name"});
  EXPECT_FALSE(Info.Solved());
  Info.Solve();
  Info.Solve();
  EXPECT_EQ(Info.ResourceType(), RT::SimpleProperty);
  EXPECT_EQ(Info.Path().size(), 1u);
}

// Segments as the HTTP layer hands them over: split first, then percent-decoded.
TEST(OrvidResourceInfo, HostileRequestPaths) {
  const TShopModel Shop;
  // Key is compared only in rows that expect an Entity; in the others it is left empty.
  struct TUriCase {
    const char* Why;
    const char* Uri;
    RT Type;
    std::string Message;
    std::string Key;
  };
  // Because splitting comes before decoding, Customers%2F$count stays one segment with a slash in
  // it and is never read as a set followed by $count. The key with control bytes is built with an
  // explicit length of 2, since a plain literal would end at its zero byte.
  const TUriCase Cases[] = {
      {"escaped parentheses form a key", "http://h/Customers%285%29", RT::Entity, "", "5"},
      {"escaped slash stays in the key", "http://h/Customers(a%2Fb)", RT::Entity, "", "a/b"},
      {"escaped slash stays in the name", "http://h/Customers%2F$count", RT::Error, "Unknown path \"Customers/$count\"",
       ""},
      {"empty segments are skipped", "http://h//Customers//$count/", RT::EntitySet, "", ""},
      {"unfinished escapes pass through", "http://h/%4", RT::Error, "Unknown path \"%4\"", ""},
      {"placeholders are not expanded", "http://h/%25s%25d%25", RT::Error, "Unknown path \"%s%d%\"", ""},
      {"name without a closing parenthesis", "http://h/Customers(5", RT::Error, "Unknown path \"Customers(5\"", ""},
      {"parenthesis first", "http://h/(5)", RT::Error, "Unknown path \"(5)\"", ""},
      {"control bytes in the key", "http://h/Customers(%00%0A)", RT::Entity, "", std::string("\0\n", 2)},
      {"malformed UTF-8 is replaced", "http://h/Nope%FF", RT::Error, "Unknown path \"Nope\xEF\xBF\xBD\"", ""},
  };
  for (const TUriCase& C : Cases) {
    SCOPED_TRACE(C.Why);
    const auto Info = Shop.Solve(Tavik::TUri(C.Uri).Segments());
    EXPECT_EQ(Info->ResourceType(), C.Type);
    EXPECT_EQ(Info->ErrorMessage(), C.Message);
    if (C.Type == RT::Entity) {
      ASSERT_EQ(Info->Path().size(), 1u);
      EXPECT_EQ(Info->Path()[0]->Key(), C.Key);
    }
  }

  // Long segments and many of them are walked once; the error echoes only the segment met.
  const std::string Parens(100000, '(');
  // The segment ends in a closing parenthesis like a key does, but as with "(5)" no name stands
  // before the first opening one, so all 100001 characters are looked up as a name.
  auto Info = Shop.Solve({Parens + ")"});
  EXPECT_EQ(Info->ResourceType(), RT::Error);
  EXPECT_EQ(Info->ErrorMessage(), "Unknown path \"" + Parens + ")\"");
  // The first segment opens the entity and the second already fails as an unknown member, so the
  // message stays short however many follow.
  Info = Shop.Solve(std::vector<std::string>(100000, "Customers(1)"));
  EXPECT_EQ(Info->ErrorMessage(), "Unknown path resource \"Customers(1)\"");
}

}  // namespace
