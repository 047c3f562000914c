/*
 * Feeds log entries one at a time to TMirelEntryWriter and checks with plain SQL what each one did
 * to the database. The tests build entities in memory, turn them into JSON with the replication
 * serializer, pack the text into a TMirelLog and give it to a new writer over the fixture's
 * connection. Every test starts from the same three seeded rows, which are themselves written by
 * the writer. Where an entry must change nothing, a dump of the sample tables from before is
 * compared with one from after.
 */
#include "replication/Mirel.EntryWriter.h"

#include <gtest/gtest.h>

#include "replication/Mirel.Json.Serializer.h"
#include "replication/ReplicationSample.h"

using namespace ReplicationSample;
using Mirel::TMirelChangeKind;
using Mirel::TMirelEntryWriter;
using Mirel::TMirelLog;

namespace {

// With IdOnly the text holds only the type and the identifier members, the form used here for
// masters and for both sides of a list entry.
std::string Json(Sys::TObject& Entity, bool IdOnly = false) {
  Mirel::TMirelJsonSerializer Serializer(Explorer(), IdOnly);
  return Serializer.Write(Sys::TValue::From(&Entity));
}

// The trailing arguments default to empty strings, so a test states only what its kind of change
// needs. The texts are moved into the log, so the entry does not depend on the entities they were
// made from.
std::unique_ptr<TMirelLog> Entry(TMirelChangeKind Kind, std::string EntityClass, std::string EntityJson,
                                 std::string MasterIdJson = {}, std::string MasterMember = {},
                                 std::string ChangedColumns = {}) {
  auto Log = std::make_unique<TMirelLog>();
  Log->SetChangeKind(Kind);
  Log->SetEntityClass(std::move(EntityClass));
  Log->SetEntityJson(std::move(EntityJson));
  Log->SetMasterIdJson(std::move(MasterIdJson));
  Log->SetMasterMember(std::move(MasterMember));
  Log->SetChangedColumns(std::move(ChangedColumns));
  // Mark 1 is also what the listener tests expect of a captured entry.
  Log->SetMark(1);
  return Log;
}

// Records the class of every object made while reading an entry.
class TRecordingFactory final : public Trelk::IObjectFactory {
 public:
  // The class is noted before the object is made, so it is on record even when the creation
  // throws.
  std::unique_ptr<Sys::TObject> CreateInstance(Sys::TClass Class) override {
    Created.push_back(Class);
    return Trelk::TObjectFactory::CreateInstanceWithRtti(Class);
  }
  std::vector<Sys::TClass> Created;
};

// The parameter is the database backend, and each test opens a connection of its own.
class EntryWriterTest : public testing::TestWithParam<TBackend> {
 protected:
  void SetUp() override {
    Connection = OpenDatabase(GetParam(), false);
    // Skipping in SetUp keeps the test body from running, so the bodies can use Connection without
    // a null check.
    if (!Connection) GTEST_SKIP() << "TRELK_PG_CONNECTION not set (scripts/test.sh starts a server)";
  }
  // Errors of the constructor and of Write both reach the caller. No transaction is opened here,
  // so a test that wants to roll back must begin one itself.
  void Apply(const TMirelLog& Log) {
    TMirelEntryWriter Writer(Log, Connection, Explorer());
    Writer.Write();
  }
  // The table name goes in front of each row, so equal rows of two tables cannot be taken for each
  // other.
  std::vector<std::string> All() {
    std::vector<std::string> Lines;
    for (const auto& [Table, Select] : SampleTables())
      for (const std::string& Row : Rows(*Connection, Select)) Lines.push_back(Table + ":" + Row);
    return Lines;
  }
  // Country 5 "Norway", customer 1 "Ann" without e-mail or country, online order 9.
  void Seed() {
    TCountry Country;
    Country.FId = 5;
    Country.FName = "Norway";
    // A master of blanks and a tab must count as no master, just like the empty default that the
    // next two entries use.
    Apply(*Entry(TMirelChangeKind::Insert, "OrmSample.TCountry", Json(Country), " \t "));
    TCustomer Customer;
    Customer.FId = 1;
    Customer.FName = "Ann";
    Apply(*Entry(TMirelChangeKind::Insert, "OrmSample.TCustomer", Json(Customer)));
    TOnlineOrder Order;
    Order.FId = 9;
    Order.FNumber = "W-9";
    Order.FStatus = TOrderStatus::Paid;
    Order.FUrl = "https://shop/9";
    Apply(*Entry(TMirelChangeKind::Insert, "OrmSample.TOnlineOrder", Json(Order)));
  }

  std::shared_ptr<IDBConnection> Connection;
};

TEST_P(EntryWriterTest, InsertsKeepTheirIdsAndJoinTheMasterTheEntryNames) {
  Seed();
  EXPECT_EQ(Rows(*Connection, "SELECT ID, NAME FROM COUNTRIES"), std::vector<std::string>{"5|Norway"});
  EXPECT_EQ(Rows(*Connection, "SELECT ID, NUMBER, STATUS FROM ORDERS"), std::vector<std::string>{"9|W-9|P"});
  // One entry of the derived class fills two tables, and both rows carry the key 9.
  EXPECT_EQ(Rows(*Connection, "SELECT ORDER_ID, URL FROM ONLINE_ORDERS"), std::vector<std::string>{"9|https://shop/9"});

  // The item's JSON carries no order: the master of the entry links it.
  TOnlineOrder Order;
  // The id is enough, because only identifiers are written for the master. The writer has to find
  // order 9 through it and set the item's link from the list member FItems.
  Order.FId = 9;
  TOrderItem Item;
  Item.FId = Sys::TGUID::Parse("{6F9619FF-8B86-D011-B42D-00C04FC964FF}");
  Item.FPosition = 2;
  Apply(*Entry(TMirelChangeKind::Insert, "OrmSample.TOrderItem", Json(Item), Json(Order, true), "FItems"));
  // ORDER is a reserved word in SQL, so the column name needs its quotes.
  EXPECT_EQ(Rows(*Connection, "SELECT ID, \"ORDER\", POSITION FROM ORDER_ITEMS"),
            std::vector<std::string>{"{6F9619FF-8B86-D011-B42D-00C04FC964FF}|9|2"});
}

TEST_P(EntryWriterTest, UpdatesWriteTheListedColumnsOrEveryColumn) {
  Seed();
  TCustomer Changed;
  Changed.FId = 1;
  Changed.FName = "Anne";
  Changed.FEmail = std::string("anne@example.org");
  // The JSON holds both new values in every case. ChangedColumns alone decides which of them reach
  // the row, and Expected is NAME and EMAIL joined by a bar.
  struct TCase {
    const char* Why;
    const char* ChangedColumns;
    const char* Expected;
  };
  // An empty array does not mean "change nothing": like a missing or blank list, it writes all
  // columns. With ["NAME"] the new e-mail in the JSON is ignored and EMAIL stays NULL; with
  // ["email"] the name stays Ann.
  const TCase Cases[] = {
      {"one column listed", R"(["NAME"])", "Anne|NULL"},
      {"names in another case", R"(["email"])", "Ann|anne@example.org"},
      {"an empty list", "[]", "Anne|anne@example.org"},
      {"no list", "", "Anne|anne@example.org"},
      {"a blank list", "  ", "Anne|anne@example.org"},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Why);
    // Puts the row back before each case. Without this the name Anne from the first case would
    // still be there in the second, which expects Ann.
    Exec(*Connection, "UPDATE CUSTOMERS SET NAME = 'Ann', EMAIL = NULL");
    Apply(*Entry(TMirelChangeKind::Update, "OrmSample.TCustomer", Json(Changed), "", "", C.ChangedColumns));
    EXPECT_EQ(Rows(*Connection, "SELECT NAME, EMAIL FROM CUSTOMERS"), std::vector<std::string>{C.Expected});
  }
}

TEST_P(EntryWriterTest, ADeleteRemovesEveryTableOfTheEntity) {
  Seed();
  TOnlineOrder Order;
  Order.FId = 9;
  Order.FNumber = "W-9";
  // The entry names only the derived class, yet the row of the base table ORDERS has to go as
  // well.
  Apply(*Entry(TMirelChangeKind::Delete, "OrmSample.TOnlineOrder", Json(Order)));
  EXPECT_EQ(Count(*Connection, "ORDERS"), 0);
  EXPECT_EQ(Count(*Connection, "ONLINE_ORDERS"), 0);
}

TEST_P(EntryWriterTest, ChangesOfRowsThatAreNotThereOrAreThereAlreadyFailAndWriteNothing) {
  Seed();
  const std::vector<std::string> Before = All();
  TCustomer Missing;
  Missing.FId = 99;
  Missing.FName = "Nobody";
  TCountry Again;
  // The id of the seeded country with another name: if the insert overwrote the row instead of
  // failing, the dump would show it.
  Again.FId = 5;
  Again.FName = "Norway again";
  struct TCase {
    const char* Why;
    std::unique_ptr<TMirelLog> Log;
  };
  TCase Cases[] = {
      {"an update of a missing row", Entry(TMirelChangeKind::Update, "OrmSample.TCustomer", Json(Missing))},
      {"a delete of a missing row", Entry(TMirelChangeKind::Delete, "OrmSample.TCustomer", Json(Missing))},
      {"an insert of a row that is there", Entry(TMirelChangeKind::Insert, "OrmSample.TCountry", Json(Again))},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Why);
    // Each case gets its own transaction. PostgreSQL refuses further statements in a transaction
    // after an error, so the rollback has to come before All() reads the tables.
    const std::shared_ptr<IDBTransaction> Transaction = Connection->BeginTransaction();
    EXPECT_ANY_THROW(Apply(*C.Log));
    Transaction->Rollback();
    EXPECT_EQ(All(), Before);
  }
  // The loop accepts any exception; this pins the type for an update whose row is missing.
  EXPECT_THROW(Apply(*Cases[0].Log), EEntityNotFound);
}

TEST_P(EntryWriterTest, ListEntriesReachTheManagerWithIdentifiersOnly) {
  Seed();
  TCustomer Customer;
  Customer.FId = 1;
  TCountry Country;
  Country.FId = 5;
  std::vector<std::string> Seen;  // what the manager was handed: ids, and names that must be empty
  auto Listener = MakeProc<TCollectionItemAddedArgs>([&Seen](TCollectionItemAddedArgs& Args) {
    const auto& Item = static_cast<const TCustomer&>(*Args.Item());
    const auto& Owner = static_cast<const TCountry&>(*Args.Parent());
    // Ids and names sit side by side, so the expected "1: 5: FCustomers" shows two empty names.
    // Had the stored rows been loaded, it would read "1:Ann 5:Norway FCustomers".
    Seen.push_back(Sys::Format("%d:%s %d:%s %s", Item.FId, Item.FName, Owner.FId, Owner.FName, Args.MemberName()));
  });
  Explorer().Events().OnCollectionItemAdded().Subscribe(Listener);
  Apply(*Entry(TMirelChangeKind::ItemAdd, "OrmSample.TCustomer", Json(Customer, true), Json(Country, true),
               "FCustomers"));
  // The listener writes to the local Seen, so it must be off the explorer before this test ends.
  Explorer().Events().OnCollectionItemAdded().Unsubscribe(Listener);
  EXPECT_EQ(Seen, std::vector<std::string>{"1: 5: FCustomers"});
  // Only the link is written. The customer handed over had an empty name, and the stored Ann must
  // survive that.
  EXPECT_EQ(Rows(*Connection, "SELECT NAME, COUNTRY_ID FROM CUSTOMERS"), std::vector<std::string>{"Ann|5"});

  Apply(*Entry(TMirelChangeKind::ItemRemove, "OrmSample.TCustomer", Json(Customer, true), Json(Country, true),
               "FCustomers"));
  EXPECT_EQ(Rows(*Connection, "SELECT NAME, COUNTRY_ID FROM CUSTOMERS"), std::vector<std::string>{"Ann|NULL"});
}

TEST_P(EntryWriterTest, AKindOfALaterVersionReadsTheEntityAndChangesNothing) {
  Seed();
  const std::vector<std::string> Before = All();
  TCustomer Customer;
  Customer.FId = 1;
  Customer.FName = "Changed";
  Apply(*Entry(static_cast<TMirelChangeKind>(7), "OrmSample.TCustomer", Json(Customer)));
  EXPECT_EQ(All(), Before);
  // Broken JSON still fails, which shows that the entity is read even for a kind that leads to no
  // change.
  EXPECT_ANY_THROW(Apply(*Entry(static_cast<TMirelChangeKind>(7), "OrmSample.TCustomer", "{")));
}

// Entries from another node are outside input: none of these may create an object of a
// class the entry could not hold, or change anything.
TEST_P(EntryWriterTest, RefusesEntriesThatDoNotFitTheReplicatedModel) {
  Seed();
  // Makes the names of the log's own classes known to the type registry, so that their refusal
  // below cannot come merely from an unknown name.
  Mirel::RegisterReplicationTypes();
  const std::vector<std::string> Before = All();
  TCustomer Customer;
  Customer.FId = 1;
  // The stored name is Ann, so an update that got through would show up in the dump.
  Customer.FName = "Changed";
  TCountry Country;
  Country.FId = 5;
  TShopOrder Order;
  Order.FId = 9;
  // A class of the sample model that has no FItems list, for use as an unfitting master.
  TStock Stock;
  Stock.FWarehouse = 1;
  Stock.FProduct = "Bolt";
  TOrderItem Item;
  Item.FPosition = 1;
  const std::string Guid = "6F9619FF-8B86-D011-B42D-00C04FC964FF";
  struct TCase {
    const char* Why;
    std::unique_ptr<TMirelLog> Log;
  };
  TCase Cases[] = {
      {"an entry class outside the model",
       Entry(TMirelChangeKind::Insert, "Mirel.Entities.TMirelLog", R"({"$type":"Mirel.Entities.TMirelLog"})")},
      {"no entry class", Entry(TMirelChangeKind::Update, "", Json(Customer))},
      {"JSON of a class that is not the entry's",
       Entry(TMirelChangeKind::Update, "OrmSample.TCustomer", R"({"$type":"OrmSample.TCountry","FId":5})")},
      {"JSON of a registered class outside the model",
       Entry(TMirelChangeKind::Update, "OrmSample.TCustomer", R"({"$type":"Mirel.Entities.TMirelLog","FId":5})")},
      {"a nested object of a class outside the model",
       Entry(TMirelChangeKind::Update, "OrmSample.TCustomer",
             R"({"$type":"OrmSample.TCustomer","FId":1,"FCountry":{"$type":"Mirel.Entities.TMirelNode"}})")},
      {"a master without that list",
       Entry(TMirelChangeKind::Insert, "OrmSample.TOrderItem", Json(Item), Json(Stock, true), "FItems")},
      {"a master member that is no list",
       Entry(TMirelChangeKind::Insert, "OrmSample.TOrderItem", Json(Item), Json(Order, true), "FCustomer")},
      {"a list of another class",
       Entry(TMirelChangeKind::ItemAdd, "OrmSample.TCustomer", Json(Customer, true), Json(Order, true), "FItems")},
      {"a master of a class outside the model",
       Entry(TMirelChangeKind::ItemAdd, "OrmSample.TCustomer", Json(Customer, true),
             R"({"$type":"Mirel.Entities.TMirelNode","FNodeId":"x"})", "FCustomers")},
      {"a master of a class of the model that has no such list",
       Entry(TMirelChangeKind::ItemAdd, "OrmSample.TCustomer", Json(Customer, true),
             R"({"$type":"OrmSample.TShopOrder","FId":9})", "FCustomers")},
      {"malformed JSON", Entry(TMirelChangeKind::Update, "OrmSample.TCustomer", R"({"$type":"OrmSample.TCustomer",)")},
      {"no entity", Entry(TMirelChangeKind::Update, "OrmSample.TCustomer", "null")},
      {"changed columns that are no names",
       Entry(TMirelChangeKind::Update, "OrmSample.TCustomer", Json(Customer), "", "", R"({"NAME":true})")},
  };
  // The explorer is used by the other tests too, so its factory is kept here and put back at the
  // end.
  const std::shared_ptr<Trelk::IObjectFactory> Default = Explorer().ObjectFactory();
  auto Factory = std::make_shared<TRecordingFactory>();
  Explorer().SetObjectFactory(Factory);
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Why);
    // Starts each case with an empty record, so that a class reported below belongs to the case in
    // the trace.
    Factory->Created.clear();
    EXPECT_ANY_THROW(Apply(*C.Log));
    EXPECT_EQ(All(), Before);
    // Objects may be made before the refusal, but only of classes in the model. For the nested
    // TMirelNode, creating the outer customer first would be fine, creating the node would not.
    for (Sys::TClass Class : Factory->Created) EXPECT_TRUE(Explorer().Contains(Class)) << Class->QualifiedName();
  }
  Explorer().SetObjectFactory(Default);
}

// Runs every test once per backend; BackendName supplies the suffix of the test names.
INSTANTIATE_TEST_SUITE_P(Backends, EntryWriterTest, testing::Values(TBackend::SQLite, TBackend::PostgreSQL),
                         BackendName);

}  // namespace
