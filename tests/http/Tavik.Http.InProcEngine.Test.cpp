#include "http/Tavik.Http.InProcEngine.h"

#include <gtest/gtest.h>

#include <thread>

#include "http/Tavik.Http.Client.h"
#include "http/Tavik.InProc.Server.h"

using namespace Tavik;

namespace {

Sys::TBytes Bytes(std::string_view Text) { return Sys::TBytes(Text.begin(), Text.end()); }
std::string Text(const Sys::TBytes& Bytes) { return std::string(Bytes.begin(), Bytes.end()); }

// Registers a server with one module for the duration of a test.
class InProcTest : public ::testing::Test {
 protected:
  // Dropping the server takes its modules along, so a handler from one test cannot answer in the
  // next. Tests that never registered one may still call this, as removing an unknown name has no
  // effect.
  void TearDown() override { TInProcHttpServer::Remove("test"); }
  THttpDispatcher& Dispatcher() { return TInProcHttpServer::Get("test").Dispatcher(); }
  // The first use of Dispatcher() brings the server into being, so a test needs no other setup
  // before it sends.
  void Serve(std::string_view BaseUri, THttpServerProc Proc) {
    Dispatcher().AddModule(std::make_unique<TAnonymousServerModule>(BaseUri, std::move(Proc)));
  }
  THttpClient Client;
};

}  // namespace

TEST(TInProcHttpServer, RegistryIgnoresCase) {
  TInProcHttpServer& Main = TInProcHttpServer::Get("Main");
  EXPECT_EQ(TInProcHttpServer::Find("MAIN"), &Main);
  EXPECT_EQ(&TInProcHttpServer::Get("main"), &Main);
  TInProcHttpServer::Remove("main");
  EXPECT_EQ(TInProcHttpServer::Find("Main"), nullptr);
  TInProcHttpServer::Remove("main");  // nothing left: no effect
  // The default server is an ordinary entry under the name "default", so it is found and removed
  // by name like the others.
  TInProcHttpServer& Default = TInProcHttpServer::Default();
  EXPECT_EQ(TInProcHttpServer::Find("DEFAULT"), &Default);
  TInProcHttpServer::Remove("default");
}

// Only the name "test" is ever used by this fixture, so the host "other" matches nothing. The
// message is compared as well as the type, which is why the exception is caught by hand.
TEST_F(InProcTest, UnknownServerIsReportedBeforeDispatch) {
  try {
    (void)Client.Get("local://other/api");
    FAIL() << "expected EInProcServerNotFoundException";
  } catch (const EInProcServerNotFoundException& E) {
    EXPECT_STREQ(E.what(), "In-process server \"other\" not found");
  }
}

TEST_F(InProcTest, ChunkedAnswerComesBackIntact) {
  Serve("/api", [](THttpServerContext& C) {
    C.Response().SetStatusCode(200);
    C.Response().SetContentType("text/plain");
    C.Response().Content().WriteBuffer("0123456789", 10);
  });
  // Scheme and host are matched without regard to case, so this reaches the server registered as
  // "test"; the path /api/items falls under the module's base /api.
  auto Response = Client.Get("LOCAL://Test/api/items");
  EXPECT_EQ(Response->StatusCode(), 200);
  EXPECT_EQ(Response->StatusReason(), "OK");
  EXPECT_EQ(Response->Headers().Get("transfer-encoding"), "chunked");
  EXPECT_TRUE(Response->Chunked());
  EXPECT_EQ(Response->ContentType(), "text/plain");
  // The handler set no length, so the answer went out chunked and its length is unknown in
  // advance, reported as -1.
  EXPECT_EQ(Response->ContentLength(), -1);
  EXPECT_EQ(Response->ContentAsString(), "0123456789");
}

TEST_F(InProcTest, LargeBodiesTravelBothWaysInSeveralChunks) {
  Serve("/echo", [](THttpServerContext& C) {
    const Sys::TBytes& Body = C.Request().Content();
    C.Response().SetStatusCode(200);
    // Uneven writes: several chunks of at least 16384 bytes, then a short last one.
    for (size_t At = 0; At < Body.size(); At += 1000)
      C.Response().Content().WriteBuffer(Body.data() + At, std::int64_t(std::min<size_t>(1000, Body.size() - At)));
  });
  std::string Payload(100000, '\0');
  // The 26-letter cycle makes lost or swapped pieces visible: 1000 % 26 is 12, so dropping one
  // 1000-byte write would shift all later letters by 12.
  for (size_t I = 0; I < Payload.size(); ++I) Payload[I] = char('a' + I % 26);
  auto Request = Client.CreateRequest();
  Request->SetUri("local://test/echo");
  Request->SetRawMethod("post");
  Request->SetContent(Bytes(Payload));
  auto Response = Client.Send(*Request);
  Request.reset();  // the answer must not depend on the request
  EXPECT_EQ(Text(Response->ContentAsBytes()), Payload);
}

// Closing with the complete bytes lets the length be known before the headers go out, so the
// answer carries length 3 and no chunk framing.
TEST_F(InProcTest, FixedLengthAnswerIsReadUnframed) {
  Serve("/", [](THttpServerContext& C) {
    EXPECT_EQ(C.Request().Method(), "GET");  // an empty method arrives as GET
    EXPECT_EQ(C.Request().Headers().Get("x-custom"), "v");
    C.Response().SetStatusCode(201);
    C.Response().Close(Bytes("abc"));
  });
  auto Request = Client.CreateRequest();
  Request->SetUri("local://test/x");
  Request->Headers().SetValue("X-Custom", "v");
  auto Response = Client.Send(*Request);
  EXPECT_EQ(Response->StatusCode(), 201);
  EXPECT_EQ(Response->ContentLength(), 3);
  EXPECT_FALSE(Response->Chunked());
  EXPECT_EQ(Text(Response->ContentAsBytes()), "abc");
}

// No module covers /nothing, which gives a 404 with an empty body. An exception leaving a handler
// does not reach the client as an exception: it becomes a 500 whose text names the class, without
// its namespace, and the message.
TEST_F(InProcTest, UnroutedAndFailingRequestsAnswerThroughTheDispatcher) {
  Serve("/boom", [](THttpServerContext&) { throw Sys::EConvertError("kaput"); });
  auto Missing = Client.Get("local://test/nothing");
  EXPECT_EQ(Missing->StatusCode(), 404);
  EXPECT_EQ(Missing->ContentAsString(), "");

  auto Failed = Client.Get("local://test/boom");
  EXPECT_EQ(Failed->StatusCode(), 500);
  EXPECT_EQ(Failed->ContentAsString(), "Exception Class: EConvertError \r\nMessage: kaput");
}

TEST_F(InProcTest, MiddlewareWrapsTheModuleEndToEnd) {
  auto Module = std::make_unique<TAnonymousServerModule>("/", [](THttpServerContext& C) {
    C.Response().SetStatusCode(200);
    C.Response().Content().WriteBuffer("body", 4);
  });
  Module->AddMiddleware(std::make_shared<TAnonymousMiddleware>([](THttpServerContext& C, const THttpServerProc& Next) {
    // The callback must be registered before Next runs, since the handler may cause the headers to
    // be sent; it adds its header just before they leave.
    C.Response().OnHeaders([](THttpServerResponse& R) { R.Headers().SetValue("x-wrapped", "yes"); });
    Next(C);
  }));
  Dispatcher().AddModule(std::move(Module));
  auto Response = Client.Get("local://test/");
  EXPECT_EQ(Response->Headers().Get("x-wrapped"), "yes");
  EXPECT_EQ(Response->ContentAsString(), "body");
}

TEST_F(InProcTest, BodyIsTakenOnceAndShortBodiesAreReported) {
  Serve("/short", [](THttpServerContext& C) {
    C.Response().SetStatusCode(200);
    // The handler promises 10 bytes and writes 7, so the client sees the body end 3 bytes early.
    C.Response().SetContentLength(10);
    C.Response().Content().WriteBuffer("1234567", 7);
  });
  auto Response = Client.Get("local://test/short");
  try {
    (void)Response->ContentAsBytes();
    FAIL() << "expected the incomplete-body error";
  } catch (const EHttpEngineException& E) {
    EXPECT_STREQ(E.what(), "HttpEngine Error.\nCould not read complete entity body. Content-length: 10; Bytes read: 7");
  }
  // The failed read has already used up the body, so asking again raises instead of returning the
  // 7 bytes that came.
  EXPECT_THROW((void)Response->ContentAsBytes(), EHttpEngineException);
  EXPECT_THROW((void)Response->ContentAsStream(), EHttpEngineException);
  try {
    (void)Response->ContentAsString();
  } catch (const EHttpEngineException& E) {
    EXPECT_STREQ(E.what(), "HttpEngine Error.\nCannot load response content. It has been already retrieved.");
  }
}

TEST_F(InProcTest, ExactMultipleOf8192WithoutLengthEndsOnAnEmptyRead) {
  Serve("/", [](THttpServerContext& C) {
    C.Response().SetStatusCode(200);
    // 16384 is 2 x 8192, so a reader taking 8192 bytes at a time never sees a short read; with no
    // length given, only a further read returning nothing tells it that the body is over.
    const std::string Body(16384, 'z');
    C.Response().Content().WriteBuffer(Body.data(), std::int64_t(Body.size()));
  });
  auto Response = Client.Get("local://test/");
  EXPECT_EQ(Response->ContentAsBytes().size(), 16384u);
}

TEST_F(InProcTest, HookSeesTheRequestBeforeTheEngineIsChosen) {
  Serve("/", [](THttpServerContext& C) { C.Response().SetStatusCode(204); });
  // The hook swaps an http address whose .invalid host never resolves for a local one. The 204 can
  // only arrive if the engine is picked from the URI as it stands after the hook.
  Client.SetOnSendingRequest([](THttpRequest& R) { R.SetUri("local://test/redirected"); });
  auto Request = Client.CreateRequest();
  Request->SetUri("http://example.invalid/");
  EXPECT_EQ(Client.Send(*Request)->StatusCode(), 204);
}

TEST(THttpRequest, Defaults) {
  THttpRequest R;
  EXPECT_EQ(R.Timeout(), 60000);
  EXPECT_EQ(R.ContentBuffer(), nullptr);
  EXPECT_EQ(R.ContentLength(), 0);
  EXPECT_EQ(R.AsUri(), nullptr);
  R.SetRawMethod("patch");
  EXPECT_EQ(R.Method(), "PATCH");
  THttpClient Client;
  try {
    (void)Client.Send(R);
    FAIL() << "a request without URL must be refused";
  } catch (const EHttpEngineException& E) {
    EXPECT_STREQ(E.what(), "HttpEngine Error.\nUri invalid or not specified");
  }
}

// Error positions count the bytes consumed, including the offending one: in "5;x=1" the semicolon
// is byte 2, and in "5\r\nabcdeXY" the X follows 3 + 5 bytes, so it is byte 9. When the source
// runs out, the position is its full length. The size 80000000000000 is 8 x 16^13 = 2^55 and is
// refused at its 14th digit, before the line ends.
TEST(THttpChunkedReader, DecodesAndReportsExactErrorPositions) {
  struct TCase {
    const char* Why;
    std::string Source;
    const char* Data;   // expected data when no error
    const char* Error;  // expected message, nullptr for none
  };
  const TCase Cases[] = {
      {"one chunk", "5\r\nabcde\r\n0\r\n\r\n", "abcde", nullptr},
      {"two chunks, mixed-case hex", "a\r\n0123456789\r\nB\r\nabcdefghijk\r\n0\r\n\r\n", "0123456789abcdefghijk",
       nullptr},
      {"extension is an invalid size", "5;x=1\r\nabcde\r\n0\r\n\r\n", nullptr, "Invalid chunk size at position 2"},
      {"empty size line", "\r\n", nullptr, "Invalid chunk size at position 1"},
      {"CR without LF after the size", "5\rx", nullptr, "Invalid chunk size at position 3"},
      {"data not followed by CR LF", "5\r\nabcdeXY0\r\n\r\n", nullptr, "Expected CRLF at position 9"},
      {"nothing at all", "", nullptr, "Expected chunked data or size at position 0"},
      {"size line cut short", "5", nullptr, "Expected chunked data or size at position 1"},
      {"no terminating chunk", "2\r\nab\r\n", nullptr, "Expected chunked data or size at position 7"},
      {"size of 2^55", "80000000000000\r\n", nullptr, "Invalid chunk size at position 14"},
      {"zero chunk without its CR LF", "0\r\n", nullptr, "Expected chunked data or size at position 3"},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Why);
    Sys::TStringStream Source(C.Source);
    THttpChunkedReader Reader(Source);
    // Larger than the longest body here, 10 + 11 = 21 bytes, so a single read has to cross the
    // chunks and meet the terminator or the error.
    std::string Got(64, '\0');
    try {
      const std::int64_t N = Reader.Read(Got.data(), std::int64_t(Got.size()));
      Got.resize(size_t(N));
      ASSERT_EQ(C.Error, nullptr) << "no error raised";
      EXPECT_EQ(Got, C.Data);
      // Once the terminating chunk is read, the end is lasting: another read gives 0 and raises
      // nothing.
      EXPECT_EQ(Reader.Read(Got.data(), 1), 0);
    } catch (const EChunkedException& E) {
      ASSERT_NE(C.Error, nullptr) << E.what();
      EXPECT_STREQ(E.what(), C.Error);
    }
  }
}

// The chunk announces 5 bytes and the source holds 2. Those 2 come back as a short read, followed
// by a plain 0, whereas a source ending between chunks raises an error.
TEST(THttpChunkedReader, SourceEndingInsideAChunkDeliversWhatCame) {
  Sys::TStringStream Source("5\r\nab");
  THttpChunkedReader Reader(Source);
  char Buffer[8];
  EXPECT_EQ(Reader.Read(Buffer, 8), 2);
  EXPECT_EQ(Reader.Read(Buffer, 8), 0);
}

TEST(THttpChunkedReader, SmallReadsWalkAcrossChunks) {
  Sys::TStringStream Source("3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n");
  THttpChunkedReader Reader(Source);
  std::string Out;
  // Two bytes do not divide the first chunk of 3, so a read meets the chunk boundary with its
  // buffer half full.
  char Buffer[2];
  for (std::int64_t N; (N = Reader.Read(Buffer, 2)) > 0;) Out.append(Buffer, size_t(N));
  EXPECT_EQ(Out, "abcde");
}

TEST_F(InProcTest, ResponseStreamOnlyMovesForward) {
  Serve("/", [](THttpServerContext& C) { C.Response().Close(Bytes("abcdef")); });
  auto Response = Client.Get("local://test/");
  Sys::TStream& Body = Response->ContentAsStream();
  EXPECT_EQ(Body.Seek(0, Sys::TSeekOrigin::soBeginning), 0);
  char Buffer[4];
  EXPECT_EQ(Body.Read(Buffer, 4), 4);
  EXPECT_EQ(Body.Seek(0, Sys::TSeekOrigin::soCurrent), 4);
  // Seeking to the end neither skips nor reveals the total of 6: it reports the current position,
  // and the 2 unread bytes are still there for the last read.
  EXPECT_EQ(Body.Seek(0, Sys::TSeekOrigin::soEnd), 4);
  // Going back to 0 was accepted while the position was 0; after 4 bytes it would mean rewinding,
  // which is refused.
  EXPECT_THROW(Body.Seek(0, Sys::TSeekOrigin::soBeginning), Sys::EStreamError);
  EXPECT_EQ(Body.Write("x", 1), 0);
  EXPECT_EQ(Body.Read(Buffer, 4), 2);
}

TEST_F(InProcTest, SeveralThreadsShareOneServer) {
  Serve("/echo", [](THttpServerContext& C) {
    C.Response().SetStatusCode(200);
    const std::string& Query = C.Request().Uri().Query();
    C.Response().Content().WriteBuffer(Query.data(), std::int64_t(Query.size()));
  });
  std::vector<std::thread> Threads;
  std::atomic<int> Wrong = 0;
  for (int T = 0; T < 4; ++T)
    Threads.emplace_back([T, &Wrong] {
      THttpClient Own;
      for (int I = 0; I < 200; ++I) {
        // Each of the 800 requests has its own query, such as ?t=2&i=17, so an answer delivered to
        // the wrong thread or request differs from what was sent.
        const std::string Query = "?t=" + std::to_string(T) + "&i=" + std::to_string(I);
        if (Own.Get("local://test/echo" + Query)->ContentAsString() != Query) ++Wrong;
      }
    });
  for (std::thread& Thread : Threads) Thread.join();
  EXPECT_EQ(Wrong, 0);
}
