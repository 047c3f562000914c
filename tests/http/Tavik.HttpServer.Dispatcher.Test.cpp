/*
 * Sends test requests through the dispatcher and checks which module answers, and what the client
 * gets when none matches or one fails. A request goes to the first registered module whose base
 * URI matches, through that module's middleware to its handler. Control then returns to the
 * dispatcher, which turns an escaped error into an answer and a log line. The log engine is shared
 * between test, dispatcher and module, so its lines can be read once the dispatch is over.
 */
#include "http/Tavik.HttpServer.Dispatcher.h"

#include <gtest/gtest.h>

#include "HttpTestHost.h"
#include "http/Tavik.Middleware.RequestLog.h"

using namespace Tavik;
using TavikTest::TTestContext;
using TavikTest::WriteText;

namespace {

// Stores a copy of each message, because the view passed to Log need not outlive the call.
class TRecordingLog final : public ILogEngine {
 public:
  void Log(std::string_view Msg) override { Lines.emplace_back(Msg); }
  std::vector<std::string> Lines;
};

// A module answering its own name.
std::unique_ptr<THttpServerModule> Named(std::string_view BaseUri, std::string Name) {
  // Name is captured by value, since the handler runs long after this function has returned.
  return std::make_unique<TAnonymousServerModule>(BaseUri, [Name](THttpServerContext& C) {
    C.Response().SetStatusCode(200);
    const Sys::TBytes Body(Name.begin(), Name.end());
    C.Response().Close(Body);
  });
}

// Folds the status and the raw body into one text: 200:short is status 200 with the body short,
// and 404: is a 404 with an empty body.
std::string Dispatch(THttpDispatcher& D, const char* Uri) {
  TTestContext C(Uri);
  D.DispatchRequest(C);
  EXPECT_TRUE(C.Response.Closed());
  return std::to_string(C.Response.SentStatus) + ":" + C.Response.Wire;
}

}  // namespace

// Order of registration decides, not the length of the match: /a added first takes /a/b/c although
// /a/b fits better. A more specific module therefore has to be added before the general one.
TEST(THttpDispatcher, FirstMatchingRegistrationWins) {
  THttpDispatcher Short;
  Short.AddModule(Named("/a", "short"));
  Short.AddModule(Named("/a/b", "long"));
  EXPECT_EQ(Dispatch(Short, "http://h/a/b/c"), "200:short");

  THttpDispatcher Long;
  Long.AddModule(Named("/a/b", "long"));
  Long.AddModule(Named("/a", "short"));
  EXPECT_EQ(Dispatch(Long, "http://h/a/b/c"), "200:long");
  EXPECT_EQ(Dispatch(Long, "http://h/a"), "200:short");
  // Matching compares whole segments, so A%20 does not count as /a just because it begins with the
  // same letter.
  EXPECT_EQ(Dispatch(Long, "http://h/A%20"), "404:");

  THttpDispatcher D;
  // Only the path of a base URI takes part: the request goes to host h, not other:9, and still
  // matches. API against api shows that letter case is ignored.
  D.AddModule(Named("http://other:9/API", "api"));
  // A base without a path matches /never as well as /, so the module added after it is not
  // reached, though ModulesInfo still lists it.
  D.AddModule(Named("http://h", "root"));
  D.AddModule(Named("/never", "never"));
  EXPECT_EQ(Dispatch(D, "http://h/api/x?y=1"), "200:api");
  EXPECT_EQ(Dispatch(D, "http://h/never"), "200:root");
  EXPECT_EQ(Dispatch(D, "http://h/"), "200:root");
  EXPECT_EQ(D.ModulesInfo().size(), 3u);

  THttpDispatcher Under;
  // The URI given to AddModule takes the place of the module's own, so /ignored routes nowhere.
  Under.AddModule("/x/y", std::make_unique<TAnonymousServerModule>(
                              "/ignored", [](THttpServerContext& C) { C.Response().SetStatusCode(204); }));
  EXPECT_EQ(Dispatch(Under, "http://h/x/y/z"), "204:");
  EXPECT_EQ(Dispatch(Under, "http://h/ignored"), "404:");
}

TEST(THttpDispatcher, UnansweredRequestsGet400AndUnroutedOnes404) {
  THttpDispatcher D;
  // The handler sets no status and writes nothing, so the client sees the status a response starts
  // out with, 400.
  D.AddModule(std::make_unique<TAnonymousServerModule>("/quiet", [](THttpServerContext&) {}));
  TTestContext Quiet("http://h/quiet");
  D.DispatchRequest(Quiet);
  EXPECT_EQ(Quiet.Response.SentStatus, 400);
  EXPECT_EQ(Quiet.Response.StatusReason(), "Bad Request");
  EXPECT_EQ(Quiet.Response.Headers().Get("content-length"), "0");

  TTestContext Lost("http://h/elsewhere");
  D.DispatchRequest(Lost);
  EXPECT_EQ(Lost.Response.SentStatus, 404);
  EXPECT_EQ(Lost.Response.Headers().Get("content-length"), "0");
  EXPECT_EQ(Lost.Response.Wire, "");
}

TEST(THttpDispatcher, EscapedErrorsBecomeA500TextAnswer) {
  struct TCase {
    const char* Why;
    std::function<void()> Raise;
    const char* ClassName;
    const char* Message;
  };
  // A standard exception is reported under a framework class name, and a thrown int, which carries
  // no text, gets a general name and message.
  const TCase Cases[] = {
      {"system exception", [] { throw Sys::EConvertError("bad value"); }, "EConvertError", "bad value"},
      {"standard exception", [] { throw std::out_of_range("index"); }, "EArgumentOutOfRangeException", "index"},
      {"not an exception at all", [] { throw 42; }, "Exception", "Unknown exception"},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Why);
    auto Log = std::make_shared<TRecordingLog>();
    THttpDispatcher D;
    D.SetLogEngine(Log);
    D.AddModule(std::make_unique<TAnonymousServerModule>("/", [&](THttpServerContext& Ctx) {
      // Headers set before the failure describe an answer that is no longer sent, so they must be
      // gone from the 500.
      Ctx.Response().Headers().SetValue("x-stale", "1");
      C.Raise();
    }));
    TTestContext Context;
    D.DispatchRequest(Context);
    // The space before the line break belongs to the format. For the first case the body is 17 +
    // 13 + 12 + 9 = 51 bytes, and content-length must say the same.
    const std::string Body = std::string("Exception Class: ") + C.ClassName + " \r\nMessage: " + C.Message;
    EXPECT_EQ(Context.Response.SentStatus, 500);
    EXPECT_EQ(Context.Response.StatusReason(), "Internal Server Error");
    EXPECT_EQ(Context.Response.Wire, Body);
    EXPECT_EQ(Context.Response.Headers().Get("content-type"), "text/plain");
    EXPECT_EQ(Context.Response.ContentLength(), std::int64_t(Body.size()));
    EXPECT_FALSE(Context.Response.Headers().Exists("x-stale"));
    ASSERT_EQ(Log->Lines.size(), 1u);
    EXPECT_EQ(Log->Lines[0], std::string("Exception on process requesting. ") + C.ClassName + ": " + C.Message);
  }
}

// A request whose client left (or whose host stops) fails at its next write: logged as
// stopped, not as a fault of the server's, and answered 503 should anyone still read it.
TEST(THttpDispatcher, AFailureOfAStoppedRequestIsNoServerError) {
  auto Log = std::make_shared<TRecordingLog>();
  THttpDispatcher D;
  D.SetLogEngine(Log);
  std::stop_source Stop;
  auto Module = std::make_unique<TAnonymousServerModule>("/", [&](THttpServerContext&) {
    // Stopping from inside the handler guarantees that the token is already set when the exception
    // reaches the dispatcher; the same error without a stop would be a 500.
    Stop.request_stop();
    throw Sys::EWriteError();
  });
  Module->AddMiddleware(std::make_shared<TRequestLogMiddleware>(Log));
  D.AddModule(std::move(Module));
  TTestContext C;
  C.Request.SetStopToken(Stop.get_token());
  D.DispatchRequest(C);
  EXPECT_EQ(C.Response.SentStatus, 503);
  EXPECT_EQ(C.Response.Wire, "");
  ASSERT_EQ(Log->Lines.size(), 2u);
  // rfind with position 0 can match only at the start, so this is a prefix test that leaves the
  // rest of the line free. The middleware's line comes first because the error passes through it
  // before the dispatcher catches it.
  EXPECT_EQ(Log->Lines[0].rfind("GET / 503 ", 0), 0u) << Log->Lines[0];  // the request log's line
  EXPECT_EQ(Log->Lines[1].rfind("Request stopped: its client left or the server stops. EWriteError: ", 0), 0u)
      << Log->Lines[1];
}

TEST(THttpDispatcher, DetailedErrorsCanBeSwitchedOff) {
  THttpDispatcher D;
  EXPECT_TRUE(D.DetailedErrorResponse());
  D.SetDetailedErrorResponse(false);
  // With details off, neither the class name nor the message may reach the client: the 500 goes
  // out with an empty body.
  D.AddModule(
      std::make_unique<TAnonymousServerModule>("/", [](THttpServerContext&) { throw Sys::EConvertError("secret"); }));
  TTestContext C;
  D.DispatchRequest(C);
  EXPECT_EQ(C.Response.SentStatus, 500);
  EXPECT_EQ(C.Response.Wire, "");
  EXPECT_EQ(C.Response.Headers().Get("content-length"), "0");
}

TEST(THttpDispatcher, ErrorAfterPartOfAChunkedBodyOnlyClosesIt) {
  auto Log = std::make_shared<TRecordingLog>();
  THttpDispatcher D;
  D.SetLogEngine(Log);
  D.AddModule(std::make_unique<TAnonymousServerModule>("/", [](THttpServerContext& C) {
    C.Response().SetStatusCode(200);
    // A minimum of 1 sends the 7 bytes to the host at once, headers included. The later error can
    // then no longer change the status, and all that is left is to end the body with the zero
    // chunk and log the error.
    C.Response().SetMinChunkSize(1);
    WriteText(C.Response(), "partial");
    throw Sys::EConvertError("late");
  }));
  TTestContext C;
  D.DispatchRequest(C);
  EXPECT_EQ(C.Response.SentStatus, 200);
  EXPECT_EQ(C.Response.Wire, "7\r\npartial\r\n0\r\n\r\n");
  EXPECT_TRUE(C.Response.Closed());
  EXPECT_EQ(Log->Lines.size(), 1u);
}

TEST(THttpDispatcher, MiddlewareAnsweringItselfIsNotClosedAgain) {
  THttpDispatcher D;
  // The middleware below does not call its next procedure, so reaching this handler means the
  // chain was not cut short.
  auto M = std::make_unique<TAnonymousServerModule>("/", [](THttpServerContext&) { FAIL() << "handler must not run"; });
  M->AddMiddleware(std::make_shared<TAnonymousMiddleware>([](THttpServerContext& C, const THttpServerProc&) {
    C.Response().SetStatusCode(401);
    C.Response().Close();
  }));
  D.AddModule(std::move(M));
  EXPECT_EQ(Dispatch(D, "http://h/x"), "401:");
}

// AddModule hands over the engine set at that moment, and a later SetLogEngine does not reach
// modules already added. Set the engine first if the modules are to log.
TEST(THttpDispatcher, ModulesReceiveTheLogEngineCurrentWhenAdded) {
  THttpDispatcher D;
  auto First = std::make_shared<TRecordingLog>();
  D.AddModule(Named("/before", "b"));
  D.SetLogEngine(First);
  D.AddModule(Named("/after", "a"));
  EXPECT_EQ(D.ModulesInfo()[0]->Module().GetLogEngine(), nullptr);
  EXPECT_EQ(D.ModulesInfo()[1]->Module().GetLogEngine(), First);
}
