// The ORM sample model as the replication tests use it: a database of the sample tables
// with the replication tables beside them, capture subscribed to the sample explorer for
// the life of a fixture, and the rows of every sample table in a form that compares
// across SQLite and PostgreSQL.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "orm/core/OrmSampleModel.h"
#include "platform/Sys.Guid.h"
#include "replication/Mirel.Listeners.h"
#include "replication/Mirel.Repository.h"

namespace ReplicationSample {

using namespace OrmSample;

// The sample tables and, unless told otherwise, the replication tables; nullptr when the
// backend is not available. A PostgreSQL database is a schema of the running test.
inline std::shared_ptr<IDBConnection> OpenDatabase(TBackend Backend, bool WithReplicationTables = true) {
  std::shared_ptr<IDBConnection> C = OpenSampleDatabase(Backend);
  if (!C) return nullptr;
  for (const char* T : {"MIREL_LOG", "MIREL_NODE"}) Exec(*C, std::string("DROP TABLE IF EXISTS ") + T);
  if (Backend == TBackend::PostgreSQL) Exec(*C, "DROP SEQUENCE IF EXISTS MIREL_LOG_SEQ");
  if (WithReplicationTables) Mirel::CreateReplicationStorage(C);
  return C;
}

inline std::int64_t Count(IDBConnection& C, const std::string& Table) {
  auto S = C.CreateStatement();
  S->SetSqlText("SELECT COUNT(*) FROM " + Table);
  auto Rows = S->ExecuteQuery();
  return Rows->Next() ? Rows->GetFieldValue(0).AsInt64() : -1;
}

// A value as text that reads the same from either database: GUIDs in one form, byte
// arrays as hex, Null as "NULL".
inline std::string ValueText(const Sys::Variant& V) {
  if (V.IsNull() || V.IsEmpty()) return "NULL";
  if (V.IsArray()) {
    std::string Hex;
    for (std::uint8_t B : V.AsBytes()) Hex += Sys::Format("%.2x", B);
    return "0x" + Hex;
  }
  std::string Text = Sys::VarToStr(V);
  Sys::TGUID Guid;
  if (Text.size() == 36 && Sys::TGUID::TryParse("{" + Text + "}", Guid)) return Guid.ToString();
  if (Text.size() == 38 && Sys::TGUID::TryParse(Text, Guid)) return Guid.ToString();
  return Text;
}

// Every row of a table as "v1|v2|...", sorted.
inline std::vector<std::string> Rows(IDBConnection& C, const std::string& Select) {
  auto S = C.CreateStatement();
  S->SetSqlText(Select);
  auto Result = S->ExecuteQuery();
  std::vector<std::string> Lines;
  while (Result->Next()) {
    std::string Line;
    for (int I = 0; I < Result->FieldCount(); ++I) Line += (I > 0 ? "|" : "") + ValueText(Result->GetFieldValue(I));
    Lines.push_back(Line);
  }
  std::sort(Lines.begin(), Lines.end());
  return Lines;
}

// The selects of the sample tables, by table name.
inline const std::vector<std::pair<std::string, std::string>>& SampleTables() {
  static const std::vector<std::pair<std::string, std::string>> Tables = {
      {"COUNTRIES", "SELECT ID, NAME FROM COUNTRIES"},
      {"CUSTOMERS", "SELECT ID, KIND, NAME, EMAIL, COUNTRY_ID, DISCOUNT FROM CUSTOMERS"},
      {"ORDERS", "SELECT ID, NUMBER, STATUS, CUSTOMER_ID, ATTACHMENT, NOTE FROM ORDERS"},
      {"ONLINE_ORDERS", "SELECT ORDER_ID, URL FROM ONLINE_ORDERS"},
      {"ORDER_ITEMS", "SELECT ID, \"ORDER\", POSITION, QUANTITY FROM ORDER_ITEMS"},
      {"STOCK", "SELECT WAREHOUSE, PRODUCT, QUANTITY FROM STOCK"}};
  return Tables;
}

inline TMasterObjectValue ListOf(Sys::TObject* Owner, const char* Member, TMasterObjectAction Action) {
  TMasterObjectValue Value;
  Value.FMasterObject = Owner;
  Value.FMasterAssocMember = Member;
  Value.FMasterObjectAction = Action;
  return Value;
}

template <class T>
T* Add(TObjectManager& M, std::unique_ptr<T> Entity) {
  return M.Save(std::move(Entity));
}

inline std::unique_ptr<TOrderItem> Item(std::int32_t Position, std::optional<double> Quantity) {
  auto I = std::make_unique<TOrderItem>();
  I->FPosition = Position;
  if (Quantity) I->FQuantity = *Quantity;
  return I;
}

// Inserts, updates (of a single table, a single-table sub-class and a joined sub-table),
// list changes, a cascaded insert into a list and deletes (one cascading over a list and
// a joined table) of every sample class.
inline void MakeChanges(TObjectManager& M) {
  auto NewCountry = [&M](const char* Name) {
    auto C = std::make_unique<TCountry>();
    C->FName = Name;
    return Add(M, std::move(C));
  };
  TCountry* Norway = NewCountry("Norway");
  TCountry* Chile = NewCountry("Chile");
  auto Ann = std::make_unique<TCustomer>();
  Ann->FName = "Ann";
  Ann->FEmail = std::string("ann@example.org");
  Ann->FCountry = Norway;
  TCustomer* SavedAnn = Add(M, std::move(Ann));
  auto Bob = std::make_unique<TVipCustomer>();
  Bob->FName = "Bob";
  Bob->FDiscount = 0.125;
  TVipCustomer* SavedBob = Add(M, std::move(Bob));
  auto Cid = std::make_unique<TCustomer>();
  Cid->FName = "Cid";
  Cid->FCountry = Chile;
  TCustomer* SavedCid = Add(M, std::move(Cid));

  auto First = std::make_unique<TShopOrder>();
  First->FNumber = "A-1";
  First->FCustomer.Set(SavedAnn);
  First->FAttachment = {1, 2, 3};
  First->FNote = TBlob(Sys::TBytes{'f', 'i', 'r', 's', 't'});
  First->FItems->Add(Item(1, 2.5).release());
  First->FItems->Add(Item(2, std::nullopt).release());
  TShopOrder* SavedFirst = Add(M, std::move(First));
  auto Web = std::make_unique<TOnlineOrder>();
  Web->FNumber = "W-1";
  Web->FUrl = "https://shop/w1";
  Web->FCustomer.Set(SavedBob);
  Web->FItems->Add(Item(1, 1).release());
  TOnlineOrder* SavedWeb = Add(M, std::move(Web));
  auto Kept = std::make_unique<TOnlineOrder>();
  Kept->FNumber = "W-2";
  Kept->FUrl = "https://shop/w2";
  Kept->FItems->Add(Item(1, 3).release());
  (void)Add(M, std::move(Kept));
  std::vector<TStock*> Stock;
  for (auto [Warehouse, Product, Quantity] : {std::tuple{1, "Bolt", 10.0}, {1, "Nut", 5.0}, {2, "Bolt", 7.0}}) {
    auto S = std::make_unique<TStock>();
    S->FWarehouse = Warehouse;
    S->FProduct = Product;
    S->FQuantity = Quantity;
    Stock.push_back(Add(M, std::move(S)));
  }

  SavedAnn->FEmail = std::string("ann@example.com");
  M.Update(SavedAnn);
  SavedBob->FDiscount = 0.25;
  M.Update(SavedBob);
  SavedFirst->FStatus = TOrderStatus::Paid;
  SavedFirst->FNote = TBlob(Sys::TBytes{'s', 'e', 'c', 'o', 'n', 'd'});
  SavedFirst->FItems->Add(Item(3, 4).release());  // inserted by the update's cascade
  M.Update(SavedFirst);
  SavedWeb->FUrl = "https://shop/w1-new";
  M.Update(SavedWeb);
  Stock[1]->FQuantity = 6;
  M.Update(Stock[1]);

  M.ExecuteItemAddCommand(SavedBob, ListOf(Chile, "FCustomers", TMasterObjectAction::Include));
  M.ExecuteItemRemoveCommand(SavedCid, ListOf(Chile, "FCustomers", TMasterObjectAction::Exclude));

  M.Remove(SavedWeb);  // its items first, then both of its tables
  M.Remove(Stock[2]);
}

// Capture subscribed to the sample explorer while the fixture lives; the backends as
// test parameters.
class CaptureTest : public testing::TestWithParam<TBackend> {
 protected:
  void SetUp() override {
    Connection = OpenDatabase(GetParam());
    if (!Connection) GTEST_SKIP() << "TRELK_PG_CONNECTION not set (scripts/test.sh starts a server)";
    Subscriber.SubscribeListeners(Explorer());
    Subscribed = true;
  }
  void TearDown() override {
    if (Subscribed) Subscriber.UnsubscribeListeners(Explorer());
  }

  std::shared_ptr<IDBConnection> Connection;
  Mirel::TMirelEventSubscriber Subscriber;
  bool Subscribed = false;
};

// Two databases: changes are captured on the source and reach the target.
struct TRoute {
  TBackend Source;
  TBackend Target;
};

inline std::string RouteName(const testing::TestParamInfo<TRoute>& Info) {
  auto Name = [](TBackend B) { return B == TBackend::SQLite ? std::string("SQLite") : std::string("PostgreSQL"); };
  return Name(Info.param.Source) + "To" + Name(Info.param.Target);
}

// Both databases of the route, with capture subscribed to the sample explorer while the
// fixture lives.
class RouteTest : public testing::TestWithParam<TRoute> {
 protected:
  void SetUp() override {
    Source = OpenDatabase(GetParam().Source);
    Target = OpenDatabase(GetParam().Target);
    if (!Source || !Target) GTEST_SKIP() << "TRELK_PG_CONNECTION not set (scripts/test.sh starts a server)";
    Subscriber.SubscribeListeners(Explorer());
    Subscribed = true;
  }
  void TearDown() override {
    if (Subscribed) Subscriber.UnsubscribeListeners(Explorer());
  }

  // Every sample table holds the same rows in both databases.
  void ExpectSameTables() {
    for (const auto& [Table, Select] : SampleTables()) {
      SCOPED_TRACE(Table);
      const std::vector<std::string> Expected = Rows(*Source, Select);
      EXPECT_FALSE(Expected.empty());
      EXPECT_EQ(Rows(*Target, Select), Expected);
    }
  }

  std::shared_ptr<IDBConnection> Source;
  std::shared_ptr<IDBConnection> Target;
  Mirel::TMirelEventSubscriber Subscriber;
  bool Subscribed = false;
};

}  // namespace ReplicationSample
