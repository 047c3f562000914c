/*
 * Maps three classes to the tables COUNTRY, CUSTOMER and INVOICE, and creates and fills those
 * tables on first use. Registration has to run first, because the preparation step builds its
 * table metadata from the default mapping explorer. A database that already has the tables gets
 * only the indexes it lacks; otherwise the create script and the sample rows go in under one
 * transaction.
 */
#include "Orvid.Demo.Model.h"

#include <memory>
#include <string>

#include "orm/core/Corvane.Mapping.Attributes.h"
#include "orm/core/Corvane.Mapping.Explorer.h"
#include "orm/core/Corvane.ObjectManager.h"
#include "orm/core/Corvane.Sql.ModelMetadata.h"
#include "orm/criteria/Corvane.Criteria.Base.h"
#include "orm/sql/Corvane.Sql.Register.h"
#include "platform/Sys.Text.h"

namespace Demo {

using namespace Corvane;

void RegisterDemoModel() {
  using enum TColumnProp;
  RegisterCriteriaTypes();
  RegisterNullable<std::string>();
  RegisterNullable<Sys::TDate>();
  Sys::RegisterClass<TCountry>("Demo.TCountry")
      .Attr<Entity>()
      .Attr<Table>("COUNTRY")
      .Attr<Id>("FId", TIdGenerator::None)
      .Field<&TCountry::FId>("FId")
      .Attr<Column>("ID", TColumnProps{Required})
      .Field<&TCountry::FName>("FName")
      .Attr<Column>("NAME", TColumnProps{}, 100);
  RegisterProxy<Sys::TObjectList<TInvoice>*>(
      Sys::GenericTypeName("Demo.Proxy", {Sys::TypeInfo<Sys::TObjectList<TInvoice>>()}));
  // CUSTOMER takes its key from the database, while the code assigns the keys of the other two
  // tables. The strings name fields: "FId" is registered below, and "FCustomer" is the invoice's
  // field that points back here, so a rename has to reach them too.
  Sys::RegisterClass<TCustomer>("Demo.TCustomer")
      .Attr<Entity>()
      .Attr<Table>("CUSTOMER")
      .Attr<Id>("FId", TIdGenerator::IdentityOrSequence)
      .Attr<Sequence>("SEQ_CUSTOMER", 1, 1)  // dialects without identity columns (PostgreSQL)
      .Field<&TCustomer::FId>("FId")
      .Attr<Column>("ID", TColumnProps{Required})
      .Field<&TCustomer::FName>("FName")
      .Attr<Column>("NAME", TColumnProps{Required}, 100)
      .Field<&TCustomer::FCity>("FCity")
      .Attr<Column>("CITY", TColumnProps{}, 50)
      .Field<&TCustomer::FBirthday>("FBirthday")
      .Attr<Column>("BIRTHDAY")
      .Field<&TCustomer::FCountry>("FCountry")
      .Attr<Association>(TFetchType::Eager, TCascadeTypes{}, false)
      .Attr<JoinColumn>("COUNTRY_ID")
      .Field<&TCustomer::FInvoices>("FInvoices")
      .Attr<ManyValuedAssociation>(TFetchType::Lazy, TCascadeTypes{}, "FCustomer");
  // AddMissingIndexes looks for an index by name alone, so a changed column list under the same
  // name does not reach an existing database.
  Sys::RegisterClass<TInvoice>("Demo.TInvoice")
      .Attr<Entity>()
      .Attr<Table>("INVOICE")
      .Attr<Id>("FId", TIdGenerator::None)
      // A customer's invoices are found by it (the customer's list, an expand, a filter)
      // without reading the whole table.
      .Attr<DBIndex>("IX_INVOICE_CUSTOMER", "CUSTOMER_ID")
      .Field<&TInvoice::FId>("FId")
      .Attr<Column>("ID", TColumnProps{Required})
      .Field<&TInvoice::FCustomer>("FCustomer")
      .Attr<Association>()
      .Attr<JoinColumn>("CUSTOMER_ID")
      .Field<&TInvoice::FTotal>("FTotal")
      .Attr<Column>("TOTAL", TColumnProps{}, 0, 18, 4)
      .Field<&TInvoice::FIssued>("FIssued")
      .Attr<Column>("ISSUED");
}

namespace {

// COUNTRY stands for the whole model. Only whether the query runs matters: the count is not read,
// so an empty table still gives true.
bool HasTables(IDBConnection& Connection) {
  try {
    auto Statement = Connection.CreateStatement();
    Statement->SetSqlText("SELECT COUNT(*) FROM COUNTRY");
    (void)Statement->ExecuteQuery();
    return true;
  } catch (const std::exception&) {
    return false;  // no such table yet
  }
}

void Exec(IDBConnection& Connection, const std::string& Sql, const TDBParams& Params = {}) {
  auto Statement = Connection.CreateStatement();
  Statement->SetSqlText(Sql);
  Statement->SetParameters(Params);
  (void)Statement->ExecuteStatement();
}

// True when the database has an index of that name (the demo runs on SQLite and PostgreSQL).
bool HasIndex(IDBConnection& Connection, const std::string& Name) {
  auto Statement = Connection.CreateStatement();
  if (Connection.SqlDialect() == "PostgreSQL") {
    // Unquoted names are kept in lower case.
    Statement->SetSqlText("SELECT COUNT(*) FROM pg_indexes WHERE schemaname = current_schema() AND indexname = :name");
    Statement->SetParameters({{"name", Sys::ftString, Sys::LowerCase(Name)}});
  } else {
    // SQLite keeps a name as it was written, hence a comparison that ignores case instead of a
    // lowered parameter.
    Statement->SetSqlText("SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name = :name COLLATE NOCASE");
    Statement->SetParameters({{"name", Sys::ftString, Name}});
  }
  auto Count = Statement->ExecuteQuery();
  return Count->Next() && Count->GetFieldValue(0).AsInt64() > 0;
}

// Creates the indexes of the model that a database made by an earlier demo lacks.
void AddMissingIndexes(IDBConnection& Connection, const TDatabaseMetadata& Tables, const ISQLGenerator& Generator) {
  for (const auto& Table : Tables.Tables)
    for (const auto& Index : Table->Indexes)
      if (!HasIndex(Connection, Index->Name)) Exec(Connection, Generator.GenerateCreateDBIndex(*Index));
}

// Adds 4 countries, 8 customers and 24 invoices, in that order, as each customer refers to a saved
// country and each invoice to a saved customer.
void Seed(IDBConnection& Connection) {
  // The connection stays the caller's: the empty deleter lets the manager take a shared pointer
  // without the connection being freed when the last copy goes.
  auto Shared = std::shared_ptr<IDBConnection>(&Connection, [](IDBConnection*) {});
  TObjectManager Manager(Shared, TMappingExplorer::Default());
  const char* CountryNames[] = {"France", "Germany", "Spain", "Italy"};
  TCountry* Countries[4] = {};
  for (int I = 0; I < 4; ++I) {
    auto Country = std::make_unique<TCountry>();
    // Keys count from 1 while the rows below index the array from 0: Country 2 is Spain, saved
    // with key 3.
    Country->FId = I + 1;
    Country->FName = CountryNames[I];
    Countries[I] = Manager.Save(std::move(Country));
  }
  struct TRow {
    const char* Name;
    const char* City;
    int Year, Month, Day;  // 0: no birthday
    int Country;           // index into Countries
  };
  const TRow Rows[] = {{"Ana Lima", "Paris", 1990, 5, 17, 0}, {"Bob Baker", "Berlin", 1985, 12, 1, 1},
                       {"Carla Diaz", nullptr, 0, 0, 0, 2},   {"Dieter Roth", "Berlin", 1990, 1, 20, 1},
                       {"Eve O'Neil", "Lyon", 2001, 7, 4, 0}, {"Franco Neri", "Rome", 1978, 3, 9, 3},
                       {"Greta Stein", "Munich", 0, 0, 0, 1}, {"Hugo Martin", "Madrid", 1995, 11, 30, 2}};
  int InvoiceId = 1;
  for (const TRow& Row : Rows) {
    auto Customer = std::make_unique<TCustomer>();
    Customer->FName = Row.Name;
    // A null city or a zero year leaves the field unset: Carla Diaz gets neither a city nor a
    // birthday.
    if (Row.City != nullptr) Customer->FCity = std::string(Row.City);
    if (Row.Year != 0) Customer->FBirthday = Sys::TDate(Sys::EncodeDate(Row.Year, Row.Month, Row.Day));
    Customer->FCountry = Countries[Row.Country];
    TCustomer* Saved = Manager.Save(std::move(Customer));
    // InvoiceId runs on across customers, so keys stay unique: Ana Lima gets 1 to 3, Hugo Martin
    // 22 to 24.
    for (int N = 0; N < 3; ++N, ++InvoiceId) {
      auto Invoice = std::make_unique<TInvoice>();
      Invoice->FId = InvoiceId;
      Invoice->FCustomer = Saved;
      Invoice->FTotal = Sys::Currency::FromScaled(std::int64_t(InvoiceId) * 123450);
      // The remainders keep the month in 1 to 12 and the day in 1 to 28, which exists in every
      // month. Invoice 12, the third of its customer, is issued on 2023-01-13 at 11:30.
      Invoice->FIssued = Sys::TDateTime(Sys::EncodeDate(2023, 1 + InvoiceId % 12, 1 + InvoiceId % 28) +
                                        Sys::EncodeTime(9 + N, 30, 0, 0));
      (void)Manager.Save(std::move(Invoice));
    }
  }
}

}  // namespace

bool PrepareDatabase(IDBConnection& Connection) {
  if (!Connection.IsConnected()) Connection.Connect();
  const std::shared_ptr<ISQLGenerator> Generator =
      TSQLGeneratorRegister::GetInstance().GetGenerator(Connection.SqlDialect());
  const TDatabaseMetadata Tables = BuildDatabaseMetadata(TMappingExplorer::Default(), *Generator);
  if (HasTables(Connection)) {
    AddMissingIndexes(Connection, Tables, *Generator);
    return false;
  }
  const std::shared_ptr<IDBTransaction> Transaction = Connection.BeginTransaction();
  // SQLite and PostgreSQL can both roll back table creation, so a failure while seeding leaves no
  // COUNTRY behind, and the next start does the whole work again instead of finding half-filled
  // tables.
  try {
    for (const std::string& Sql : Tables.GetCreateScript(*Generator)) Exec(Connection, Sql);
    Seed(Connection);
    Transaction->Commit();
  } catch (...) {
    Transaction->Rollback();
    throw;
  }
  return true;
}

}  // namespace Demo
