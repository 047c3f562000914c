/*
 * Runs the JSON serializer and deserializer over a small set of shop types and checks the text,
 * the identity of shared objects and who owns what was read. Register describes the types to the
 * run-time type information and must run before they are written or read. The JsonModel fixture
 * then links an order, a customer and two lines, and its tests write that graph, read it back or
 * change converter options. Options sit on a factory inside a converter registry, which
 * serializers and deserializers can share. The closing tests cover scalars, custom converters,
 * token lookup and the JSON tree helpers.
 */
#include "core/serialization/Trelk.Json.Serializer.h"

#include <gtest/gtest.h>

#include "core/serialization/Trelk.Json.ObjectConverter.h"
#include "platform/Sys.Collections.h"
#include "platform/Sys.Text.h"

namespace Shop {

// Registered with the texts "Open" and "Shipped", in the order of the values.
enum class TStatus { Open, Shipped };

class TCustomer : public Sys::TObject {
 public:
  SYS_CLASS(TCustomer)
  std::string FName;
  std::int32_t FAge = 0;
  TCustomer* FReferrer = nullptr;  // borrowed
};

// Stored in members declared as TCustomer, so its real class is lost in the text unless a type
// annotation names it.
class TVipCustomer : public TCustomer {
 public:
  SYS_CLASS(TVipCustomer)
  double FDiscount = 0;
};

class TOrderLine : public Sys::TObject {
 public:
  SYS_CLASS(TOrderLine)
  std::string FProduct;
  std::int32_t FQty = 0;
};

// Holds borrowed pointers only: whoever created the objects frees them.
class TOrder : public Sys::TObject {
 public:
  SYS_CLASS(TOrder)
  std::int64_t FId = 0;
  TCustomer* FCustomer = nullptr;
  // The fixture points this at the same object as FCustomer, which is what makes a "$ref" appear.
  TCustomer* FBillTo = nullptr;
  // A raw pointer, so a list created while reading counts among the deserializer's created
  // objects.
  Sys::TList<TOrderLine*>* FLines = nullptr;
  TStatus FStatus = TStatus::Open;
  Sys::TDateTime FPlaced;
  Sys::TGUID FKey;
  Sys::TBytes FData;
  bool FPaid = false;
  std::string FCache;    // ignored
  std::string FComment;  // left out while empty
  // Serialized through this getter and its setter as a property, since the field behind them is
  // private.
  [[nodiscard]] std::string GetNote() const { return FNote; }
  void SetNote(std::string Value) { FNote = std::move(Value); }

 private:
  std::string FNote;
};

// A record: no converter handles it.
struct TPoint {
  std::int32_t X = 0;
};

// camelCase names and enumeration texts of its own.
class TTicket : public Sys::TObject {
 public:
  SYS_CLASS(TTicket)
  std::string FTitle;
  TStatus FState = TStatus::Open;
};

// Owns its lines and its sub-baskets.
class TBasket : public Sys::TObject {
 public:
  // The list frees its lines. An object read into it therefore has to leave the deserializer's
  // ownership, or it would be freed twice.
  SYS_CLASS(TBasket)
  std::unique_ptr<Sys::TObjectList<TOrderLine>> FLines = std::make_unique<Sys::TObjectList<TOrderLine>>();
  std::unique_ptr<Sys::TObjectList<TBasket>> FBaskets = std::make_unique<Sys::TObjectList<TBasket>>();
  // May point to a line that FLines owns; in the text it is then a reference to that line.
  TOrderLine* FFavourite = nullptr;  // borrowed
};

enum class TPriority { Low, High };

struct TLabels {  // a set of TPriority
  // Zero is the empty set, which counts as the default value and is left out of a TNote.
  std::uint8_t Bits = 0;
  friend bool operator==(TLabels, TLabels) = default;
};

// Leaves out default members as a class, keeps FKind always; enumeration texts of its type.
class TNote : public Sys::TObject {
 public:
  SYS_CLASS(TNote)
  TPriority FKind = TPriority::Low;
  std::string FText;
  TPriority FPriority = TPriority::Low;
  TLabels FLabels;
  TNote* FNext = nullptr;  // borrowed
};

void Register() {
  // The initializer of a local static runs once per process, so each test may call Register
  // without registering the types again.
  static const bool Done = [] {
    Trelk::RegisterJsonSerializationTypes();
    Sys::RegisterEnumeration<TStatus>("Shop.TStatus", {"Open", "Shipped"});
    // The serializer drops the leading F, so "FName" appears as "Name" in the text.
    Sys::RegisterClass<TCustomer>("Shop.TCustomer")
        .Field<&TCustomer::FName>("FName")
        .Field<&TCustomer::FAge>("FAge")
        .Field<&TCustomer::FReferrer>("FReferrer");
    // Naming TCustomer as the base brings its fields in. They are written first, ahead of
    // "Discount".
    Sys::RegisterClass<TVipCustomer, TCustomer>("Shop.TVipCustomer").Field<&TVipCustomer::FDiscount>("FDiscount");
    Sys::RegisterClass<TOrderLine>("Shop.TOrderLine")
        .Field<&TOrderLine::FProduct>("FProduct")
        .Field<&TOrderLine::FQty>("FQty");
    // An attribute applies to the entry just before it in the chain: JsonIgnoreAttribute belongs
    // to FCache and JsonPropertyAttribute to "Note". Moving a line would silently change which
    // member is affected.
    Sys::RegisterClass<TOrder>("Shop.TOrder")
        .Field<&TOrder::FId>("FId")
        .Field<&TOrder::FCustomer>("FCustomer")
        .Field<&TOrder::FBillTo>("FBillTo")
        .Field<&TOrder::FLines>("FLines")
        .Field<&TOrder::FStatus>("FStatus")
        .Field<&TOrder::FPlaced>("FPlaced")
        .Field<&TOrder::FKey>("FKey")
        .Field<&TOrder::FData>("FData")
        .Field<&TOrder::FPaid>("FPaid")
        .Field<&TOrder::FCache>("FCache")
        .Attr<Trelk::JsonIgnoreAttribute>()
        .Field<&TOrder::FComment>("FComment")
        .Attr<Trelk::JsonIncludeAttribute>(Trelk::TInclusionMode::NonDefault)
        .Property<&TOrder::GetNote, &TOrder::SetNote>("Note")
        .Attr<Trelk::JsonPropertyAttribute>("note");
    Sys::RegisterRecord<TPoint>("Shop.TPoint").Field<&TPoint::X>("X");
    Sys::RegisterClass<TBasket>("Shop.TBasket")
        .Field<&TBasket::FLines>("FLines")
        .Field<&TBasket::FBaskets>("FBaskets")
        .Field<&TBasket::FFavourite>("FFavourite");
    // An attribute placed before the first field applies to the whole class, here the naming
    // strategy. The enumeration texts at the end belong to FState alone, so TStatus is still
    // written as "Shipped" in an order.
    Sys::RegisterClass<TTicket>("Shop.TTicket")
        .Attr<Trelk::JsonNamingStrategyAttribute>(std::make_shared<Trelk::TCamelCaseNamingStrategy>())
        .Field<&TTicket::FTitle>("FTitle")
        .Field<&TTicket::FState>("FState")
        .Attr<Trelk::JsonEnumValuesAttribute>(std::vector<std::string>{"open", "shipped"});
    const Sys::PTypeInfo Priority = Sys::RegisterEnumeration<TPriority>("Shop.TPriority", {"Low", "High"});
    // Attaches the texts to the enumeration type itself, so FKind and FPriority both use "low" and
    // "high" without attributes of their own. The const_cast is needed because the registered type
    // is handed out as const.
    Sys::Detail::TRttiBuild::AddAttribute(
        const_cast<Sys::TRttiType&>(*Priority),
        std::make_unique<Trelk::JsonEnumValuesAttribute>(std::vector<std::string>{"low", "high"}));
    Sys::RegisterSet<TLabels, TPriority>("Shop.TLabels");
    // The class leaves out default members, and the Always on FKind overrides that for this one
    // field.
    Sys::RegisterClass<TNote>("Shop.TNote")
        .Attr<Trelk::JsonIncludeAttribute>(Trelk::TInclusionMode::NonDefault)
        .Field<&TNote::FKind>("FKind")
        .Attr<Trelk::JsonIncludeAttribute>(Trelk::TInclusionMode::Always)
        .Field<&TNote::FText>("FText")
        .Field<&TNote::FPriority>("FPriority")
        .Field<&TNote::FLabels>("FLabels")
        .Field<&TNote::FNext>("FNext");
    return true;
  }();
  (void)Done;
}

}  // namespace Shop

namespace {

using namespace Shop;
using Trelk::TJsonDeserializer;
using Trelk::TJsonSerializer;
using Trelk::TTypeToken;

// A small order graph owned by the fixture: a VIP customer referenced twice and two lines.
class JsonModel : public ::testing::Test {
 protected:
  // Order holds the addresses of other fixture members, which live as long as the test. A new
  // fixture is built for each test, so tests may change these objects freely.
  void SetUp() override {
    Register();
    Ann.FName = "Ann";
    Ann.FAge = 40;
    Ann.FDiscount = 0.5;
    LineA.FProduct = "Pen";
    LineA.FQty = 2;
    LineB.FProduct = "Ink";
    LineB.FQty = 1;
    Lines.Add(&LineA);
    Lines.Add(&LineB);
    Order.FId = 10;
    Order.FCustomer = &Ann;
    // The same object as FCustomer, so by default the second mention is written as a reference.
    Order.FBillTo = &Ann;
    Order.FLines = &Lines;
    Order.FStatus = TStatus::Shipped;
    Order.FPlaced = Sys::EncodeDateTime(2024, 2, 29, 12, 30, 0, 0);
    Order.FKey = Sys::TGUID::Parse("{0123ABCD-4567-89AB-CDEF-0123456789AB}");
    Order.FData = {1, 2, 3};
    Order.FPaid = true;
    // Must not show up in the text, because the field is ignored. FComment stays empty and is left
    // out as well.
    Order.FCache = "scratch";
    Order.SetNote("rush");
  }

  // Uses a new serializer per call, so identifiers start at 1 again and texts from separate calls
  // can be compared.
  static std::string Write(const Sys::TValue& Value, Trelk::TJsonConverters* Converters = nullptr) {
    if (Converters) return TJsonSerializer(*Converters).Write(Value);
    return TJsonSerializer().Write(Value);
  }

  TVipCustomer Ann;
  TOrderLine LineA, LineB;
  Sys::TList<TOrderLine*> Lines;
  TOrder Order;
};

constexpr const char* OrderJson =
    R"({"$id":"1","Id":10,)"
    R"("Customer":{"$id":"2","$type":"Shop.TVipCustomer","Name":"Ann","Age":40,"Referrer":null,"Discount":0.5},)"
    R"("BillTo":{"$ref":"2"},)"
    R"("Lines":[{"$id":"3","Product":"Pen","Qty":2},{"$id":"4","Product":"Ink","Qty":1}],)"
    R"("Status":"Shipped","Placed":"2024-02-29T12:30:00.000","Key":"0123ABCD-4567-89AB-CDEF-0123456789AB",)"
    R"("Data":"AQID","Paid":true,"note":"rush"})";

TEST_F(JsonModel, WritesFieldsReferencesAndTypeAnnotations) {
  TJsonSerializer Serializer;
  EXPECT_EQ(Serializer.Write(Sys::TValue::From(&Order)), OrderJson);
  // Objects in the order they were finished: the customer once, each line, the order last.
  EXPECT_EQ(Serializer.WrittenObjects(), (std::vector<Sys::TObject*>{&Ann, &LineA, &LineB, &Order}));
}

TEST_F(JsonModel, ReadsTheModelBack) {
  // It frees the objects it created, so it has to outlive each use of Read below, including the
  // second writing.
  TJsonDeserializer Deserializer;
  const Sys::TValue Value = Deserializer.Read(OrderJson, TTypeToken::Of<TOrder>());
  auto* Read = Value.AsType<TOrder*>();
  ASSERT_NE(Read, nullptr);
  EXPECT_EQ(Read->FId, 10);
  auto* Vip = dynamic_cast<TVipCustomer*>(Read->FCustomer);
  ASSERT_NE(Vip, nullptr) << "the type annotation chose the subclass";
  EXPECT_EQ(Vip->FName, "Ann");
  EXPECT_EQ(Vip->FDiscount, 0.5);
  // Compares addresses: an equal copy of the customer would not be enough.
  EXPECT_EQ(Read->FBillTo, Read->FCustomer) << "the reference is the same object";
  ASSERT_NE(Read->FLines, nullptr);
  ASSERT_EQ(Read->FLines->Count(), 2);
  EXPECT_EQ(Read->FLines->Items(1)->FProduct, "Ink");
  EXPECT_EQ(Read->FStatus, TStatus::Shipped);
  EXPECT_DOUBLE_EQ(Read->FPlaced, Order.FPlaced);
  EXPECT_EQ(Read->FKey, Order.FKey);
  EXPECT_EQ(Read->FData, Order.FData);
  EXPECT_TRUE(Read->FPaid);
  EXPECT_EQ(Read->GetNote(), "rush");
  // The list is counted because TOrder holds it by a raw pointer and does not own it.
  EXPECT_EQ(Deserializer.CreatedObjects().size(), 5u) << "order, customer, list and two lines";

  // Written again, the copy gives the same text.
  EXPECT_EQ(Write(Value), OrderJson);
}

TEST_F(JsonModel, ReadsIntoAnExistingObject) {
  TOrderLine Line;
  Line.FQty = 9;
  // Names a class other than that of Line. Since the object already exists, the annotation neither
  // replaces it nor raises an error.
  Sys::TStringStream Stream(R"({"$type":"Shop.TOrder","Product":"Cap"})");
  Trelk::TJsonReader Reader(Stream);
  TJsonDeserializer Deserializer;
  // Fills the caller's object, so nothing is created and the deserializer has nothing of its own
  // to free.
  Deserializer.ReadInto(Reader, Line);
  EXPECT_EQ(Line.FProduct, "Cap");
  EXPECT_EQ(Line.FQty, 9) << "members absent from the text stay";
  EXPECT_TRUE(Deserializer.CreatedObjects().empty()) << "the given object keeps its class";
}

TEST_F(JsonModel, ReferenceAndTypeOptions) {
  Ann.FReferrer = &Ann;  // a cycle
  Trelk::TJsonConverters Converters;
  auto Factory = std::make_shared<Trelk::TJsonObjectConverterFactory>();
  Converters.AddFactory(Factory);
  // A reference is now written only for an object that is still being written. Ann's referrer is
  // Ann herself and becomes a "$ref", while BillTo comes after Ann is finished and is written out
  // again.
  Factory->SetInstanceRefSerialization(Trelk::TInstanceRefSerialization::IfRecursive);
  Factory->SetTypeAnnotation("@orvid.type");
  const std::string Text = Write(Sys::TValue::From(&Order), &Converters);
  const std::string AnnJson =
      R"({"$id":"2","@orvid.type":"Shop.TVipCustomer","Name":"Ann","Age":40,"Referrer":{"$ref":"2"},"Discount":0.5})";
  EXPECT_NE(Text.find(R"("Customer":)" + AnnJson), std::string::npos) << Text;
  // The second copy carries the same "$id" as the first, so the reader has to accept an identifier
  // that occurs twice.
  EXPECT_NE(Text.find(R"("BillTo":)" + AnnJson), std::string::npos) << "a repeat outside a cycle is written in full";

  // Changed after the registry has already written order lines, and it still has to take effect on
  // the next write.
  Factory->SetInstanceTypeSerialization(Trelk::TInstanceTypeSerialization::Always);
  EXPECT_TRUE(Write(Sys::TValue::From(&LineA), &Converters)
                  .starts_with(R"({"$id":"1","@orvid.type":"Shop.TOrderLine","Product")"));

  // Needs the same registry, because the type annotation has a name of its own in this text.
  TJsonDeserializer Deserializer(Converters);
  auto* Read = Deserializer.Read(Text, TTypeToken::Of<TOrder>()).AsType<TOrder*>();
  EXPECT_EQ(Read->FCustomer->FReferrer, Read->FCustomer) << "the cycle is closed again";
  EXPECT_NE(Read->FBillTo, Read->FCustomer) << "written twice, read as two objects";
}

TEST_F(JsonModel, ClassInclusionTypeTextsAndPlainTrees) {
  // The class leaves its default members out (the empty set too); FKind keeps its own
  // inclusion; enumerations take the texts their type carries.
  TNote Second;
  Second.FPriority = TPriority::High;
  TNote First;
  First.FNext = &Second;
  EXPECT_EQ(Write(Sys::TValue::From(&First)),
            R"({"$id":"1","Kind":"low","Next":{"$id":"2","Kind":"low","Priority":"high"}})");

  // Without an identifier annotation repeats are written in full, with no "$id" or "$ref".
  Trelk::TJsonConverters Converters;
  auto Factory = std::make_shared<Trelk::TJsonObjectConverterFactory>();
  Factory->SetIdAnnotation("");
  Converters.AddFactory(Factory);
  const std::string Text = Write(Sys::TValue::From(&Order), &Converters);
  // The type annotation remains without identifiers, because Ann is still a subclass object in a
  // member declared as TCustomer.
  const std::string AnnJson = R"({"$type":"Shop.TVipCustomer","Name":"Ann","Age":40,"Referrer":null,"Discount":0.5})";
  EXPECT_TRUE(Text.starts_with(R"({"Id":10,"Customer":)" + AnnJson + R"(,"BillTo":)" + AnnJson)) << Text;
  EXPECT_EQ(Text.find("$id"), std::string::npos);
}

TEST_F(JsonModel, MemberInclusionAndUnknownMembers) {
  Trelk::TJsonConverters Converters;
  auto Factory = std::make_shared<Trelk::TJsonObjectConverterFactory>();
  Converters.AddFactory(Factory);
  Order.FComment = "";
  // Both are cleared because the search for "Customer" below would also match the annotation
  // "Shop.TVipCustomer".
  Order.FCustomer = Order.FBillTo = nullptr;
  EXPECT_EQ(Write(Sys::TValue::From(&Order), &Converters).find("Comment"), std::string::npos);
  Order.FComment = "x";
  EXPECT_NE(Write(Sys::TValue::From(&Order), &Converters).find(R"("Comment":"x")"), std::string::npos);
  // By default a null member is written as null, like "Referrer" in the order text. From here on
  // it is left out, while a comment holding "x" stays.
  Factory->SetMemberInclusion(Trelk::TMemberInclusion::NonNull);
  const std::string NonNull = Write(Sys::TValue::From(&Order), &Converters);
  EXPECT_EQ(NonNull.find("Customer"), std::string::npos);
  EXPECT_NE(NonNull.find(R"("Comment":"x")"), std::string::npos);

  // The unknown member holds an object with an array inside. The reader has to skip that whole
  // value to find "Qty" after it.
  const char* Extra = R"({"Product":"Pen","Colour":{"a":[1,2]},"Qty":3})";
  TJsonDeserializer Lenient(Converters);
  EXPECT_EQ(Lenient.Read(Extra, TTypeToken::Of<TOrderLine>()).AsType<TOrderLine*>()->FQty, 3);
  // Set on the factory that the registry already holds, so the second deserializer picks it up
  // through the same registry.
  Factory->SetUnknownMemberHandling(Trelk::TUnknownMemberHandling::Error);
  TJsonDeserializer Strict(Converters);
  try {
    (void)Strict.Read(Extra, TTypeToken::Of<TOrderLine>());
    ADD_FAILURE();
  } catch (const Trelk::EJsonUnknownMember& E) {
    EXPECT_STREQ(E.what(), "Member \"Colour\" not found in class \"TOrderLine\"");
  }
}

TEST_F(JsonModel, HostileAnnotationsAreRefused) {
  // A null Message accepts whatever text the exception carries. 4294967296 is 2 to the power 32;
  // cut down to 32 bits it would become 0, so it must be refused. "Shop.TOrder" is a registered
  // type, but not a kind of customer.
  const struct {
    const char* Why;
    const char* Json;
    const char* Message;
  } Cases[] = {
      {"unknown type", R"({"$type":"No.Such","Name":"x"})", "Unknown type \"No.Such\""},
      {"type outside the expected hierarchy", R"({"$type":"Shop.TOrder"})",
       "Type \"Shop.TOrder\" is not a \"TCustomer\""},
      {"type after members", R"({"Name":"x","$type":"Shop.TVipCustomer"})",
       "The type annotation must precede the members of an object"},
      {"unknown reference", R"({"Name":"x","Referrer":{"$ref":"9"}})", "Unknown instance reference \"9\""},
      {"wrong value kind", R"({"Age":"old"})", nullptr},
      {"integer out of range", R"({"Age":4294967296})", "4294967296 is out of the range of type \"System.Integer\""},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Why);
    TJsonDeserializer Deserializer;  // frees whatever was created before the failure
    try {
      (void)Deserializer.Read(C.Json, TTypeToken::Of<TCustomer>());
      ADD_FAILURE() << "accepted";
    } catch (const Sys::Exception& E) {
      if (C.Message) {
        EXPECT_EQ(E.Message(), C.Message);
      }
    }
  }
  TJsonDeserializer Deserializer;
  try {
    (void)Deserializer.Read(R"({"$id":"1","Customer":{"$ref":"1"}})", TTypeToken::Of<TOrder>());
    ADD_FAILURE() << "an order accepted as customer";
  } catch (const Trelk::EJsonSerializationException& E) {
    EXPECT_EQ(E.Message(), "Instance \"1\" is not of class \"TCustomer\"");
  }
}

TEST_F(JsonModel, ObjectsInOwningListsHaveOneOwner) {
  {
    TJsonDeserializer Deserializer;  // frees what no list owns; the sanitizer sees any second free
    const Sys::TValue Value = Deserializer.Read(
        R"({"Lines":[{"$id":"2","Product":"Pen"},{"Product":"Ink"}],"Baskets":[{"Lines":[{"Product":"Cap"}]}],)"
        R"("Favourite":{"$ref":"2"}})",
        TTypeToken::Of<TBasket>());
    auto* Basket = Value.AsType<TBasket*>();
    ASSERT_EQ(Basket->FLines->Count(), 2);
    // The reference leads to the very object in the list, not to a copy.
    EXPECT_EQ(Basket->FFavourite, (*Basket->FLines)[0]);
    EXPECT_EQ((*(*Basket->FBaskets)[0]->FLines)[0]->FProduct, "Cap");
    // Lines and sub-baskets went to their owning lists, which leaves the outer basket as the one
    // object for the deserializer to free.
    ASSERT_EQ(Deserializer.CreatedObjects().size(), 1u);
    EXPECT_EQ(Deserializer.CreatedObjects()[0], Basket);
  }
  // Each text would give an object two owners or make a basket own itself, directly or through a
  // sub-basket. Freeing such a graph would release the same object twice or never end.
  const struct {
    const char* Why;
    const char* Json;
  } Cases[] = {
      {"one line in two owning lists", R"({"Lines":[{"$id":"2","Product":"Pen"},{"$ref":"2"}]})"},
      {"a basket inside itself", R"({"$id":"1","Baskets":[{"$ref":"1"}]})"},
      {"a basket inside its own sub-basket", R"({"$id":"1","Baskets":[{"Baskets":[{"$ref":"1"}]}]})"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Why);
    TJsonDeserializer Deserializer;
    EXPECT_THROW((void)Deserializer.Read(C.Json, TTypeToken::Of<TBasket>()), Trelk::EJsonSerializationException);
  }
}

TEST_F(JsonModel, AttributesShapeNames) {
  TTicket Ticket;
  Ticket.FTitle = "Late";
  Ticket.FState = TStatus::Shipped;
  const std::string Text = Write(Sys::TValue::From(&Ticket));
  // The naming strategy turns "FTitle" into "title", and the member's own texts turn Shipped into
  // "shipped".
  EXPECT_EQ(Text, R"({"$id":"1","title":"Late","state":"shipped"})");
  auto Back = Trelk::TJson::Deserialize<TTicket>(Text);
  EXPECT_EQ(Back->FTitle, "Late");
  EXPECT_EQ(Back->FState, TStatus::Shipped);
  // "lost" is not one of the member's texts, so it is refused and not mapped to a default value.
  EXPECT_THROW((void)Trelk::TJson::Deserialize<TTicket>(R"({"state":"lost"})"), Trelk::EJsonSerializationException);
}

TEST(JsonScalars, OneCallRoundTrips) {
  Register();
  // Values that are not objects are written bare, without identifier or braces. The quote inside
  // the string has to be escaped.
  EXPECT_EQ(Trelk::TJson::Serialize(std::string("a\"b")), R"("a\"b")");
  EXPECT_EQ(Trelk::TJson::Serialize(std::int64_t{-5}), "-5");
  EXPECT_EQ(Trelk::TJson::Serialize(Sys::TDate(36526)), R"("2000-01-01")");
  EXPECT_EQ(Trelk::TJson::Serialize(std::vector<std::int32_t>{1, 2}), "[1,2]");
  EXPECT_EQ(Trelk::TJson::Deserialize<std::vector<std::string>>(R"(["a","b"])"), (std::vector<std::string>{"a", "b"}));
  EXPECT_THROW((void)Trelk::TJson::Deserialize<std::vector<std::int32_t>>(R"([1,"x"])"), Sys::Exception);
  EXPECT_EQ(Trelk::TJson::Deserialize<std::int32_t>("42"), 42);
  EXPECT_EQ(Trelk::TJson::Deserialize<TStatus>(R"("shipped")"), TStatus::Shipped) << "names are case-insensitive";
  EXPECT_EQ(Trelk::TJson::Deserialize<Sys::Variant>("null").IsNull(), true);
  EXPECT_EQ(Trelk::TJson::Deserialize<Sys::TBytes>(R"("AQID")"), (Sys::TBytes{1, 2, 3}));
  // A second value after the first is an error, even though "1" alone would be valid.
  EXPECT_THROW((void)Trelk::TJson::Deserialize<std::int32_t>("1 2"), Sys::Exception);
}

// A date, time or date-time read from a number keeps to the years its ISO text can name.
TEST(JsonScalars, DateNumbersKeepToTheYears1To9999) {
  Register();
  // -693593 is the first day of year 1, and 2958465.5 below is noon on the last day of 9999.
  EXPECT_DOUBLE_EQ(Trelk::TJson::Deserialize<Sys::TDate>("-693593"), -693593);
  EXPECT_DOUBLE_EQ(Trelk::TJson::Deserialize<Sys::TTime>("0.75"), 0.75);
  EXPECT_DOUBLE_EQ(Trelk::TJson::Deserialize<Sys::TDateTime>("2958465.5"), 2958465.5);
  // The first two lie one day past either end; the others are far outside. A time is held to the
  // same range, although it needs no date.
  for (const char* Number : {"-693594", "2958466", "-1e9", "1e308"}) {
    SCOPED_TRACE(Number);
    EXPECT_THROW((void)Trelk::TJson::Deserialize<Sys::TDate>(Number), Trelk::EJsonSerializationException);
    EXPECT_THROW((void)Trelk::TJson::Deserialize<Sys::TTime>(Number), Trelk::EJsonSerializationException);
    EXPECT_THROW((void)Trelk::TJson::Deserialize<Sys::TDateTime>(Number), Trelk::EJsonSerializationException);
  }
}

// A factory added by the application is asked before the built-in ones.
class TUpperStringConverter : public Trelk::IJsonTypeConverter {
 public:
  void WriteJson(Trelk::TJsonWriter& Writer, const Sys::TValue& Value) override {
    Writer.WriteString(Sys::UpperCase(Value.AsString()));
  }
  void ReadJson(Trelk::TJsonReader& Reader, Sys::TValue& Value) override {
    Value = Sys::TValue::From(Sys::LowerCase(Reader.ReadString()));
  }
};

// Handles strings and declines other types by returning null, which lets the registry go on to the
// next factory. Asked counts the calls so that caching can be checked.
class TStringFactory : public Trelk::IJsonConverterFactory {
 public:
  std::shared_ptr<Trelk::IJsonTypeConverter> CreateConverter(Trelk::TJsonConverters&,
                                                             const TTypeToken& Token) override {
    ++Asked;
    if (Token.TypeInfo() != Sys::TypeInfo<std::string>()) return nullptr;
    return std::make_shared<TUpperStringConverter>();
  }
  int Asked = 0;
};

TEST(JsonConverters, RegistryOrderCachingAndMisses) {
  Register();
  Trelk::TJsonConverters Converters;
  auto Factory = std::make_shared<TStringFactory>();
  Converters.AddFactory(Factory);
  TOrderLine Line;
  Line.FProduct = "pen";
  // "Product" keeps its case: member names do not pass through the string converter, only values
  // do.
  EXPECT_EQ(TJsonSerializer(Converters).Write(Sys::TValue::From(&Line)), R"({"$id":"1","Product":"PEN","Qty":0})");
  const int AskedAfterFirst = Factory->Asked;
  (void)TJsonSerializer(Converters).Write(Sys::TValue::From(&Line));
  // The second serializer is new but shares the registry, so an unchanged count shows that the
  // converters are kept there.
  EXPECT_EQ(Factory->Asked, AskedAfterFirst) << "converters are kept per token";

  // Find reports a miss with null, while Get below raises an exception that names the type.
  EXPECT_EQ(Converters.Find(TTypeToken()), nullptr);
  try {
    (void)Converters.Get(TTypeToken(Sys::TypeInfo<TPoint>()));
    ADD_FAILURE();
  } catch (const Trelk::EJsonConverterNotFound& E) {
    EXPECT_STREQ(E.what(), "No JSON converter for type \"Shop.TPoint\"");
  }
  EXPECT_EQ(TTypeToken::Of<TOrderLine>(), TTypeToken(Sys::TypeInfo<TOrderLine>()));
  // The second type is part of a token's identity, so converters kept per token stay apart for the
  // two.
  EXPECT_NE(TTypeToken::Of<TOrderLine>(), TTypeToken(Sys::TypeInfo<TOrderLine>(), Sys::TypeInfo<std::string>()));
  EXPECT_EQ(TTypeToken::Of<TOrderLine>().GetClass(), Sys::TypeInfo<TOrderLine>());
  EXPECT_EQ(TTypeToken::Of<std::string>().GetClass(), nullptr);
}

TEST(JsonTreeHelpers, ReadTreesAndStringMap) {
  Register();
  Trelk::TJObject Object;
  Object.Add("n", std::int64_t{7});
  Object.Add("s", "x");
  Object.Add("b", true);
  // A null element still takes up its key. It is listed below and reads as an empty string.
  Object.Add("z", std::unique_ptr<Trelk::TJElement>());
  EXPECT_EQ(Trelk::JObjectKeys(Object), (std::vector<std::string>{"n", "s", "b", "z"}));
  EXPECT_EQ(Trelk::JToInt(Object.Get("n")), 7);
  EXPECT_EQ(Trelk::JToStr(Object.Get("s")), "x");
  EXPECT_TRUE(Trelk::JToBool(Object.Get("b")));
  EXPECT_EQ(Trelk::JToStr(Object.Get("z")), "");
  // A missing key gives 0 without an exception, so the result does not tell an absent member from
  // a zero.
  EXPECT_EQ(Trelk::JToInt(Object.Get("missing")), 0);
  EXPECT_EQ(Trelk::AsJObject(&Object), &Object);
  // The casts check the kind of element and give null on a mismatch; a null argument is passed
  // through as null.
  EXPECT_EQ(Trelk::AsJArray(&Object), nullptr);
  EXPECT_EQ(Trelk::AsJObject(nullptr), nullptr);

  // The map frees the objects it holds, so the ones created below are not deleted by the test.
  Trelk::TStringMap Map(true);
  auto* First = new TOrderLine;
  Map.Add("a", First);
  // A refused Add must leave the existing entry alone, since the following lines go on using
  // First.
  EXPECT_THROW(Map.Add("a", First), Sys::EListError);
  Map.AddOrSetValue("a", First);  // the same object again stays alive
  EXPECT_EQ(Map.GetItem("a"), First);
  // First must not be used after this line.
  Map.AddOrSetValue("a", new TOrderLine);  // frees First
  EXPECT_TRUE(Map.ContainsKey("a"));
  EXPECT_THROW((void)Map.GetItem("b"), Sys::EListError);
}

}  // namespace
