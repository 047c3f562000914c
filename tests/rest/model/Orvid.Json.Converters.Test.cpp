/*
 * Checks how entity graphs and criteria result rows turn into JSON and back, by comparing exact
 * texts and the links handed to a solver. The writing cases take a small order graph, change it or
 * the serializer between writes, and compare the output; the same graph feeds the first reading
 * case, whose input is text a server serializer wrote. A recording solver stands at the far end of
 * each link, so its list of links shows whether and when something was loaded. Most cases reuse
 * one serializer or graph for several steps, so their statements depend on the order they stand
 * in. Refusals are checked down to status and message, so a reworded error breaks them.
 */
#include "rest/model/Orvid.Json.Converters.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>

#include "orm/criteria/Corvane.Criteria.Base.h"
#include "rest/model/RestJsonSample.h"

namespace {

using namespace Orvid;
using namespace OrmSample;
using namespace RestJsonSample;

// A persistent order of a VIP customer from Spain, with one item and a loaded note; the
// customer's country list was never loaded.
struct TGraph {
  // The entities live by value in the fixture and point at each other without owning, so a case
  // can change a key here and the next write through the order or the customer shows it.
  TCountry Spain;
  TVipCustomer Ana;
  TShopOrder Order;
  // Once the list is cleared this pointer must not be followed any more, so cases that use Item
  // leave the list filled.
  TOrderItem* Item = new TOrderItem;  // owned by the order's list

  TGraph() {
    // Keys other than zero make these entities persistent, which is what allows a link in place of
    // the object: 7 gives "Country%287%29", with the parentheses percent-encoded.
    Spain.FId = 7;
    Spain.FName = "Spain";
    Ana.FId = 3;
    Ana.FName = "Ana";
    Ana.FDiscount = 0.5;
    Ana.FCountry = &Spain;
    Order.FId = 1;
    Order.FNumber = "A-1";
    Order.FStatus = TOrderStatus::Paid;
    Order.FAttachment = {1, 2};
    // One byte 9 is "CQ==" in Base64, the text the client case expects. The attachment bytes 1, 2
    // become "AQI=" in the same way.
    Order.FNote = Corvane::TBlob(Sys::TBytes{9});
    Order.FCustomer.Set(&Ana);
    Item->FId = Sys::StringToGUID("{0F8FAD5B-D9CB-469F-A165-70867728950E}");
    // The way back from item to order closes a cycle. A server writes it as a link once the depth
    // is used up, a client as a "$ref" to the order's "$id".
    Item->FOrder = &Order;
    Item->FPosition = 1;
    Item->FQuantity = 2.5;
    Order.FItems->Add(Item);
  }
};

// The text ends in a comma, so it can only be followed by a further member. It holds the members
// that stay inline in the order whatever the expand level.
constexpr const char* OrderHead =
    R"({"$id":"1","@orvid.type":"Orvid.Default.ShopOrder","Id":1,"Number":"A-1","Status":"Paid","Attachment":"AQI=",)";
// The "$id" of 3 fits only where the item is the third object written, after order 1 and customer
// 2. The client case also writes the country, which moves the item to 4, and so spells its text
// out.
constexpr const char* ItemHead =
    R"({"$id":"3","@orvid.type":"Orvid.Default.OrderItem","Id":"0F8FAD5B-D9CB-469F-A165-70867728950E","Position":1,"Quantity":2.5,)";

TEST(OrvidJsonWriting, ServerWritesLinksBeyondTheExpandLevel) {
  TGraph G;
  // No expand level is set, so the first write shows the default, which acts as level 0.
  TOrvidJsonServerSerializer Server(RestModel());
  // Depth 1 is past level 0: the persistent customer is a reference, the non-empty item
  // list and the loaded note are links to load them from.
  EXPECT_EQ(Write(Server, &G.Order),
            std::string(OrderHead) +
                R"("Note@orvid.proxy":"ShopOrder%281%29/Note","Customer@orvid.ref":"VipCustomer%283%29",)"
                R"("Items@orvid.proxy":"ShopOrder%281%29/Items"})");

  // One level brings the customer and the items inline, but their own associations lie one step
  // deeper and become references again. The item's order is written as "@orvid.ref" too, although
  // that order is the root of the same text.
  Server.SetExpandLevel(1);
  EXPECT_EQ(Write(Server, &G.Order),
            std::string(OrderHead) + R"("Note@orvid.proxy":"ShopOrder%281%29/Note",)" +
                R"("Customer":{"$id":"2","@orvid.type":"Orvid.Default.VipCustomer","Id":3,"Name":"Ana","Email":null,)"
                R"("Discount":0.5,"Country@orvid.ref":"Country%287%29"},"Items":[)" +
                ItemHead + R"("Order@orvid.ref":"ShopOrder%281%29"}]})");
  // Order, customer and item count as written; the country, present only as a reference, does not.
  EXPECT_EQ(Server.WrittenObjects().size(), 3u);

  // Nil, empty, unsaved: written in full whatever the depth.
  G.Order.FItems->Clear();
  // A nil association, a cleared blob and an empty byte array look different in the text: the
  // first two give null, the empty array gives "", and the emptied item list gives [].
  G.Order.FCustomer.Set(nullptr);
  G.Order.FNote.Clear();
  G.Ana.FId = 0;
  G.Order.FAttachment.clear();
  // Back at level 0, so whatever now appears inline does so because of its value and not because
  // of the depth.
  Server.SetExpandLevel(0);
  EXPECT_EQ(Write(Server, &G.Order),
            R"({"$id":"1","@orvid.type":"Orvid.Default.ShopOrder","Id":1,"Number":"A-1","Status":"Paid",)"
            R"("Attachment":"","Note":null,"Customer":null,"Items":[]})");
  // With key 0 the country counts as unsaved and there is nothing to refer to it by, so it is
  // written inline at level 0. Its customer list was never loaded and comes out as null.
  G.Spain.FId = 0;
  EXPECT_EQ(Write(Server, &G.Ana),
            R"({"$id":"1","@orvid.type":"Orvid.Default.VipCustomer","Id":0,"Name":"Ana","Email":null,"Discount":0.5,)"
            R"("Country":{"$id":"2","@orvid.type":"Orvid.Default.Country","Id":0,"Name":"Spain","Customers":null}})");
}

// Members of built-in types are read straight from their fields, links from the key
// field: the text is still what the converters write, for nullable members with and
// without a value, texts that need escapes and keys of either sign.
TEST(OrvidJsonWriting, FieldsAreWrittenAsTheirConvertersWriteThem) {
  TGraph G;
  TOrvidJsonServerSerializer Server(RestModel());
  // The minus sign stays as it is inside the link, while the parentheses around it are encoded:
  // "Country%28-7%29".
  G.Spain.FId = -7;
  G.Ana.FName = "";
  G.Ana.FEmail = std::string("a\"b\\c\n\xC3\xA9");
  EXPECT_EQ(Write(Server, &G.Ana),
            R"({"$id":"1","@orvid.type":"Orvid.Default.VipCustomer","Id":3,"Name":"","Email":"a\"b\\c\né",)"
            R"("Discount":0.5,"Country@orvid.ref":"Country%28-7%29"})");
  // A default-constructed nullable has no value and is written as null rather than left out.
  G.Item->FQuantity = Corvane::Nullable<double>();
  G.Order.FId = -12;
  EXPECT_EQ(Write(Server, G.Item),
            R"({"$id":"1","@orvid.type":"Orvid.Default.OrderItem","Id":"0F8FAD5B-D9CB-469F-A165-70867728950E",)"
            R"("Position":1,"Quantity":null,"Order@orvid.ref":"ShopOrder%28-12%29"})");
}

// A converter the application registers for a built-in type is the one that writes
// members of that type, although such members are otherwise read straight from their fields.
TEST(OrvidJsonWriting, ConvertersOfTheApplicationWinOverFieldReading) {
  // The angle brackets make it visible which path wrote a text, since the built-in output has
  // none. Reading stays empty because this case only writes.
  struct TShoutingText final : Trelk::IJsonTypeConverter {
    void WriteJson(Trelk::TJsonWriter& Writer, const Sys::TValue& Value) override {
      Writer.WriteString("<" + Value.AsType<std::string>() + ">");
    }
    void ReadJson(Trelk::TJsonReader&, Sys::TValue&) override {}
  };
  struct TShoutingFactory final : Trelk::IJsonConverterFactory {
    std::shared_ptr<Trelk::IJsonTypeConverter> CreateConverter(Trelk::TJsonConverters&,
                                                               const Trelk::TTypeToken& Token) override {
      // Returning nullptr leaves a type to the other converters. That is why the discount, a
      // double, still comes out as 0.5 after the factory is added.
      if (Token.TypeInfo() != Sys::TypeInfo<std::string>()) return nullptr;
      return std::make_shared<TShoutingText>();
    }
  };
  TGraph G;
  TOrvidJsonServerSerializer Server(RestModel());
  // This write comes before the factory is registered on purpose: the second one then proves that
  // a factory added to a serializer already used for the same class still takes effect.
  const std::string Plain = Write(Server, &G.Ana);
  EXPECT_NE(Plain.find(R"("Name":"Ana")"), std::string::npos) << Plain;
  Server.Converters().AddFactory(std::make_shared<TShoutingFactory>());
  const std::string Converted = Write(Server, &G.Ana);
  EXPECT_NE(Converted.find(R"("Name":"<Ana>")"), std::string::npos) << Converted;
  EXPECT_NE(Converted.find(R"("Discount":0.5)"), std::string::npos) << "members of other types as before";
}

TEST(OrvidJsonWriting, ClientWritesEveryLoadedAssociationInFull) {
  TGraph G;
  // No expand level is set here either, yet nothing turns into a link: the client writes whatever
  // is loaded. Ids are given in the order objects are met, depth first: order 1, customer 2,
  // country 3, item 4. The item's way back finds the order already written and becomes
  // {"$ref":"1"}, which ends the cycle.
  TOrvidJsonClientSerializer Client(RestModel());
  EXPECT_EQ(Write(Client, &G.Order),
            std::string(OrderHead) + R"("Note":"CQ==",)" +
                R"("Customer":{"$id":"2","@orvid.type":"Orvid.Default.VipCustomer","Id":3,"Name":"Ana","Email":null,)"
                R"("Discount":0.5,"Country":{"$id":"3","@orvid.type":"Orvid.Default.Country","Id":7,"Name":"Spain",)"
                R"("Customers":null}},"Items":[)" +
                R"({"$id":"4","@orvid.type":"Orvid.Default.OrderItem","Id":"0F8FAD5B-D9CB-469F-A165-70867728950E",)"
                R"("Position":1,"Quantity":2.5,"Order":{"$ref":"1"}}]})");
}

// A lazy association that is not loaded is announced; forced loading (within the expand
// level) loads it and writes it in full. An expander writes an association in full at
// any depth.
TEST(OrvidJsonWriting, LazyAssociationsAreAnnouncedUnlessLoadedOrExpanded) {
  TGraph G;
  auto Solver = std::make_shared<TRecordingSolver>();
  // The solver hands out the graph's own customer, so a later comparison with &G.Ana shows that
  // the object came through it and was not built from JSON.
  Solver->OnReference = [&](const std::string&, const Corvane::TRttiOptimization&) { return &G.Ana; };
  const auto& CustomerMember = RestModel().GetNavPropInfo(*Type("ShopOrder")->FindNavigationProperty("Customer"));
  // Replaces the loaded customer by a controller that knows just a link. The link given here is
  // what the solver will receive; the one written to JSON is built from the owning order instead,
  // as "ShopOrder%281%29/Customer".
  const auto Unload = [&] {
    Explorer().SetProxyController(&G.Order, CustomerMember,
                                  std::make_shared<TDeserializerProxyController>(
                                      "VipCustomer(3)", CustomerMember, Corvane::TProxyType::Single, Solver, 1));
  };
  Unload();
  TOrvidJsonClientSerializer Client(RestModel());
  EXPECT_NE(Write(Client, &G.Order).find(R"("Customer@orvid.proxy":"ShopOrder%281%29/Customer")"), std::string::npos);
  // Announcing the association must not load it. The next step relies on this too, as it needs the
  // customer still unloaded.
  EXPECT_TRUE(Solver->Links.empty());

  // With forced loading the same write asks the solver once, and the result stays in the order:
  // the member holds the customer afterwards.
  Client.SetForceProxyLoading(true);
  EXPECT_NE(Write(Client, &G.Order).find(R"("Customer":{"$id":"2","@orvid.type":"Orvid.Default.VipCustomer")"),
            std::string::npos);
  EXPECT_EQ(Solver->Links, std::vector<std::string>{"VipCustomer(3)"});
  EXPECT_EQ(G.Order.FCustomer.Get(), &G.Ana);

  // Decides by property name alone, so the country is expanded from whichever entity it hangs on.
  class TExpandCountry final : public IJsonExpander {
   public:
    bool MustExpand(const TOrvidNavigationProperty& Prop) override { return Prop.Name() == "Country"; }
  };
  TOrvidJsonServerSerializer Server(RestModel());
  Server.SetExpander(std::make_shared<TExpandCountry>());
  // With this setting the "@orvid.type" members disappear from both objects here, while the "$id"
  // members stay.
  Server.SetSerializeInstanceType(Trelk::TInstanceTypeSerialization::IfNeeded);
  EXPECT_EQ(Write(Server, &G.Ana), R"({"$id":"1","Id":3,"Name":"Ana","Email":null,"Discount":0.5,)"
                                   R"("Country":{"$id":"2","Id":7,"Name":"Spain","Customers":null}})");
}

// ---- Reading ----

TEST(OrvidJsonReading, ClientResolvesLinksLazilyWhereTheMemberLoadsOnAccess) {
  TGraph G;
  TOrvidJsonServerSerializer Server(RestModel());
  const std::string Text = Write(Server, &G.Order);

  auto Solver = std::make_shared<TRecordingSolver>();
  // Chooses by the end of the link: "/Items" gives a new list of two items, while customer links,
  // by key or by property, give the graph's customer. The return type is spelled out because the
  // two branches return different pointer types.
  Solver->OnReference = [&](const std::string& Link, const Corvane::TRttiOptimization&) -> Sys::TObject* {
    if (!Link.ends_with("/Items")) return &G.Ana;
    auto* Items = new Sys::TObjectList<TOrderItem>;  // handed over with its items
    Items->Add(new TOrderItem);
    Items->Add(new TOrderItem);
    return Items;
  };
  TOrvidJsonClientDeserializer Client(RestModel(), Solver);
  auto* Order = dynamic_cast<TShopOrder*>(Read(Client, Text, "ShopOrder"));
  ASSERT_NE(Order, nullptr);
  EXPECT_EQ(Order->FNumber, "A-1");
  EXPECT_EQ(Order->FStatus, TOrderStatus::Paid);
  EXPECT_EQ(Order->FAttachment, (Sys::TBytes{1, 2}));
  // The reference of the lazy customer and the plain item list are resolved at once; the
  // blob of a lazy column waits for its first read.
  EXPECT_EQ(Solver->Links, (std::vector<std::string>{"VipCustomer%283%29", "ShopOrder%281%29/Items"}));
  // Links reach the solver still percent-encoded and in the order of the text. The note comes
  // first in the text yet is absent from the list, because it has not been asked for.
  EXPECT_EQ(Order->FCustomer.Get(), &G.Ana);
  EXPECT_EQ(Order->FItems->Count(), 2);
  // Must be checked before the bytes are read, as that read triggers the loading. The graph's note
  // holds 9, so the 7, 7 below cannot have come from the graph.
  EXPECT_FALSE(Order->FNote.Available());
  EXPECT_EQ(Order->FNote.AsBytes(), (Sys::TBytes{7, 7}));
  EXPECT_EQ(Solver->Links.back(), "ShopOrder%281%29/Note");

  // An association link on a lazy member waits for the first access, on a plain one not.
  Solver->Links.clear();
  // The second order is read from a property link instead of a reference. Clearing the list first
  // makes the later checks see just what this order causes.
  auto* Lazy = dynamic_cast<TShopOrder*>(
      Read(Client, R"({"Id":2,"Customer@orvid.proxy":"ShopOrder%282%29/Customer"})", "ShopOrder"));
  EXPECT_TRUE(Solver->Links.empty());
  // Asking whether the proxy is loaded does not load it; the Get that follows does, and adds
  // exactly one link.
  EXPECT_FALSE(Explorer().IsProxyLoaded(
      Lazy, RestModel().GetNavPropInfo(*Type("ShopOrder")->FindNavigationProperty("Customer"))));
  EXPECT_EQ(Lazy->FCustomer.Get(), &G.Ana);
  EXPECT_EQ(Solver->Links, std::vector<std::string>{"ShopOrder%282%29/Customer"});
  EXPECT_EQ(Solver->Depths.back(), 1);
}

TEST(OrvidJsonReading, ServerIgnoresBlobLinksAndKeepsTheListItHolds) {
  auto Solver = std::make_shared<TRecordingSolver>();
  TOrvidJsonServerDeserializer Server(RestModel(), Solver);
  // One text covers several rules at once: a derived type given by annotation, a blob link, an
  // inline list with a null quantity, a proxy annotation on a simple property, and an annotation
  // with an unknown suffix. The last is skipped even though unknown members raise an error by
  // default, as the end of this case shows.
  auto* Order = dynamic_cast<TShopOrder*>(Read(Server, R"({"@orvid.type":"Orvid.Default.OnlineOrder","Id":4,
      "Note@orvid.proxy":"OnlineOrder%284%29/Note", "Url":"http://x",
      "Items":[{"Id":"0F8FAD5B-D9CB-469F-A165-70867728950E","Position":2,"Quantity":null}],
      "Number@orvid.proxy":"not a link", "Customer@other":"ignored"})",
                                               "ShopOrder"));
  auto* Online = dynamic_cast<TOnlineOrder*>(Order);
  ASSERT_NE(Online, nullptr) << "the annotation names a type derived from the expected one";
  EXPECT_EQ(Online->FUrl, "http://x");
  // Available and null together mean the blob counts as loaded with nothing in it, so a later read
  // has no link to follow.
  EXPECT_TRUE(Order->FNote.Available());
  EXPECT_TRUE(Order->FNote.IsNull()) << "a blob link from a client reads as an empty blob";
  ASSERT_EQ(Order->FItems->Count(), 1);
  EXPECT_EQ(Order->FItems->Items(0)->FPosition, 2);
  EXPECT_FALSE(Order->FItems->Items(0)->FQuantity.HasValue());
  EXPECT_EQ(Order->FNumber, "not a link") << "a proxy member of a simple property is its value";
  EXPECT_TRUE(Solver->Links.empty());

  // Refusing unknown members is the default. The same deserializer then accepts the same text once
  // the handling is set to Ignore.
  EXPECT_THROW((void)Read(Server, R"({"Id":1,"Nope":1})", "ShopOrder"), Trelk::EJsonUnknownMember);
  Server.SetUnknownMemberHandling(Trelk::TUnknownMemberHandling::Ignore);
  EXPECT_NO_THROW((void)Read(Server, R"({"Id":1,"Nope":1})", "ShopOrder"));
}

TEST(OrvidJsonReading, IgnoredProxiesLoadAsNothing) {
  TOrvidJsonClientDeserializer Client(RestModel(), std::make_shared<TRecordingSolver>());
  // The setting sits on the entity factory, not on the deserializer itself, and has to be made
  // before the read. Links in the text are then accepted, but a list association gives an empty
  // list to iterate over and a single one gives nil.
  Client.EntityFactory().SetIgnoreProxies(true);
  auto* Spain = dynamic_cast<TCountry*>(
      Read(Client, R"({"Id":7,"Customers@orvid.proxy":"Country%287%29/Customers"})", "Country"));
  Sys::TObjectList<TCustomer>* Customers = Spain->FCustomers.Get();
  ASSERT_NE(Customers, nullptr) << "a list association loads as an empty list";
  EXPECT_EQ(Customers->Count(), 0);
  auto* Order = dynamic_cast<TShopOrder*>(
      Read(Client, R"({"Id":1,"Customer@orvid.proxy":"ShopOrder%281%29/Customer"})", "ShopOrder"));
  EXPECT_EQ(Order->FCustomer.Get(), nullptr) << "a single association loads as nil";
}

// Entity JSON from a client may name only what the model holds where it is expected: any
// other type or link is a client error, and nothing is resolved.
TEST(OrvidJsonReading, RefusesTypesAndLinksOutsideTheModel) {
  // Builds a balanced name of 100000 nested collections, about 1.2 million characters long.
  // Resolving it with one call per level could exhaust the stack; the case expects the ordinary
  // refusal instead, with the whole name quoted in the message.
  std::string Deep;
  for (int I = 0; I < 100000; ++I) Deep += "Collection(";
  Deep += "ShopOrder" + std::string(100000, ')');
  // The texts use the raw string delimiter J because many of them contain a parenthesis followed
  // by a quote, which would end a plain raw literal early. A new row should keep it.
  const struct {
    const char* Why;
    std::string Json;
    const char* Type;  // the entity type expected; nullptr for a plain object
    // Compared in full, so it also fixes which name is reported. For "Number" followed by "number"
    // it is the second spelling: entity members match regardless of case, and the inline form and
    // the link form of an association count as one member.
    std::string Message;
  } Cases[] = {
      {"another entity set's type", R"J({"@orvid.type":"Orvid.Default.Customer"})J", "ShopOrder",
       R"J(Type "Orvid.Default.Customer" is not a valid type for "Orvid.Default.ShopOrder")J"},
      {"a base type of the expected one", R"J({"@orvid.type":"Orvid.Default.ShopOrder"})J", "OnlineOrder",
       R"J(Type "Orvid.Default.ShopOrder" is not a valid type for "Orvid.Default.OnlineOrder")J"},
      {"a class name instead of a type name", R"J({"@orvid.type":"OrmSample.TShopOrder"})J", "ShopOrder",
       R"J(Type "OrmSample.TShopOrder" is not a valid type for "Orvid.Default.ShopOrder")J"},
      {"an unknown name", R"J({"@orvid.type":"Nope"})J", "ShopOrder",
       R"J(Type "Nope" is not a valid type for "Orvid.Default.ShopOrder")J"},
      {"a collection type", R"J({"@orvid.type":"Orvid.Default.Collection(ShopOrder)"})J", "ShopOrder",
       R"J(Type "Orvid.Default.Collection(ShopOrder)" is not a valid type for "Orvid.Default.ShopOrder")J"},
      {"a deeply nested collection type", R"J({"@orvid.type":"Orvid.Default.)J" + Deep + "\"}", "ShopOrder",
       "Type \"Orvid.Default." + Deep + R"J(" is not a valid type for "Orvid.Default.ShopOrder")J"},
      {"a nested object of another type", R"J({"Items":[{"@orvid.type":"Orvid.Default.Stock"}]})J", "ShopOrder",
       R"J(Type "Orvid.Default.Stock" is not a valid type for "Orvid.Default.OrderItem")J"},
      {"an entity type for a plain object", R"J({"@orvid.type":"Orvid.Default.ShopOrder"})J", nullptr,
       R"J(Type "Orvid.Default.ShopOrder" is not a valid type for "System.TObject")J"},
      {"a reference to another entity set", R"J({"Customer@orvid.ref":"Country%287%29"})J", "ShopOrder",
       R"J(Link "Country%287%29" does not refer to an entity of type "Orvid.Default.Customer")J"},
      {"a reference to an unknown set", R"J({"Customer@orvid.ref":"Nothing(1)"})J", "ShopOrder",
       R"J(Could not find entity set "Nothing" from link "Nothing(1)")J"},
      {"a malformed key", R"J({"Customer@orvid.ref":"Customer(abc)"})J", "ShopOrder",
       R"J(Invalid key in link "Customer(abc)": Cannot deserialize value "abc" from Url format)J"},
      {"a key of the wrong type", R"J({"Customer@orvid.ref":"Customer('3')"})J", "ShopOrder",
       R"J(Invalid key in link "Customer('3')": Cannot deserialize value "'3'" from Url format)J"},
      {"too many key values", R"J({"Order@orvid.ref":"ShopOrder(1,2)"})J", "OrderItem",
       R"J(Invalid key in link "ShopOrder(1,2)": Cannot deserialize value "1,2" from Url format)J"},
      {"an incomplete composite key", R"J({"Customer@orvid.ref":"Stock(Product='a')"})J", "ShopOrder",
       R"J(Invalid key in link "Stock(Product='a')": the key is incomplete)J"},
      {"a key naming no key property", R"J({"Customer@orvid.ref":"Stock(Nope=1,'a')"})J", "ShopOrder",
       R"J(Invalid key in link "Stock(Nope=1,'a')": the key is incomplete)J"},
      {"no key at all", R"J({"Customer@orvid.ref":"Customer"})J", "ShopOrder", R"J(Invalid link "Customer")J"},
      {"a property link as a reference", R"J({"Customer@orvid.ref":"Customer(3)/Country"})J", "ShopOrder",
       R"J(Invalid link "Customer(3)/Country")J"},
      {"a link that is no string", R"J({"Customer@orvid.ref":{"$ref":"1"}})J", "ShopOrder",
       R"J(Invalid link "(an object)")J"},
      {"a list link of another entity's line", R"J({"Items@orvid.proxy":"Customer(1)/Items"})J", "ShopOrder",
       R"J(Link "Customer(1)/Items" does not refer to an entity of type "Orvid.Default.ShopOrder")J"},
      {"a list link of another property", R"J({"Items@orvid.proxy":"ShopOrder(1)/Customer"})J", "ShopOrder",
       R"J(Link "ShopOrder(1)/Customer" does not refer to property "Items")J"},
      {"a list link without property", R"J({"Items@orvid.proxy":"ShopOrder(1)"})J", "ShopOrder",
       R"J(Invalid link "ShopOrder(1)")J"},
      {"a link with a third segment", R"J({"Items@orvid.proxy":"ShopOrder(1)/Items/x"})J", "ShopOrder",
       R"J(Invalid link "ShopOrder(1)/Items/x")J"},
      {"a member twice", R"J({"Number":"A","number":"B"})J", "ShopOrder",
       R"J(Member "number" is given more than once)J"},
      {"a list twice, which would fill it twice", R"J({"Items":[{}],"Items":[{}]})J", "ShopOrder",
       R"J(Member "Items" is given more than once)J"},
      {"a link beside the inline form", R"J({"Customer":null,"Customer@orvid.ref":"Customer(3)"})J", "ShopOrder",
       R"J(Member "Customer" is given more than once)J"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Why);
    // A fresh solver and deserializer for each row keep a failed read from influencing the next,
    // and let the check at the end speak for this row alone.
    auto Solver = std::make_shared<TRecordingSolver>();
    TOrvidJsonServerDeserializer Server(RestModel(), Solver);
    // Written as try and catch because both status and message are checked. An exception of
    // another type is not caught here and fails the whole test, leaving the remaining rows
    // unchecked.
    try {
      (void)Read(Server, C.Json, C.Type);
      ADD_FAILURE() << "no error";
    } catch (const EOrvidHttpException& E) {
      EXPECT_EQ(E.StatusCode(), 400);
      EXPECT_EQ(std::string(E.what()), C.Message);
    }
    // Checked after the error, so a link resolved first and refused afterwards would be noticed.
    EXPECT_TRUE(Solver->Links.empty()) << "nothing is resolved";
  }
}

// Members of plain objects match by exact name; each may come once per object.
class TLabel : public Sys::TObject {
  SYS_CLASS(TLabel)
 public:
  // Registered as "FText" but matched by "Text" in JSON: the leading F is not part of the member
  // name.
  std::string FText;
  std::int32_t FSize = 0;
};

TEST(OrvidJsonReading, PlainObjectsTakeEachMemberOnce) {
  static std::once_flag Once;
  // The class registry outlives a single run of the test, so the guard keeps a repeated run in the
  // same process from registering the class again.
  std::call_once(Once, [] {
    Sys::RegisterClass<TLabel>("Tests.RestJson.TLabel").Field<&TLabel::FText>("FText").Field<&TLabel::FSize>("FSize");
  });
  TOrvidJsonServerDeserializer Server(RestModel(), nullptr);
  // Needed for the first read: "text" differs in case from "Text", is therefore unknown, and would
  // otherwise raise an error instead of being skipped.
  Server.SetUnknownMemberHandling(Trelk::TUnknownMemberHandling::Ignore);
  const auto ReadLabel = [&](std::string_view Json) {
    return Server.Read(Json, Trelk::TTypeToken(Sys::TypeInfo<TLabel>())).AsType<TLabel*>();
  };
  const TLabel* Label = ReadLabel(R"J({"Text":"a","Size":2,"text":"b"})J");
  EXPECT_EQ(Label->FText, "a") << "another case is another member, unknown and skipped";
  EXPECT_EQ(Label->FSize, 2);
  // An exact repeat is refused even while unknown members are ignored. Plain objects raise
  // EDuplicateMember here, whereas entities answer a repeated member with the HTTP exception and
  // status 400.
  EXPECT_THROW((void)ReadLabel(R"J({"Text":"a","Size":2,"Text":"b"})J"), EDuplicateMember);
}

// ---- Criteria result rows ----

TEST(OrvidJsonCriteriaResult, RowsAreObjectsOfScalarColumns) {
  Corvane::RegisterCriteriaTypes();
  TOrvidJsonServerSerializer Server(RestModel());
  // The columns carry their own names and types, so the row is written from this list, in its
  // order. Unlike an entity it gets neither "$id" nor a type annotation.
  std::vector<Corvane::TCriteriaResultProp> Props;
  Props.emplace_back("Name", Sys::ftString, Sys::Variant("Ana"));
  Props.emplace_back("Total", Sys::ftFloat, Sys::Variant(2.5));
  Props.emplace_back("Count", Sys::ftInteger, Sys::Variant(3));
  Props.emplace_back("Missing", Sys::ftString, Sys::Null());
  Corvane::TCriteriaResult Row(std::move(Props));
  EXPECT_EQ(Server.Write(Sys::TValue::From(&Row)), R"({"Name":"Ana","Total":2.5,"Count":3,"Missing":null})");

  TOrvidJsonServerDeserializer Reader(RestModel(), nullptr);
  // Column types follow from the JSON values alone. 1e3 is a float because of its exponent, 7 fits
  // a 32-bit integer, and 3000000000 exceeds 2147483647 and so becomes a large integer; null tells
  // nothing about a type and gives ftUnknown. "$metadata" is skipped together with its nested
  // array, which leaves seven columns of eight members.
  const Sys::TValue Value =
      Reader.Read(R"({"$metadata":{"x":[1]},"B":true,"N":null,"S":"t","F":1.5,"E":1e3,"I":7,"L":3000000000})",
                  Trelk::TTypeToken::Of<Corvane::TCriteriaResult>());
  // This local name hides the Read helper used by the other cases until the end of the test.
  const auto* Read = Value.AsType<Corvane::TCriteriaResult*>();
  ASSERT_NE(Read, nullptr);
  // Has to stop the test on a mismatch, since the loop below indexes seven columns without a
  // further check.
  ASSERT_EQ(Read->Count(), 7);
  const struct {
    const char* Name;
    Sys::TFieldType Type;
    Sys::Variant Value;
  } Columns[] = {{"B", Sys::ftBoolean, Sys::Variant(true)},
                 {"N", Sys::ftUnknown, Sys::Null()},
                 {"S", Sys::ftString, Sys::Variant("t")},
                 {"F", Sys::ftFloat, Sys::Variant(1.5)},
                 {"E", Sys::ftFloat, Sys::Variant(1000.0)},
                 {"I", Sys::ftInteger, Sys::Variant(7)},
                 {"L", Sys::ftLargeint, Sys::Variant(std::int64_t{3000000000})}};
  for (int I = 0; I < 7; ++I) {
    SCOPED_TRACE(Columns[I].Name);
    EXPECT_EQ(Read->PropNames(I), Columns[I].Name);
    EXPECT_EQ(Read->Props()[static_cast<size_t>(I)].DataType(), Columns[I].Type);
    EXPECT_EQ(Read->GetValue(I), Columns[I].Value);
  }
  // An array is no scalar and cannot become a column. The one inside "$metadata" above passed only
  // because that member is skipped as a whole.
  EXPECT_THROW((void)Reader.Read(R"({"A":[1]})", Trelk::TTypeToken::Of<Corvane::TCriteriaResult>()),
               Trelk::EJsonSerializationException);
}

}  // namespace
