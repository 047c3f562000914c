/*
 * Checks the model that ties published entity types to ORM classes, and the registry that hands
 * out such models by name. The fixture builds a small model by hand for each test; the tests then
 * go through it to read and write members of plain objects, load lazy associations from a
 * database, and turn keys into canonical URLs and back. The registry tests work on global state
 * instead: they swap the build procedure, count its calls, and remove or replace the models they
 * register.
 */
#include "rest/model/Orvid.Corvane.Model.h"

#include <gtest/gtest.h>

#include "orm/core/OrmSampleModel.h"
#include "rest/model/Orvid.Types.Converters.h"

namespace {

using namespace Orvid;
using namespace OrmSample;
using Corvane::TBlob;

// The list takes ownership of the new element and gives back a plain pointer, which stays usable
// as long as the list keeps the element.
template <class T>
T* Add(auto& List) {
  return List.Add(std::make_unique<T>());
}

// The sample ORM model published by hand the way the builder binds it: entity types carry
// their class, properties their mapped member. Customer <- VipCustomer (no set of its own),
// Country with its lazy customer list, ShopOrder with a lazy customer, a blob and an item
// list, Stock keyed by (Warehouse, Product).
class CorvaneModelTest : public testing::Test {
 protected:
  void SetUp() override {
    Schema = Add<TOrvidSchema>(Model.Schemas());
    Container = Add<TOrvidEntityContainer>(Schema->EntityContainers());
    Customer = AddType<TCustomer>("Customer", true);
    AddProp(*Customer, "Id", "Int32", "FId");
    AddProp(*Customer, "Name", "String", "FName");
    AddProp(*Customer, "Email", "String", "FEmail");
    Customer->SetKeyRef({"Id"});
    AddNav(*Customer, "Country", "Country", "FCountry");
    Vip = AddType<TVipCustomer>("VipCustomer", false);
    // The base type is given by name. VipCustomer gets no key of its own, so a key lookup on it
    // has to go through Customer.
    Vip->SetBaseTypeRef("Customer");
    Country = AddType<TCountry>("Country", true);
    AddProp(*Country, "Id", "Int32", "FId");
    Country->SetKeyRef({"Id"});
    AddNav(*Country, "Customers", "Collection(Customer)", "FCustomers");
    Order = AddType<TShopOrder>("ShopOrder", true);
    AddProp(*Order, "Id", "Int32", "FId");
    AddProp(*Order, "Note", "Stream", "FNote");
    Order->SetKeyRef({"Id"});
    AddNav(*Order, "Customer", "Customer", "FCustomer");
    AddNav(*Order, "Items", "Collection(OrderItem)", "FItems");
    auto* Item = AddType<TOrderItem>("OrderItem", true);
    AddProp(*Item, "Id", "Guid", "FId");
    Item->SetKeyRef({"Id"});
    Stock = AddType<TStock>("Stock", true);
    AddProp(*Stock, "Warehouse", "Int32", "FWarehouse");
    AddProp(*Stock, "Product", "String", "FProduct");
    Stock->SetKeyRef({"Warehouse", "Product"});
    // Has to come last: references are plain names until here, and some are set before their
    // target exists, such as the navigation from Customer to Country.
    Model.Prepare();
  }

  template <class T>
  TOrvidEntityType* AddType(const char* Name, bool WithSet) {
    auto* Type = Add<TOrvidEntityType>(Schema->EntityTypes());
    Type->SetName(Name);
    // Must be set before any property is added, because Bind looks the member up in the class
    // stored here.
    Type->SetData(Sys::TValue::From(ClassOf<T>()));
    if (WithSet) {
      auto* Set = Add<TOrvidEntitySet>(Container->EntitySets());
      Set->SetName(Name);
      Set->SetEntityTypeRef(Name);
    }
    return Type;
  }

  static void Bind(TOrvidProperty& Prop, const TOrvidEntityType& Type, const char* Member) {
    // The member name is the one in the C++ class, such as FEmail, while the property is published
    // as Email.
    const Sys::TRttiMember* Found = Corvane::FindMember(Type.Data().AsClass(), Member);
    // ASSERT_NE works only in a function returning void and leaves just this function, so SetUp
    // goes on with an unbound property after a failure.
    ASSERT_NE(Found, nullptr) << Member;
    Prop.SetData(std::make_unique<TOrvidCorvanePropInfo>(Explorer().GetOptimization(*Found)));
  }

  static void AddProp(TOrvidEntityType& Type, const char* Name, const char* TypeRef, const char* Member) {
    auto* Prop = Add<TOrvidSimpleProperty>(Type.Properties());
    Prop->SetName(Name);
    Prop->SetTypeRef(TypeRef);
    Bind(*Prop, Type, Member);
  }

  static void AddNav(TOrvidEntityType& Type, const char* Name, const char* Target, const char* Member) {
    auto* Prop = Add<TOrvidNavigationProperty>(Type.NavigationProperties());
    Prop->SetName(Name);
    Prop->SetTargetRef(Target);
    Bind(*Prop, Type, Member);
  }

  // Name has to be one that SetUp added to Type itself.
  TOrvidSimpleProperty& Prop(TOrvidEntityType* Type, const char* Name) { return *Type->FindProperty(Name); }
  TOrvidNavigationProperty& Nav(TOrvidEntityType* Type, const char* Name) {
    return *Type->FindNavigationProperty(Name);
  }

  TOrvidCorvaneModel Model{Explorer()};
  // This pointer and those below refer to objects owned by Model. SetUp fills them anew for each
  // test, so a test may change the model without affecting the next one.
  TOrvidSchema* Schema = nullptr;
  TOrvidEntityContainer* Container = nullptr;
  TOrvidEntityType* Customer = nullptr;
  TOrvidEntityType* Vip = nullptr;
  TOrvidEntityType* Country = nullptr;
  TOrvidEntityType* Order = nullptr;
  TOrvidEntityType* Stock = nullptr;
};

TEST_F(CorvaneModelTest, EntityTypesAreFoundByTheirExactClass) {
  EXPECT_EQ(&Model.Explorer(), &Explorer());
  EXPECT_EQ(Model.GetEntityTypeClass(Customer), ClassOf<TCustomer>());
  EXPECT_EQ(Model.GetEntityTypeClass(nullptr), nullptr);
  EXPECT_EQ(Model.FindEntityTypeByClass(ClassOf<TVipCustomer>()), Vip);
  // An online order is a shop order to the ORM, but has no entity type of its own here.
  EXPECT_EQ(Model.FindEntityTypeByClass(ClassOf<TOnlineOrder>()), nullptr);
  try {
    (void)Model.GetEntityTypeByClass(ClassOf<TOnlineOrder>());
    ADD_FAILURE() << "no error";
  } catch (const EOrvidEntityTypeFromClassNotFound& E) {
    EXPECT_EQ(std::string(E.what()), "Entity type not found for class \"TOnlineOrder\"");
  }
  // A list class is answered with the collection type belonging to its element type, the same
  // object that Customer itself hands out.
  EXPECT_EQ(Model.GetCollectionType(ClassOf<Sys::TObjectList<TCustomer>>()), Customer->GetCollection());
}

TEST_F(CorvaneModelTest, ControllersAreLookedUpByInterfaceInTheFirstSchemaOnly) {
  auto* First = Add<TOrvidController>(Schema->Controllers());
  First->SetInterfaceType(Sys::TypeInfo<TCustomer>());
  // This controller goes into a second schema, added after the first. The lookup for TCountry
  // below must therefore come back empty although a matching controller exists in the model.
  auto* Second = Add<TOrvidController>(Add<TOrvidSchema>(Model.Schemas())->Controllers());
  Second->SetInterfaceType(Sys::TypeInfo<TCountry>());
  EXPECT_EQ(Model.FindControllerByInterface(Sys::TypeInfo<TCustomer>()), First);
  EXPECT_EQ(Model.FindControllerByInterface(Sys::TypeInfo<TCountry>()), nullptr);
}

TEST_F(CorvaneModelTest, SimpleValuesPassThroughNullableRecordsUnwrapped) {
  TCustomer C;
  C.FId = 10;
  EXPECT_EQ(Model.GetPropertyValue(&C, Prop(Customer, "Id")).AsInteger(), 10);
  // The caller gets an empty value, not a Nullable wrapped in a value, so it can test for null
  // without knowing the member's type.
  EXPECT_TRUE(Model.GetPropertyValue(&C, Prop(Customer, "Email")).IsEmpty()) << "a null nullable is empty";
  // A plain string goes in and the Nullable is filled from it; the empty value written further
  // down clears it again.
  Model.SetPropertyValue(&C, Prop(Customer, "Email"), Sys::TValue::From("ana@example.com"));
  ASSERT_TRUE(C.FEmail.HasValue());
  EXPECT_EQ(C.FEmail.GetValue(), "ana@example.com");
  // GetPropValue does the same read, but takes the object wrapped in a value.
  EXPECT_EQ(Model.GetPropValue(Sys::TValue::From(&C), Prop(Customer, "Email")).AsString(), "ana@example.com");
  Model.SetPropertyValue(&C, Prop(Customer, "Email"), Sys::TValue());
  EXPECT_FALSE(C.FEmail.HasValue());
  // The addresses are compared, so the property must be bound to the very member that the class
  // registration holds, not to a copy.
  EXPECT_EQ(&Model.GetPropertyInfo(Prop(Customer, "Name")).RttiInfo().Member(),
            Corvane::FindMember(ClassOf<TCustomer>(), "FName"));
}

TEST_F(CorvaneModelTest, BlobValuesOnlyOnBlobMembers) {
  TShopOrder O;
  Model.SetPropertyBlobValue(&O, Prop(Order, "Note"), TBlob(Sys::TBytes{1, 2, 3}));
  EXPECT_EQ(Model.GetPropertyBlobValue(&O, Prop(Order, "Note")).AsBytes(), (Sys::TBytes{1, 2, 3}));

  TCustomer C;
  try {
    (void)Model.GetPropertyBlobValue(&C, Prop(Customer, "Id"));
    ADD_FAILURE() << "no read error";
  } catch (const ECannotReadNonBlobProperty& E) {
    // The message uses the published names, Customer.Id, and not TCustomer.FId.
    EXPECT_EQ(std::string(E.what()), "Cannot retrieve blob value. Property Customer.Id is not a blob");
  }
  try {
    Model.SetPropertyBlobValue(&C, Prop(Customer, "Name"), TBlob(Sys::TBytes{1}));
    ADD_FAILURE() << "no write error";
  } catch (const ECannotWriteNonBlobProperty& E) {
    EXPECT_EQ(std::string(E.what()), "Cannot write blob value. Property Customer.Name is not a blob");
  }
  // The refusal must come before anything is written, so the name is still empty.
  EXPECT_TRUE(C.FName.empty());
}

TEST_F(CorvaneModelTest, NavigationValuesAndListsInMemory) {
  TCountry Spain;
  TCustomer Ana;
  TShopOrder O;
  Model.SetNavigationPropertyValue(&O, Nav(Order, "Customer"), &Ana);  // into the proxy record
  EXPECT_EQ(O.FCustomer.Get(), &Ana);
  // Passing false forbids loading, yet Ana is returned, because the proxy already holds her.
  EXPECT_EQ(Model.GetNavigationPropertyValue(&O, Nav(Order, "Customer"), false), &Ana);
  Model.SetNavigationPropertyValue(&Ana, Nav(Customer, "Country"), &Spain);
  EXPECT_EQ(Ana.FCountry, &Spain);
  EXPECT_EQ(Model.GetNavPropValue(Sys::TValue::From(&Ana), Nav(Customer, "Country")).AsObject(), &Spain);
  Model.SetNavigationPropertyValue(&Ana, Nav(Customer, "Country"), nullptr);
  // A null reference reads as an empty value here, not as a value holding a null object.
  EXPECT_TRUE(Model.GetNavPropValue(Sys::TValue::From(&Ana), Nav(Customer, "Country")).IsEmpty());

  O.FItems->Add(new TOrderItem);
  EXPECT_EQ(Model.GetNavigationPropertyAsList(&O, Nav(Order, "Items"), false)->Count(), 1);

  // The list of a country made in memory is lazy and was never loaded. Without permission to load,
  // the model reports that instead of handing out an empty list, which would look like a country
  // without customers.
  try {
    (void)Model.GetNavigationPropertyAsList(&Spain, Nav(Country, "Customers"), false);
    ADD_FAILURE() << "no list error";
  } catch (const EListNotAccessible& E) {
    EXPECT_EQ(std::string(E.what()), "List not accessible in property \"Country.Customers\"");
  }
  // The country is set again so that the read below meets a real object: the error is then about
  // the kind of property, not about a missing value.
  Ana.FCountry = &Spain;
  try {
    (void)Model.GetNavigationPropertyAsList(&Ana, Nav(Customer, "Country"), false);
    ADD_FAILURE() << "no list error";
  } catch (const EPropertyIsNotList& E) {
    EXPECT_EQ(std::string(E.what()), "Property \"Customer.Country\" cannot be read as a list");
  }
}

TEST_F(CorvaneModelTest, LazyAssociationsLoadOnlyWhenForced) {
  std::shared_ptr<Corvane::IDBConnection> Connection = OpenSampleDatabase(TBackend::SQLite);
  std::int32_t OrderId = 0, CountryId = 0;
  {
    // The first manager only fills the database. It is gone before the second one starts, so the
    // objects found below are loaded again and their associations are still proxies.
    Corvane::TObjectManager M(Connection, Explorer());
    auto* Spain = new TCountry;
    Spain->FName = "Spain";
    auto* Ana = new TCustomer;
    Ana->FName = "Ana";
    Ana->FCountry = Spain;
    auto* O = new TShopOrder;
    O->FNumber = "N-1";
    O->FCustomer.Set(Ana);
    // Only the order is passed to Save, yet the id of Spain is read straight afterwards: saving
    // has to reach Ana through the order and Spain through Ana.
    M.Save(O);
    OrderId = O->FId;
    CountryId = Spain->FId;
  }
  Corvane::TObjectManager M(Connection, Explorer());
  auto* O = M.Find<TShopOrder>(OrderId);
  ASSERT_NE(O, nullptr);
  EXPECT_EQ(Model.GetNavigationPropertyValue(O, Nav(Order, "Customer"), false), nullptr) << "still a proxy";
  // With true the proxy is resolved through the manager that loaded the order, so that manager has
  // to be alive here.
  auto* Ana = dynamic_cast<TCustomer*>(Model.GetNavigationPropertyValue(O, Nav(Order, "Customer"), true));
  ASSERT_NE(Ana, nullptr);
  EXPECT_EQ(Ana->FName, "Ana");

  auto* Spain = M.Find<TCountry>(CountryId);
  ASSERT_NE(Spain, nullptr);
  EXPECT_THROW((void)Model.GetNavigationPropertyAsList(Spain, Nav(Country, "Customers"), false), EListNotAccessible);
  const auto Customers = Model.GetNavigationPropertyAsList(Spain, Nav(Country, "Customers"), true);
  ASSERT_EQ(Customers->Count(), 1);
  // Within one manager a row is represented by one object, so the list holds the same Ana that the
  // order's proxy gave.
  EXPECT_EQ(Customers->Item(0), Ana);
}

TEST_F(CorvaneModelTest, CanonicalUrlsOfEntitiesAndIds) {
  TCustomer Ana;
  Ana.FId = 10;
  EXPECT_EQ(Model.CanonicalUrl(&Ana), "Customer(10)");
  // With a property name the result stays in two parts, the URL of the entity and the name of the
  // property, and is not joined into one string.
  EXPECT_EQ(Model.CanonicalUrl(&Ana, "Country"), (std::array<std::string, 2>{"Customer(10)", "Country"}));
  TStock S;
  S.FWarehouse = 8;
  S.FProduct = "nut";
  // The key values follow the order of the key, Warehouse and then Product. Each is written as its
  // own type requires: the integer bare, the string in quotes.
  EXPECT_EQ(Model.CanonicalUrl(&S), "Stock(8,'nut')");
  EXPECT_EQ(Model.CanonicalUrl(ClassOf<TCountry>(), Sys::TValue::From(3)), "Country(3)");
  TOnlineOrder Online;
  // TOnlineOrder derives from TShopOrder, but the class must match exactly, so the URL does not
  // fall back to the set of the base class.
  EXPECT_THROW((void)Model.CanonicalUrl(&Online), EOrvidEntityTypeFromClassNotFound);
}

TEST_F(CorvaneModelTest, KeyPredicatesBecomeOrmIds) {
  // A composite id is an array in key order, Warehouse at 0 and Product at 1, however the
  // predicate was written.
  const Sys::Variant Pair = Sys::VarArrayOf({Sys::Variant(8), Sys::Variant("nut")});
  // Named parts are placed by name, ignoring case. An unnamed part goes to the position given by a
  // counter that named parts advance too: in Warehouse=8,'nut' the first part fills position 0,
  // the counter moves to 1, and 'nut' becomes the Product. An unknown name does not throw but
  // makes the whole id null.
  const struct {
    const char* Why;
    bool Single;  // Customer with its one key, else Stock (Warehouse, Product)
    const char* Predicate;
    Sys::Variant Id;
  } Cases[] = {
      {"single key", true, "10", Sys::Variant(10)},
      {"positional", false, "8,'nut'", Pair},
      {"named, in any order", false, "Product='nut',warehouse=8", Pair},
      {"the counter counts named parts", false, "Warehouse=8,'nut'", Pair},
      {"an unknown name gives null", false, "Nope=1,'nut'", Sys::Null()},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Why);
    EXPECT_EQ(Model.KeyPredicateToId(C.Predicate, C.Single ? Customer : Stock), C.Id);
  }
  // A partial predicate leaves the other positions empty.
  const Sys::Variant Partial = Model.KeyPredicateToId("Product='nut'", Stock);
  ASSERT_TRUE(Partial.IsArray());
  EXPECT_TRUE(Partial.GetElement(0).IsEmpty());

  // A third part has no key property left to go to. This throws, unlike an unknown name, which
  // gives null.
  EXPECT_THROW((void)Model.KeyPredicateToId("8,'nut',3", Stock), EKeyPredicateTooManyValues);
  // With one key the whole text is read as the key value, and Id=10 is no Int32 literal.
  EXPECT_THROW((void)Model.KeyPredicateToId("Id=10", Customer), EConvertFromUrlError) << "no names for a single key";
  EXPECT_THROW((void)Model.KeyPredicateToId("8, 'nut'", Stock), EConvertFromUrlError) << "parts are not trimmed";
  // Both lists are emptied because VipCustomer would otherwise still find the key of its base
  // type.
  Vip->Key().clear();
  Customer->Key().clear();
  EXPECT_TRUE(Model.KeyPredicateToId("10", Vip).IsNull()) << "no key";
}

// Key predicates are split outside quoted strings only, so every canonical URL the model
// writes parses back to the key it came from.
TEST_F(CorvaneModelTest, StringKeysWithSeparatorsRoundTrip) {
  // Each product could mislead a simple split: a comma looks like a second part, an equals sign
  // like a name, and Warehouse=1 even uses a real key name. Quotes, single or doubled, must come
  // back unchanged, and an empty string must not turn into a missing part.
  for (const char* Product : {"a,b", "x=y", "Warehouse=1", "it's", "a''b", ""}) {
    SCOPED_TRACE(Product);
    TStock S;
    S.FWarehouse = 8;
    S.FProduct = Product;
    const std::string Url = Model.CanonicalUrl(&S);
    Sys::TClass Clazz = nullptr;
    Sys::Variant Id;
    Model.ParseCanonicalUrl(Url, Clazz, Id);
    EXPECT_EQ(Id, Sys::VarArrayOf({Sys::Variant(8), Sys::Variant(Product)})) << Url;
  }
  EXPECT_EQ(Model.KeyPredicateToId("Product='a,b',Warehouse=8", Stock),
            Sys::VarArrayOf({Sys::Variant(8), Sys::Variant("a,b")}));
  // The comma inside 'a,b' does not count, so there are three parts, 8 and 'a,b' and 'c', for a
  // key of two.
  EXPECT_THROW((void)Model.KeyPredicateToId("8,'a,b','c'", Stock), EKeyPredicateTooManyValues);
}

TEST_F(CorvaneModelTest, ParseCanonicalUrlGivesClassAndId) {
  Sys::TClass Clazz = nullptr;
  Sys::Variant Id;
  Model.ParseCanonicalUrl("Customer(10)", Clazz, Id);
  EXPECT_EQ(Clazz, ClassOf<TCustomer>());
  EXPECT_EQ(Id, Sys::Variant(10));
  Model.ParseCanonicalUrl("Stock(8,'nut')", Clazz, Id);
  EXPECT_EQ(Clazz, ClassOf<TStock>());
  EXPECT_EQ(Id, Sys::VarArrayOf({Sys::Variant(8), Sys::Variant("nut")}));

  // Without a key in parentheses the reference is malformed. In the second attempt the form is
  // right but no entity set has that name, which is a different exception.
  try {
    Model.ParseCanonicalUrl("Customer", Clazz, Id);
    ADD_FAILURE() << "no format error";
  } catch (const EReferenceInvalidFormat& E) {
    EXPECT_EQ(std::string(E.what()), "Invalid format for reference \"Customer\"");
  }
  try {
    Model.ParseCanonicalUrl("Nothing(1)", Clazz, Id);
    ADD_FAILURE() << "no set error";
  } catch (const EReferenceEntitySetNotFound& E) {
    EXPECT_EQ(std::string(E.what()), "Could not find entity set \"Nothing\" from reference \"Nothing(1)\"");
    // The code matches the name of the exception class without its leading E.
    EXPECT_EQ(E.ErrorCode(), "ReferenceEntitySetNotFound");
  }
}

// ---- Registry ----

int GBuilds = 0;

// The title marks a model that went through this procedure, and the counter shows how often it
// ran.
void CountingBuild(TOrvidCorvaneModel& Model) {
  ++GBuilds;
  Model.SetTitle("built");
}

// Changes the model before it throws, so a test can tell a half built model from one that was
// built again.
void FailingBuild(TOrvidCorvaneModel& Model) {
  Model.SetTitle("half built");
  throw Sys::Exception(Sys::TRawMessage{"build failed"});
}

// Installs a build procedure for one test; the registry's models outlive it.
class ModelRegistryTest : public testing::Test {
 protected:
  void TearDown() override { TOrvidCorvaneModel::SetBuildProc(FSaved); }
  // Read while the fixture is constructed, before the test body puts in its own procedure.
  TOrvidCorvaneModel::TBuildProc FSaved = TOrvidCorvaneModel::BuildProc();
};

TEST_F(ModelRegistryTest, NamesIgnoreCaseAndModelsAreBuiltOnce) {
  TOrvidCorvaneModel::SetBuildProc(&CountingBuild);
  // The registry lives as long as the program, so a default model may be left from earlier use.
  // Replacing it with null removes it and makes the next request build one.
  TOrvidCorvaneModel::Replace("Default", nullptr);
  GBuilds = 0;
  TOrvidCorvaneModel& Default = TOrvidCorvaneModel::Default();
  EXPECT_EQ(&TOrvidCorvaneModel::Get("DEFAULT"), &Default);
  EXPECT_EQ(&TOrvidCorvaneModel::Get("default"), &Default);
  EXPECT_EQ(GBuilds, 1);
  EXPECT_EQ(Default.Title(), "built");
  EXPECT_EQ(&Default.Explorer(), &Corvane::TMappingExplorer::Default());
  EXPECT_FALSE(Default.OwnsExplorer());

  auto Own = std::make_unique<TOrvidCorvaneModel>(Explorer());
  // The plain pointer is kept for the comparison, because the registry takes the model over in the
  // next step.
  TOrvidCorvaneModel* Mine = Own.get();
  TOrvidCorvaneModel::ReplaceDefault(std::move(Own));
  EXPECT_EQ(&TOrvidCorvaneModel::Default(), Mine);
  EXPECT_EQ(GBuilds, 1) << "a replaced model is not built";

  TOrvidCorvaneModel::Replace("DEFAULT", nullptr);
  EXPECT_EQ(TOrvidCorvaneModel::Default().Title(), "built") << "removed, then built afresh";
  EXPECT_EQ(GBuilds, 2);
}

TEST_F(ModelRegistryTest, AModelWhoseBuildFailedStaysRegistered) {
  TOrvidCorvaneModel::SetBuildProc(&FailingBuild);
  EXPECT_THROW((void)TOrvidCorvaneModel::Get("Broken"), Sys::Exception);
  // The new procedure would succeed and set the title to built. Finding half built afterwards
  // shows that the failed model was returned as it was, without a second build.
  TOrvidCorvaneModel::SetBuildProc(&CountingBuild);
  EXPECT_EQ(TOrvidCorvaneModel::Get("broken").Title(), "half built");
  // Takes the half built model out again so that no later test receives it under this name.
  TOrvidCorvaneModel::Replace("Broken", nullptr);
}

TEST(CorvaneModelOwnership, AnOwnedExplorerGoesWithTheModel) {
  auto Model = std::make_unique<TOrvidCorvaneModel>(
      std::make_unique<Corvane::TMappingExplorer>(std::vector<Sys::TClass>{ClassOf<TStock>()}, "Owned"));
  EXPECT_TRUE(Model->OwnsExplorer());
  EXPECT_EQ(Model->Explorer().ModelName(), "Owned");
  Model.reset();  // the sanitizer reports a leak otherwise
}

}  // namespace
