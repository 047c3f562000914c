// The libcurl engine against the libmicrohttpd host (and, for framing the host never
// produces, against a bare daemon): methods, the tunnel, bodies, headers, time-outs.
#include "http/Tavik.NativeHttp.Engine.h"

#include <gtest/gtest.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <future>
#include <string>

#include "LoopbackHost.h"

namespace Tavik {
namespace {

using Testing::TLoopbackHost;
using Testing::TSentRequest;

std::string Text(const Sys::TBytes& Bytes) { return std::string(Bytes.begin(), Bytes.end()); }

// Answers every request with what it saw: method, override header, content-type state,
// declared length and body.
class TEchoFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    Loopback.AddModule<TAnonymousServerModule>("/echo", [](THttpServerContext& Context) {
      THttpServerRequest& Request = Context.Request();
      // The fields are joined in a fixed order: method, override, content-type, length, body. A
      // PATCH sent through the tunnel with body "p" reads "POST|PATCH|ct=|1|p".
      std::string Seen = Request.Method() + "|" + Request.Headers().Get("x-http-method-override") + "|" +
                         (Request.Headers().Exists("content-type") ? "ct=" + Request.Headers().Get("content-type")
                                                                   : std::string("no-ct")) +
                         "|" + std::to_string(Request.ContentLength()) + "|" + Text(Request.Content());
      Context.Response().SetStatusCode(200);
      Context.Response().Close(Sys::TBytes(Seen.begin(), Seen.end()));
    });
    Loopback.Start();
  }
  TLoopbackHost Loopback;
};

TEST_F(TEchoFixture, MethodsBodiesAndTheTunnel) {
  struct TCase {
    const char* Why;
    TSentRequest Sent;
    bool Tunnel;
    std::string Expected;
  };
  const TCase Cases[] = {
      {"GET sends no body and an empty content-type", {.Method = "GET", .Path = "/echo"}, true, "GET||ct=|-1|"},
      {"POST sends its body", {.Method = "POST", .Path = "/echo", .Body = "abc"}, true, "POST||ct=|3|abc"},
      {"PUT with an empty body still sends one", {.Method = "PUT", .Path = "/echo"}, true, "PUT||ct=|0|"},
      {"DELETE goes out unchanged", {.Method = "DELETE", .Path = "/echo"}, true, "DELETE||ct=|-1|"},
      {"content-type is sent unchanged",
       {.Method = "POST", .Path = "/echo", .Headers = {{"Content-Type", "application/json"}}, .Body = "{}"},
       true,
       "POST||ct=application/json|2|{}"},
      {"PATCH travels as POST with the override",
       {.Method = "patch", .Path = "/echo", .Body = "p"},
       true,
       "POST|PATCH|ct=|1|p"},
      {"a tunnelled verb without body sends an empty one",
       {.Method = "MERGE", .Path = "/echo"},
       true,
       "POST|MERGE|ct=|0|"},
      {"without the tunnel PATCH goes out as PATCH",
       {.Method = "PATCH", .Path = "/echo", .Body = "p"},
       false,
       "PATCH||ct=|1|p"},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Why);
    // The engine is shared by all rows, so the setting is written for each one instead of being
    // carried over from the row before.
    Loopback.Engine.SetTunnelUnsupportedMethods(C.Tunnel);
    auto Response = Loopback.Send(C.Sent);
    EXPECT_EQ(Response->StatusCode(), 200);
    EXPECT_EQ(Response->ContentAsString(), C.Expected);
  }
}

TEST_F(TEchoFixture, FixedLengthAnswerAndStatusLine) {
  auto Response = Loopback.Send({.Method = "POST", .Path = "/echo", .Body = "xyz"});
  EXPECT_EQ(Response->StatusReason(), "OK");
  // The echo is "POST||ct=|3|xyz", which is 15 characters long.
  EXPECT_EQ(Response->ContentLength(), 15);
  EXPECT_FALSE(Response->Chunked());
  EXPECT_EQ(Response->Headers().Get("content-length"), "15");

  // No module is registered under this path, so the host itself answers.
  auto Missing = Loopback.Get("/nothing-here");
  EXPECT_EQ(Missing->StatusCode(), 404);  // an error status is an ordinary answer
  EXPECT_EQ(Missing->StatusReason(), "Not Found");
  EXPECT_TRUE(Missing->ContentAsBytes().empty());
}

TEST(NativeHttpEngine, ChunkedAnswerFromTheHostArrivesWhole) {
  TLoopbackHost Loopback;
  Loopback.AddModule<TAnonymousServerModule>("/big", [](THttpServerContext& Context) {
    Context.Response().SetStatusCode(200);
    // The same buffer is changed and reused for the next piece, which relies on WriteBuffer being
    // done with the bytes when it returns.
    std::string Piece(1000, 'x');
    for (int I = 0; I < 50; ++I) {
      Piece[0] = static_cast<char>('a' + I % 26);
      Context.Response().Content().WriteBuffer(Piece.data(), static_cast<std::int64_t>(Piece.size()));
    }
  });
  Loopback.Start();
  const Sys::TBytes Body = Loopback.Get("/big")->ContentAsBytes();
  // Fifty pieces of 1000 bytes. The assertion is fatal because the lines below index into the
  // body.
  ASSERT_EQ(Body.size(), 50000u);
  EXPECT_EQ(Body[0], 'a');
  EXPECT_EQ(Body[49000], 'a' + 49 % 26);
}

// A bare daemon for answers the host never gives: chunked framing and repeated fields.
class TBareDaemon {
 public:
  // The address passed as an option takes the place of the port argument, and its own port is 0,
  // so the system picks a free one. The real number is known only after the start and is read back
  // from the daemon.
  TBareDaemon() {
    FDaemon = MHD_start_daemon(MHD_USE_AUTO_INTERNAL_THREAD, 0, nullptr, nullptr, &Answer, nullptr,
                               MHD_OPTION_SOCK_ADDR, Loopback(), MHD_OPTION_END);
    if (FDaemon != nullptr) FPort = MHD_get_daemon_info(FDaemon, MHD_DAEMON_INFO_BIND_PORT)->port;
  }
  ~TBareDaemon() {
    // Stopping the daemon also ends its internal thread, so no callback runs after the object is
    // gone. A daemon that failed to start is null and has nothing to stop.
    if (FDaemon != nullptr) MHD_stop_daemon(FDaemon);
  }
  [[nodiscard]] std::string Url() const { return "http://127.0.0.1:" + std::to_string(FPort) + "/"; }

 private:
  static const sockaddr* Loopback() {
    // Static, so that the returned pointer stays valid after the function has returned.
    static sockaddr_in Address = [] {
      sockaddr_in A{};
      A.sin_family = AF_INET;
      A.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      return A;
    }();
    return reinterpret_cast<const sockaddr*>(&Address);
  }
  // The daemon calls this repeatedly with the number of bytes already delivered. At most 5 bytes
  // leave per call, so the 20-byte body goes out from positions 0, 5, 10 and 15 when the buffer
  // has room, and the call at 20 reports the end.
  static ssize_t Produce(void* Cls, std::uint64_t Pos, char* Buffer, std::size_t Max) {
    (void)Cls;
    static constexpr std::string_view Body = "hello, chunked world";
    if (Pos >= Body.size()) return MHD_CONTENT_READER_END_OF_STREAM;
    // The explicit template argument converts the plain 5 to size_t, so that the list has one
    // type. The last term keeps the copy from running past the end of the body.
    const std::size_t N = std::min<std::size_t>({Max, 5, Body.size() - Pos});
    std::memcpy(Buffer, Body.data() + Pos, N);
    return static_cast<ssize_t>(N);
  }
  static MHD_Result Answer(void*, MHD_Connection* Connection, const char*, const char*, const char*, const char*,
                           std::size_t*, void**) {
    // An unknown size leaves the daemon no length to announce, so it uses chunked framing for an
    // HTTP/1.1 client. Produce works on static data, hence neither a context nor a function to
    // free one.
    MHD_Response* Response = MHD_create_response_from_callback(MHD_SIZE_UNKNOWN, 64, &Produce, nullptr, nullptr);
    MHD_add_response_header(Response, "Set-Cookie", "a=1");
    MHD_add_response_header(Response, "Set-Cookie", "b=2");
    const MHD_Result Result = MHD_queue_response(Connection, MHD_HTTP_OK, Response);
    // Queueing takes a reference of its own, so this gives up just the one held here; the response
    // lives on until it has been sent. The order matters: destroying it first would leave nothing
    // to queue.
    MHD_destroy_response(Response);
    return Result;
  }

  MHD_Daemon* FDaemon = nullptr;
  unsigned FPort = 0;
};

TEST(NativeHttpEngine, ChunkedFramingAndRepeatedFields) {
  TBareDaemon Daemon;
  TNativeHttpEngine Engine;
  auto Request = Engine.CreateRequest();
  Request->SetUri(Daemon.Url());
  Request->SetRawMethod("GET");
  auto Response = Engine.Send(*Request);
  EXPECT_TRUE(Response->Chunked());
  // Without a content-length field the length is unknown, which is reported as -1 and not as 0.
  EXPECT_EQ(Response->ContentLength(), -1);
  // Both Set-Cookie fields survive under one name, joined by a comma in the order they arrived.
  EXPECT_EQ(Response->Headers().Get("set-cookie"), "a=1,b=2");
  EXPECT_EQ(Response->ContentAsString(), "hello, chunked world");
}

TEST(NativeHttpEngine, ResponseTimeOutIsALimitOnSilence) {
  TLoopbackHost Loopback;
  std::promise<void> Release;
  // A shared future can be copied, so the lambda can keep its own copy and stay copyable, which a
  // plain future would not allow.
  std::shared_future<void> Released = Release.get_future().share();
  Loopback.AddModule<TAnonymousServerModule>("/slow", [Released](THttpServerContext& Context) {
    Released.wait();
    Context.Response().SetStatusCode(200);
  });
  Loopback.Start();
  // The handler is still blocked, so not a single byte arrives within the 200 ms. EXPECT lets the
  // test go on after a failure, so the handler is released below before the host shuts down.
  EXPECT_THROW((void)Loopback.Send({.Path = "/slow", .TimeoutMs = 200}), ENativeHttpTimeoutException);
  Release.set_value();
}

TEST(NativeHttpEngine, ClosedPortIsATransportError) {
  // Take a free port and give it back, so that nothing listens there.
  const int Socket = ::socket(AF_INET, SOCK_STREAM, 0);
  // The zeroed port asks the system for a free one, and getsockname then writes the chosen number
  // into the same structure.
  sockaddr_in Address{};
  Address.sin_family = AF_INET;
  Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(Socket, reinterpret_cast<sockaddr*>(&Address), sizeof Address), 0);
  socklen_t Length = sizeof Address;
  ::getsockname(Socket, reinterpret_cast<sockaddr*>(&Address), &Length);
  ::close(Socket);

  TNativeHttpEngine Engine;
  auto Request = Engine.CreateRequest();
  // The port is stored in network byte order and has to be converted before it is printed as a
  // number.
  Request->SetUri("http://127.0.0.1:" + std::to_string(ntohs(Address.sin_port)) + "/");
  // The time-out handler stands first because the first matching catch wins: placed after the more
  // general one, it would not be reached if the time-out type derives from it.
  try {
    (void)Engine.Send(*Request);
    FAIL() << "a closed port must not answer";
  } catch (const ENativeHttpTimeoutException&) {
    FAIL() << "a refused connection is not a time-out";
  } catch (const ENativeHttpException& E) {
    // The message must name the host, so that a log line shows which connection failed.
    EXPECT_NE(std::string(E.what()).find("127.0.0.1"), std::string::npos);
  }
}

TEST(NativeHttpEngine, OnlyHttpSchemesAreFetched) {
  TNativeHttpEngine Engine;
  auto Request = Engine.CreateRequest();
  // libcurl can read file URLs itself, so the refusal must come from the engine's own limits.
  // Setting the address lies outside the EXPECT_THROW: it has to succeed, and the exception is
  // expected from Send.
  Request->SetUri("file:///etc/passwd");
  EXPECT_THROW((void)Engine.Send(*Request), ENativeHttpException);
}

}  // namespace
}  // namespace Tavik
