/*
 * Calls the replication service over a real socket and checks how it names its node, hands out log
 * entries and applies entries sent to it. The fixture captures three inserted countries and then
 * starts a server on the same connection, so a test can compare an answer with the tables
 * directly. Entries read from the log also serve as templates for the ones sent back.
 */
#include "replication/Mirel.Service.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "http/Tavik.Utils.h"
#include "replication/Mirel.NodeManager.Impl.h"
#include "replication/NodeServer.h"
#include "rest/model/Orvid.Corvane.Model.h"
#include "rest/server/Orvid.Client.h"

using namespace ReplicationSample;

namespace {

// A replicating database that captured three countries, published over HTTP.
class MirelServiceTest : public CaptureTest {
 protected:
  void SetUp() override {
    CaptureTest::SetUp();
    // The skip in the base class returns only from the base SetUp, so this function has to stop by
    // itself when there is no connection.
    if (!Connection) return;
    // Capture is already subscribed by the base class, so each save below also writes a log entry.
    TObjectManager M(Connection, Explorer());
    for (const char* Name : {"Norway", "Chile", "Peru"}) {
      auto C = std::make_unique<TCountry>();
      C->FName = Name;
      (void)M.Save(std::move(C));
    }
    Server = std::make_unique<TNodeServer>(Connection);
  }
  // The server goes first, so that no request is running while the base class unsubscribes
  // capture.
  void TearDown() override {
    Server.reset();
    CaptureTest::TearDown();
  }

  struct TAnswer {
    int Status;
    nlohmann::json Body;  // null when the body is no JSON
  };
  TAnswer Send(const std::string& Method, const std::string& Path, const std::string& Body = {},
               const std::string& Password = "s3cret") {
    const auto Response = Server->Loopback().Send(
        {.Method = Method,
         .Path = "/replication/MirelReplicationService/" + Path,
         .Headers = {{"authorization", Tavik::TTavikUtils::BasicAuthHeaderValue("node", Password)},
                     {"content-type", "application/json"}},
         .Body = Body});
    return {Response->StatusCode(), nlohmann::json::parse(Response->ContentAsString(), nullptr, false)};
  }
  // The entries of the log as the service answers them.
  nlohmann::json Entries(std::int64_t AfterId, std::int32_t MaxCount) {
    const TAnswer A =
        Send("GET", "LogEntries?AfterId=" + std::to_string(AfterId) + "&MaxCount=" + std::to_string(MaxCount));
    EXPECT_EQ(A.Status, 200) << A.Body.dump();
    return A.Body;
  }

  std::unique_ptr<TNodeServer> Server;
};

TEST_P(MirelServiceTest, TheModulePublishesTheContractOfItsModelOnly) {
  const Orvid::TOrvidCorvaneModel& Model = Orvid::TOrvidCorvaneModel::Get(Mirel::MirelModelName);
  const Orvid::TOrvidController* Controller =
      Model.FindControllerByInterface(Sys::TypeInfo<Mirel::IMirelReplicationService>());
  ASSERT_NE(Controller, nullptr);
  EXPECT_EQ(Controller->Name(), "MirelReplicationService");
  EXPECT_EQ(Controller->ServiceClass(), Sys::TypeInfo<Mirel::TMirelReplicationService>());
  EXPECT_EQ(Orvid::TOrvidCorvaneModel::Get(Corvane::TMappingExplorer::DefaultModelName)
                .FindControllerByInterface(Sys::TypeInfo<Mirel::IMirelReplicationService>()),
            nullptr);

  // A node without a self node answers an empty name and not an error.
  EXPECT_EQ(Send("GET", "NodeId").Body["value"], "") << "no self node yet";
  Mirel::TMirelRepositoryFactory Factory(Connection);
  Mirel::TMirelNodeManager Nodes(Factory);
  Nodes.CreateNode("north");
  Nodes.DefineSelfNode("north");
  EXPECT_EQ(Send("GET", "NodeId").Body["value"], "north");
  EXPECT_EQ(Send("GET", "NodeId", {}, "guess").Status, 401);
}

TEST_P(MirelServiceTest, LogEntriesAreAnsweredInOrderAndInBatches) {
  // 1000 is the largest count accepted; the list of bad queries below has 1001 refused.
  const nlohmann::json All = Entries(0, 1000);
  ASSERT_EQ(All.size(), 3U);
  const std::int64_t First = All[0]["Id"], Second = All[1]["Id"], Third = All[2]["Id"];
  EXPECT_LT(First, Second);
  EXPECT_LT(Second, Third);
  EXPECT_EQ(All[2]["ChangeKind"], "Insert");
  EXPECT_NE(All[2]["EntityJson"].get<std::string>().find("Peru"), std::string::npos);

  // AfterId is exclusive: asking for one entry after the first gives the second, and asking after
  // the third gives an empty list.
  const nlohmann::json Next = Entries(First, 1);
  ASSERT_EQ(Next.size(), 1U);
  EXPECT_EQ(Next[0]["Id"], Second);
  EXPECT_TRUE(Entries(Third, 5).empty());

  // MaxCount has to lie between 1 and 1000. A missing parameter and one that is not a number are
  // refused in the same way.
  for (const char* Query : {"AfterId=0&MaxCount=0", "AfterId=0&MaxCount=-1", "AfterId=0&MaxCount=1001", "AfterId=0",
                            "AfterId=x&MaxCount=1"}) {
    SCOPED_TRACE(Query);
    EXPECT_EQ(Send("GET", std::string("LogEntries?") + Query).Status, 400);
  }
}

// Entries sent to the node are applied there in one transaction: all of them, or none.
TEST_P(MirelServiceTest, AppliedEntriesAreAllOrNone) {
  const nlohmann::json Log = Entries(0, 10);
  // Copies a captured insert and replaces its payload, while the entry's own Id and ChangeKind
  // stay. The row's key comes from FId in the payload, as the rows read at the end of the test
  // show.
  const auto Entry = [&](std::size_t Index, std::int64_t Id, const std::string& Name) {
    nlohmann::json E = Log[Index];
    E.erase("$id");
    E["EntityJson"] = nlohmann::json{{"$type", "OrmSample.TCountry"}, {"FId", Id}, {"FName", Name}}.dump();
    return E;
  };
  const std::int64_t Countries = Count(*Connection, "COUNTRIES");
  struct TCase {
    const char* Why;
    nlohmann::json Body;
    int Status;
  };
  // In both 409 cases the first entry could be applied and the second fails, so an unchanged row
  // count proves that the first was rolled back. In the first case Iceland with id 40 would go in
  // before Norway meets the existing id 1.
  const TCase Cases[] = {
      {"the second insert meets a row that is there",
       nlohmann::json::array({Entry(0, 40, "Iceland"), Entry(1, 1, "Norway")}), 409},
      {"an entity outside the replicated model",
       nlohmann::json::array({Entry(0, 41, "Malta"),
                              [&] {
                                nlohmann::json E = Entry(1, 42, "Cuba");
                                E["EntityClass"] = "Mirel.Entities.TMirelNode";
                                return E;
                              }()}),
       409},
      {"no entries", nlohmann::json::array(), 400},
      {"not a list", nlohmann::json::object(), 400},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Why);
    const TAnswer A = Send("POST", "ApplyLogEntries", C.Body.dump());
    EXPECT_EQ(A.Status, C.Status) << A.Body.dump();
    EXPECT_EQ(Count(*Connection, "COUNTRIES"), Countries) << "nothing applied";
    if (C.Status == 409) {
      EXPECT_EQ(A.Body["error"]["code"], "EntryNotApplied");
      // The message must contain the log id of the second entry, the one that failed, and not that
      // of the first.
      EXPECT_NE(A.Body["error"]["message"].get<std::string>().find(std::to_string(Log[1]["Id"].get<std::int64_t>())),
                std::string::npos)
          << "names the entry";
    }
  }

  // Id 40 is used again on purpose: had the refused batch left Iceland behind, this insert would
  // fail.
  const TAnswer Applied =
      Send("POST", "ApplyLogEntries", nlohmann::json::array({Entry(0, 40, "Iceland"), Entry(1, 41, "Malta")}).dump());
  EXPECT_EQ(Applied.Status, 204) << Applied.Body.dump();
  // The condition ID > 3 leaves out the three countries saved in SetUp.
  EXPECT_EQ(Rows(*Connection, "SELECT ID, NAME FROM COUNTRIES WHERE ID > 3"),
            (std::vector<std::string>{"40|Iceland", "41|Malta"}));
}

INSTANTIATE_TEST_SUITE_P(Backends, MirelServiceTest, testing::Values(TBackend::SQLite, TBackend::PostgreSQL),
                         BackendName);

}  // namespace
