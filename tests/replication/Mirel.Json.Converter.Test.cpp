/*
 * Pins the JSON that replication exchanges, by writing sample entities to exact strings and
 * reading strings back into entities. An object starts with its "$id" and "$type", followed by its
 * mapped members, while nested entities shrink to identifiers and lists stay out. The reader takes
 * member names in any case, but refuses members the writer would not write and types that are
 * outside the model or do not fit. No database is involved, only class registrations, so tests on
 * the sample model call Register first.
 */
#include "replication/Mirel.Json.Converter.h"

#include <gtest/gtest.h>

#include "core/Trelk.Json.Writer.h"
#include "replication/Mirel.Entities.h"
#include "replication/Mirel.Json.Serializer.h"
#include "replication/ReplicationSample.h"

using namespace OrmSample;
using Mirel::TMirelJsonDeserializer;
using Mirel::TMirelJsonSerializer;
using Trelk::TTypeToken;

namespace {

// A container of dynamic properties, which replication cannot carry.
struct TDynamicProperties {
  std::int32_t FCount = 0;
};

// Has a model of its own, so the sample model stays free of a member that cannot be written.
class TFlexible : public Sys::TObject {
  SYS_CLASS(TFlexible)
 public:
  std::int32_t FId = 0;
  TDynamicProperties FProps;
};

// A registered customer class that no model maps: JSON must not make the reader create it,
// although it derives from the class the reader expects.
class TRogueCustomer : public TCustomer {
  SYS_CLASS(TRogueCustomer)
 public:
  std::string FPayload;
};

TMappingExplorer& FlexibleExplorer() {
  static std::once_flag Once;
  // Registration is global to the process, so it must run once however often the explorer is asked
  // for.
  std::call_once(Once, [] {
    Sys::RegisterRecord<TDynamicProperties>("MirelTest.TDynamicProperties")
        .Field<&TDynamicProperties::FCount>("FCount");
    // The order of the chain matters: attributes before the first Field belong to the class, later
    // ones to the field just named.
    Sys::RegisterClass<TFlexible>("MirelTest.TFlexible")
        .Attr<Entity>()
        .Attr<Model>("MirelFlexible")
        .Attr<Table>("FLEXIBLE")
        .Attr<Id>("FId")
        .Field<&TFlexible::FId>("FId")
        .Attr<Column>("ID")
        .Field<&TFlexible::FProps>("FProps")
        .Attr<Column>("PROPS");
  });
  return TMappingExplorer::Get("MirelFlexible");
}

std::string Write(Sys::TObject& Entity, bool IdOnly = false) {
  TMirelJsonSerializer Serializer(Explorer(), IdOnly);
  return Serializer.Write(Sys::TValue::From(&Entity));
}

// An online order of a VIP customer in a country, with an item in its list.
struct TSampleOrder {
  // Country and Customer are declared before Order, so they are destroyed after it and its pointer
  // to the customer stays valid. The pointers lead into this same object, so a copy would still
  // refer to the original's members.
  TCountry Country;
  TVipCustomer Customer;
  TOnlineOrder Order;
  TSampleOrder() {
    Country.FId = 4;
    Country.FName = "Norway";
    Customer.FId = 3;
    Customer.FName = "Ann";
    Customer.FCountry = &Country;
    Customer.FDiscount = 0.25;
    Order.FId = 7;
    Order.FNumber = "A-7";
    Order.FStatus = TOrderStatus::Paid;
    Order.FCustomer.Set(&Customer);
    // Bytes are written as base64: 1, 2 becomes "AQI=", and the note's "hi" becomes "aGk=".
    Order.FAttachment = {1, 2};
    Order.FNote = TBlob(Sys::TBytes{'h', 'i'});
    Order.FUrl = "https://shop/7";
    auto Item = std::make_unique<TOrderItem>();
    Item->FPosition = 1;
    Item->FOrder = &Order;
    // The list takes the item over, hence the release.
    Order.FItems->Add(Item.release());
  }
};

TEST(MirelJsonConverter, WritesMappedMembersWithNestedEntitiesAsIdentifiersAndNoLists) {
  Register();
  TSampleOrder Sample;
  // The customer's name and country stay out (depth 2), and so do the order's items.
  EXPECT_EQ(Write(Sample.Order),
            R"({"$id":"1","$type":"OrmSample.TOnlineOrder","FId":7,"FNumber":"A-7","FStatus":"Paid",)"
            R"("FCustomer":{"$id":"2","$type":"OrmSample.TVipCustomer","FId":3},"FAttachment":"AQI=",)"
            R"("FNote":"aGk=","FUrl":"https://shop/7"})");
  // The customer that was cut to its id inside the order is written in full at the top, and now
  // its country is the one cut to an id. The e-mail without a value appears as null and is not
  // left out.
  EXPECT_EQ(Write(Sample.Customer),
            R"({"$id":"1","$type":"OrmSample.TVipCustomer","FId":3,"FName":"Ann","FEmail":null,)"
            R"("FCountry":{"$id":"2","$type":"OrmSample.TCountry","FId":4},"FDiscount":0.25})");
}

TEST(MirelJsonConverter, IdentifierOnlyModeWritesTheIdMembersOfTheTopObjectToo) {
  Register();
  TSampleOrder Sample;
  TStock Stock;
  Stock.FWarehouse = 2;
  Stock.FProduct = "Bolt";
  Stock.FQuantity = 9;
  EXPECT_EQ(Write(Sample.Order, true), R"({"$id":"1","$type":"OrmSample.TOnlineOrder","FId":7})");
  // A key of two members is written whole, and the quantity, which is no part of it, is dropped.
  EXPECT_EQ(Write(Stock, true), R"({"$id":"1","$type":"OrmSample.TStock","FWarehouse":2,"FProduct":"Bolt"})");
}

TEST(MirelJsonConverter, CustomMembersReplaceTheClassMembersOnlyWhenThereAreAny) {
  Register();
  TSampleOrder Sample;
  TMirelJsonSerializer Serializer(Explorer());
  const std::string Whole = Serializer.Write(Sys::TValue::From(&Sample.Customer));
  // An empty list means "no custom members", not "write no members", so the text must equal the
  // first one.
  Serializer.EntityFactory().SetCustomMembers({});
  EXPECT_EQ(Serializer.Write(Sys::TValue::From(&Sample.Customer)), Whole);

  std::vector<const TRttiOptimization*> Members;
  for (const TRttiOptimization* M : Explorer().GetClassStateMembers(ClassOf<TVipCustomer>(), true, false))
    if (M->GetMemberName() == "FName" || M->GetMemberName() == "FCountry") Members.push_back(M);
  // The list replaces even the identifier, so FId is missing from the customer. It does not reach
  // nested objects: the country still shows its FId.
  Serializer.EntityFactory().SetCustomMembers(Members);
  EXPECT_EQ(Serializer.Write(Sys::TValue::From(&Sample.Customer)),
            R"({"$id":"1","$type":"OrmSample.TVipCustomer","FName":"Ann",)"
            R"("FCountry":{"$id":"2","$type":"OrmSample.TCountry","FId":4}})");
}

TEST(MirelJsonConverter, ReadsMembersInAnyCaseIntoTheMappedMembers) {
  Register();
  TMirelJsonDeserializer Deserializer(Explorer());
  // The annotations carry no "$id", so the reader must do without it. Names are matched without
  // regard to case at both levels, as "fid" and the nested "FID" show.
  const Sys::TValue Value =
      Deserializer.Read(R"({"$type":"OrmSample.TShopOrder","fid":7,"FNUMBER":"A-7","fstatus":"Shipped","FNote":"aGk=",)"
                        R"("FCustomer":{"$type":"OrmSample.TVipCustomer","FID":3}})",
                        TTypeToken::Of<TShopOrder>());
  auto& Order = *Value.AsType<TShopOrder*>();
  EXPECT_EQ(Order.FId, 7);
  EXPECT_EQ(Order.FNumber, "A-7");
  EXPECT_EQ(Order.FStatus, TOrderStatus::Shipped);
  EXPECT_EQ(Order.FNote.AsBytes(), (Sys::TBytes{'h', 'i'}));
  ASSERT_NE(Order.FCustomer.Get(), nullptr);
  // The "$type" of the nested object picks the class to create.
  EXPECT_TRUE(Order.FCustomer.Get()->InheritsFrom(ClassOf<TVipCustomer>()));
  EXPECT_EQ(Order.FCustomer.Get()->FId, 3);
  EXPECT_EQ(Deserializer.CreatedObjects().size(), 2U);  // the order and its customer, both the reader's

  // The same null means two things: a nullable column ends up without a value, an association as a
  // null pointer.
  const Sys::TValue Customer = Deserializer.Read(
      R"({"$type":"OrmSample.TCustomer","FId":5,"FEmail":null,"FCountry":null})", TTypeToken::Of<TCustomer>());
  EXPECT_FALSE(Customer.AsType<TCustomer*>()->FEmail.HasValue());
  EXPECT_EQ(Customer.AsType<TCustomer*>()->FCountry, nullptr);
}

TEST(MirelJsonConverter, RefusesMembersItDoesNotWrite) {
  Register();
  struct TCase {
    const char* Why;
    const char* Json;
  };
  // FItems is a real member of the class and is refused all the same, because the reader knows
  // only what the writer writes. "Number" fails since matching ignores case but not the missing F.
  const TCase Cases[] = {
      {"no such member", R"({"$type":"OrmSample.TShopOrder","FId":1,"FNope":2})"},
      {"a list is never written, so never read", R"({"$type":"OrmSample.TShopOrder","FId":1,"FItems":[]})"},
      {"a transient-like name that is no mapped member", R"({"$type":"OrmSample.TShopOrder","Number":"x"})"},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Why);
    TMirelJsonDeserializer Deserializer(Explorer());
    EXPECT_THROW((void)Deserializer.Read(C.Json, TTypeToken::Of<TShopOrder>()), Trelk::EJsonUnknownMember);
  }
}

TEST(MirelJsonConverter, TypeAnnotationsNameOnlyClassesOfTheModelThatFitTheExpectedOne) {
  Register();
  Mirel::RegisterReplicationTypes();  // a registered class outside the sample model
  static std::once_flag Once;
  std::call_once(Once, [] {
    // The second template argument declares the base class. The class therefore passes as a
    // customer, and only its absence from the model can get it refused.
    Sys::RegisterClass<TRogueCustomer, TCustomer>("MirelTest.TRogueCustomer")
        .Field<&TRogueCustomer::FPayload>("FPayload");
  });
  struct TCase {
    const char* Why;
    const char* Type;
    bool Accepted;
  };
  const TCase Cases[] = {
      {"the expected class", "OrmSample.TCustomer", true},
      {"a descendant in the model", "OrmSample.TVipCustomer", true},
      {"a class of the model that is no customer", "OrmSample.TCountry", false},
      {"a registered descendant that no model maps", "MirelTest.TRogueCustomer", false},
      {"a registered class outside the model", "Mirel.Entities.TMirelLog", false},
      {"an enumeration", "OrmSample.TOrderStatus", false},
      {"a record", "Corvane.TBlob", false},
      {"no type of that name", "OrmSample.TNothing", false},
      {"a simple name instead of a qualified one", "TCustomer", false},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Why);
    // A new reader per case, so that the list of created objects checked below starts empty.
    TMirelJsonDeserializer Deserializer(Explorer());
    const std::string Json = Sys::Format(R"({"$type":"%s","FId":1})", C.Type);
    if (C.Accepted) {
      EXPECT_EQ(Deserializer.Read(Json, TTypeToken::Of<TCustomer>()).AsObject()->ClassType()->QualifiedName(), C.Type);
    } else {
      EXPECT_THROW((void)Deserializer.Read(Json, TTypeToken::Of<TCustomer>()), Trelk::EJsonSerializationException);
      // The refusal has to come before anything is constructed, not after.
      EXPECT_TRUE(Deserializer.CreatedObjects().empty());
    }
  }
}

TEST(MirelJsonConverter, DynamicPropertiesStopTheWriteNamingTheirClass) {
  TMappingExplorer& E = FlexibleExplorer();
  TFlexible Flexible;
  Flexible.FId = 1;
  TMirelJsonSerializer Serializer(E);
  Sys::TStringStream Stream;
  // The caller owns this writer, so the text written up to the error can still be looked at
  // afterwards.
  Trelk::TJsonWriter Writer(Stream);
  try {
    Serializer.Write(Sys::TValue::From(&Flexible), Writer);
    FAIL() << "no error";
  } catch (const Mirel::EDynamicPropertiesNotSupported& Error) {
    EXPECT_STREQ(Error.what(), "Dynamic properties (class \"TFlexible\") not supported in replication");
  }
  // Pushes buffered text into the stream before it is compared. The object stays open, without its
  // closing brace, because the error broke off the write.
  Writer.Flush();
  EXPECT_EQ(Stream.DataString(), R"({"$id":"1","$type":"MirelTest.TFlexible","FId":1)");  // what came before stays
}

}  // namespace
