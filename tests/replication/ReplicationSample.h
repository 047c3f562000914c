// The ORM sample model as the replication tests use it: a database of the sample tables
// with the replication tables beside them, capture subscribed to the sample explorer for
// the life of a fixture, and the rows of every sample table in a form that compares
// across SQLite and PostgreSQL.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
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

}  // namespace ReplicationSample
