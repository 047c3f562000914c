// A sample model for end-to-end tests of the object manager and the selecter, with the
// tables it needs on SQLite and PostgreSQL: countries with a lazy list of their customers
// by name; customers in a single-table
// hierarchy (discriminator "KIND") with an eager country and a nullable e-mail; orders in a
// joined-tables hierarchy with a status enumeration, a lazy customer, a byte array, a lazy blob and an eager
// list of items in mapped order; items with a GUID id whose back reference sits in a column
// named like a reserved word; stock entries with a two-column key. A few checks and an
// unmapped table of invoices that refer to orders let tests make the database refuse a
// write halfway through: an empty country name, a negative item position, the online
// order URL "refused", deleting an invoiced order.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "orm/core/Corvane.Mapping.Attributes.h"
#include "orm/core/Corvane.Mapping.Explorer.h"
#include "orm/core/Corvane.ObjectManager.h"
#include "orm/drivers/Corvane.Drivers.PostgreSQL.h"
#include "orm/drivers/Corvane.Drivers.SQLite.h"
#include "orm/foundation/Corvane.Types.Blob.h"
#include "orm/foundation/Corvane.Types.Nullable.h"
#include "orm/foundation/Corvane.Types.Proxy.h"
#include "platform/Sys.Collections.h"

namespace OrmSample {

using namespace Corvane;

enum class TOrderStatus { Open, Paid, Shipped };

class TCustomer;

class TCountry : public Sys::TObject {
  SYS_CLASS(TCountry)
 public:
  std::int32_t FId = 0;
  std::string FName;
  Proxy<Sys::TObjectList<TCustomer>*> FCustomers;  // lazy, by name
};

class TCustomer : public Sys::TObject {
  SYS_CLASS(TCustomer)
 public:
  std::int32_t FId = 0;
  std::string FName;
  Nullable<std::string> FEmail;
  TCountry* FCountry = nullptr;
};

class TVipCustomer : public TCustomer {
  SYS_CLASS(TVipCustomer)
 public:
  double FDiscount = 0;
};

class TOrderItem;

class TShopOrder : public Sys::TObject {
  SYS_CLASS(TShopOrder)
 public:
  std::int32_t FId = 0;
  std::string FNumber;
  TOrderStatus FStatus = TOrderStatus::Open;
  Proxy<TCustomer*> FCustomer;
  Sys::TBytes FAttachment;
  TBlob FNote;  // lazy
  std::unique_ptr<Sys::TObjectList<TOrderItem>> FItems = std::make_unique<Sys::TObjectList<TOrderItem>>();
};

class TOnlineOrder : public TShopOrder {
  SYS_CLASS(TOnlineOrder)
 public:
  std::string FUrl;
};

class TOrderItem : public Sys::TObject {
  SYS_CLASS(TOrderItem)
 public:
  Sys::TGUID FId;
  TShopOrder* FOrder = nullptr;
  std::int32_t FPosition = 0;
  Nullable<double> FQuantity;
};

class TStock : public Sys::TObject {
  SYS_CLASS(TStock)
 public:
  std::int32_t FWarehouse = 0;
  std::string FProduct;
  double FQuantity = 0;
};

inline void Register() {
  static std::once_flag Once;
  std::call_once(Once, [] {
    using enum TColumnProp;
    using Sys::RegisterClass;
    RegisterNullable<std::string>();
    RegisterNullable<double>();
    RegisterBlobType();
    Sys::RegisterEnumeration<TOrderStatus>("OrmSample.TOrderStatus", {"Open", "Paid", "Shipped"});
    AttachTypeAttribute<TOrderStatus, Enumeration>(TEnumMappingType::Char, "O, P, S");
    RegisterClass<TCustomer>("OrmSample.TCustomer")
        .Attr<Entity>()
        .Attr<Model>("OrmSample")
        .Attr<Table>("CUSTOMERS")
        .Attr<Id>("FId", TIdGenerator::IdentityOrSequence)
        .Attr<Inheritance>(TInheritanceStrategy::SingleTable)
        .Attr<DiscriminatorColumn>("KIND", TDiscriminatorType::String, 10)
        .Attr<DiscriminatorValue>("C")
        .Field<&TCustomer::FId>("FId")
        .Attr<Column>("ID", TColumnProps{Required, NoUpdate})
        .Field<&TCustomer::FName>("FName")
        .Attr<Column>("NAME", TColumnProps{Required}, 60)
        .Field<&TCustomer::FEmail>("FEmail")
        .Attr<Column>("EMAIL", TColumnProps{}, 100)
        .Field<&TCustomer::FCountry>("FCountry")
        .Attr<Association>(TFetchType::Eager, TCascadeTypes{TCascadeType::SaveUpdate}, false)
        .Attr<JoinColumn>("COUNTRY_ID");
    RegisterClass<TVipCustomer, TCustomer>("OrmSample.TVipCustomer")
        .Attr<Entity>()
        .Attr<Model>("OrmSample")
        .Attr<DiscriminatorValue>("V")
        .Field<&TVipCustomer::FDiscount>("FDiscount")
        .Attr<Column>("DISCOUNT");
    RegisterProxy<Sys::TObjectList<TCustomer>*>(
        Sys::GenericTypeName("OrmSample.Proxy", {Sys::TypeInfo<Sys::TObjectList<TCustomer>>()}));
    RegisterClass<TCountry>("OrmSample.TCountry")
        .Attr<Entity>()
        .Attr<Model>("OrmSample")
        .Attr<Table>("COUNTRIES")
        .Attr<Id>("FId", TIdGenerator::IdentityOrSequence)
        .Field<&TCountry::FId>("FId")
        .Attr<Column>("ID", TColumnProps{Required, NoUpdate})
        .Field<&TCountry::FName>("FName")
        .Attr<Column>("NAME", TColumnProps{Required}, 60)
        .Field<&TCountry::FCustomers>("FCustomers")
        .Attr<ManyValuedAssociation>(TFetchType::Lazy, TCascadeTypes{}, "FCountry")
        .Attr<OrderBy>("FName");
    RegisterProxy<TCustomer*>(Sys::GenericTypeName("OrmSample.Proxy", {Sys::TypeInfo<TCustomer>()}));
    RegisterClass<TShopOrder>("OrmSample.TShopOrder")
        .Attr<Entity>()
        .Attr<Model>("OrmSample")
        .Attr<Table>("ORDERS")
        .Attr<Id>("FId", TIdGenerator::IdentityOrSequence)
        .Attr<Inheritance>(TInheritanceStrategy::JoinedTables)
        .Field<&TShopOrder::FId>("FId")
        .Attr<Column>("ID", TColumnProps{Required, NoUpdate})
        .Field<&TShopOrder::FNumber>("FNumber")
        .Attr<Column>("NUMBER", TColumnProps{Required}, 20)
        .Field<&TShopOrder::FStatus>("FStatus")
        .Attr<Column>("STATUS", TColumnProps{Required})
        .Field<&TShopOrder::FCustomer>("FCustomer")
        .Attr<Association>(TFetchType::Lazy, TCascadeTypes{TCascadeType::SaveUpdate}, false)
        .Attr<JoinColumn>("CUSTOMER_ID")
        .Field<&TShopOrder::FAttachment>("FAttachment")
        .Attr<Column>("ATTACHMENT")
        .Field<&TShopOrder::FNote>("FNote")
        .Attr<Column>("NOTE", TColumnProps{Lazy})
        .Field<&TShopOrder::FItems>("FItems")
        .Attr<ManyValuedAssociation>(TFetchType::Eager, TCascadeTypes{TCascadeType::SaveUpdate, TCascadeType::Remove},
                                     "FOrder")
        .Attr<OrderBy>("FPosition DESC");
    RegisterClass<TOnlineOrder, TShopOrder>("OrmSample.TOnlineOrder")
        .Attr<Entity>()
        .Attr<Model>("OrmSample")
        .Attr<Table>("ONLINE_ORDERS")
        .Attr<PrimaryJoinColumn>("ORDER_ID")
        .Field<&TOnlineOrder::FUrl>("FUrl")
        .Attr<Column>("URL", TColumnProps{}, 200);
    RegisterClass<TOrderItem>("OrmSample.TOrderItem")
        .Attr<Entity>()
        .Attr<Model>("OrmSample")
        .Attr<Table>("ORDER_ITEMS")
        .Attr<Id>("FId", TIdGenerator::SmartGuid)
        .Field<&TOrderItem::FId>("FId")
        .Attr<Column>("ID", TColumnProps{Required, NoUpdate})
        .Field<&TOrderItem::FOrder>("FOrder")
        .Attr<Association>()
        .Attr<JoinColumn>("ORDER", TColumnProps{Required})
        .Field<&TOrderItem::FPosition>("FPosition")
        .Attr<Column>("POSITION")
        .Field<&TOrderItem::FQuantity>("FQuantity")
        .Attr<Column>("QUANTITY");
    RegisterClass<TStock>("OrmSample.TStock")
        .Attr<Entity>()
        .Attr<Model>("OrmSample")
        .Attr<Table>("STOCK")
        .Attr<Id>("FWarehouse, FProduct")
        .Field<&TStock::FWarehouse>("FWarehouse")
        .Attr<Column>("WAREHOUSE", TColumnProps{Required, NoUpdate})
        .Field<&TStock::FProduct>("FProduct")
        .Attr<Column>("PRODUCT", TColumnProps{Required, NoUpdate}, 30)
        .Field<&TStock::FQuantity>("FQuantity")
        .Attr<Column>("QUANTITY");
  });
}

template <class T>
Sys::TClass ClassOf() {
  return static_cast<Sys::TClass>(Sys::TypeInfo<T>());
}

inline TMappingExplorer& Explorer() {
  Register();
  return TMappingExplorer::Get("OrmSample");
}

// The databases the tests run on: always SQLite, PostgreSQL when the test script started it.
enum class TBackend { SQLite, PostgreSQL };

inline std::string BackendName(const testing::TestParamInfo<TBackend>& Info) {
  return Info.param == TBackend::SQLite ? "SQLite" : "PostgreSQL";
}

inline void Exec(IDBConnection& Connection, const std::string& SQL) {
  auto S = Connection.CreateStatement();
  S->SetSqlText(SQL);
  (void)S->ExecuteStatement();
}

// The number of rows of a table.
inline std::int64_t CountRows(IDBConnection& Connection, const std::string& Table) {
  auto S = Connection.CreateStatement();
  S->SetSqlText("SELECT COUNT(*) FROM " + Table);
  const auto Rows = S->ExecuteQuery();
  return Rows->Next() ? Rows->GetFieldValue(0).AsInt64() : -1;
}

// A session on the current test's sample database (the file for SQLite, the test's own
// schema on PostgreSQL), made when missing; nullptr when the backend is not available.
// Several sessions on one database see each other's committed writes.
inline std::shared_ptr<IDBConnection> OpenSampleSession(TBackend Backend, const std::string& SQLiteFile = ":memory:") {
  std::shared_ptr<IDBConnection> C;
  if (Backend == TBackend::SQLite) {
    C = std::make_shared<TSQLiteConnection>(SQLiteFile);
  } else {
    const char* Cs = std::getenv("TRELK_PG_CONNECTION");
    if (Cs == nullptr) return nullptr;
    C = std::make_shared<TPostgreSQLConnection>(Cs);
  }
  C->Connect();
  if (Backend == TBackend::PostgreSQL) {
    const testing::TestInfo* Test = testing::UnitTest::GetInstance()->current_test_info();
    const std::string Schema =
        "t" + std::to_string(std::hash<std::string>()(std::string(Test->test_suite_name()) + "." + Test->name()));
    Exec(*C, "CREATE SCHEMA IF NOT EXISTS " + Schema);
    Exec(*C, "SET search_path TO " + Schema);
  }
  return C;
}

// A fresh database with the sample tables; nullptr when the backend is not available.
// PostgreSQL tables live in a schema of their own per test, so that tests run in parallel.
inline std::shared_ptr<IDBConnection> OpenSampleDatabase(TBackend Backend, const std::string& SQLiteFile = ":memory:") {
  std::shared_ptr<IDBConnection> C = OpenSampleSession(Backend, SQLiteFile);
  if (C == nullptr) return nullptr;
  const bool Pg = Backend == TBackend::PostgreSQL;
  const std::string Key = Pg ? "SERIAL PRIMARY KEY" : "INTEGER PRIMARY KEY AUTOINCREMENT";
  const std::string Blob = Pg ? "BYTEA" : "BLOB";
  const std::string Guid = Pg ? "UUID" : "CHAR(38)";
  const std::string Real = Pg ? "DOUBLE PRECISION" : "REAL";
  for (const char* T : {"INVOICES", "STOCK", "ORDER_ITEMS", "ONLINE_ORDERS", "ORDERS", "CUSTOMERS", "COUNTRIES"})
    Exec(*C, std::string("DROP TABLE IF EXISTS ") + T);
  Exec(*C, "CREATE TABLE COUNTRIES (ID " + Key + ", NAME VARCHAR(60) NOT NULL CHECK (NAME <> ''))");
  Exec(*C, "CREATE TABLE CUSTOMERS (ID " + Key +
               ", KIND VARCHAR(10) NOT NULL, NAME VARCHAR(60) NOT NULL, "
               "EMAIL VARCHAR(100), COUNTRY_ID INTEGER REFERENCES COUNTRIES(ID), DISCOUNT " +
               Real + ")");
  Exec(*C, "CREATE TABLE ORDERS (ID " + Key +
               ", NUMBER VARCHAR(20) NOT NULL, STATUS CHAR(1) NOT NULL, "
               "CUSTOMER_ID INTEGER REFERENCES CUSTOMERS(ID), ATTACHMENT " +
               Blob + ", NOTE " + Blob + ")");
  Exec(*C,
       "CREATE TABLE ONLINE_ORDERS (ORDER_ID INTEGER PRIMARY KEY REFERENCES ORDERS(ID), "
       "URL VARCHAR(200) CHECK (URL <> 'refused'))");
  // ORDER is reserved everywhere; POSITION is a key word that both servers take as a bare
  // column name, so their generators leave it unquoted (on PostgreSQL it folds to lower case).
  Exec(*C, "CREATE TABLE ORDER_ITEMS (ID " + Guid +
               " PRIMARY KEY, \"ORDER\" INTEGER NOT NULL REFERENCES ORDERS(ID), "
               "POSITION INTEGER CHECK (POSITION >= 0), QUANTITY " +
               Real + ")");
  Exec(*C, "CREATE TABLE STOCK (WAREHOUSE INTEGER NOT NULL, PRODUCT VARCHAR(30) NOT NULL, QUANTITY " + Real +
               ", PRIMARY KEY (WAREHOUSE, PRODUCT))");
  Exec(*C, "CREATE TABLE INVOICES (ID INTEGER PRIMARY KEY, ORDER_ID INTEGER NOT NULL REFERENCES ORDERS(ID))");
  return C;
}

}  // namespace OrmSample
