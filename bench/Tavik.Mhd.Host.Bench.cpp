// Requests per second through the libmicrohttpd host, each against a bare libmicrohttpd
// handler answering the same bytes, both measured by wrk on 127.0.0.1 in the same run:
// a small GET through the dispatcher and a module (1 and 64 connections), and a static
// file of 131 bytes through the static-file module against a handler that reads the file
// on every request (64 connections). Each wrk run is bounded (TRELK_WRK_SECONDS, 3 s by
// default; six runs per figure). A run fails when wrk reports socket errors or answers
// other than 2xx, or when the two servers answer with different bodies.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "http/Tavik.HttpServer.Module.h"
#include "http/Tavik.Mhd.Server.h"
#include "http/Tavik.Module.Static.h"

namespace {

constexpr std::string_view Answer = "Hello from the Trelk HTTP host!\n";
constexpr unsigned ThreadPoolSize = 4;

int WrkSeconds() {
  const char* Text = std::getenv("TRELK_WRK_SECONDS");
  const int Seconds = Text != nullptr ? std::atoi(Text) : 3;
  return Seconds > 0 && Seconds <= 60 ? Seconds : 3;
}

// One wrk run: requests per second, or the reason it does not count.
struct TWrkResult {
  double Rate = -1;
  std::string Failure;  // empty when the run counts
};

TWrkResult RunWrk(const std::string& Url, int Connections) {
  const int Threads = Connections < 2 ? 1 : 2;
  const std::string Command = "wrk -t" + std::to_string(Threads) + " -c" + std::to_string(Connections) + " -d" +
                              std::to_string(WrkSeconds()) + "s " + Url + " 2>&1";
  FILE* Pipe = ::popen(Command.c_str(), "r");
  if (Pipe == nullptr) return {-1, "wrk did not start"};
  TWrkResult Result;
  char Line[512];
  while (std::fgets(Line, sizeof Line, Pipe) != nullptr) {
    std::sscanf(Line, "Requests/sec: %lf", &Result.Rate);
    // wrk prints these lines only when something went wrong.
    const std::string_view Text(Line);
    if (Text.find("Socket errors:") != std::string_view::npos ||
        Text.find("Non-2xx or 3xx responses:") != std::string_view::npos)
      Result.Failure += std::string(Text.substr(Text.find_first_not_of(' ')));
  }
  ::pclose(Pipe);
  if (Result.Rate <= 0 && Result.Failure.empty())
    Result.Failure = "wrk did not run (install it with scripts/install-deps.sh)";
  if (!Result.Failure.empty()) Result.Failure = Url + ": " + Result.Failure;
  return Result;
}

// The body of one plain GET of Url ("http://127.0.0.1:<port>/<path>"); nullopt unless the
// answer is 200.
std::optional<std::string> FetchBody(const std::string& Url) {
  const std::size_t PortAt = Url.rfind(':') + 1;
  const std::size_t PathAt = Url.find('/', PortAt);
  if (PortAt == 0 || PathAt == std::string::npos) return std::nullopt;
  const auto Port = static_cast<unsigned>(std::stoul(Url.substr(PortAt, PathAt - PortAt)));
  const std::string Path = Url.substr(PathAt);
  const int Socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (Socket < 0) return std::nullopt;
  sockaddr_in Address{};
  Address.sin_family = AF_INET;
  Address.sin_port = htons(static_cast<std::uint16_t>(Port));
  Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string Answer;
  if (::connect(Socket, reinterpret_cast<sockaddr*>(&Address), sizeof Address) == 0) {
    const std::string Request = "GET " + Path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
    if (::send(Socket, Request.data(), Request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(Request.size())) {
      char Buffer[4096];
      for (ssize_t Got; (Got = ::recv(Socket, Buffer, sizeof Buffer, 0)) > 0;) Answer.append(Buffer, std::size_t(Got));
    }
  }
  ::close(Socket);
  const std::size_t Head = Answer.find("\r\n\r\n");
  if (!Answer.starts_with("HTTP/1.") || Answer.find(" 200 ") != 8 || Head == std::string::npos) return std::nullopt;
  return Answer.substr(Head + 4);
}

// The system's host: dispatcher, one module, the answer closed with its length.
class THostUnderTest {
 public:
  THostUnderTest() {
    Server.SetThreadPoolSize(ThreadPoolSize);
    Server.Dispatcher().AddModule(
        std::make_unique<Tavik::TAnonymousServerModule>("/hello", [](Tavik::THttpServerContext& Context) {
          Context.Response().SetStatusCode(200);
          Context.Response().SetContentType("text/plain");
          Context.Response().Close(std::span(reinterpret_cast<const std::uint8_t*>(Answer.data()), Answer.size()));
        }));
    Server.Start();
  }
  std::string Url() const { return Server.BaseUrl() + "/hello"; }
  Tavik::TMhdHttpServer Server;
};

// The peer: libmicrohttpd alone, with a handler of its own kind.
class TBareDaemon {
 public:
  explicit TBareDaemon(MHD_AccessHandlerCallback Handler, void* Context, std::string Path) : FPath(std::move(Path)) {
    sockaddr_in Address{};
    Address.sin_family = AF_INET;
    Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    FDaemon =
        MHD_start_daemon(MHD_USE_AUTO_INTERNAL_THREAD, 0, nullptr, nullptr, Handler, Context, MHD_OPTION_SOCK_ADDR,
                         &Address, MHD_OPTION_THREAD_POOL_SIZE, ThreadPoolSize, MHD_OPTION_END);
    if (FDaemon != nullptr) FPort = MHD_get_daemon_info(FDaemon, MHD_DAEMON_INFO_BIND_PORT)->port;
  }
  ~TBareDaemon() {
    if (FDaemon != nullptr) MHD_stop_daemon(FDaemon);
  }
  TBareDaemon(const TBareDaemon&) = delete;
  TBareDaemon& operator=(const TBareDaemon&) = delete;
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(FPort) + FPath; }

 private:
  MHD_Daemon* FDaemon = nullptr;
  unsigned FPort = 0;
  std::string FPath;
};

// The daemon's usual two-step pattern: the first call only sees the headers; answering
// there makes the daemon drop keep-alive. True on that first call.
bool FirstCall(void** RequestContext) {
  static int Started;
  if (*RequestContext != nullptr) return false;
  *RequestContext = &Started;
  return true;
}

MHD_Result QueueAnswer(MHD_Connection* Connection, MHD_Response* Response, unsigned Status, const char* ContentType) {
  if (Response == nullptr) return MHD_NO;
  MHD_add_response_header(Response, MHD_HTTP_HEADER_CONTENT_TYPE, ContentType);
  const MHD_Result Result = MHD_queue_response(Connection, Status, Response);
  MHD_destroy_response(Response);
  return Result;
}

// The same bytes and content type as the host's module.
MHD_Result HandleHello(void*, MHD_Connection* Connection, const char*, const char*, const char*, const char*,
                       std::size_t*, void** RequestContext) {
  if (FirstCall(RequestContext)) return MHD_YES;
  return QueueAnswer(
      Connection,
      MHD_create_response_from_buffer(Answer.size(), const_cast<char*>(Answer.data()), MHD_RESPMEM_PERSISTENT),
      MHD_HTTP_OK, "text/plain");
}

// Reads the file (Context: its full name) on every request, as a static-file server that
// caches nothing does, and answers with a copy of its bytes.
MHD_Result HandleFile(void* Context, MHD_Connection* Connection, const char*, const char*, const char*, const char*,
                      std::size_t*, void** RequestContext) {
  if (FirstCall(RequestContext)) return MHD_YES;
  const int File = ::open(static_cast<const std::string*>(Context)->c_str(), O_RDONLY | O_CLOEXEC);
  if (File < 0)
    return QueueAnswer(Connection, MHD_create_response_from_buffer(0, nullptr, MHD_RESPMEM_PERSISTENT), 404,
                       "text/plain");
  char Buffer[4096];
  const ssize_t Got = ::read(File, Buffer, sizeof Buffer);
  ::close(File);
  return QueueAnswer(Connection,
                     MHD_create_response_from_buffer(Got > 0 ? std::size_t(Got) : 0, Buffer, MHD_RESPMEM_MUST_COPY),
                     MHD_HTTP_OK, "text/plain");
}

double Median(std::vector<double> Values) {
  std::sort(Values.begin(), Values.end());
  return Values[Values.size() / 2];
}

constexpr int Rounds = 5;

// Both servers run side by side and must answer with the same body; wrk measures them in
// turn, five rounds each, so that a busy machine slows both alike. Reports the medians and
// their ratio.
void Compare(benchmark::State& State, const std::string& HostUrl, const std::string& BareUrl, const char* What) {
  const int Connections = static_cast<int>(State.range(0));
  const auto HostBody = FetchBody(HostUrl);
  const auto BareBody = FetchBody(BareUrl);
  if (!HostBody || !BareBody || *HostBody != *BareBody) {
    State.SkipWithError("the host and the bare handler do not answer 200 with the same body");
    return;
  }
  for (auto _ : State) {
    std::vector<double> HostRates;
    std::vector<double> BareRates;
    for (int Round = 0; Round < Rounds; ++Round) {
      for (auto [Url, Rates] : {std::pair{&BareUrl, &BareRates}, std::pair{&HostUrl, &HostRates}}) {
        const TWrkResult Run = RunWrk(*Url, Connections);
        if (!Run.Failure.empty()) {
          std::fprintf(stderr, "%s\n", Run.Failure.c_str());
          State.SkipWithError(Run.Failure.c_str());
          return;
        }
        Rates->push_back(Run.Rate);
      }
    }
    const double HostRate = Median(HostRates);
    const double BareRate = Median(BareRates);
    State.SetIterationTime(2.0 * Rounds * WrkSeconds());
    State.counters["host_req_per_s"] = HostRate;
    State.counters["bare_req_per_s"] = BareRate;
    State.counters["ratio"] = HostRate / BareRate;
    std::printf("%s, %d connection(s): host %.0f req/s, bare %.0f req/s, ratio %.3f\n", What, Connections, HostRate,
                BareRate, HostRate / BareRate);
  }
}

void BM_HostVersusBareHandler(benchmark::State& State) {
  THostUnderTest Host;
  TBareDaemon Bare(&HandleHello, nullptr, "/hello");
  Compare(State, Host.Url(), Bare.Url(), "in-memory answer");
}

// A folder holding one file of 131 bytes, gone with the object.
class TStaticFolder {
 public:
  TStaticFolder()
      : Root(std::filesystem::temp_directory_path() / ("tavik-static-bench-" + std::to_string(::getpid()))) {
    std::filesystem::create_directories(Root);
    std::string Text;
    while (Text.size() < 131) Text += "static file body, ";
    Text.resize(130);
    std::ofstream(File(), std::ios::binary) << Text << '\n';
  }
  ~TStaticFolder() {
    std::error_code Error;
    std::filesystem::remove_all(Root, Error);
  }
  std::string File() const { return (Root / "page.txt").string(); }
  std::filesystem::path Root;
};

void BM_StaticFileVersusBareHandler(benchmark::State& State) {
  TStaticFolder Folder;
  Tavik::TMhdHttpServer Server;
  Server.SetThreadPoolSize(ThreadPoolSize);
  Server.Dispatcher().AddModule(std::make_unique<Tavik::TStaticModule>("/files", Folder.Root.string()));
  Server.Start();
  std::string FileName = Folder.File();
  TBareDaemon Bare(&HandleFile, &FileName, "/files/page.txt");
  Compare(State, Server.BaseUrl() + "/files/page.txt", Bare.Url(), "static file of 131 bytes");
}

BENCHMARK(BM_HostVersusBareHandler)->Arg(1)->Arg(64)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_StaticFileVersusBareHandler)->Arg(64)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
