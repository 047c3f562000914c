// The libmicrohttpd host: the raw request target reaches the pipeline undecoded, bodies
// are capped, unusable Host headers are not trusted or answered 400, and failures stay
// inside the host.
#include "http/Tavik.Mhd.Server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "LoopbackHost.h"

namespace Tavik {
namespace {

using Testing::TLoopbackHost;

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
  Second.Start();
  EXPECT_EQ(Second.Port(), Port);
  EXPECT_THROW(Server.Start(), EMhdServerStartError) << "the port is taken";
}

}  // namespace
}  // namespace Tavik
