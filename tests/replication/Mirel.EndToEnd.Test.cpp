// Capture on one database, apply on another, compare the two table by table.
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <tuple>

#include "replication/Mirel.EntryWriter.h"
#include "replication/ReplicationSample.h"

using namespace ReplicationSample;
using Mirel::TMirelChangeKind;
using Mirel::TMirelLog;

namespace {

struct TRoute {
  TBackend Source;
  TBackend Target;
};

std::string RouteName(const testing::TestParamInfo<TRoute>& Info) {
  auto Name = [](TBackend B) { return B == TBackend::SQLite ? std::string("SQLite") : std::string("PostgreSQL"); };
  return Name(Info.param.Source) + "To" + Name(Info.param.Target);
}

TMasterObjectValue ListOf(Sys::TObject* Owner, const char* Member, TMasterObjectAction Action) {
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

std::unique_ptr<TOrderItem> Item(std::int32_t Position, std::optional<double> Quantity) {
  auto I = std::make_unique<TOrderItem>();
  I->FPosition = Position;
  if (Quantity) I->FQuantity = *Quantity;
  return I;
}

// Inserts, updates (of a single table, a single-table sub-class and a joined sub-table),
// list changes, a cascaded insert into a list and deletes (one cascading over a list and
// a joined table) of every sample class.
void MakeChanges(TObjectManager& M) {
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

class EndToEndTest : public testing::TestWithParam<TRoute> {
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

  struct TFailure {
    TMirelChangeKind Kind;
    std::string Text;  // the entry's class and the error, for the test's messages
  };
  // Applies every entry of the source, each in a transaction of its own; what failed.
  std::vector<TFailure> ApplyAll() {
    Mirel::TMirelRepository Repository(Source);
    std::vector<TFailure> Failed;
    for (const TMirelLog* Entry : Repository.GetLogEntries(0)) {
      const std::shared_ptr<IDBTransaction> Transaction = Target->BeginTransaction();
      try {
        Mirel::TMirelEntryWriter Writer(*Entry, Target, Explorer());
        Writer.Write();
        Transaction->Commit();
      } catch (const std::exception& E) {
        Transaction->Rollback();
        Failed.push_back({Entry->ChangeKind(), Entry->EntityClass() + ": " + E.what()});
      }
    }
    return Failed;
  }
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

TEST_P(EndToEndTest, AppliedEntriesMakeTheSameTablesAndApplyingThemAgainChangesNothing) {
  {
    TObjectManager M(Source, Explorer());
    MakeChanges(M);
  }
  std::multiset<TMirelChangeKind> Kinds;
  {
    Mirel::TMirelRepository Repository(Source);
    for (const TMirelLog* Entry : Repository.GetLogEntries(0)) Kinds.insert(Entry->ChangeKind());
  }
  for (TMirelChangeKind Kind : {TMirelChangeKind::Insert, TMirelChangeKind::Update, TMirelChangeKind::Delete,
                                TMirelChangeKind::ItemAdd, TMirelChangeKind::ItemRemove})
    EXPECT_GT(Kinds.count(Kind), 0U) << static_cast<int>(Kind);

  for (const TFailure& F : ApplyAll()) ADD_FAILURE() << F.Text;
  ExpectSameTables();
  // The target captured what it applied, as it captures every change.
  EXPECT_EQ(Count(*Target, "MIREL_LOG"), static_cast<std::int64_t>(Kinds.size()));

  // Again: an insert of a row that is there fails and writes nothing; the rows deleted
  // later are inserted again and deleted again; updates and list changes write what is
  // there already. Every entity deleted here was inserted here, so the inserts that fail
  // are the inserts less the deletes.
  const std::vector<TFailure> Failed = ApplyAll();
  EXPECT_EQ(Failed.size(), Kinds.count(TMirelChangeKind::Insert) - Kinds.count(TMirelChangeKind::Delete));
  for (const TFailure& F : Failed) EXPECT_EQ(F.Kind, TMirelChangeKind::Insert) << F.Text;
  ExpectSameTables();
}

INSTANTIATE_TEST_SUITE_P(Routes, EndToEndTest,
                         testing::Values(TRoute{TBackend::SQLite, TBackend::SQLite},
                                         TRoute{TBackend::SQLite, TBackend::PostgreSQL},
                                         TRoute{TBackend::PostgreSQL, TBackend::SQLite}),
                         RouteName);

}  // namespace
