// libFuzzer target: raw bytes to the libmicrohttpd host over a loopback socket (request
// lines, headers, chunked bodies, pipelined requests). The first byte picks how the bytes
// go out (in two pieces or at once, half-closed or not); the rest is sent as is. Whatever arrives back
// must read as a sequence of well-formed answers, and the host must keep answering a
// sound request; anything else aborts.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>

#include "http/Tavik.HttpServer.Module.h"
#include "http/Tavik.Mhd.Server.h"
#include "http/Tavik.Middleware.Compress.h"
#include "http/Tavik.Module.Static.h"
#include "platform/Sys.Text.h"

namespace {

using namespace Tavik;

void Check(bool Condition) {
  if (!Condition) std::abort();
}

TMhdHttpServer& Host() {
  static TMhdHttpServer* Instance = [] {
    const auto Root = std::filesystem::temp_directory_path() / "tavik-mhd-fuzz" / "www";
    std::filesystem::create_directories(Root);
    std::ofstream(Root / "index.html") << "<p>home</p>";
    std::ofstream(Root / "big.txt") << std::string(40000, 't');
    auto* Server = new TMhdHttpServer;
    Server->SetThreadPoolSize(2);
    Server->SetConnectionTimeoutSeconds(2);
    Server->SetRequestHeaderTimeoutSeconds(2);
    Server->SetMaxRequestBodyBytes(1 << 16);
    auto Files = std::make_unique<TStaticModule>("/static", Root.string());
    Files->AddMiddleware(std::make_shared<TCompressMiddleware>());
    Server->Dispatcher().AddModule(std::move(Files));
    auto Echo = std::make_unique<TAnonymousServerModule>("/echo", [](THttpServerContext& Context) {
      Context.Response().SetStatusCode(200);
      Context.Response().Close(Context.Request().Content());
    });
    Echo->AddMiddleware(std::make_shared<TCompressMiddleware>());
    Server->Dispatcher().AddModule(std::move(Echo));
    // "/stream?N": N bytes (at most 1 MiB) written without a length, past the buffered size.
    Server->Dispatcher().AddModule(std::make_unique<TAnonymousServerModule>("/stream", [](THttpServerContext& Context) {
      const std::string& Query = Context.Request().Uri().Query();
      std::size_t Size = Query.size() > 1 ? std::strtoul(Query.c_str() + 1, nullptr, 10) : 0;
      Size = std::min<std::size_t>(Size, 1 << 20);
      Context.Response().SetStatusCode(200);
      const std::string Piece(16384, 's');
      for (std::size_t Done = 0; Done < Size; Done += Piece.size())
        Context.Response().Content().WriteBuffer(Piece.data(),
                                                 static_cast<std::int64_t>(std::min(Piece.size(), Size - Done)));
    }));
    Server->Start();
    return Server;
  }();
  return *Instance;
}

class TSocket {
 public:
  explicit TSocket(std::uint16_t Port) : FHandle(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in Remote{};
    Remote.sin_family = AF_INET;
    Remote.sin_port = htons(Port);
    inet_pton(AF_INET, "127.0.0.1", &Remote.sin_addr);
    Check(::connect(FHandle, reinterpret_cast<sockaddr*>(&Remote), sizeof Remote) == 0);
  }
  ~TSocket() { ::close(FHandle); }
  void Send(std::string_view Bytes) {
    while (!Bytes.empty()) {
      const ssize_t Sent = ::send(FHandle, Bytes.data(), Bytes.size(), MSG_NOSIGNAL);
      if (Sent <= 0) return;  // the host closed on us: fine
      Bytes.remove_prefix(static_cast<std::size_t>(Sent));
    }
  }
  void EndWriting() { ::shutdown(FHandle, SHUT_WR); }
  // Reads until the host closes, or FirstMs pass without any byte, or IdleMs without a
  // further one.
  std::string Read(int FirstMs, int IdleMs) {
    std::string Got;
    char Buffer[65536];
    for (;;) {
      pollfd Wait{FHandle, POLLIN, 0};
      if (::poll(&Wait, 1, Got.empty() ? FirstMs : IdleMs) <= 0) break;
      const ssize_t N = ::recv(FHandle, Buffer, sizeof Buffer, 0);
      if (N <= 0) break;
      Got.append(Buffer, static_cast<std::size_t>(N));
    }
    return Got;
  }

 private:
  int FHandle;
};

// Reads one body framed by the answer's head; npos when the bytes end first.
std::size_t BodyEnd(std::string_view Head, std::string_view After) {
  const std::string Lower = Sys::LowerCase(Head);
  if (const std::size_t At = Lower.find("\r\ncontent-length:"); At != std::string::npos)
    return std::strtoull(Lower.c_str() + At + 17, nullptr, 10) <= After.size()
               ? std::strtoull(Lower.c_str() + At + 17, nullptr, 10)
               : std::string_view::npos;
  if (Lower.find("\r\ntransfer-encoding: chunked") != std::string::npos) {
    std::size_t Position = 0;
    for (;;) {
      const std::size_t SizeEnd = After.find("\r\n", Position);
      if (SizeEnd == std::string_view::npos) return std::string_view::npos;
      const std::size_t Size =
          std::strtoull(std::string(After.substr(Position, SizeEnd - Position)).c_str(), nullptr, 16);
      Position = SizeEnd + 2 + Size + 2;
      if (Position > After.size()) return std::string_view::npos;
      if (Size == 0) return Position;
    }
  }
  return After.size();  // delimited by the close
}

// Every byte that came back must belong to a well-formed answer. A HEAD answer carries
// no body; as many answers as the input has HEAD request lines may go without one. The
// last answer may be cut by the end of the read.
void CheckAnswers(std::string_view Text, int HeadAnswers) {
  while (!Text.empty()) {
    Check(Text.starts_with("HTTP/1.") || std::string_view("HTTP/1.").starts_with(Text.substr(0, 7)));
    const std::size_t HeadEnd = Text.find("\r\n\r\n");
    if (HeadEnd == std::string_view::npos) return;
    const std::string_view Head = Text.substr(0, HeadEnd);
    Check(Head.size() > 12 && Head[8] == ' ' && Head[9] >= '1' && Head[9] <= '5' &&
          Head.find('\0') == std::string_view::npos);
    Check(Head.substr(1).find("\r\nHTTP/1.") == std::string_view::npos);  // one status line per head
    const std::string_view After = Text.substr(HeadEnd + 4);
    const std::size_t End = BodyEnd(Head, After);
    if (End == std::string_view::npos) return;
    if (End == After.size() || After.substr(End).starts_with("HTTP/1.")) {
      Text = After.substr(End);
    } else {
      Check(HeadAnswers-- > 0);
      Text = After;
    }
  }
}

void CheckAlive() {
  TSocket Probe(Host().Port());
  Probe.Send("POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
  const auto Started = std::chrono::steady_clock::now();
  const std::string Got = Probe.Read(5000, 5000);
  if (Got.starts_with("HTTP/1.1 200 ") && Got.ends_with("\r\n\r\nok")) return;
  // Say what came and when, so that a slow machine is told apart from a stuck host.
  const auto Waited =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - Started).count();
  std::fprintf(stderr, "health probe failed after %lld ms; got %zu bytes: %.200s\n", static_cast<long long>(Waited),
               Got.size(), Got.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  static std::uint64_t Runs = 0;
  if (Size == 0) return 0;
  const std::uint8_t Mode = Data[0];
  const std::string_view Bytes(reinterpret_cast<const char*>(Data) + 1, Size - 1);
  {
    TSocket Client(Host().Port());
    if ((Mode & 1) != 0 && Bytes.size() > 1) {
      // Two pieces, so that the host meets a request cut at an arbitrary byte.
      const std::size_t Cut = (Mode >> 1) % Bytes.size();
      Client.Send(Bytes.substr(0, Cut));
      (void)Client.Read(2, 2);
      Client.Send(Bytes.substr(Cut));
    } else {
      Client.Send(Bytes);
    }
    // The daemon does not notice a half-close after part of a request (its idle time-out
    // ends such a connection), so reading ends when no byte follows for a while; an
    // answer may take longer to come only when a whole request head was sent.
    if ((Mode & 0x80) != 0) Client.EndWriting();
    const int FirstMs =
        Bytes.find("\r\n\r\n") != std::string_view::npos || Bytes.find("\n\n") != std::string_view::npos ? 300 : 30;
    int HeadLines = Bytes.starts_with("HEAD ") ? 1 : 0;
    for (std::size_t At = Bytes.find("\nHEAD "); At != std::string_view::npos; At = Bytes.find("\nHEAD ", At + 1))
      ++HeadLines;
    CheckAnswers(Client.Read(FirstMs, 15), HeadLines);
  }
  if (++Runs % 64 == 0) CheckAlive();
  return 0;
}
