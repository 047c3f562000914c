// Pulling and pushing log entries between two databases through the replication server
// module of one of them, over a real socket.
#include "replication/Mirel.RemoteNode.Http.h"

#include <gtest/gtest.h>

#include <string>

#include "replication/Mirel.NodeManager.Impl.h"
#include "replication/Mirel.Replicator.h"
#include "replication/NodeServer.h"
#include "rest/server/Orvid.Client.h"
#include "rest/server/ScriptedServer.h"

using namespace ReplicationSample;

namespace {

// The source is served by a replication module; the target pulls from it and pushes to it.
class RemoteNodeTest : public RouteTest {
 protected:
  // Destroying the server stops its host, so no request is still running when the base class
  // unsubscribes the listeners. After a skipped SetUp the pointer is null and the reset does
  // nothing.
  void TearDown() override {
    Server.reset();
    RouteTest::TearDown();
  }

  std::unique_ptr<TNodeServer> Server;
};

TEST_P(RemoteNodeTest, PullingAppliesTheRemoteLogBatchByBatch) {
  {
    // The fixture's listeners capture these changes in the source's log. The block ends the
    // manager's life before the log is read.
    TObjectManager M(Source, Explorer());
    MakeChanges(M);
  }
  Mirel::TMirelRepositoryFactory Factory(Source);
  Mirel::TMirelNodeManager Nodes(Factory);
  Nodes.CreateNode("north");
  Nodes.DefineSelfNode("north");
  const std::size_t Captured = Mirel::TMirelRepository(Source).GetLogEntries(0).size();
  Server = std::make_unique<TNodeServer>(Source);
  const auto Node = Server->Node();
  EXPECT_EQ(Node->NodeId(), "north");

  std::int64_t Done = 0;
  std::size_t Batches = 0;
  // Done is the cursor: each call asks for up to 4 entries after it and returns the id to go on
  // from. An unchanged id means nothing was left, so the last, empty call is not counted as a
  // batch.
  for (std::int64_t Next; (Next = Mirel::PullLogEntries(*Node, Done, Target, Explorer(), 4)) != Done; ++Batches)
    Done = Next;
  // Division rounded up: 10 entries would take (10 + 3) / 4 = 3 batches, of 4, 4 and 2.
  EXPECT_EQ(Batches, (Captured + 3) / 4);
  EXPECT_EQ(Done, Mirel::TMirelRepository(Source).GetLogEntries(0).back()->Id());
  ExpectSameTables();
  EXPECT_EQ(Mirel::PullLogEntries(*Node, Done, Target, Explorer()), Done) << "nothing new";
}

TEST_P(RemoteNodeTest, PushingHasTheRemoteApplyThisLog) {
  {
    // The roles are swapped here: the changes are made on the target, and the served source has to
    // end up with the same rows.
    TObjectManager M(Target, Explorer());
    MakeChanges(M);
  }
  Server = std::make_unique<TNodeServer>(Source);
  const auto Node = Server->Node();
  Mirel::TMirelRepository Repository(Target);
  const std::size_t Captured = Repository.GetLogEntries(0).size();
  std::int64_t Done = 0;
  std::size_t Batches = 0;
  for (std::int64_t Next; (Next = Mirel::PushLogEntries(Repository, *Node, Done, 7)) != Done; ++Batches) Done = Next;
  // Rounded up as for pulling: 15 entries would take (15 + 6) / 7 = 3 batches, of 7, 7 and 1.
  EXPECT_EQ(Batches, (Captured + 6) / 7);
  ExpectSameTables();

  // Sent again, the first batch meets its rows: the node refuses it whole.
  try {
    (void)Mirel::PushLogEntries(Repository, *Node, 0, 7);
    ADD_FAILURE() << "the same inserts applied twice";
  } catch (const Orvid::EOrvidOperationRequestException& E) {
    EXPECT_EQ(E.StatusCode(), 409);
    EXPECT_EQ(E.ErrorCode(), "EntryNotApplied");
  }
  ExpectSameTables();

  // Building the node with a wrong password raises nothing here; the error is expected from the
  // first request, which NodeId makes.
  const auto Stranger = Server->Node("guess");
  try {
    (void)Stranger->NodeId();
    ADD_FAILURE() << "a node with the wrong password was served";
  } catch (const Orvid::EOrvidOperationRequestException& E) {
    EXPECT_EQ(E.StatusCode(), 401);
  }
}

// Both routes include PostgreSQL, so without a server the whole suite is skipped.
INSTANTIATE_TEST_SUITE_P(Routes, RemoteNodeTest,
                         testing::Values(TRoute{TBackend::SQLite, TBackend::PostgreSQL},
                                         TRoute{TBackend::PostgreSQL, TBackend::SQLite}),
                         RouteName);

// A node that answers entries breaking the contract: nothing of the answer is applied.
TEST(MirelHttpRemoteNode, AnswersOutOfOrderAreRefused) {
  // The raw string keeps the backslashes, because this JSON is placed inside the EntityJson string
  // of the entry, where its quotes must stay escaped. Sys::Format fills in the id.
  const std::string Country = R"({\"$type\":\"OrmSample.TCountry\",\"FId\":%d,\"FName\":\"X\"})";
  const auto Entry = [&](int Id) {
    return R"({"$id":")" + std::to_string(Id) + R"(","Id":)" + std::to_string(Id) +
           R"(,"ChangeDate":"2024-01-01T00:00:00","ChangeKind":"Insert","Mark":1,)" + R"("EntityJson":")" +
           Sys::Format(Country, Id) +
           R"(","MasterIdJson":"","MasterMember":"","EntityClass":"OrmSample.TCountry","EntityId":")" +
           std::to_string(Id) + R"(","ChangedColumns":""})";
  };
  struct TCase {
    const char* Why;
    std::string Value;  // the answer's list
    std::int64_t AfterId;
  };
  // Each list is answered to a request for at most 2 entries after AfterId. Entry 5 is therefore
  // stale when AfterId is 5, three entries are one too many, and the $ref repeats the object whose
  // $id is 5.
  const TCase Cases[] = {
      {"ids going down", "[" + Entry(5) + "," + Entry(4) + "]", 0},
      {"an id already taken", "[" + Entry(5) + "," + Entry(6) + "]", 5},
      {"the same id twice", "[" + Entry(5) + "," + Entry(5) + "]", 0},
      {"the same entry twice", "[" + Entry(5) + R"(,{"$ref":"5"}])", 0},
      {"more than asked for", "[" + Entry(5) + "," + Entry(6) + "," + Entry(7) + "]", 0},
  };
  // One database serves all the cases, so the zero count after each also shows that no earlier
  // case left a row behind.
  const std::shared_ptr<IDBConnection> Target = OpenDatabase(TBackend::SQLite);
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Why);
    ClientTesting::TScriptedServer Server(
        [&](const ClientTesting::TRawRequest&) { return ClientTesting::JsonAnswer(C.Value); });
    Mirel::TMirelHttpRemoteNode Node(Server.BaseUrl() + "/replication");
    try {
      (void)Mirel::PullLogEntries(Node, C.AfterId, Target, Explorer(), 2);
      ADD_FAILURE() << "taken";
    } catch (const Mirel::EMirelException& E) {
      // The message has to name the answering node. An exception of another type is not caught
      // here and fails the test.
      EXPECT_TRUE(E.Message().starts_with("The node at " + Server.BaseUrl())) << E.Message();
    }
    EXPECT_EQ(Count(*Target, "COUNTRIES"), 0);
  }
}

}  // namespace
