#include "remote/Dalvet.Server.Module.h"

#include <gtest/gtest.h>
#include <malloc.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <span>
#include <thread>

#include "DalvetTestServer.h"
#include "http/RawClient.h"
#include "http/Tavik.Http.Client.h"
#include "http/Tavik.InProc.Server.h"
#include "http/Tavik.Utils.h"
#include "orm/drivers/Corvane.Drivers.SQLite.h"
#include "remote/Dalvet.Protocol.h"

using namespace Dalvet;
using Sys::TBytes;

namespace {

constexpr const char* Base = "local://dalvet/db";

struct TReply {
  int Status = 0;
  Tavik::THttpHeaders Headers;
  TBytes Body;
  std::string Header(std::string_view Name) const { return Headers.Get(Name); }
  std::string Text() const { return std::string(Body.begin(), Body.end()); }
};

using THeaderList = std::vector<std::pair<std::string, std::string>>;

TBytes StatementBody(std::string_view SQL, std::vector<TWireParam> Params = {}) {
  Sys::TBytesStream Stream;
  WriteStatementRequest(Stream, SQL, Params);
  return Stream.Bytes();
}

TWireParam IntParam(std::string Name, std::int64_t Value) {
  return {std::move(Name), Sys::ftLargeint, false, EncodeParamValue(Sys::ftLargeint, Sys::Variant(Value))};
}

TBytes Inflate(const TBytes& Compressed) {
  TBytes Out(1 << 20);
  uLongf Size = uLongf(Out.size());
  EXPECT_EQ(uncompress(Out.data(), &Size, Compressed.data(), uLong(Compressed.size())), Z_OK);
  Out.resize(Size);
  return Out;
}

// Rows of single 64-bit integer columns, after the definitions of "openfields".
struct TDecoded {
  std::vector<TWireFieldDef> Defs;
  std::vector<std::int64_t> Values;
  std::string Error;
};

TDecoded DecodeOpenFields(const TBytes& Body) {
  Sys::TBytesStream Stream(Body);
  TWireReader Reader(Stream);
  TDecoded Result;
  TWireFieldDef Def;
  TWireItem Item;
  while ((Item = ReadFieldDef(Reader, Def, Result.Error)) == TWireItem::Item) Result.Defs.push_back(Def);
  EXPECT_EQ(Item, TWireItem::EndMarker);
  std::vector<TWireValue> Row;
  while (ReadRow(Reader, Result.Defs.size(), Row, Result.Error) == TWireItem::Item)
    for (std::size_t I = 0; I < Row.size(); ++I)
      Result.Values.push_back(Row[I] ? DecodeNative(Result.Defs[I].DataType, *Row[I]).AsInt64() : -1);
  return Result;
}

class DalvetModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto Module =
        std::make_unique<TDalvetModule>("/db", std::make_shared<Corvane::TSQLiteConnectionFactory>(":memory:"));
    Module->SetPassword("");  // most tests run without credentials
    FModule = Module.get();
    Tavik::TInProcHttpServer::Get("dalvet").Dispatcher().AddModule(std::move(Module));
  }
  void TearDown() override { Tavik::TInProcHttpServer::Remove("dalvet"); }

  TReply Post(std::string_view Command, const THeaderList& Headers = {}, TBytes Body = {},
              std::string_view Method = "POST") {
    Tavik::THttpClient Client;
    auto Request = Client.CreateRequest();
    Request->SetUri(std::string(Base) + (Command.empty() ? "" : "/") + std::string(Command));
    Request->SetRawMethod(Method);
    for (const auto& [Name, Value] : Headers) Request->Headers().SetValue(Name, Value);
    Request->SetContent(std::move(Body));
    auto Response = Client.Send(*Request);
    TReply Reply;
    Reply.Status = Response->StatusCode();
    Reply.Body = Response->GetContentAsBytes();
    Reply.Headers = Response->GetHeaders();
    return Reply;
  }
  std::string NewInstance(const THeaderList& Headers = {}) {
    const TReply Reply = Post("", Headers);
    EXPECT_EQ(Reply.Status, 201);
    return Reply.Header(HeaderDbId);
  }
  TReply Statement(std::string_view Command, const std::string& Id, std::string_view SQL,
                   std::vector<TWireParam> Params = {}, THeaderList Headers = {}) {
    Headers.emplace_back(std::string(HeaderDbId), Id);
    return Post(Command, Headers, StatementBody(SQL, std::move(Params)));
  }

  TDalvetModule* FModule = nullptr;
};

}  // namespace

TEST_F(DalvetModuleTest, RootCreatesOneInstancePerRequest) {
  const std::string First = NewInstance();
  const std::string Second = NewInstance();
  EXPECT_EQ(First.size(), 36u);
  EXPECT_NE(First, Second);
  EXPECT_EQ(FModule->InstanceCount(), 2u);
}

TEST_F(DalvetModuleTest, RoutingAnswers) {
  const std::string Id = NewInstance();
  struct TCase {
    std::string Command, Method;
    int Status;
  };
  for (const TCase& Case : std::vector<TCase>{{"config", "GET", 405},
                                              {"", "PUT", 405},
                                              {"config/extra", "POST", 400},
                                              {"keepalive", "POST", 400},
                                              {"bogus", "POST", 404},
                                              {"BEGIN", "POST", 200},
                                              {"Rollback", "POST", 200}}) {
    const TReply Reply = Post(Case.Command, {{"qorm-db-id", Id}}, {}, Case.Method);
    EXPECT_EQ(Reply.Status, Case.Status) << Case.Method << " " << Case.Command;
    if (Case.Status != 200) {
      EXPECT_TRUE(Reply.Body.empty()) << Case.Command;
    }
    if (Case.Status == 405) {
      EXPECT_EQ(Reply.Header("allow"), "POST") << Case.Command;
    }
  }
  EXPECT_EQ(FModule->InstanceCount(), 1u) << "no command made a second instance";
}

TEST_F(DalvetModuleTest, ConfigWithoutInstanceCreatesOneAndAnswersUncompressedJson) {
  FModule->SetDefaultInstanceTimeout(60000);
  const TReply Reply = Post("config", {{"accept-encoding", "deflate"}, {"qorm-db-timeout", "5000"}});
  EXPECT_EQ(Reply.Status, 200);
  EXPECT_EQ(Reply.Header(HeaderDbId).size(), 36u);
  EXPECT_EQ(Reply.Header("content-type"), "application/json");
  EXPECT_EQ(Reply.Header("content-encoding"), "");
  EXPECT_EQ(Reply.Text(), R"({"config":{"version":3,"sqldialect":"SQLite","instancetimeout":60000}})");
}

TEST_F(DalvetModuleTest, RecreationIsDeniedOnlyByTheExactWord) {
  const THeaderList Unknown{{"qorm-db-id", "00000000-0000-0000-0000-000000000000"}};
  THeaderList Deny = Unknown;
  Deny.emplace_back("qorm-db-recreate", "deny");
  EXPECT_EQ(Post("begin", Deny).Status, 410);
  EXPECT_EQ(FModule->InstanceCount(), 0u);

  THeaderList OtherCase = Unknown;
  OtherCase.emplace_back("qorm-db-recreate", "Deny");
  const TReply Created = Post("begin", OtherCase);
  EXPECT_EQ(Created.Status, 200);
  EXPECT_EQ(Created.Header(HeaderDbId).size(), 36u);
  EXPECT_EQ(FModule->InstanceCount(), 1u);

  // Commands that only name an instance never create one.
  for (const char* Command : {"keepalive", "removedb", "removestatement"}) (void)Post(Command, Unknown);
  EXPECT_EQ(FModule->InstanceCount(), 1u);
}

TEST_F(DalvetModuleTest, RequestedTimeoutBelowTheMinimumGivesTheDefaultAndAboveTheMaximumTheMaximum) {
  std::int32_t Seen = 0;
  FModule->SetOnDBRetrieved([&](TRemoteDatabase& DB, Tavik::THttpServerContext&) { Seen = DB.InstanceTimeout(); });
  FModule->SetMaxInstanceTimeout(600000);
  for (const auto& [Header, Expected] : std::vector<std::pair<std::string, std::int32_t>>{{"999", 300000},
                                                                                          {"1000", 1000},
                                                                                          {"12ab", 300000},
                                                                                          {"", 300000},
                                                                                          {"-5000", 300000},
                                                                                          {"600000", 600000},
                                                                                          {"600001", 600000},
                                                                                          {"2147483647", 600000},
                                                                                          {"99999999999", 300000}}) {
    Seen = 0;
    EXPECT_EQ(Post("begin", {{"qorm-db-timeout", Header}}).Status, 200);
    EXPECT_EQ(Seen, Expected) << "'" << Header << "'";
  }
}

TEST_F(DalvetModuleTest, LiveInstancesAreCapped) {
  FModule->SetMaxInstances(2);
  const std::string First = NewInstance();
  (void)NewInstance();
  for (const char* Command : {"", "config", "begin"}) {
    const TReply Refused = Post(Command);
    EXPECT_EQ(Refused.Status, 503) << Command;
    EXPECT_EQ(Refused.Header(HeaderDbId), "") << Command;
    EXPECT_TRUE(Refused.Body.empty()) << Command;
  }
  EXPECT_EQ(FModule->InstanceCount(), 2u);
  EXPECT_EQ(Post("begin", {{"qorm-db-id", First}}).Status, 200) << "a live instance still works";
  EXPECT_EQ(Post("removedb", {{"qorm-db-id", First}}).Status, 200);
  EXPECT_EQ(Post("").Status, 201) << "a freed place can be taken again";
}

TEST_F(DalvetModuleTest, StatementsRunOnTheInstanceAndAreDroppedAfterTheirRequest) {
  const std::string Id = NewInstance();
  const TReply Created = Statement("execute", Id, "CREATE TABLE T (N INTEGER)");
  EXPECT_EQ(Created.Status, 200);
  const TReply Inserted =
      Statement("Execute", Id, "INSERT INTO T VALUES (:a), (:b)", {IntParam("a", 7), IntParam("b", 9)});
  EXPECT_EQ(Inserted.Status, 200);
  EXPECT_EQ(Inserted.Header(HeaderRowsAffected), "2");
  EXPECT_EQ(Inserted.Header("content-type"), "");
  EXPECT_TRUE(Inserted.Body.empty());
  EXPECT_EQ(Inserted.Header(HeaderStmtId), "") << "statements are never kept";

  const TReply Opened = Statement("OPENFIELDS", Id, "SELECT N FROM T ORDER BY N");
  EXPECT_EQ(Opened.Status, 200);
  EXPECT_EQ(Opened.Header("content-type"), MediaTypeDataFields);
  const TDecoded Rows = DecodeOpenFields(Opened.Body);
  ASSERT_EQ(Rows.Defs.size(), 1u);
  EXPECT_EQ(Rows.Defs[0].Name, "N");
  EXPECT_EQ(Rows.Values, (std::vector<std::int64_t>{7, 9}));

  // "fields" ends at the end of the body; "open" carries rows only.
  const TReply Fields = Statement("fields", Id, "SELECT N FROM T");
  EXPECT_EQ(Fields.Header("content-type"), MediaTypeFields);
  TBytes Expected;
  {
    Sys::TBytesStream Stream;
    TWireWriter Writer(Stream);
    WriteFieldDef(Writer, Rows.Defs[0]);
    Expected = Stream.Bytes();
  }
  EXPECT_EQ(Fields.Body, Expected);
  EXPECT_EQ(Statement("open", Id, "SELECT N FROM T WHERE N > 100").Body, TBytes{});

  // An unknown statement id makes a new statement; removing it changes nothing.
  EXPECT_EQ(
      Statement("execute", Id, "DELETE FROM T WHERE N = 7", {}, {{"qorm-stmt-id", "nope"}}).Header(HeaderRowsAffected),
      "1");
  EXPECT_EQ(Post("removestatement", {{"qorm-db-id", Id}, {"qorm-stmt-id", "nope"}}).Status, 200);
}

TEST_F(DalvetModuleTest, DataAnswersAreCompressedAndChunkedOnRequest) {
  const std::string Id = NewInstance();
  ASSERT_EQ(Statement("execute", Id, "CREATE TABLE T (N INTEGER)").Status, 200);
  ASSERT_EQ(Statement("execute", Id, "INSERT INTO T VALUES (1), (2), (3)").Status, 200);
  const TBytes Plain = Statement("openfields", Id, "SELECT N FROM T").Body;

  const TReply Both =
      Statement("openfields", Id, "SELECT N FROM T", {}, {{"accept-encoding", "DEFLATE"}, {"te", "chunked"}});
  EXPECT_EQ(Both.Header("content-encoding"), "deflate");
  EXPECT_EQ(Both.Header("transfer-encoding"), "chunked");
  EXPECT_EQ(Inflate(Both.Body), Plain);

  const TReply Buffered = Statement("openfields", Id, "SELECT N FROM T", {}, {{"accept-encoding", "deflate"}});
  EXPECT_EQ(Buffered.Header("content-length"), std::to_string(Buffered.Body.size()));
  EXPECT_EQ(Inflate(Buffered.Body), Plain);

  const TReply Listed = Statement("openfields", Id, "SELECT N FROM T", {}, {{"accept-encoding", "gzip, deflate"}});
  EXPECT_EQ(Listed.Header("content-encoding"), "");
  EXPECT_EQ(Listed.Body, Plain);
}

TEST_F(DalvetModuleTest, FailuresBecome500OrAnInBandMarker) {
  const std::string Id = NewInstance();
  // Buffered: the marker is dropped and the dispatcher's page answers.
  const TReply Buffered = Statement("open", Id, "SELECT * FROM Missing");
  EXPECT_EQ(Buffered.Status, 500);
  EXPECT_EQ(Buffered.Header("content-type"), "text/plain");

  // Chunked: the answer has started; the marker ends it.
  const TReply Chunked =
      Statement("open", Id, "SELECT * FROM Missing", {}, {{"te", "chunked"}, {"accept-encoding", "deflate"}});
  EXPECT_EQ(Chunked.Status, 200);
  Sys::TBytesStream Stream(Inflate(Chunked.Body));
  TWireReader Reader(Stream);
  std::vector<TWireValue> Row;
  std::string Error;
  EXPECT_EQ(ReadRow(Reader, 1, Row, Error), TWireItem::ServerError);
  EXPECT_NE(Error.find("Missing"), std::string::npos) << Error;

  const TReply Commit = Post("commit", {{"qorm-db-id", Id}});
  EXPECT_EQ(Commit.Status, 500);
  EXPECT_NE(Commit.Text().find("Cannot commit. Database is not in a transaction."), std::string::npos);

  // A cut-short statement request is refused, and the instance stays usable.
  TBytes Cut = StatementBody("SELECT 1");
  Cut.resize(Cut.size() - 1);
  EXPECT_EQ(Post("open", {{"qorm-db-id", Id}}, Cut).Status, 500);
  EXPECT_EQ(Statement("execute", Id, "CREATE TABLE T (N INTEGER)").Status, 200);
}

TEST_F(DalvetModuleTest, OversizedBodyIsRefusedBeforeItIsRead) {
  FModule->SetMaxRequestContentLength(1024);
  const std::string Id = NewInstance();
  const std::string Huge(4096, 'x');
  const TReply Reply = Statement("execute", Id, "SELECT '" + Huge + "'");
  EXPECT_EQ(Reply.Status, 500);
  EXPECT_EQ(Statement("execute", Id, "CREATE TABLE T (N INTEGER)").Status, 200);
}

TEST_F(DalvetModuleTest, TransactionsSpanRequests) {
  const std::string Id = NewInstance();
  ASSERT_EQ(Statement("execute", Id, "CREATE TABLE T (N INTEGER)").Status, 200);
  ASSERT_EQ(Post("begin", {{"qorm-db-id", Id}}).Status, 200);
  ASSERT_EQ(Statement("execute", Id, "INSERT INTO T VALUES (1)").Status, 200);
  ASSERT_EQ(Post("rollback", {{"qorm-db-id", Id}}).Status, 200);
  EXPECT_TRUE(DecodeOpenFields(Statement("openfields", Id, "SELECT N FROM T").Body).Values.empty());
}

TEST_F(DalvetModuleTest, RemoveDbDropsTheInstance) {
  const std::string Id = NewInstance();
  EXPECT_EQ(Post("removedb", {{"qorm-db-id", Id}}).Status, 200);
  EXPECT_EQ(FModule->InstanceCount(), 0u);
  EXPECT_EQ(Post("config", {{"qorm-db-id", Id}, {"qorm-db-recreate", "deny"}}).Status, 410);
  EXPECT_EQ(Post("removedb", {{"qorm-db-id", Id}}).Status, 200) << "a second removal is harmless";
}

TEST_F(DalvetModuleTest, BasicCredentialsAreChecked) {
  FModule->SetUserName("dalvet");
  FModule->SetPassword("secretpw");
  const auto Auth = [](std::string_view Pair) {
    return THeaderList{
        {"authorization", "Basic " + Tavik::TTavikUtils::EncodeBase64(std::span<const std::uint8_t>(
                                         reinterpret_cast<const std::uint8_t*>(Pair.data()), Pair.size()))}};
  };
  const TReply None = Post("");
  EXPECT_EQ(None.Status, 401);
  EXPECT_EQ(None.Header("www-authenticate"), "Basic");
  EXPECT_EQ(Post("", Auth("dalvet:secretpW")).Status, 401);
  EXPECT_EQ(Post("", Auth("Dalvet:secretpw")).Status, 401);
  EXPECT_EQ(Post("", Auth("dalvet:secretpw:")).Status, 401);
  EXPECT_EQ(FModule->InstanceCount(), 0u);
  EXPECT_EQ(Post("", Auth("dalvet:secretpw")).Status, 201);
  FModule->SetPassword("");  // clearing either setting turns the check off
  EXPECT_EQ(Post("").Status, 201);
}

TEST_F(DalvetModuleTest, SilentInstanceExpiresButNotUnderARunningRequest) {
  std::atomic<int> SleepMs{0};
  FModule->SetOnDBRetrieved([&](TRemoteDatabase&, Tavik::THttpServerContext&) {
    std::this_thread::sleep_for(std::chrono::milliseconds(SleepMs.load()));
  });
  const std::string Id = NewInstance({{"qorm-db-timeout", "1000"}});
  ASSERT_EQ(Statement("execute", Id, "CREATE TABLE T (N INTEGER)").Status, 200);

  // The countdown runs out while this request works on the instance.
  SleepMs = 1800;
  const TReply Slow = Statement("execute", Id, "INSERT INTO T VALUES (1)");
  EXPECT_EQ(Slow.Status, 200);
  EXPECT_EQ(Slow.Header(HeaderDbId), "") << "the same instance served the request";
  EXPECT_EQ(FModule->InstanceCount(), 1u);
  SleepMs = 0;
  EXPECT_EQ(
      DecodeOpenFields(Statement("openfields", Id, "SELECT N FROM T", {}, {{"qorm-db-recreate", "deny"}}).Body).Values,
      std::vector<std::int64_t>{1});

  // Left alone, it goes.
  for (int Wait = 0; Wait < 100 && FModule->InstanceCount() != 0; ++Wait)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(FModule->InstanceCount(), 0u);
  EXPECT_EQ(Post("begin", {{"qorm-db-id", Id}, {"qorm-db-recreate", "deny"}}).Status, 410);
}

TEST_F(DalvetModuleTest, ConcurrentRequestsOnOneInstanceAndRemovalRacingThem) {
  const std::string Id = NewInstance();
  ASSERT_EQ(Statement("execute", Id, "CREATE TABLE T (N INTEGER)").Status, 200);
  constexpr int Threads = 4, PerThread = 25;
  std::vector<std::thread> Workers;
  std::atomic<int> Failures{0};
  for (int T = 0; T < Threads; ++T)
    Workers.emplace_back([&, T] {
      for (int I = 0; I < PerThread; ++I)
        if (Statement("execute", Id, "INSERT INTO T VALUES (:n)", {IntParam("n", T * 1000 + I)},
                      {{"qorm-db-recreate", "deny"}})
                .Status != 200)
          ++Failures;
    });
  for (std::thread& W : Workers) W.join();
  EXPECT_EQ(Failures, 0);
  EXPECT_EQ(DecodeOpenFields(Statement("openfields", Id, "SELECT COUNT(*) FROM T").Body).Values,
            std::vector<std::int64_t>{Threads * PerThread});

  // Removal while requests run: each either finishes on the instance or meets 410.
  Workers.clear();
  for (int T = 0; T < Threads; ++T)
    Workers.emplace_back([&] {
      for (int I = 0; I < PerThread; ++I) {
        const int Status = Statement("openfields", Id, "SELECT N FROM T", {}, {{"qorm-db-recreate", "deny"}}).Status;
        if (Status != 200 && Status != 410) ++Failures;
      }
    });
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(Post("removedb", {{"qorm-db-id", Id}}).Status, 200);
  for (std::thread& W : Workers) W.join();
  EXPECT_EQ(Failures, 0);
  EXPECT_EQ(FModule->InstanceCount(), 0u);
}

// --- Over real sockets, on the libmicrohttpd host, over SQLite and PostgreSQL: the bounds of
// the work a client can leave behind.

namespace {

using Dalvet::Testing::TBackend;
using Dalvet::Testing::TDalvetTestServer;
using Tavik::Testing::ParseAnswers;
using Tavik::Testing::TRawAnswer;
using Tavik::Testing::TRawClient;
using namespace std::chrono_literals;

std::string BasicCredentials() {
  const std::string Pair = std::string(TDalvetTestServer::UserName) + ":" + TDalvetTestServer::Password;
  return "Basic " + Tavik::TTavikUtils::EncodeBase64(
                        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(Pair.data()), Pair.size()));
}

// A request of the protocol as bytes: the command, header lines ("name: value\r\n" each), the body.
std::string RawRequest(std::string_view Command, std::string_view HeaderLines, const TBytes& Body = {}) {
  return "POST /db/" + std::string(Command) + " HTTP/1.1\r\nHost: x\r\nAuthorization: " + BasicCredentials() +
         "\r\nContent-Length: " + std::to_string(Body.size()) + "\r\n" + std::string(HeaderLines) + "\r\n" +
         std::string(Body.begin(), Body.end());
}

// The first answer on Client once it is complete (or the stream ended); Status 0 when none
// came within Limit.
TRawAnswer AnswerOf(TRawClient& Client, std::chrono::milliseconds Limit) {
  std::string Got, Rest;
  for (const auto Until = std::chrono::steady_clock::now() + Limit; std::chrono::steady_clock::now() < Until;) {
    Got += Client.Read(20);
    const std::vector<TRawAnswer> Answers = ParseAnswers(Got, Rest);
    if (!Answers.empty()) return Answers.front();
    if (Client.Closed()) break;
  }
  return {};
}

bool WaitUntil(const std::function<bool()>& Done, std::chrono::milliseconds Limit) {
  for (const auto Until = std::chrono::steady_clock::now() + Limit; !Done();) {
    if (std::chrono::steady_clock::now() >= Until) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// Ends only when stopped on SQLite (a billion steps take minutes), on PostgreSQL not at all
// within a test; the comment finds it in pg_stat_activity.
std::string EndlessStatement() {
  return "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 1000000000) "
         "SELECT max(x) /* endless-" +
         std::to_string(::getpid()) + " */ FROM c";
}

class DalvetServerTest : public ::testing::TestWithParam<TBackend> {
 protected:
  void SetUp() override {
    if (!FServer.Available()) GTEST_SKIP() << "TRELK_PG_CONNECTION not set (scripts/test.sh starts a server)";
    // A probe of a busy instance learns it at once.
    FServer.Module().SetInstanceWaitTimeout(100);
  }
  [[nodiscard]] std::uint16_t Port() noexcept { return FServer.Host().Port(); }

  std::string NewInstance() {
    TRawClient Client(Port());
    Client.Send(RawRequest("", ""));
    TRawAnswer Answer = AnswerOf(Client, 5s);
    EXPECT_EQ(Answer.Status, 201);
    return Answer.Headers[std::string(HeaderDbId)];
  }
  // Sends a statement command on the instance Id from Client; the answer is the caller's to read.
  static void SendStatement(TRawClient& Client, std::string_view Command, const std::string& Id, std::string_view SQL,
                            std::string_view HeaderLines = "") {
    Client.Send(RawRequest(Command, "qorm-db-id: " + Id + "\r\nqorm-db-recreate: deny\r\n" + std::string(HeaderLines),
                           StatementBody(SQL)));
  }
  // Whether the instance takes a new request now: its last one has ended.
  bool InstanceFree(const std::string& Id) {
    TRawClient Probe(Port());
    SendStatement(Probe, "execute", Id, "SELECT 1");
    return AnswerOf(Probe, 5s).Status == 200;
  }
  // Sessions of the database that run the endless statement; 0 on SQLite.
  int EndlessRunning() {
    if (GetParam() != TBackend::PostgreSQL) return 0;
    auto Statement = FServer.Direct()->CreateStatement();
    Statement->SetSqlText(
        "SELECT COUNT(*) FROM pg_stat_activity WHERE state = 'active' AND pid <> pg_backend_pid() "
        "AND query LIKE '%endless-" +
        std::to_string(::getpid()) + "%'");
    auto Rows = Statement->ExecuteQuery();
    return Rows->Next() ? static_cast<int>(Rows->GetFieldValue(0).AsInt64()) : -1;
  }
  // Starts the endless statement on the instance Id from Client, and waits until it runs.
  void StartEndless(TRawClient& Client, const std::string& Id) {
    SendStatement(Client, "openfields", Id, EndlessStatement());
    if (GetParam() == TBackend::PostgreSQL)
      ASSERT_TRUE(WaitUntil([&] { return EndlessRunning() == 1; }, 5s));
    else
      std::this_thread::sleep_for(300ms);
  }

  TDalvetTestServer FServer{GetParam()};
};

INSTANTIATE_TEST_SUITE_P(Backends, DalvetServerTest, ::testing::Values(TBackend::SQLite, TBackend::PostgreSQL),
                         [](const auto& Info) { return std::string(Dalvet::Testing::BackendName(Info.param)); });

// A statement without end is interrupted when its client leaves (the instance serves the
// next request), when its instance is removed (its request is told 410), and when the host
// stops (within 5 s); on PostgreSQL nothing of it runs on afterwards.
TEST_P(DalvetServerTest, AnEndlessStatementStopsWhenItsClientLeavesItsInstanceGoesOrTheHostStops) {
  const std::string Left = NewInstance();
  {
    TRawClient Leaver(Port());
    StartEndless(Leaver, Left);
  }
  EXPECT_TRUE(WaitUntil([&] { return InstanceFree(Left); }, 5s)) << "the instance serves again";
  EXPECT_EQ(EndlessRunning(), 0);

  const std::string Removed = NewInstance();
  TRawClient Waiting(Port());
  StartEndless(Waiting, Removed);
  TRawClient Remover(Port());
  Remover.Send(RawRequest("removedb", "qorm-db-id: " + Removed + "\r\n"));
  EXPECT_EQ(AnswerOf(Remover, 5s).Status, 200);
  TRawAnswer Lost = AnswerOf(Waiting, 5s);
  EXPECT_EQ(Lost.Status, 410);
  EXPECT_EQ(Lost.Body, "The database instance was removed");
  EXPECT_TRUE(WaitUntil([&] { return EndlessRunning() == 0; }, 5s));

  const std::string Stopped = NewInstance();
  TRawClient Running(Port());
  StartEndless(Running, Stopped);
  const auto Asked = std::chrono::steady_clock::now();
  FServer.Host().Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - Asked, 5s);
  const TRawAnswer Last = AnswerOf(Running, 1s);
  EXPECT_TRUE(Last.Status == 503 || (Last.Status == 0 && Running.Closed())) << Last.Status;
  EXPECT_TRUE(WaitUntil([&] { return EndlessRunning() == 0; }, 5s));
}

// Past the time limit a statement is stopped: a buffered answer is a 503 that tells when to
// come back, a chunked one ends with the error marker; the instance serves on. A request that
// finds its instance busy waits its bounded turn and is told to come back too.
TEST_P(DalvetServerTest, AStatementPastTheTimeLimitIsStoppedAndAWaitForItsInstanceIsBounded) {
  FServer.Module().SetStatementTimeLimit(300);
  const std::string Id = NewInstance();
  // About three seconds of SQLite's work, which a driver that cannot interrupt finishes
  // before the rows are checked.
  const std::string Long =
      "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 20000000) "
      "SELECT max(x) FROM c";
  TRawClient Buffered(Port());
  SendStatement(Buffered, "openfields", Id, Long);
  TRawAnswer Refused = AnswerOf(Buffered, 10s);
  EXPECT_EQ(Refused.Status, 503);
  EXPECT_EQ(Refused.Headers["retry-after"], std::to_string(TDalvetModule::RetryAfterSeconds));
  EXPECT_EQ(Refused.Body, "The statement ran past the server's time limit of 300 ms");

  TRawClient Chunked(Port());
  SendStatement(Chunked, "openfields", Id, Long, "te: chunked\r\n");
  const TRawAnswer Marked = AnswerOf(Chunked, 10s);
  EXPECT_EQ(Marked.Status, 200);
  Sys::TBytesStream Stream(TBytes(Marked.Body.begin(), Marked.Body.end()));
  TWireReader Reader(Stream);
  TWireFieldDef Def;
  std::string Error;
  TWireItem Item;
  while ((Item = ReadFieldDef(Reader, Def, Error)) == TWireItem::Item) {
  }
  std::vector<TWireValue> Row;
  if (Item == TWireItem::EndMarker) Item = ReadRow(Reader, 1, Row, Error);
  EXPECT_EQ(Item, TWireItem::ServerError);
  EXPECT_EQ(Error, "EDalvetTimeLimit: The statement ran past the server's time limit of 300 ms");
  EXPECT_TRUE(InstanceFree(Id));

  // The instance's request lock: held by a long statement, waited for 100 ms at most.
  FServer.Module().SetStatementTimeLimit(0);
  TRawClient Holder(Port());
  SendStatement(Holder, "openfields", Id, Long);
  std::this_thread::sleep_for(300ms);
  TRawClient Second(Port());
  SendStatement(Second, "execute", Id, "SELECT 1");
  TRawAnswer Busy = AnswerOf(Second, 5s);
  EXPECT_EQ(Busy.Status, 503);
  EXPECT_EQ(Busy.Headers["retry-after"], std::to_string(TDalvetModule::RetryAfterSeconds));
  FServer.Host().Stop();  // the holder's statement stops with the host
}

// A request waiting for its busy instance gives up when its client leaves: the worker it
// held serves the next request, long before the wait's bound.
TEST_P(DalvetServerTest, AWaitForABusyInstanceEndsWhenItsClientLeaves) {
  FServer.Host().Stop();
  FServer.Host().SetThreadPoolSize(2);
  FServer.Host().SetMaxWorkerThreads(2);
  FServer.Host().Start();
  FServer.Module().SetInstanceWaitTimeout(60000);
  const std::string Id = NewInstance();
  TRawClient Holder(Port());
  StartEndless(Holder, Id);
  {
    TRawClient Waiter(Port());
    SendStatement(Waiter, "execute", Id, "SELECT 1");
    std::this_thread::sleep_for(300ms);  // it waits for the instance on the second worker
  }
  EXPECT_FALSE(NewInstance().empty()) << "the waiter's worker is free again";
  FServer.Host().Stop();  // the holder's statement stops with the host
}

extern "C" std::size_t __sanitizer_get_current_allocated_bytes();

// Bytes the process has allocated and not freed yet: the sanitizer's count when it runs,
// the C library's otherwise.
std::size_t HeapInUseBytes() {
#if defined(__SANITIZE_ADDRESS__)
  return __sanitizer_get_current_allocated_bytes();
#else
  const struct mallinfo2 Info = ::mallinfo2();
  return Info.uordblks + Info.hblkhd;
#endif
}

// The most HeapInUseBytes rose above its value at the start while the object lived.
class THeapGrowth {
 public:
  THeapGrowth() : FStart(HeapInUseBytes()), FSampler([this](std::stop_token Stop) { Sample(Stop); }) {}
  [[nodiscard]] std::size_t PeakBytes() const { return FPeak.load() - std::min(FPeak.load(), FStart); }

 private:
  void Sample(const std::stop_token& Stop) {
    while (!Stop.stop_requested()) {
      const std::size_t Now = HeapInUseBytes();
      if (Now > FPeak.load()) FPeak.store(Now);
      std::this_thread::sleep_for(2ms);
    }
  }

  const std::size_t FStart;
  std::atomic<std::size_t> FPeak{0};
  std::jthread FSampler;
};

// Rows of two columns, x from 1 up, and x as 200 digits of text: about 420 bytes a row,
// made as they are read (a recursive query, which neither database computes ahead). The
// comment finds it in pg_stat_activity, as the endless statement's does.
std::string WideRows(TBackend Backend, std::int64_t Count) {
  return "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < " + std::to_string(Count) +
         ") SELECT x, " + (Backend == TBackend::PostgreSQL ? "lpad(x::text, 200, '0')" : "printf('%0200d', x)") +
         " AS t /* endless-" + std::to_string(::getpid()) + " */ FROM c";
}

// The rows of an "openfields" answer; Last gets the first column of the last one.
std::int64_t CountRows(const std::string& Body, std::int64_t& Last) {
  Sys::TBytesStream Stream(TBytes(Body.begin(), Body.end()));
  TWireReader Reader(Stream);
  TWireFieldDef Def;
  std::vector<TWireFieldDef> Defs;
  std::string Error;
  while (ReadFieldDef(Reader, Def, Error) == TWireItem::Item) Defs.push_back(Def);
  std::vector<TWireValue> Row;
  std::int64_t Count = 0;
  while (ReadRow(Reader, Defs.size(), Row, Error) == TWireItem::Item) {
    ++Count;
    Last = DecodeNative(Defs[0].DataType, *Row[0]).AsInt64();
  }
  EXPECT_EQ(Error, "");
  return Count;
}

// Clients that ask for long results and read nothing: buffered answers are made whole within
// the host's memory budget (the rest spills), chunked ones stream into it; the process does
// not hold the answers besides. Each client then gets its answer whole.
TEST_P(DalvetServerTest, NonReadingClientsOfLongResultsStayWithinTheMemoryBudget) {
  constexpr std::uint64_t Budget = 16 << 20;
  constexpr std::int64_t Rows = 40000;  // about 17 MB an answer
  FServer.Host().Stop();
  FServer.Host().SetMemoryBudgetBytes(Budget);
  FServer.Host().SetThreadPoolSize(4);  // the answers are made at once
  FServer.Host().Start();
  std::vector<std::string> Ids;
  for (int I = 0; I < 4; ++I) Ids.push_back(NewInstance());
  std::vector<std::unique_ptr<TRawClient>> Clients;
  {
    THeapGrowth Growth;
    for (std::size_t I = 0; I < Ids.size(); ++I) {
      Clients.push_back(std::make_unique<TRawClient>(Port(), nullptr, 4096));
      SendStatement(*Clients.back(), "openfields", Ids[I], WideRows(GetParam(), Rows), I == 0 ? "te: chunked\r\n" : "");
    }
    for (const std::string& Id : Ids) EXPECT_TRUE(WaitUntil([&] { return InstanceFree(Id); }, 60s));
    EXPECT_LE(Growth.PeakBytes(), Budget + (24 << 20)) << "besides the budget: what the workers hold while they write";
  }
  EXPECT_LE(FServer.Host().Usage().PeakMemoryBytes, Budget);
  EXPECT_GE(FServer.Host().Usage().SpillBytes, std::uint64_t(3 * 14) << 20) << "the unread answers wait on disk";
  for (const auto& Client : Clients) {
    std::string Got = Client->Read(2000);
    std::string Rest;
    while (ParseAnswers(Got, Rest).empty() && !Client->Closed()) Got += Client->Read(2000);
    const std::vector<TRawAnswer> Answers = ParseAnswers(Got, Rest);
    ASSERT_EQ(Answers.size(), 1u);
    EXPECT_EQ(Answers[0].Status, 200);
    std::int64_t Last = 0;
    EXPECT_EQ(CountRows(Answers[0].Body, Last), Rows);
    EXPECT_EQ(Last, Rows);
  }
}

// Rows without end into a client that reads nothing: they stop at the time limit, and, without
// one, when the client leaves; what waited for the client is given back. On PostgreSQL the
// statement ends then, not only at the instance's next command.
TEST_P(DalvetServerTest, EndlessRowsStopAtTheTimeLimitAndWhenTheirClientLeaves) {
  const std::int64_t Endless = 1000000000;
  FServer.Module().SetStatementTimeLimit(1000);
  const std::string Limited = NewInstance();
  TRawClient Reader(Port(), nullptr, 4096);
  SendStatement(Reader, "openfields", Limited, WideRows(GetParam(), Endless), "te: chunked\r\n");
  ASSERT_TRUE(WaitUntil([&] { return FServer.Host().Usage().SpillBytes > 0; }, 5s)) << "the rows flow";
  EXPECT_TRUE(WaitUntil([&] { return EndlessRunning() == 0; }, 5s));
  EXPECT_TRUE(WaitUntil([&] { return InstanceFree(Limited); }, 10s));
  const std::uint64_t Held = FServer.Host().Usage().SpillBytes;
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(FServer.Host().Usage().SpillBytes, Held) << "nothing more is written";

  FServer.Module().SetStatementTimeLimit(0);
  const std::string Left = NewInstance();
  {
    TRawClient Leaver(Port(), nullptr, 4096);
    SendStatement(Leaver, "openfields", Left, WideRows(GetParam(), Endless), "te: chunked\r\n");
    ASSERT_TRUE(WaitUntil([&] { return FServer.Host().Usage().SpillBytes > Held; }, 5s)) << "the rows flow";
  }
  EXPECT_TRUE(WaitUntil([&] { return EndlessRunning() == 0; }, 5s));
  EXPECT_TRUE(WaitUntil([&] { return InstanceFree(Left); }, 5s));
  EXPECT_TRUE(WaitUntil([&] { return FServer.Host().Usage().SpillBytes <= Held; }, 5s));
}

// A request without the credentials is refused by its head: the 401 comes while the client
// still sends its body, the connection closes, and no memory is granted for the body.
TEST_P(DalvetServerTest, ARequestWithoutCredentialsIsRefusedBeforeItsBodyIsRead) {
  constexpr std::size_t Declared = 60 << 20;
  const std::string Piece(1 << 20, 'x');
  const std::string Wrong = "Basic " + Tavik::TTavikUtils::EncodeBase64(TBytes{'c', 'l', 'i', 'e', 'n', 't', ':', 'x'});
  for (int I = 0; I < 8; ++I) {
    SCOPED_TRACE(I);
    TRawClient Client(Port());
    Client.Send("POST /db/execute HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(Declared) + "\r\n" +
                (I % 2 == 1 ? "Authorization: " + Wrong + "\r\n" : std::string()) + "\r\n" + Piece);
    TRawAnswer Refused = AnswerOf(Client, 5s);
    EXPECT_EQ(Refused.Status, 401);
    EXPECT_EQ(Refused.Headers["www-authenticate"], "Basic");
    EXPECT_EQ(Refused.Headers["connection"], "close");
    bool Taken = true;
    for (std::size_t Sent = Piece.size(); Taken && Sent < Declared; Sent += Piece.size()) Taken = Client.Send(Piece);
    EXPECT_FALSE(Taken) << "the server reads no more of the body";
  }
  EXPECT_EQ(FServer.Host().Usage().PeakMemoryBytes, 0u);
  EXPECT_EQ(FServer.Module().InstanceCount(), 0u);
}

}  // namespace
