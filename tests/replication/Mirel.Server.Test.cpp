/*
 * Sends requests to the replication server module and checks its answers: the published log and
 * nodes, the credential rules and the handling of malformed input. The fixture fills a database,
 * and each test adds and configures its modules before sending anything. The first request hands
 * the modules to a dispatcher, either of an in-process server or of a loopback HTTP host, and
 * later requests reuse it. Every parameterized test runs over both transports and both backends,
 * while the last test inspects modules without sending a request.
 */
#include "replication/Mirel.Server.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "http/LoopbackHost.h"
#include "http/Tavik.Middleware.BasicAuth.h"
#include "http/Tavik.Utils.h"
#include "replication/Mirel.NodeManager.Impl.h"
#include "replication/ReplicationSample.h"
#include "rest/server/Orvid.Corvane.ConnectionPool.h"
#include "rest/server/RestServerHost.h"

using namespace ReplicationSample;
using Mirel::TMirelServerModule;
using RestHost::TAnswer;

namespace {

enum class TTransport { InProcess, Http };
using TParam = std::tuple<TBackend, TTransport>;

// Joins the two parameters into a suffix such as SQLiteOverHttp. GoogleTest needs these names to
// be unique and free of punctuation.
std::string ParamName(const testing::TestParamInfo<TParam>& Info) {
  return std::string(std::get<0>(Info.param) == TBackend::SQLite ? "SQLite" : "PostgreSQL") +
         (std::get<1>(Info.param) == TTransport::Http ? "OverHttp" : "InProcess");
}

std::string Basic(const std::string& User, const std::string& Password) {
  return Tavik::TTavikUtils::BasicAuthHeaderValue(User, Password);
}

// A replicating database holding three captured changes (Norway inserted, renamed to
// Sweden, Peru inserted) and the nodes north (self) and south, with replication modules
// over it, reached in process or through the libmicrohttpd host. Modules are added and
// set up before the first request.
class MirelServerTest : public testing::TestWithParam<TParam> {
 protected:
  void SetUp() override {
    Connection = OpenDatabase(std::get<0>(GetParam()));
    if (!Connection) GTEST_SKIP() << "TRELK_PG_CONNECTION not set (scripts/test.sh starts a server)";
    // The changes are captured before the nodes are created, and Capture takes its listeners off
    // again, so the log holds the three country changes alone.
    Capture();
    Mirel::TMirelRepositoryFactory Factory(Connection);
    Mirel::TMirelNodeManager Nodes(Factory);
    Nodes.CreateNode("north");
    Nodes.CreateNode("south");
    Nodes.DefineSelfNode("north");
    // The pool holds a single slot and its factory hands out the test's own connection. A larger
    // pool could give that one connection to two requests at once.
    FPool = std::make_shared<Orvid::TDBConnectionPool>(1, [C = Connection] { return C; });
  }
  // A test that was skipped or sent no request never set FServing, so there is nothing to stop.
  // The in-process server is removed under the same name by which StartServing obtained it.
  void TearDown() override {
    if (FServing && Http()) FLoopback.Host.Stop();
    if (FServing && !Http()) Tavik::TInProcHttpServer::Remove(ServerName());
  }

  [[nodiscard]] bool Http() const { return std::get<1>(GetParam()) == TTransport::Http; }

  // A module under "/<Base>" (owned by the server once serving starts).
  TMirelServerModule& AddModule(const std::string& Base = "replication") {
    // A module added later would stay in FPending for good, since StartServing returns early once
    // FServing is set.
    EXPECT_FALSE(FServing) << "modules are added before the first request";
    auto Module = std::make_unique<TMirelServerModule>("/" + Base, FPool);
    // The reference is taken before the pointer is moved. The module itself stays where it is on
    // the heap, so callers can go on configuring it while FPending, and later the dispatcher, owns
    // it.
    TMirelServerModule& Result = *Module;
    FPending.push_back(std::move(Module));
    return Result;
  }
  // A module that accepts node:s3cret.
  TMirelServerModule& AddGuardedModule(const std::string& Base = "replication") {
    TMirelServerModule& Module = AddModule(Base);
    Module.SetUserName("node");
    Module.SetPassword("s3cret");
    return Module;
  }

  TAnswer Send(const std::string& Method, const std::string& Path, const RestHost::Headers& RequestHeaders = {},
               const std::string& Body = {}) {
    // Serving starts with the first request, which is why a test must have finished its module
    // setup by then.
    StartServing();
    const std::string Url = Http() ? FLoopback.Url("/" + Path) : "local://" + ServerName() + "/" + Path;
    return RestHost::Send(FClient, Url, Method, RequestHeaders, Body);
  }
  TAnswer Get(const std::string& Path, const RestHost::Headers& RequestHeaders = {}) {
    return Send("GET", Path, RequestHeaders);
  }
  TAnswer GetAsNode(const std::string& Path) { return Get(Path, {{"authorization", Basic("node", "s3cret")}}); }

  std::shared_ptr<IDBConnection> Connection;

 private:
  void Capture() {
    // The subscriber is local to this function, so it has to be unsubscribed from the explorer
    // before it goes out of scope.
    Mirel::TMirelEventSubscriber Subscriber;
    Subscriber.SubscribeListeners(Explorer());
    TObjectManager Manager(Connection, Explorer());
    auto Norway = std::make_unique<TCountry>();
    Norway->FName = "Norway";
    // Save takes over the object, so the update below has to go through the pointer it returns and
    // not through Norway, which is empty after the move.
    TCountry* Saved = Manager.Save(std::move(Norway));
    Saved->FName = "Sweden";
    Manager.Update(Saved);
    auto Peru = std::make_unique<TCountry>();
    Peru->FName = "Peru";
    (void)Manager.Save(std::move(Peru));
    Subscriber.UnsubscribeListeners(Explorer());
  }
  [[nodiscard]] std::string ServerName() const {
    return "mirel-" +
           std::to_string(std::hash<std::string>()(testing::UnitTest::GetInstance()->current_test_info()->name()));
  }
  void StartServing() {
    if (FServing) return;
    Tavik::THttpDispatcher& Dispatcher =
        Http() ? FLoopback.Host.Dispatcher() : Tavik::TInProcHttpServer::Get(ServerName()).Dispatcher();
    // The modules are handed over before the loopback host starts, so no request can arrive while
    // the dispatcher is still being filled. Clearing FPending afterwards drops the empty pointers
    // that the moves leave.
    for (auto& Module : FPending) Dispatcher.AddModule(std::move(Module));
    FPending.clear();
    if (Http()) FLoopback.Start();
    FServing = true;
  }

  std::shared_ptr<Orvid::TDBConnectionPool> FPool;
  std::vector<std::unique_ptr<TMirelServerModule>> FPending;
  bool FServing = false;
  Tavik::Testing::TLoopbackHost FLoopback;
  Tavik::THttpClient FClient;
};

TEST_P(MirelServerTest, ANodeReadsTheLogAndTheNodesWithItsCredentials) {
  AddGuardedModule();

  const TAnswer Service = GetAsNode("replication/");
  ASSERT_EQ(Service.Status, 200) << Service.Body;
  std::vector<std::string> Sets;
  // The parsed document is kept in a variable because the loop walks a reference into it; a
  // temporary could be destroyed before the first pass.
  const auto ServiceBody = Service.Json();
  for (const auto& Set : ServiceBody["value"]) Sets.push_back(Set["name"].get<std::string>());
  EXPECT_EQ(Sets, (std::vector<std::string>{"MirelLog", "MirelNode"})) << "the replication model, nothing else";

  // The entries as capture stored them, in the order of capture.
  Mirel::TMirelRepository Repository(Connection);
  const std::vector<Mirel::TMirelLog*> Stored = Repository.GetLogEntries(0);
  ASSERT_EQ(Stored.size(), 3U);
  const TAnswer Log = GetAsNode("replication/MirelLog?$orderby=Id");
  ASSERT_EQ(Log.Status, 200) << Log.Body;
  const auto Entries = Log.Json()["value"];
  ASSERT_EQ(Entries.size(), 3U);
  const char* Kinds[] = {"Insert", "Update", "Insert"};
  for (std::size_t I = 0; I < 3; ++I) {
    SCOPED_TRACE(I);
    // Ids are compared with the stored ones instead of fixed numbers, so the test does not depend
    // on how a backend assigns them.
    EXPECT_EQ(Entries[I]["Id"].get<std::int64_t>(), Stored[I]->Id());
    EXPECT_EQ(Entries[I]["ChangeKind"], Kinds[I]);
    EXPECT_EQ(Entries[I]["EntityClass"], "OrmSample.TCountry");
    EXPECT_EQ(Entries[I]["EntityJson"], Stored[I]->EntityJson()) << "the entity JSON travels as stored";
  }
  // The update's entry carries the state after the change, so the new name is found in it.
  EXPECT_NE(Stored[1]->EntityJson().find("Sweden"), std::string::npos);

  // What a node that has applied the first entry still has to fetch.
  const TAnswer After = GetAsNode("replication/MirelLog?$filter=Id%20gt%20" + std::to_string(Stored[0]->Id()) +
                                  "&$orderby=Id&$inlinecount=allpages");
  ASSERT_EQ(After.Status, 200) << After.Body;
  // The filter reads "Id gt" the first entry's id, which leaves two of the three entries,
  // beginning with the second.
  EXPECT_EQ(After.Json()["@orvid.count"], 2);
  EXPECT_EQ(After.Json()["value"][0]["Id"].get<std::int64_t>(), Stored[1]->Id());

  const TAnswer North = GetAsNode("replication/MirelNode('north')");
  ASSERT_EQ(North.Status, 200) << North.Body;
  EXPECT_EQ(North.Json()["IsSelf"], true);
  EXPECT_EQ(GetAsNode("replication/MirelNode('south')").Json()["IsSelf"], false);
  EXPECT_EQ(GetAsNode("replication/MirelNode/$count").Body, "2");
  EXPECT_EQ(GetAsNode("replication/MirelNode('west')").Status, 404);
}

// Each refusal must look the same: status 401, a Basic challenge and an empty body. The path
// "Nowhere(" is both unknown and malformed, so reading the URL first would show up as a different
// status.
TEST_P(MirelServerTest, MissingOrWrongCredentialsAreRefusedBeforeTheUrlIsRead) {
  AddGuardedModule();
  struct TCase {
    const char* Why;
    std::string Path;
    RestHost::Headers RequestHeaders;
  };
  const TCase Cases[] = {
      {"no credentials", "replication/MirelLog", {}},
      {"no credentials, unknown resource", "replication/Nowhere(", {}},
      {"wrong password", "replication/MirelLog", {{"authorization", Basic("node", "guess")}}},
      {"password in another case", "replication/MirelLog", {{"authorization", Basic("node", "S3CRET")}}},
      {"wrong user", "replication/MirelNode", {{"authorization", Basic("nodes", "s3cret")}}},
      {"empty pair", "replication/MirelNode", {{"authorization", Basic("", "")}}},
      {"another scheme", "replication/MirelLog", {{"authorization", "Bearer bm9kZTpzM2NyZXQ="}}},
      {"not base64", "replication/MirelLog", {{"authorization", "Basic ***"}}},
      {"no colon", "replication/MirelLog", {{"authorization", "Basic bm9kZXMzY3JldA=="}}},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Why);
    const TAnswer Answer = Get(C.Path, C.RequestHeaders);
    EXPECT_EQ(Answer.Status, 401);
    EXPECT_EQ(Answer.Headers.Get("www-authenticate"), "Basic");
    EXPECT_EQ(Answer.Body, "");
  }
  // The same module still accepts the right pair, so the refusals above were not caused by a
  // module that refuses everybody.
  EXPECT_EQ(GetAsNode("replication/MirelLog").Status, 200);
}

// Without both credentials the module has nothing to check a client against: it refuses
// everybody unless the application opened it on purpose.
TEST_P(MirelServerTest, WithoutCredentialsOnlyAnExplicitlyOpenModuleAnswers) {
  struct TCase {
    const char* Why;
    std::string UserName, Password;
    bool AllowAnonymous;
    int Expected;  // for a request without credentials
  };
  const TCase Cases[] = {
      {"nothing set", "", "", false, 401},
      {"user name only", "node", "", false, 401},
      {"password only", "", "s3cret", false, 401},
      {"anonymous access allowed", "", "", true, 200},
      {"anonymous access does not lift set credentials", "node", "s3cret", true, 401},
  };
  // All five modules, r0 to r4, are set up in a loop of their own, because the first request in
  // the next loop starts serving and closes the list.
  for (std::size_t I = 0; I < std::size(Cases); ++I) {
    TMirelServerModule& Module = AddModule("r" + std::to_string(I));
    EXPECT_FALSE(Module.AllowAnonymous()) << "off by default";
    Module.SetUserName(Cases[I].UserName);
    Module.SetPassword(Cases[I].Password);
    Module.SetAllowAnonymous(Cases[I].AllowAnonymous);
  }
  for (std::size_t I = 0; I < std::size(Cases); ++I) {
    const TCase& C = Cases[I];
    SCOPED_TRACE(C.Why);
    const std::string Base = "r" + std::to_string(I) + "/";
    // The service root, the model, a set and a single entity are tried, so no kind of resource is
    // left out of the check.
    for (const char* Path : {"", "$model", "MirelLog", "MirelNode('north')"}) {
      SCOPED_TRACE(Path);
      const TAnswer Answer = Get(Base + Path);
      EXPECT_EQ(Answer.Status, C.Expected) << Answer.Body;
      if (C.Expected == 401) {
        EXPECT_EQ(Answer.Body, "");
      }
    }
    // Whatever a client sends, a module without credentials has none to match.
    if (!C.AllowAnonymous) {
      // The request sends exactly what was set, for instance "node" with an empty password, and a
      // half-set pair must still not count as a match. Cases with AllowAnonymous are left out: the
      // open module would answer, and the last one has a full pair that would rightly be accepted.
      EXPECT_EQ(Get(Base + "MirelLog", {{"authorization", Basic(C.UserName, C.Password)}}).Status, 401);
    }
  }
}

TEST_P(MirelServerTest, AUserSetByAuthenticationMiddlewarePasses) {
  // The module gets no credentials of its own and anonymous access stays off, so only the identity
  // set by the middleware can let a request through.
  TMirelServerModule& Module = AddModule();
  Module.AddMiddleware(std::make_shared<Tavik::TBasicAuthMiddleware>(
      [](const std::string& User, const std::string& Password, std::shared_ptr<Tavik::IUserIdentity>& Identity) {
        // For another pair Identity is left unset, and the request then ends in 401 like one
        // without credentials.
        if (User == "app" && Password == "pa55") Identity = std::make_shared<Tavik::TUserIdentity>();
      }));
  EXPECT_EQ(Get("replication/MirelNode", {{"authorization", Basic("app", "pa55")}}).Status, 200);
  EXPECT_EQ(Get("replication/MirelNode", {{"authorization", Basic("app", "nope")}}).Status, 401);
  EXPECT_EQ(Get("replication/MirelNode").Status, 401);
}

// Whatever a client sends, with or without credentials, the answer is a client error and
// the module keeps serving.
TEST_P(MirelServerTest, HostileRequestsAreClientErrors) {
  AddGuardedModule();
  const std::string Long(16 * 1024, 'A');
  struct TCase {
    const char* Why;
    // Authorization is the whole header value, and an empty one stands for a request without the
    // header.
    std::string Method, Path, Authorization, Body;
  };
  const std::string Node = Basic("node", "s3cret");
  // The numeric cases overflow on purpose: 99999999999999999999 is greater than
  // 18446744073709551615, the largest unsigned 64-bit value, so it fits neither a key nor $top.
  const TCase Cases[] = {
      {"text key for a number", "GET", "replication/MirelLog('x')", Node, ""},
      {"key past 64 bits", "GET", "replication/MirelLog(99999999999999999999)", Node, ""},
      {"unquoted text key", "GET", "replication/MirelNode(north)", Node, ""},
      {"malformed UTF-8 in a key", "GET", "replication/MirelNode('%FF%FE')", Node, ""},
      {"NUL in a key", "GET", "replication/MirelNode('a%00b')", Node, ""},
      {"unknown member", "GET", "replication/MirelLog?$filter=Secret%20eq%201", Node, ""},
      {"unterminated literal", "GET", "replication/MirelLog?$filter=EntityClass%20eq%20%27open", Node, ""},
      {"lone percent sign", "GET", "replication/MirelLog?$filter=%", Node, ""},
      {"top past 32 bits", "GET", "replication/MirelLog?$top=99999999999999999999", Node, ""},
      {"unknown property", "GET", "replication/MirelLog(1)/Nope", Node, ""},
      {"navigation that is not there", "GET", "replication/MirelLog?$expand=Node", Node, ""},
      {"bytes as a path", "GET", "replication/%FF%FE", Node, ""},
      {"broken body", "POST", "replication/MirelNode", Node, "{\"NodeId\": "},
      {"body of another type", "POST", "replication/MirelLog", Node, "[1, 2"},
      {"a huge credential", "GET", "replication/MirelLog", "Basic " + Long, ""},
      {"credential bytes that are not text", "GET", "replication/MirelLog", "Basic /w==", ""},
      {"a method of its own", "BREW", "replication/MirelLog", Node, ""},
      {"a method of its own, anonymous", "BREW", "replication/MirelLog", "", ""},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Why);
    RestHost::Headers RequestHeaders;
    // Without this test the anonymous case would send an empty header instead of none.
    if (!C.Authorization.empty()) RequestHeaders["authorization"] = C.Authorization;
    const TAnswer Answer = Send(C.Method, C.Path, RequestHeaders, C.Body);
    // Only the range is checked, since the cases fail at different stages and with different
    // codes. A status of 500 or more would mean that the input caused an error the module did not
    // recognise as the client's.
    EXPECT_GE(Answer.Status, 400) << Answer.Body;
    EXPECT_LT(Answer.Status, 500) << Answer.Body;
  }
  // A valid request after the whole series shows that none of the cases left the module unable to
  // answer.
  EXPECT_EQ(GetAsNode("replication/MirelNode('north')").Status, 200);
}

// Combine pairs each backend with each transport, which makes 2 x 2 = 4 runs of every test in the
// fixture.
INSTANTIATE_TEST_SUITE_P(Backends, MirelServerTest,
                         testing::Combine(testing::Values(TBackend::SQLite, TBackend::PostgreSQL),
                                          testing::Values(TTransport::InProcess, TTransport::Http)),
                         ParamName);

TEST(MirelServerModule, ServesTheReplicationModelWithTheGivenOrTheDefaultExplorer) {
  // The factory yields a null connection, which does no harm because this test asks for none and
  // only reads the modules' properties.
  auto Pool = std::make_shared<Orvid::TDBConnectionPool>(1, [] { return std::shared_ptr<IDBConnection>(); });
  const TMirelServerModule Plain("/replication", Pool);
  // Addresses are compared, so these have to be the shared instances and not equal copies. With no
  // explorer given the module uses the default one, while its published model belongs to the
  // explorer of the replication model.
  EXPECT_EQ(&Plain.Explorer(), &Corvane::TMappingExplorer::Default());
  EXPECT_EQ(&Plain.XModel(), &Orvid::TOrvidCorvaneModel::Get("ZETH MIREL"));
  EXPECT_EQ(&Plain.XModel().Explorer(), &Corvane::TMappingExplorer::Get(Mirel::MirelModelName));
  EXPECT_EQ(Plain.ConnectionPool(), Pool);

  const TMirelServerModule Given("/replication", Pool, &Explorer());
  EXPECT_EQ(&Given.Explorer(), &Explorer());
  EXPECT_EQ(&Given.XModel(), &Plain.XModel()) << "the explorer does not change the published model";
}

}  // namespace
