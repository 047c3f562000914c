/*
 * Takes an order through the server and client JSON writers and readers over an SQLite sample
 * database, then works one model from eight threads at once. In the round trip the server text
 * holds links, which a solver with its own object manager answers from the same connection, so the
 * two sides share rows but no entities. The client's full text is read back, merged, flushed and
 * checked by a fresh manager. The second test empties a private model's caches and swaps the
 * global build procedure, which it has to put back once the workers have ended.
 */
#include "rest/model/Orvid.Json.Serializer.h"

#include <gtest/gtest.h>

#include <latch>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/Trelk.Collections.h"
#include "http/Tavik.Utils.h"
#include "rest/model/RestJsonSample.h"

namespace {

using namespace Orvid;
using namespace OrmSample;
using namespace RestJsonSample;

// Resolves links against the database through an object manager of its own, the way a
// server or a client answers them: entities stay the manager's, a list is a new list of
// the manager's entities that owns none of them.
class TDatabaseSolver final : public IJsonReferenceSolver {
 public:
  TDatabaseSolver(const TOrvidCorvaneModel& AModel, std::shared_ptr<Corvane::IDBConnection> Connection)
      : FModel(AModel), Manager(std::move(Connection), AModel.Explorer()) {}

  Sys::TObject* SolveReference(const std::string& Link, const Corvane::TRttiOptimization&, std::int32_t) override {
    // Counted before the lookup, so a link that leads to no entity still counts as a call.
    ++Calls;
    const TOrvidEntityLink Target = ParseEntityLink(FModel, Link);
    Sys::TObject* Entity = Manager.Find(Target.Clazz, Target.Id);
    // A link without a property, such as Customer(3), ends here with the entity itself;
    // VipCustomer(3)/Country goes on to read the association.
    if (Entity == nullptr || Target.PropName.empty()) return Entity;
    // The property is looked up on the class of the entity found, not on the class the link names,
    // so members of a derived class are reachable through a link to its base set.
    const TOrvidNavigationProperty* Prop =
        FModel.GetEntityTypeByClass(Entity->ClassType())->FindNavigationProperty(Target.PropName);
    Sys::TObject* Value = FModel.GetNavigationPropertyValue(Entity, *Prop, true);
    if (Value == nullptr || !FModel.Explorer().IsObjectList(Value->ClassType())) return Value;
    const Sys::TListOps& Ops = *Trelk::FindListOps(Value->ClassType());
    std::unique_ptr<Sys::TObject> List = FModel.Explorer().CreateInstance(Value->ClassType());
    // Without this, freeing the list would also free entities that still belong to the manager.
    Ops.SetOwnsObjects(List.get(), false);
    for (std::int64_t I = 0; I < Ops.Count(Value); ++I) Ops.Add(List.get(), Ops.GetItem(Value, I));
    return List.release();
  }

  // The link has to name an existing entity and one of its simple properties, as in
  // ShopOrder(1)/Note.
  Sys::TBytes SolveBlob(const std::string& Link, const Corvane::TRttiOptimization&) override {
    ++Calls;
    const TOrvidEntityLink Target = ParseEntityLink(FModel, Link);
    Sys::TObject* Entity = Manager.Find(Target.Clazz, Target.Id);
    const TOrvidSimpleProperty* Prop = FModel.GetEntityTypeByClass(Entity->ClassType())->FindProperty(Target.PropName);
    return FModel.GetPropertyBlobValue(Entity, *Prop).AsBytes();
  }

  const TOrvidCorvaneModel& FModel;
  Corvane::TObjectManager Manager;
  int Calls = 0;
};

std::string Encoded(const std::string& Text) { return Tavik::TTavikUtils::PercentEncode(Text); }

// An order goes from the server to a client and back: the server writes what it loaded,
// the client reads it with links to the database, changes it and writes it in full, and
// the server reads that and merges it into the database.
TEST(OrvidJsonRoundTrip, ServerToClientAndBackOnSQLite) {
  const TOrvidCorvaneModel& Model = RestModel();
  std::shared_ptr<Corvane::IDBConnection> Connection = OpenSampleDatabase(TBackend::SQLite);
  // The ids outlive the block below, while the seeding manager and its entities do not; later
  // managers therefore have to load from the database.
  std::int32_t OrderId = 0, AnaId = 0;
  {
    Corvane::TObjectManager Seed(Connection, Model.Explorer());
    auto* Spain = new TCountry;
    Spain->FName = "Spain";
    auto* Ana = new TVipCustomer;
    Ana->FName = "Ana";
    Ana->FDiscount = 0.5;
    Ana->FCountry = Spain;
    auto* Order = new TShopOrder;
    Order->FNumber = "A-1";
    Order->FStatus = TOrderStatus::Shipped;
    Order->FAttachment = {1, 2};
    Order->FNote.SetAsBytes({9, 8});
    Order->FCustomer.Set(Ana);
    // Positions 1 and 2 get quantities 1.5 and 3.0, so the items can be told apart after each
    // trip.
    for (const std::int32_t Position : {1, 2}) {
      auto* Item = new TOrderItem;
      Item->FOrder = Order;
      Item->FPosition = Position;
      Item->FQuantity = Position * 1.5;
      Order->FItems->Add(Item);
    }
    // Saving the order has to reach the customer as well, because her id is read just below and
    // used for the last check.
    Seed.Save(Order);
    OrderId = Order->FId;
    AnaId = Ana->FId;
  }
  // Links are written percent-encoded: for order 1 this is ShopOrder%281%29. The slash before a
  // property name stays plain, which is why it is added after encoding.
  const std::string OrderUrl = Encoded("ShopOrder(" + std::to_string(OrderId) + ")");

  // The server: what it loads of the order, items expanded.
  Corvane::TObjectManager Server(Connection, Model.Explorer());
  auto* Loaded = Server.Find<TShopOrder>(OrderId);
  ASSERT_NE(Loaded, nullptr);
  TOrvidJsonServerSerializer ServerWriter(Model);
  ServerWriter.SetExpandLevel(1);
  const std::string FromServer = Write(ServerWriter, Loaded);
  // A proxy link is followed when the member is first used, a ref link while the text is being
  // read. The items point back to their order by ref instead of repeating it.
  for (const std::string& Expected :
       {"\"Note@orvid.proxy\":\"" + OrderUrl + "/Note\"", "\"Customer@orvid.proxy\":\"" + OrderUrl + "/Customer\"",
        "\"Order@orvid.ref\":\"" + OrderUrl + "\"", std::string(R"("Status":"Shipped")")})
    EXPECT_NE(FromServer.find(Expected), std::string::npos) << Expected << " in " << FromServer;

  // The client: links resolved through its own connection to the data.
  auto ClientSolver = std::make_shared<TDatabaseSolver>(Model, Connection);
  TOrvidJsonClientDeserializer ClientReader(Model, ClientSolver);
  auto* Order = dynamic_cast<TShopOrder*>(Read(ClientReader, FromServer, "ShopOrder"));
  ASSERT_NE(Order, nullptr);
  EXPECT_EQ(Order->FNumber, "A-1");
  EXPECT_EQ(Order->FAttachment, (Sys::TBytes{1, 2}));
  ASSERT_EQ(Order->FItems->Count(), 2);
  EXPECT_EQ(Order->FItems->Items(0)->FPosition, 2) << "in the mapped order";
  EXPECT_EQ(Order->FItems->Items(1)->FQuantity.GetValue(), 1.5);
  // Each of the two items carries one order reference, which makes two calls. Keeping the number
  // lets the later check count just the deferred loads.
  const int AfterRead = ClientSolver->Calls;
  EXPECT_EQ(AfterRead, 2) << "only the items' order references are resolved at once";
  auto* Ana = dynamic_cast<TVipCustomer*>(Order->FCustomer.Get());
  ASSERT_NE(Ana, nullptr);
  EXPECT_EQ(Ana->FDiscount, 0.5);
  ASSERT_NE(Ana->FCountry, nullptr);
  EXPECT_EQ(Ana->FCountry->FName, "Spain");
  EXPECT_EQ(Order->FNote.AsBytes(), (Sys::TBytes{9, 8}));
  // One call fetched the customer and one the note. Her country came with her from the solver's
  // manager and cost nothing more.
  EXPECT_EQ(ClientSolver->Calls, AfterRead + 2);

  // The order, an item and the customer each change, so the text must carry all three. The
  // customer belongs to the solver's manager, which is not flushed here, so her new name can reach
  // the database only through the server's merge.
  Order->FNumber = "A-2";
  Order->FItems->Items(0)->FQuantity = 9.5;
  Ana->FName = "Ann";
  TOrvidJsonClientSerializer ClientWriter(Model);
  const std::string FromClient = Write(ClientWriter, Order);
  // CQg= is the Base64 form of the bytes 9 and 8.
  EXPECT_NE(FromClient.find(R"("Note":"CQg=")"), std::string::npos) << "blobs go inline";
  EXPECT_NE(FromClient.find(R"("Customer":{"$id":"2","@orvid.type":"Orvid.Default.VipCustomer")"), std::string::npos);

  // The server again: the client's order merged into the database.
  auto ServerSolver = std::make_shared<TDatabaseSolver>(Model, Connection);
  TOrvidJsonServerDeserializer ServerReader(Model, ServerSolver);
  auto* Received = dynamic_cast<TShopOrder*>(Read(ServerReader, FromClient, "ShopOrder"));
  ASSERT_NE(Received, nullptr);
  EXPECT_EQ(Received->FNote.AsBytes(), (Sys::TBytes{9, 8}));
  // The ORM merges one entity at a time.
  Corvane::TObjectManager Writer(Connection, Model.Explorer());
  (void)Writer.Merge(Received);
  for (TOrderItem* Item : *Received->FItems) (void)Writer.Merge(Item);
  (void)Writer.Merge(Received->FCustomer.Get());
  // The check below reads through another manager, so the merged changes must be written out
  // first.
  Writer.Flush();

  Corvane::TObjectManager Check(Connection, Model.Explorer());
  auto* Stored = Check.Find<TShopOrder>(OrderId);
  ASSERT_NE(Stored, nullptr);
  EXPECT_EQ(Stored->FNumber, "A-2");
  EXPECT_EQ(Stored->FNote.AsBytes(), (Sys::TBytes{9, 8}));
  ASSERT_EQ(Stored->FItems->Count(), 2);
  // The item at position 2 comes first and had 3.0 before the client set 9.5; the other keeps its
  // 1.5.
  EXPECT_EQ(Stored->FItems->Items(0)->FQuantity.GetValue(), 9.5);
  EXPECT_EQ(Stored->FItems->Items(1)->FQuantity.GetValue(), 1.5);
  EXPECT_EQ(Check.Find<TCustomer>(AnaId)->FName, "Ann");
}

// ---- Shared caches under concurrent use ----

int GConcurrentBuilds = 0;

void CountingBuild(TOrvidCorvaneModel& Model) {
  ++GConcurrentBuilds;  // the registry builds under its lock: no race here
  TOrvidModelBuilder::BuildModel(Model);
}

// Request threads meet the model's lazily made parts at once: default entity sets found
// and cached while canonical URLs are written, collection types, enumeration converters,
// and the registry's first build of a model.
TEST(OrvidJsonConcurrency, SharedCachesAreMadeOnce) {
  // A model of its own, so that emptying its caches does not disturb the shared RestModel().
  TOrvidCorvaneModel Model(Explorer());
  TOrvidModelBuilder::BuildModel(Model);
  TOrvidSchema& Schema = *Model.Schemas()[0];
  for (TOrvidEntityType* Type : Schema.EntityTypes()) Type->SetCachedDefaultEntitySet(nullptr);
  TOrvidEnumType* Status = Schema.FindEnumType("TOrderStatus");
  // With the converter gone, FindOrDefineConverter has to make one again while the threads compete
  // for it.
  Model.UrlConverters().RemoveConvertersOf(Status);

  TCountry Spain;
  Spain.FId = 7;
  TCustomer Ana;
  Ana.FId = 3;
  Ana.FCountry = &Spain;
  TShopOrder Order;
  Order.FId = 1;
  Order.FCustomer.Set(&Ana);
  Order.FItems->Add(new TOrderItem);
  // The expected text comes from the shared model; writing it with the model under test would fill
  // the very caches the threads are meant to find empty.
  const std::string Expected = [&] {
    TOrvidJsonServerSerializer Serializer(RestModel());
    return Write(Serializer, &Order);
  }();

  const TOrvidCorvaneModel::TBuildProc Saved = TOrvidCorvaneModel::BuildProc();
  TOrvidCorvaneModel::SetBuildProc(&CountingBuild);
  // Drops the registered model, so the first Get in a worker has to build it.
  TOrvidCorvaneModel::Replace("OrmSample", nullptr);
  GConcurrentBuilds = 0;

  constexpr int Threads = 8;
  // No worker passes the latch until all eight have arrived, which makes them meet the empty
  // caches together.
  std::latch Start(Threads);
  // The result vectors have their full size before the threads start, and each worker writes only
  // its own element, so they need no lock.
  std::vector<std::string> Texts(Threads);
  std::vector<std::vector<TOrvidEntityType*>> Collections(Threads);
  std::vector<TOrvidTypeConverter*> Converters(Threads);
  std::vector<TOrvidCorvaneModel*> Registered(Threads);
  {
    // Leaving this block joins the workers. Only then may the results be read and the build
    // procedure restored.
    std::vector<std::jthread> Workers;
    for (int I = 0; I < Threads; ++I)
      Workers.emplace_back([&, I] {
        Start.arrive_and_wait();
        TOrvidJsonServerSerializer Serializer(Model);
        Texts[I] = Write(Serializer, &Order);
        for (TOrvidEntityType* Type : Schema.EntityTypes()) Collections[I].push_back(Type->GetCollection());
        Converters[I] = Schema.FindOrDefineConverter(Status);
        Registered[I] = &TOrvidCorvaneModel::Get("OrmSample");
      });
  }
  TOrvidCorvaneModel::SetBuildProc(Saved);
  for (int I = 0; I < Threads; ++I) {
    SCOPED_TRACE(I);
    EXPECT_EQ(Texts[I], Expected);
    EXPECT_EQ(Collections[I], Collections[0]);
    EXPECT_EQ(Converters[I], Model.UrlConverters().Find("TOrderStatus"));
    EXPECT_EQ(Registered[I], Registered[0]);
  }
  EXPECT_EQ(GConcurrentBuilds, 1);
  EXPECT_EQ(Model.FindEntityType("Orvid.Default.ShopOrder")->CachedDefaultEntitySet(),
            Model.FindEntitySet("ShopOrder"));
  EXPECT_NE(Registered[0]->FindEntitySet("ShopOrder"), nullptr);
}

}  // namespace
