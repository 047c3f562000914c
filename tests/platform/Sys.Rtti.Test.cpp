// Reflection of a small registered model: classes with inheritance, fields and
// properties, attributes, wrapper records, lists, an enumeration, and a service
// interface invoked through its descriptor and through a proxy.
#include "platform/Sys.Rtti.h"

#include <gtest/gtest.h>

#include <mutex>

#include "platform/Sys.Collections.h"
#include "platform/Sys.Streams.h"

namespace Demo {

using Sys::TObject;

// Holds no data: a look-up that finds an instance is the whole answer. TCustomer and IOrderService
// both carry it.
class EntityAttribute : public Sys::TCustomAttribute {};
class ColumnAttribute : public Sys::TCustomAttribute {
 public:
  // The strings given to Attr and ParamAttr in RegisterModel, such as "NAME" or "qty", end up in
  // FName, where the tests read them back.
  explicit ColumnAttribute(std::string Name) : FName(std::move(Name)) {}
  std::string FName;
};
// Inherits the constructor and adds nothing but its own type, which lets a test ask for
// ColumnAttribute and get this descendant.
class IdColumnAttribute : public ColumnAttribute {
 public:
  using ColumnAttribute::ColumnAttribute;
};

// Each instantiation is a type of its own to the registry, so RegisterModel has to register the
// one in use, Nullable<std::string>, under its own composed name.
template <class T>
struct Nullable {
  T FValue{};
  bool FHasValue = false;
};
template <class T>
struct Proxy {
  T FValue{};
};

enum class TStatus { Draft, Placed, Shipped };
// The defaulted comparison is what EXPECT_EQ needs to compare a set that has passed through a
// TValue with the original.
struct TStatusSet {
  unsigned Bits = 0;
  friend bool operator==(const TStatusSet&, const TStatusSet&) = default;
};

class TEntityBase : public TObject {
 public:
  std::int64_t FId = 0;
  std::string FNote;  // hidden by TCustomer::FNote
  [[nodiscard]] std::int64_t GetId() const { return FId; }
};

// SYS_CLASS makes TItem report its own descriptor. TSpecialItem inherits that code without
// repeating the macro, so the two classes together test that a descendant is not reported as its
// ancestor.
class TItem : public TEntityBase {
  SYS_CLASS(TItem)
 public:
  std::string FName;
};

class TCustomer : public TEntityBase {
 public:
  std::string FName;
  Nullable<std::string> FEmail;
  Proxy<TItem*> FFavourite;
  TStatus FStatus = TStatus::Draft;
  std::int16_t FRank = 0;
  // Hides the base field of the same name, yet both are registered, so the field list of TCustomer
  // contains "FNote" twice and a look-up by name has to choose between them.
  std::string FNote;
  // Created with the customer, so a new TCustomer has an empty list and not a null one. The
  // unique_ptr also makes TCustomer non-copyable and is the case behind the owning-field tests.
  std::unique_ptr<Sys::TObjectList<TItem>> FItems = std::make_unique<Sys::TObjectList<TItem>>();
  [[nodiscard]] const std::string& GetName() const { return FName; }
  // The prefix shows which path a write took: "Bob" through the property is stored as "set:Bob",
  // while a write to the field itself stores the text unchanged.
  void SetName(const std::string& Value) { FName = "set:" + Value; }
};

// Must stay out of RegisterModel: the tests expect a null descriptor for it.
class TNotRegistered : public TObject {};
class TSpecialItem : public TItem {};  // registered, without its own SYS_CLASS

// Registered with its one method but without a proxy class, which is why CreateProxy on it is
// expected to throw.
class IBase {
 public:
  virtual ~IBase() = default;
  virtual std::string Ping() = 0;
};

class IOrderService : public IBase {
 public:
  // The two reference kinds are reflected differently: the const reference becomes a pmConst
  // parameter and the plain reference a pmVar one, whose new value is copied back after a call.
  virtual std::int32_t PlaceOrder(const std::string& Item, std::int32_t& Quantity) = 0;
  // Name has the same C++ form as Quantity above. Only the Out("Name") marker in the registration
  // turns it into a pmOut parameter.
  virtual bool Find(std::int32_t Id, std::string& Name) = 0;
  virtual void Attach(TItem* Item) = 0;
};

// Derives from both TObject and the interface: the first lets the registry create and identify it,
// the second supplies the methods that Invoke calls.
class TOrderService : public TObject, public IOrderService {
 public:
  std::string Ping() override { return "pong"; }
  // Result and write-back differ, so a test can tell them apart: "abc" with quantity 5 returns 3,
  // the length, and leaves 10 in Quantity.
  std::int32_t PlaceOrder(const std::string& Item, std::int32_t& Quantity) override {
    Quantity *= 2;
    return static_cast<std::int32_t>(Item.size());
  }
  // Name is filled whatever the result is: Id 7 gives "item7" and true, Id 0 would give "item0"
  // and false.
  bool Find(std::int32_t Id, std::string& Name) override {
    Name = "item" + std::to_string(Id);
    return Id > 0;
  }
  // Writes through the pointer, so the change shows in the caller's own item. Item must not be
  // null.
  void Attach(TItem* Item) override { Item->FName = "attached"; }
};

// Repeats the signatures of IOrderService, Ping from IBase included, since a class can be
// instantiated only when every inherited pure virtual function is implemented. A method added to
// the interface needs a line here as well as in RegisterModel.
SYS_PROXY_BEGIN(TOrderServiceProxy, IOrderService)
SYS_PROXY_METHOD(std::string, Ping, ())
SYS_PROXY_METHOD(std::int32_t, PlaceOrder, (const std::string&, std::int32_t&))
SYS_PROXY_METHOD(bool, Find, (std::int32_t, std::string&))
SYS_PROXY_METHOD(void, Attach, (TItem*))
SYS_PROXY_END()

void RegisterModel() {
  // SetUp calls this before each test in the fixture, while the descriptors live for the whole
  // process, so the registration must run a single time.
  static std::once_flag Once;
  std::call_once(Once, [] {
    using namespace Sys;
    // Order matters in this block. Ancestors come before their descendants, and TItem comes before
    // the Proxy record whose name is built from its descriptor, because TypeInfo gives null for a
    // class that is not registered.
    RegisterClass<EntityAttribute, TCustomAttribute>("Demo.Attributes.EntityAttribute");
    RegisterClass<ColumnAttribute, TCustomAttribute>("Demo.Attributes.ColumnAttribute");
    RegisterClass<IdColumnAttribute, ColumnAttribute>("Demo.Attributes.IdColumnAttribute");
    // The names are listed in the order of the enumerators, so position 0 is Draft, 1 is Placed
    // and 2 is Shipped. Keep both lists in step.
    RegisterEnumeration<TStatus>("Demo.Entities.TStatus", {"Draft", "Placed", "Shipped"});
    RegisterSet<TStatusSet, TStatus>("Demo.Entities.TStatusSet");
    // An Attr belongs to the entry just before it: "ID" goes to FId, not to the class. Id is
    // registered with a getter alone, which makes it read-only.
    RegisterClass<TEntityBase>("Demo.Entities.TEntityBase")
        .Field<&TEntityBase::FId>("FId")
        .Attr<IdColumnAttribute>("ID")
        .Field<&TEntityBase::FNote>("FNote")
        .Property<&TEntityBase::GetId>("Id");
    RegisterClass<TItem, TEntityBase>("Demo.Entities.TItem").Field<&TItem::FName>("FName");
    RegisterClass<TSpecialItem, TItem>("Demo.Entities.TSpecialItem");
    // GenericTypeName joins the base name and the argument's qualified name, here into
    // "Demo.Types.Nullable<System.string>", and the name test expects exactly this text.
    RegisterRecord<Nullable<std::string>>(GenericTypeName("Demo.Types.Nullable", {TypeInfo<std::string>()}))
        .Field<&Nullable<std::string>::FValue>("FValue")
        .Field<&Nullable<std::string>::FHasValue>("FHasValue");
    // The argument is the descriptor of TItem although the field holds a TItem*: a class and a
    // pointer to it share one descriptor.
    RegisterRecord<Proxy<TItem*>>(GenericTypeName("Demo.Types.Proxy", {TypeInfo<TItem>()}))
        .Field<&Proxy<TItem*>::FValue>("FValue");
    // EntityAttribute follows RegisterClass directly and so describes the class, while "NAME"
    // follows FName and describes that field. Rank names the field FRank as both getter and
    // setter, so it needs no accessor methods.
    RegisterClass<TCustomer, TEntityBase>("Demo.Entities.TCustomer")
        .Attr<EntityAttribute>()
        .Field<&TCustomer::FName>("FName")
        .Attr<ColumnAttribute>("NAME")
        .Field<&TCustomer::FEmail>("FEmail")
        .Field<&TCustomer::FFavourite>("FFavourite")
        .Field<&TCustomer::FStatus>("FStatus")
        .Field<&TCustomer::FRank>("FRank")
        .Field<&TCustomer::FNote>("FNote")
        .Field<&TCustomer::FItems>("FItems")
        .Property<&TCustomer::GetName, &TCustomer::SetName>("Name", TMemberVisibility::mvPublished)
        .Property<&TCustomer::FRank, &TCustomer::FRank>("Rank");
    RegisterInterface<IBase>("Demo.Services.IBase", "{00000000-0000-0000-C000-000000000046}")
        .Method<&IBase::Ping>("Ping");
    // Attributes again bind by position: EntityAttribute to the interface, "post" to PlaceOrder.
    // ParamAttr picks its parameter by name, so "Quantity" must match the name in the list given
    // to Method.
    RegisterInterface<IOrderService>("Demo.Services.IOrderService", "{9A5E3C1D-2B4F-4E6A-8C7D-1F2E3D4C5B6A}")
        .Ancestor<IBase>()
        .Attr<EntityAttribute>()
        .Method<&IOrderService::PlaceOrder>("PlaceOrder", {"Item", "Quantity"})
        .Attr<ColumnAttribute>("post")
        .ParamAttr<ColumnAttribute>("Quantity", "qty")
        .Method<&IOrderService::Find>("Find", {"Id", Out("Name")})
        .Method<&IOrderService::Attach>("Attach", {"Item"})
        .Proxy<TOrderServiceProxy>();
    // This link is what ToInterface, Invoke on an object and GetImplementingClasses rely on. It
    // also makes the class count as an implementer of IBase, the ancestor.
    RegisterClass<TOrderService>("Demo.Services.TOrderService").Implements<IOrderService>();
  });
}

}  // namespace Demo

namespace {

using namespace Demo;
using Sys::TValue;

// Base fixture: SetUp makes sure the model is registered before a test body asks for a descriptor.
// Tests outside it must do their own registration.
class Rtti : public ::testing::Test {
 protected:
  void SetUp() override { RegisterModel(); }
  Sys::TRttiContext Ctx;
};

// Takes a range of member pointers and keeps its order, so comparing the result with a list of
// names checks order and duplicates as well as content.
std::vector<std::string> Names(auto Members) {
  std::vector<std::string> Result;
  for (const auto* M : Members) Result.push_back(M->Name());
  return Result;
}

TEST_F(Rtti, NamesAndLookupByQualifiedName) {
  struct Case {
    Sys::PTypeInfo Type;
    const char* Qualified;
    const char* Simple;
  };
  // The simple name drops only the outer unit and leaves type arguments qualified:
  // "Demo.Types.Nullable<System.string>" shortens to "Nullable<System.string>".
  const Case Cases[] = {
      {Sys::TypeInfo<std::int32_t>(), "System.Integer", "Integer"},
      {Sys::TypeInfo<std::string>(), "System.string", "string"},
      {Sys::TypeInfo<Sys::TDate>(), "System.TDate", "TDate"},
      {Sys::TypeInfo<TCustomer>(), "Demo.Entities.TCustomer", "TCustomer"},
      {Sys::TypeInfo<Nullable<std::string>>(), "Demo.Types.Nullable<System.string>", "Nullable<System.string>"},
      {Sys::TypeInfo<Sys::TList<TItem*>>(), "Sys.Collections.TList<Demo.Entities.TItem>", "TList<Demo.Entities.TItem>"},
      {Sys::TypeInfo<std::vector<std::int32_t>>(), "System.TArray<System.Integer>", "TArray<System.Integer>"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Qualified);
    // Stops the test here on a missing descriptor, since the next line would dereference null.
    ASSERT_NE(C.Type, nullptr);
    EXPECT_EQ(C.Type->QualifiedName(), C.Qualified);
    EXPECT_EQ(C.Type->Name(), C.Simple);
    // Compares pointers: a look-up by name must return the very descriptor that TypeInfo returns,
    // as the other tests compare types by address.
    EXPECT_EQ(Ctx.FindType(C.Qualified), C.Type);
  }
  EXPECT_EQ(Sys::TypeInfo<TCustomer>()->UnitName(), "Demo.Entities");
  // Type names differ here from member names, which are found whatever their case, as the look-ups
  // of "fnote" and "find" show.
  EXPECT_EQ(Ctx.FindType("Demo.Entities.tcustomer"), nullptr) << "qualified names are case-sensitive";
  EXPECT_EQ(Ctx.FindType("Demo.Entities.TMissing"), nullptr);
  EXPECT_EQ(Sys::TypeInfo<TNotRegistered>(), nullptr);
}

TEST_F(Rtti, TypeKindsAndOrdinalWidths) {
  EXPECT_EQ(Sys::TypeInfo<std::int16_t>()->AsOrdinal()->OrdType(), Sys::TOrdType::SWord);
  EXPECT_EQ(Sys::TypeInfo<std::uint32_t>()->AsOrdinal()->OrdType(), Sys::TOrdType::ULong);
  // The unsigned 64-bit type has no kind of its own and is reported as Int64.
  EXPECT_EQ(Sys::TypeInfo<std::uint64_t>()->TypeKind(), Sys::TTypeKind::Int64);
  EXPECT_EQ(Sys::TypeInfo<Sys::Currency>()->TypeKind(), Sys::TTypeKind::Currency);
  EXPECT_EQ(Sys::TypeInfo<float>()->AsFloat()->FloatType(), Sys::TFloatType::Single);
  EXPECT_EQ(Sys::TypeInfo<TStatus>()->TypeKind(), Sys::TTypeKind::Enumeration);
  EXPECT_EQ(Sys::TypeInfo<Sys::TGUID>()->TypeKind(), Sys::TTypeKind::Record);
  // A shared_ptr to an interface is reflected as the interface, which is how a service value is
  // held and passed.
  EXPECT_EQ(Sys::TypeInfo<std::shared_ptr<IOrderService>>()->TypeKind(), Sys::TTypeKind::Interface);
  EXPECT_EQ(Sys::TypeInfo<Sys::TClass>()->TypeKind(), Sys::TTypeKind::ClassRef);
  EXPECT_NE(Sys::TypeInfo<Sys::TDateTime>(), Sys::TypeInfo<Sys::TDate>());
  EXPECT_NE(Sys::TypeInfo<Sys::TDateTime>(), Sys::TypeInfo<double>());
  // A conversion to the wrong kind of descriptor throws and does not return null, so callers test
  // the kind first if they are unsure.
  EXPECT_THROW((void)Sys::TypeInfo<std::int32_t>()->AsInstance(), Sys::EInvalidCast);
}

TEST_F(Rtti, ClassesInheritAndCreate) {
  const Sys::TClass Customer = Sys::TypeInfo<TCustomer>()->AsInstance();
  const Sys::TClass Base = Sys::TypeInfo<TEntityBase>()->AsInstance();
  EXPECT_EQ(Customer->Parent(), Base);
  // TEntityBase was registered without naming an ancestor, and its parent is then System.TObject.
  EXPECT_EQ(Base->Parent()->QualifiedName(), "System.TObject");
  EXPECT_TRUE(Customer->InheritsFrom(Base));
  EXPECT_FALSE(Base->InheritsFrom(Customer));

  std::unique_ptr<TObject> Obj = Customer->CreateInstance();
  // The instance arrives as a TObject pointer, so the cast confirms that a real TCustomer was
  // built and not just an object of some base.
  ASSERT_NE(dynamic_cast<TCustomer*>(Obj.get()), nullptr);
  EXPECT_EQ(Obj->ClassType(), Customer) << "found by dynamic type";
  EXPECT_EQ(Obj->ClassName(), "TCustomer");
  EXPECT_TRUE(Obj->InheritsFrom(Base));
  TItem Item;
  EXPECT_EQ(Item.ClassType(), Sys::TypeInfo<TItem>()) << "SYS_CLASS answers directly";
  TSpecialItem Special;
  EXPECT_EQ(Special.ClassType(), Sys::TypeInfo<TSpecialItem>()) << "not the ancestor's SYS_CLASS answer";
  TNotRegistered Plain;
  EXPECT_EQ(Plain.ClassType(), nullptr);
  // Without a descriptor the name still comes from the C++ type, with the namespace removed.
  EXPECT_EQ(Plain.ClassName(), "TNotRegistered");
}

TEST_F(Rtti, FieldsComeBeforePropertiesInDeclaredOrderBaseFirst) {
  const Sys::PTypeInfo Customer = Sys::TypeInfo<TCustomer>();
  // FNote appears at positions 1 and 7: first the one from TEntityBase, then the one from
  // TCustomer that hides it.
  EXPECT_EQ(Names(Customer->GetFields()), (std::vector<std::string>{"FId", "FNote", "FName", "FEmail", "FFavourite",
                                                                    "FStatus", "FRank", "FNote", "FItems"}));
  EXPECT_EQ(Names(Customer->GetProperties()), (std::vector<std::string>{"Id", "Name", "Rank"}));
  EXPECT_EQ(Customer->GetField("fnote")->Parent(), Customer) << "the most derived member wins";
  EXPECT_EQ(Customer->GetField("FId")->Parent(), Sys::TypeInfo<TEntityBase>());
  EXPECT_EQ(Customer->GetField("Missing"), nullptr);
  EXPECT_EQ(Customer->GetProperty("Name")->Visibility(), Sys::TMemberVisibility::mvPublished);
  // The registration gave this field no visibility, so it shows the default for fields.
  EXPECT_EQ(Customer->GetField("FName")->Visibility(), Sys::TMemberVisibility::mvPrivate);
  EXPECT_EQ(Customer->GetField("FEmail")->FieldType(), Sys::TypeInfo<Nullable<std::string>>());
  EXPECT_EQ(Customer->GetField("FItems")->FieldType(), Sys::TypeInfo<Sys::TObjectList<TItem>>());
}

TEST_F(Rtti, FieldAndPropertyAccessThroughValues) {
  TCustomer C;
  C.FId = 42;
  const Sys::PTypeInfo Type = Sys::TypeInfo<TCustomer>();
  // Reading works through a pointer to const, whereas the SetValue calls below pass the customer
  // as mutable.
  const TObject* Obj = &C;
  EXPECT_EQ(Type->GetField("FId")->GetValue(Obj).AsInt64(), 42);
  Type->GetField("FName")->SetValue(&C, TValue::From("Ann"));
  EXPECT_EQ(C.FName, "Ann");
  Type->GetProperty("Name")->SetValue(&C, TValue::From("Bob"));
  EXPECT_EQ(C.FName, "set:Bob") << "the setter ran";
  EXPECT_EQ(Type->GetProperty("Name")->GetValue(&C).AsString(), "set:Bob");
  EXPECT_EQ(Type->GetProperty("Id")->GetValue(&C).AsInt64(), 42);
  EXPECT_THROW(Type->GetProperty("Id")->SetValue(&C, TValue::From(1)), Sys::EPropReadOnly);

  // Values convert to the member's type, with range checks.
  Type->GetProperty("Rank")->SetValue(&C, TValue::From(std::int64_t(7)));
  EXPECT_EQ(C.FRank, 7);
  // 70000 is above 32767, the largest 16-bit signed value, so the conversion is refused and not
  // cut down to fit.
  EXPECT_THROW(Type->GetField("FRank")->SetValue(&C, TValue::From(70000)), Sys::EInvalidCast);
  // Numbers are not turned into text implicitly, even though the target could hold the digits.
  EXPECT_THROW(Type->GetField("FName")->SetValue(&C, TValue::From(5)), Sys::EInvalidCast);
  EXPECT_EQ(C.FRank, 7) << "a refused value leaves the field alone";

  Type->GetField("FStatus")->SetValue(&C, TValue::From(TStatus::Shipped));
  EXPECT_EQ(C.FStatus, TStatus::Shipped);
  EXPECT_EQ(Type->GetField("FStatus")->GetValue(&C).ToString(), "Shipped");

  const TValue Items = Type->GetField("FItems")->GetValue(&C);
  // The value only refers to the list. C.FItems remains the owner, so Items must not be used to
  // free it, and writing the reference back is refused below.
  EXPECT_EQ(Items.AsObject(), C.FItems.get()) << "an owning field is read as the object it owns";
  EXPECT_THROW(Type->GetField("FItems")->SetValue(&C, Items), Sys::EInvalidOpException);
}

TEST_F(Rtti, AttributesAreFoundByClassOrAncestor) {
  const Sys::PTypeInfo Customer = Sys::TypeInfo<TCustomer>();
  const Sys::TClass Column = Sys::TypeInfo<ColumnAttribute>()->AsInstance();
  EXPECT_NE(Customer->GetAttribute<EntityAttribute>(), nullptr);
  // The ColumnAttribute on the field FName does not count for the class: a look-up covers only the
  // entity it is called on.
  EXPECT_EQ(Customer->GetAttribute(Column), nullptr);
  EXPECT_EQ(Customer->GetField("FName")->GetAttribute<ColumnAttribute>()->FName, "NAME");
  // IdColumnAttribute inherits from ColumnAttribute: the by-class look-up finds it.
  auto* Id = Customer->GetField("FId")->GetAttribute(Column);
  ASSERT_NE(Id, nullptr);
  EXPECT_EQ(Id->ClassName(), "IdColumnAttribute");
  // Asking for the exact class and asking for its ancestor return the same attribute object, not
  // two copies.
  EXPECT_EQ(Customer->GetField("FId")->GetAttribute(Sys::TypeInfo<IdColumnAttribute>()->AsInstance()), Id);
  // The look-up finds TCustomer's own FNote, which was registered without attributes.
  EXPECT_EQ(Customer->GetField("FNote")->GetAttributes().size(), 0u);

  // An exact comparison, so registering a further class with EntityAttribute means extending the
  // expected list. IOrderService carries the attribute too but is no class.
  EXPECT_EQ(Ctx.GetClassesWithAttribute<EntityAttribute>(), std::vector<Sys::TClass>{Customer->AsInstance()});
  EXPECT_EQ(Ctx.GetClassesWithAttribute(Sys::TypeInfo<EntityAttribute>()->AsInstance()),
            std::vector<Sys::TClass>{Customer->AsInstance()})
      << "interfaces with the attribute are not classes";
}

TEST_F(Rtti, WrapperRecordsAreReadAndWrittenThroughTheirFields) {
  TCustomer C;
  C.FEmail = {"a@b.c", true};
  const Sys::PTypeInfo Type = Sys::TypeInfo<TCustomer>();
  const Sys::TRttiField* Email = Type->GetField("FEmail");
  const Sys::PTypeInfo Wrapper = Email->FieldType();
  ASSERT_TRUE(Wrapper->IsRecord());
  EXPECT_NE(Wrapper->QualifiedName().find("Nullable"), std::string::npos);
  EXPECT_EQ(Names(Wrapper->GetFields()), (std::vector<std::string>{"FValue", "FHasValue"}));

  // V holds a copy of the record. Changes to it reach the customer only when SetValue writes the
  // whole record back further down.
  TValue V = Email->GetValue(&C);
  const Sys::TRttiField* Value = Wrapper->GetField("FValue");
  // The field descriptor of a record takes the address of the record itself, and here that is the
  // storage inside V.
  EXPECT_EQ(Value->GetValue(V.GetReferenceToRawData()).AsString(), "a@b.c");

  // Writing into the boxed record must not touch copies of the value.
  const TValue Copy = V;
  // Copy was made from V before this write, so asking for mutable data must give V storage of its
  // own. Otherwise the flag would turn false in Copy as well.
  Wrapper->GetField("FHasValue")->SetValue(V.GetMutableRawData(), TValue::From(false));
  EXPECT_TRUE(Copy.AsType<Nullable<std::string>>().FHasValue);
  Email->SetValue(&C, V);
  EXPECT_FALSE(C.FEmail.FHasValue);

  // A record made from nothing: default value, filled field by field.
  TValue Fresh = TValue::Default(Wrapper);
  // Fresh needs no C++ instance as a source: the descriptor alone is enough to build a record and
  // fill it.
  Value->SetValue(Fresh.GetMutableRawData(), TValue::From("x"));
  EXPECT_EQ(Fresh.AsType<Nullable<std::string>>().FValue, "x");

  const Sys::PTypeInfo ProxyType = Type->GetField("FFavourite")->FieldType();
  EXPECT_NE(ProxyType->Name().find("Proxy"), std::string::npos);
  // The field is a TItem*, and its type is reported as the class TItem.
  EXPECT_EQ(ProxyType->GetField("FValue")->FieldType(), Sys::TypeInfo<TItem>());
}

TEST_F(Rtti, ListsKnowTheirElementType) {
  const Sys::PTypeInfo ObjectList = Sys::TypeInfo<Sys::TObjectList<TItem>>();
  const Sys::PTypeInfo List = Sys::TypeInfo<Sys::TList<TItem*>>();
  EXPECT_EQ(ObjectList->Name(), "TObjectList<Demo.Entities.TItem>");
  EXPECT_EQ(ObjectList->BaseType(), List) << "TObjectList<T> descends from TList<T>";
  EXPECT_EQ(ObjectList->AsInstance()->ListElementType(), Sys::TypeInfo<TItem>());
  EXPECT_EQ(Sys::TypeInfo<Sys::TList<std::int32_t>>()->AsInstance()->ListElementType(), Sys::TypeInfo<std::int32_t>());

  // Items through the list operations, as list adapters use them.
  std::unique_ptr<TObject> Made = ObjectList->AsInstance()->CreateInstance();
  // The operations belong to the list class and hold no instance, so the list is passed in with
  // each call.
  const Sys::TListOps* Ops = ObjectList->AsInstance()->ListOps();
  // The raw pointer is kept to check that the list returns this same object and not a copy.
  auto* Item = new TItem;
  Ops->Add(Made.get(), TValue::From(Item));
  EXPECT_EQ(Ops->Count(Made.get()), 1);
  EXPECT_EQ(Ops->GetItem(Made.get(), 0).AsType<TItem*>(), Item);
  // Valid indexes run from 0 to Count - 1. With one item, 1 is already outside.
  EXPECT_THROW((void)Ops->GetItem(Made.get(), 1), Sys::EListIndexError);
  EXPECT_EQ(Made->ClassType(), ObjectList);
}

TEST_F(Rtti, Enumerations) {
  const Sys::PTypeInfo Status = Sys::TypeInfo<TStatus>();
  EXPECT_EQ(Sys::GetEnumName(Status, 1), "Placed");
  // Names cover the values 0 to 2. The first value past them gives an empty name and no exception.
  EXPECT_EQ(Sys::GetEnumName(Status, 3), "");
  EXPECT_EQ(Sys::GetEnumValue(Status, "shipped"), 2);
  // An unknown name gives -1, which callers must check before using the result as an ordinal.
  EXPECT_EQ(Sys::GetEnumValue(Status, "Lost"), -1);
  EXPECT_EQ(Sys::GetEnumName(Sys::TypeInfo<bool>(), 1), "True");
  // An integer converts by its ordinal, so 1 becomes Placed.
  EXPECT_EQ(TValue::From(1).AsType<TStatus>(), TStatus::Placed);

  const Sys::PTypeInfo Set = Sys::TypeInfo<TStatusSet>();
  EXPECT_EQ(Set->TypeKind(), Sys::TTypeKind::Set);
  EXPECT_EQ(Set->AsSet()->ElementType(), Status);
  // 5 has bits 0 and 2 set, and both must survive the trip through TValue.
  EXPECT_EQ(TValue::From(TStatusSet{5}).AsType<TStatusSet>(), TStatusSet{5});
}

class OrderServiceTest : public Rtti {
 protected:
  // Looked up on each call and not kept in a member: the fixture is constructed before SetUp, when
  // the model may not be registered yet.
  const Sys::TRttiInterfaceType* Intf() { return Sys::TypeInfo<IOrderService>()->AsInterface(); }
  TValue NewService() {
    const Sys::TClass Impl = Sys::TypeInfo<TOrderService>()->AsInstance();
    // The new object is handed straight to ToInterface, so the returned value is all a test holds
    // of the service.
    return Impl->ToInterface(Impl->CreateInstance(), Intf());
  }
};

TEST_F(OrderServiceTest, InterfaceDescription) {
  const Sys::TRttiInterfaceType* I = Intf();
  EXPECT_EQ(I->GUID().ToString(), "{9A5E3C1D-2B4F-4E6A-8C7D-1F2E3D4C5B6A}");
  EXPECT_EQ(I->Ancestor(), Sys::TypeInfo<IBase>());
  // Methods of the ancestor come first, followed by the interface's own in the order of
  // registration.
  EXPECT_EQ(Names(I->GetMethods()), (std::vector<std::string>{"Ping", "PlaceOrder", "Find", "Attach"}));
  const Sys::TRttiMethod* Find = I->GetMethod("find");
  ASSERT_NE(Find, nullptr);
  EXPECT_EQ(Find->ReturnType(), Sys::TypeInfo<bool>());
  // A void method has a null return type, so ReturnType must be checked before it is dereferenced.
  EXPECT_EQ(I->GetMethod("Attach")->ReturnType(), nullptr);
  const auto& P = I->GetMethod("PlaceOrder")->GetParameters();
  EXPECT_EQ(P[0]->Mode(), Sys::TParamMode::pmConst);
  EXPECT_EQ(P[0]->ParamType(), Sys::TypeInfo<std::string>());
  EXPECT_EQ(P[1]->Mode(), Sys::TParamMode::pmVar);
  // "qty" sits on the parameter and "post" on the method. Both are ColumnAttribute, so this pair
  // shows that they are kept apart.
  EXPECT_EQ(P[1]->GetAttribute<ColumnAttribute>()->FName, "qty");
  EXPECT_EQ(Find->GetParameters()[0]->Mode(), Sys::TParamMode::pmValue);
  EXPECT_EQ(Find->GetParameters()[1]->Mode(), Sys::TParamMode::pmOut);
  EXPECT_TRUE(I->HasAttribute<EntityAttribute>());
  EXPECT_EQ(I->GetMethod("PlaceOrder")->GetAttribute<ColumnAttribute>()->FName, "post");

  const auto Interfaces = Ctx.GetInterfaceTypes();
  // Searches instead of comparing the whole list, because other interfaces are registered in the
  // same process.
  EXPECT_NE(std::find(Interfaces.begin(), Interfaces.end(), I), Interfaces.end());
  EXPECT_EQ(I->GetImplementingClasses(), std::vector<Sys::TClass>{Sys::TypeInfo<TOrderService>()->AsInstance()});
  EXPECT_EQ(Sys::TypeInfo<IBase>()->AsInterface()->GetImplementingClasses().size(), 1u) << "through the descendant";
}

TEST_F(OrderServiceTest, InvokeWritesBackVarAndOutArguments) {
  const TValue Service = NewService();
  ASSERT_FALSE(Service.IsEmpty());
  // Arguments sit in a vector the test keeps, since Invoke stores the new values of var and out
  // parameters in the same elements.
  std::vector<TValue> Args{TValue::From("abc"), TValue::From(5)};
  EXPECT_EQ(Intf()->GetMethod("PlaceOrder")->Invoke(Service, Args).AsInteger(), 3);
  EXPECT_EQ(Args[1].AsInteger(), 10) << "var argument updated";
  EXPECT_EQ(Args[0].AsString(), "abc");

  // An empty value is accepted in the place of an out parameter, as the call supplies its content.
  std::vector<TValue> FindArgs{TValue::From(7), TValue()};
  EXPECT_TRUE(Intf()->GetMethod("Find")->Invoke(Service, FindArgs).AsBoolean());
  EXPECT_EQ(FindArgs[1].AsString(), "item7") << "out argument filled from empty";

  TItem Item;
  std::vector<TValue> AttachArgs{TValue::From(&Item)};
  // A void method yields an empty value.
  EXPECT_TRUE(Intf()->GetMethod("Attach")->Invoke(Service, AttachArgs).IsEmpty());
  EXPECT_EQ(Item.FName, "attached");

  std::vector<TValue> None;
  EXPECT_EQ(Intf()->GetMethod("Ping")->Invoke(Service, None).AsString(), "pong") << "ancestor method";
  // The service is also reachable as an object implementing the interface.
  TOrderService Direct;
  // An object pointer works as the target too: the interface is found from the object's class, and
  // no ToInterface call is needed.
  EXPECT_EQ(Intf()->GetMethod("Ping")->Invoke(TValue::From(&Direct), None).AsString(), "pong");
}

TEST_F(OrderServiceTest, InvokeRejectsBadCalls) {
  const TValue Service = NewService();
  // One value for two parameters. A wrong count raises EInvocationError, while a value of the
  // wrong type below raises EInvalidCast.
  std::vector<TValue> TooFew{TValue::From("abc")};
  EXPECT_THROW((void)Intf()->GetMethod("PlaceOrder")->Invoke(Service, TooFew), Sys::EInvocationError);
  std::vector<TValue> WrongType{TValue::From(1), TValue::From(5)};
  EXPECT_THROW((void)Intf()->GetMethod("PlaceOrder")->Invoke(Service, WrongType), Sys::EInvalidCast);
  TCustomer NotAService;
  std::vector<TValue> None;
  // TCustomer is registered but does not implement the interface, so the target itself is refused.
  EXPECT_THROW((void)Intf()->GetMethod("Ping")->Invoke(TValue::From(&NotAService), None), Sys::EInvocationError);
  const Sys::TClass Customer = Sys::TypeInfo<TCustomer>()->AsInstance();
  // ToInterface reports a missing interface by an empty value, unlike Invoke, which throws.
  EXPECT_TRUE(Customer->ToInterface(Customer->CreateInstance(), Intf()).IsEmpty());
  EXPECT_THROW((void)Sys::TypeInfo<IBase>()->AsInterface()->CreateProxy([](auto&, auto, auto&) {}),
               Sys::ENotSupportedException);
}

TEST_F(OrderServiceTest, ProxyRoutesEveryCallToTheHandler) {
  std::vector<std::string> Calls;
  // One handler serves every method of the proxy: it tells them apart by name, changes var and out
  // arguments in place and assigns Result. It captures Calls by reference, so the proxy must not
  // be called after this test ends.
  const TValue ProxyValue = Intf()->CreateProxy([&](const Sys::TRttiMethod& M, std::span<TValue> Args, TValue& Result) {
    Calls.push_back(M.Name() + "/" + std::to_string(Args.size()));
    if (M.Name() == "PlaceOrder") {
      // The caller passes 1 and gets 101 back in its own variable.
      Args[1] = TValue::From(Args[1].AsInteger() + 100);
      Result = TValue::From(Args[0].AsString() == "x" ? 1 : 0);
    } else if (M.Name() == "Find") {
      Args[1] = TValue::From("found");
      Result = TValue::From(true);
    } else if (M.Name() == "Ping") {
      Result = TValue::From("proxied");
    }
  });
  // From here the calls are ordinary C++ virtual calls, which the proxy class turns into argument
  // lists for the handler.
  const auto Service = ProxyValue.AsType<std::shared_ptr<IOrderService>>();
  std::int32_t Quantity = 1;
  EXPECT_EQ(Service->PlaceOrder("x", Quantity), 1);
  EXPECT_EQ(Quantity, 101) << "var argument copied back";
  std::string Name = "before";
  EXPECT_TRUE(Service->Find(3, Name));
  EXPECT_EQ(Name, "found");
  EXPECT_EQ(Service->Ping(), "proxied");
  TItem Item;
  // The handler has no branch for Attach and leaves Result empty, which is enough for a void
  // method.
  Service->Attach(&Item);
  // Must come before the reflective calls below, as those go through the same handler and add
  // further entries.
  EXPECT_EQ(Calls, (std::vector<std::string>{"PlaceOrder/2", "Find/2", "Ping/0", "Attach/1"}));

  // Reflective invocation of a proxy goes round to the same handler.
  std::vector<TValue> Args{TValue::From("y"), TValue::From(0)};
  // "y" selects result 0, and the quantity goes from 0 to 100.
  EXPECT_EQ(Intf()->GetMethod("PlaceOrder")->Invoke(ProxyValue, Args).AsInteger(), 0);
  EXPECT_EQ(Args[1].AsInteger(), 100);
  // As its ancestor interface, too.
  EXPECT_EQ(ProxyValue.AsType<std::shared_ptr<IBase>>()->Ping(), "proxied");
}

TEST_F(Rtti, OwningFieldsAreTold) {
  const Sys::TRttiType* Customer = Sys::TypeInfo<TCustomer>();
  EXPECT_TRUE(Customer->GetField("FItems")->IsOwning());
  // FFavourite is a record around a plain pointer, so it refers to an item without owning it.
  EXPECT_FALSE(Customer->GetField("FFavourite")->IsOwning());
  EXPECT_FALSE(Customer->GetField("FName")->IsOwning());
}

// Streams cross reflected methods as objects; a std::unique_ptr result passes to the caller.
class IStreamService {
 public:
  virtual ~IStreamService() = default;
  virtual std::unique_ptr<Sys::TStream> Copy(Sys::TStream* Source) = 0;
};

// A second service with an object result, kept apart from the model above because its test
// registers it separately.
class TStreamService : public Sys::TObject, public IStreamService {
 public:
  std::unique_ptr<Sys::TStream> Copy(Sys::TStream* Source) override {
    auto Result = std::make_unique<Sys::TBytesStream>();
    // A count of 0 copies the entire source from its start, wherever its position is.
    Result->CopyFrom(*Source, 0);
    return Result;
  }
};

TEST(RttiStreams, StreamsAreReflectedObjects) {
  // This test does not use the fixture, so it guards its own registration against a second run,
  // for example when tests are repeated in one process.
  static std::once_flag Once;
  std::call_once(Once, [] {
    Sys::RegisterInterface<IStreamService>("Demo.Services.IStreamService")
        .Method<&IStreamService::Copy>("Copy", {"Source"});
    Sys::RegisterClass<TStreamService>("Demo.Services.TStreamService").Implements<IStreamService>();
  });
  const Sys::TRttiMethod* Copy = Sys::TypeInfo<IStreamService>()->GetMethod("Copy");
  ASSERT_NE(Copy, nullptr);
  // The unique_ptr is not part of the reflected type: the method is described as returning the
  // stream class.
  EXPECT_EQ(Copy->ReturnType()->QualifiedName(), "Sys.Streams.TStream");
  EXPECT_EQ(Copy->GetParameters()[0]->ParamType(), Sys::TypeInfo<Sys::TStream>());

  Sys::TStringStream Source("abc");
  EXPECT_EQ(Source.ClassType(), Sys::TypeInfo<Sys::TStringStream>());
  EXPECT_TRUE(Source.InheritsFrom(Sys::TypeInfo<Sys::TStream>()->AsInstance()));
  // An abstract class still has a descriptor, but creating an instance gives null and not an
  // exception.
  EXPECT_EQ(Sys::TypeInfo<Sys::TStream>()->AsInstance()->CreateInstance(), nullptr) << "abstract";

  TStreamService Service;
  std::vector<TValue> Args{TValue::From(static_cast<Sys::TStream*>(&Source))};
  // The service is passed as a plain TObject, so Invoke has to reach IStreamService through the
  // class registration.
  const TValue Result = Copy->Invoke(TValue::From(static_cast<Sys::TObject*>(&Service)), Args);
  const std::unique_ptr<Sys::TObject> Owned(Result.AsObject());  // the caller of Invoke owns it
  // The declared result is TStream, while the object must still be the TBytesStream that Copy
  // made.
  const auto* Copied = dynamic_cast<Sys::TBytesStream*>(Owned.get());
  ASSERT_NE(Copied, nullptr);
  EXPECT_EQ(Copied->Bytes(), (Sys::TBytes{'a', 'b', 'c'}));
}

}  // namespace
