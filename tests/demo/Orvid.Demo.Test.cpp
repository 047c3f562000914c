// The demo program as a newcomer meets it, run as a process of its own on a free loopback
// port: its help, the address and port checked before the database is touched, the reason
// when the port is taken or the database cannot be opened, one log line per request on
// standard error (every server error with its message), which --quiet turns off, and a
// prompt stop with work in flight.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "http/RawClient.h"
#include "http/Tavik.NativeHttp.Engine.h"
#include "http/Tavik.Utils.h"
#include "orm/drivers/Corvane.Drivers.SQLite.h"

extern char** environ;

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using namespace std::chrono_literals;

// Waits are bounded but generous: the machine may be busy building.
constexpr auto Patience = 60s;

// trelk-demo with Args, its standard output and error read through pipes. Killed when the
// object goes, if it still runs.
class TDemoProcess {
 public:
  explicit TDemoProcess(const std::vector<std::string>& Args) {
    int Out[2], Err[2];
    if (::pipe2(Out, O_CLOEXEC) != 0 || ::pipe2(Err, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t Actions;
    posix_spawn_file_actions_init(&Actions);
    posix_spawn_file_actions_adddup2(&Actions, Out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&Actions, Err[1], STDERR_FILENO);
    std::vector<std::string> All = {TRELK_DEMO_PROGRAM};
    All.insert(All.end(), Args.begin(), Args.end());
    std::vector<char*> Argv;
    for (std::string& Arg : All) Argv.push_back(Arg.data());
    Argv.push_back(nullptr);
    if (posix_spawn(&FPid, Argv[0], &Actions, nullptr, Argv.data(), environ) != 0) FPid = -1;
    posix_spawn_file_actions_destroy(&Actions);
    ::close(Out[1]);
    ::close(Err[1]);
    FOut = Out[0];
    FErr = Err[0];
  }
  TDemoProcess(const TDemoProcess&) = delete;
  TDemoProcess& operator=(const TDemoProcess&) = delete;
  ~TDemoProcess() {
    if (FPid > 0 && !FExited) {
      ::kill(FPid, SIGKILL);
      ::waitpid(FPid, nullptr, 0);
    }
    for (int Fd : {FOut, FErr})
      if (Fd >= 0) ::close(Fd);
  }

  // Reads the output until Done holds, or the program has ended and said everything, or
  // the patience runs out; Done's last answer.
  bool WaitFor(const std::function<bool()>& Done) {
    for (const auto Until = std::chrono::steady_clock::now() + Patience; !Done();) {
      if (std::chrono::steady_clock::now() >= Until || (Ended() && FOut < 0 && FErr < 0)) return Done();
      Pump();
    }
    return true;
  }
  // The exit code once the program ended by itself (after SIGTERM when Stop); -1 when it
  // did not end in time or was killed by a signal.
  int Wait(bool Stop = false) {
    if (Stop && FPid > 0 && !FExited) ::kill(FPid, SIGTERM);
    WaitFor([this] { return Ended() && FOut < 0 && FErr < 0; });
    return FExited && WIFEXITED(FStatus) ? WEXITSTATUS(FStatus) : -1;
  }

  [[nodiscard]] const std::string& Out() const noexcept { return FOutText; }
  [[nodiscard]] const std::string& Err() const noexcept { return FErrText; }

 private:
  bool Ended() {
    if (!FExited && FPid > 0 && ::waitpid(FPid, &FStatus, WNOHANG) == FPid) FExited = true;
    return FExited || FPid <= 0;
  }
  // Whatever arrives within 50 ms on either pipe; a pipe at its end is closed.
  void Pump() {
    pollfd Fds[2] = {{FOut, POLLIN, 0}, {FErr, POLLIN, 0}};
    if (::poll(Fds, 2, 50) <= 0) return;
    const auto Drain = [](pollfd& Fd, int& Own, std::string& Text) {
      if (Fd.fd < 0 || Fd.revents == 0) return;
      char Buffer[4096];
      const ssize_t N = ::read(Fd.fd, Buffer, sizeof Buffer);
      if (N > 0) {
        Text.append(Buffer, static_cast<size_t>(N));
      } else {
        ::close(Own);
        Own = -1;
      }
    };
    Drain(Fds[0], FOut, FOutText);
    Drain(Fds[1], FErr, FErrText);
  }

  pid_t FPid = -1;
  int FOut = -1;  // -1 once at its end
  int FErr = -1;
  std::string FOutText;
  std::string FErrText;
  bool FExited = false;
  int FStatus = 0;
};

// A fresh folder of the test's own, removed afterwards.
class DemoTest : public testing::Test {
 protected:
  void SetUp() override {
    Folder =
        std::filesystem::path(testing::TempDir()) / ("trelk-demo-" + std::to_string(::getpid()) + "-" +
                                                     testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(Folder);
    std::filesystem::create_directories(Folder);
  }
  void TearDown() override { std::filesystem::remove_all(Folder); }

  [[nodiscard]] std::string File(const std::string& Name) const { return (Folder / Name).string(); }

  std::filesystem::path Folder;
};

// A listening socket on a free loopback port, held while the object lives.
class TTakenPort {
 public:
  TTakenPort() {
    FSocket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in Address{};
    Address.sin_family = AF_INET;
    inet_pton(AF_INET, "127.0.0.1", &Address.sin_addr);
    socklen_t Length = sizeof Address;
    if (::bind(FSocket, reinterpret_cast<sockaddr*>(&Address), Length) == 0 && ::listen(FSocket, 1) == 0 &&
        ::getsockname(FSocket, reinterpret_cast<sockaddr*>(&Address), &Length) == 0)
      FPort = ntohs(Address.sin_port);
  }
  TTakenPort(const TTakenPort&) = delete;
  TTakenPort& operator=(const TTakenPort&) = delete;
  ~TTakenPort() { ::close(FSocket); }
  [[nodiscard]] std::uint16_t Port() const noexcept { return FPort; }

 private:
  int FSocket = -1;
  std::uint16_t FPort = 0;
};

TEST_F(DemoTest, HelpAndCommandLineMistakes) {
  const struct {
    std::vector<std::string> Args;
    int ExitCode;
    bool OnStandardError;
    const char* Says;
  } Cases[] = {
      {{"--help"}, 0, false, "usage: trelk-demo"},
      {{"-h"}, 0, false, "--quiet            no request log"},
      {{"--database", File("x.sqlite"), "--help"}, 0, false, "--database FILE"},
      {{"--port"}, 2, true, "missing value after --port"},
      {{"--port", "70000"}, 2, true, "invalid port \"70000\" (0 to 65535)"},
      {{"--threads", "0"}, 2, true, "invalid thread count \"0\" (1 to 256)"},
      {{"--verbose"}, 2, true, "unknown option \"--verbose\""},
      {{"--pg", "host=nowhere", "--database", File("x.sqlite")}, 2, true, "--database and --pg cannot be given"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Args.front());
    TDemoProcess Demo(C.Args);
    EXPECT_EQ(Demo.Wait(), C.ExitCode) << Demo.Err();
    EXPECT_THAT(C.OnStandardError ? Demo.Err() : Demo.Out(), HasSubstr(C.Says));
    if (C.OnStandardError) {
      EXPECT_THAT(Demo.Err(), StartsWith("trelk-demo: " + std::string(C.Says)));
      EXPECT_THAT(Demo.Err(), HasSubstr("usage: trelk-demo"));
    }
  }
  EXPECT_FALSE(std::filesystem::exists(File("x.sqlite"))) << "neither help nor a refused command line creates anything";
}

// Nothing is created or seeded when the server could not listen anyway.
TEST_F(DemoTest, AddressAndPortAreCheckedBeforeTheDatabase) {
  const TTakenPort Taken;
  ASSERT_NE(Taken.Port(), 0);
  const std::string Port = std::to_string(Taken.Port());
  const struct {
    const char* Address;
    std::string Port;
    std::string Says;
  } Cases[] = {
      {"127.0.0.1", Port, "cannot start the HTTP server on 127.0.0.1:" + Port + ": address already in use"},
      {"1.2.3.999", "0", "invalid listening address \"1.2.3.999\": give a numeric IPv4 or IPv6 address"},
      {"localhost", "0", "invalid listening address \"localhost\": give a numeric IPv4 or IPv6 address"},
      {"192.0.2.1", "0", "cannot start the HTTP server on 192.0.2.1:0: cannot assign requested address"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Address);
    TDemoProcess Demo({"--address", C.Address, "--port", C.Port, "--database", File("demo.sqlite")});
    EXPECT_EQ(Demo.Wait(), 1) << Demo.Err();
    EXPECT_THAT(Demo.Err(), StartsWith("trelk-demo: " + C.Says));
    EXPECT_FALSE(std::filesystem::exists(File("demo.sqlite")));
  }
}

TEST_F(DemoTest, DatabaseThatCannotBeOpenedIsNamedWithItsReason) {
  std::ofstream(File("notes.sqlite")) << "not a database, only some text that is long enough to be read\n";
  const struct {
    std::string Database;
    std::string Reason;
  } Cases[] = {
      {File("missing/demo.sqlite"), "there is no folder \"" + File("missing") + "\""},
      {Folder.string(), "it is a folder"},
      {File("notes.sqlite"), "file is not a database"},
      // Relative paths are taken from the folder the program starts in (the test's).
      {"no-folder-" + Folder.filename().string() + "/demo.sqlite",
       "there is no folder \"no-folder-" + Folder.filename().string() + "\" (relative to \"" +
           std::filesystem::current_path().string() + "\", the folder the program started in)"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Database);
    TDemoProcess Demo({"--port", "0", "--database", C.Database});
    EXPECT_EQ(Demo.Wait(), 1) << Demo.Err();
    EXPECT_THAT(Demo.Err(), StartsWith("trelk-demo: cannot open the database \"" + C.Database + "\": " + C.Reason));
  }
}

// What a request gets, over a real socket.
struct TAnswer {
  int Status = 0;
  std::string Body;
};
TAnswer Get(const std::string& Url) {
  Tavik::TNativeHttpEngine Engine;
  std::unique_ptr<Tavik::THttpRequest> Request = Engine.CreateRequest();
  Request->SetRawMethod("GET");
  Request->SetUri(Url);
  Request->SetTimeout(30000);
  const auto Response = Engine.Send(*Request);
  return {Response->StatusCode(), Response->ContentAsString()};
}

// The URL the demo serves at, from its start-up line; empty until it said so.
std::string ServedUrl(const std::string& Out) {
  const std::string Intro = "Serving the sample model at ";
  const size_t At = Out.find(Intro);
  if (At == std::string::npos) return {};
  const size_t End = Out.find(' ', At + Intro.size());
  return End == std::string::npos ? std::string() : Out.substr(At + Intro.size(), End - At - Intro.size());
}

TEST_F(DemoTest, ServesAndLogsEachRequest) {
  TDemoProcess Demo({"--port", "0", "--threads", "1", "--database", File("demo.sqlite")});
  ASSERT_TRUE(Demo.WaitFor([&] { return !ServedUrl(Demo.Out()).empty(); })) << Demo.Out() << Demo.Err();
  const std::string Api = ServedUrl(Demo.Out());
  EXPECT_THAT(Demo.Out(), HasSubstr("Created and seeded the sample tables"));
  ASSERT_THAT(Api, ::testing::StartsWith("http://127.0.0.1:"));

  EXPECT_EQ(Get(Api + "/Customer(3)").Status, 200);
  EXPECT_EQ(Get(Api + "/Customer?$top=1").Status, 200);
  const TAnswer Root = Get(Api.substr(0, Api.size() - 4) + "/");
  EXPECT_EQ(Root.Status, 404);
  EXPECT_THAT(Root.Body, HasSubstr("/api/openapi/swagger.json"));
  // A server error: the table goes away under the running server.
  {
    Corvane::TSQLiteConnection Connection(File("demo.sqlite"));
    Connection.Connect();
    auto Statement = Connection.CreateStatement();
    Statement->SetSqlText("DROP TABLE INVOICE");
    (void)Statement->ExecuteStatement();
  }
  EXPECT_EQ(Get(Api + "/Invoice").Status, 500);

  EXPECT_TRUE(Demo.WaitFor([&] { return Demo.Err().find("GET /api/Invoice 500") != std::string::npos; }));
  const std::string& Log = Demo.Err();
  EXPECT_THAT(Log, ::testing::ContainsRegex("GET /api/Customer\\(3\\) 200 [0-9]+ ms\n"));
  EXPECT_THAT(Log, ::testing::ContainsRegex("GET /api/Customer\\?\\$top=1 200 [0-9]+ ms\n"));
  EXPECT_THAT(Log, ::testing::ContainsRegex("GET / 404 [0-9]+ ms\n"));
  EXPECT_THAT(Log, ::testing::ContainsRegex("GET /api/Invoice answered 500: [^\n]*no such table"));
  EXPECT_THAT(Log, Not(HasSubstr("Warning"))) << "one thread is no pool for the HTTP library";

  EXPECT_EQ(Demo.Wait(/*Stop=*/true), 0) << Demo.Err();
  EXPECT_THAT(Demo.Out(), HasSubstr("Stopping"));
}

// What the demo's file holds, read the way another program would (its journal kept).
struct TFileState {
  std::string Journal;
  bool InvoiceIndex = false;  // INVOICE.CUSTOMER_ID is indexed, and a customer's invoices are found through it
  std::int64_t Customers = 0;
};
// What a statement gives: each row's last column as text, a line each.
std::string QueryText(Corvane::TSQLiteConnection& C, const std::string& Sql) {
  auto Statement = C.CreateStatement();
  Statement->SetSqlText(Sql);
  auto Rows = Statement->ExecuteQuery();
  std::string All;
  while (Rows->Next()) All += Rows->GetFieldValue(Rows->FieldCount() - 1).AsString() + "\n";
  return All;
}

TFileState ReadFile(const std::string& File) {
  Corvane::TSQLiteConnection C(File, {.Journal = Corvane::TSQLiteJournal::AsFound});
  C.Connect();
  const auto Text = [&](const std::string& Sql) { return QueryText(C, Sql); };
  return {
      Text("PRAGMA journal_mode"),
      Text("EXPLAIN QUERY PLAN SELECT * FROM INVOICE WHERE CUSTOMER_ID = 3").find("USING INDEX") != std::string::npos,
      std::stoll(Text("SELECT COUNT(*) FROM CUSTOMER"))};
}

// The demo's file logs ahead and has the invoices indexed by customer; a file made by an
// earlier demo (a rollback journal, no index) gains both when the demo opens it, and keeps
// its rows.
TEST_F(DemoTest, AnEarlierDemosFileGainsTheInvoiceIndexAndLogsAhead) {
  const auto Serve = [&] {
    TDemoProcess Demo({"--port", "0", "--quiet", "--database", File("demo.sqlite")});
    ASSERT_TRUE(Demo.WaitFor([&] { return !ServedUrl(Demo.Out()).empty(); })) << Demo.Out() << Demo.Err();
    EXPECT_EQ(Get(ServedUrl(Demo.Out()) + "/Customer(3)?$expand=Invoices").Status, 200);
    EXPECT_EQ(Demo.Wait(/*Stop=*/true), 0) << Demo.Err();
  };
  Serve();
  TFileState State = ReadFile(File("demo.sqlite"));
  EXPECT_EQ(State.Journal, "wal\n");
  EXPECT_TRUE(State.InvoiceIndex);
  {
    Corvane::TSQLiteConnection Earlier(File("demo.sqlite"), {.Journal = Corvane::TSQLiteJournal::AsFound});
    Earlier.Connect();
    for (const char* Sql : {"DROP INDEX IX_INVOICE_CUSTOMER", "PRAGMA journal_mode = DELETE",
                            "INSERT INTO CUSTOMER (NAME) VALUES ('Kept')"}) {
      auto Statement = Earlier.CreateStatement();
      Statement->SetSqlText(Sql);
      (void)Statement->ExecuteStatement();
    }
  }
  State = ReadFile(File("demo.sqlite"));
  ASSERT_EQ(State.Journal, "delete\n");
  ASSERT_FALSE(State.InvoiceIndex);

  Serve();
  State = ReadFile(File("demo.sqlite"));
  EXPECT_EQ(State.Journal, "wal\n");
  EXPECT_TRUE(State.InvoiceIndex);
  EXPECT_EQ(State.Customers, 9) << "the seeded eight and the one added";
}

TEST_F(DemoTest, QuietLogsNothing) {
  TDemoProcess Demo({"--port", "0", "--quiet", "--database", File("demo.sqlite")});
  ASSERT_TRUE(Demo.WaitFor([&] { return !ServedUrl(Demo.Out()).empty(); })) << Demo.Out() << Demo.Err();
  EXPECT_EQ(Get(ServedUrl(Demo.Out()) + "/Country(1)").Status, 200);
  EXPECT_EQ(Get(ServedUrl(Demo.Out()) + "/Nothing").Status, 404);
  EXPECT_EQ(Demo.Wait(/*Stop=*/true), 0) << Demo.Err();
  EXPECT_EQ(Demo.Err(), "");
}

// SIGTERM while the server is busy on a large file: slow reads of one client running (as
// many as its share) and queued, and another client writing one invoice after another. The demo ends within five
// seconds; every reader has its answer (503 for a read cut short or never started); the
// file is sound, and every write answered 201 is in it whole.
TEST_F(DemoTest, StopsWithinFiveSecondsWithWorkInFlightAndLeavesTheFileSound) {
  {
    TDemoProcess Made({"--port", "0", "--quiet", "--database", File("demo.sqlite")});
    ASSERT_TRUE(Made.WaitFor([&] { return !ServedUrl(Made.Out()).empty(); })) << Made.Out() << Made.Err();
    ASSERT_EQ(Made.Wait(/*Stop=*/true), 0) << Made.Err();
    Corvane::TSQLiteConnection C(File("demo.sqlite"));
    C.Connect();
    auto Statement = C.CreateStatement();
    Statement->SetSqlText(
        "WITH RECURSIVE N(I) AS (SELECT 1000 UNION ALL SELECT I + 1 FROM N WHERE I < 1000999) INSERT INTO INVOICE "
        "(ID, CUSTOMER_ID, TOTAL, ISSUED) SELECT I, 1 + I % 8, I, (SELECT MIN(ISSUED) FROM INVOICE) FROM N");
    (void)Statement->ExecuteStatement();
  }
  TDemoProcess Demo({"--port", "0", "--quiet", "--database", File("demo.sqlite")});
  ASSERT_TRUE(Demo.WaitFor([&] { return !ServedUrl(Demo.Out()).empty(); })) << Demo.Out() << Demo.Err();
  const std::string Api = ServedUrl(Demo.Out());
  const auto Port = static_cast<std::uint16_t>(std::stoi(Api.substr(Api.rfind(':') + 1)));

  // Seconds of work each: hundreds of totals that no invoice has, so no row comes out
  // before the scan's end, and no index helps.
  std::string Filter = "Total eq -1.5";
  for (int I = 2; I <= 1000; ++I) Filter += " or Total eq -" + std::to_string(I) + ".5";
  const std::string Slow = "GET /api/Invoice?$filter=" + Tavik::TTavikUtils::PercentEncode(Filter) +
                           " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
  std::vector<std::unique_ptr<Tavik::Testing::TRawClient>> Readers;
  for (int I = 0; I < 12; ++I) {
    Readers.push_back(std::make_unique<Tavik::Testing::TRawClient>(Port, "127.0.0.2"));
    ASSERT_TRUE(Readers.back()->Send(Slow));
  }
  std::atomic<bool> Ended = false;
  std::map<int, int> Written;  // invoice id -> the status its write got (0: none)
  std::thread Writer([&] {
    for (int Id = 2000000; !Ended; ++Id) {
      Tavik::Testing::TRawClient Client(Port, "127.0.0.4");
      if (!Client.Connected()) break;
      const std::string Body = "{\"Id\": " + std::to_string(Id) + ", \"Total\": " + std::to_string(Id) +
                               ", \"Customer@orvid.ref\": \"Customer(1)\"}";
      (void)Client.Send(
          "POST /api/Invoice HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Type: "
          "application/json\r\nContent-Length: " +
          std::to_string(Body.size()) + "\r\n\r\n" + Body);
      std::string Rest;
      const auto Answers = Tavik::Testing::ParseAnswers(Client.Read(10000), Rest);
      Written[Id] = Answers.empty() ? 0 : Answers.front().Status;
    }
  });
  std::this_thread::sleep_for(1500ms);

  const auto Stopping = std::chrono::steady_clock::now();
  const int ExitCode = Demo.Wait(/*Stop=*/true);
  const auto Took = std::chrono::steady_clock::now() - Stopping;
  Ended = true;
  Writer.join();
  EXPECT_EQ(ExitCode, 0) << Demo.Err();
  EXPECT_LT(Took, 5s) << "the stop waited for the work in flight";

  int Cut = 0;
  for (const auto& Reader : Readers) {
    std::string Rest;
    const auto Answers = Tavik::Testing::ParseAnswers(Reader->Read(2000), Rest);
    ASSERT_EQ(Answers.size(), 1u) << "a reader was left without an answer: " << Rest;
    EXPECT_THAT(Answers.front().Status, ::testing::AnyOf(200, 503));
    Cut += Answers.front().Status == 503 ? 1 : 0;
  }
  EXPECT_GT(Cut, 0);

  Corvane::TSQLiteConnection C(File("demo.sqlite"));
  C.Connect();
  const auto Text = [&](const std::string& Sql) { return QueryText(C, Sql); };
  EXPECT_EQ(Text("PRAGMA integrity_check"), "ok\n");
  int Stored = 0;
  for (const auto& [Id, Status] : Written) {
    SCOPED_TRACE(Id);
    EXPECT_THAT(Status, ::testing::AnyOf(0, 201, 503));
    const std::string Row =
        Text("SELECT CUSTOMER_ID || ' ' || CAST(TOTAL AS INTEGER) FROM INVOICE WHERE ID = " + std::to_string(Id));
    // A write stored is stored whole; one answered 201 is stored. (One that committed
    // just as the stop began may still be answered 503: its answer came too late.)
    if (Status == 201 || !Row.empty()) {
      EXPECT_EQ(Row, "1 " + std::to_string(Id) + "\n");
    }
    Stored += Status == 201 ? 1 : 0;
  }
  EXPECT_GT(Stored, 0) << "nothing was written while the reads ran";
}

}  // namespace
