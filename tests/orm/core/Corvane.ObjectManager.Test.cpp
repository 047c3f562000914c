#include "orm/core/Corvane.ObjectManager.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "orm/core/OrmSampleModel.h"
#include "orm/criteria/Corvane.Criteria.Base.h"
#include "orm/criteria/Corvane.Criteria.Expression.h"
#include "orm/criteria/Corvane.Criteria.Projections.h"
#include "orm/foundation/Corvane.Global.Config.h"
#include "orm/foundation/Corvane.Types.Exceptions.h"

using namespace Corvane;
using namespace OrmSample;

namespace {

// Subscribes a listener for the life of the guard.
template <class TEventRef, class P>
class TListening {
 public:
  TListening(TEventRef& AEvent, P AProc) : FEvent(AEvent), FProc(std::move(AProc)) { FEvent.Subscribe(FProc); }
  ~TListening() { FEvent.Unsubscribe(FProc); }
  TListening(const TListening&) = delete;
  TListening& operator=(const TListening&) = delete;

 private:
  TEventRef& FEvent;
  P FProc;
};

class ObjectManagerTest : public testing::TestWithParam<TBackend> {
 protected:
  void SetUp() override {
    Connection = OpenSampleDatabase(GetParam());
    if (!Connection) GTEST_SKIP() << "TRELK_PG_CONNECTION not set (scripts/test.sh starts a server)";
  }

  std::unique_ptr<TObjectManager> NewManager() { return std::make_unique<TObjectManager>(Connection, Explorer()); }

  // Saves a country, a VIP customer of it and an online order of two items; returns the order id.
  std::int32_t SaveSampleOrder(TObjectManager& M) {
    auto* Country = new TCountry;
    Country->FName = "Spain";
    auto* Customer = new TVipCustomer;
    Customer->FName = "Ana";
    Customer->FDiscount = 0.25;
    Customer->FCountry = Country;
    auto* Order = new TOnlineOrder;
    Order->FNumber = "N-1";
    Order->FStatus = TOrderStatus::Paid;
    Order->FUrl = "http://shop/1";
    Order->FAttachment = {0, 1, 2, 255};
    Order->FCustomer.FValue = Customer;
    for (int P : {1, 2}) {
      auto* Item = new TOrderItem;
      Item->FPosition = P;
      if (P == 2) Item->FQuantity = 1.5;
      Order->FItems->Add(Item);
    }
    M.Save(Order);  // the customer and its country by cascade, the items by the list's cascade
    return Order->FId;
  }

  std::shared_ptr<IDBConnection> Connection;
};

TEST_P(ObjectManagerTest, SavedGraphComesBackWithInheritanceAssociationsAndOrderedList) {
  const std::int32_t OrderId = [&] {
    auto M = NewManager();
    return SaveSampleOrder(*M);
  }();
  ASSERT_GT(OrderId, 0);

  auto M = NewManager();
  auto* Order = M->Find<TShopOrder>(OrderId);
  ASSERT_NE(Order, nullptr);
  auto* Online = dynamic_cast<TOnlineOrder*>(Order);
  ASSERT_NE(Online, nullptr) << "the joined sub-class row decides the class";
  EXPECT_EQ(Online->FUrl, "http://shop/1");
  EXPECT_EQ(Order->FNumber, "N-1");
  EXPECT_EQ(Order->FStatus, TOrderStatus::Paid);
  EXPECT_EQ(Order->FAttachment, (Sys::TBytes{0, 1, 2, 255}));

  auto* Customer = dynamic_cast<TVipCustomer*>(Order->FCustomer.Get());
  ASSERT_NE(Customer, nullptr) << "the discriminator decides the class";
  EXPECT_EQ(Customer->FName, "Ana");
  EXPECT_DOUBLE_EQ(Customer->FDiscount, 0.25);
  EXPECT_FALSE(Customer->FEmail.HasValue());
  ASSERT_NE(Customer->FCountry, nullptr);
  EXPECT_EQ(Customer->FCountry->FName, "Spain");

  ASSERT_EQ(Order->FItems->Count(), 2);
  EXPECT_EQ(Order->FItems->Items(0)->FPosition, 2) << "mapped order: position descending";
  EXPECT_EQ(Order->FItems->Items(1)->FPosition, 1);
  EXPECT_EQ(Order->FItems->Items(0)->FQuantity.Value(), 1.5);
  EXPECT_FALSE(Order->FItems->Items(1)->FQuantity.HasValue());
  EXPECT_EQ(Order->FItems->Items(0)->FOrder, Order) << "one instance per row in the identity map";

  EXPECT_EQ(M->Find<TCustomer>(Customer->FId), Customer);
  EXPECT_TRUE(M->IsAttached(Customer));
  EXPECT_EQ(M->Find<TShopOrder>(OrderId + 1000), nullptr);
}

TEST_P(ObjectManagerTest, UpdateWritesOnlyChangedColumnsAndFiresEvents) {
  auto M = NewManager();
  const std::int32_t OrderId = SaveSampleOrder(*M);
  auto* Order = M->Find<TShopOrder>(OrderId);

  std::vector<std::string> Changed;
  int Statements = 0;
  TManagerEvents& Events = Explorer().Events();
  auto OnUpdating = MakeProc<TUpdatingArgs>([&](TUpdatingArgs& A) {
    if (A.Entity() == Order) Changed = *A.ChangedColumnNames();
  });
  auto OnSql = MakeProc<TSQLExecutingArgs>([&](TSQLExecutingArgs&) { ++Statements; });
  TListening L1(Events.OnUpdating(), OnUpdating);
  TListening L2(Events.OnSQLExecuting(), OnSql);

  M->Update(Order);
  EXPECT_TRUE(Changed.empty());
  EXPECT_EQ(Statements, 0) << "nothing changed, nothing written";

  Order->FNumber = "N-2";
  M->Update(Order);
  EXPECT_EQ(Changed, std::vector<std::string>{"NUMBER"});
  EXPECT_EQ(Statements, 1);

  auto Fresh = NewManager();
  EXPECT_EQ(Fresh->Find<TShopOrder>(OrderId)->FNumber, "N-2");
}

// A reader that only writes out what it loads leaves the snapshots off: an entity loaded
// meanwhile counts every column as changed, so an update still writes what it holds.
TEST_P(ObjectManagerTest, EntitiesLoadedWithoutSnapshotsWriteEveryColumn) {
  const std::int32_t OrderId = SaveSampleOrder(*NewManager());
  auto M = NewManager();
  EXPECT_TRUE(M->SnapshotsOnLoad());
  M->SetSnapshotsOnLoad(false);
  auto* Order = M->Find<TShopOrder>(OrderId);
  M->SetSnapshotsOnLoad(true);

  std::vector<std::string> Changed;
  auto OnUpdating = MakeProc<TUpdatingArgs>([&](TUpdatingArgs& A) {
    if (A.Entity() == Order) Changed = *A.ChangedColumnNames();
  });
  TListening Listening(Explorer().Events().OnUpdating(), OnUpdating);
  Order->FNumber = "N-3";
  M->Update(Order);
  for (const char* Column : {"NUMBER", "STATUS"})
    EXPECT_NE(std::find(Changed.begin(), Changed.end(), Column), Changed.end()) << Column;
  // The update took the snapshot: from now on only changes are written.
  Changed.clear();
  M->Update(Order);
  EXPECT_TRUE(Changed.empty());
  EXPECT_EQ(NewManager()->Find<TShopOrder>(OrderId)->FNumber, "N-3");
}

// A query for the parent class meets rows of both classes of each hierarchy in turn, so the
// loader changes class, and load plan, from row to row: each entity comes back as its own
// class with the members only that class has, and loading leaves nothing for a flush to write.
TEST_P(ObjectManagerTest, ParentClassQueriesLoadEachRowAsItsOwnClassAndLeaveNothingToWrite) {
  constexpr int Rows = 4;  // odd rows are of the child classes
  {
    auto M = NewManager();
    for (int I = 0; I < Rows; ++I) {
      const bool Child = I % 2 == 1;
      TCustomer* Customer = Child ? new TVipCustomer : new TCustomer;
      Customer->FName = "C-" + std::to_string(I);
      if (Child) {
        Customer->FEmail = "c" + std::to_string(I) + "@shop";
        static_cast<TVipCustomer*>(Customer)->FDiscount = 0.125 * I;
      }
      TShopOrder* Order = Child ? new TOnlineOrder : new TShopOrder;
      Order->FNumber = "N-" + std::to_string(I);
      Order->FStatus = Child ? TOrderStatus::Shipped : TOrderStatus::Paid;
      if (Child) static_cast<TOnlineOrder*>(Order)->FUrl = "http://shop/" + std::to_string(I);
      Order->FCustomer.FValue = Customer;
      M->Save(Order);
    }
  }

  auto M = NewManager();
  const std::vector<TShopOrder*> Orders = M->Find<TShopOrder>()->OrderBy("FId").List<TShopOrder>();
  const std::vector<TCustomer*> Customers = M->Find<TCustomer>()->OrderBy("FId").List<TCustomer>();
  ASSERT_EQ(Orders.size(), std::size_t{Rows});
  ASSERT_EQ(Customers.size(), std::size_t{Rows});
  for (int I = 0; I < Rows; ++I) {
    SCOPED_TRACE("row " + std::to_string(I));
    const bool Child = I % 2 == 1;
    const TShopOrder* Order = Orders[static_cast<std::size_t>(I)];
    EXPECT_EQ(Order->FNumber, "N-" + std::to_string(I));
    EXPECT_EQ(Order->FStatus, Child ? TOrderStatus::Shipped : TOrderStatus::Paid);
    const auto* Online = dynamic_cast<const TOnlineOrder*>(Order);
    ASSERT_EQ(Online != nullptr, Child);
    EXPECT_EQ(Online != nullptr ? Online->FUrl : "", Child ? "http://shop/" + std::to_string(I) : "");

    const TCustomer* Customer = Customers[static_cast<std::size_t>(I)];
    EXPECT_EQ(Customer->FName, "C-" + std::to_string(I));
    const auto* Vip = dynamic_cast<const TVipCustomer*>(Customer);
    ASSERT_EQ(Vip != nullptr, Child);
    EXPECT_EQ(Customer->FEmail.HasValue(), Child);
    if (Vip == nullptr) continue;
    EXPECT_EQ(Vip->FEmail.Value(), "c" + std::to_string(I) + "@shop");
    EXPECT_DOUBLE_EQ(Vip->FDiscount, 0.125 * I);
  }

  std::vector<std::string> Statements;
  auto OnSql = MakeProc<TSQLExecutingArgs>([&](TSQLExecutingArgs& A) { Statements.push_back(A.SQL()); });
  TListening L(Explorer().Events().OnSQLExecuting(), OnSql);
  M->Flush();
  EXPECT_TRUE(Statements.empty()) << "loading changed nothing: " << Statements.front();
  // A child-only member changed is the one column written.
  static_cast<TOnlineOrder*>(Orders[1])->FUrl = "http://shop/new";
  M->Flush();
  ASSERT_EQ(Statements.size(), 1u);
  EXPECT_NE(Statements.front().find("ONLINE_ORDERS"), std::string::npos) << Statements.front();
  EXPECT_EQ(static_cast<TOnlineOrder*>(NewManager()->Find<TShopOrder>(Orders[1]->FId))->FUrl, "http://shop/new");
}

// Refreshing a parent-class query where the identity map holds an entity of a deeper class
// than its row now tells (its child-table row was deleted elsewhere): the row's plan fills
// entities of two classes, and the one it did not take its field offsets from is filled
// member by member through its own fields.
TEST_P(ObjectManagerTest, RefreshingAParentQueryFillsAnEntityOfADeeperClassThanItsRow) {
  auto M = NewManager();
  std::vector<TShopOrder*> Saved;
  for (int I = 0; I < 3; ++I) {
    TShopOrder* Order = I == 1 ? new TOnlineOrder : new TShopOrder;
    Order->FNumber = "N-" + std::to_string(I);
    if (I == 1) static_cast<TOnlineOrder*>(Order)->FUrl = "http://shop/1";
    M->Save(Order);
    Saved.push_back(Order);
  }
  Exec(*Connection, "DELETE FROM ONLINE_ORDERS");
  Exec(*Connection, "UPDATE ORDERS SET NUMBER = 'R-' || NUMBER, STATUS = 'S'");

  auto Query = M->Find<TShopOrder>();
  Query->OrderBy("FId").Refreshing();
  const std::vector<TShopOrder*> Orders = Query->List<TShopOrder>();
  ASSERT_EQ(Orders, Saved) << "the entities the map holds, refreshed in place";
  for (int I = 0; I < 3; ++I) {
    SCOPED_TRACE("row " + std::to_string(I));
    EXPECT_EQ(Orders[static_cast<std::size_t>(I)]->FNumber, "R-N-" + std::to_string(I));
    EXPECT_EQ(Orders[static_cast<std::size_t>(I)]->FStatus, TOrderStatus::Shipped);
  }

  int Statements = 0;
  auto OnSql = MakeProc<TSQLExecutingArgs>([&](TSQLExecutingArgs&) { ++Statements; });
  TListening L(Explorer().Events().OnSQLExecuting(), OnSql);
  M->Flush();
  EXPECT_EQ(Statements, 0) << "the refresh took new snapshots";
}

TEST_P(ObjectManagerTest, RemoveCascadesToListAndFiresDeleteEvents) {
  auto M = NewManager();
  const std::int32_t OrderId = SaveSampleOrder(*M);
  std::vector<std::string> Seen;
  TManagerEvents& Events = Explorer().Events();
  auto OnDeleting =
      MakeProc<TDeletingArgs>([&](TDeletingArgs& A) { Seen.push_back("deleting " + A.Entity()->ClassName()); });
  auto OnDeleted =
      MakeProc<TDeletedArgs>([&](TDeletedArgs& A) { Seen.push_back("deleted " + A.Entity()->ClassName()); });
  {
    TListening L1(Events.OnDeleting(), OnDeleting);
    TListening L2(Events.OnDeleted(), OnDeleted);
    M->Remove(M->Find<TShopOrder>(OrderId));
  }

  EXPECT_EQ(Seen, (std::vector<std::string>{"deleting TOrderItem", "deleted TOrderItem", "deleting TOrderItem",
                                            "deleted TOrderItem", "deleting TOnlineOrder", "deleted TOnlineOrder"}));
  auto Fresh = NewManager();
  EXPECT_EQ(Fresh->Find<TShopOrder>(OrderId), nullptr);
  auto Items = Fresh->Find<TOrderItem>();
  EXPECT_TRUE(Items->List<TOrderItem>().empty());
}

TEST_P(ObjectManagerTest, CompositeKeyMergeAndReplicate) {
  {
    auto M = NewManager();
    auto* S = new TStock;
    S->FWarehouse = 7;
    S->FProduct = "bolt";
    S->FQuantity = 10;
    M->Save(S);
  }
  const Sys::Variant Key = Sys::VarArrayOf({Sys::Variant(7), Sys::Variant("bolt")});
  auto M = NewManager();
  TStock Detached;
  Detached.FWarehouse = 7;
  Detached.FProduct = "bolt";
  Detached.FQuantity = 3;
  auto* Managed = static_cast<TStock*>(M->Merge(&Detached));
  EXPECT_NE(Managed, &Detached) << "the caller keeps its object";
  EXPECT_EQ(Managed, M->Find<TStock>(Key));
  EXPECT_FALSE(M->IsAttached(&Detached));

  TStock Other;
  Other.FWarehouse = 8;
  Other.FProduct = "nut";
  Other.FQuantity = 4;
  auto* Replicated = static_cast<TStock*>(M->Replicate(&Other));
  EXPECT_EQ(Replicated->FWarehouse, 8);

  auto Fresh = NewManager();
  EXPECT_DOUBLE_EQ(Fresh->Find<TStock>(Key)->FQuantity, 3);
  EXPECT_DOUBLE_EQ(Fresh->Find<TStock>(Sys::VarArrayOf({Sys::Variant(8), Sys::Variant("nut")}))->FQuantity, 4);
}

TEST_P(ObjectManagerTest, RolledBackSaveLeavesNoRow) {
  {
    auto M = NewManager();
    auto Tx = M->BeginTransaction();
    auto* C = new TCountry;
    C->FName = "Gone";
    M->Save(C);
    Tx->Rollback();
    EXPECT_FALSE(M->IsAttached(C));
    delete C;  // the caller's again
  }
  auto M = NewManager();
  auto C = M->Find<TCountry>();
  EXPECT_TRUE(C->List<TCountry>().empty());
}

TEST_P(ObjectManagerTest, SavingTwiceAndUpdatingUnknownObjectsFail) {
  auto M = NewManager();
  auto* C = new TCountry;
  C->FName = "Once";
  M->Save(C);
  EXPECT_THROW(M->Save(C), EObjectAlreadyPersistent);
  TCountry Loose;
  EXPECT_THROW(M->Update(&Loose), EObjectNotPersistent);
  EXPECT_THROW(M->Remove(&Loose), EObjectNotPersistent);
}

TEST_P(ObjectManagerTest, RefreshReadsTheDatabaseAgain) {
  auto M = NewManager();
  auto* C = new TCountry;
  C->FName = "Old";
  M->Save(C);
  Exec(*Connection, "UPDATE COUNTRIES SET NAME = 'New'");
  EXPECT_EQ(M->Find<TCountry>(C->FId)->FName, "Old") << "the identity map answers first";
  M->Refresh(C);
  EXPECT_EQ(C->FName, "New");
}

TEST_P(ObjectManagerTest, LazyCustomerIsReadOnFirstAccessOnly) {
  const std::int32_t OrderId = [&] {
    auto M = NewManager();
    return SaveSampleOrder(*M);
  }();
  std::vector<std::string> Statements;
  auto OnSql = MakeProc<TSQLExecutingArgs>([&](TSQLExecutingArgs& A) { Statements.push_back(A.SQL()); });
  TListening L(Explorer().Events().OnSQLExecuting(), OnSql);
  auto ReadCustomers = [&] {
    return std::count_if(Statements.begin(), Statements.end(),
                         [](const std::string& S) { return S.find("CUSTOMERS") != std::string::npos; });
  };

  auto M = NewManager();
  auto* Order = M->Find<TShopOrder>(OrderId);
  ASSERT_NE(Order, nullptr);
  EXPECT_EQ(ReadCustomers(), 0) << "the owner's select leaves the lazy customer out";
  const TRttiOptimization& Member =
      *Explorer().GetColumnByPropertyName(ClassOf<TShopOrder>(), "FCustomer")->Optimization();
  EXPECT_FALSE(Explorer().IsProxyLoaded(Order, Member));
  EXPECT_TRUE(Explorer().HasUnloadedProxy(Order));
  const auto Info = Explorer().GetProxyInfo(Order, Member);
  ASSERT_NE(Info, nullptr);
  EXPECT_EQ(Info->ProxyType(), TProxyType::Single);
  EXPECT_EQ(Info->MemberName(), "FCustomer");

  // Writing the order keeps the foreign key of the unloaded customer.
  Order->FNumber = "N-9";
  M->Update(Order);
  EXPECT_EQ(ReadCustomers(), 0);

  auto* Customer = dynamic_cast<TVipCustomer*>(Order->FCustomer.Get());
  ASSERT_NE(Customer, nullptr);
  EXPECT_EQ(Customer->FName, "Ana");
  EXPECT_EQ(ReadCustomers(), 1);
  EXPECT_EQ(Order->FCustomer.Get(), Customer);
  EXPECT_EQ(ReadCustomers(), 1) << "loaded once";
  EXPECT_TRUE(Explorer().IsProxyLoaded(Order, Member));
  EXPECT_FALSE(Explorer().HasUnloadedProxy(Order));
  EXPECT_EQ(Sys::VarToStr(Info->Key()), std::to_string(Customer->FId));

  // ForceProxyLoad loads through the explorer.
  auto Other = NewManager();
  auto* Again = Other->Find<TShopOrder>(OrderId);
  Explorer().ForceProxyLoad(Again, Member);
  EXPECT_TRUE(Explorer().IsProxyLoaded(Again, Member));
  ASSERT_NE(Again->FCustomer.FValue, nullptr);
  EXPECT_EQ(Again->FCustomer.FValue->FName, "Ana");
  EXPECT_EQ(Again->FNumber, "N-9");

  // A proxy that outlives its manager cannot load.
  TShopOrder Orphan;
  {
    auto Gone = NewManager();
    auto* Read = Gone->Find<TShopOrder>(OrderId);
    Explorer().SetProxyController(&Orphan, Member, Explorer().GetProxyController(Read, Member));
  }
  EXPECT_THROW((void)Orphan.FCustomer.Get(), EObjectManagerNotSet);
  EXPECT_FALSE(Orphan.FCustomer.Loaded()) << "a failed load stays unloaded";
}

TEST_P(ObjectManagerTest, LazyListIsReadOnFirstAccessInMappedOrder) {
  const std::int32_t CountryId = [&] {
    auto M = NewManager();
    auto* Country = new TCountry;
    Country->FName = "Peru";
    for (const char* Name : {"Cy", "Al", "Bo"}) {
      TCustomer* C = std::string(Name) == "Bo" ? new TVipCustomer : new TCustomer;
      C->FName = Name;
      C->FCountry = Country;
      M->Save(C);  // the first one saves the country by cascade
    }
    return Country->FId;
  }();
  int Statements = 0;
  auto OnSql = MakeProc<TSQLExecutingArgs>([&](TSQLExecutingArgs&) { ++Statements; });
  TListening L(Explorer().Events().OnSQLExecuting(), OnSql);

  auto M = NewManager();
  auto* Country = M->Find<TCountry>(CountryId);
  ASSERT_NE(Country, nullptr);
  EXPECT_EQ(Statements, 1) << "the list is not read with its master";
  EXPECT_FALSE(Country->FCustomers.Loaded());
  const TRttiOptimization& Member =
      *Explorer().GetAssociationByPropertyName(ClassOf<TCountry>(), "FCustomers")->Optimization();
  ASSERT_NE(Explorer().GetProxyInfo(Country, Member), nullptr);
  EXPECT_EQ(Explorer().GetProxyInfo(Country, Member)->ProxyType(), TProxyType::List);

  Sys::TObjectList<TCustomer>* Customers = Country->FCustomers.Get();
  ASSERT_NE(Customers, nullptr);
  EXPECT_EQ(Statements, 2) << "one select of the details";
  ASSERT_EQ(Customers->Count(), 3);
  EXPECT_EQ(Customers->Items(0)->FName, "Al");
  EXPECT_EQ(Customers->Items(1)->FName, "Bo");
  EXPECT_EQ(Customers->Items(2)->FName, "Cy");
  EXPECT_NE(dynamic_cast<TVipCustomer*>(Customers->Items(1)), nullptr);
  EXPECT_EQ(Customers->Items(0)->FCountry, Country);
  EXPECT_EQ(Country->FCustomers.Get(), Customers);
  EXPECT_EQ(Statements, 2) << "read once";

  // An empty list loads as an empty list.
  auto* Lonely = new TCountry;
  Lonely->FName = "Nowhere";
  M->Save(Lonely);
  auto Other = NewManager();
  auto* Read = Other->Find<TCountry>(Lonely->FId);
  Explorer().ForceProxyLoad(Read, Member);
  ASSERT_NE(Read->FCustomers.FValue, nullptr);
  EXPECT_EQ(Read->FCustomers.FValue->Count(), 0);
}

TEST_P(ObjectManagerTest, LazyBlobIsReadOnFirstAccessAndWrittenWhenChanged) {
  const std::int32_t OrderId = [&] {
    auto M = NewManager();
    auto* Order = new TShopOrder;
    Order->FNumber = "B-1";
    Order->FNote.SetAsBytes({7, 0, 9});
    M->Save(Order);
    return Order->FId;
  }();
  std::vector<std::string> Statements;
  auto OnSql = MakeProc<TSQLExecutingArgs>([&](TSQLExecutingArgs& A) { Statements.push_back(A.SQL()); });
  TListening L(Explorer().Events().OnSQLExecuting(), OnSql);
  auto Mentions = [&](const char* Text) {
    return std::count_if(Statements.begin(), Statements.end(),
                         [&](const std::string& S) { return S.find(Text) != std::string::npos; });
  };

  auto M = NewManager();
  auto* Order = M->Find<TShopOrder>(OrderId);
  ASSERT_NE(Order, nullptr);
  EXPECT_EQ(Mentions("NOTE"), 0) << "the owner's select leaves the lazy blob out";
  EXPECT_FALSE(Order->FNote.Available());
  const TRttiOptimization& Member = *Explorer().GetColumnByPropertyName(ClassOf<TShopOrder>(), "FNote")->Optimization();
  EXPECT_TRUE(Explorer().IsBlob(Member));
  ASSERT_NE(Order->FNote.Controller(), nullptr);
  EXPECT_EQ(Order->FNote.Controller()->BlobInfo()->MemberName(), "FNote");

  // Writing other columns leaves the unread blob alone.
  Order->FNumber = "B-2";
  M->Update(Order);
  EXPECT_EQ(Mentions("NOTE"), 0);

  EXPECT_EQ(Order->FNote.AsBytes(), (Sys::TBytes{7, 0, 9}));
  EXPECT_EQ(Order->FNote.Size(), 3);
  EXPECT_EQ(Mentions("NOTE"), 1);
  EXPECT_TRUE(Order->FNote.Available());
  M->Update(Order);
  EXPECT_EQ(Mentions("NOTE"), 1) << "read but unchanged: not written";

  Order->FNote.SetAsBytes({1, 2});
  M->Update(Order);
  {
    auto Fresh = NewManager();
    auto* Read = Fresh->Find<TShopOrder>(OrderId);
    EXPECT_EQ(Read->FNumber, "B-2");
    EXPECT_EQ(Read->FNote.AsBytes(), (Sys::TBytes{1, 2}));
  }
  Order->FNote.Clear();
  M->Update(Order);
  auto Fresh = NewManager();
  EXPECT_TRUE(Fresh->Find<TShopOrder>(OrderId)->FNote.IsNull()) << "a cleared blob is written as null";
}

// ---------------------------------------------------------------------------------------
// Failed writes: every write is atomic, in the database and in the identity map, and the
// caller owns what a failed Save was given.

// The rows the sample tables hold, in one text: "countries customers orders online items".
std::string TableRows(IDBConnection& Connection) {
  std::string Text;
  for (const char* T : {"COUNTRIES", "CUSTOMERS", "ORDERS", "ONLINE_ORDERS", "ORDER_ITEMS"})
    Text += (Text.empty() ? "" : " ") + std::to_string(CountRows(Connection, T));
  return Text;
}

// A new country of that name, not saved.
TCountry* NewCountry(const char* Name) {
  auto* Country = new TCountry;
  Country->FName = Name;
  return Country;
}

// An online order of a new VIP customer of a new country, with items at these positions.
TOnlineOrder* NewOrder(std::initializer_list<int> Positions, const char* Url = "http://shop") {
  auto* Country = NewCountry("Chile");
  auto* Customer = new TVipCustomer;
  Customer->FName = "Eva";
  Customer->FCountry = Country;
  auto* Order = new TOnlineOrder;
  Order->FNumber = "F-1";
  Order->FUrl = Url;
  Order->FCustomer.FValue = Customer;
  for (const int P : Positions) {
    auto* Item = new TOrderItem;
    Item->FPosition = P;
    Order->FItems->Add(Item);
  }
  return Order;
}

// Frees what NewOrder made, as a caller that owns it again does.
void FreeOrder(TOnlineOrder* Order) {
  TCustomer* Customer = Order->FCustomer.FValue;
  delete Customer->FCountry;
  delete Customer;
  delete Order;  // with its items
}

TEST_P(ObjectManagerTest, FailedCascadedSaveLeavesNothingBehind) {
  auto M = NewManager();
  TOnlineOrder* Order = NewOrder({1, -1});  // the second item breaks a check
  EXPECT_THROW(M->Save(Order), Sys::Exception);

  EXPECT_EQ(TableRows(*Connection), "0 0 0 0 0") << "master, customer and first item rolled back";
  TCustomer* Customer = Order->FCustomer.FValue;
  for (const Sys::TObject* Object : std::initializer_list<const Sys::TObject*>{
           Order, Customer, Customer->FCountry, Order->FItems->Items(0), Order->FItems->Items(1)})
    EXPECT_FALSE(M->IsAttached(Object)) << Object->ClassName();
  EXPECT_EQ(Order->FId, 0) << "ids as before the call";
  EXPECT_EQ(Customer->FId, 0);
  EXPECT_EQ(Customer->FCountry->FId, 0);
  EXPECT_EQ(Order->FItems->Items(0)->FId, Sys::TGUID());

  // The caller may try again with the same objects; the manager then owns them.
  Order->FItems->Items(1)->FPosition = 2;
  M->Save(Order);
  EXPECT_EQ(TableRows(*Connection), "1 1 1 1 2");
  auto Fresh = NewManager();
  auto* Read = Fresh->Find<TShopOrder>(Order->FId);
  ASSERT_NE(Read, nullptr);
  EXPECT_EQ(Read->FItems->Count(), 2);
}

TEST_P(ObjectManagerTest, CallerFreesWhatAFailedSaveWasGiven) {
  {
    auto M = NewManager();
    TOnlineOrder* Order = NewOrder({1, -1});
    EXPECT_THROW(M->Save(Order), Sys::Exception);
    FreeOrder(Order);                // the manager holds no pointer to any of it...
    M->Clear();                      // ...so clearing touches none of it
    auto* Country = NewCountry("");  // refused by a check: a single-row failure
    EXPECT_THROW(M->Save(Country), Sys::Exception);
    EXPECT_FALSE(M->IsAttached(Country));
    delete Country;
  }  // nor does destroying the manager
  EXPECT_EQ(TableRows(*Connection), "0 0 0 0 0");
}

TEST_P(ObjectManagerTest, JoinedTablesInsertRefusedByItsSecondTableLeavesNoOrphan) {
  auto M = NewManager();
  TOnlineOrder* Order = NewOrder({}, "refused");
  EXPECT_THROW(M->Save(Order), Sys::Exception);
  EXPECT_EQ(TableRows(*Connection), "0 0 0 0 0") << "no ORDERS row without its ONLINE_ORDERS row";
  EXPECT_FALSE(M->IsAttached(Order));
  FreeOrder(Order);
}

TEST_P(ObjectManagerTest, RefusedRemoveKeepsItsCascadedDetails) {
  const std::int32_t OrderId = [&] {
    auto M = NewManager();
    return SaveSampleOrder(*M);
  }();
  Exec(*Connection, "INSERT INTO INVOICES (ID, ORDER_ID) VALUES (1, " + std::to_string(OrderId) + ")");
  auto M = NewManager();
  auto* Order = M->Find<TShopOrder>(OrderId);
  ASSERT_EQ(Order->FItems->Count(), 2);
  TOrderItem* First = Order->FItems->Items(0);
  EXPECT_THROW(M->Remove(Order), Sys::Exception) << "the invoice still refers to the order";

  EXPECT_EQ(TableRows(*Connection), "1 1 1 1 2") << "the details deleted first are back";
  EXPECT_TRUE(M->IsAttached(Order));
  EXPECT_TRUE(M->IsAttached(First));
  EXPECT_EQ(M->Find<TOrderItem>(Sys::Variant(First->FId.ToString())), First) << "still the one instance";
  First->FQuantity = 4.0;
  M->Update(First);  // tracked again, with its snapshot
  EXPECT_EQ(NewManager()->Find<TOrderItem>(Sys::Variant(First->FId.ToString()))->FQuantity.Value(), 4.0);

  Exec(*Connection, "DELETE FROM INVOICES");
  M->Remove(Order);
  EXPECT_EQ(TableRows(*Connection), "1 1 0 0 0");
  EXPECT_FALSE(M->IsAttached(First)) << "freed with its order";
}

TEST_P(ObjectManagerTest, FailedFlushWritesNothing) {
  auto M = NewManager();
  auto* Spain = NewCountry("Spain");
  auto* Peru = NewCountry("Peru");
  M->Save(Spain);
  M->Save(Peru);
  Spain->FName = "Espana";
  Peru->FName = "";  // refused
  EXPECT_THROW(M->Flush(), Sys::Exception);
  EXPECT_EQ(NewManager()->Find<TCountry>(Spain->FId)->FName, "Spain") << "the first update rolled back";

  int Updates = 0;
  auto OnSql = MakeProc<TSQLExecutingArgs>([&](TSQLExecutingArgs& A) { Updates += A.SQL().starts_with("UPDATE"); });
  TListening L(Explorer().Events().OnSQLExecuting(), OnSql);
  Peru->FName = "Peru";
  M->Flush();
  EXPECT_EQ(Updates, 1) << "the unwritten change is still seen as a change";
  EXPECT_EQ(NewManager()->Find<TCountry>(Spain->FId)->FName, "Espana");
}

// Inside the caller's transaction a failed write undoes only its own work, and the
// transaction goes on (PostgreSQL would otherwise refuse every later statement).
TEST_P(ObjectManagerTest, FailedWriteInsideTheCallersTransaction) {
  for (const bool Managed : {true, false}) {
    SCOPED_TRACE(Managed ? "begun through the manager" : "begun on the connection");
    Exec(*Connection, "DELETE FROM COUNTRIES");
    auto M = NewManager();
    auto Tx = Managed ? M->BeginTransaction() : Connection->BeginTransaction();
    auto* Kept = NewCountry("Kept");
    M->Save(Kept);
    auto* Refused = NewCountry("");
    EXPECT_THROW(M->Save(Refused), Sys::Exception);
    delete Refused;
    auto* Later = NewCountry("Later");
    M->Save(Later);
    Tx->Commit();
    EXPECT_EQ(CountRows(*Connection, "COUNTRIES"), 2);
    EXPECT_TRUE(M->IsAttached(Kept));
    EXPECT_TRUE(M->IsAttached(Later));
  }
}

TEST_P(ObjectManagerTest, RolledBackTransactionTakesItsEntitiesOutOfTheMap) {
  auto M = NewManager();
  auto* Old = NewCountry("Old");
  M->Save(Old);
  {
    auto Tx = M->BeginTransaction();
    TOnlineOrder* Order = NewOrder({1, 2});
    M->Save(Order);
    Old->FName = "Renamed";
    M->Update(Old);
    Tx->Rollback();

    EXPECT_EQ(TableRows(*Connection), "1 0 0 0 0");
    TCustomer* Customer = Order->FCustomer.FValue;
    for (const Sys::TObject* Object :
         std::initializer_list<const Sys::TObject*>{Order, Customer, Customer->FCountry, Order->FItems->Items(0)})
      EXPECT_FALSE(M->IsAttached(Object)) << Object->ClassName();
    EXPECT_EQ(Order->FId, 0);
    FreeOrder(Order);  // the caller's again
  }
  {
    auto Tx = M->BeginTransaction();
    auto* Dropped = NewCountry("Dropped");
    M->Save(Dropped);
    Tx.reset();  // dropped open: rolled back
    EXPECT_FALSE(M->IsAttached(Dropped));
    delete Dropped;
  }
  // The rename was undone in the database; its snapshot says so, so it is written again.
  EXPECT_EQ(NewManager()->Find<TCountry>(Old->FId)->FName, "Old");
  M->Update(Old);
  EXPECT_EQ(NewManager()->Find<TCountry>(Old->FId)->FName, "Renamed");
  M->Clear();
}

TEST_P(ObjectManagerTest, NestedTransactionsOfTheManager) {
  auto M = NewManager();
  auto Outer = M->BeginTransaction();
  auto* Kept = NewCountry("Kept");
  M->Save(Kept);
  {
    auto Inner = M->BeginTransaction();
    auto* Gone = NewCountry("Gone");
    M->Save(Gone);
    Inner->Rollback();
    EXPECT_FALSE(M->IsAttached(Gone));
    delete Gone;
  }
  auto Inner = M->BeginTransaction();
  auto* Inside = NewCountry("Inside");
  M->Save(Inside);
  Inner->Commit();
  EXPECT_THROW(Inner->Commit(), Sys::Exception) << "ended once";
  Outer->Rollback();  // takes the committed inner work with it
  EXPECT_FALSE(M->IsAttached(Kept));
  EXPECT_FALSE(M->IsAttached(Inside));
  EXPECT_EQ(CountRows(*Connection, "COUNTRIES"), 0);
  delete Kept;
  delete Inside;
}

// With UseTransactionsInManager off the manager opens no transaction: rows written before
// the failure stay. The identity map is restored all the same.
TEST_P(ObjectManagerTest, WithoutManagerTransactionsOnlyTheMapIsRestored) {
  struct TOff {
    TOff() { TGlobalConfigs::GetInstance().SetUseTransactionsInManager(false); }
    ~TOff() { TGlobalConfigs::GetInstance().SetUseTransactionsInManager(true); }
  } Off;
  auto M = NewManager();
  TOnlineOrder* Order = NewOrder({1, -1});
  EXPECT_THROW(M->Save(Order), Sys::Exception);
  EXPECT_EQ(TableRows(*Connection), "1 1 1 1 1");
  EXPECT_FALSE(M->IsAttached(Order));
  EXPECT_FALSE(M->IsAttached(Order->FCustomer.FValue));
  FreeOrder(Order);
}

// A stand-in for a SQL Server, which no test here can run: it records every batch, answers
// the insert's output-table batch with the new key and, like a real server, a
// "SELECT SCOPE_IDENTITY()" sent as a batch of its own with NULL (the insert's scope is gone).
class TSqlServerStandIn final : public IDBConnection, public std::enable_shared_from_this<TSqlServerStandIn> {
 public:
  static constexpr std::int32_t NewKey = 41;
  std::vector<std::string> Batches;

  void Connect() override {}
  void Disconnect() override {}
  [[nodiscard]] bool IsConnected() const override { return true; }
  [[nodiscard]] std::shared_ptr<IDBStatement> CreateStatement() override {
    return std::make_shared<TStatement>(shared_from_this());
  }
  [[nodiscard]] std::shared_ptr<IDBTransaction> BeginTransaction() override { return std::make_shared<TTransaction>(); }
  [[nodiscard]] std::string SqlDialect() const override { return "MSSQL"; }

 private:
  class TTransaction final : public IDBTransaction {
   public:
    void Commit() override {}
    void Rollback() override {}
  };
  class TRows final : public IDBResultSet {
   public:
    explicit TRows(Sys::Variant AValue) : FValue(std::move(AValue)) {}
    [[nodiscard]] bool Next() override { return !std::exchange(FRead, true); }
    [[nodiscard]] int FieldCount() const override { return 1; }
    [[nodiscard]] std::string FieldName(int) const override { return "ID"; }
    [[nodiscard]] int FieldIndex(std::string_view Name) const override { return Sys::SameText(Name, "ID") ? 0 : -1; }
    [[nodiscard]] Sys::Variant GetFieldValue(int) const override { return FValue; }

   private:
    Sys::Variant FValue;
    bool FRead = false;
  };
  class TStatement final : public IDBStatement {
   public:
    explicit TStatement(std::shared_ptr<TSqlServerStandIn> AServer) : FServer(std::move(AServer)) {}
    void SetSqlText(std::string_view SQL) override { FSql = SQL; }
    void SetParameters(const TDBParams&) override {}
    std::int64_t ExecuteStatement() override {
      FServer->Batches.push_back(FSql);
      return 1;
    }
    [[nodiscard]] std::shared_ptr<IDBResultSet> ExecuteQuery() override {
      FServer->Batches.push_back(FSql);
      if (FSql.find("OUTPUT INSERTED.") != std::string::npos) return std::make_shared<TRows>(Sys::Variant(NewKey));
      return std::make_shared<TRows>(Sys::Null());
    }

   private:
    std::shared_ptr<TSqlServerStandIn> FServer;
    std::string FSql;
  };
};

TEST(ObjectManagerSqlServer, IdentityComesBackInTheInsertBatch) {
  auto Server = std::make_shared<TSqlServerStandIn>();
  TObjectManager M(Server, Explorer());
  auto* Country = NewCountry("Peru");
  M.Save(Country);
  EXPECT_EQ(Country->FId, TSqlServerStandIn::NewKey);
  ASSERT_EQ(Server->Batches.size(), 1u) << "one batch inserts and answers the key";
  EXPECT_NE(Server->Batches[0].find("OUTPUT INSERTED.ID INTO @CorvaneOutputTbl"), std::string::npos)
      << Server->Batches[0];
  EXPECT_EQ(M.Find<TCountry>(TSqlServerStandIn::NewKey), Country);
}

// Under the sanitizers, an entity lost on a failure path is a leak and one freed twice a
// crash, so each failure below also checks who owns the entity afterwards.
TEST_P(ObjectManagerTest, AnEntityHandedOverIsFreedWhenItsInsertFailsAndStaysWithTheManagerOtherwise) {
  auto M = NewManager();
  auto Stock = [](std::int32_t Warehouse) {
    auto S = std::make_unique<TStock>();
    S->FWarehouse = Warehouse;
    S->FProduct = "pin";
    return S;
  };
  TStock* Saved = M->Save(Stock(1));
  EXPECT_TRUE(M->OwnsEntity(Saved));
  EXPECT_THROW((void)M->Save(Stock(1)), Sys::Exception) << "the key is taken: the insert fails, the twin is freed";
  EXPECT_THROW((void)M->Save(std::unique_ptr<TStock>(Saved)), EObjectAlreadyPersistent);
  EXPECT_TRUE(M->OwnsEntity(Saved)) << "an entity the manager held before the failure stays its own";
  EXPECT_EQ(M->Find<TStock>(Sys::VarArrayOf({Sys::Variant(1), Sys::Variant("pin")})), Saved);
}

TEST_P(ObjectManagerTest, ARowWhoseIdDoesNotConvertFailsTheLoadWithoutLeakingTheNewEntity) {
  if (GetParam() != TBackend::SQLite) GTEST_SKIP() << "only SQLite stores text in an integer column";
  Exec(*Connection, "INSERT INTO STOCK (WAREHOUSE, PRODUCT, QUANTITY) VALUES ('north', 'pin', 1)");
  auto M = NewManager();
  auto Criteria = M->Find<TStock>();
  EXPECT_THROW((void)Criteria->List<TStock>(), Sys::Exception);
}

INSTANTIATE_TEST_SUITE_P(Backends, ObjectManagerTest, testing::Values(TBackend::SQLite, TBackend::PostgreSQL),
                         BackendName);

// Who owns the entities a list is filled with, for each kind of list: the sanitizer build
// finds any of them freed twice or never.
TEST_P(ObjectManagerTest, AnOwningListTakesTheManagersEntitiesOnceAndOneThatDoesNotOwnLeavesThem) {
  {
    auto M = NewManager();
    for (const char* Name : {"Al", "Bo"}) {
      auto* C = new TCustomer;
      C->FName = Name;
      M->Save(C);
    }
  }
  auto M = NewManager();
  const std::vector<TCustomer*> Read = M->Find<TCustomer>()->List<TCustomer>();
  ASSERT_EQ(Read.size(), 2u);
  const std::vector<Sys::TObject*> Items(Read.begin(), Read.end());

  Sys::TList<TCustomer*> Borrowing;
  M->FillLoadedList(&Borrowing, Items);
  EXPECT_EQ(Borrowing.Count(), 2);
  EXPECT_TRUE(M->OwnsEntity(Read[0])) << "a list that owns nothing takes nothing from the manager";

  auto Owning = std::make_unique<Sys::TObjectList<TCustomer>>();
  M->FillLoadedList(Owning.get(), Items);
  EXPECT_EQ(Owning->Count(), 2);
  EXPECT_FALSE(M->OwnsEntity(Read[0]));
  EXPECT_TRUE(M->IsAttached(Read[0])) << "tracked";

  Sys::TObjectList<TCustomer> Second;
  M->FillLoadedList(&Second, Items);
  EXPECT_EQ(Second.Count(), 0) << "what one owning list holds, another leaves out";
}

// ---- Rows that move between two loads of one manager ----

// The manager's session and another one on the same database (a file for SQLite), which
// moves rows between two loads of the manager as a concurrent writer would. Freeing the
// manager at the end of each test frees every object it loaded: the sanitizer build fails
// on an object freed twice or not at all.
class MovedRowTest : public ObjectManagerTest {
 protected:
  void SetUp() override {
    FFile = testing::TempDir() + "moved-row-" + std::to_string(::getpid()) + ".sqlite";
    std::remove(FFile.c_str());
    Connection = OpenSampleDatabase(GetParam(), FFile);
    if (!Connection) GTEST_SKIP() << "TRELK_PG_CONNECTION not set (scripts/test.sh starts a server)";
    Other = OpenSampleSession(GetParam(), FFile);
  }
  void TearDown() override {
    Other.reset();
    Connection.reset();
    std::remove(FFile.c_str());
  }

  // Saves an order numbered Number with an item per position; returns the order's id.
  std::int32_t SaveOrder(const std::string& Number, std::initializer_list<std::int32_t> Positions) {
    auto M = NewManager();
    auto* Order = new TShopOrder;
    Order->FNumber = Number;
    for (const std::int32_t P : Positions) {
      auto* Item = new TOrderItem;
      Item->FPosition = P;
      Order->FItems->Add(Item);
    }
    M->Save(Order);
    return Order->FId;
  }

  // The other session moves the item at Position to the order OrderId, and commits.
  void MoveItem(std::int32_t Position, std::int32_t OrderId) {
    Exec(*Other, "UPDATE ORDER_ITEMS SET \"ORDER\" = " + std::to_string(OrderId) +
                     " WHERE POSITION = " + std::to_string(Position));
  }

  template <class T>
  static std::vector<std::int32_t> Positions(const Sys::TObjectList<T>& Items) {
    std::vector<std::int32_t> Result;
    for (const T* Item : Items) Result.push_back(Item->FPosition);
    return Result;
  }
  static std::vector<std::string> Names(const Sys::TObjectList<TCustomer>& Customers) {
    std::vector<std::string> Result;
    for (const TCustomer* C : Customers) Result.push_back(C->FName);
    return Result;
  }

  std::shared_ptr<IDBConnection> Other;

 private:
  std::string FFile;
};

// An entity is in at most one owning list of a manager: the list that first loaded it
// keeps it, and a list loaded later that the database now gives it to leaves it out.
TEST_P(MovedRowTest, AnEagerListLoadedAfterItsRowMovedLeavesItWithTheListHoldingIt) {
  const std::int32_t First = SaveOrder("N-1", {1, 2});
  const std::int32_t Second = SaveOrder("N-2", {3});
  auto M = NewManager();
  auto* One = M->Find<TShopOrder>(First);
  ASSERT_EQ(Positions(*One->FItems), (std::vector<std::int32_t>{2, 1}));
  TOrderItem* Moved = One->FItems->Items(1);
  MoveItem(1, Second);

  auto* Two = M->Find<TShopOrder>(Second);
  EXPECT_EQ(Positions(*One->FItems), (std::vector<std::int32_t>{2, 1})) << "a list stays as it was read";
  EXPECT_EQ(Positions(*Two->FItems), (std::vector<std::int32_t>{3})) << "the moved item stays in the list holding it";
  EXPECT_EQ(Moved->FOrder, One) << "as the manager's one object of the row says";
  EXPECT_TRUE(M->IsAttached(Moved));
  EXPECT_FALSE(M->OwnsEntity(Moved)) << "its list owns it";

  auto Fresh = NewManager();
  EXPECT_EQ(Positions(*Fresh->Find<TShopOrder>(Second)->FItems), (std::vector<std::int32_t>{3, 1}))
      << "a manager of its own reads the move";
}

// A refresh reads the entity's columns again, here its eager order, which is new to the
// manager and loads its list: the refreshed item is in that list's rows but stays in the
// list that holds it.
TEST_P(MovedRowTest, ARefreshThatLoadsTheListARowMovedToLeavesItWithTheListHoldingIt) {
  const std::int32_t First = SaveOrder("N-1", {1, 2});
  const std::int32_t Second = SaveOrder("N-2", {3});
  MoveItem(1, Second);
  auto M = NewManager();
  auto* Two = M->Find<TShopOrder>(Second);
  ASSERT_EQ(Positions(*Two->FItems), (std::vector<std::int32_t>{3, 1}));
  TOrderItem* Moved = Two->FItems->Items(1);
  MoveItem(1, First);

  M->Refresh(Moved);
  auto* One = M->FindCached(ClassOf<TShopOrder>(), First);
  ASSERT_NE(One, nullptr) << "read with the refreshed item";
  EXPECT_EQ(Moved->FOrder, One) << "the refresh read the item's columns again";
  EXPECT_EQ(Positions(*static_cast<TShopOrder*>(One)->FItems), (std::vector<std::int32_t>{2}));
  EXPECT_EQ(Positions(*Two->FItems), (std::vector<std::int32_t>{3, 1}))
      << "as a refresh of a list's master keeps its elements, one of an element keeps its list";
}

// The same for a lazy list, loaded on first access (the road of an expanded collection).
TEST_P(MovedRowTest, ALazyListLoadedAfterItsRowMovedLeavesItWithTheListHoldingIt) {
  std::int32_t PeruId = 0, ChileId = 0;
  {
    auto M = NewManager();
    auto* Peru = NewCountry("Peru");
    auto* Chile = NewCountry("Chile");
    for (auto [Name, Country] : {std::pair{"Al", Peru}, std::pair{"Bo", Peru}, std::pair{"Cy", Chile}}) {
      auto* C = new TCustomer;
      C->FName = Name;
      C->FCountry = Country;
      M->Save(C);
    }
    PeruId = Peru->FId;
    ChileId = Chile->FId;
  }
  auto M = NewManager();
  auto* Peru = M->Find<TCountry>(PeruId);
  Sys::TObjectList<TCustomer>* OfPeru = Peru->FCustomers.Get();
  ASSERT_EQ(Names(*OfPeru), (std::vector<std::string>{"Al", "Bo"}));
  TCustomer* Moved = OfPeru->Items(0);
  Exec(*Other, "UPDATE CUSTOMERS SET COUNTRY_ID = " + std::to_string(ChileId) + " WHERE NAME = 'Al'");

  Sys::TObjectList<TCustomer>* OfChile = M->Find<TCountry>(ChileId)->FCustomers.Get();
  EXPECT_EQ(Names(*OfPeru), (std::vector<std::string>{"Al", "Bo"}));
  EXPECT_EQ(Names(*OfChile), (std::vector<std::string>{"Cy"}));
  EXPECT_EQ(Moved->FCountry, Peru);
  EXPECT_FALSE(M->OwnsEntity(Moved));
}

INSTANTIATE_TEST_SUITE_P(Backends, MovedRowTest, testing::Values(TBackend::SQLite, TBackend::PostgreSQL), BackendName);

}  // namespace
