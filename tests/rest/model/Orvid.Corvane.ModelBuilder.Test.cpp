/*
 * Checks the builder that derives a published model from an ORM mapping: entity types, keys,
 * properties, navigations, entity sets and enumerations, and controllers made from service
 * interfaces. Small classes and interfaces are registered with attributes, a mapping explorer
 * selects some of them, and the builder fills a model from that explorer. Most results are
 * compared as text or by their error message. Registration is global and lasts for the whole
 * program, so the helpers do it once, and tests differ in what their explorer selects.
 */
#include "rest/model/Orvid.Corvane.ModelBuilder.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "orm/core/OrmSampleModel.h"
#include "rest/model/Orvid.Model.Attributes.h"
#include "rest/model/Orvid.Service.Common.h"

namespace {

using namespace Orvid;
using namespace OrmSample;

// The model as text: per entity type its base, key and set, then one line per property;
// then the enumeration types. Lengths and flags only where they are set.
std::string Describe(const TOrvidCorvaneModel& Model) {
  std::string Text;
  // Only the first schema and its first container are described, so both must exist.
  const TOrvidSchema& Schema = *Model.Schemas()[0];
  Text += "schema " + Schema.Namespace() + ", container " + Schema.EntityContainers()[0]->Name() + "\n";
  for (TOrvidEntityType* Type : Schema.EntityTypes()) {
    Text += Type->Name();
    if (Type->BaseType() != nullptr) Text += " : " + Type->BaseType()->Name();
    // A derived type lists no key, because the key belongs to its base type: VipCustomer shows
    // just its base, Customer.
    if (!Type->Key().empty()) {
      Text += " key(";
      // The comma goes before every key but the first, which is recognised by its address.
      for (const TOrvidProperty* Key : Type->Key()) Text += (Key == Type->Key()[0] ? "" : ",") + Key->Name();
      Text += ")";
    }
    // Types without a set are marked, so that one made only as a navigation target can be told
    // apart.
    const TOrvidEntitySet* Set = Model.DefaultEntitySet(Type);
    Text += Set != nullptr ? " set " + Set->Name() : std::string(" no set");
    Text += "\n";
    for (const TOrvidSimpleProperty* Prop : Type->Properties()) {
      Text += "  " + Prop->Name() + ": " + Prop->TypeRef();
      if (Prop->Length() > 0) Text += "(" + std::to_string(Prop->Length()) + ")";
      if (Prop->Required()) Text += " required";
      Text += "\n";
    }
    for (const TOrvidNavigationProperty* Prop : Type->NavigationProperties())
      Text += "  " + Prop->Name() + " -> " + Prop->TargetRef() + (Prop->Required() ? " required" : "") + "\n";
  }
  for (const TOrvidEnumType* Enum : Schema.EnumTypes()) {
    Text += "enum " + Enum->Name() + ":";
    for (const TOrvidEnumMember* Member : Enum->Members())
      Text += " " + Member->Name() + "=" + std::to_string(Member->Value());
    Text += "\n";
  }
  return Text;
}

TEST(OrvidModelBuilder, DerivesTheSampleMapping) {
  TOrvidCorvaneModel Model(Explorer());
  // Does the whole job, including the final preparation that the converter check further down
  // relies on.
  TOrvidModelBuilder::BuildModel(Model);
  // Types in the order they were made: a navigation target is made when first met.
  EXPECT_EQ(Describe(Model), R"(schema Orvid.Default, container Default
Customer key(Id) set Customer
  Id: Int32 required
  Name: String(60) required
  Email: String(100)
  Country -> Country
Country key(Id) set Country
  Id: Int32 required
  Name: String(60) required
  Customers -> Collection(Customer)
VipCustomer : Customer set VipCustomer
  Discount: Double
ShopOrder key(Id) set ShopOrder
  Id: Int32 required
  Number: String(20) required
  Status: TOrderStatus(1) required
  Attachment: Binary
  Note: Stream
  Customer -> Customer
  Items -> Collection(OrderItem)
OrderItem key(Id) set OrderItem
  Id: Guid required
  Position: Int32
  Quantity: Double
  Order -> ShopOrder
OnlineOrder : ShopOrder set OnlineOrder
  Url: String(200)
Stock key(Warehouse,Product) set Stock
  Warehouse: Int32 required
  Product: String(30) required
  Quantity: Double
enum TOrderStatus: Open=0 Paid=1 Shipped=2
)");
  // Bound to the mapping: classes, members and converters are in place.
  TOrvidEntityType* Order = Model.FindEntityType("Orvid.Default.ShopOrder");
  ASSERT_NE(Order, nullptr);
  EXPECT_EQ(Model.GetEntityTypeClass(Order), ClassOf<TShopOrder>());
  // The mapping includes TOnlineOrder, so the class has an entity type of its own, derived from
  // ShopOrder.
  EXPECT_EQ(Model.FindEntityTypeByClass(ClassOf<TOnlineOrder>())->BaseType(), Order);
  // Members are compared by address: the navigation must point at the registered member itself.
  EXPECT_EQ(&Model.GetNavPropInfo(*Order->FindNavigationProperty("Items")).Member(),
            Corvane::FindMember(ClassOf<TShopOrder>(), "FItems"));
  EXPECT_NE(Order->FindProperty("Status")->UrlConverter(), nullptr) << "the model is prepared";
  // The values of a composite id are passed in key order, here Warehouse 1 and Product a.
  EXPECT_EQ(Model.CanonicalUrl(ClassOf<TStock>(),
                               Sys::TValue::From(TValueArray{Sys::TValue::From(1), Sys::TValue::From("a")})),
            "Stock(1,'a')");
}

// ---- Naming and member selection ----

enum class TLevel { Low, High };

// Collects the cases for naming and type mapping in one class. Its fields cover unsigned, 64-bit,
// nullable, enumeration and Boolean types, and the attributes in NamingExplorer decide which of
// them are published.
class TTax : public Sys::TObject {
  SYS_CLASS(TTax)
 public:
  // The name is nothing but the prefix. Removing it would leave an empty name, so the property is
  // still called F.
  std::int32_t F = 0;
  std::string FName;
  // An unsigned 32-bit value reaches 4294967295, more than Int32 can hold, so it is published as
  // Int64. For the same reason the 8-bit field below becomes Int16.
  std::uint32_t FCount = 0;
  std::uint8_t FSmall = 0;
  std::int64_t FBig = 0;
  // Published as a plain Int32. It is optional simply because the column is not marked as
  // required.
  Nullable<std::int32_t> FMaybe;
  TLevel FLevel = TLevel::Low;
  bool FActive = false;
  double FHidden = 0;  // mapped, but left out of the entity type
  std::string FMemo;   // not mapped, but added to the entity type
  // Storage behind GetTitle and SetTitle. The mapped member is the property Title, so the F of
  // this field plays no part in the published name.
  std::string FTitle;
  [[nodiscard]] std::string GetTitle() const { return FTitle; }
  void SetTitle(std::string Value) { FTitle = std::move(Value); }
};

// The enumeration type must appear once in the model, although both classes refer to it.
class TDuty : public Sys::TObject {  // a second class using the same enumeration
  SYS_CLASS(TDuty)
 public:
  std::int32_t FId = 0;
  TLevel FLevel = TLevel::High;
};

Corvane::TMappingExplorer& NamingExplorer() {
  // Made on the first call and never deleted, so models can refer to it at any point of the run.
  // The first call also registers TLevel, which the service contracts below need.
  static Corvane::TMappingExplorer* Instance = [] {
    using namespace Corvane;
    Sys::RegisterEnumeration<TLevel>("Tests.Builder.TLevel", {"Low", "High"});
    AttachTypeAttribute<TLevel, Enumeration>(TEnumMappingType::Integer, "");
    RegisterNullable<std::int32_t>();
    Sys::RegisterClass<TTax>("Tests.Builder.Tax")  // named without the usual T
        .Attr<Entity>()
        .Attr<Table>("TAX")
        .Attr<Id>("F")
        .Field<&TTax::F>("F")
        .Attr<Column>("F", TColumnProps{TColumnProp::Required})
        .Field<&TTax::FName>("FName")
        .Attr<Column>("NAME", TColumnProps{}, 10)
        .Field<&TTax::FCount>("FCount")
        .Attr<Column>("CNT")
        .Field<&TTax::FSmall>("FSmall")
        .Attr<Column>("SMALL")
        .Field<&TTax::FBig>("FBig")
        .Attr<Column>("BIG")
        .Field<&TTax::FMaybe>("FMaybe")
        .Attr<Column>("MAYBE")
        .Field<&TTax::FLevel>("FLevel")
        .Attr<Column>("LVL")
        .Field<&TTax::FActive>("FActive")
        .Attr<Column>("ACTIVE")
        .Field<&TTax::FHidden>("FHidden")
        .Attr<Column>("HIDDEN")
        .Attr<OrvidExcludePropertyAttribute>()
        .Field<&TTax::FMemo>("FMemo")
        .Attr<OrvidPropertyAttribute>()
        .Property<&TTax::GetTitle, &TTax::SetTitle>("Title")
        .Attr<Column>("TITLE", TColumnProps{}, 40);
    Sys::RegisterClass<TDuty>("Tests.Builder.TDuty")
        .Attr<Entity>()
        .Attr<Table>("DUTY")
        .Attr<Id>("FId")
        .Field<&TDuty::FId>("FId")
        .Attr<Column>("ID")
        .Field<&TDuty::FLevel>("FLevel")
        .Attr<Column>("LVL");
    // Tax comes first in the list, and the tests count on that order when they describe the model
    // or take its first entity type.
    return new TMappingExplorer({OrmSample::ClassOf<TTax>(), OrmSample::ClassOf<TDuty>()}, "BuilderNaming");
  }();
  return *Instance;
}

TEST(OrvidModelBuilder, NamesTypesAndMapsLanguageTypes) {
  TOrvidCorvaneModel Model(NamingExplorer());
  TOrvidModelBuilder::BuildModel(Model);
  // Any leading T goes: Tax gives "ax". A field F stays F; a property keeps its name.
  EXPECT_EQ(Describe(Model), R"(schema Orvid.Default, container Default
ax key(F) set ax
  F: Int32 required
  Name: String(10)
  Count: Int64
  Small: Int16
  Big: Int64
  Maybe: Int32
  Level: TLevel
  Active: Boolean
  Title: String(40)
  Memo: String
Duty key(Id) set Duty
  Id: Int32
  Level: TLevel
enum TLevel: Low=0 High=1
)");

  // Each row switches on one option only, which shows that class names and field names are handled
  // apart from each other.
  const struct {
    const char* Why;
    bool ClassNames, FieldNames;
    const char* Type;
    const char* Field;
  } Cases[] = {
      {"original class names", true, false, "Tax", "Name"},
      {"original field names", false, true, "ax", "FName"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Why);
    TOrvidCorvaneModel Other(NamingExplorer());
    {
      // The options have to be set before Build, since names are given out while the types are
      // made. The block ends the builder's life before the model is inspected.
      TOrvidModelBuilder Builder(Other);
      Builder.SetUseOriginalClassNames(C.ClassNames);
      Builder.SetUseOriginalFieldNames(C.FieldNames);
      Builder.Build();
    }
    const TOrvidEntityType* Tax = Other.Schemas()[0]->EntityTypes()[0];
    EXPECT_EQ(Tax->Name(), C.Type);
    EXPECT_NE(Tax->FindProperty(C.Field), nullptr);
    // Title is a property, not a field, so neither option changes it.
    EXPECT_NE(Tax->FindProperty("Title"), nullptr);
  }
}

// An existing schema is taken over and renamed; sets can be added and removed one by one,
// and the builder prepares what it changed when it goes.
TEST(OrvidModelBuilder, TakesOverTheFirstSchemaAndAddsSetsOnRequest) {
  (void)NamingExplorer();  // Tax is registered, but not mapped by the sample
  TOrvidCorvaneModel Model(Explorer());
  // The model owns the schema; the plain pointer is kept to show that the builder goes on using
  // this very object.
  auto* Mine = Model.Schemas().Add(std::make_unique<TOrvidSchema>());
  Mine->SetNamespace("Mine");
  Mine->SetAlias("M");
  Mine->EntityContainers().Add(std::make_unique<TOrvidEntityContainer>())->SetName("Box");
  {
    TOrvidModelBuilder Builder(Model);
    // The constructor alone takes the schema over: the namespace is changed, the alias cleared and
    // the container renamed from Box to Default before anything is built.
    EXPECT_EQ(&Builder.TargetSchema(), Mine);
    EXPECT_EQ(Mine->Namespace(), "Orvid.Default");
    EXPECT_EQ(Mine->Alias(), "");
    EXPECT_EQ(Builder.TargetContainer().Name(), "Default");

    // A set can be requested for one class without building the rest of the mapping. The entity
    // type is made along with it.
    TOrvidEntitySet* Stocks = Builder.AddEntitySet(ClassOf<TStock>());
    EXPECT_EQ(Stocks->Name(), "Stock");
    EXPECT_EQ(Builder.AddEntitySet(ClassOf<TStock>()), Stocks) << "one set per type";
    (void)Builder.AddEntitySet(ClassOf<TCountry>());  // brings Customer along, without a set
    Builder.RemoveEntitySet(ClassOf<TStock>());
    // Customer has an entity type by now, brought in by the navigation from Country, but no set.
    // Asking to remove one is allowed and does not throw.
    Builder.RemoveEntitySet(ClassOf<TCustomer>());  // has no set: nothing happens
    try {
      (void)Builder.AddEntitySet(ClassOf<TTax>());
      ADD_FAILURE() << "no error";
    } catch (const EEntityTypeFromClassNotMapped& E) {
      EXPECT_STREQ(E.what(), "Cannot create entity type from class Tax. Class is not mapped");
    }
    // While the builder is alive the new types have no converters yet, so URLs should not be
    // written or parsed until it is gone.
    EXPECT_EQ(Model.FindEntityType("Orvid.Default.Country")->FindProperty("Id")->UrlConverter(), nullptr)
        << "not prepared yet";
  }
  EXPECT_EQ(Model.FindEntitySet("Stock"), nullptr);
  TOrvidEntityType* Country = Model.FindEntityType("Orvid.Default.Country");
  EXPECT_EQ(Model.CanonicalUrl(ClassOf<TCountry>(), Sys::TValue::From(4)), "Country(4)") << "prepared on the way out";
  EXPECT_NE(Country->FindProperty("Id")->UrlConverter(), nullptr);
  // The type that came in as a navigation target remains, still without a set.
  EXPECT_EQ(Model.DefaultEntitySet(Model.FindEntityType("Orvid.Default.Customer")), nullptr);
}

// ---- Mappings the builder refuses ----

struct TPoint {
  // A record without entity mapping, used below as a result and a parameter type that service
  // methods may not have.
  std::int32_t X = 0;
};

// Its registration names FId as the key and at the same time excludes FId from the entity type, so
// there is no property the key could use.
class TBadKey : public Sys::TObject {
  SYS_CLASS(TBadKey)
 public:
  std::int32_t FId = 0;
};

class TBadRef : public Sys::TObject {
  SYS_CLASS(TBadRef)
 public:
  std::int32_t FId = 0;
  TBadKey* FOther = nullptr;  // a column, not an association
};

class TBadType : public Sys::TObject {
  SYS_CLASS(TBadType)
 public:
  std::int32_t FId = 0;
  std::uint64_t FHuge = 0;  // no primitive type takes it
};

void RegisterRefusedMappings() {
  // Guards the registration so that it runs once, however often the function is called.
  static std::once_flag Once;
  std::call_once(Once, [] {
    using namespace Corvane;
    Sys::RegisterClass<TBadKey>("Tests.Builder.TBadKey")
        .Attr<Entity>()
        .Attr<Table>("BADKEY")
        .Attr<Id>("FId")
        .Field<&TBadKey::FId>("FId")
        .Attr<Column>("ID")
        .Attr<OrvidExcludePropertyAttribute>();
    Sys::RegisterClass<TBadRef>("Tests.Builder.TBadRef")
        .Attr<Entity>()
        .Attr<Table>("BADREF")
        .Attr<Id>("FId")
        .Field<&TBadRef::FId>("FId")
        .Attr<Column>("ID")
        .Field<&TBadRef::FOther>("FOther")
        .Attr<Column>("OTHER");
    Sys::RegisterClass<TBadType>("Tests.Builder.TBadType")
        .Attr<Entity>()
        .Attr<Table>("BADTYPE")
        .Attr<Id>("FId")
        .Field<&TBadType::FId>("FId")
        .Attr<Column>("ID")
        .Field<&TBadType::FHuge>("FHuge")
        .Attr<Column>("HUGE");
  });
}

TEST(OrvidModelBuilder, RefusedMappingsNameTheLanguageMember) {
  // The cases use classes of both the sample and this file, so both groups must be registered
  // before the table below asks for their class references.
  Register();  // the sample classes
  RegisterRefusedMappings();
  // TBadKey already fails by itself in the first row, so the message in the second row also shows
  // that TBadRef was refused before it. In the third row the sample class is sound, but its
  // navigation leads to TShopOrder, which that mapping does not contain. The last mapping is built
  // without complaint and fails only when it is prepared, as no converter exists for the type.
  const struct {
    const char* Why;
    std::vector<Sys::TClass> Classes;
    const char* Message;
  } Cases[] = {
      {"a key member left out",
       {ClassOf<TBadKey>()},
       "Property \"TBadKey.FId\" could not be defined as key in entity type"},
      {"a class-typed column",
       {ClassOf<TBadRef>(), ClassOf<TBadKey>()},
       "Association not found for member \"TBadRef.FOther\""},
      {"a navigation target outside the mapping",
       {ClassOf<TOrderItem>()},
       "Cannot create entity type from class TShopOrder. Class is not mapped"},
      {"a type without literal form fails when prepared",
       {ClassOf<TBadType>()},
       "Could not find URL converter for type \"(null)\""},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Why);
    // A mapping for this row alone. It is declared before the model that refers to it and so is
    // destroyed after it.
    Corvane::TMappingExplorer Mapping(C.Classes, "Refused");
    TOrvidCorvaneModel Model(Mapping);
    try {
      TOrvidModelBuilder::BuildModel(Model);
      ADD_FAILURE() << "no error";
    } catch (const Sys::Exception& E) {
      EXPECT_STREQ(E.what(), C.Message);
    }
    // Nothing is rolled back after an error, so a caller has to discard such a model instead of
    // using it.
    EXPECT_FALSE(Model.Schemas()[0]->EntityTypes().IsEmpty()) << "the model keeps what was added";
  }
}

// ---- Service contracts ----

class TOrderDto : public Sys::TObject {
  SYS_CLASS(TOrderDto)
 public:
  std::int32_t Id = 0;
};

// Covers the ways a parameter can be passed and the HTTP methods. Names, attributes and directions
// come from the registration in RegisterContracts, because the C++ declarations alone cannot
// supply them.
class IOrderService {
 public:
  virtual ~IOrderService() = default;
  // Number is a constant reference and thus input only. Count is a changeable reference, input and
  // output. Done has the same form, but its registration marks it as output only. Express is
  // passed by value and is given the default true.
  virtual std::int32_t PlaceOrder(const std::string& Number, std::int32_t& Count, bool& Done, bool Express) = 0;
  // As a GET action it takes its parameters from the URL. That works for Id and Level, but Filter
  // is an object, so this method is refused.
  virtual TOrderDto* GetOrder(std::int32_t Id, TLevel Level, TOrderDto* Filter) = 0;
  virtual void Cancel(std::int32_t Id) = 0;
};

// Has two path segments, first and then orders, to show which one names the controller.
class IRenamed {
 public:
  virtual ~IRenamed() = default;
  virtual void Ping() = 0;
};

// A valid contract that belongs to another model. It must not turn up in the model named
// Contracts.
class IElsewhere {
 public:
  virtual ~IElsewhere() = default;
  virtual void Ping() = 0;
};

// One interface per refused contract, each in a model of its own.
class IBadResult {
 public:
  virtual ~IBadResult() = default;
  virtual TPoint Where() = 0;
};
class IBadRefParam {
 public:
  virtual ~IBadRefParam() = default;
  // A reference to an object pointer would let the method replace the object, which the builder
  // does not accept as a parameter.
  virtual void Fill(TOrderDto*& Dto) = 0;
};
class IBadParamType {
 public:
  virtual ~IBadParamType() = default;
  virtual void Take(TPoint Point) = 0;
};
class IBadDefault {
 public:
  virtual ~IBadDefault() = default;
  // The registration gives this parameter the default true, and a Boolean is not a GUID value.
  virtual void Find(Sys::TGUID Id) = 0;
};

void RegisterContracts() {
  // Two tests need the contracts, and either of them may run first or alone.
  static std::once_flag Once;
  std::call_once(Once, [] {
    (void)NamingExplorer();  // TLevel
    Sys::RegisterClass<TOrderDto>("Tests.Builder.TOrderDto");
    Sys::RegisterRecord<TPoint>("Tests.Builder.TPoint").Field<&TPoint::X>("X");
    // A method attribute applies to the method registered just before it, and a parameter
    // attribute names its parameter. Moving a line therefore changes what it describes: the
    // segment drop belongs to Cancel only because it follows Cancel.
    Sys::RegisterInterface<IOrderService>("Tests.Builder.IOrderService")
        .Attr<Corvane::Model>("Contracts")
        .Attr<ServiceContractAttribute>()
        .Method<&IOrderService::PlaceOrder>("PlaceOrder", {"Number", "Count", Sys::Out("Done"), "Express"})
        .ParamAttr<XDefaultAttribute>("Express", true)
        .Method<&IOrderService::GetOrder>("GetOrder", {"Id", "Level", "Filter"})
        .Attr<HttpGetAttribute>()
        .Method<&IOrderService::Cancel>("Cancel", {"Id"})
        .Attr<URIPathSegmentAttribute>("drop")
        .Attr<HttpDeleteAttribute>();
    Sys::RegisterInterface<IRenamed>("Tests.Builder.IRenamed")
        .Attr<ServiceContractAttribute>()
        .Attr<URIPathSegmentAttribute>("first")
        .Attr<Corvane::Model>("Contracts")
        .Attr<URIPathSegmentAttribute>("orders")
        .Method<&IRenamed::Ping>("Ping");
    Sys::RegisterInterface<IElsewhere>("Tests.Builder.IElsewhere")
        .Attr<ServiceContractAttribute>()
        .Attr<Corvane::Model>("Elsewhere")
        .Method<&IElsewhere::Ping>("Ping");
    Sys::RegisterInterface<IBadResult>("Tests.Builder.IBadResult")
        .Attr<ServiceContractAttribute>()
        .Attr<Corvane::Model>("BadResult")
        .Method<&IBadResult::Where>("Where");
    // The refusal message names the action by its path segment, fill, and not by the method name
    // Fill.
    Sys::RegisterInterface<IBadRefParam>("Tests.Builder.IBadRefParam")
        .Attr<ServiceContractAttribute>()
        .Attr<Corvane::Model>("BadRefParam")
        .Method<&IBadRefParam::Fill>("Fill", {"Dto"})
        .Attr<URIPathSegmentAttribute>("fill");
    Sys::RegisterInterface<IBadParamType>("Tests.Builder.IBadParamType")
        .Attr<ServiceContractAttribute>()
        .Attr<Corvane::Model>("BadParamType")
        .Method<&IBadParamType::Take>("Take", {"Point"});
    Sys::RegisterInterface<IBadDefault>("Tests.Builder.IBadDefault")
        .Attr<ServiceContractAttribute>()
        .Attr<Corvane::Model>("BadDefault")
        .Method<&IBadDefault::Find>("Find", {"Id"})
        .ParamAttr<XDefaultAttribute>("Id", true);
  });
}

// Builds the contracts of ModelName into Model (no entity classes) without preparing it.
void ImportContracts(TOrvidCorvaneModel& Model, bool OriginalNames = false) {
  TOrvidModelBuilder Builder(Model);
  Builder.SetUseOriginalContractNames(OriginalNames);
  Builder.ImportServiceContracts();
  // Not reached when a contract is refused, as the exception leaves the function first. The model
  // then keeps what was added up to that point.
  Builder.Finish();
}

TEST(OrvidModelBuilder, ServiceContractsBecomeControllers) {
  RegisterContracts();
  // No entity classes, just the name that selects the contracts.
  Corvane::TMappingExplorer Mapping({}, "Contracts");
  TOrvidCorvaneModel Model(Mapping);
  // The import is expected to throw, and the model it leaves behind is what the rest of the test
  // examines.
  try {
    ImportContracts(Model);
    FAIL() << "the class-typed GET parameter cannot be bound from the URL";
  } catch (const EFromURIBindingNotSupported& E) {
    EXPECT_STREQ(E.what(),
                 "Cannot define action \"GetOrder\": Type \"(undefined)\" for param \"Filter\" cannot be "
                 "bound from URI");
  }
  // GetOrder was refused, yet Cancel, which comes after it, and the controller for IRenamed are
  // both present. So the refusal reaches the caller only after the other actions and contracts
  // have been added.
  const TOrvidSchema& Schema = *Model.Schemas()[0];
  ASSERT_EQ(Schema.Controllers().Count(), 2) << "the contract of another model stays out";
  TOrvidController* Orders = Schema.Controllers()[0];
  EXPECT_EQ(Orders->Name(), "OrderService");
  EXPECT_EQ(Orders->InterfaceTypeName(), "IOrderService");
  EXPECT_EQ(Schema.Controllers()[1]->Name(), "orders") << "the last path segment wins";
  // Stops the test if the count is wrong, because the actions are accessed by index from here on.
  ASSERT_EQ(Orders->Actions().Count(), 3);

  const TOrvidAction* Place = Orders->Actions()[0];
  EXPECT_EQ(Place->Name(), "PlaceOrder");
  // No HTTP attribute is given for PlaceOrder, so POST is the default, and with it the parameters
  // are bound from the body.
  EXPECT_EQ(Place->HttpMethod(), "POST");
  EXPECT_EQ(Place->OperationId(), "IOrderService.PlaceOrder");
  // One row per parameter in declaration order, compared by index with the parameters of the
  // action.
  const struct {
    const char* Name;
    bool Input, Output;
  } Params[] = {{"Number", true, false}, {"Count", true, true}, {"Done", false, true}, {"Express", true, false}};
  ASSERT_EQ(Place->Parameters().Count(), 4);
  for (int I = 0; I < 4; ++I) {
    SCOPED_TRACE(Params[I].Name);
    const TOrvidParamDef* P = Place->Parameters()[I];
    EXPECT_EQ(P->Name(), Params[I].Name);
    EXPECT_EQ(P->Input(), Params[I].Input);
    EXPECT_EQ(P->Output(), Params[I].Output);
    EXPECT_EQ(P->BindingMode(), TBindingMode::FromBody);
    EXPECT_EQ(P->ParamType(), nullptr) << "body parameters get no model type";
  }
  EXPECT_EQ(Place->Parameters()[3]->DefaultValue().AsType<bool>(), true);
  // Without a default attribute the value is empty, which keeps a missing default apart from one
  // that is false or zero.
  EXPECT_TRUE(Place->Parameters()[0]->DefaultValue().IsEmpty());

  const TOrvidAction* Get = Orders->Actions()[1];
  EXPECT_EQ(Get->HttpMethod(), "GET");
  // The method returns a pointer to one object, not a list.
  EXPECT_TRUE(Get->IsResultSingleObject());
  EXPECT_EQ(Get->Parameters()[0]->BindingMode(), TBindingMode::FromURI);
  EXPECT_EQ(Get->Parameters()[0]->TypeRef(), "Int32");
  EXPECT_NE(Get->Parameters()[0]->UrlConverter(), nullptr);
  EXPECT_EQ(Get->Parameters()[1]->TypeRef(), "TLevel") << "an enumeration type made on the spot";
  // The mapping has no entity that uses TLevel, so the parameter itself brings the enumeration
  // into the schema, and both must refer to the same type object.
  EXPECT_EQ(Schema.FindEnumType("TLevel"), Get->Parameters()[1]->ParamType());

  const TOrvidAction* Cancel = Orders->Actions()[2];
  EXPECT_EQ(Cancel->Name(), "drop");
  EXPECT_EQ(Cancel->HttpMethod(), "DELETE");
  // The path segment changes the published name alone; the action still leads to the method
  // Cancel.
  EXPECT_EQ(Cancel->RttiMethod()->Name(), "Cancel");

  // A fresh model over the same mapping, this time keeping the interface names. It throws as
  // before, since the option has no influence on parameter binding.
  TOrvidCorvaneModel Original(Mapping);
  EXPECT_THROW(ImportContracts(Original, true), EFromURIBindingNotSupported);
  EXPECT_EQ(Original.Schemas()[0]->Controllers()[0]->Name(), "IOrderService");
  EXPECT_EQ(Original.Schemas()[0]->Controllers()[1]->Name(), "orders") << "a segment wins over the option";

  // Set last, because the three models of this test share the mapping. With services off, GetOrder
  // is not even looked at, so this import does not throw.
  Mapping.SetNoServices(true);
  TOrvidCorvaneModel Without(Mapping);
  ImportContracts(Without);
  EXPECT_TRUE(Without.Schemas()[0]->Controllers().IsEmpty());
}

TEST(OrvidModelBuilder, RefusedContractsStopTheBuild) {
  RegisterContracts();
  // Each interface has a model name of its own, so a row imports exactly one contract and its
  // message cannot come from another.
  const struct {
    const char* Model;
    const char* Message;
  } Cases[] = {
      {"BadResult", "Cannot define action: Invalid result type \"TPoint\" in method \"IBadResult.Where\""},
      {"BadRefParam", "Cannot define action \"fill\": Param \"Dto\" cannot be passed as reference"},
      {"BadParamType", "Cannot define action \"Take\": Invalid type \"TPoint\" for param \"Point\""},
      {"BadDefault", "Cannot define action \"Find\": Invalid default value for param \"Id\""},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Model);
    Corvane::TMappingExplorer Mapping({}, C.Model);
    TOrvidCorvaneModel Model(Mapping);
    try {
      ImportContracts(Model);
      ADD_FAILURE() << "no error";
    } catch (const EOrvidException& E) {
      // The text names the contract, action or parameter as its author wrote it, which is what
      // makes a refused registration easy to find.
      EXPECT_STREQ(E.what(), C.Message);
    }
    // The controller is added before its methods are checked, so it remains even though its method
    // was refused.
    EXPECT_EQ(Model.Schemas()[0]->Controllers().Count(), 1) << "the controller stays as far as it got";
  }
}

// The registry builds its models with the builder.
TEST(OrvidModelBuilder, RegistryModelsAreBuilt) {
  (void)Explorer();
  // The model name is enough for the registry to find the sample mapping, as the next check
  // confirms by address.
  TOrvidCorvaneModel& Model = TOrvidCorvaneModel::Get("ormsample");
  EXPECT_EQ(&Model.Explorer(), &Explorer());
  ASSERT_NE(Model.FindEntitySet("Stock"), nullptr);
  // Warehouse and Product: the composite key shows that the model was really built from the
  // mapping and not just created empty.
  EXPECT_EQ(Model.FindEntitySet("Stock")->EntityType()->Key().size(), 2u);
}

}  // namespace
