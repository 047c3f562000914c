/*
 * Exercises the run-time type helpers against a small model of classes, records and attributes
 * registered in RttiModel. The fixture registers the model before each test body, then looks up
 * the class of TItem, which many tests use as input or expected answer. The tests cover member
 * lookup and access, attributes, unwrapping of nullable and proxy records, and finding the element
 * type of a list from type information or from generic type names. Where the wording of an error
 * matters, the exception is caught and its message compared.
 */
#include "core/Trelk.Rtti.Utils.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/Sys.Collections.h"

namespace RttiModel {

class TMarkAttribute : public Sys::TCustomAttribute {};
class TSubMarkAttribute : public TMarkAttribute {};
class TOtherAttribute : public Sys::TCustomAttribute {};

class TItem : public Sys::TObject {
 public:
  std::string FName;
  std::int32_t FQty = 0;
};

// A field and a property of the same name.
class TNamed : public Sys::TObject {
 public:
  std::string Name = "field";
  [[nodiscard]] std::string GetName() const { return "property"; }
};

// These two add nothing of their own. They put one and two levels between a class and the list
// whose name carries the type argument.
class TItemList : public Sys::TObjectList<TItem> {};
class TItemListChild : public TItemList {};

// Wraps a pointer to the class. Placed inside TNullableItemProxy it gives two layers to peel off
// before TItem is reached.
struct TItemProxy {
  TItem* FValue = nullptr;
};
struct TNullableItemProxy {
  TItemProxy FValue;
  bool FHasValue = false;
};
struct TNullableInt {
  std::int32_t FValue = 0;
  bool FHasValue = false;
};

void Register() {
  // Register runs before every test of the fixture, and the static keeps the registrations to the
  // first call.
  static const bool Done = [] {
    Sys::RegisterClass<TMarkAttribute, Sys::TCustomAttribute>("RttiModel.TMarkAttribute");
    Sys::RegisterClass<TSubMarkAttribute, TMarkAttribute>("RttiModel.TSubMarkAttribute");
    Sys::RegisterClass<TOtherAttribute, Sys::TCustomAttribute>("RttiModel.TOtherAttribute");
    // An attribute belongs to whatever was registered just before it: the first Attr lands on the
    // class TItem, the second on FName, and FQty has none. Moving a line changes what the
    // attribute tests find.
    Sys::RegisterClass<TItem>("RttiModel.TItem")
        .Attr<TSubMarkAttribute>()
        .Field<&TItem::FName>("FName")
        .Attr<TMarkAttribute>()
        .Field<&TItem::FQty>("FQty");
    // "Name" is registered both as a field and as a property to set up the clash, while "Title"
    // reaches the same getter without one.
    Sys::RegisterClass<TNamed>("RttiModel.TNamed")
        .Field<&TNamed::Name>("Name")
        .Property<&TNamed::GetName>("Name")
        .Property<&TNamed::GetName>("Title");
    Sys::RegisterClass<TItemList, Sys::TObjectList<TItem>>("RttiModel.TItemList");
    Sys::RegisterClass<TItemListChild, TItemList>("RttiModel.TItemListChild");
    Sys::RegisterRecord<TItemProxy>("RttiModel.TItemProxy").Field<&TItemProxy::FValue>("FValue");
    Sys::RegisterRecord<TNullableItemProxy>("RttiModel.Nullable.TNullableItemProxy")
        .Field<&TNullableItemProxy::FValue>("FValue")
        .Field<&TNullableItemProxy::FHasValue>("FHasValue");
    Sys::RegisterRecord<TNullableInt>("RttiModel.Nullable.TNullableInt")
        .Field<&TNullableInt::FValue>("FValue")
        .Field<&TNullableInt::FHasValue>("FHasValue");
    return true;
  }();
  (void)Done;
}

}  // namespace RttiModel

namespace {

using namespace RttiModel;
using Trelk::TRttiUtils;

class RttiUtils : public ::testing::Test {
 protected:
  void SetUp() override {
    Register();
    // Has to follow Register, which supplies the type information for TItem.
    ItemClass = Sys::TypeInfo<TItem>()->AsInstance();
  }
  TRttiUtils& U = TRttiUtils::GetInstance();
  Sys::TClass ItemClass = nullptr;
};

TEST_F(RttiUtils, InstanceIsSharedAndSafeToCreateFromThreads) {
  TRttiUtils* Seen[2] = {};
  std::thread A([&] { Seen[0] = &TRttiUtils::GetInstance(); });
  std::thread B([&] { Seen[1] = &TRttiUtils::GetInstance(); });
  // Both threads are joined before Seen is read, so the comparisons do not race with the writes.
  A.join();
  B.join();
  EXPECT_EQ(Seen[0], Seen[1]);
  EXPECT_EQ(Seen[0], &U);
}

TEST_F(RttiUtils, MembersAndTheirValues) {
  const auto* NamedClass = Sys::TypeInfo<TNamed>()->AsInstance();
  const Sys::TRttiMember* Name = U.FindMember(NamedClass, "Name");
  ASSERT_NE(Name, nullptr);
  EXPECT_EQ(U.GetMemberKind(*Name), Trelk::TMemberKind::Field) << "a field wins over a property";
  EXPECT_EQ(U.GetMemberKind(U.GetMember(NamedClass, "Title")), Trelk::TMemberKind::Prop);
  EXPECT_EQ(U.FindMember(NamedClass, "Missing"), nullptr);

  try {
    (void)U.GetMember(NamedClass, "Missing");
    // Reached only when nothing was raised; without it a missing exception would let the test
    // pass.
    ADD_FAILURE();
  } catch (const Trelk::ERttiMemberNotFound& E) {
    EXPECT_STREQ(E.what(), "Member \"Missing\" not found on class \"TNamed\".");
  }

  TItem Item;
  const Sys::TRttiMember& Qty = U.GetMember(ItemClass, "FQty");
  EXPECT_EQ(U.GetMemberRttiType(Qty), Sys::TypeInfo<std::int32_t>());
  U.SetValue(Qty, &Item, Sys::TValue::From(7));
  EXPECT_EQ(Item.FQty, 7);
  EXPECT_EQ(U.GetValue(Qty, &Item).AsInteger(), 7);
  TNullableInt Record;
  const auto* NullableField = Sys::TypeInfo<TNullableInt>()->GetField("FValue");
  // The record does not descend from TObject, so it is passed by its plain address, whereas TItem
  // goes in as an object pointer.
  U.SetValue(*NullableField, static_cast<void*>(&Record), Sys::TValue::From(3));
  EXPECT_EQ(Record.FValue, 3);
}

TEST_F(RttiUtils, OtherMemberKindsAreRefused) {
  // A bare member object of a kind that is neither field nor property.
  struct TOddMember : Sys::TRttiMember {
    TOddMember() : Sys::TRttiMember("Odd", Sys::TMemberVisibility::mvPublic, nullptr) {}
  } Odd;
  try {
    (void)U.GetMemberKind(Odd);
    ADD_FAILURE();
  } catch (const Trelk::ERttiMemberNotFieldOrProperty& E) {
    EXPECT_STREQ(E.what(), "Unexpected member type.");
  }
  EXPECT_THROW((void)U.GetMemberRttiType(Odd), Trelk::ERttiMemberNotFieldOrProperty);
  TItem Item;
  // GetValue refuses the odd member with an assertion failure, not with the exception that the
  // kind and type queries raise.
  EXPECT_THROW((void)U.GetValue(Odd, &Item), Sys::EAssertionFailed);
}

TEST_F(RttiUtils, AttributesByClassIncludingDescendants) {
  const auto* Mark = Sys::TypeInfo<TMarkAttribute>()->AsInstance();
  const auto* Other = Sys::TypeInfo<TOtherAttribute>()->AsInstance();
  // TItem carries only TSubMarkAttribute, so asking for the base attribute must find the derived
  // one.
  EXPECT_NE(dynamic_cast<TSubMarkAttribute*>(U.GetAttribute(*ItemClass, Mark)), nullptr);
  EXPECT_EQ(U.GetAttribute(*ItemClass, Other), nullptr);
  TMarkAttribute* Found = nullptr;
  EXPECT_TRUE(U.TryGetAttribute(U.GetMember(ItemClass, "FName"), Found));
  // Found still points to the attribute of FName here. The failed lookup has to reset it to null,
  // so that no stale result is left behind.
  EXPECT_FALSE(U.TryGetAttribute(U.GetMember(ItemClass, "FQty"), Found));
  EXPECT_EQ(Found, nullptr);
}

TEST_F(RttiUtils, WrapperRecordsAndRealTypes) {
  const auto* NullableProxy = Sys::TypeInfo<TNullableItemProxy>();
  const auto* Proxy = Sys::TypeInfo<TItemProxy>();
  EXPECT_TRUE(U.IsNullable(NullableProxy));
  EXPECT_FALSE(U.IsNullable(Proxy));
  EXPECT_TRUE(U.IsProxy(Proxy));
  EXPECT_TRUE(U.IsProxy(NullableProxy)) << "substring of the simple name";
  EXPECT_FALSE(U.IsNullable(ItemClass));
  // Follows FValue twice: the nullable leads to TItemProxy, whose own FValue is a TItem pointer,
  // and that gives the class.
  EXPECT_EQ(U.GetRealType(NullableProxy), ItemClass) << "nullable of a proxy of a class";
  EXPECT_EQ(U.GetRealType(Sys::TypeInfo<TNullableInt>()), Sys::TypeInfo<std::int32_t>());
  EXPECT_EQ(U.GetRealType(ItemClass), ItemClass);
  EXPECT_TRUE(U.IsString(Sys::TValue::From("x")));
  EXPECT_FALSE(U.IsString(Sys::TValue::From(1)));
}

TEST_F(RttiUtils, SurroundedTypes) {
  const auto* ItemList = Sys::TypeInfo<TItemList>()->AsInstance();
  EXPECT_EQ(U.GetSurroundedType(Sys::TypeInfo<Sys::TObjectList<TItem>>()), ItemClass);
  EXPECT_EQ(U.GetSurroundedType(Sys::TypeInfo<Sys::TList<TItem*>>()), ItemClass);
  EXPECT_EQ(U.GetSurroundedClass(ItemList), ItemClass) << "a class derived from a list";
  // The search climbs the ancestors until one has a type argument: TItemListChild, TItemList, then
  // TObjectList of TItem.
  EXPECT_EQ(U.GetSurroundedClass(Sys::TypeInfo<TItemListChild>()->AsInstance()), ItemClass);
  // The message names TObject although TItem was passed, because the search had moved on to the
  // parent before it gave up.
  try {
    (void)U.GetSurroundedType(ItemClass);
    ADD_FAILURE();
  } catch (const Trelk::ECannotGetSurroundedType& E) {
    EXPECT_STREQ(E.what(), "Cannot get surrounded type of type \"TObject\". Type \"TObject\" must be a generic type.");
  }
  // The element type is found, but an integer is not a class, so GetSurroundedClass refuses it.
  try {
    (void)U.GetSurroundedClass(Sys::TypeInfo<Sys::TList<std::int32_t>>()->AsInstance());
    ADD_FAILURE();
  } catch (const Trelk::ERttiUtilsException& E) {
    EXPECT_STREQ(E.what(), "Invalid surrounded type: \"Integer\".");
  }
  EXPECT_THROW((void)U.GetSurroundedType(Sys::TypeInfo<TNullableInt>()), Sys::EInvalidCast);
}

TEST_F(RttiUtils, GenericNames) {
  using TParams = std::vector<std::string>;
  // Commas inside nested brackets do not split, and blanks are kept, as in " B". Empty brackets
  // give one empty parameter, a missing closing bracket ends at the end of the text, and a name
  // without brackets gives no parameters.
  const struct {
    const char* Name;
    TParams Expected;
  } Cases[] = {
      {"TDictionary<System.string,TList<Unit.TItem>>", {"System.string", "TList<Unit.TItem>"}},
      {"TPair<A, B>", {"A", " B"}},
      {"TList<>", {""}},
      {"TFoo<A", {"A"}},
      {"TPlain", {}},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    EXPECT_EQ(U.ExtractGenericParameters(C.Name), C.Expected);
  }

  EXPECT_EQ(U.ReplaceGenericParam("TPair<TFoo,TBar>", 1, "TBaz"), "TPair<TFoo,TBaz>");
  // The index selects a parameter's text, and the first place where that text occurs is replaced.
  // Index 1 picks the second TFoo, yet the first one changes.
  EXPECT_EQ(U.ReplaceGenericParam("TPair<TFoo,TFoo>", 1, "TBaz"), "TPair<TBaz,TFoo>") << "first occurrence";
  // An index outside the parameters, below or above, returns the name unchanged.
  EXPECT_EQ(U.ReplaceGenericParam("TPair<TFoo,TBar>", -1, "X"), "TPair<TFoo,TBar>");
  EXPECT_EQ(U.ReplaceGenericParam("TPair<TFoo,TBar>", 2, "X"), "TPair<TFoo,TBar>");

  const auto Types = U.ExtractGenericTypes("TPair<RttiModel.TItem,No.Such>");
  ASSERT_EQ(Types.size(), 2u);
  EXPECT_EQ(Types[0], ItemClass);
  // A name that cannot be resolved keeps its place as null, so positions still match the
  // parameters.
  EXPECT_EQ(Types[1], nullptr);

  const auto* ItemList = Sys::TypeInfo<TItemList>()->AsInstance();
  EXPECT_EQ(U.ExtractGenericTypes(ItemList), (std::vector<const Sys::TRttiType*>{ItemClass})) << "the parent's name";
  // Only the direct parent's name is examined, here TItemList, which has no brackets.
  // GetSurroundedClass climbs further and does find TItem for the same class.
  EXPECT_TRUE(U.ExtractGenericParameters(Sys::TypeInfo<TItemListChild>()->AsInstance()).empty())
      << "two levels below reaches a parent without arguments";
}

TEST_F(RttiUtils, GenericOf) {
  const auto* AnyList = Sys::TypeInfo<Sys::TList<std::int32_t>>()->AsInstance();
  const auto* ItemList = Sys::TypeInfo<TItemList>()->AsInstance();
  // The type arguments of the second class do not count: a list of TItem matches although AnyList
  // holds integers.
  EXPECT_TRUE(U.IsGenericOf(Sys::TypeInfo<Sys::TObjectList<TItem>>()->AsInstance(), AnyList));
  EXPECT_TRUE(U.IsGenericOf(ItemList, AnyList));
  EXPECT_FALSE(U.IsGenericOf(ItemClass, AnyList));
  // The casts give the null a type, which selects the overload; null is a generic of nothing and
  // raises no error.
  EXPECT_FALSE(U.IsGenericOf(static_cast<Sys::TClass>(nullptr), AnyList));
  EXPECT_FALSE(U.IsGenericOf(static_cast<const Sys::TRttiType*>(nullptr), "TList"));
  EXPECT_TRUE(U.IsGenericOf(ItemList, "TObjectList<"));
  EXPECT_TRUE(U.IsGenericOf(ItemList, "Sys.Collections.TList"));
  // When the text reaches into the argument list, that part has to match as well. The element here
  // is TItem from RttiModel, so "TList<System" fails while the bare list name above succeeds.
  EXPECT_FALSE(U.IsGenericOf(ItemList, "TList<System"));
}

}  // namespace
