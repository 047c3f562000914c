/*
 * Writes entity graphs to JSON and reads them back, through a serializer and a deserializer that
 * both take their members from a mapping explorer. The fixture builds one order whose customer and
 * note come from controllers, so writing has to load them first. The expected text is compared
 * whole, which fixes member order, object numbering and number format as well as content. The
 * later tests read into existing objects and check that types or members outside the given model
 * are refused.
 */
#include "orm/foundation/Corvane.Json.Converter.h"

#include <gtest/gtest.h>

#include "orm/core/OrmSampleModel.h"

using namespace OrmSample;
using Trelk::TTypeToken;

namespace {

// An entity with a member that is not part of its persistent state.
class TNote : public Sys::TObject {
  SYS_CLASS(TNote)
 public:
  std::int32_t FId = 0;
  std::string FText;
  std::string FScratch;  // transient
};

// Not an entity of any model.
class TPlain : public Sys::TObject {
  SYS_CLASS(TPlain)
 public:
  std::int32_t FValue = 0;
};

// The fixture calls this before each test, but a class is registered once per process, hence the
// once flag. An attribute applies to the field named just before it, or to the class when no field
// has been named yet, so Transient belongs to FScratch.
void RegisterTestTypes() {
  static std::once_flag Once;
  std::call_once(Once, [] {
    Sys::RegisterClass<TNote>("JsonTest.TNote")
        .Attr<Entity>()
        .Attr<Model>("JsonTest")
        .Attr<Table>("NOTES")
        .Attr<Id>("FId")
        .Field<&TNote::FId>("FId")
        .Attr<Column>("ID")
        .Field<&TNote::FText>("FText")
        .Attr<Column>("TEXT", TColumnProps{}, 100)
        .Field<&TNote::FScratch>("FScratch")
        .Attr<Transient>();
    Sys::RegisterClass<TPlain>("JsonTest.TPlain").Field<&TPlain::FValue>("FValue");
  });
}

// Loads a lazy association the first time it is asked, and counts the loads.
class TLoader final : public IProxyController {
 public:
  TLoader(TProxyType AType, std::function<Sys::TObject*()> ALoad) : FType(AType), FLoad(std::move(ALoad)) {}
  // The object returned stays with whoever supplied the function; the loader only passes the
  // pointer on. The counter lets a test tell a single load from repeated ones.
  Sys::TObject* LoadProxyValue() override {
    ++Loads;
    return FLoad();
  }
  std::shared_ptr<IProxyInfo> ProxyInfo() override { return std::make_shared<TInfo>(FType); }
  void AfterLoad() override {}
  int Loads = 0;

 private:
  struct TInfo final : IProxyInfo {
    explicit TInfo(TProxyType AType) : Type(AType) {}
    TProxyType ProxyType() const override { return Type; }
    std::string ClassName() const override { return {}; }
    std::string MemberName() const override { return {}; }
    Sys::Variant Key() const override { return Sys::Null(); }
    TProxyType Type;
  };
  TProxyType FType;
  std::function<Sys::TObject*()> FLoad;
};

class TBlobReader final : public IBlobController {
 public:
  explicit TBlobReader(Sys::TBytes AData) : FData(std::move(AData)) {}
  Sys::Variant ReadBlob() override { return Sys::Variant(FData); }
  std::shared_ptr<IBlobInfo> BlobInfo() override { return nullptr; }
  void AfterLoad() override {}

 private:
  Sys::TBytes FData;
};

// An online order of a VIP customer in a country, with two items, written as the sample
// model maps it. The customer and the blob are lazy and not loaded yet.
class EntityJson : public testing::Test {
 protected:
  void SetUp() override {
    Register();
    RegisterTestTypes();
    // Spain and Ann are members declared before the order, so they are destroyed after it and the
    // pointers to them stay valid for the order's whole life.
    Spain.FId = 3;
    Spain.FName = "Spain";
    Ann.FId = 5;
    Ann.FName = "Ann";
    Ann.FDiscount = 0.25;
    Ann.FCountry = &Spain;
    Order.FId = 7;
    Order.FNumber = "A-7";
    Order.FStatus = TOrderStatus::Paid;
    Order.FUrl = "https://shop.example/7";
    Order.FAttachment = {1, 2, 3};
    auto First = std::make_unique<TOrderItem>();
    First->FId = Sys::TGUID::Parse("{00000000-0000-0000-0000-000000000001}");
    // Each item points back to the order that holds it. This cycle is what forces the writer to
    // use references instead of nesting without end.
    First->FOrder = &Order;
    First->FPosition = 1;
    // Zero is set on purpose: the first item has a quantity of 0 and the second has none, and the
    // JSON has to keep them apart.
    First->FQuantity = 0.0;
    auto Second = std::make_unique<TOrderItem>();
    Second->FId = Sys::TGUID::Parse("{00000000-0000-0000-0000-000000000002}");
    Second->FOrder = &Order;
    Second->FPosition = 2;  // quantity stays null
    // The list takes ownership here, so the unique pointers have to release the items or they
    // would be freed twice.
    Order.FItems->Add(First.release());
    Order.FItems->Add(Second.release());
    CustomerLoader = std::make_shared<TLoader>(TProxyType::Single, [this] { return &Ann; });
    // The controller is attached instead of assigning FCustomer, so the customer is fetched only
    // when something asks for it. Register has to have run before this, as Member looks the field
    // up in the model.
    Explorer().SetProxyController(&Order, *Member<TShopOrder>("FCustomer"), CustomerLoader);
    Explorer().SetBlobController(&Order, *Member<TShopOrder>("FNote"),
                                 std::make_shared<TBlobReader>(Sys::TBytes{'h', 'i'}));
  }

  // Gives null for a name that is not among the persistent members. SetUp dereferences the result
  // directly, so the names used there have to exist in the model.
  template <class T>
  static const TRttiOptimization* Member(std::string_view Name) {
    for (const TRttiOptimization* M : Explorer().GetClassStateMembers(ClassOf<T>(), true, false))
      if (M->GetMemberName() == Name) return M;
    return nullptr;
  }

  TCountry Spain;
  TVipCustomer Ann;
  TOnlineOrder Order;
  std::shared_ptr<TLoader> CustomerLoader;
};

// Objects are numbered in the order they are first written: order 1, customer 2, country 3, items
// 4 and 5. Inherited members come before those of the derived class, so FUrl stands last. Bytes
// are standard Base64: 1, 2, 3 is AQID and "hi" is aGk=. The country's customer list has no
// controller and is written as null.
const char* const OrderJson =
    R"({"$id":"1","$type":"OrmSample.TOnlineOrder","FId":7,"FNumber":"A-7","FStatus":"Paid",)"
    R"("FCustomer":{"$id":"2","$type":"OrmSample.TVipCustomer","FId":5,"FName":"Ann","FEmail":null,)"
    R"("FCountry":{"$id":"3","$type":"OrmSample.TCountry","FId":3,"FName":"Spain","FCustomers":null},"FDiscount":0.25},)"
    R"("FAttachment":"AQID","FNote":"aGk=","FItems":[)"
    R"({"$id":"4","$type":"OrmSample.TOrderItem","FId":"00000000-0000-0000-0000-000000000001",)"
    R"("FOrder":{"$ref":"1"},"FPosition":1,"FQuantity":0},)"
    R"({"$id":"5","$type":"OrmSample.TOrderItem","FId":"00000000-0000-0000-0000-000000000002",)"
    R"("FOrder":{"$ref":"1"},"FPosition":2,"FQuantity":null}],"FUrl":"https://shop.example/7"})";

}  // namespace

TEST_F(EntityJson, WritesThePersistentStateAndLoadsLazyMembers) {
  TCorvaneJsonSerializer Serializer(Explorer());
  EXPECT_EQ(Serializer.Write(Sys::TValue::From(&Order)), OrderJson);
  // Writing the whole graph asks the controller once.
  EXPECT_EQ(CustomerLoader->Loads, 1);
  EXPECT_EQ(Order.FCustomer.Get(), &Ann);  // loaded in the entity, not only in the text
}

TEST_F(EntityJson, ReadsTheGraphBack) {
  // The deserializer owns the objects it creates, so it has to outlive each use of Read below,
  // including the second writing.
  TCorvaneJsonDeserializer Deserializer(Explorer());  // frees what it created
  const Sys::TValue Value = Deserializer.Read(OrderJson, TTypeToken::Of<TShopOrder>());
  auto* Read = dynamic_cast<TOnlineOrder*>(Value.AsObject());
  ASSERT_NE(Read, nullptr) << "the type annotation picks the derived class";
  EXPECT_EQ(Read->FUrl, Order.FUrl);
  EXPECT_EQ(Read->FStatus, TOrderStatus::Paid);
  EXPECT_EQ(Read->FAttachment, Order.FAttachment);
  EXPECT_EQ(Read->FNote.AsBytes(), (Sys::TBytes{'h', 'i'}));
  auto* Customer = dynamic_cast<TVipCustomer*>(Read->FCustomer.Get());
  ASSERT_NE(Customer, nullptr);
  EXPECT_EQ(Customer->FDiscount, 0.25);
  EXPECT_FALSE(Customer->FEmail.HasValue());
  ASSERT_NE(Customer->FCountry, nullptr);
  EXPECT_EQ(Customer->FCountry->FName, "Spain");
  ASSERT_EQ(Read->FItems->Count(), 2);
  const TOrderItem& First = *(*Read->FItems)[0];
  const TOrderItem& Second = *(*Read->FItems)[1];
  // The items are nested inside the order they refer to, so the order's number has to be known
  // before the order has been read completely.
  EXPECT_EQ(First.FOrder, Read) << "references resolve to the same instance";
  EXPECT_EQ(First.FId, (*Order.FItems)[0]->FId);
  EXPECT_TRUE(First.FQuantity.HasValue()) << "0 is a value";
  EXPECT_EQ(First.FQuantity.GetValue(), 0.0);
  EXPECT_FALSE(Second.FQuantity.HasValue()) << "null is none";

  // And written again, the same text.
  TCorvaneJsonSerializer Serializer(Explorer());
  // Equal text shows that nothing was lost on the way, and that numbering starts again from 1 with
  // a new serializer.
  EXPECT_EQ(Serializer.Write(Sys::TValue::From(Read)), OrderJson);
}

TEST_F(EntityJson, ReadsMembersIntoWhatTheEntityHolds) {
  TCorvaneJsonDeserializer Deserializer(Explorer());
  TCustomer Bob;
  TCountry France;
  Bob.FCountry = &France;
  Sys::TStringStream Text(R"({"fname":"Bob","FCOUNTRY":{"FName":"France"},"FEmail":"bob@example.com"})");
  Trelk::TJsonReader Reader(Text);
  // Bob and France live on the stack. Filling them in place creates no new country, so Bob keeps
  // pointing at an object that the test owns.
  Deserializer.ReadInto(Reader, Bob);
  EXPECT_EQ(Bob.FName, "Bob") << "names match without regard to case";
  EXPECT_EQ(Bob.FCountry, &France) << "an object the member holds is filled in place";
  EXPECT_EQ(France.FName, "France");
  EXPECT_EQ(Bob.FEmail.GetValue(), "bob@example.com");

  // A lazy list read from JSON belongs to the proxy that holds it.
  const Sys::TValue Value = Deserializer.Read(R"({"FName":"Peru","FCustomers":[{"FName":"Eva"},{"FName":"Max"}]})",
                                              TTypeToken::Of<TCountry>());
  auto* Peru = Value.AsType<TCountry*>();
  ASSERT_EQ(Peru->FCustomers.Get()->Count(), 2);
  EXPECT_EQ((*Peru->FCustomers.Get())[1]->FName, "Max");
}

TEST_F(EntityJson, RefusesWhatTheModelDoesNotHold) {
  RegisterTestTypes();
  // This explorer knows a single class, while Explorer() covers the sample model. The cases below
  // use both to show that a class is judged by the model in use, not by being registered.
  TMappingExplorer Notes({ClassOf<TNote>()}, "JsonTest");
  TNote Note;
  Note.FId = 1;
  Note.FText = "kept";
  Note.FScratch = "not persistent";
  TCorvaneJsonSerializer Serializer(Notes);
  EXPECT_EQ(Serializer.Write(Sys::TValue::From(&Note)),
            R"({"$id":"1","$type":"JsonTest.TNote","FId":1,"FText":"kept"})");

  // TPlain has type information but no Entity attribute, and TNote is an entity of another model;
  // both count as unknown. The last case refers to an item that is already in the list, which
  // would make the owning list free it twice.
  const struct {
    const char* Why;
    TMappingExplorer& Model;
    Sys::TClass Expected;
    const char* Json;
    const char* Message;
  } Cases[] = {
      {"a transient member", Notes, ClassOf<TNote>(), R"({"FScratch":"x"})",
       "Member \"FScratch\" not found in class \"TNote\""},
      {"a member the entity lacks", Explorer(), ClassOf<TCustomer>(), R"({"FName":"x","FAge":3})",
       "Member \"FAge\" not found in class \"TCustomer\""},
      {"a class that is no entity", Explorer(), ClassOf<TCustomer>(), R"({"$type":"JsonTest.TPlain"})",
       "Unknown type \"JsonTest.TPlain\""},
      {"an entity of another model", Explorer(), ClassOf<TCustomer>(), R"({"$type":"JsonTest.TNote"})",
       "Unknown type \"JsonTest.TNote\""},
      {"an entity that is not the expected one", Explorer(), ClassOf<TCustomer>(),
       R"({"$type":"OrmSample.TShopOrder"})", "Type \"OrmSample.TShopOrder\" is not a \"TCustomer\""},
      {"an annotation inside a member", Explorer(), ClassOf<TShopOrder>(),
       R"({"FCustomer":{"$type":"OrmSample.TCountry","FName":"x"}})",
       "Type \"OrmSample.TCountry\" is not a \"TCustomer\""},
      {"an item in two owning lists", Explorer(), ClassOf<TShopOrder>(),
       R"({"FItems":[{"$id":"2","FPosition":1},{"$ref":"2"}]})", nullptr},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Why);
    // Built anew for each case because the model differs, and so that objects left by a failed
    // read are freed with it.
    TCorvaneJsonDeserializer Deserializer(C.Model);
    try {
      (void)Deserializer.Read(C.Json, TTypeToken(C.Expected));
      ADD_FAILURE() << "accepted";
    } catch (const Trelk::EJsonSerializationException& E) {
      // A null message means that only the exception type matters. An exception of another type is
      // not caught here and fails the test.
      if (C.Message) {
        EXPECT_EQ(E.Message(), C.Message);
      }
    }
  }
}
