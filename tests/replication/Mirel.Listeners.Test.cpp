/*
 * Checks that changes made through an object manager are captured as log entries, and that a
 * change and its entry succeed or fail as one. The tests save, update and remove entities, the
 * subscribed listeners write rows to MIREL_LOG, and a repository reads them back in the order of
 * capture. Expected texts come from the replication serializer or are spelled out. The last two
 * tests provoke failures with the manager's own transactions on and off, and look at what is left
 * in the tables.
 */
#include "replication/Mirel.Listeners.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "orm/foundation/Corvane.Global.Config.h"
#include "replication/Mirel.Json.Serializer.h"
#include "replication/ReplicationSample.h"

using namespace ReplicationSample;
using Mirel::TMirelChangeKind;
using Mirel::TMirelLog;

namespace {

class ListenersTest : public CaptureTest {
 protected:
  // The entries of the database in the order of capture (owned by the repository).
  std::vector<TMirelLog*> Entries() {
    // The new repository replaces the one before it, along with the entries that one owned, so
    // pointers from an earlier call must not be used any more.
    Repository = std::make_unique<Mirel::TMirelRepository>(Connection);
    return Repository->GetLogEntries(0);
  }
  static std::string Json(Sys::TObject* Entity, bool IdOnly = false) {
    Mirel::TMirelJsonSerializer Serializer(Explorer(), IdOnly);
    return Serializer.Write(Sys::TValue::From(Entity));
  }
  // Goes through the same id value and text conversion for every entity, to be compared with the
  // EntityId of an entry.
  static std::string IdText(Sys::TObject* Entity) { return TUtils::VariantToString(Explorer().GetIdValue(Entity)); }

  // Kept as a member because the pointers returned by Entries() live only as long as it does.
  std::unique_ptr<Mirel::TMirelRepository> Repository;
};

TEST_P(ListenersTest, InsertsRecordTheEntityAndTheMasterOfADetail) {
  TObjectManager M(Connection, Explorer());
  const Sys::TDateTime Before = Sys::Now();
  auto NewCountry = std::make_unique<TCountry>();
  NewCountry->FName = "Norway";
  auto* Country = M.Save(std::move(NewCountry));
  auto Order = std::make_unique<TShopOrder>();
  Order->FNumber = "A-1";
  auto Item = std::make_unique<TOrderItem>();
  Item->FPosition = 1;
  // Item gives up its pointer on the next line, and the id of the saved item is needed later.
  TOrderItem* SavedItem = Item.get();
  Order->FItems->Add(Item.release());
  auto* SavedOrder = M.Save(std::move(Order));

  const std::vector<TMirelLog*> Log = Entries();
  ASSERT_EQ(Log.size(), 3U);  // the order's rows (and entry) come before its item's
  const TMirelLog& OnItsOwn = *Log[0];
  EXPECT_EQ(OnItsOwn.ChangeKind(), TMirelChangeKind::Insert);
  EXPECT_EQ(OnItsOwn.EntityClass(), "OrmSample.TCountry");
  EXPECT_EQ(OnItsOwn.EntityId(), IdText(Country));
  EXPECT_EQ(OnItsOwn.EntityJson(), Json(Country));
  EXPECT_EQ(OnItsOwn.Mark(), 1);
  // Date values count in days, so 1.0 / 86400 is one second of slack on either side for rounding
  // of the stored time.
  EXPECT_GE(static_cast<double>(OnItsOwn.ChangeDate()), static_cast<double>(Before) - 1.0 / 86400);
  EXPECT_LE(static_cast<double>(OnItsOwn.ChangeDate()), static_cast<double>(Sys::Now()) + 1.0 / 86400);
  // Without a master the fields are empty strings, which the entry writer takes as "no master".
  EXPECT_EQ(OnItsOwn.MasterIdJson(), "");
  EXPECT_EQ(OnItsOwn.MasterMember(), "");
  EXPECT_EQ(OnItsOwn.ChangedColumns(), "");

  EXPECT_EQ(Log[1]->EntityClass(), "OrmSample.TShopOrder");
  EXPECT_EQ(Log[1]->MasterIdJson(), "");
  const TMirelLog& Detail = *Log[2];
  EXPECT_EQ(Detail.EntityClass(), "OrmSample.TOrderItem");
  EXPECT_EQ(Detail.EntityId(), IdText(SavedItem));
  EXPECT_EQ(Detail.EntityJson(), Json(SavedItem));
  EXPECT_EQ(Detail.MasterMember(), "FItems");
  // The master is recorded by its id, so the order needs its id before the item's entry can be
  // built.
  EXPECT_EQ(Detail.MasterIdJson(), Json(SavedOrder, true));
  // The same text spelled out, so that a change in the serializer cannot alter both sides
  // unnoticed.
  EXPECT_EQ(Detail.MasterIdJson(),
            Sys::Format(R"({"$id":"1","$type":"OrmSample.TShopOrder","FId":%d})", SavedOrder->FId));
}

TEST_P(ListenersTest, UpdatesRecordTheChangedColumnsAsTheEventCarriesThem) {
  TObjectManager M(Connection, Explorer());
  auto Customer = std::make_unique<TCustomer>();
  Customer->FName = "Ann";
  auto* Ann = M.Save(std::move(Customer));
  Ann->FEmail = std::string("ann@example.org");
  Ann->FName = "Anne";
  M.Update(Ann);
  M.Update(Ann);  // nothing changed: an empty list
  {
    // An event without a list of names records none.
    Mirel::TMirelEventLogger Logger(M);
    // The null arguments leave the event without a list of changed names, so the logger is called
    // directly instead of through M.Update.
    TUpdatedArgs Args(&M, Ann, nullptr, nullptr, nullptr);
    Logger.LogUpdate(Args);
  }

  const std::vector<TMirelLog*> Log = Entries();
  // One insert, two updates through the manager and the entry logged by hand.
  ASSERT_EQ(Log.size(), 4U);
  EXPECT_EQ(Log[1]->ChangeKind(), TMirelChangeKind::Update);
  // Ann has not been touched since the first update, so her JSON now still equals what was
  // recorded then.
  EXPECT_EQ(Log[1]->EntityJson(), Json(Ann));                  // the whole entity, as it is after the change
  EXPECT_EQ(Log[1]->ChangedColumns(), R"(["EMAIL","NAME"])");  // as the event lists them
  // "[]" says that nothing changed, while the empty text of the next entry says that no list was
  // known.
  EXPECT_EQ(Log[2]->ChangedColumns(), "[]");
  EXPECT_EQ(Log[3]->ChangedColumns(), "");
}

TEST_P(ListenersTest, ADeleteRecordsTheWholeEntityAsItWas) {
  TObjectManager M(Connection, Explorer());
  auto Customer = std::make_unique<TVipCustomer>();
  Customer->FName = "Bob";
  Customer->FDiscount = 0.5;
  auto* Bob = M.Save(std::move(Customer));
  // Text and id are taken before the removal, and Bob is not used after it.
  const std::string Whole = Json(Bob);
  const std::string Id = IdText(Bob);
  M.Remove(Bob);

  const std::vector<TMirelLog*> Log = Entries();
  ASSERT_EQ(Log.size(), 2U);
  EXPECT_EQ(Log[1]->ChangeKind(), TMirelChangeKind::Delete);
  EXPECT_EQ(Log[1]->EntityClass(), "OrmSample.TVipCustomer");
  EXPECT_EQ(Log[1]->EntityId(), Id);
  EXPECT_EQ(Log[1]->EntityJson(), Whole);
  // Guards the comparison above: it would also pass if both texts held nothing but the identifier.
  EXPECT_NE(Whole.find(R"("FName":"Bob")"), std::string::npos);
}

TEST_P(ListenersTest, ListChangesRecordIdentifiersOnly) {
  TObjectManager M(Connection, Explorer());
  auto Country = std::make_unique<TCountry>();
  Country->FName = "Chile";
  auto* Chile = M.Save(std::move(Country));
  auto Customer = std::make_unique<TCustomer>();
  Customer->FName = "Cid";
  auto* Cid = M.Save(std::move(Customer));
  // Names the master, its list and the direction of the change; only the action differs between
  // adding and removing.
  TMasterObjectValue Owner;
  Owner.FMasterObject = Chile;
  Owner.FMasterAssocMember = "FCustomers";
  Owner.FMasterObjectAction = TMasterObjectAction::Include;
  M.ExecuteItemAddCommand(Cid, Owner);
  // The list is stored as a foreign key on the customer, so adding sets COUNTRY_ID and removing
  // turns it back to NULL.
  EXPECT_EQ(Rows(*Connection, "SELECT COUNTRY_ID FROM CUSTOMERS"), std::vector<std::string>{IdText(Chile)});
  Owner.FMasterObjectAction = TMasterObjectAction::Exclude;
  M.ExecuteItemRemoveCommand(Cid, Owner);
  EXPECT_EQ(Rows(*Connection, "SELECT COUNTRY_ID FROM CUSTOMERS"), std::vector<std::string>{"NULL"});

  const std::vector<TMirelLog*> Log = Entries();
  ASSERT_EQ(Log.size(), 4U);
  // Entries 0 and 1 are the two inserts. The two list entries carry the same content and differ
  // only in their kind.
  for (const TMirelLog* Entry : {Log[2], Log[3]}) {
    EXPECT_EQ(Entry->EntityClass(), "OrmSample.TCustomer");
    EXPECT_EQ(Entry->EntityId(), IdText(Cid));
    EXPECT_EQ(Entry->EntityJson(), Sys::Format(R"({"$id":"1","$type":"OrmSample.TCustomer","FId":%d})", Cid->FId));
    EXPECT_EQ(Entry->MasterIdJson(), Sys::Format(R"({"$id":"1","$type":"OrmSample.TCountry","FId":%d})", Chile->FId));
    EXPECT_EQ(Entry->MasterMember(), "FCustomers");
  }
  EXPECT_EQ(Log[2]->ChangeKind(), TMirelChangeKind::ItemAdd);
  EXPECT_EQ(Log[3]->ChangeKind(), TMirelChangeKind::ItemRemove);
}

TEST_P(ListenersTest, SubscribingTwiceLogsEveryChangeTwice) {
  TObjectManager M(Connection, Explorer());
  auto SaveCountry = [&M](const char* Name) {
    auto Country = std::make_unique<TCountry>();
    Country->FName = Name;
    (void)M.Save(std::move(Country));
  };
  // The fixture has subscribed once already, so this is the second subscription on the same
  // explorer.
  Subscriber.SubscribeListeners(Explorer());
  SaveCountry("Norway");
  // Takes away one subscription, not both. Norway is logged twice and Chile once, which makes the
  // three entries below.
  Subscriber.UnsubscribeListeners(Explorer());
  SaveCountry("Chile");
  const std::vector<TMirelLog*> Log = Entries();
  ASSERT_EQ(Log.size(), 3U);
  EXPECT_EQ(Log[0]->EntityJson(), Log[1]->EntityJson());
  EXPECT_NE(Log[1]->EntityId(), Log[2]->EntityId());
}

// A change and its entry are one write: a failure at any step leaves neither, also when
// the configuration turns the manager's own transactions off, and inside a transaction of
// the caller only the failed change goes.
TEST_P(ListenersTest, AChangeAndItsEntryCommitOrFailTogether) {
  // The setting is global to the process. The destructor turns it back on however the test ends,
  // so that later tests are not affected.
  struct TConfigGuard {
    ~TConfigGuard() { TGlobalConfigs::GetInstance().SetUseTransactionsInManager(true); }
  } Guard;
  struct TStep {
    const char* Why;
    // Tells the loop that MIREL_LOG no longer exists and cannot be counted.
    bool LogTableGone;
    std::function<void(TObjectManager&)> Fail;
  };
  const TStep Steps[] = {
      {"saving the entry fails", true,
       [this](TObjectManager& M) {
         Exec(*Connection, "DROP TABLE MIREL_LOG");
         auto Country = std::make_unique<TCountry>();
         Country->FName = "Peru";
         (void)M.Save(std::move(Country));
       }},
      {"building the entry fails", false,
       [](TObjectManager& M) {
         auto Stock = std::make_unique<TStock>();
         Stock->FWarehouse = 1;
         Stock->FProduct = "Bolt";
         // The row itself is not the problem: the failure comes from turning this value into JSON
         // for the entry.
         Stock->FQuantity = std::numeric_limits<double>::quiet_NaN();  // no JSON number
         (void)M.Save(std::move(Stock));
       }},
      {"the change fails after part of it was logged", false,
       [](TObjectManager& M) {
         auto Order = std::make_unique<TShopOrder>();
         Order->FNumber = "A-1";
         // Position 1 comes first, so that the order and one item have been written, with their
         // entries, by the time -1 fails. That leaves something to undo.
         for (int Position : {1, -1}) {  // the database refuses a negative position
           auto Item = std::make_unique<TOrderItem>();
           Item->FPosition = Position;
           Order->FItems->Add(Item.release());
         }
         (void)M.Save(std::move(Order));
       }},
  };
  // Two settings times three steps give six rounds.
  for (const bool ManagerTransactions : {true, false}) {
    for (const TStep& Step : Steps) {
      SCOPED_TRACE(std::string(Step.Why) + (ManagerTransactions ? "" : ", manager transactions off"));
      // Every round needs a new database, because the first step drops the log table.
      Connection = OpenDatabase(GetParam());
      TGlobalConfigs::GetInstance().SetUseTransactionsInManager(ManagerTransactions);
      {
        // The manager is gone before the tables are counted, so nothing it still held can change
        // the result.
        TObjectManager M(Connection, Explorer());
        EXPECT_ANY_THROW(Step.Fail(M));
      }
      for (const auto& [Table, Select] : SampleTables()) EXPECT_EQ(Count(*Connection, Table), 0) << Table;
      // Without the log table no change could be captured, so saving the country "Kept" below
      // would fail as well.
      if (Step.LogTableGone) continue;
      EXPECT_EQ(Count(*Connection, "MIREL_LOG"), 0);

      // Inside the caller's transaction the failed change goes alone.
      Connection = OpenDatabase(GetParam());
      TObjectManager Caller(Connection, Explorer());
      // The change that fails runs inside this transaction and may undo only its own work.
      // PostgreSQL blocks a whole transaction after a failed statement unless it goes back to a
      // savepoint, so the commit below can keep the country only if that happened.
      const std::shared_ptr<IDBTransaction> Transaction = Caller.BeginTransaction();
      auto Kept = std::make_unique<TCountry>();
      Kept->FName = "Kept";
      (void)Caller.Save(std::move(Kept));
      EXPECT_ANY_THROW(Step.Fail(Caller));
      Transaction->Commit();
      EXPECT_EQ(Rows(*Connection, "SELECT NAME FROM COUNTRIES"), std::vector<std::string>{"Kept"});
      // The one entry is that of the country "Kept"; those of the failed change are gone with
      // their rows.
      EXPECT_EQ(Count(*Connection, "MIREL_LOG"), 1);
      // Counts cannot be negative, so a sum of zero means that each of the three tables is empty.
      EXPECT_EQ(Count(*Connection, "STOCK") + Count(*Connection, "ORDERS") + Count(*Connection, "ORDER_ITEMS"), 0);
    }
  }
}

// Every kind of change goes back when its entry cannot be saved, whether or not the
// manager's own transactions are on.
TEST_P(ListenersTest, EveryKindOfChangeFailsWithItsEntry) {
  struct TConfigGuard {
    ~TConfigGuard() { TGlobalConfigs::GetInstance().SetUseTransactionsInManager(true); }
  } Guard;
  // Pointers to the entities saved through the manager of the current round; each round fills a
  // new set.
  struct TSeeded {
    TCountry* Country;
    TCustomer* Customer;
    TShopOrder* Order;
  };
  struct TStep {
    const char* Why;
    std::function<void(TObjectManager&, TSeeded&)> Change;
  };
  // Two of the steps hold this by reference, so it has to be declared before them and live as long
  // as they do.
  const auto OwnerList = [](TSeeded& S, TMasterObjectAction Action) {
    TMasterObjectValue Owner;
    Owner.FMasterObject = S.Country;
    Owner.FMasterAssocMember = "FCustomers";
    Owner.FMasterObjectAction = Action;
    return Owner;
  };
  const TStep Steps[] = {
      {"an update",
       [](TObjectManager& M, TSeeded& S) {
         // The object in memory keeps the new name after the failure; the test compares only what
         // the database holds.
         S.Customer->FName = "Changed";
         M.Update(S.Customer);
       }},
      {"an update that inserts a new list item",
       [](TObjectManager& M, TSeeded& S) {
         auto Item = std::make_unique<TOrderItem>();
         Item->FPosition = 2;
         // Updating the order has to save this new item too, so one call makes both an update and
         // an insert.
         S.Order->FItems->Add(Item.release());
         M.Update(S.Order);
       }},
      {"a delete cascading to a list", [](TObjectManager& M, TSeeded& S) { M.Remove(S.Order); }},
      {"a list item added",
       [&OwnerList](TObjectManager& M, TSeeded& S) {
         M.ExecuteItemAddCommand(S.Customer, OwnerList(S, TMasterObjectAction::Include));
       }},
      {"a list item removed",
       [&OwnerList](TObjectManager& M, TSeeded& S) {
         M.ExecuteItemRemoveCommand(S.Customer, OwnerList(S, TMasterObjectAction::Exclude));
       }},
  };
  for (const bool ManagerTransactions : {true, false}) {
    for (const TStep& Step : Steps) {
      SCOPED_TRACE(std::string(Step.Why) + (ManagerTransactions ? "" : ", manager transactions off"));
      Connection = OpenDatabase(GetParam());
      // The seeding below runs while the log table exists and the manager's transactions are on;
      // neither may be changed before it is done.
      TObjectManager M(Connection, Explorer());
      TSeeded S{};
      auto Country = std::make_unique<TCountry>();
      Country->FName = "Peru";
      S.Country = M.Save(std::move(Country));
      auto Customer = std::make_unique<TCustomer>();
      Customer->FName = "Ana";
      Customer->FCountry = S.Country;
      S.Customer = M.Save(std::move(Customer));
      auto Order = std::make_unique<TShopOrder>();
      Order->FNumber = "P-1";
      auto Item = std::make_unique<TOrderItem>();
      Item->FPosition = 1;
      Order->FItems->Add(Item.release());
      S.Order = M.Save(std::move(Order));
      // One string per table with all its rows, so a mismatch shows which table differs.
      std::vector<std::string> Before;
      for (const auto& [Table, Select] : SampleTables())
        Before.push_back(Table + ":" + testing::PrintToString(Rows(*Connection, Select)));

      TGlobalConfigs::GetInstance().SetUseTransactionsInManager(ManagerTransactions);
      // Dropped outside the change under test, so undoing that change does not bring the table
      // back and every attempt to save an entry fails.
      Exec(*Connection, "DROP TABLE MIREL_LOG");
      EXPECT_ANY_THROW(Step.Change(M, S));
      std::vector<std::string> After;
      for (const auto& [Table, Select] : SampleTables())
        After.push_back(Table + ":" + testing::PrintToString(Rows(*Connection, Select)));
      EXPECT_EQ(After, Before);
      // The next round seeds its rows with the default setting again. The guard covers the case
      // that the loop is left early.
      TGlobalConfigs::GetInstance().SetUseTransactionsInManager(true);
    }
  }
}

// Both backends have to pass, since they treat errors inside a transaction differently.
INSTANTIATE_TEST_SUITE_P(Backends, ListenersTest, testing::Values(TBackend::SQLite, TBackend::PostgreSQL), BackendName);

}  // namespace
