// The request log over a real socket: one line per request with its status and time, a
// failed request as 500 beside the dispatcher's message, and client bytes that can
// neither forge a line nor flood the log. The console sink keeps lines whole.
#include "http/Tavik.Middleware.RequestLog.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <mutex>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "LoopbackHost.h"
#include "RawClient.h"

namespace Tavik {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;

// Keeps every line; the host's threads log at once.
class TKeptLog final : public ILogEngine {
 public:
  void Log(std::string_view Msg) override {
    const std::lock_guard Guard(FLock);
    FLines.emplace_back(Msg);
  }
  [[nodiscard]] std::vector<std::string> Lines() {
    const std::lock_guard Guard(FLock);
    return FLines;
  }

 private:
  std::mutex FLock;
  std::vector<std::string> FLines;
};

class RequestLogTest : public testing::Test {
 protected:
  void SetUp() override {
    Loopback.Host.Server().SetLogEngine(Log);  // the dispatcher's, for what escapes a module
    auto& Module = Loopback.AddModule<TAnonymousServerModule>("/m", [](THttpServerContext& Context) {
      const std::string& Path = Context.Request().Uri().Path();
      if (Path == "/m/fail") throw std::runtime_error("the handler broke");
      Context.Response().SetStatusCode(Path == "/m/missing" ? 404 : 200);
      Context.Response().Close(Sys::TBytes{'x'});
    });
    Module.AddMiddleware(std::make_shared<TRequestLogMiddleware>(Log));
    Loopback.Start();
  }

  // The lines logged since the last call, once there are Count of them: a line is written
  // when the handling ends, which may be after the client has its answer. Waits at most 10 s.
  std::vector<std::string> NewLines(size_t Count) {
    std::vector<std::string> All = Log->Lines();
    for (const auto Until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
         All.size() < FSeen + Count && std::chrono::steady_clock::now() < Until; All = Log->Lines())
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::vector<std::string> New(All.begin() + static_cast<std::ptrdiff_t>(FSeen), All.end());
    FSeen = All.size();
    return New;
  }

  std::shared_ptr<TKeptLog> Log = std::make_shared<TKeptLog>();
  Testing::TLoopbackHost Loopback;

 private:
  size_t FSeen = 0;
};

TEST_F(RequestLogTest, OneLinePerRequestWithStatusAndTime) {
  const struct {
    const char* Method;
    const char* Path;
    int Status;
    const char* Line;  // a regular expression
  } Cases[] = {
      {"GET", "/m/ok", 200, "GET /m/ok 200 [0-9]+ ms"},
      {"DELETE", "/m/missing?x=%41&y", 404, "DELETE /m/missing\\?x=%41&y 404 [0-9]+ ms"},  // as sent
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Path);
    EXPECT_EQ(Loopback.Send({.Method = C.Method, .Path = C.Path})->StatusCode(), C.Status);
    EXPECT_THAT(NewLines(1), ElementsAre(MatchesRegex(C.Line)));
  }
  // A failed request: the dispatcher answers 500 and logs what was raised.
  EXPECT_EQ(Loopback.Send({.Method = "POST", .Path = "/m/fail"})->StatusCode(), 500);
  EXPECT_THAT(NewLines(2), ElementsAre(MatchesRegex("POST /m/fail 500 [0-9]+ ms"), HasSubstr("the handler broke")));
}

TEST_F(RequestLogTest, ClientBytesNeitherForgeNorFloodALine) {
  const std::string Long(5000, 'a');
  Testing::TRawClient Client(Loopback.Host.Port());
  ASSERT_TRUE(Client.Connected());
  ASSERT_TRUE(Client.Send("GET /m/\xC3\xA9\x7F?" + Long + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
  EXPECT_THAT(Client.Read(10000), HasSubstr(" 200 "));
  const std::vector<std::string> Lines = NewLines(1);
  ASSERT_EQ(Lines.size(), 1u);
  EXPECT_EQ(Lines[0].substr(0, 30), "GET /m/\\xC3\\xA9\\x7F?aaaaaaaaaa");
  EXPECT_THAT(Lines[0], MatchesRegex("GET [^ ]+\\.\\.\\. 200 [0-9]+ ms"));
  EXPECT_LT(Lines[0].size(), 1100u);

  const struct {
    const char* Text;
    const char* Logged;
  } Cases[] = {{"plain", "plain"}, {"two\nlines\r", "two\\x0Alines\\x0D"}, {"tab\there", "tab\\x09here"}, {"", ""}};
  for (const auto& C : Cases) EXPECT_EQ(LoggedText(C.Text, 100), C.Logged) << C.Text;
  EXPECT_EQ(LoggedText("abcdef", 3), "abc...");
}

TEST(FileLogEngine, LinesOfSeveralThreadsStayWhole) {
  std::FILE* File = std::tmpfile();
  ASSERT_NE(File, nullptr);
  {
    TFileLogEngine Engine(File);
    std::vector<std::thread> Threads;
    for (int T = 0; T < 4; ++T)
      Threads.emplace_back([&Engine, T] {
        for (int I = 0; I < 200; ++I) Engine.Log(std::string(100, static_cast<char>('a' + T)));
      });
    for (std::thread& Thread : Threads) Thread.join();
  }
  std::rewind(File);
  char Buffer[256];
  int Lines = 0;
  while (std::fgets(Buffer, sizeof Buffer, File) != nullptr) {
    ++Lines;
    const std::string Line(Buffer);
    ASSERT_EQ(Line.size(), 101u) << Line;
    EXPECT_EQ(Line, std::string(100, Line[0]) + "\n");
  }
  std::fclose(File);
  EXPECT_EQ(Lines, 800);
}

}  // namespace
}  // namespace Tavik
