/*
 * Exercises the REST model from building it to using it: names given as text are linked by
 * Prepare, after which types, sets, converters and service operations can be looked up and
 * canonical URLs written. Most tests start from TShop, a small unprepared model that they alter
 * first and then prepare. Others cover who owns list items and data objects, the flags an action
 * derives from its contract method, the model's JSON form, and the cached default entity sets.
 * Errors are mostly compared by their exact message, so rewording one in the model breaks these
 * tests.
 */
#include "rest/model/Orvid.Model.Classes.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "core/serialization/Trelk.Json.ObjectConverter.h"
#include "core/serialization/Trelk.Json.Serializer.h"
#include "orm/criteria/Corvane.Criteria.Base.h"
#include "platform/Sys.Collections.h"
#include "platform/Sys.Streams.h"
#include "rest/model/Orvid.Model.Types.h"
#include "rest/model/Orvid.Types.Converters.h"

namespace {

using namespace Orvid;

// The type is only text until Prepare links it, so a wrong name is accepted here and reported
// later. The returned property belongs to the entity type's list.
TOrvidSimpleProperty* AddSimple(TOrvidEntityType& Type, const char* Name, const char* TypeRef) {
  auto* Prop = Type.Properties().Add(std::make_unique<TOrvidSimpleProperty>());
  Prop->SetName(Name);
  Prop->SetTypeRef(TypeRef);
  return Prop;
}

// The schema owns the new type; the pointer is good for as long as the type stays in that list.
TOrvidEntityType* AddEntity(TOrvidSchema& Schema, const char* Name) {
  auto* Type = Schema.EntityTypes().Add(std::make_unique<TOrvidEntityType>());
  Type->SetName(Name);
  return Type;
}

// A small shop: Customer <- VipCustomer (inherits the key), Order -> Customer, Customer ->
// Collection(Order); an enumeration Status; one container "Default" with two sets.
struct TShop {
  // The model owns the whole tree. The pointers below are shortcuts into it and lose their targets
  // when an item is removed from its list.
  TOrvidModel Model;
  TOrvidSchema* Schema;
  TOrvidEntityType* Customer;
  TOrvidEntityType* Vip;
  TOrvidEntityType* Order;
  TOrvidEnumType* Status;
  TOrvidEntityContainer* Container;

  // Prepare is left to the tests, so that they can add to the model or break it first.
  TShop() {
    Schema = Model.Schemas().Add(std::make_unique<TOrvidSchema>());
    Schema->SetNamespace("Orvid.Default");
    Status = Schema->EnumTypes().Add(std::make_unique<TOrvidEnumType>());
    Status->SetName("Status");
    Status->AddMember("Active", 0);
    Status->AddMember("Closed", 1);

    Customer = AddEntity(*Schema, "Customer");
    // Lower case is deliberate: linking has to find Int32 anyway, and the name read back
    // afterwards is Int32.
    AddSimple(*Customer, "Id", "int32");
    AddSimple(*Customer, "Name", "String");
    AddSimple(*Customer, "State", "Status");
    Customer->SetKeyRef({"Id"});
    auto* Orders = Customer->NavigationProperties().Add(std::make_unique<TOrvidNavigationProperty>());
    Orders->SetName("Orders");
    // Order does not exist yet at this point. References are resolved by name in Prepare, so types
    // may be defined in either order.
    Orders->SetTargetRef("Collection(Order)");

    Vip = AddEntity(*Schema, "VipCustomer");
    Vip->SetBaseTypeRef("Customer");
    AddSimple(*Vip, "Discount", "Double");
    // VipCustomer declares no Id of its own, so this key can be linked only through its base type.
    Vip->SetKeyRef({"Id"});

    Order = AddEntity(*Schema, "Order");
    AddSimple(*Order, "Id", "Int64");
    auto* Buyer = Order->NavigationProperties().Add(std::make_unique<TOrvidNavigationProperty>());
    Buyer->SetName("Customer");
    Buyer->SetTargetRef("Customer");
    Order->SetKeyRef({"Id", "Customer"});  // a navigation property may be a key member

    Container = Schema->EntityContainers().Add(std::make_unique<TOrvidEntityContainer>());
    Container->SetName("Default");
    // VipCustomer gets no set on purpose; the default set tests depend on that.
    for (const char* Name : {"Customers", "Orders"}) {
      auto* Set = Container->EntitySets().Add(std::make_unique<TOrvidEntitySet>());
      Set->SetName(Name);
      Set->SetEntityTypeRef(std::string(Name) == "Customers" ? "Customer" : "Order");
    }
  }
};

TEST(OrvidModel, NewModelDefaults) {
  TOrvidModel Model;
  EXPECT_EQ(Model.Title(), "Server API");
  EXPECT_EQ(Model.Version(), "1.0");
  // Without a schema the lookups answer null instead of failing, while the URL converters are
  // there from the start.
  EXPECT_EQ(Model.DefaultEntityContainer(), nullptr);
  EXPECT_NE(Model.UrlConverters().Find("Int32"), nullptr);
  EXPECT_EQ(Model.FindEntitySet("Customers"), nullptr);
}

TEST(OrvidModel, PrepareResolvesEveryReference) {
  TShop Shop;
  Shop.Model.Prepare();
  auto& Types = TOrvidPrimitiveTypes::Instance();

  EXPECT_EQ(Shop.Vip->BaseType(), Shop.Customer);
  EXPECT_EQ(Shop.Vip->BaseTypeRef(), "Customer") << "a linked reference reads as the linked name";
  ASSERT_EQ(Shop.Vip->Key().size(), 1u);
  // The key member is the very property object of Customer, not a copy, so comparing pointers
  // works across the inheritance line.
  EXPECT_EQ(Shop.Vip->Key()[0], Shop.Customer->FindDeclaredProperty("Id")) << "inherited key member";
  EXPECT_EQ(Shop.Order->KeyRef(), (std::vector<std::string>{"Id", "Customer"}));
  // The second key member is the navigation to Customer, which has to be replaced by that type's
  // own key before a URL can be written.
  EXPECT_FALSE(Shop.Order->Key()[1]->IsSimple());

  TOrvidSimpleProperty* Id = Shop.Customer->FindProperty("id");
  EXPECT_EQ(Id->PropertyType(), Types.Int32Type()) << "type names are matched without case";
  EXPECT_EQ(Id->TypeRef(), "Int32");
  EXPECT_EQ(Id->TypeKind(), TXTypeKind::xtInt32);
  EXPECT_EQ(Id->UrlConverter(), Shop.Model.UrlConverters().Find("Int32"));
  TOrvidSimpleProperty* State = Shop.Customer->FindProperty("State");
  EXPECT_EQ(State->PropertyType(), Shop.Status) << "enumeration types win over primitive ones";
  // Status had no converter before. Preparing the State property defines one and registers it
  // under the enumeration's name, so later users get the same object.
  ASSERT_NE(dynamic_cast<TOrvidEnumConverter*>(State->UrlConverter()), nullptr);
  EXPECT_EQ(Shop.Model.UrlConverters().Find("Status"), State->UrlConverter()) << "defined once, registered";

  TOrvidNavigationProperty* Orders = Shop.Customer->FindNavigationProperty("orders");
  // The target is the same collection object that GetCollection returns, so a collection type can
  // be recognised by its address.
  EXPECT_EQ(Orders->Target(), Shop.Order->GetCollection());
  EXPECT_EQ(Orders->TargetRef(), "Collection(Order)");
  EXPECT_EQ(Shop.Model.FindEntitySet("Customers")->EntityType(), Shop.Customer);
  EXPECT_EQ(Shop.Model.FindEntitySet("Orders")->EntityTypeRef(), "Order");

  Shop.Model.Prepare();  // repeatable: references are gone, links stay
  EXPECT_EQ(Shop.Vip->BaseType(), Shop.Customer);
  EXPECT_EQ(Shop.Vip->Key().size(), 1u);
}

TEST(OrvidModel, PrepareFailures) {
  struct TCase {
    std::function<void(TShop&)> Break;
    std::string Message;
  };
  // In the last case Customer and VipCustomer name each other as base. Preparing Customer first
  // prepares its base VipCustomer, and the cycle is noticed there, so the message speaks of
  // VipCustomer.
  const TCase Cases[] = {
      {[](TShop& S) { AddSimple(*S.Customer, "Bar", "Foo"); }, "Property type Foo not found for property Customer.Bar"},
      {[](TShop& S) { S.Vip->SetBaseTypeRef("Person"); }, "BaseType Person not found for entity type VipCustomer"},
      {[](TShop& S) { S.Order->SetKeyRef({"Number"}); }, "Key property Number not found on entity type Order"},
      {[](TShop& S) { S.Order->FindDeclaredNavigationProperty("Customer")->SetTargetRef("Client"); },
       "Target Client not found for navigation property Order.Customer"},
      {[](TShop& S) { S.Container->FindEntitySet("Orders")->SetEntityTypeRef("Invoice"); },
       "EntityType not found: Invoice"},
      {[](TShop& S) { S.Customer->SetBaseTypeRef("VipCustomer"); },
       "BaseType Customer of entity type VipCustomer derives from it"},  // found while preparing the base
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Message);
    // Each case gets a new shop, so none meets what an earlier failed Prepare left behind.
    TShop Shop;
    C.Break(Shop);
    try {
      Shop.Model.Prepare();
      // Reached only when nothing was thrown. An exception of another class is not caught here and
      // fails the test by itself.
      ADD_FAILURE() << "Prepare succeeded";
    } catch (const EModelReferenceNotFound& E) {
      EXPECT_EQ(E.Message(), C.Message);
    }
  }
}

TEST(OrvidModel, PropertiesWithoutConverterFailPrepare) {
  TShop Shop;
  AddSimple(*Shop.Customer, "Small", "Byte");  // Byte has no URL converter
  EXPECT_THROW(
      {
        try {
          Shop.Model.Prepare();
        } catch (const EUrlConverterNotFound& E) {
          EXPECT_EQ(E.Message(), "Could not find URL converter for type \"Byte\"");
          // The message is checked first, then the exception is thrown on so that EXPECT_THROW can
          // check its class.
          throw;
        }
      },
      EUrlConverterNotFound);

  TShop Untyped;
  // A property without a type is not reported as an unknown type. It gets as far as the converter
  // lookup, which shows the missing type as (null).
  AddSimple(*Untyped.Customer, "Loose", "");
  try {
    Untyped.Model.Prepare();
    ADD_FAILURE();
  } catch (const EUrlConverterNotFound& E) {
    EXPECT_EQ(E.Message(), "Could not find URL converter for type \"(null)\"");
  }
}

TEST(OrvidModel, QualifiedNamesAndTypeLookups) {
  TShop Shop;
  Shop.Model.Prepare();
  EXPECT_EQ(Shop.Customer->QualifiedName(), "Orvid.Default.Customer");
  EXPECT_EQ(Shop.Status->QualifiedName(), "Orvid.Default.Status");
  EXPECT_EQ(Shop.Customer->FindProperty("Name")->QualifiedName(), "Orvid.Default.Customer.Name");
  EXPECT_EQ(Shop.Model.FindEntityType("Orvid.Default.Customer"), Shop.Customer);
  EXPECT_EQ(Shop.Model.FindEntityType("Customer"), Shop.Customer) << "empty alias matches an unqualified name";
  EXPECT_EQ(Shop.Model.FindEntityType("orvid.default.CUSTOMER"), Shop.Customer);

  // Set after Prepare and effective at once, so names are put together when asked for. An
  // unqualified name matched before only because the alias was empty.
  Shop.Schema->SetAlias("Shop");
  EXPECT_EQ(Shop.Customer->QualifiedName(), "Shop.Customer") << "the alias wins";
  EXPECT_EQ(Shop.Model.FindEntityType("Shop.Customer"), Shop.Customer);
  EXPECT_EQ(Shop.Model.FindEntityType("Orvid.Default.Customer"), Shop.Customer);
  EXPECT_EQ(Shop.Model.FindEntityType("Customer"), nullptr) << "no schema with an empty namespace or alias";
  EXPECT_THROW((void)Shop.Model.GetEntityType("Customer"), EOrvidEntityTypeNotFound);
  try {
    (void)Shop.Model.GetEntityType("Nope.Thing");
  } catch (const EOrvidEntityTypeNotFound& E) {
    EXPECT_EQ(E.Message(), "Entity type not found for type \"Nope.Thing\"");
  }

  // Asking for a collection by name makes it on demand. Case is ignored for the item name but not
  // for the word Collection.
  TOrvidEntityType* Collection = Shop.Schema->FindEntityType("Collection(Customer)");
  ASSERT_NE(Collection, nullptr);
  EXPECT_EQ(Collection, Shop.Schema->FindEntityType("Collection(customer)")) << "same object every time";
  EXPECT_EQ(Collection->GetName(), "Collection(Customer)");
  // The alias goes inside the parentheses, with the item type; the collection itself gets no
  // prefix.
  EXPECT_EQ(Collection->QualifiedName(), "Collection(Shop.Customer)");
  EXPECT_EQ(Collection->GetTypeKind(), TXTypeKind::xtEntityCollection);
  EXPECT_TRUE(Collection->IsCollection());
  EXPECT_EQ(Collection->WrappedType(), Shop.Customer);
  EXPECT_EQ(Shop.Schema->FindEntityType("collection(Customer)"), nullptr) << "the word is case-sensitive";
  EXPECT_EQ(Shop.Schema->FindEntityType("Collection(Nothing)"), nullptr);

  TOrvidScalarCollectionType* Ints = TOrvidPrimitiveTypes::Instance().Int32Type()->GetCollection();
  EXPECT_EQ(Ints->GetName(), "Collection(Int32)");
  EXPECT_EQ(Ints->GetTypeKind(), TXTypeKind::xtScalarCollection);
  // Int32's collection has no parent, unlike a collection of entities, which follows its item type
  // into a schema.
  EXPECT_EQ(Ints->Parent(), nullptr);
  EXPECT_EQ(Shop.Status->GetCollection()->QualifiedName(), "Collection(Shop.Status)");
  EXPECT_EQ(TOrvidScalarCollectionType().GetName(), "Collection()");
}

// The Find functions climb to the base type, while the FindDeclared ones stop at the type itself.
// Code that asks the wrong one either misses inherited members or takes them for its own.
TEST(OrvidModel, InheritedLookupsAndRoots) {
  TShop Shop;
  Shop.Model.Prepare();
  EXPECT_NE(Shop.Vip->FindProperty("Name"), nullptr);
  EXPECT_EQ(Shop.Vip->FindDeclaredProperty("Name"), nullptr);
  EXPECT_NE(Shop.Vip->FindNavigationProperty("Orders"), nullptr);
  EXPECT_EQ(Shop.Vip->FindDeclaredNavigationProperty("Orders"), nullptr);
  EXPECT_TRUE(Shop.Vip->IsInheritedFrom(Shop.Customer));
  // A type counts as inherited from itself, so callers need no separate test for equality.
  EXPECT_TRUE(Shop.Vip->IsInheritedFrom(Shop.Vip));
  EXPECT_FALSE(Shop.Customer->IsInheritedFrom(Shop.Vip));
  EXPECT_EQ(Shop.Model.FindRootType(Shop.Vip), Shop.Customer);
  EXPECT_EQ(Shop.Model.FindRootType(Shop.Order), Shop.Order);
}

TEST(OrvidModel, EntitySetLookups) {
  TShop Shop;
  auto* Other = Shop.Model.Schemas().Add(std::make_unique<TOrvidSchema>());
  Other->SetNamespace("Default");  // a schema named like the container must not be used
  auto* Archive = Other->EntityContainers().Add(std::make_unique<TOrvidEntityContainer>());
  Archive->SetName("Archive");
  // This set never gets an entity type, and Prepare accepts that: only a name that cannot be found
  // is an error.
  Archive->EntitySets().Add(std::make_unique<TOrvidEntitySet>())->SetName("Customers");
  Shop.Model.Prepare();

  TOrvidEntitySet* Customers = Shop.Container->FindEntitySet("Customers");
  EXPECT_EQ(Shop.Model.DefaultEntityContainer(), Shop.Container);
  EXPECT_EQ(Shop.Model.FindEntitySet("customers"), Customers);
  EXPECT_EQ(Shop.Model.FindEntitySet("Default.Customers"), Customers) << "container, not schema";
  // The part before the dot picks a container in any schema of the model, so the second schema's
  // sets can be reached this way.
  EXPECT_EQ(Shop.Model.FindEntitySet("Archive.Customers"), Archive->FindEntitySet("Customers"));
  EXPECT_EQ(Shop.Model.FindEntitySet("Nowhere.Customers"), nullptr);
  try {
    (void)Shop.Model.GetEntitySet("Invoices");
    ADD_FAILURE();
  } catch (const EOrvidEntitySetNotFound& E) {
    EXPECT_EQ(E.Message(), "Entity set \"Invoices\" not found");
  }
  EXPECT_EQ(Shop.Model.FindSchema("default"), Other);
}

// An object that records its destruction, to see what the owners free.
struct TTracked : Sys::TObject {
  // The flag is held by reference and written in the destructor, so it has to outlive the tracked
  // object.
  explicit TTracked(bool& Freed) : FFreed(Freed) {}
  ~TTracked() override { FFreed = true; }
  bool& FFreed;
};

TEST(OrvidModel, OwnedListsSetAndClearParents) {
  TShop Shop;
  auto& Sets = Shop.Container->EntitySets();
  TOrvidEntitySet* Orders = Shop.Container->FindEntitySet("Orders");
  // Adding an item to an owned list sets its parent; nothing in TShop does so by hand.
  EXPECT_EQ(Orders->Container(), Shop.Container);
  EXPECT_EQ(Shop.Schema->Model(), &Shop.Model);
  EXPECT_EQ(Shop.Customer->Schema(), Shop.Schema);
  EXPECT_EQ(Shop.Customer->FindProperty("Id")->EntityType(), Shop.Customer);

  // A collection type made before its item type joined a schema follows it in.
  auto Loose = std::make_unique<TOrvidEntityType>();
  TOrvidEntityCollectionType* LooseCollection = Loose->GetCollection();
  EXPECT_EQ(LooseCollection->Schema(), nullptr);
  Shop.Schema->EntityTypes().Add(std::move(Loose));
  EXPECT_EQ(LooseCollection->Schema(), Shop.Schema);

  // Extract takes the set out without freeing it. Ownership passes to the caller, so Orders stays
  // valid for as long as Extracted holds it.
  std::unique_ptr<TOrvidEntitySet> Extracted = Sets.Extract(Orders);
  ASSERT_EQ(Extracted.get(), Orders);
  EXPECT_EQ(Extracted->Container(), nullptr);
  EXPECT_EQ(Sets.Count(), 1);

  bool DataFreed = false, KeptFreed = false, ReplacedFreed = false;
  // Lives on the stack, so a set that wrongly took ownership of it would delete memory that was
  // never allocated with new.
  TTracked Kept(KeptFreed);
  // With Orders extracted, Customers is the only set left and sits at index 0.
  TOrvidEntitySet* Customers = Sets[0];
  Customers->SetData(std::make_unique<TTracked>(DataFreed));
  EXPECT_TRUE(Customers->OwnsDataObject());
  // First an owned object, then a borrowed one in its place: the first must be freed at once, the
  // second left alone even when the set itself goes.
  Extracted->SetData(std::make_unique<TTracked>(ReplacedFreed));
  Extracted->SetData(Sys::TValue::From(static_cast<Sys::TObject*>(&Kept)));  // borrowed
  EXPECT_TRUE(ReplacedFreed) << "new data frees the object owned before";
  EXPECT_FALSE(Extracted->OwnsDataObject());
  // Customers is freed here and must not be used below this line.
  Sets.Delete(0);
  EXPECT_TRUE(DataFreed) << "removal frees the item and the data object it owns";
  Extracted.reset();
  EXPECT_FALSE(KeptFreed);
}

// Controllers, containers and enumerations are found without regard to case, both through the
// schema and, for controllers, through the model.
TEST(OrvidModel, CaseInsensitiveLookupsAcrossTheTree) {
  TShop Shop;
  auto* Controller = Shop.Schema->Controllers().Add(std::make_unique<TOrvidController>());
  Controller->SetName("OrderService");
  EXPECT_EQ(Shop.Schema->FindContainer("DEFAULT"), Shop.Container);
  EXPECT_EQ(Shop.Schema->FindController("orderservice"), Controller);
  EXPECT_EQ(Shop.Model.FindController("ORDERSERVICE"), Controller);
  EXPECT_EQ(Shop.Schema->FindEnumType("status"), Shop.Status);
  EXPECT_EQ(Shop.Schema->FindEnumType("Orvid.Default.Status"), nullptr) << "never qualified";
}

// A converter whose Try functions succeed only for "ok".
struct TPickyConverter : TOrvidTypeConverter {
  // Mutable because the conversion function is const but still has to count its calls.
  mutable int Calls = 0;
  TOrvidScalarType* GetOrvidType() const override { return nullptr; }
  bool TryValueToUrl(const Sys::TValue& Value, std::string& Url, const TOrvidSimpleProperty*) const override {
    ++Calls;
    // The text is filled in even when the result is false, so the wrapper has to go by the result.
    // For the value bad it throws and does not return the text.
    Url = Value.AsString();
    return Url == "ok";
  }
};

TEST(OrvidModel, ConverterWrappersAndRegistry) {
  TPickyConverter Picky;
  EXPECT_EQ(Picky.ValueToUrl(Sys::TValue()), "null");
  EXPECT_EQ(Picky.Calls, 0) << "an empty value never reaches the converter";
  EXPECT_EQ(Picky.ValueToUrl(Sys::TValue::From("ok")), "ok");
  try {
    (void)Picky.ValueToUrl(Sys::TValue::From("bad"));
    ADD_FAILURE();
  } catch (const EConvertToUrlError& E) {
    EXPECT_EQ(E.Message(), "Cannot serialize value \"bad\" to Url format");
  }
  // TPickyConverter overrides only the direction towards the URL, so reading falls to the base
  // class, which refuses; the wrapper turns that into an exception.
  try {
    (void)Picky.UrlToValue("'x'");
    ADD_FAILURE();
  } catch (const EConvertFromUrlError& E) {
    EXPECT_EQ(E.Message(), "Cannot deserialize value \"'x'\" from Url format");
  }

  TOrvidUrlConverters Registry;
  for (const char* Name : {"Int32", "Int16", "Int64", "Boolean", "Double", "Currency", "DateTime", "Date", "Time",
                           "Binary", "Stream", "String", "Char", "Guid", "Variant"})
    EXPECT_NE(Registry.Find(Name), nullptr) << Name;
  // Byte and SByte exist as types but have no converter, which the Prepare failure tests build on.
  EXPECT_EQ(Registry.Find("Byte"), nullptr);
  EXPECT_EQ(Registry.Find("SByte"), nullptr);
  EXPECT_NE(Registry.Find("Stream"), Registry.Find("Binary"));
  // Registering under a name already taken replaces the converter, and the new one is found
  // without regard to case.
  auto* Replacement = Registry.RegisterConverter("Int32", std::make_unique<TPickyConverter>());
  EXPECT_EQ(Registry.Find("int32"), Replacement);
}

}  // namespace

// Request threads may be first to ask for a collection type or an enumeration converter.
TEST(OrvidModel, LazyMembersAreMadeOnceUnderConcurrentReads) {
  TShop Shop;
  // Region is used by no property, and Prepare is not called, so its converter does not exist
  // until a worker asks for it.
  auto* Region = Shop.Schema->EnumTypes().Add(std::make_unique<TOrvidEnumType>());
  Region->SetName("Region");
  constexpr int Threads = 8;
  std::vector<TOrvidEntityCollectionType*> Collections(Threads);
  std::vector<TOrvidTypeConverter*> Converters(Threads);
  {
    // The threads are joined when this block ends, before the results are compared.
    std::vector<std::jthread> Workers;
    for (int I = 0; I < Threads; ++I)
      Workers.emplace_back([&, I] {
        Collections[I] = Shop.Order->GetCollection();
        Converters[I] = Shop.Schema->FindOrDefineConverter(Region);
      });
  }
  for (int I = 0; I < Threads; ++I) {
    // Every thread must hold the object that a later call still returns; a second one made in a
    // race would show up as a different pointer.
    EXPECT_EQ(Collections[I], Shop.Order->GetCollection());
    EXPECT_EQ(Converters[I], Shop.Model.UrlConverters().Find("Region"));
  }
}

// ---- Service operations ----

namespace {

class TCustomerDto : public Sys::TObject {};

// The three methods return an object, a number and nothing, the cases that tell the result flags
// apart.
class IShopService {
 public:
  virtual ~IShopService() = default;
  virtual TCustomerDto* FindCustomer(std::int32_t Id) = 0;
  virtual std::int32_t Count() = 0;
  virtual void Ping() = 0;
};

const Sys::TRttiInterfaceType& ShopService() {
  // A static local, so the class and the interface are registered once, however many tests ask for
  // the service.
  static const Sys::PTypeInfo Type = [] {
    Sys::RegisterClass<TCustomerDto>("Tests.Rest.TCustomerDto");
    return Sys::RegisterInterface<IShopService>("Tests.Rest.IShopService")
        .Method<&IShopService::FindCustomer>("FindCustomer", {"Id"})
        .Method<&IShopService::Count>("Count")
        .Method<&IShopService::Ping>("Ping")
        .Type();
  }();
  return *Type->AsInterface();
}

// Input and output flags are not set here; callers set them through the returned pointer, which
// belongs to the action's list.
TOrvidParamDef* AddParam(TOrvidAction& Action, const char* Name, const char* TypeRef, TBindingMode Mode) {
  auto* Param = Action.Parameters().Add(std::make_unique<TOrvidParamDef>());
  Param->SetName(Name);
  Param->SetTypeRef(TypeRef);
  Param->SetBindingMode(Mode);
  return Param;
}

TEST(OrvidServiceModel, RttiMethodSetsResultFlagsAndOperationId) {
  const auto& Service = ShopService();
  TOrvidAction Action;
  EXPECT_EQ(Action.HttpMethod(), "POST");

  Action.SetRttiMethod(Service.GetMethod("FindCustomer"));
  EXPECT_TRUE(Action.IsResultSingleObject());
  EXPECT_FALSE(Action.IsResultStream());
  EXPECT_FALSE(Action.IsResultCriteria());
  EXPECT_FALSE(Action.IsParamStream()) << "one parameter, but not a stream";
  EXPECT_EQ(Action.OperationId(), "IShopService.FindCustomer");
  EXPECT_EQ(Action.ReturnType(), Sys::TypeInfo<TCustomerDto>());

  // The same action is used again, so a flag left over from FindCustomer would show: Count returns
  // a number, not an object.
  Action.SetRttiMethod(Service.GetMethod("Count"));
  EXPECT_FALSE(Action.IsResultSingleObject()) << "flags are recomputed";
  EXPECT_EQ(Action.OperationId(), "IShopService.Count");

  Action.SetRttiMethod(Service.GetMethod("Ping"));
  // A method without a result gives null, the same answer as an action that has no method at all.
  EXPECT_EQ(Action.ReturnType(), nullptr);
  EXPECT_EQ(TOrvidAction().ReturnType(), nullptr);

  // An output parameter present before the method is set means the result travels with it.
  TOrvidAction WithOutput;
  AddParam(WithOutput, "Total", "Int32", TBindingMode::FromBody)->SetOutput(true);
  WithOutput.SetRttiMethod(Service.GetMethod("FindCustomer"));
  EXPECT_FALSE(WithOutput.IsResultSingleObject());
}

// Streams and criteria as reflection describes them in a contract.
class IFileService {
 public:
  virtual ~IFileService() = default;
  virtual std::unique_ptr<Sys::TStream> Download() = 0;
  virtual void Upload(Sys::TStream* Data) = 0;
  virtual void UploadMemory(Sys::TMemoryStream* Data) = 0;
  virtual Corvane::TCriteria* Query() = 0;
};

TEST(OrvidServiceModel, StreamAndCriteriaFlags) {
  static const Sys::PTypeInfo Type = [] {
    Corvane::RegisterCriteriaTypes();
    return Sys::RegisterInterface<IFileService>("Tests.Rest.IFileService")
        .Method<&IFileService::Download>("Download")
        .Method<&IFileService::Upload>("Upload", {"Data"})
        .Method<&IFileService::UploadMemory>("UploadMemory", {"Data"})
        .Method<&IFileService::Query>("Query")
        .Type();
  }();
  // The flags are not exclusive: a stream or criteria result is also a single object, so code that
  // branches on them should test the narrower flag first. The parameter flag needs exactly the
  // stream class, while the result flags look at what is returned.
  const struct {
    const char* Method;
    bool ParamStream, ResultStream, ResultCriteria, SingleObject;
  } Cases[] = {
      {"Download", false, true, false, true},  // an owning result is described by its class
      {"Upload", true, false, false, false},
      {"UploadMemory", false, false, false, false},  // a descendant of the stream class is no body stream
      {"Query", false, false, true, true},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Method);
    TOrvidAction Action;
    Action.SetRttiMethod(Type->GetMethod(C.Method));
    EXPECT_EQ(Action.IsParamStream(), C.ParamStream);
    EXPECT_EQ(Action.IsResultStream(), C.ResultStream);
    EXPECT_EQ(Action.IsResultCriteria(), C.ResultCriteria);
    EXPECT_EQ(Action.IsResultSingleObject(), C.SingleObject);
  }
  TOrvidAction WithOutput;
  AddParam(WithOutput, "Size", "Int32", TBindingMode::FromBody)->SetOutput(true);
  WithOutput.SetRttiMethod(Type->GetMethod("Download"));
  EXPECT_FALSE(WithOutput.IsResultStream()) << "an output parameter takes the result flags away";
}

TEST(OrvidServiceModel, ControllerAndActionLookups) {
  TOrvidController Controller;
  Controller.SetInterfaceType(&ShopService());
  EXPECT_EQ(Controller.InterfaceTypeName(), "IShopService");
  auto* Find = Controller.Actions().Add(std::make_unique<TOrvidAction>());
  // Two actions share a name apart from its case and differ only in their contract method, which
  // is how one name can cover several operations.
  Find->SetName("Get");
  Find->SetRttiMethod(ShopService().GetMethod("FindCustomer"));
  auto* Count = Controller.Actions().Add(std::make_unique<TOrvidAction>());
  Count->SetName("get");
  Count->SetRttiMethod(ShopService().GetMethod("Count"));
  EXPECT_EQ(Find->Controller(), &Controller);

  // Three stale entries go in, so a function that only appended would leave five. A name without
  // matches must leave the list empty.
  std::vector<TOrvidAction*> Found{Find, Find, Find};
  Controller.FindActions("GET", Found);
  EXPECT_EQ(Found, (std::vector<TOrvidAction*>{Find, Count})) << "the list is emptied first";
  Controller.FindActions("Nothing", Found);
  EXPECT_TRUE(Found.empty());
  // This lookup goes by the contract method's name, not the action's: the action called get is
  // found as count.
  EXPECT_EQ(Controller.FindActionFromRttiMethod("count"), Count);
  EXPECT_EQ(Controller.FindActionFromRttiMethod("Ping"), nullptr);

  AddParam(*Find, "CustomerId", "Int32", TBindingMode::FromURI);
  AddParam(*Find, "Note", "String", TBindingMode::FromBody)->SetOutput(true);
  // Positions start at 0, so the second parameter is 1, and a missing name gives -1.
  EXPECT_EQ(Find->IndexOfParameter("note"), 1);
  EXPECT_EQ(Find->IndexOfParameter("Missing"), -1);
  EXPECT_EQ(Find->FindParameter("CUSTOMERID")->Action(), Find);
  EXPECT_EQ(Find->FindParameter("Missing"), nullptr);
  EXPECT_TRUE(Find->HasBinding(TBindingMode::FromURI));
  EXPECT_FALSE(Count->HasBinding(TBindingMode::FromBody));
  // Note was marked as output, so Find reports output parameters while Count, which has no
  // parameters, does not.
  EXPECT_TRUE(Find->HasOutputParams());
  EXPECT_FALSE(Count->HasOutputParams());
}

TEST(OrvidServiceModel, ParameterPrepare) {
  TShop Shop;
  auto* Controller = Shop.Schema->Controllers().Add(std::make_unique<TOrvidController>());
  Controller->SetName("Orders");
  auto* Action = Controller->Actions().Add(std::make_unique<TOrvidAction>());
  Action->SetName("Close");
  // Parameters in the URI need a converter for their text, so Prepare must find or define one. The
  // body parameter below is linked to its type but gets none.
  auto* ById = AddParam(*Action, "Id", "int64", TBindingMode::FromURI);
  auto* ByState = AddParam(*Action, "State", "Status", TBindingMode::FromURI);
  auto* Body = AddParam(*Action, "Body", "String", TBindingMode::FromBody);
  Shop.Model.Prepare();
  EXPECT_EQ(ById->ParamType(), TOrvidPrimitiveTypes::Instance().Int64Type());
  EXPECT_EQ(ById->TypeRef(), "Int64");
  EXPECT_EQ(ById->UrlConverter(), Shop.Model.UrlConverters().Find("Int64"));
  EXPECT_EQ(ByState->UrlConverter(), Shop.Model.UrlConverters().Find("Status")) << "defined on the spot";
  EXPECT_EQ(Body->UrlConverter(), nullptr) << "body parameters get no converter";

  struct TCase {
    const char* TypeRef;
    TBindingMode Mode;
    std::string Message;
  };
  // The first case fails while looking up its type, whatever the binding. The other two pass that
  // step and fail because a URI parameter needs a converter: one has no type, the other has a type
  // without a converter.
  const TCase Cases[] = {
      {"Foo", TBindingMode::FromBody, "Param type Foo not found for property Close.P"},
      {"", TBindingMode::FromURI,
       "Cannot define action \"Close\": Type \"(undefined)\" for param \"P\" cannot be bound from URI"},
      {"Byte", TBindingMode::FromURI,
       "Cannot define action \"Close\": Type \"Byte\" for param \"P\" cannot be bound from URI"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Message);
    TOrvidParamDef* Bad = AddParam(*Action, "P", C.TypeRef, C.Mode);
    try {
      Shop.Model.Prepare();
      ADD_FAILURE() << "Prepare succeeded";
    } catch (const Sys::Exception& E) {
      // Caught by the base class, since only the message is compared here.
      EXPECT_EQ(E.Message(), C.Message);
    }
    // The action is shared by the cases, so the bad parameter must go or the next Prepare would
    // stop at it again.
    Action->Parameters().Remove(Bad);
  }
}

}  // namespace

// ---- The model document ----

namespace {

// Lists are objects, never default: an empty one is written as [].
TEST(OrvidModelDocument, PreparedModelWritesPlainNamesAndLeavesDefaultsOut) {
  RegisterOrvidModelTypes();
  RegisterOrvidModelTypes();  // idempotent
  TOrvidModel Model;
  Model.SetTitle("Shop API");
  auto* Schema = Model.Schemas().Add(std::make_unique<TOrvidSchema>());
  Schema->SetNamespace("Shop");
  auto* Status = Schema->EnumTypes().Add(std::make_unique<TOrvidEnumType>());
  Status->SetName("Status");
  // Zero is the default value and is left out of the document: Active is written with its name
  // alone, Closed with the value 1.
  Status->AddMember("Active", 0);
  Status->AddMember("Closed", 1);
  auto* Customer = AddEntity(*Schema, "Customer");
  AddSimple(*Customer, "Id", "int32")->SetRequired(true);
  AddSimple(*Customer, "State", "Status");
  Customer->SetKeyRef({"Id"});
  Customer->SetDescription("A buyer");
  auto* Orders = Customer->NavigationProperties().Add(std::make_unique<TOrvidNavigationProperty>());
  Orders->SetName("Orders");
  Orders->SetTargetRef("Collection(Customer)");
  // Vip declares nothing of its own. Its two empty lists still appear as [], while its unset key
  // is left out.
  auto* Vip = AddEntity(*Schema, "Vip");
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
  AddParam(*Action, "Id", "Int32", TBindingMode::FromURI)->SetInput(true);
  // Linking also settles the spelling: int32 given above is written as Int32.
  Model.Prepare();

  Trelk::TJsonConverters Converters;
  auto Factory = std::make_shared<Trelk::TJsonObjectConverterFactory>();
  Factory->SetIdAnnotation("");
  Converters.AddFactory(Factory);
  Trelk::TJsonSerializer Serializer(Converters);
  const std::string Text = Serializer.Write(Sys::TValue::From(&Model));
  // The whole text is compared, which fixes the order of the members as well as their names. A
  // published member added to a model class has to be added here if it is written.
  EXPECT_EQ(Text,
            R"J({"Title":"Shop API","Version":"1.0","Schemas":[{"Namespace":"Shop",)J"
            R"J("EntityTypes":[{"Description":"A buyer","Name":"Customer",)J"
            R"J("Properties":[{"Name":"Id","Required":true,"Type":"Int32"},{"Name":"State","Type":"Status"}],)J"
            R"J("NavigationProperties":[{"Name":"Orders","Target":"Collection(Customer)"}],"Key":["Id"]},)J"
            R"J({"Name":"Vip","Properties":[],"NavigationProperties":[],"BaseType":"Customer"}],)J"
            R"J("EntityContainers":[{"Name":"Default","EntitySets":[{"Name":"Customers","EntityType":"Customer"}]}],)J"
            R"J("EnumTypes":[{"Name":"Status","Members":[{"Name":"Active"},{"Name":"Closed","Value":1}]}],)J"
            R"J("Controllers":[{"Name":"Orders","Actions":[{"Name":"Close","Parameters":[)J"
            R"J({"Name":"Id","BindingMode":"FromURI","Input":true,"Type":"Int32"}],"HttpMethod":"POST"}]}]}]})J");
}

// ---- Key predicates and canonical URLs ----

// A prepared model of one entity type "Thing" keyed by one property "K" of KeyType, with the
// set "Things".
struct TSingleKey {
  // Owns Thing, so the pointer is good only while this object lives.
  TOrvidModel Model;
  TOrvidEntityType* Thing;

  // Prepares the model at once, so KeyType has to be a type with a URL converter or the
  // constructor throws.
  explicit TSingleKey(const char* KeyType) {
    auto* Schema = Model.Schemas().Add(std::make_unique<TOrvidSchema>());
    Thing = AddEntity(*Schema, "Thing");
    AddSimple(*Thing, "K", KeyType);
    Thing->SetKeyRef({"K"});
    auto* Set = Schema->EntityContainers()
                    .Add(std::make_unique<TOrvidEntityContainer>())
                    ->EntitySets()
                    .Add(std::make_unique<TOrvidEntitySet>());
    Set->SetName("Things");
    Set->SetEntityTypeRef("Thing");
    Model.Prepare();
  }
};

TEST(OrvidModelUrls, SingleKeyIsFormattedByItsConverter) {
  const Sys::TGUID Guid = Sys::StringToGUID("{0F8FAD5B-D9CB-469F-A165-70867728950E}");
  // The URL is the set's name followed by the key in parentheses. The id has to suit the key's
  // type, because that type's converter formats it; an empty value becomes null for an integer key
  // too.
  const struct {
    const char* Why;
    const char* KeyType;
    Sys::TValue Id;
    const char* Url;
  } Cases[] = {
      {"integer", "Int32", Sys::TValue::From(std::int32_t{5}), "Things(5)"},
      {"string literals are quoted", "String", Sys::TValue::From("abc"), "Things('abc')"},
      {"a GUID is bare, without braces", "Guid", Sys::TValue::From(Guid),
       "Things(0F8FAD5B-D9CB-469F-A165-70867728950E)"},
      {"an empty value is null", "Int32", Sys::TValue(), "Things(null)"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Why);
    TSingleKey M(C.KeyType);
    EXPECT_EQ(M.Model.CanonicalUrlFromId(M.Thing, C.Id), C.Url);
  }
}

TEST(OrvidModelUrls, CompositeKeyFlattensNavigationKeysAndChecksTheLength) {
  TShop Shop;
  Shop.Model.Prepare();
  // Order's key is (Id, Customer): the customer's own key takes the navigation's place.
  const TOrvidSimplePropertyArray Flat = Shop.Model.GetKeyScalarProperties(Shop.Order);
  // The order of the key is kept, and callers must supply id values in this order: first the
  // order's Id, then the customer's.
  ASSERT_EQ(Flat.size(), 2u);
  EXPECT_EQ(Flat[0], Shop.Order->FindProperty("Id"));
  EXPECT_EQ(Flat[1], Shop.Customer->FindProperty("Id"));

  const TValueArray Id = {Sys::TValue::From(std::int64_t{1}), Sys::TValue::From(std::int32_t{2})};
  EXPECT_EQ(Shop.Model.IdToKeyPredicate(Shop.Order, Sys::TValue::From(Id)), "1,2");
  // The id may also be a typed array. Its 32-bit elements are accepted even for the Int64 key
  // member.
  EXPECT_EQ(Shop.Model.CanonicalUrlFromId(Shop.Order, Sys::TValue::From(std::vector<std::int32_t>{7, 8})),
            "Orders(7,8)");

  // An array of one, a bare value and an array of three all fail, because the flattened key has
  // two members.
  for (const Sys::TValue& Wrong : {Sys::TValue::From(TValueArray{Sys::TValue::From(1)}), Sys::TValue::From(1),
                                   Sys::TValue::From(TValueArray(3, Sys::TValue::From(1)))}) {
    try {
      (void)Shop.Model.IdToKeyPredicate(Shop.Order, Wrong);
      ADD_FAILURE() << "no length error";
    } catch (const ECannotBuildKeyPredicateWrongValueLength& E) {
      EXPECT_EQ(std::string(E.what()),
                "Cannot create id predicate for type \"Orvid.Default.Order\". The length of id value does not "
                "match number of elements in composite key");
    }
  }
}

TEST(OrvidModelUrls, EntityKeysAreReadThroughTheReaders) {
  TShop Shop;
  Shop.Model.Prepare();
  // Entities are stand-in texts here: the model only hands them to the readers.
  const TOrvidGetPropValueProc Props = [](const Sys::TValue& E, TOrvidSimpleProperty* P) {
    EXPECT_EQ(P->Name(), "Id");
    // The reader is called for both entities: the order's id is 7, the customer's is 3.
    return E.AsString() == "order" ? Sys::TValue::From(std::int64_t{7}) : Sys::TValue::From(std::int32_t{3});
  };
  const TOrvidGetNavPropValueProc Navs = [](const Sys::TValue& E, TOrvidNavigationProperty* P) {
    EXPECT_EQ(E.AsString(), "order");
    EXPECT_EQ(P->Name(), "Customer");
    return Sys::TValue::From("customer");
  };
  // Id is read from the order as 7. The navigation reader then turns the order into its customer,
  // whose own Id is read as 3, giving Orders(7,3). The second URL never needs the navigation
  // reader.
  EXPECT_EQ(Shop.Model.CanonicalUrlFromEntity(Shop.Order, Sys::TValue::From("order"), Props, Navs), "Orders(7,3)");
  EXPECT_EQ(Shop.Model.CanonicalUrlFromEntity(Shop.Customer, Sys::TValue::From("customer"), Props, Navs),
            "Customers(3)");
}

TEST(OrvidModelUrls, DefaultEntitySetIsTheTypesOwnSet) {
  TShop Shop;
  Shop.Model.Prepare();
  // A derived type is not stood for by its base type's set.
  EXPECT_EQ(Shop.Model.DefaultEntitySet(Shop.Vip), nullptr);
  try {
    (void)Shop.Model.CanonicalUrlFromId(Shop.Vip, Sys::TValue::From(1));
    ADD_FAILURE() << "no canonical URL error";
  } catch (const ECannotBuildCanonicalUrl& E) {
    EXPECT_EQ(std::string(E.what()), "Cannot create canonical url for type \"Orvid.Default.VipCustomer\"");
  }
  // Added after Prepare, so the type is linked directly rather than by name. The earlier null
  // answer must not have been remembered, or this set would not be found.
  auto* Vips = Shop.Container->EntitySets().Add(std::make_unique<TOrvidEntitySet>());
  Vips->SetName("Vips");
  Vips->SetEntityType(Shop.Vip);
  EXPECT_EQ(Shop.Model.CanonicalUrlFromId(Shop.Vip, Sys::TValue::From(4)), "Vips(4)") << "the key of its root";

  // Found once, then cached; a defined set takes its place.
  TOrvidEntitySet* Customers = Shop.Model.DefaultEntitySet(Shop.Customer);
  ASSERT_NE(Customers, nullptr);
  EXPECT_EQ(Customers->Name(), "Customers");
  EXPECT_EQ(Shop.Customer->CachedDefaultEntitySet(), Customers);
  // Replaces the cached choice without checking the types: the URL for Customer now uses the VIP
  // set's name.
  Shop.Model.DefineDefaultEntitySet(Shop.Customer, Vips);
  EXPECT_EQ(Shop.Model.CanonicalUrlFromId(Shop.Customer, Sys::TValue::From(1)), "Vips(1)");
}

// Removing or replacing a set must not leave it in the cache, which URL building reads.
TEST(OrvidModelUrls, RemovedEntitySetsLeaveTheDefaultSetCache) {
  // Sets can disappear one by one or together with their container, and each way has to clear the
  // cached pointer.
  const struct {
    const char* Why;
    std::function<void(TShop&, TOrvidEntitySet*)> Drop;
  } Cases[] = {
      {"removed from its container", [](TShop& S, TOrvidEntitySet* Set) { S.Container->EntitySets().Remove(Set); }},
      {"replaced in its container",
       [](TShop& S, TOrvidEntitySet* Set) {
         auto Other = std::make_unique<TOrvidEntitySet>();
         Other->SetName("Others");
         // Release hands the new set to the list, which owns its items; Others has no entity type
         // and so cannot take over as Customer's default set.
         S.Container->EntitySets().SetItem(S.Container->EntitySets().IndexOf(Set), Other.release());
       }},
      {"container removed", [](TShop& S, TOrvidEntitySet*) { S.Schema->EntityContainers().Remove(S.Container); }},
      {"containers cleared", [](TShop& S, TOrvidEntitySet*) { S.Schema->EntityContainers().Clear(); }},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Why);
    TShop Shop;
    Shop.Model.Prepare();
    TOrvidEntitySet* Customers = Shop.Model.DefaultEntitySet(Shop.Customer);
    // Makes sure the cache was filled first, since finding it empty afterwards would otherwise
    // prove nothing.
    ASSERT_EQ(Shop.Customer->CachedDefaultEntitySet(), Customers);
    C.Drop(Shop, Customers);
    EXPECT_EQ(Shop.Customer->CachedDefaultEntitySet(), nullptr);
    // With no set left for the type, the URL has to fail rather than use the old set's name.
    EXPECT_THROW((void)Shop.Model.CanonicalUrlFromId(Shop.Customer, Sys::TValue::From(1)), ECannotBuildCanonicalUrl);
  }

  // A set extracted from the model leaves the cache as well; a new one is found instead.
  TShop Shop;
  Shop.Model.Prepare();
  TOrvidEntitySet* Customers = Shop.Model.DefaultEntitySet(Shop.Customer);
  // The set stays alive in Taken, so the cache must be cleared when the set leaves the model, not
  // when it is destroyed.
  std::unique_ptr<TOrvidEntitySet> Taken = Shop.Container->EntitySets().Extract(Customers);
  EXPECT_EQ(Shop.Customer->CachedDefaultEntitySet(), nullptr);
  auto* Fresh = Shop.Container->EntitySets().Add(std::make_unique<TOrvidEntitySet>());
  Fresh->SetName("Buyers");
  Fresh->SetEntityType(Shop.Customer);
  EXPECT_EQ(Shop.Model.CanonicalUrlFromId(Shop.Customer, Sys::TValue::From(2)), "Buyers(2)");
}

// The nesting of collection type names is bounded and each level is a view of the text,
// so a hostile name costs linear time and no stack.
TEST(OrvidModel, CollectionTypeNamesNestBoundedly) {
  TShop Shop;
  // A depth of 2 gives Collection(Collection(Order)).
  auto Nested = [](int Depth) {
    std::string Name;
    for (int I = 0; I < Depth; ++I) Name += "Collection(";
    Name += "Order";
    return Name + std::string(static_cast<size_t>(Depth), ')');
  };
  TOrvidEntityType* Two = Shop.Schema->FindEntityType(Nested(2));
  ASSERT_NE(Two, nullptr);
  // Each level is the collection of the level inside it, so the name leads to the same objects as
  // repeated calls of GetCollection.
  EXPECT_EQ(Two, Shop.Order->GetCollection()->GetCollection());
  EXPECT_EQ(Two->GetName(), "Collection(Collection(Order))");
  EXPECT_NE(Shop.Schema->FindEntityType(Nested(TOrvidSchema::MaxCollectionDepth)), nullptr);
  // The limit itself is still accepted, and one level more gives null instead of an exception.
  EXPECT_EQ(Shop.Schema->FindEntityType(Nested(TOrvidSchema::MaxCollectionDepth + 1)), nullptr);
  // This name is about 2.4 million characters long; a parser that called itself or copied the text
  // for each level would run out of stack or take very long.
  EXPECT_EQ(Shop.Schema->FindEntityType(Nested(200000)), nullptr);
  EXPECT_EQ(Shop.Schema->FindEntityType("Collection(Nope)"), nullptr);
  EXPECT_EQ(Shop.Schema->FindEntityType("collection(Order)"), nullptr) << "the word is case-sensitive";
}

TEST(OrvidModelUrls, KeylessTypesAndSchemalessModels) {
  TShop Shop;
  // The key is taken away before Prepare. VipCustomer can still be linked, because its key names
  // the inherited Id property, which remains.
  Shop.Customer->SetKeyRef({});
  Shop.Model.Prepare();
  // Without key members there is nothing to format, so the predicate is empty and the id passed in
  // is not checked against a length.
  EXPECT_EQ(Shop.Model.IdToKeyPredicate(Shop.Customer, Sys::TValue::From(1)), "");
  EXPECT_EQ(Shop.Model.CanonicalUrlFromId(Shop.Customer, Sys::TValue()), "Customers()");
  EXPECT_EQ(Shop.Model.DefaultSchema(), Shop.Schema);
  // A model without schemas has no default one, so callers have to be ready for null.
  EXPECT_EQ(TOrvidModel().DefaultSchema(), nullptr);
}

}  // namespace
