/*
 * Checks how classes registered with mapping attributes become tables, columns, associations and
 * enumerations, and how values travel between members and the database. Register sets up two
 * models once: "Shop", which most tests read, and "Broken", whose mappings raise an error when the
 * wrong part is asked for. TScalars belongs to no model and serves the two last tests, which store
 * the same value through a shortcut and through the general conversions, on separate objects, and
 * compare the results. Registration must come before an explorer is fetched, so both the fixture
 * and ClassOf call Register first.
 */
#include "orm/core/Corvane.Mapping.Explorer.h"

#include <gtest/gtest.h>

#include <limits>
#include <mutex>
#include <typeinfo>

#include "orm/core/Corvane.Commands.Performers.h"
#include "orm/core/Corvane.Id.Generators.h"
#include "orm/foundation/Corvane.Mapping.Exceptions.h"
#include "orm/foundation/Corvane.Types.Nullable.h"
#include "platform/Sys.Collections.h"

using namespace Corvane;

// The sample model: a single-table hierarchy with a discriminator (customers), a
// joined-tables hierarchy (orders), a lazy reference, a list with its order, an
// enumeration stored as characters and nullable members.
namespace Shop {

// Wraps the lazy reference in TOrder. The mapping has to see through it to the class inside:
// FCustomer's column must still name TCustomer as its foreign class.
template <class T>
struct Proxy {
  T FValue{};
};

// The order counts: ordinals 0, 1 and 2 pair with the characters O, P and S given in Register.
enum class TOrderStatus { Open, Paid, Shipped };
enum class TPriority { Low, High };  // carries no mapping

class TCustomer : public Sys::TObject {
  SYS_CLASS(TCustomer)
 public:
  std::int32_t FId = 0;
  std::string FName;
  Nullable<std::string> FEmail;
  std::string FNote;  // transient
};

// Has no table of its own. Its rows lie in CUSTOMERS and are told apart by the discriminator value
// "V".
class TVipCustomer : public TCustomer {
  SYS_CLASS(TVipCustomer)
 public:
  double FDiscount = 0;
};

class TOrderItem;

class TOrder : public Sys::TObject {
  SYS_CLASS(TOrder)
 public:
  std::int32_t FId = 0;
  std::string FNumber;
  Sys::TDateTime FOrderDate;
  TOrderStatus FStatus = TOrderStatus::Open;
  Proxy<TCustomer*> FCustomer;
  // Created together with the order, so items can be added to a new instance at once.
  std::unique_ptr<Sys::TObjectList<TOrderItem>> FItems = std::make_unique<Sys::TObjectList<TOrderItem>>();
};

// The joined-tables child: ONLINE_ORDERS holds its URL, and ORDER_ID ties each row to its row in
// ORDERS.
class TOnlineOrder : public TOrder {
  SYS_CLASS(TOnlineOrder)
 public:
  std::string FUrl;
};

class TOrderItem : public Sys::TObject {
  SYS_CLASS(TOrderItem)
 public:
  Sys::TGUID FId;
  // The way back to the order, which FItems names as the member that maps the list. A plain
  // pointer, so the item does not own its order.
  TOrder* FOrder = nullptr;
  std::int32_t FPosition = 0;
  // An empty value goes to the database as null, and null from the database empties it again.
  Nullable<double> FQuantity;
  TPriority FPriority = TPriority::Low;
};

// A field of every built-in scalar type, outside any model.
class TScalars : public Sys::TObject {
  SYS_CLASS(TScalars)
 public:
  // Every field starts out neither zero nor empty, so storing a zero or an empty text can be told
  // from storing nothing.
  bool FBoolean = true;
  std::int8_t FShortInt = 1;
  std::uint8_t FByte = 1;
  std::int16_t FSmallInt = 1;
  std::uint16_t FWord = 1;
  std::int32_t FInteger = 1;
  std::uint32_t FCardinal = 1;
  std::int64_t FInt64 = 1;
  std::uint64_t FUInt64 = 1;
  float FSingle = 1;
  double FDouble = 1;
  Sys::Currency FCurrency = Sys::Currency::FromScaled(10000);
  Sys::TDateTime FDateTime{1.5};
  Sys::TDate FDate{1};
  Sys::TTime FTime{0.5};
  std::string FString = "a string longer than the small-string buffer";
};

// Wrong mappings, in a model of their own.
class TMixed : public Sys::TObject {
 public:
  std::int32_t FId = 0;
  // Gets both Column and JoinColumn in Register, a mix that is refused when the member's columns
  // are asked for.
  TCustomer* FCustomer = nullptr;
};
// Its Id attribute names "FKey", a member the class does not have.
class TBadId : public Sys::TObject {
 public:
  std::int32_t FId = 0;
};
enum class TShade : std::uint8_t { Light, Dark };  // never registered
class TShaded : public Sys::TObject {
 public:
  std::int32_t FId = 0;
  Nullable<TShade> FShade;
};

// Can be called from anywhere and as often as needed: call_once runs the registration a single
// time, and later callers return with it complete.
void Register() {
  static std::once_flag Once;
  std::call_once(Once, [] {
    using enum TColumnProp;
    using Sys::RegisterClass;
    // The two element types used by nullable members of the "Shop" classes, FEmail and FQuantity.
    RegisterNullable<std::string>();
    RegisterNullable<double>();
    Sys::RegisterEnumeration<TOrderStatus>("Shop.TOrderStatus", {"Open", "Paid", "Shipped"});
    // One character for each enumerator, in the order of declaration. The blanks after the commas
    // are not part of the values: Paid is stored as "P".
    AttachTypeAttribute<TOrderStatus, Enumeration>(TEnumMappingType::Char, "O, P, S");
    // Attributes before the first Field belong to the class, those after a Field to that field.
    // Inheritance, id, sequence and discriminator column are given here, at the root, and hold for
    // TVipCustomer too.
    RegisterClass<TCustomer>("Shop.TCustomer")
        .Attr<Entity>()
        .Attr<Model>("Shop")
        .Attr<Table>("CUSTOMERS")
        .Attr<Id>("FId", TIdGenerator::IdentityOrSequence)
        .Attr<Sequence>("SEQ_CUSTOMERS", 100, 10)
        .Attr<Inheritance>(TInheritanceStrategy::SingleTable)
        .Attr<DiscriminatorColumn>("KIND", TDiscriminatorType::String, 10)
        .Attr<DiscriminatorValue>("C")
        .Attr<UniqueKey>("NAME, EMAIL")
        .Attr<DBIndex>("IX_CUSTOMER_NAME", "NAME")
        .Field<&TCustomer::FId>("FId")
        .Attr<Column>("ID", TColumnProps{Required, Unique, NoUpdate})
        .Field<&TCustomer::FName>("FName")
        .Attr<Column>("NAME", TColumnProps{Required}, 60)
        .Attr<Description>("Full name")
        .Field<&TCustomer::FEmail>("FEmail")
        .Attr<Column>("EMAIL", TColumnProps{}, 100)
        .Field<&TCustomer::FNote>("FNote")
        .Attr<Transient>();
    // The second template argument names the parent. Only what differs is registered: the
    // discriminator value and the one new column.
    RegisterClass<TVipCustomer, TCustomer>("Shop.TVipCustomer")
        .Attr<Entity>()
        .Attr<Model>("Shop")
        .Attr<DiscriminatorValue>("V")
        .Field<&TVipCustomer::FDiscount>("FDiscount")
        .Attr<Column>("DISCOUNT");
    // Registered as a record whose name is built from the wrapper's name and its argument type, so
    // another Proxy<T> would need a registration of its own.
    Sys::RegisterRecord<Proxy<TCustomer*>>(Sys::GenericTypeName("Shop.Proxy", {Sys::TypeInfo<TCustomer>()}))
        .Field<&Proxy<TCustomer*>::FValue>("FValue");
    // FCustomer has a JoinColumn without a type: CUSTOMER_ID takes it from the id column of
    // TCustomer and so becomes an integer. FItems has no column in ORDERS and relies on the item's
    // FOrder instead.
    RegisterClass<TOrder>("Shop.TOrder")
        .Attr<Entity>()
        .Attr<Model>("Shop")
        .Attr<Table>("ORDERS")
        .Attr<Id>("FId", TIdGenerator::IdentityOrSequence)
        .Attr<Inheritance>(TInheritanceStrategy::JoinedTables)
        .Field<&TOrder::FId>("FId")
        .Attr<Column>("ID", TColumnProps{Required})
        .Field<&TOrder::FNumber>("FNumber")
        .Attr<Column>("NUMBER", TColumnProps{Required, Unique}, 20)
        .Field<&TOrder::FOrderDate>("FOrderDate")
        .Attr<Column>("ORDER_DATE")
        .Field<&TOrder::FStatus>("FStatus")
        .Attr<Column>("STATUS", TColumnProps{Required})
        .Field<&TOrder::FCustomer>("FCustomer")
        .Attr<Association>(TFetchType::Lazy, TCascadeTypes{TCascadeType::SaveUpdate}, true)
        .Attr<JoinColumn>("CUSTOMER_ID", TColumnProps{Required})
        .Attr<ForeignKey>("FK_ORDER_CUSTOMER")
        .Field<&TOrder::FItems>("FItems")
        .Attr<ManyValuedAssociation>(TFetchType::Eager, TCascadeTypes{TCascadeType::SaveUpdate, TCascadeType::Remove},
                                     "FOrder")
        .Attr<OrderBy>("FPosition DESC, FOrder.FNumber");
    // ORDER_ID is no member of the class. PrimaryJoinColumn names it as the key of ONLINE_ORDERS
    // that refers to ID in ORDERS.
    RegisterClass<TOnlineOrder, TOrder>("Shop.TOnlineOrder")
        .Attr<Entity>()
        .Attr<Model>("Shop")
        .Attr<Table>("ONLINE_ORDERS")
        .Attr<PrimaryJoinColumn>("ORDER_ID")
        .Field<&TOnlineOrder::FUrl>("FUrl")
        .Attr<Column>("URL", TColumnProps{}, 200);
    // Known by name and values, but with no Enumeration attribute attached, so GetEnumeration has
    // to refuse it.
    Sys::RegisterEnumeration<TPriority>("Shop.TPriority", {"Low", "High"});
    // ORDER_ID serves two associations: FOrder here and, seen from the other side, FItems of
    // TOrder.
    RegisterClass<TOrderItem>("Shop.TOrderItem")
        .Attr<Entity>()
        .Attr<Model>("Shop")
        .Attr<Table>("ORDER_ITEMS")
        .Attr<Id>("FId", TIdGenerator::SmartGuid)
        .Field<&TOrderItem::FId>("FId")
        .Attr<Column>("ID", TColumnProps{Required})
        .Field<&TOrderItem::FOrder>("FOrder")
        .Attr<Association>()
        .Attr<JoinColumn>("ORDER_ID", TColumnProps{Required})
        .Field<&TOrderItem::FPosition>("FPosition")
        .Attr<Column>("POSITION")
        .Field<&TOrderItem::FQuantity>("FQuantity")
        .Attr<Column>("QUANTITY")
        .Field<&TOrderItem::FPriority>("FPriority");
    // The last two tests walk the declared fields, so a scalar type is compared only if its field
    // is registered here.
    RegisterClass<TScalars>("Shop.TScalars")
        .Field<&TScalars::FBoolean>("FBoolean")
        .Field<&TScalars::FShortInt>("FShortInt")
        .Field<&TScalars::FByte>("FByte")
        .Field<&TScalars::FSmallInt>("FSmallInt")
        .Field<&TScalars::FWord>("FWord")
        .Field<&TScalars::FInteger>("FInteger")
        .Field<&TScalars::FCardinal>("FCardinal")
        .Field<&TScalars::FInt64>("FInt64")
        .Field<&TScalars::FUInt64>("FUInt64")
        .Field<&TScalars::FSingle>("FSingle")
        .Field<&TScalars::FDouble>("FDouble")
        .Field<&TScalars::FCurrency>("FCurrency")
        .Field<&TScalars::FDateTime>("FDateTime")
        .Field<&TScalars::FDate>("FDate")
        .Field<&TScalars::FTime>("FTime")
        .Field<&TScalars::FString>("FString");
    // From here on the classes belong to the "Broken" model, which keeps their errors out of the
    // lookups in "Shop".
    RegisterClass<TMixed>("Shop.TMixed")
        .Attr<Entity>()
        .Attr<Model>("Broken")
        .Attr<Table>("MIXED")
        .Field<&TMixed::FId>("FId")
        .Attr<Column>("ID")
        .Field<&TMixed::FCustomer>("FCustomer")
        .Attr<Association>()
        .Attr<Column>("C")
        .Attr<JoinColumn>("CUSTOMER_ID");
    RegisterClass<TBadId>("Shop.TBadId")
        .Attr<Entity>()
        .Attr<Model>("Broken")
        .Attr<Table>("BAD")
        .Attr<Id>("FKey")
        .Field<&TBadId::FId>("FId")
        .Attr<Column>("ID");
    // The wrapper is registered while TShade itself is not. This gap is what the SHADE column runs
    // into.
    RegisterNullable<TShade>();
    RegisterClass<TShaded>("Shop.TShaded")
        .Attr<Entity>()
        .Attr<Model>("Broken")
        .Attr<Table>("SHADED")
        .Attr<Id>("FId")
        .Field<&TShaded::FId>("FId")
        .Attr<Column>("ID")
        .Field<&TShaded::FShade>("FShade")
        .Attr<Column>("SHADE");
  });
}

// Registers first, so a test can ask for a class at any point. The cast narrows general type
// information to that of a class, so T must be a class registered in Register.
template <class T>
Sys::TClass ClassOf() {
  Register();
  return static_cast<Sys::TClass>(Sys::TypeInfo<T>());
}

// Keeps the order of the columns, so a comparison with a list of names checks their order as well.
std::vector<std::string> Names(const std::vector<const TColumn*>& Columns) {
  std::vector<std::string> Result;
  for (const TColumn* C : Columns) Result.push_back(C->Name());
  return Result;
}

}  // namespace Shop

namespace {

using namespace Shop;

// Lookups by member name; each test reads the one "Shop" model.
class ExplorerTest : public ::testing::Test {
 protected:
  void SetUp() override { Register(); }
  // This initializer runs while the fixture is constructed, before SetUp, so it has to register by
  // itself: the comma expression calls Register and then fetches the explorer. Lower-case "shop"
  // finds the model registered as "Shop".
  TMappingExplorer& X = (Register(), TMappingExplorer::Get("shop"));  // after registration
  // The member must exist, since FindMember's result is dereferenced directly, and it must have a
  // column, since at(0) throws on an empty list.
  const TColumn& Column(Sys::TClass C, std::string_view Member) {
    return *X.GetColumnsFromMember(*FindMember(C, Member)).at(0);
  }
  const TAssociation& Assoc(Sys::TClass C, std::string_view Member) {
    const TAssociation* A = X.GetAssociationByMember(*FindMember(C, Member));
    EXPECT_NE(A, nullptr) << Member;
    return *A;
  }
};

TEST_F(ExplorerTest, ModelsHoldTheirClasses) {
  // The classes come in the order in which Register names them. TScalars is not among them, as it
  // has no model.
  EXPECT_EQ(X.GetClasses(), (std::vector<Sys::TClass>{ClassOf<TCustomer>(), ClassOf<TVipCustomer>(), ClassOf<TOrder>(),
                                                      ClassOf<TOnlineOrder>(), ClassOf<TOrderItem>()}));
  // Compares addresses: another spelling of the name must give the same explorer, not a second one
  // for the same model.
  EXPECT_EQ(&TMappingExplorer::Get("SHOP"), &X);
  EXPECT_FALSE(X.Contains(ClassOf<TMixed>()));
  EXPECT_TRUE(TMappingExplorer::Get("Broken").Contains(ClassOf<TMixed>()));
  EXPECT_TRUE(TMappedClasses::BelongsToModel(ClassOf<TOrder>(), "Shop"));
  EXPECT_FALSE(TMappedClasses::BelongsToModel(ClassOf<TOrder>(), "Default"));
  EXPECT_EQ(X.GetDirectSubClasses(ClassOf<TOrder>()), (std::vector<Sys::TClass>{ClassOf<TOnlineOrder>()}));
  auto Instance = X.CreateInstance(ClassOf<TOnlineOrder>());
  // A non-null cast proves that the object made is a TOnlineOrder and not merely its parent class.
  auto* Online = dynamic_cast<TOnlineOrder*>(Instance.get());
  ASSERT_NE(Online, nullptr);
  Online->FItems->Add(new TOrderItem());
  // Gives access to the list without naming its element type. An object that is no list gives
  // null, as the last check shows.
  const auto Items = X.AsObjectList(Online->FItems.get());
  ASSERT_NE(Items, nullptr);
  EXPECT_EQ(Items->Count(), 1);
  EXPECT_EQ(X.AsObjectList(Online), nullptr);
}

TEST_F(ExplorerTest, TablesIdsAndInheritance) {
  const Sys::TClass Customer = ClassOf<TCustomer>(), Vip = ClassOf<TVipCustomer>(), Order = ClassOf<TOrder>(),
                    Online = ClassOf<TOnlineOrder>();
  EXPECT_EQ(X.GetTable(Customer)->Name, "CUSTOMERS");
  EXPECT_EQ(X.GetTable(Vip), X.GetTable(Customer));  // one table for the hierarchy
  EXPECT_EQ(X.GetTable(Online)->Name, "ONLINE_ORDERS");

  // TVipCustomer declares no id, so the column found here is the one of TCustomer.
  EXPECT_EQ(Names(X.GetIdColumns(Vip)), (std::vector<std::string>{"ID"}));
  EXPECT_EQ(X.GetId(Customer)->GeneratorClass, TIdentityOrSequenceGenerator::ClassType());
  EXPECT_EQ(X.GetId(ClassOf<TOrderItem>())->GeneratorClass, TSmartGuidGenerator::ClassType());
  EXPECT_EQ(X.GetSequence(Vip)->SequenceName, "SEQ_CUSTOMERS");
  EXPECT_EQ(X.GetSequence(Vip)->InitialValue, 100);

  // The flag says whether an attribute of a parent class counts: Inheritance stands on TCustomer
  // and not on TVipCustomer itself.
  EXPECT_TRUE(X.HasInheritance(Vip, true));
  EXPECT_FALSE(X.HasInheritance(Vip, false));
  EXPECT_EQ(X.GetInheritanceStrategy(Online), TInheritanceStrategy::JoinedTables);
  const TColumn* Discriminator = X.GetDiscriminatorColumn(Vip);
  ASSERT_NE(Discriminator, nullptr);
  EXPECT_EQ(Discriminator->Name(), "KIND");
  EXPECT_EQ(Discriminator->Length(), 10);
  EXPECT_EQ(X.GetDiscriminatorValue(Vip).AsString(), "V");
  EXPECT_EQ(X.GetDiscriminatorValue(Customer).AsString(), "C");
  // The order hierarchy declares no discriminator column, and asking for it gives null rather than
  // an error.
  EXPECT_EQ(X.GetDiscriminatorColumn(Order), nullptr);

  const auto Primary = X.GetPrimaryJoinColumns(Online);
  ASSERT_EQ(Names(Primary), (std::vector<std::string>{"ORDER_ID"}));
  // Compared by address: the join column refers to the very column object that serves as the id of
  // TOrder.
  EXPECT_EQ(Primary[0]->ReferencedColumn(), X.GetIdColumns(Order).at(0));
  EXPECT_EQ(Primary[0]->ForeignClass(), Order);

  // The attribute's text "NAME, EMAIL" is split at the comma and the blank is dropped.
  EXPECT_EQ(X.GetUniqueConstraints(Customer).at(0).FieldNames, (std::vector<std::string>{"NAME", "EMAIL"}));
  EXPECT_EQ(X.GetDBIndexes(Customer).at(0).Name, "IX_CUSTOMER_NAME");
}

TEST_F(ExplorerTest, ColumnsAsTheSelectCommandReadsThem) {
  const Sys::TClass Order = ClassOf<TOrder>(), Online = ClassOf<TOnlineOrder>(), Customer = ClassOf<TCustomer>();
  // The second argument adds the columns of the parent classes, which come before the class's own.
  // The third adds ORDER_ID here, which is not a column of ORDERS.
  EXPECT_EQ(Names(X.GetColumns(Order, false, false)),
            (std::vector<std::string>{"ID", "NUMBER", "ORDER_DATE", "STATUS", "CUSTOMER_ID"}));
  EXPECT_EQ(Names(X.GetColumns(Order, false, true)),
            (std::vector<std::string>{"ID", "NUMBER", "ORDER_DATE", "STATUS", "CUSTOMER_ID", "ORDER_ID"}));
  EXPECT_EQ(Names(X.GetColumns(Online, true, false)),
            (std::vector<std::string>{"ID", "NUMBER", "ORDER_DATE", "STATUS", "CUSTOMER_ID", "URL"}));
  // KIND is not listed, since no member holds the discriminator, though GetColumnByName does find
  // it further down.
  EXPECT_EQ(Names(X.GetColumns(ClassOf<TVipCustomer>(), true, false)),
            (std::vector<std::string>{"ID", "NAME", "EMAIL", "DISCOUNT"}));

  struct Case {
    Sys::TClass Class;
    const char* Member;
    const char* Name;
    Sys::TFieldType Type;
    std::int32_t Length;
    bool Required;
  };
  // Types follow the members: a nullable takes the type it wraps, a character enumeration a fixed
  // character, an association the type of the id it refers to. Without a length in Register the
  // column has 0, except for STATUS, which gets 1 for its single character.
  const Case Cases[] = {
      {Customer, "FName", "NAME", Sys::ftWideString, 60, true},
      {Customer, "FEmail", "EMAIL", Sys::ftWideString, 100, false},
      {Order, "FOrderDate", "ORDER_DATE", Sys::ftDateTime, 0, false},
      {Order, "FStatus", "STATUS", Sys::ftFixedChar, 1, true},
      {Order, "FCustomer", "CUSTOMER_ID", Sys::ftInteger, 0, true},
      {ClassOf<TOrderItem>(), "FId", "ID", Sys::ftGuid, 0, true},
      {ClassOf<TOrderItem>(), "FQuantity", "QUANTITY", Sys::ftFloat, 0, false},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Member);
    const TColumn& Col = Column(C.Class, C.Member);
    EXPECT_EQ(Col.Name(), C.Name);
    EXPECT_EQ(Col.FieldType(), C.Type);
    EXPECT_EQ(Col.Length(), C.Length);
    EXPECT_EQ(Col.IsRequired(), C.Required);
  }
  const TColumn& CustomerId = Column(Order, "FCustomer");
  EXPECT_EQ(CustomerId.ForeignClass(), Customer);
  EXPECT_EQ(CustomerId.ReferencedColumn(), X.GetIdColumns(Customer).at(0));
  // For a nullable member both facts are kept, that it may be empty and which type it wraps.
  EXPECT_TRUE(Column(ClassOf<TOrderItem>(), "FQuantity").Optimization()->GetIsNullable());
  EXPECT_EQ(Column(ClassOf<TOrderItem>(), "FQuantity").Optimization()->GetRealType(), Sys::TypeInfo<double>());

  // Member and column names are matched without regard to case. "email" is found on TVipCustomer
  // although the column comes from its parent.
  EXPECT_EQ(X.GetColumnByPropertyName(Customer, "fname")->Name(), "NAME");
  EXPECT_EQ(X.GetColumnByName(ClassOf<TVipCustomer>(), "email")->MemberName(), "FEmail");
  EXPECT_EQ(X.GetColumnByName(ClassOf<TVipCustomer>(), "KIND"), X.GetDiscriminatorColumn(Customer));
  // The call stands in a try block so that the message can be checked too; FAIL is reached only if
  // nothing is raised.
  try {
    (void)X.GetColumnByPropertyName(Customer, "FNote");  // transient
    FAIL();
  } catch (const EPropertyNotFound& E) {
    EXPECT_EQ(E.Message(), "Property \"FNote\" not found on class \"TCustomer\".");
  }
  EXPECT_THROW((void)X.GetColumnByName(Customer, "MISSING"), EColumnNotFound);
  EXPECT_EQ(X.GetMemberDescription(*FindMember(Customer, "FName")), "Full name");
}

TEST_F(ExplorerTest, AssociationsWithLazinessOrderAndSharedColumns) {
  const Sys::TClass Order = ClassOf<TOrder>(), Item = ClassOf<TOrderItem>();
  const TAssociation& Customer = Assoc(Order, "FCustomer");
  EXPECT_FALSE(Customer.IsManyValued());
  EXPECT_TRUE(Customer.Lazy());
  EXPECT_TRUE(Customer.Required());
  EXPECT_EQ(Customer.Cascade(), TCascadeTypes{TCascadeType::SaveUpdate});
  EXPECT_EQ(Customer.ForeignKeyName(), "FK_ORDER_CUSTOMER");
  EXPECT_TRUE(X.IsLazy(*Customer.Optimization()));

  const TAssociation& Items = Assoc(Order, "FItems");
  EXPECT_TRUE(Items.IsManyValued());
  EXPECT_FALSE(Items.Lazy());
  EXPECT_EQ(Items.TargetClass(), Item);
  EXPECT_EQ(Items.MappedBy(), "FOrder");
  // The list's join column describes ORDER_ID in the items' table as seen from the order: the
  // detail class is the item, the foreign class the order, and the member is FItems rather than
  // FOrder.
  ASSERT_EQ(Items.JoinColumns().size(), 1u);
  const TColumn& Back = *Items.JoinColumns()[0];
  EXPECT_EQ(Back.Name(), "ORDER_ID");
  EXPECT_TRUE(Back.IsDetailTable());
  EXPECT_EQ(Back.DetailClass(), Item);
  EXPECT_EQ(Back.ForeignClass(), Order);
  EXPECT_EQ(Back.MemberName(), "FItems");

  // Comes from "FPosition DESC, FOrder.FNumber". The first term is a column of the item itself.
  // The second steps over the association FOrder to NUMBER in ORDERS, so its chain holds that one
  // association.
  ASSERT_EQ(Items.OrderBy().size(), 2u);
  EXPECT_EQ(Items.OrderBy()[0].Column->Name(), "POSITION");
  EXPECT_TRUE(Items.OrderBy()[0].Descending);
  EXPECT_EQ(Items.OrderBy()[1].Column->Name(), "NUMBER");
  EXPECT_EQ(Items.OrderBy()[1].AssociationChain, (std::vector<const TAssociation*>{&Assoc(Item, "FOrder")}));

  // TOrder declares two associations, yet one is counted here. With both arguments true,
  // TOnlineOrder shows the two it inherits.
  EXPECT_EQ(X.GetAssociations(Order, false, false).size(), 1u);
  EXPECT_EQ(X.GetAssociations(ClassOf<TOnlineOrder>(), true, true).size(), 2u);
  EXPECT_EQ(X.GetAssociationByPropertyName(Order, "FItems"), &Items);
  // The member exists but is a plain column, which this lookup treats as not found.
  EXPECT_THROW((void)X.GetAssociationByPropertyName(Order, "FNumber"), EPropertyNotFound);

  // The members that hold state, with those of the parent first. FNote is missing because it is
  // transient.
  std::vector<std::string> Members;
  for (const TRttiOptimization* M : X.GetClassStateMembers(ClassOf<TVipCustomer>(), true, false))
    Members.push_back(M->GetMemberName());
  EXPECT_EQ(Members, (std::vector<std::string>{"FId", "FName", "FEmail", "FDiscount"}));
}

TEST_F(ExplorerTest, EnumerationsAreMappedOrRefused) {
  try {
    (void)X.GetEnumeration(Sys::TypeInfo<TPriority>());
    FAIL();
  } catch (const EEnumerationNotMapped& E) {
    // Compares the fixed start of the message, 36 characters up to the blank after the full stop,
    // and leaves the rest open.
    EXPECT_EQ(E.Message().substr(0, 36), "Enumeration \"TPriority\" not mapped. ");
  }
  const TEnumeration* Status = X.GetEnumeration(Sys::TypeInfo<TOrderStatus>());
  EXPECT_EQ(Status->MappedType(), TEnumMappingType::Char);
  // Ordinal 1 is Paid and gives "P"; the other way round, "S" gives 2, Shipped. A character
  // outside the list is an error, not a default.
  EXPECT_EQ(Status->OrdinalToDbValue(1).AsString(), "P");
  EXPECT_EQ(Status->DbValueToOrdinal("S"), 2);
  EXPECT_THROW((void)Status->DbValueToOrdinal("X"), EUnexpectedEnumValue);
}

TEST_F(ExplorerTest, MemberValuesToAndFromTheDatabase) {
  const Sys::TClass Order = ClassOf<TOrder>(), Item = ClassOf<TOrderItem>();
  TOrderItem Line;
  TOrder Owner;
  Owner.FId = 7;
  Owner.FStatus = TOrderStatus::Shipped;
  Line.FOrder = &Owner;

  // The id of a new item counts as not set and is read as null.
  EXPECT_TRUE(X.GetIdValue(&Line).IsNull());
  EXPECT_FALSE(X.HasIdValue(&Line));
  const Sys::TGUID G = Sys::TGUID::NewGuid();
  // The id is handed over as text and must arrive in the member as the same GUID.
  X.SetIdValue(&Line, Sys::Variant(G.ToString()));
  EXPECT_EQ(Line.FId, G);
  EXPECT_TRUE(X.HasIdValue(&Line));
  EXPECT_EQ(X.GetIdValue(&Owner).AsInteger(), 7);
  // The 9 matters further on as well: the join column check expects it as the key of Owner.
  X.SetIdValue(&Owner, Sys::Variant(9));
  EXPECT_EQ(Owner.FId, 9);

  const TColumn& Status = Column(Order, "FStatus");
  EXPECT_EQ(X.MemberScalarValueToDb(Status, X.GetMemberValue(&Owner, *Status.Optimization())).AsString(), "S");
  // The name of an enumerator is accepted besides its value and ends up as the same kind of
  // character.
  EXPECT_EQ(X.MemberScalarValueToDb(Status, Sys::TValue::From(std::string("Paid"))).AsString(), "P");
  // An entity given for a join column becomes its key.
  EXPECT_EQ(X.MemberScalarValueToDb(Column(Item, "FOrder"), Sys::TValue::From(&Owner)).AsInteger(), 9);

  // A round trip for a nullable: the empty member gives null, 2.5 goes in and comes out again, and
  // null empties the member.
  const TColumn& Quantity = Column(Item, "FQuantity");
  const TRttiOptimization& QuantityMember = *Quantity.Optimization();
  EXPECT_TRUE(X.MemberScalarValueToDb(Quantity, X.GetMemberValue(&Line, QuantityMember)).IsNull());
  X.SetMemberValue(&Line, QuantityMember, X.DbValueToMemberValue(Sys::Variant(2.5), QuantityMember.GetMemberType()));
  ASSERT_TRUE(Line.FQuantity.HasValue());
  EXPECT_EQ(Line.FQuantity.Value(), 2.5);
  EXPECT_EQ(X.MemberScalarValueToDb(Quantity, X.GetMemberValue(&Line, QuantityMember)).AsDouble(), 2.5);
  X.SetMemberValue(&Line, QuantityMember, X.DbValueToMemberValue(Sys::Null(), QuantityMember.GetMemberType()));
  EXPECT_TRUE(Line.FQuantity.IsNull());

  const TRttiOptimization& StatusMember = *Status.Optimization();
  // The opposite direction for the enumeration: the character "P" becomes TOrderStatus::Paid in
  // the field.
  X.SetMemberValue(&Owner, StatusMember, X.DbValueToMemberValue(Sys::Variant("P"), StatusMember.GetMemberType()));
  EXPECT_EQ(Owner.FStatus, TOrderStatus::Paid);
}

TEST_F(ExplorerTest, WrongMappingsAreReported) {
  // Fetching the model raises nothing although its mappings are wrong. Each error appears when the
  // part concerned is asked for.
  TMappingExplorer& Broken = TMappingExplorer::Get("Broken");
  try {
    (void)Broken.GetColumnsFromMember(*FindMember(ClassOf<TMixed>(), "FCustomer"));
    FAIL();
  } catch (const EMultipleColumnsFoundForAttribute& E) {
    EXPECT_EQ(E.Message(),
              "Mixed Column, JoinColumn and/or ForeignJoinColumn used in member \"FCustomer\" of class \"TMixed\".");
  }
  try {
    (void)Broken.GetId(ClassOf<TBadId>());
    FAIL();
  } catch (const EInvalidIdMemberName& E) {
    EXPECT_EQ(E.Message(), "Invalid member name \"FKey\" defined in Id attribute on class TBadId.");
  }
  // A nullable of a type that was never registered wraps no known type.
  try {
    (void)Broken.GetColumnsFromMember(*FindMember(ClassOf<TShaded>(), "FShade"));
    FAIL();
  } catch (const EUnexpectedFieldType& E) {
    // Only the class and member named in the message are checked, not its wording.
    EXPECT_NE(E.Message().find("TShaded.FShade"), std::string::npos) << E.Message();
  }
}

// "stored", or the class and message of the error Store raised.
template <class F>
std::string Outcome(F&& Store) {
  // Turning an error into text lets a refused store be compared like a successful one: two paths
  // agree if both store, or if both raise the same class with the same message.
  try {
    Store();
    return "stored";
  } catch (const Sys::Exception& E) {
    return std::string(typeid(E).name()) + ": " + E.Message();
  }
}

}  // namespace

// Fields of built-in scalar types take a shortcut past TValue in both directions; it must
// store and read exactly what the general conversions do, failures included.
TEST_F(ExplorerTest, ScalarFieldShortcutMatchesTheGeneralConversions) {
  using Sys::Variant;
  // Chosen to cross the limits of the fields: -1 for the unsigned ones, 5000000000 for those of up
  // to 32 bits, the largest 64-bit unsigned value for the signed ones, 1e300 for float. Null,
  // unassigned, texts with and without a number, and a byte array follow the other branches.
  const std::vector<Variant> Inputs = {Sys::Null(),
                                       Variant(),
                                       Variant(true),
                                       Variant(7),
                                       Variant(std::int64_t{-1}),
                                       Variant(std::int64_t{5000000000}),
                                       Variant(std::numeric_limits<std::uint64_t>::max()),
                                       Variant(2.5),
                                       Variant(-0.1f),
                                       Variant(1e300),
                                       Variant(Sys::Currency::FromScaled(123456)),
                                       Variant(Sys::TDateTime(46000.75)),
                                       Variant("12"),
                                       Variant("1.5"),
                                       Variant("not a number"),
                                       Variant(Sys::TBytes{1, 2})};
  const Sys::TClass K = ClassOf<TScalars>();
  // Makes sure that the loop covers all the scalar fields, so a forgotten registration cannot
  // shrink the test unnoticed.
  ASSERT_EQ(K->GetDeclaredFields().size(), 16u);
  for (const auto& Field : K->GetDeclaredFields()) {
    const TRttiOptimization Member(*Field);
    // A kind of None would mean that the field has no shortcut, and the comparison would say
    // nothing about it.
    ASSERT_NE(Member.GetDirectKind(), TRttiOptimization::TDirectKind::None) << Field->Name();
    for (const Variant& In : Inputs) {
      // Names the field, the type and the value in a failure. The byte array is not turned into
      // text, so its type has to do.
      SCOPED_TRACE(Field->Name() + " <- " + Sys::VarTypeAsText(In.VarType()) + " " +
                   (In.IsArray() ? "" : Sys::VarToStr(In)));
      // Two new objects for each input, so neither an earlier value nor the other path can hide a
      // difference.
      TScalars Fast, General;
      const std::string FastOutcome = Outcome([&] { X.SetMemberDbValue(&Fast, Member, In); });
      const std::string GeneralOutcome =
          Outcome([&] { Member.SetValue(&General, X.DbValueToMemberValue(In, Member.GetMemberType())); });
      EXPECT_EQ(FastOutcome, GeneralOutcome);
      // Each object is read back by the path that filled it, which compares the reading as well.
      // This also happens after a refused store, where both fields must still be equal.
      const Variant FastRead = X.GetMemberDbValue(&Fast, Member);
      const Variant GeneralRead = X.MemberScalarValueToDb(Member.GetMemberType(), Member.GetValue(&General));
      EXPECT_EQ(FastRead.VarType(), GeneralRead.VarType());
      EXPECT_TRUE(FastRead == GeneralRead) << Sys::VarToStr(FastRead) << " vs " << Sys::VarToStr(GeneralRead);
    }
  }
}

namespace {

// One row of one column, holding a value as a driver hands it over.
class TOneCell final : public IDBResultSet {
 public:
  // Takes the Variant over once; every read gives back the same value.
  explicit TOneCell(Sys::Variant Value) : FValue(std::move(Value)) {}
  // There is no further row. GetFieldValue works without a call of Next, so the cell can be read
  // at once.
  bool Next() override { return false; }
  int FieldCount() const override { return 1; }
  std::string FieldName(int) const override { return "C"; }
  int FieldIndex(std::string_view) const override { return 0; }
  // The index is ignored, since there is just one column; the test below asks for column 0.
  Sys::Variant GetFieldValue(int) const override { return FValue; }

 private:
  Sys::Variant FValue;
};

}  // namespace

// A value read straight from the row into a field must end up as the row's Variant would
// through the column type's read conversion and SetMemberDbValue; where the shortcut
// declines, the field is untouched.
TEST_F(ExplorerTest, RowValuesStoredWithoutVariantsMatchTheGeneralPath) {
  using Sys::Variant;
  // The same cell twice, once for each path. Both halves must describe the same value, or the
  // comparison means nothing.
  struct TInput {
    TDBFieldView View;
    Variant Value;  // what GetFieldValue gives for the same column
  };
  // A named string that outlives the table, so it makes no difference whether a view copies the
  // text or refers to it.
  const std::string LongText = "a text longer than the small-string buffer of the library";
  // The integers pass one width after another: 300 is beyond 8 bits, 70000 beyond 16 and
  // 5000000000 beyond 32, while -1 tries the unsigned fields. Among the texts are a number, a
  // truth value and an empty one.
  const TInput Inputs[] = {
      {TDBFieldView::OfNull(), Sys::Null()},
      {TDBFieldView::OfInteger(0), Variant(std::int64_t{0})},
      {TDBFieldView::OfInteger(1), Variant(std::int64_t{1})},
      {TDBFieldView::OfInteger(-1), Variant(std::int64_t{-1})},
      {TDBFieldView::OfInteger(300), Variant(std::int64_t{300})},
      {TDBFieldView::OfInteger(70000), Variant(std::int64_t{70000})},
      {TDBFieldView::OfInteger(5000000000), Variant(std::int64_t{5000000000})},
      {TDBFieldView::OfInteger(std::numeric_limits<std::int64_t>::min()),
       Variant(std::numeric_limits<std::int64_t>::min())},
      {TDBFieldView::OfFloat(2.5), Variant(2.5)},
      {TDBFieldView::OfFloat(-0.6), Variant(-0.6)},
      {TDBFieldView::OfFloat(1e300), Variant(1e300)},
      {TDBFieldView::OfText("12"), Variant("12")},
      {TDBFieldView::OfText("true"), Variant("true")},
      {TDBFieldView::OfText(LongText), Variant(LongText)},
      {TDBFieldView::OfText(""), Variant("")},
  };
  // Each input is tried under every one of these column types, including pairs that make no sense,
  // because the shortcut has to decline those by itself.
  const Sys::TFieldType FieldTypes[] = {Sys::ftInteger,    Sys::ftLargeint, Sys::ftFloat,
                                        Sys::ftWideString, Sys::ftBoolean,  Sys::ftDateTime,
                                        Sys::ftDate,       Sys::ftTime,     Sys::ftCurrency};
  // Counts the stores the shortcut accepts among 16 fields, 9 field types and 15 inputs, 2160
  // combinations in all.
  int Taken = 0;
  for (const auto& Field : ClassOf<TScalars>()->GetDeclaredFields()) {
    const TRttiOptimization Member(*Field);
    for (const Sys::TFieldType FieldType : FieldTypes) {
      for (const TInput& In : Inputs) {
        SCOPED_TRACE(Field->Name() + " <- " + Sys::VarToStr(In.Value) + " as field type " +
                     std::to_string(static_cast<int>(FieldType)));
        // Untouched is never stored to and supplies the starting value that Fast must still have
        // when the shortcut declines.
        TScalars Fast, General, Untouched;
        const bool Took = TMappingExplorer::TrySetMemberDbView(&Fast, Member, FieldType, In.View);
        // Reading and storing both happen inside Outcome, so an error from either step counts as a
        // refusal by the general path.
        const std::string GeneralOutcome = Outcome([&] {
          X.SetMemberDbValue(&General, Member, TAbstractSQLPerformer::ReadFieldValue(TOneCell(In.Value), 0, FieldType));
        });
        const Variant FastRead = X.GetMemberDbValue(&Fast, Member);
        if (!Took) {
          // The shortcut may decline any pair, but it must decide before it writes, because the
          // general path then has to start from an unchanged field.
          EXPECT_TRUE(FastRead == X.GetMemberDbValue(&Untouched, Member)) << "declined, yet the field changed";
          continue;
        }
        ++Taken;
        // The check goes one way: declining what the general path accepts is allowed, accepting
        // what it refuses is not. ASSERT stops here because General then holds no stored value to
        // compare with.
        ASSERT_EQ(GeneralOutcome, "stored") << "the shortcut stored what the general path refuses";
        const Variant GeneralRead = X.GetMemberDbValue(&General, Member);
        EXPECT_EQ(FastRead.VarType(), GeneralRead.VarType());
        EXPECT_TRUE(FastRead == GeneralRead) << Sys::VarToStr(FastRead) << " vs " << Sys::VarToStr(GeneralRead);
      }
    }
  }
  // Without this bound a shortcut that declined everything would pass the whole loop.
  EXPECT_GT(Taken, 100);  // the shortcut is actually taken for the natural pairs
}
