// A small mapped model for the tests of the query road (query text -> criteria -> rows):
// countries; customers with an eager country and a lazy list of invoices; invoices with a
// customer, a currency total, an issue time, a 64-bit serial and a GUID code; shelves keyed
// by room and code with a lazy list of their books. The REST model
// is published by hand the way the model builder binds it. Tables and rows are made on
// SQLite, and on PostgreSQL when the test script started it.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "orm/core/Corvane.Mapping.Attributes.h"
#include "orm/core/OrmSampleModel.h"
#include "orm/core/Corvane.Mapping.Explorer.h"
#include "orm/core/Corvane.ObjectManager.h"
#include "orm/criteria/Corvane.Criteria.Base.h"
#include "orm/drivers/Corvane.Drivers.PostgreSQL.h"
#include "orm/drivers/Corvane.Drivers.SQLite.h"
#include "orm/foundation/Corvane.Types.Nullable.h"
#include "orm/foundation/Corvane.Types.Proxy.h"
#include "platform/Sys.Collections.h"
#include "platform/Sys.DateTime.h"
#include "platform/Sys.Decimal.h"
#include "platform/Sys.Guid.h"
#include "rest/model/Orvid.Corvane.Model.h"

namespace QuerySample {

using namespace Corvane;

// Declared ahead because customers and invoices refer to each other: the customer's list needs the
// name before the class is defined.
class TInvoice;

class TCountry : public Sys::TObject {
  SYS_CLASS(TCountry)
 public:
  // Ids are given by the code that makes the object, here and in the other classes: the mapping
  // uses TIdGenerator::None.
  std::int32_t FId = 0;
  std::string FName;
};

class TCustomer : public Sys::TObject {
  SYS_CLASS(TCustomer)
 public:
  std::int32_t FId = 0;
  std::string FName;
  // Nullable keeps a missing city, as Carla's, apart from an empty one.
  Nullable<std::string> FCity;
  Nullable<Sys::TDate> FBirthday;
  bool FActive = false;
  double FRating = 0;
  // A plain pointer that the customer does not free; nullptr when there is no country, as for
  // fritz.
  TCountry* FCountry = nullptr;
  // Has no column in CUSTOMER. The mapping names FCustomer as the other side, so the list holds
  // the invoices whose CUSTOMER_ID is this customer.
  Proxy<Sys::TObjectList<TInvoice>*> FInvoices;  // lazy
};

class TInvoice : public Sys::TObject {
  SYS_CLASS(TInvoice)
 public:
  std::int32_t FId = 0;
  TCustomer* FCustomer = nullptr;
  Sys::Currency FTotal;
  Sys::TDateTime FIssued;
  // Invoice 10 stores 5000000000 here, which does not fit in 32 bits, so a value cut short on its
  // way shows up.
  std::int64_t FSerial = 0;
  Sys::TGUID FCode;
};

class TBook;

// Neither key part is unique alone: room 1 holds shelves A and B, and code A occurs in rooms 1 and
// 2. Code that finds a shelf needs both.
class TShelf : public Sys::TObject {
  SYS_CLASS(TShelf)
 public:
  std::int32_t FRoom = 0;
  std::string FCode;
  Proxy<Sys::TObjectList<TBook>*> FBooks;  // lazy
};

class TBook : public Sys::TObject {
  SYS_CLASS(TBook)
 public:
  std::int32_t FId = 0;
  std::string FTitle;
  // One pointer, but two columns in BOOK, since it refers to a key of two parts.
  TShelf* FShelf = nullptr;
};

// Used both to register the classes and to fetch the explorer; with two different names the
// explorer would not find the classes.
inline constexpr const char* ModelName = "QuerySample";

// May be called any number of times and from several threads: the first call registers, and the
// others wait until it is done. ClassOf and Explorer call it themselves.
inline void Register() {
  static std::once_flag Once;
  std::call_once(Once, [] {
    using enum TColumnProp;
    using Sys::RegisterClass;
    // The criteria, nullable and proxy types come before the classes whose fields use them.
    RegisterCriteriaTypes();
    RegisterNullable<std::string>();
    RegisterNullable<Sys::TDate>();
    // An attribute describes the entry before it: those ahead of the first Field belong to the
    // class, later ones to the field just named. Id refers to its field by text, so renaming a
    // field means changing the string as well.
    RegisterClass<TCountry>("QuerySample.TCountry")
        .Attr<Entity>()
        .Attr<Model>(ModelName)
        .Attr<Table>("COUNTRY")
        .Attr<Id>("FId", TIdGenerator::None)
        .Field<&TCountry::FId>("FId")
        .Attr<Column>("ID", TColumnProps{Required})
        .Field<&TCountry::FName>("FName")
        .Attr<Column>("NAME", TColumnProps{Required}, 100);
    // The name is built from the list type inside the proxy, so the proxies of invoices and of
    // books get different names.
    RegisterProxy<Sys::TObjectList<TInvoice>*>(
        Sys::GenericTypeName("QuerySample.Proxy", {Sys::TypeInfo<Sys::TObjectList<TInvoice>>()}));
    // The cascade sets are empty, so saving a customer does not save its country; Seed saves the
    // countries first. The last attribute names the field of TInvoice that points back.
    RegisterClass<TCustomer>("QuerySample.TCustomer")
        .Attr<Entity>()
        .Attr<Model>(ModelName)
        .Attr<Table>("CUSTOMER")
        .Attr<Id>("FId", TIdGenerator::None)
        .Field<&TCustomer::FId>("FId")
        .Attr<Column>("ID", TColumnProps{Required})
        .Field<&TCustomer::FName>("FName")
        .Attr<Column>("NAME", TColumnProps{Required}, 100)
        .Field<&TCustomer::FCity>("FCity")
        .Attr<Column>("CITY", TColumnProps{}, 50)
        .Field<&TCustomer::FBirthday>("FBirthday")
        .Attr<Column>("BIRTHDAY")
        .Field<&TCustomer::FActive>("FActive")
        .Attr<Column>("ACTIVE")
        .Field<&TCustomer::FRating>("FRating")
        .Attr<Column>("RATING")
        .Field<&TCustomer::FCountry>("FCountry")
        .Attr<Association>(TFetchType::Eager, TCascadeTypes{}, false)
        .Attr<JoinColumn>("COUNTRY_ID")
        .Field<&TCustomer::FInvoices>("FInvoices")
        .Attr<ManyValuedAssociation>(TFetchType::Lazy, TCascadeTypes{}, "FCustomer");
    // The total is mapped with precision 18 and scale 4, the same as the NUMERIC(18,4) that
    // CreateTables uses on PostgreSQL.
    RegisterClass<TInvoice>("QuerySample.TInvoice")
        .Attr<Entity>()
        .Attr<Model>(ModelName)
        .Attr<Table>("INVOICE")
        .Attr<Id>("FId", TIdGenerator::None)
        .Field<&TInvoice::FId>("FId")
        .Attr<Column>("ID", TColumnProps{Required})
        .Field<&TInvoice::FCustomer>("FCustomer")
        .Attr<Association>()
        .Attr<JoinColumn>("CUSTOMER_ID")
        .Field<&TInvoice::FTotal>("FTotal")
        .Attr<Column>("TOTAL", TColumnProps{}, 0, 18, 4)
        .Field<&TInvoice::FIssued>("FIssued")
        .Attr<Column>("ISSUED")
        .Field<&TInvoice::FSerial>("FSerial")
        .Attr<Column>("SERIAL")
        .Field<&TInvoice::FCode>("FCode")
        .Attr<Column>("CODE");
    RegisterProxy<Sys::TObjectList<TBook>*>(
        Sys::GenericTypeName("QuerySample.Proxy", {Sys::TypeInfo<Sys::TObjectList<TBook>>()}));
    // The key lists FRoom before FCode. TBook gives its join columns in the same order, room and
    // then code, and the two must stay in step.
    RegisterClass<TShelf>("QuerySample.TShelf")
        .Attr<Entity>()
        .Attr<Model>(ModelName)
        .Attr<Table>("SHELF")
        .Attr<Id>("FRoom, FCode", TIdGenerator::None)
        .Field<&TShelf::FRoom>("FRoom")
        .Attr<Column>("ROOM", TColumnProps{Required})
        .Field<&TShelf::FCode>("FCode")
        .Attr<Column>("CODE", TColumnProps{Required}, 10)
        .Field<&TShelf::FBooks>("FBooks")
        .Attr<ManyValuedAssociation>(TFetchType::Lazy, TCascadeTypes{}, "FShelf");
    RegisterClass<TBook>("QuerySample.TBook")
        .Attr<Entity>()
        .Attr<Model>(ModelName)
        .Attr<Table>("BOOK")
        .Attr<Id>("FId", TIdGenerator::None)
        .Field<&TBook::FId>("FId")
        .Attr<Column>("ID", TColumnProps{Required})
        .Field<&TBook::FTitle>("FTitle")
        .Attr<Column>("TITLE", TColumnProps{Required}, 100)
        .Field<&TBook::FShelf>("FShelf")
        .Attr<Association>()
        .Attr<JoinColumn>("SHELF_ROOM")
        .Attr<JoinColumn>("SHELF_CODE");
  });
}

// Registers first, so a test may ask for a class before anything else has touched the model. The
// cast below is not checked at run time, so T has to be a class type.
template <class T>
Sys::TClass ClassOf() {
  Register();
  return static_cast<Sys::TClass>(Sys::TypeInfo<T>());
}

// The classes must be registered before the explorer of this model is fetched, or it would have
// nothing to map.
inline TMappingExplorer& Explorer() {
  Register();
  return TMappingExplorer::Get(ModelName);
}

// The REST model over the mapping, with an entity set per type named like the type.
class TQueryModel {
 public:
  // The container has to exist before the first AddType, which adds an entity set to it. Types
  // refer to one another by name: Customer names Collection(Invoice) before Invoice has been
  // added, so the order of the types is free as long as Prepare comes last.
  TQueryModel() {
    using namespace Orvid;
    auto* Schema = Model.Schemas().Add(std::make_unique<TOrvidSchema>());
    Container = Schema->EntityContainers().Add(std::make_unique<TOrvidEntityContainer>());
    Country = AddType<TCountry>(*Schema, "Country");
    AddProp(*Country, "Id", "Int32", "FId");
    AddProp(*Country, "Name", "String", "FName");
    Country->SetKeyRef({"Id"});
    Customer = AddType<TCustomer>(*Schema, "Customer");
    AddProp(*Customer, "Id", "Int32", "FId");
    AddProp(*Customer, "Name", "String", "FName");
    AddProp(*Customer, "City", "String", "FCity");
    AddProp(*Customer, "Birthday", "Date", "FBirthday");
    AddProp(*Customer, "Active", "Boolean", "FActive");
    AddProp(*Customer, "Rating", "Double", "FRating");
    Customer->SetKeyRef({"Id"});
    AddNav(*Customer, "Country", "Country", "FCountry");
    AddNav(*Customer, "Invoices", "Collection(Invoice)", "FInvoices");
    Invoice = AddType<TInvoice>(*Schema, "Invoice");
    AddProp(*Invoice, "Id", "Int32", "FId");
    AddProp(*Invoice, "Total", "Currency", "FTotal");
    AddProp(*Invoice, "Issued", "DateTime", "FIssued");
    AddProp(*Invoice, "Serial", "Int64", "FSerial");
    AddProp(*Invoice, "Code", "Guid", "FCode");
    Invoice->SetKeyRef({"Id"});
    AddNav(*Invoice, "Customer", "Customer", "FCustomer");
    Shelf = AddType<TShelf>(*Schema, "Shelf");
    AddProp(*Shelf, "Room", "Int32", "FRoom");
    AddProp(*Shelf, "Code", "String", "FCode");
    // Both parts form the key, in the order of the mapping's Id attribute.
    Shelf->SetKeyRef({"Room", "Code"});
    AddNav(*Shelf, "Books", "Collection(Book)", "FBooks");
    Book = AddType<TBook>(*Schema, "Book");
    AddProp(*Book, "Id", "Int32", "FId");
    AddProp(*Book, "Title", "String", "FTitle");
    Book->SetKeyRef({"Id"});
    AddNav(*Book, "Shelf", "Shelf", "FShelf");
    // Runs once all types, keys and references are in place; a type added afterwards would miss
    // it.
    Model.Prepare();
  }

  // Built from the explorer before the constructor body runs. It owns the container and the types,
  // and the pointers below only borrow them, so they are valid no longer than this object.
  Orvid::TOrvidCorvaneModel Model{Explorer()};
  Orvid::TOrvidEntityContainer* Container = nullptr;
  Orvid::TOrvidEntityType* Country = nullptr;
  Orvid::TOrvidEntityType* Customer = nullptr;
  Orvid::TOrvidEntityType* Invoice = nullptr;
  Orvid::TOrvidEntityType* Shelf = nullptr;
  Orvid::TOrvidEntityType* Book = nullptr;

 private:
  template <class T>
  Orvid::TOrvidEntityType* AddType(Orvid::TOrvidSchema& Schema, const char* Name) {
    auto* Type = Schema.EntityTypes().Add(std::make_unique<Orvid::TOrvidEntityType>());
    Type->SetName(Name);
    // Must be set before properties are added, because Bind reads the class back from here to find
    // the member.
    Type->SetData(Sys::TValue::From(ClassOf<T>()));
    auto* Set = Container->EntitySets().Add(std::make_unique<Orvid::TOrvidEntitySet>());
    Set->SetName(Name);
    // Set and type share one name, so the path segment Customer leads to the type Customer.
    Set->SetEntityTypeRef(Name);
    return Type;
  }
  static void Bind(Orvid::TOrvidProperty& Prop, const Orvid::TOrvidEntityType& Type, const char* Member) {
    const Sys::TRttiMember* Found = FindMember(Type.Data().AsClass(), Member);
    // ASSERT_NE only leaves Bind, which returns void for that reason. The constructor goes on,
    // with the failure recorded and the property left without data.
    ASSERT_NE(Found, nullptr) << Member;
    Prop.SetData(std::make_unique<Orvid::TOrvidCorvanePropInfo>(Explorer().GetOptimization(*Found)));
  }
  // Name is what requests and answers show, Member the C++ field behind it: Total stands for
  // FTotal. Type must already carry its class.
  static void AddProp(Orvid::TOrvidEntityType& Type, const char* Name, const char* TypeRef, const char* Member) {
    auto* Prop = Type.Properties().Add(std::make_unique<Orvid::TOrvidSimpleProperty>());
    Prop->SetName(Name);
    Prop->SetTypeRef(TypeRef);
    Bind(*Prop, Type, Member);
  }
  // Target is the name of a single type, as Country, or of a list, as Collection(Invoice); the
  // member has to be a pointer or a proxy of a list to match.
  static void AddNav(Orvid::TOrvidEntityType& Type, const char* Name, const char* Target, const char* Member) {
    auto* Prop = Type.NavigationProperties().Add(std::make_unique<Orvid::TOrvidNavigationProperty>());
    Prop->SetName(Name);
    Prop->SetTargetRef(Target);
    Bind(*Prop, Type, Member);
  }
};

// The databases the tests run on, as in the ORM's own tests: always SQLite, PostgreSQL when
// the test script started it.
using OrmSample::BackendName;
using OrmSample::Exec;
using OrmSample::TBackend;

// Returns nullptr when the variable is not set, which is how the tests learn that there is no
// PostgreSQL to run on.
inline const char* PostgreSQLConnectionString() { return std::getenv("TRELK_PG_CONNECTION"); }

// A schema of the current test's own on PostgreSQL, so that tests run in parallel.
inline std::string TestSchemaName() {
  // There is a current test only while one runs, its SetUp included. Outside of it this is
  // nullptr, and the next line would dereference it.
  const testing::TestInfo* Test = testing::UnitTest::GetInstance()->current_test_info();
  // The hash gives digits only, so characters such as the slash in the names of parameterized
  // tests never reach the SQL, and the leading q makes it a valid identifier without quotes. The
  // same test gets the same name each time it asks within a run, so all its connections meet in
  // one schema.
  return "q" + std::to_string(std::hash<std::string>()(std::string(Test->test_suite_name()) + "." + Test->name()));
}

// Creates the tables on a connected connection (dropping earlier ones).
inline void CreateTables(IDBConnection& C, TBackend Backend) {
  const bool Pg = Backend == TBackend::PostgreSQL;
  // Tables that refer to others go first: PostgreSQL refuses to drop a table while a foreign key
  // still points at it. The creation below runs the other way round.
  for (const char* T : {"BOOK", "SHELF", "INVOICE", "CUSTOMER", "COUNTRY"})
    Exec(C, std::string("DROP TABLE IF EXISTS ") + T);
  Exec(C, "CREATE TABLE COUNTRY (ID INTEGER PRIMARY KEY, NAME VARCHAR(100) NOT NULL)");
  // SQLite has no date or boolean type, so dates are kept there as numbers in REAL and booleans as
  // INTEGER.
  Exec(C, std::string("CREATE TABLE CUSTOMER (ID INTEGER PRIMARY KEY, NAME VARCHAR(100) NOT NULL, CITY VARCHAR(50), ") +
              "BIRTHDAY " + (Pg ? "DATE" : "REAL") + ", ACTIVE " + (Pg ? "BOOLEAN" : "INTEGER") + " NOT NULL, RATING " +
              (Pg ? "DOUBLE PRECISION" : "REAL") + " NOT NULL, COUNTRY_ID INTEGER REFERENCES COUNTRY(ID))");
  // CHAR(38) holds a GUID as text in braces: 32 digits, 4 hyphens and 2 braces.
  Exec(C, std::string("CREATE TABLE INVOICE (ID INTEGER PRIMARY KEY, CUSTOMER_ID INTEGER REFERENCES CUSTOMER(ID), ") +
              "TOTAL " + (Pg ? "NUMERIC(18,4)" : "REAL") + ", ISSUED " + (Pg ? "TIMESTAMP" : "REAL") +
              ", SERIAL BIGINT, CODE " + (Pg ? "UUID" : "CHAR(38)") + ")");
  Exec(C, "CREATE TABLE SHELF (ROOM INTEGER NOT NULL, CODE VARCHAR(10) NOT NULL, PRIMARY KEY (ROOM, CODE))");
  // The foreign key spans both columns, so a book can refer only to a pair of room and code that
  // exists in SHELF.
  Exec(C,
       "CREATE TABLE BOOK (ID INTEGER PRIMARY KEY, TITLE VARCHAR(100) NOT NULL, SHELF_ROOM INTEGER, SHELF_CODE "
       "VARCHAR(10), "
       "FOREIGN KEY (SHELF_ROOM, SHELF_CODE) REFERENCES SHELF (ROOM, CODE))");
}

// The rows every query test reads:
//   countries 1 France, 2 Germany, 3 Spain;
//   customers (id, name, city, birthday, active, rating, country):
//     1 Ana     Paris   1990-05-17  yes 4.5  France
//     2 Bob     Berlin  1985-12-01  no  3.0  Germany
//     3 Carla   -       -           yes 5.0  Spain
//     4 Dieter  Berlin  1990-01-20  yes 2.5  Germany
//     5 Eve O'Neil Lyon 2001-07-04  no  4.0  France
//     6 fritz   Munich  -           yes 1.0  -
//   invoices (id, customer, total, issued, serial):
//     10 Ana 100.00 2023-01-15T10:30  5000000000     11 Ana 250.50 2023-02-01T08:00 7
//     12 Bob 75.25 2023-03-10T14:45  8                13 Dieter 500.00 2022-12-31T23:59 9
//     14 Dieter 20.00 2023-01-15T12:00 10              15 Eve 300.00 2023-06-30T09:15 11
// Invoice 10's code is {6F9619FF-8B86-D011-B42D-00C04FC964FF}; the others have fresh codes.
//   shelves (1, A), (1, B), (2, A); books 1 Dune and 2 Emma on (1, A), 3 Dracula on (2, A),
//   4 Ulysses on (1, B).
inline void Seed(IDBConnection& Connection) {
  // The manager wants a shared_ptr, but the connection stays the caller's. The empty deleter keeps
  // it from being deleted when the manager goes at the end of Seed.
  auto Connected = std::shared_ptr<IDBConnection>(&Connection, [](IDBConnection*) {});
  TObjectManager M(Connected, Explorer());
  // Indexed by id, so slot 0 stays nullptr and three countries need four slots.
  TCountry* Countries[4] = {};
  const char* CountryNames[] = {"", "France", "Germany", "Spain"};
  for (int I = 1; I <= 3; ++I) {
    auto* C = new TCountry;
    C->FId = I;
    C->FName = CountryNames[I];
    M.Save(C);
    Countries[I] = C;
  }
  // A null City, a Year of 0 and a Country of 0 stand for columns without a value.
  struct TRow {
    int Id;
    const char* Name;
    const char* City;
    int Year, Month, Day;
    bool Active;
    double Rating;
    int Country;
  };
  const TRow Rows[] = {
      {1, "Ana", "Paris", 1990, 5, 17, true, 4.5, 1},       {2, "Bob", "Berlin", 1985, 12, 1, false, 3.0, 2},
      {3, "Carla", nullptr, 0, 0, 0, true, 5.0, 3},         {4, "Dieter", "Berlin", 1990, 1, 20, true, 2.5, 2},
      {5, "Eve O'Neil", "Lyon", 2001, 7, 4, false, 4.0, 1}, {6, "fritz", "Munich", 0, 0, 0, true, 1.0, 0}};
  TCustomer* Customers[7] = {};
  for (const TRow& R : Rows) {
    auto* C = new TCustomer;
    C->FId = R.Id;
    C->FName = R.Name;
    if (R.City != nullptr) C->FCity = std::string(R.City);
    // Left unset for year 0, as for Carla and fritz, so BIRTHDAY is null in their rows.
    if (R.Year != 0) C->FBirthday = Sys::TDate(Sys::EncodeDate(R.Year, R.Month, R.Day));
    C->FActive = R.Active;
    C->FRating = R.Rating;
    C->FCountry = R.Country != 0 ? Countries[R.Country] : nullptr;
    // Countries were saved before and invoices follow below, because each row's foreign key needs
    // its target in place.
    M.Save(C);
    Customers[R.Id] = C;
  }
  struct TInvoiceRow {
    int Id, Customer;
    double Total;
    int Year, Month, Day, Hour, Minute;
    std::int64_t Serial;
  };
  const TInvoiceRow Invoices[] = {{10, 1, 100.00, 2023, 1, 15, 10, 30, 5000000000LL},
                                  {11, 1, 250.50, 2023, 2, 1, 8, 0, 7},
                                  {12, 2, 75.25, 2023, 3, 10, 14, 45, 8},
                                  {13, 4, 500.00, 2022, 12, 31, 23, 59, 9},
                                  {14, 4, 20.00, 2023, 1, 15, 12, 0, 10},
                                  {15, 5, 300.00, 2023, 6, 30, 9, 15, 11}};
  for (const TInvoiceRow& R : Invoices) {
    auto* I = new TInvoice;
    I->FId = R.Id;
    // Looked up by id. Customers 3 and 6 have no invoice, so their lists are empty.
    I->FCustomer = Customers[R.Customer];
    // The totals end in .00, .25 or .50, which a double holds exactly, so nothing is rounded here.
    I->FTotal = Sys::Currency::FromDouble(R.Total);
    // The date is a whole number of days and the time a fraction of one, so they can be added:
    // 10:30 adds 0.4375.
    I->FIssued = Sys::TDateTime(Sys::EncodeDate(R.Year, R.Month, R.Day) + Sys::EncodeTime(R.Hour, R.Minute, 0, 0));
    I->FSerial = R.Serial;
    // Only invoice 10 can be looked up by a literal code; the other codes differ from run to run.
    I->FCode = R.Id == 10 ? Sys::TGUID::Parse("{6F9619FF-8B86-D011-B42D-00C04FC964FF}") : Sys::TGUID::NewGuid();
    M.Save(I);
  }
  TShelf* Shelves[3] = {};
  // The position in this array is what the books refer to: 0 is (1, A), 1 is (1, B) and 2 is (2,
  // A).
  const std::pair<int, const char*> ShelfKeys[] = {{1, "A"}, {1, "B"}, {2, "A"}};
  for (int I = 0; I < 3; ++I) {
    Shelves[I] = new TShelf;
    Shelves[I]->FRoom = ShelfKeys[I].first;
    Shelves[I]->FCode = ShelfKeys[I].second;
    M.Save(Shelves[I]);
  }
  // The last number is an index into Shelves, not a room: Ulysses has 1 and so stands on (1, B).
  const std::tuple<int, const char*, int> Books[] = {
      {1, "Dune", 0}, {2, "Emma", 0}, {3, "Dracula", 2}, {4, "Ulysses", 1}};
  for (const auto& [Id, Title, Shelf] : Books) {
    auto* B = new TBook;
    B->FId = Id;
    B->FTitle = Title;
    B->FShelf = Shelves[Shelf];
    M.Save(B);
  }
}

// A fresh seeded database, or nullptr when the backend is not available.
inline std::shared_ptr<IDBConnection> OpenQueryDatabase(TBackend Backend) {
  std::shared_ptr<IDBConnection> C;
  if (Backend == TBackend::SQLite) {
    // An in-memory database belongs to its one connection: a second connection would see an empty
    // one, and closing this one discards the rows.
    C = std::make_shared<TSQLiteConnection>(":memory:");
  } else {
    const char* Cs = PostgreSQLConnectionString();
    // A missing backend is no error here; the caller is expected to skip its test.
    if (Cs == nullptr) return nullptr;
    C = std::make_shared<TPostgreSQLConnection>(Cs);
  }
  C->Connect();
  if (Backend == TBackend::PostgreSQL) {
    // The schema may be left from an earlier run. It is then used again, and CreateTables drops
    // the old tables in it.
    Exec(*C, "CREATE SCHEMA IF NOT EXISTS " + TestSchemaName());
    // Holds for this session only. The table names in all later statements carry no schema, so
    // without it they would not find the test's own tables.
    Exec(*C, "SET search_path TO " + TestSchemaName());
  }
  CreateTables(*C, Backend);
  Seed(*C);
  return C;
}

// Removes a SQLite file with its journals. A write-ahead log outlives a file removed under
// its connections, and a new file of the same name would take it up.
inline void RemoveSQLiteFile(const std::string& File) {
  // The result of remove is ignored, so files that are not there are passed over. Close the
  // connections first, or they go on working with the removed file.
  for (const char* Suffix : {"", "-journal", "-wal", "-shm"}) std::remove((File + Suffix).c_str());
}

// A connected connection to the sample database that several connections share: the file
// File for SQLite, the test's schema on PostgreSQL.
inline std::shared_ptr<IDBConnection> OpenSharedDatabase(TBackend Backend, const std::string& File) {
  std::shared_ptr<IDBConnection> C;
  if (Backend == TBackend::SQLite)
    C = std::make_shared<TSQLiteConnection>(File);
  else
    C = std::make_shared<TPostgreSQLConnection>(PostgreSQLConnectionString());
  C->Connect();
  if (Backend == TBackend::PostgreSQL) {
    Exec(*C, "CREATE SCHEMA IF NOT EXISTS " + TestSchemaName());
    Exec(*C, "SET search_path TO " + TestSchemaName());
  }
  return C;
}

}  // namespace QuerySample
