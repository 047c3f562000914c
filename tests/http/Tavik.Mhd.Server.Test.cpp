// The libmicrohttpd host: the raw request target reaches the pipeline undecoded, bodies
// are capped, unusable Host headers are not trusted or answered 400, failures stay inside
// the host; and under hostile clients: framing a proxy could read differently is refused,
// slow and numerous clients (slow headers, trickling bodies) cannot lock others out, long
// answers stream with bounded memory, and slow handlers hold up no other connection.
#include "http/Tavik.Mhd.Server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "LoopbackHost.h"
#include "RawClient.h"
#include "TextPattern.h"
#include "http/Tavik.HeldBody.h"
#include "http/Tavik.Mhd.Adapter.h"
#include "http/Tavik.Middleware.Compress.h"
#include "http/Tavik.Module.Static.h"

namespace Tavik {
namespace {

using Testing::ParseAnswers;
using Testing::Pattern;
using Testing::TLoopbackHost;
using Testing::TRawAnswer;
using Testing::TRawClient;
using namespace std::chrono_literals;

TEST(MhdHttpServer, RawRequestTargetAndHost) {
  TLoopbackHost Loopback;
  Loopback.AddModule<TAnonymousServerModule>("/raw", [](THttpServerContext& Context) {
    THttpServerRequest& Request = Context.Request();
    std::string Seen = Request.RawUri();
    for (const std::string& Segment : Request.Uri().Segments()) Seen += "|" + Segment;
    Context.Response().SetStatusCode(200);
    Context.Response().Close(Sys::TBytes(Seen.begin(), Seen.end()));
  });
  Loopback.Start();
  const std::string Base = Loopback.Host.BaseUrl();
  const std::string Authority = Base.substr(7);

  // One decoding only: %2F stays inside its segment, %2541 stays "%41" once decoded.
  EXPECT_EQ(Loopback.Get("/raw/a%2Fb/%2541?x=%41")->ContentAsString(), Base + "/raw/a%2Fb/%2541?x=%41|raw|a/b|%41");
  // A Host header that would reshape the URI is replaced by the bound address.
  auto Forged = Loopback.Send({.Path = "/raw/x", .Headers = {{"Host", "evil/raw/../y"}}});
  EXPECT_EQ(Forged->ContentAsString(), "http://" + Authority + "/raw/x|raw|x");
  auto Named = Loopback.Send({.Path = "/raw/x", .Headers = {{"Host", "api.example:81"}}});
  EXPECT_EQ(Named->ContentAsString(), "http://api.example:81/raw/x|raw|x");
}

// A Host that makes no URI (a port past 65535, an unclosed IPv6 literal) is the client's
// mistake: 400, no handler, nothing of the server's internals in the answer.
TEST(MhdHttpServer, UnusableHostIsABadRequest) {
  TLoopbackHost Loopback;
  std::atomic<int> Calls = 0;
  Loopback.AddModule<TAnonymousServerModule>("/raw", [&Calls](THttpServerContext& Context) {
    ++Calls;
    Context.Response().SetStatusCode(200);
  });
  Loopback.Start();
  for (const char* Host : {"api.example:70000", "[::1", "[::1]:65536", "h:99999999999999999999"}) {
    SCOPED_TRACE(Host);
    auto Answer = Loopback.Send({.Path = "/raw/x", .Headers = {{"Host", Host}}});
    EXPECT_EQ(Answer->StatusCode(), 400);
    EXPECT_EQ(Answer->ContentAsString().find("Exception"), std::string::npos);
  }
  EXPECT_EQ(Calls, 0);
  EXPECT_EQ(Loopback.Get("/raw/x")->StatusCode(), 200) << "the host keeps serving";
}

TEST(MhdHttpServer, RequestBodiesAreCapped) {
  TLoopbackHost Loopback;
  Loopback.Host.SetMaxRequestBodyBytes(10);
  std::atomic<int> Calls = 0;
  Loopback.AddModule<TAnonymousServerModule>("/upload", [&Calls](THttpServerContext& Context) {
    ++Calls;
    Context.Response().SetStatusCode(200);
    Context.Response().Close(Context.Request().Content());
  });
  Loopback.Start();
  auto Fits = Loopback.Send({.Method = "POST", .Path = "/upload", .Body = "0123456789"});
  EXPECT_EQ(Fits->StatusCode(), 200);
  EXPECT_EQ(Fits->ContentAsString(), "0123456789");
  auto TooLarge = Loopback.Send({.Method = "POST", .Path = "/upload", .Body = "0123456789X"});
  EXPECT_EQ(TooLarge->StatusCode(), 413);
  EXPECT_EQ(Calls, 1);
}

TEST(MhdHttpServer, ErrorsAndEmptyAnswers) {
  TLoopbackHost Loopback;
  Loopback.AddModule<TAnonymousServerModule>("/boom",
                                             [](THttpServerContext&) { throw Sys::EConvertError("no such thing"); });
  Loopback.AddModule<TAnonymousServerModule>(
      "/empty", [](THttpServerContext& Context) { Context.Response().SetStatusCode(204); });
  Loopback.Start();
  auto Boom = Loopback.Get("/boom");
  EXPECT_EQ(Boom->StatusCode(), 500);
  EXPECT_EQ(Boom->ContentType(), "text/plain");
  EXPECT_EQ(Boom->ContentAsString(), "Exception Class: EConvertError \r\nMessage: no such thing");
  auto Empty = Loopback.Get("/empty");
  EXPECT_EQ(Empty->StatusCode(), 204);
  EXPECT_TRUE(Empty->ContentAsBytes().empty());
  // The host keeps serving after both.
  EXPECT_EQ(Loopback.Get("/nowhere")->StatusCode(), 404);
}

TEST(MhdHttpServer, ConcurrentExchangesStayApart) {
  TLoopbackHost Loopback;
  Loopback.Host.SetThreadPoolSize(4);
  Loopback.AddModule<TAnonymousServerModule>("/echo", [](THttpServerContext& Context) {
    Context.Response().SetStatusCode(200);
    Context.Response().Close(Context.Request().Content());
  });
  Loopback.Start();
  std::atomic<int> Mismatches = 0;
  std::vector<std::thread> Clients;
  for (int Client = 0; Client < 6; ++Client) {
    Clients.emplace_back([&, Client] {
      TNativeHttpEngine Engine;  // one engine per thread
      for (int I = 0; I < 20; ++I) {
        const std::string Body = std::to_string(Client) + ":" + std::to_string(I) + std::string(Client * 1000, '.');
        auto Request = Engine.CreateRequest();
        Request->SetRawMethod("POST");
        Request->SetUri(Loopback.Url("/echo"));
        Request->SetContent(Sys::TBytes(Body.begin(), Body.end()));
        if (Engine.Send(*Request)->ContentAsString() != Body) ++Mismatches;
      }
    });
  }
  for (std::thread& T : Clients) T.join();
  EXPECT_EQ(Mismatches, 0);
}

TEST(MhdHttpServer, SettingsAndRestart) {
  TMhdHttpServer Server;
  Server.SetAddress("localhost:80");
  EXPECT_THROW(Server.Start(), EMhdServerAddressError);

  Server.SetAddress("127.0.0.1");
  Server.Start();
  const std::uint16_t Port = Server.Port();
  EXPECT_NE(Port, 0);
  EXPECT_THROW(Server.SetPort(1), Sys::EAssertionFailed);  // settings change only while stopped
  Server.Stop();
  EXPECT_FALSE(Server.Active());

  TMhdHttpServer Second;  // the port is free again once stopped
  Second.SetPort(Port);
  EXPECT_NO_THROW(Second.CheckAddress());
  Second.Start();
  EXPECT_EQ(Second.Port(), Port);
  // The port is taken: told with its reason, by the check before anything else and by Start.
  const std::string Taken =
      "Cannot start the HTTP server on 127.0.0.1:" + std::to_string(Port) + ": address already in use";
  for (const auto& Attempt :
       {std::function<void()>([&] { Server.CheckAddress(); }), std::function<void()>([&] { Server.Start(); })}) {
    try {
      Attempt();
      ADD_FAILURE() << "the port is taken";
    } catch (const EMhdServerStartError& E) {
      EXPECT_EQ(std::string(E.what()), Taken);
    }
  }
  EXPECT_FALSE(Server.Active());
  Server.SetAddress("localhost:80");
  EXPECT_THROW(Server.CheckAddress(), EMhdServerAddressError);
}

// A single thread is the daemon's own thread without a pool: it serves, and the library
// has nothing to warn about on standard error.
TEST(MhdHttpServer, OneThreadServesWithoutAWarning) {
  TLoopbackHost Loopback;
  Loopback.Host.SetThreadPoolSize(1);
  Loopback.AddModule<TAnonymousServerModule>("/one", [](THttpServerContext& Context) {
    Context.Response().SetStatusCode(200);
    Context.Response().Close(Sys::TBytes{'o', 'k'});
  });
  std::FILE* Captured = std::tmpfile();
  ASSERT_NE(Captured, nullptr);
  std::fflush(stderr);
  const int Saved = ::dup(STDERR_FILENO);
  ::dup2(::fileno(Captured), STDERR_FILENO);
  Loopback.Start();
  std::fflush(stderr);
  ::dup2(Saved, STDERR_FILENO);
  ::close(Saved);
  std::string Written(4096, '\0');
  std::rewind(Captured);
  Written.resize(std::fread(Written.data(), 1, Written.size(), Captured));
  std::fclose(Captured);
  EXPECT_EQ(Written, "");
  for (int I = 0; I < 3; ++I) EXPECT_EQ(Loopback.Get("/one")->ContentAsString(), "ok");
}

// --- Hostile clients, over raw sockets.

// One answer read from Client, returned as soon as it is complete (a stray byte after
// it would still show within 50 ms), or at the end of the stream, or after Limit. Fails
// the test when anything else came: a second answer, or bytes that are none.
TRawAnswer ReadOneAnswer(TRawClient& Client, std::chrono::milliseconds Limit, bool NoBody = false) {
  std::string Got;
  std::string Rest;
  std::vector<TRawAnswer> Answers;
  for (const auto Until = std::chrono::steady_clock::now() + Limit; std::chrono::steady_clock::now() < Until;) {
    Got += Client.Read(50);
    Answers = ParseAnswers(Got, Rest, NoBody);
    if (Client.Closed() || (!Answers.empty() && Rest.empty())) break;
  }
  Answers = ParseAnswers(Got += Client.Read(50), Rest, NoBody);
  EXPECT_EQ(Answers.size(), 1u);
  EXPECT_EQ(Rest, "");
  return Answers.empty() ? TRawAnswer{} : Answers.front();
}

std::string RequestFor(std::string_view Method, std::string_view Path, std::string_view Extra = "") {
  return std::string(Method) + " " + std::string(Path) + " HTTP/1.1\r\nHost: x\r\n" + std::string(Extra) + "\r\n";
}

void AddHello(TLoopbackHost& Loopback) {
  Loopback.AddModule<TAnonymousServerModule>("/hello", [](THttpServerContext& Context) {
    Context.Response().SetStatusCode(200);
    Context.Response().Close(Sys::TBytes{'h', 'i'});
  });
}

// A gate a handler waits at until the test opens it.
class TGate {
 public:
  void Open() {
    std::lock_guard Lock(FLock);
    FOpen = true;
    FChanged.notify_all();
  }
  bool WaitFor(std::chrono::milliseconds Limit) {
    std::unique_lock Lock(FLock);
    return FChanged.wait_for(Lock, Limit, [this] { return FOpen; });
  }

 private:
  std::mutex FLock;
  std::condition_variable FChanged;
  bool FOpen = false;
};

void WritePattern(THttpServerResponse& Response, std::size_t From, std::size_t Count) {
  constexpr std::size_t Piece = 64 * 1024;
  for (std::size_t Done = 0; Done < Count; Done += Piece) {
    const std::string Text = Pattern(From + Done, std::min(Piece, Count - Done));
    Response.Content().WriteText(Text);
  }
}

// Reads Count bytes from Client in pieces, pausing between them, as a slow reader does.
std::string ReadSlowly(TRawClient& Client, std::size_t Count, std::chrono::milliseconds Pause) {
  std::string Got;
  while (Got.size() < Count && !Client.Closed()) {
    const std::string Piece = Client.Read(2000, std::min<std::size_t>(256 * 1024, Count - Got.size()));
    if (Piece.empty()) break;
    Got += Piece;
    std::this_thread::sleep_for(Pause);
  }
  return Got;
}

// Waits until Done holds, at most Limit; returns whether it does.
bool WaitUntil(const std::function<bool()>& Done, std::chrono::milliseconds Limit) {
  for (const auto Until = std::chrono::steady_clock::now() + Limit; !Done();) {
    if (std::chrono::steady_clock::now() >= Until) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

TEST(MhdHttpServer, RefusesFramingAProxyCouldReadDifferently) {
  TLoopbackHost Loopback;
  std::atomic<int> Calls = 0;
  Loopback.AddModule<TAnonymousServerModule>("/echo", [&Calls](THttpServerContext& Context) {
    ++Calls;
    Context.Response().SetStatusCode(200);
    Context.Response().Close(Context.Request().Content());
  });
  Loopback.Start();
  // A request the server must never answer, hidden where a proxy in front would see body.
  const std::string Hidden = "GET /echo/hidden HTTP/1.1\r\nHost: x\r\n\r\n";
  const std::string Post = "POST /echo HTTP/1.1\r\nHost: x\r\n";
  struct TCase {
    const char* Why;
    std::string Request;
    int Status;
    bool Closes;  // the server ends the connection after its one answer
    int Calls;    // times the handler ran
    const char* Body;
  };
  const TCase Cases[] = {
      {"two lengths, the second hiding a request", Post + "Content-Length: 0\r\nContent-Length: 40\r\n\r\n" + Hidden,
       400, true, 0, ""},
      {"a length beside chunks", Post + "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n" + Hidden,
       400, true, 0, ""},
      {"a negative length", Post + "Content-Length: -5\r\n\r\n", 400, true, 0, ""},
      {"a signed length", Post + "Content-Length: +0\r\n\r\n", 400, true, 0, ""},
      {"a list for a length", Post + "Content-Length: 0, 40\r\n\r\n" + Hidden, 400, true, 0, ""},
      {"an unknown coding", Post + "Transfer-Encoding: xchunked\r\n\r\n0\r\n\r\n", 501, true, 0, ""},
      {"a coding under the chunks", Post + "Transfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n", 501, true, 0, ""},
      {"identity is no transfer coding", Post + "Transfer-Encoding: identity\r\n\r\n", 501, true, 0, ""},
      {"chunks applied twice", Post + "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 400,
       true, 0, ""},
      {"a blank before the colon", Post + "Transfer-Encoding : chunked\r\nContent-Length: 3\r\n\r\nabc", 400, true, 0,
       ""},
      {"HTTP/1.1 without Host", "GET /echo HTTP/1.1\r\n\r\n", 400, true, 0, ""},
      {"two Host fields", "GET /echo HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", 400, true, 0, ""},
      {"a NUL in the target", std::string("GET /echo/a\0b HTTP/1.1\r\nHost: x\r\n\r\n", 36), 400, true, 0, ""},
      {"a NUL in the method", std::string("G\0ET /echo HTTP/1.1\r\nHost: x\r\n\r\n", 33), 400, true, 0, ""},
      {"one length given twice is one length", Post + "Content-Length: 3\r\nContent-Length: 3\r\n\r\nabc", 200, false,
       1, "abc"},
      {"chunks named in any case", Post + "Transfer-Encoding: Chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n", 200, false, 1,
       "abc"},
      {"HTTP/1.0 needs no Host", "POST /echo HTTP/1.0\r\nContent-Length: 2\r\n\r\nok", 200, true, 1, "ok"},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Why);
    const int Before = Calls;
    TRawClient Client(Loopback.Host.Port());
    ASSERT_TRUE(Client.Send(C.Request));
    // The answer comes at once, not when the idle time-out (30 s) ends the connection.
    const TRawAnswer Answer = ReadOneAnswer(Client, 5000ms);
    EXPECT_EQ(Answer.Status, C.Status);
    EXPECT_EQ(Answer.Body, C.Body);
    EXPECT_EQ(Client.Read(C.Closes ? 5000 : 100), "");
    EXPECT_EQ(Client.Closed(), C.Closes);
    EXPECT_EQ(Calls - Before, C.Calls);
  }
}

TEST(MhdHttpServer, HeadAnswersCarryTheHeadersOfGet) {
  const auto Folder = std::filesystem::temp_directory_path() / ("tavik-head-" + std::to_string(::getpid()));
  std::filesystem::create_directories(Folder);
  std::ofstream(Folder / "page.txt", std::ios::binary) << std::string(5000, 'p');
  TLoopbackHost Loopback;
  auto& Files = Loopback.AddModule<TStaticModule>("/files", Folder.string());
  Files.AddMiddleware(std::make_shared<TCompressMiddleware>());
  Loopback.AddModule<TAnonymousServerModule>("/text", [](THttpServerContext& Context) {
    Context.Response().SetStatusCode(200);
    Context.Response().SetContentType("text/plain");
    Context.Response().Content().WriteText("hello");  // no length: the pipeline chunks it
  });
  std::atomic<int> BytesTaken = 0;
  Loopback.AddModule<TAnonymousServerModule>("/bytes", [&](THttpServerContext& Context) {
    Context.Response().SetStatusCode(200);
    Sys::TBytes Body(70000, 'b');  // handed over whole, not copied
    Context.Response().SetContentLength(std::int64_t(Body.size()));
    if (Context.Response().TrySendBytes(Body)) ++BytesTaken;
  });
  Loopback.Start();
  struct TCase {
    const char* Why;
    const char* Path;
    const char* Extra;
  };
  const TCase Cases[] = {
      {"a compressed file", "/files/page.txt", "Accept-Encoding: gzip\r\n"},
      {"a plain file", "/files/page.txt", ""},
      {"a small body without length", "/text", ""},
      {"a body handed over whole", "/bytes", ""},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Why);
    TRawClient Get(Loopback.Host.Port());
    Get.Send(RequestFor("GET", C.Path, C.Extra));
    TRawAnswer GetAnswer = ReadOneAnswer(Get, 2000ms);
    TRawClient Head(Loopback.Host.Port());
    Head.Send(RequestFor("HEAD", C.Path, C.Extra));
    TRawAnswer HeadAnswer = ReadOneAnswer(Head, 2000ms, true);
    EXPECT_EQ(HeadAnswer.Status, GetAnswer.Status);
    // The same fields; a HEAD answer may leave out a length only the body would tell.
    for (const auto& [Name, Value] : GetAnswer.Headers) {
      if (Name == "date" || Name == "transfer-encoding") continue;
      if (Name == "content-length" && HeadAnswer.Headers.count(Name) == 0) continue;
      EXPECT_EQ(HeadAnswer.Headers[Name], Value) << Name;
    }
    if (std::string_view(C.Path) == "/bytes") {
      EXPECT_EQ(GetAnswer.Body, std::string(70000, 'b'));
    }
  }
  EXPECT_EQ(BytesTaken, 2) << "the host takes the bytes of a GET and of a HEAD";
  std::filesystem::remove_all(Folder);
}

TEST(MhdHttpServer, OneAddressCannotTakeEveryConnection) {
  TLoopbackHost Loopback;
  Loopback.Host.SetMaxConnections(16);
  Loopback.Host.SetMaxConnectionsPerAddress(4);
  AddHello(Loopback);
  Loopback.Start();
  // Forty clients of one address begin a request and never end it.
  std::vector<std::unique_ptr<TRawClient>> Slow;
  for (int I = 0; I < 40; ++I) {
    Slow.push_back(std::make_unique<TRawClient>(Loopback.Host.Port(), "127.0.0.2"));
    Slow.back()->Send("GET /hello HTTP/1.1\r\nHo");
  }
  // Those past the limit are closed at once; the first four stay open.
  int Closed = 0;
  for (const auto Until = std::chrono::steady_clock::now() + 5s;
       Closed < 36 && std::chrono::steady_clock::now() < Until;) {
    std::this_thread::sleep_for(50ms);
    Closed = 0;
    for (const auto& Client : Slow) {
      (void)Client->Read(0);
      Closed += Client->Closed() ? 1 : 0;
    }
  }
  EXPECT_EQ(Closed, 36);
  TRawClient Fresh(Loopback.Host.Port());
  Fresh.Send(RequestFor("GET", "/hello"));
  EXPECT_EQ(ReadOneAnswer(Fresh, 2000ms).Body, "hi");
}

TEST(MhdHttpServer, TricklingBytesDoNotExtendTheHeaderDeadline) {
  TLoopbackHost Loopback;
  Loopback.Host.SetRequestHeaderTimeoutSeconds(1);
  AddHello(Loopback);
  Loopback.Start();
  TRawClient Slow(Loopback.Host.Port());
  const std::string Request = RequestFor("GET", "/hello", "X-Pad: " + std::string(100, 'a') + "\r\n");
  const auto Began = std::chrono::steady_clock::now();
  // One byte every 100 ms, well within the 30 s idle time-out, never the last one.
  for (std::size_t Sent = 0; Sent + 1 < Request.size() && !Slow.Closed(); ++Sent) {
    if (!Slow.Send(Request.substr(Sent, 1))) break;
    (void)Slow.Read(100);
  }
  EXPECT_TRUE(Slow.Closed());
  EXPECT_LT(std::chrono::steady_clock::now() - Began, 5s);

  // The deadline counts from the previous answer, so a connection in use lives on.
  TRawClient Steady(Loopback.Host.Port());
  for (int Round = 0; Round < 3; ++Round) {
    SCOPED_TRACE(Round);
    Steady.Send(RequestFor("GET", "/hello"));
    EXPECT_EQ(ReadOneAnswer(Steady, 2000ms).Body, "hi");
    std::this_thread::sleep_for(600ms);
  }
  EXPECT_FALSE(Steady.Closed());
}

// Three slow clients fill the host: each new connection that takes the last slot cuts the
// client that has owed its headers the longest, so a new client is served at once, and
// the slow ones are all gone by their deadline.
TEST(MhdHttpServer, AFullHostCutsItsSlowestClientsForNewOnes) {
  TLoopbackHost Loopback;
  Loopback.Host.SetThreadPoolSize(1);
  Loopback.Host.SetMaxConnections(3);
  Loopback.Host.SetMaxConnectionsPerAddress(0);
  Loopback.Host.SetRequestHeaderTimeoutSeconds(1);
  AddHello(Loopback);
  Loopback.Start();
  std::vector<std::unique_ptr<TRawClient>> Slow;
  for (const char* Address : {"127.0.0.2", "127.0.0.3", "127.0.0.4"}) {
    Slow.push_back(std::make_unique<TRawClient>(Loopback.Host.Port(), Address));
    Slow.back()->Send("GET /hello HTTP/1.1\r\nHo");
  }
  std::this_thread::sleep_for(200ms);
  TRawClient Waiting(Loopback.Host.Port());
  Waiting.Send(RequestFor("GET", "/hello"));
  EXPECT_EQ(ReadOneAnswer(Waiting, 2000ms).Body, "hi");
  for (const auto& Client : Slow) {
    (void)Client->Read(1000);
    EXPECT_TRUE(Client->Closed());
  }
}

// Three clients that stopped reading their long answers fill the host: each connection
// that takes the last slot cuts the one stalled longest, so a new client is served at
// once, well before the stall time would cut them, and the last reader to come is kept.
TEST(MhdHttpServer, AFullHostCutsItsStalledReadersForNewOnes) {
  TLoopbackHost Loopback;
  Loopback.Host.SetThreadPoolSize(1);
  Loopback.Host.SetMaxConnections(3);
  Loopback.Host.SetMaxConnectionsPerAddress(0);
  Loopback.Host.SetResponseStallTimeoutSeconds(60);
  Loopback.AddModule<TAnonymousServerModule>("/big", [](THttpServerContext& Context) {
    Context.Response().SetStatusCode(200);
    WritePattern(Context.Response(), 0, 8 << 20);
  });
  AddHello(Loopback);
  Loopback.Start();
  std::vector<std::unique_ptr<TRawClient>> Stalled;
  for (const char* Address : {"127.0.0.2", "127.0.0.3", "127.0.0.4"}) {
    Stalled.push_back(std::make_unique<TRawClient>(Loopback.Host.Port(), Address, 4096));
    Stalled.back()->Send(RequestFor("GET", "/big"));
    EXPECT_FALSE(Stalled.back()->Read(2000, 1).empty()) << "the answer started";
    std::this_thread::sleep_for(1100ms);  // the host sees that the client takes nothing
  }
  TRawClient Fresh(Loopback.Host.Port(), "127.0.0.5");
  Fresh.Send(RequestFor("GET", "/hello"));
  EXPECT_EQ(ReadOneAnswer(Fresh, 2000ms).Body, "hi");
  for (std::size_t I = 0; I < Stalled.size(); ++I) {
    SCOPED_TRACE(I);
    while (!Stalled[I]->Closed() && !Stalled[I]->Read(500).empty()) {
    }
    EXPECT_EQ(Stalled[I]->Closed(), I < 2);
  }
}

// Full POST headers announcing a long body, then a byte now and then: the host cuts such
// bodies at the end of their first window, while a new client is served; so it does a
// body that came fast at first and then trickles (what it brought before earns it no
// time); a long body that keeps the minimum rate goes on past many windows.
TEST(MhdHttpServer, TricklingBodiesAreCutAtTheirDeadline) {
  TLoopbackHost Loopback;
  Loopback.Host.SetThreadPoolSize(1);
  Loopback.Host.SetMaxConnections(5);
  Loopback.Host.SetMaxConnectionsPerAddress(0);
  Loopback.Host.SetRequestBodyTimeoutSeconds(1);
  Loopback.Host.SetMinRequestBodyBytesPerSecond(1024);
  AddHello(Loopback);
  Loopback.AddModule<TAnonymousServerModule>("/upload", [](THttpServerContext& Context) {
    Context.Response().SetStatusCode(200);
    const std::string Size = std::to_string(Context.Request().Content().size());
    Context.Response().Close(Sys::TBytes(Size.begin(), Size.end()));
  });
  Loopback.Start();
  std::vector<std::unique_ptr<TRawClient>> Slow;
  for (const char* Address : {"127.0.0.2", "127.0.0.3", "127.0.0.4"}) {
    Slow.push_back(std::make_unique<TRawClient>(Loopback.Host.Port(), Address));
    Slow.back()->Send(RequestFor("POST", "/upload", "Content-Length: 1000000\r\n"));
  }
  Slow.back()->Send(std::string(500000, 'z'));  // half the body at once, then a trickle
  // A long body at about 4 KiB a second, past the 1 s window.
  TRawClient Steady(Loopback.Host.Port(), "127.0.0.5");
  Steady.Send(RequestFor("POST", "/upload", "Content-Length: 8000\r\n"));
  std::this_thread::sleep_for(100ms);
  TRawClient Waiting(Loopback.Host.Port());
  Waiting.Send(RequestFor("GET", "/hello"));
  std::string FromWaiting;
  for (int Tick = 0; Tick < 20; ++Tick) {  // 2 s: one byte per slow client, 400 bytes steady
    for (const auto& Client : Slow) (void)Client->Send("x");
    Steady.Send(std::string(400, 'y'));
    FromWaiting += Waiting.Read(100);
  }
  for (const auto& Client : Slow) {
    (void)Client->Read(1000);
    EXPECT_TRUE(Client->Closed()) << "a trickling body outlives its deadline";
  }
  std::string Rest;
  const std::vector<TRawAnswer> Answers = ParseAnswers(FromWaiting, Rest);
  ASSERT_EQ(Answers.size(), 1u) << "the new client is served";
  EXPECT_EQ(Answers[0].Body, "hi");
  EXPECT_EQ(ReadOneAnswer(Steady, 2000ms).Body, "8000");
}

// The memory budget grants a declared body whole before it is read, or refuses it at once
// with a 503 that tells when to come back; a quarter is kept for small bodies, so large
// ones that stall cannot lock those out; a chunked body is refused when it outgrows the
// budget; a body past the per-request cap stays a 413. Room comes back as bodies end.
TEST(MhdHttpServer, BodiesAreGrantedTheirMemoryBeforeTheyAreRead) {
  TLoopbackHost Loopback;
  Loopback.Host.SetMemoryBudgetBytes(4 << 20);  // 3 MiB for large bodies
  Loopback.Host.SetMaxRequestBodyBytes(8 << 20);
  Loopback.Host.SetMaxConnectionsPerAddress(0);
  Loopback.AddModule<TAnonymousServerModule>("/upload", [](THttpServerContext& Context) {
    Context.Response().SetStatusCode(200);
    const std::string Size = std::to_string(Context.Request().Content().size());
    Context.Response().Close(Sys::TBytes(Size.begin(), Size.end()));
  });
  Loopback.Start();
  const auto Post = [](std::size_t Length) {
    return RequestFor("POST", "/upload", "Content-Length: " + std::to_string(Length) + "\r\n");
  };
  // Two bodies of 1.5 MiB take the room for large ones and send half of themselves.
  std::vector<std::unique_ptr<TRawClient>> Holders;
  for (int I = 0; I < 2; ++I) {
    Holders.push_back(std::make_unique<TRawClient>(Loopback.Host.Port()));
    Holders.back()->Send(Post(3 << 19) + std::string(3 << 18, 'h'));
  }
  ASSERT_TRUE(WaitUntil([&] { return Loopback.Host.Usage().MemoryBytes == (3 << 20); }, 2s));
  struct TCase {
    const char* Why;
    std::string Request;
    int Status;
  };
  const std::string Small(100000, 's');
  const TCase Cases[] = {
      {"a large body finds no room", Post(1 << 20), 503},
      {"a small body finds the reserve", Post(Small.size()) + Small, 200},
      {"a chunked body outgrows the budget",
       RequestFor("POST", "/upload", "Transfer-Encoding: chunked\r\n") + "200000\r\n" + std::string(2 << 20, 'c') +
           "\r\n0\r\n\r\n",
       503},
      {"past the cap", Post(9 << 20), 413},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Why);
    TRawClient Client(Loopback.Host.Port());
    Client.Send(C.Request);
    TRawAnswer Answer = ReadOneAnswer(Client, 5000ms);
    EXPECT_EQ(Answer.Status, C.Status);
    if (C.Status == 503) {
      EXPECT_EQ(Answer.Headers["retry-after"], std::to_string(TMhdExchange::BudgetRetryAfterSeconds));
    }
  }
  // The holders end their bodies: their room comes back, and a large body fits again.
  for (const auto& Holder : Holders) {
    Holder->Send(std::string(3 << 18, 'h'));
    EXPECT_EQ(ReadOneAnswer(*Holder, 5000ms).Body, std::to_string(3 << 19));
  }
  EXPECT_TRUE(WaitUntil([&] { return Loopback.Host.Usage().MemoryBytes == 0; }, 2s));
  TRawClient Again(Loopback.Host.Port());
  Again.Send(Post(1 << 20) + std::string(1 << 20, 'a'));
  EXPECT_EQ(ReadOneAnswer(Again, 5000ms).Body, std::to_string(1 << 20));
}

TEST(MhdHttpServer, LongAnswersStreamAsTheyAreWritten) {
  constexpr std::size_t Half = 1 << 20;
  TGate Gate;
  std::atomic<bool> Released = false;
  TLoopbackHost Loopback;
  Loopback.AddModule<TAnonymousServerModule>("/stream", [&](THttpServerContext& Context) {
    Context.Response().SetStatusCode(200);
    WritePattern(Context.Response(), 0, Half);
    Released = Gate.WaitFor(10s);
    WritePattern(Context.Response(), Half, Half);
  });
  Loopback.Start();
  TRawClient Client(Loopback.Host.Port());
  Client.Send(RequestFor("GET", "/stream"));
  // Half the body arrives while the handler still waits to write the rest.
  std::string Got = Client.Read(5000, Half / 2);
  EXPECT_GE(Got.size(), Half / 2);
  Gate.Open();
  Got += Client.Read(1000);
  std::string Rest;
  const std::vector<TRawAnswer> Answers = ParseAnswers(Got, Rest);
  ASSERT_EQ(Answers.size(), 1u);
  EXPECT_EQ(Answers[0].Headers.at("transfer-encoding"), "chunked");
  EXPECT_TRUE(Answers[0].Body == Pattern(0, 2 * Half));
  EXPECT_TRUE(Released);
}

TEST(MhdHttpServer, SmallAnswersKeepTheirLength) {
  TLoopbackHost Loopback;
  Loopback.AddModule<TAnonymousServerModule>("/size", [](THttpServerContext& Context) {
    const std::size_t Size = std::stoul(Context.Request().Uri().Query().substr(1));
    Context.Response().SetStatusCode(200);
    WritePattern(Context.Response(), 0, Size);  // no length: the pipeline chunks it
  });
  Loopback.Start();
  const std::size_t Max = TMhdExchange::MaxBufferedBodyBytes;
  for (const std::size_t Size : {std::size_t(10), Max, Max + 1}) {
    SCOPED_TRACE(Size);
    TRawClient Client(Loopback.Host.Port());
    Client.Send(RequestFor("GET", "/size?" + std::to_string(Size)));
    const TRawAnswer Answer = ReadOneAnswer(Client, 2000ms);
    EXPECT_TRUE(Answer.Body == Pattern(0, Size));
    const bool Whole = Size <= Max;
    EXPECT_EQ(Answer.Headers.count("content-length"), Whole ? 1u : 0u);
    EXPECT_EQ(Answer.Headers.count("transfer-encoding"), Whole ? 0u : 1u);
  }
}

// A long answer, its length declared within what the host would hold whole, to a client
// that reads nothing: the memory budget refuses to hold it, so what the client has not
// taken spills and the writer ends at once. Memory stays within the budget; the client
// then reads it slowly and gets it byte for byte, and the spill is given back.
TEST(MhdHttpServer, StreamedAnswersSpillInsteadOfWaitingForTheirReader) {
  constexpr std::size_t Total = 24 << 20;
  constexpr std::uint64_t Budget = 4 << 20;
  std::atomic<std::size_t> Written = 0;
  TLoopbackHost Loopback;
  Loopback.Host.SetMemoryBudgetBytes(Budget);
  Loopback.AddModule<TAnonymousServerModule>("/flood", [&](THttpServerContext& Context) {
    Context.Response().SetStatusCode(200);
    Context.Response().SetContentLength(std::int64_t(Total));
    const std::string Piece = Pattern(0, 23 * 2849);  // a whole number of pattern periods
    while (Written < Total) {
      const std::size_t Count = std::min(Piece.size(), Total - Written);
      Context.Response().Content().WriteBuffer(Piece.data(), std::int64_t(Count));
      Written += Count;
    }
  });
  Loopback.Start();
  TRawClient Client(Loopback.Host.Port(), nullptr, 4096);
  Client.Send(RequestFor("GET", "/flood", "Connection: close\r\n"));
  EXPECT_TRUE(WaitUntil([&] { return Written == Total; }, 10s)) << "the writer waits for its reader";
  const TMhdHttpServer::TUsage Held = Loopback.Host.Usage();
  EXPECT_LE(Held.PeakMemoryBytes, Budget);
  EXPECT_GE(Held.SpillBytes, Total / 2) << "what the client has not taken waits on disk";
  const std::string Got = ReadSlowly(Client, std::size_t(64) << 20, 20ms);
  std::string Rest;
  const std::vector<TRawAnswer> Answers = ParseAnswers(Got, Rest);
  ASSERT_EQ(Answers.size(), 1u);
  EXPECT_EQ(Answers[0].Headers.at("content-length"), std::to_string(Total));
  ASSERT_EQ(Answers[0].Body.size(), Total);
  EXPECT_TRUE(Answers[0].Body == Pattern(0, Total));
  EXPECT_TRUE(WaitUntil([&] { return Loopback.Host.Usage().SpillBytes == 0; }, 2s));
}

// Handlers that write long answers, streamed or handed over whole, to clients that read
// nothing: with two workers, every handler still ends, a new client is served within 2 s,
// memory stays within the budget, and the clients are cut once they have taken nothing
// for the stall time, which gives every byte back.
TEST(MhdHttpServer, ClientsThatReadNothingHoldNoWorker) {
  constexpr std::uint64_t Budget = 2 << 20;
  std::atomic<int> Returned = 0;
  TLoopbackHost Loopback;
  Loopback.Host.SetThreadPoolSize(1);
  Loopback.Host.SetMaxWorkerThreads(2);
  Loopback.Host.SetMemoryBudgetBytes(Budget);
  Loopback.Host.SetResponseStallTimeoutSeconds(1);
  Loopback.AddModule<TAnonymousServerModule>("/streamed", [&](THttpServerContext& Context) {
    Context.Response().SetStatusCode(200);
    WritePattern(Context.Response(), 0, 4 << 20);  // no length: chunks
    ++Returned;
  });
  Loopback.AddModule<TAnonymousServerModule>("/whole", [&](THttpServerContext& Context) {
    // Built in memory and handed over, as the REST handler does, past what is held whole.
    const std::string Text = Pattern(0, (40 << 20) + 7);
    Sys::TBytes Body(Text.begin(), Text.end());
    Context.Response().SetStatusCode(200);
    Context.Response().SetContentLength(std::int64_t(Body.size()));
    if (!Context.Response().TrySendBytes(Body)) ADD_FAILURE() << "the host takes the body whole";
    ++Returned;
  });
  AddHello(Loopback);
  Loopback.Start();
  std::vector<std::unique_ptr<TRawClient>> Stuck;
  for (int I = 0; I < 8; ++I) {
    Stuck.push_back(std::make_unique<TRawClient>(Loopback.Host.Port(), nullptr, 4096));
    Stuck.back()->Send(RequestFor("GET", I % 4 == 3 ? "/whole" : "/streamed"));
  }
  EXPECT_TRUE(WaitUntil([&] { return Returned == 8; }, 20s)) << Returned << " handlers ended";
  TRawClient Fresh(Loopback.Host.Port());
  const auto Asked = std::chrono::steady_clock::now();
  Fresh.Send(RequestFor("GET", "/hello"));
  EXPECT_EQ(ReadOneAnswer(Fresh, 2000ms).Body, "hi");
  EXPECT_LT(std::chrono::steady_clock::now() - Asked, 2s);
  EXPECT_LE(Loopback.Host.Usage().PeakMemoryBytes, Budget);
  // Nothing read for the stall time (and a sweep): cut, which gives every byte back. What
  // the socket buffers hold still arrives before the end.
  EXPECT_TRUE(WaitUntil(
      [&] {
        const TMhdHttpServer::TUsage Now = Loopback.Host.Usage();
        return Now.MemoryBytes == 0 && Now.SpillBytes == 0;
      },
      10s));
  for (const auto& Client : Stuck) {
    while (!Client->Closed() && !Client->Read(1000).empty()) {
    }
    EXPECT_TRUE(Client->Closed());
  }
}

// Bytes handed over whole: held in memory within the hold cap and the budget, spilled
// otherwise, and a 503 that tells when to come back when neither budget has room.
TEST(MhdHttpServer, BytesHandedOverWholeAreHeldOrSpilled) {
  constexpr std::size_t Held = std::size_t(TMhdExchange::MaxHeldBodyBytes);
  struct TCase {
    const char* Why;
    std::size_t Size;
    std::uint64_t MemoryBudget;
    std::uint64_t SpillBudget;
    int Status;
    bool Spilled;
  };
  const TCase Cases[] = {
      {"within the budget: held", 3 << 20, 4 << 20, 0, 200, false},
      {"past the memory budget: spilled", 5 << 20, 4 << 20, 64 << 20, 200, true},
      {"past the hold cap: spilled", Held + 1, 2 * Held, 64 << 20, 200, true},
      {"past both budgets: come back later", 5 << 20, 4 << 20, 1 << 20, 503, false},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Why);
    std::atomic<bool> Returned = false;
    TLoopbackHost Loopback;
    Loopback.Host.SetMemoryBudgetBytes(C.MemoryBudget);
    Loopback.Host.SetSpillBudgetBytes(C.SpillBudget);
    Loopback.AddModule<TAnonymousServerModule>("/whole", [&](THttpServerContext& Context) {
      const std::string Text = Pattern(0, C.Size);
      Sys::TBytes Body(Text.begin(), Text.end());
      Context.Response().SetStatusCode(200);
      Context.Response().SetContentLength(std::int64_t(Body.size()));
      EXPECT_TRUE(Context.Response().TrySendBytes(Body));
      Returned = true;
    });
    Loopback.Start();
    // The client reads only once the handler has ended: the answer is held or spilled.
    TRawClient Client(Loopback.Host.Port(), nullptr, 4096);
    Client.Send(RequestFor("GET", "/whole"));
    ASSERT_TRUE(WaitUntil([&] { return Returned.load(); }, 10s));
    const TMhdHttpServer::TUsage Usage = Loopback.Host.Usage();
    EXPECT_GE(C.Spilled ? Usage.SpillBytes : Usage.MemoryBytes, C.Status == 200 ? C.Size : 0);
    EXPECT_EQ(Usage.PeakSpillBytes > 0, C.Spilled);
    TRawAnswer Answer = ReadOneAnswer(Client, 10000ms);
    EXPECT_EQ(Answer.Status, C.Status);
    if (C.Status == 200) {
      EXPECT_EQ(Answer.Body.size(), C.Size);
      EXPECT_TRUE(Answer.Body == Pattern(0, C.Size));
    } else {
      EXPECT_EQ(Answer.Headers["retry-after"], std::to_string(TMhdExchange::BudgetRetryAfterSeconds));
    }
  }
}

// A body made whole before it is sent (so that the status could still change) is held within
// the budgets as it is written, spilled past the memory budget, and goes with its length; a
// writer past both budgets learns it and can answer instead.
TEST(MhdHttpServer, HeldBodiesAreMadeWithinTheBudgets) {
  constexpr std::size_t Size = 24 << 20;
  constexpr std::uint64_t Budget = 4 << 20;
  std::atomic<int> Outcome = 0;  // 1: sent, 2: refused
  TLoopbackHost Loopback;
  Loopback.Host.SetMemoryBudgetBytes(Budget);
  Loopback.Host.SetSpillBudgetBytes(2 * std::uint64_t(Size));  // a quarter of it is kept for small shares
  Loopback.AddModule<TAnonymousServerModule>("/held", [&](THttpServerContext& Context) {
    std::unique_ptr<THeldBody> Body = Context.Response().CreateHeldBody();
    try {
      for (std::size_t At = 0; At < Size; At += 23 * 2849)
        Body->WriteText(Pattern(At, std::min<std::size_t>(23 * 2849, Size - At)));
    } catch (const EHeldBodyRefused&) {
      Context.Response().SetStatusCode(503);
      Outcome = 2;
      return;
    }
    Context.Response().SetStatusCode(200);
    Context.Response().Close(*Body);
    Outcome = 1;
  });
  Loopback.Start();
  TRawClient Client(Loopback.Host.Port(), nullptr, 4096);
  Client.Send(RequestFor("GET", "/held"));
  ASSERT_TRUE(WaitUntil([&] { return Outcome != 0; }, 10s));
  EXPECT_EQ(Outcome, 1);
  EXPECT_LE(Loopback.Host.Usage().PeakMemoryBytes, Budget);
  EXPECT_GE(Loopback.Host.Usage().SpillBytes, Size - Budget) << "what memory did not take waits on disk";
  // The first answer holds the spill budget while its client reads nothing: a second one
  // finds no room.
  Outcome = 0;
  TRawClient Second(Loopback.Host.Port());
  Second.Send(RequestFor("GET", "/held"));
  EXPECT_EQ(ReadOneAnswer(Second, 5000ms).Status, 503);
  EXPECT_EQ(Outcome, 2);
  const TRawAnswer Sent = ReadOneAnswer(Client, 10000ms);
  EXPECT_EQ(Sent.Headers.at("content-length"), std::to_string(Size));
  EXPECT_TRUE(Sent.Body == Pattern(0, Size));
}

// A module that judges requests by their heads: one it refuses is answered with the module's
// status and headers before its body is read, granted no memory, and its connection closes;
// one it admits, and one for no module, go on as before.
TEST(MhdHttpServer, AModuleRefusesARequestByItsHeadBeforeItsBodyIsRead) {
  class TGuarded final : public THttpServerModule {
   public:
    TGuarded() : THttpServerModule("/guarded") {}
    bool AdmitRequest(THttpServerContext& Context) override {
      if (Context.Request().Headers().Get("x-key") == "open") return true;
      Context.Response().SetStatusCode(403);
      Context.Response().Headers().SetValue("x-why", Context.Request().Method() + " " + Context.Request().Uri().Path());
      return false;
    }
    void ProcessRequest(THttpServerContext& Context) override {
      Context.Response().SetStatusCode(200);
      const std::string Size = std::to_string(Context.Request().Content().size());
      Context.Response().Close(Sys::TBytes(Size.begin(), Size.end()));
    }
  };
  TLoopbackHost Loopback;
  Loopback.AddModule<TGuarded>();
  Loopback.Start();
  TRawClient Refused(Loopback.Host.Port());
  Refused.Send(RequestFor("POST", "/guarded/x", "Content-Length: 33554432\r\n") + std::string(65536, 'b'));
  TRawAnswer Answer = ReadOneAnswer(Refused, 2000ms);
  EXPECT_EQ(Answer.Status, 403);
  EXPECT_EQ(Answer.Headers["x-why"], "POST /guarded/x");
  EXPECT_EQ(Answer.Headers["connection"], "close");
  EXPECT_TRUE(Refused.Closed());
  EXPECT_EQ(Loopback.Host.Usage().PeakMemoryBytes, 0u) << "no room was granted for the body";

  TRawClient Admitted(Loopback.Host.Port());
  Admitted.Send(RequestFor("POST", "/guarded/x", "x-key: open\r\nContent-Length: 1000\r\n") + std::string(1000, 'b'));
  EXPECT_EQ(ReadOneAnswer(Admitted, 2000ms).Body, "1000");
  TRawClient Elsewhere(Loopback.Host.Port());
  Elsewhere.Send(RequestFor("POST", "/other", "Content-Length: 10\r\n") + std::string(10, 'b'));
  EXPECT_EQ(ReadOneAnswer(Elsewhere, 2000ms).Status, 404);
}

TEST(MhdHttpServer, FilesGoFromTheirDescriptor) {
  const auto Path = std::filesystem::temp_directory_path() / ("tavik-file-" + std::to_string(::getpid()));
  const std::string Content = Pattern(0, 3 << 20);
  std::ofstream(Path, std::ios::binary) << Content;
  std::atomic<int> Direct = -1;
  TLoopbackHost Loopback;
  Loopback.AddModule<TAnonymousServerModule>("/file", [&](THttpServerContext& Context) {
    Sys::TFileStream File(Path.string(), Sys::TFileMode::fmOpenRead);
    const std::int64_t Size = File.Size() - 1000;
    File.SetPosition(1000);
    Context.Response().SetStatusCode(200);
    Context.Response().SetContentLength(Size);
    Direct = Context.Response().TrySendFile(File, Size) ? 1 : 0;
  });
  Loopback.Start();
  TRawClient Client(Loopback.Host.Port());
  Client.Send(RequestFor("GET", "/file"));
  const TRawAnswer Answer = ReadOneAnswer(Client, 1000ms);
  EXPECT_EQ(Direct, 1);
  EXPECT_EQ(Answer.Headers.at("content-length"), std::to_string(Content.size() - 1000));
  EXPECT_TRUE(Answer.Body == Content.substr(1000));
  std::filesystem::remove(Path);
}

// "/endless": writes until a write fails (which it records), then opens Returned.
void AddEndless(TLoopbackHost& Loopback, std::atomic<bool>& WriteFailed, TGate& Returned) {
  Loopback.AddModule<TAnonymousServerModule>("/endless", [&](THttpServerContext& Context) {
    Context.Response().SetStatusCode(200);
    try {
      for (std::size_t From = 0; From < (std::size_t(1) << 32); From += 65536)
        WritePattern(Context.Response(), From, 65536);
    } catch (const Sys::EStreamError&) {
      WriteFailed = true;
    }
    Returned.Open();
  });
}

TEST(MhdHttpServer, AWriterLearnsThatItsClientLeft) {
  std::atomic<bool> WriteFailed = false;
  TGate Returned;
  TLoopbackHost Loopback;
  AddEndless(Loopback, WriteFailed, Returned);
  AddHello(Loopback);
  Loopback.Start();
  {
    TRawClient Client(Loopback.Host.Port());
    Client.Send(RequestFor("GET", "/endless"));
    EXPECT_EQ(Client.Read(5000, 100000).size(), 100000u);
  }  // the client leaves without reading on
  EXPECT_TRUE(Returned.WaitFor(10s));
  EXPECT_TRUE(WriteFailed);
  EXPECT_EQ(Loopback.Get("/hello")->ContentAsString(), "hi");
}

TEST(MhdHttpServer, StopEndsStreamsAndWaitsForHandlers) {
  std::atomic<bool> WriteFailed = false;
  std::atomic<bool> SlowReturned = false;
  TGate Returned;
  TGate Started;
  TLoopbackHost Loopback;
  Loopback.Host.SetSpillBudgetBytes(8 << 20);  // the endless writer then waits for its reader
  AddEndless(Loopback, WriteFailed, Returned);
  Loopback.AddModule<TAnonymousServerModule>("/slow", [&](THttpServerContext& Context) {
    Started.Open();
    std::this_thread::sleep_for(300ms);
    Context.Response().SetStatusCode(200);
    SlowReturned = true;
  });
  Loopback.Start();
  TRawClient Reader(Loopback.Host.Port());  // reads a little, then stops reading
  Reader.Send(RequestFor("GET", "/endless"));
  EXPECT_EQ(Reader.Read(5000, 65536).size(), 65536u);
  TRawClient Waiter(Loopback.Host.Port());  // its connection sleeps while the handler works
  Waiter.Send(RequestFor("GET", "/slow"));
  ASSERT_TRUE(Started.WaitFor(5s));
  Loopback.Host.Stop();
  EXPECT_TRUE(Returned.WaitFor(0ms));
  EXPECT_TRUE(WriteFailed);
  EXPECT_TRUE(SlowReturned);
  (void)Reader.Read(2000);
  EXPECT_TRUE(Reader.Closed());
}

// A one-thread host: while one handler works for long (as on a slow query) and another
// writes a long answer to a client that reads nothing, small requests on the same
// daemon thread are still answered at once.
TEST(MhdHttpServer, SlowHandlersHoldUpNoOtherConnection) {
  TGate Release;
  TGate Working;
  TLoopbackHost Loopback;
  Loopback.Host.SetThreadPoolSize(1);
  Loopback.AddModule<TAnonymousServerModule>("/work", [&](THttpServerContext& Context) {
    Working.Open();
    (void)Release.WaitFor(20s);
    Context.Response().SetStatusCode(200);
  });
  Loopback.AddModule<TAnonymousServerModule>("/big", [](THttpServerContext& Context) {
    Context.Response().SetStatusCode(200);
    WritePattern(Context.Response(), 0, 8 << 20);
  });
  AddHello(Loopback);
  Loopback.Start();
  TRawClient Worker(Loopback.Host.Port());
  Worker.Send(RequestFor("GET", "/work"));
  ASSERT_TRUE(Working.WaitFor(5s));
  TRawClient Stuck(Loopback.Host.Port(), nullptr, 4096);
  Stuck.Send(RequestFor("GET", "/big"));
  EXPECT_FALSE(Stuck.Read(300, 1).empty()) << "the long answer started";
  for (int Round = 0; Round < 3; ++Round) {
    SCOPED_TRACE(Round);
    TRawClient Small(Loopback.Host.Port());
    Small.Send(RequestFor("GET", "/hello"));
    EXPECT_EQ(ReadOneAnswer(Small, 2000ms).Body, "hi");
  }
  Release.Open();
  EXPECT_EQ(ReadOneAnswer(Worker, 5000ms).Status, 200);
}

}  // namespace
}  // namespace Tavik
