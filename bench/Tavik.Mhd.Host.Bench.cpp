// Requests per second of a small GET through the libmicrohttpd host, the dispatcher and a
// module, against a bare libmicrohttpd handler answering the same bytes, both measured by
// wrk on 127.0.0.1 in the same run, at 1 and 64 connections. Each wrk run is bounded
// (TRELK_WRK_SECONDS, 3 s by default). Prints the ratios at the end.
#include <benchmark/benchmark.h>
#include <microhttpd.h>
#include <netinet/in.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>

#include "http/Tavik.HttpServer.Module.h"
#include "http/Tavik.Mhd.Server.h"

namespace {

constexpr std::string_view Answer = "Hello from the Trelk HTTP host!\n";
constexpr unsigned ThreadPoolSize = 4;

int WrkSeconds() {
  const char* Text = std::getenv("TRELK_WRK_SECONDS");
  const int Seconds = Text != nullptr ? std::atoi(Text) : 3;
  return Seconds > 0 && Seconds <= 60 ? Seconds : 3;
}

// Runs wrk once against Url and returns its requests per second; -1 when wrk failed.
double RunWrk(const std::string& Url, int Connections) {
  const int Threads = Connections < 2 ? 1 : 2;
  const std::string Command = "wrk -t" + std::to_string(Threads) + " -c" + std::to_string(Connections) + " -d" +
                              std::to_string(WrkSeconds()) + "s " + Url + " 2>&1";
  FILE* Pipe = ::popen(Command.c_str(), "r");
  if (Pipe == nullptr) return -1;
  double Rate = -1;
  char Line[512];
  while (std::fgets(Line, sizeof Line, Pipe) != nullptr) std::sscanf(Line, "Requests/sec: %lf", &Rate);
  ::pclose(Pipe);
  return Rate;
}

// The system's host: dispatcher, one module, the answer closed with its length.
class THostUnderTest {
 public:
  THostUnderTest() {
    Server.SetThreadPoolSize(ThreadPoolSize);
    Server.Dispatcher().AddModule(std::make_unique<Tavik::TAnonymousServerModule>("/hello", [](Tavik::THttpServerContext& Context) {
      Context.Response().SetStatusCode(200);
      Context.Response().SetContentType("text/plain");
      Context.Response().Close(std::span(reinterpret_cast<const std::uint8_t*>(Answer.data()), Answer.size()));
    }));
    Server.Start();
  }
  std::string Url() const { return Server.BaseUrl() + "/hello"; }
  Tavik::TMhdHttpServer Server;
};

// The peer: libmicrohttpd alone, answering the same bytes and content type.
class TBareDaemon {
 public:
  TBareDaemon() {
    sockaddr_in Address{};
    Address.sin_family = AF_INET;
    Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    FDaemon = MHD_start_daemon(MHD_USE_AUTO_INTERNAL_THREAD, 0, nullptr, nullptr, &Handle, nullptr,
                               MHD_OPTION_SOCK_ADDR, &Address, MHD_OPTION_THREAD_POOL_SIZE, ThreadPoolSize,
                               MHD_OPTION_END);
    if (FDaemon != nullptr) FPort = MHD_get_daemon_info(FDaemon, MHD_DAEMON_INFO_BIND_PORT)->port;
  }
  ~TBareDaemon() {
    if (FDaemon != nullptr) MHD_stop_daemon(FDaemon);
  }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(FPort) + "/hello"; }

 private:
  // The daemon's usual two-step pattern: the first call only sees the headers; answering
  // there makes the daemon drop keep-alive.
  static MHD_Result Handle(void*, MHD_Connection* Connection, const char*, const char*, const char*, const char*,
                           std::size_t*, void** RequestContext) {
    static int Started;
    if (*RequestContext == nullptr) {
      *RequestContext = &Started;
      return MHD_YES;
    }
    MHD_Response* Response = MHD_create_response_from_buffer(Answer.size(), const_cast<char*>(Answer.data()),
                                                             MHD_RESPMEM_PERSISTENT);
    MHD_add_response_header(Response, MHD_HTTP_HEADER_CONTENT_TYPE, "text/plain");
    const MHD_Result Result = MHD_queue_response(Connection, MHD_HTTP_OK, Response);
    MHD_destroy_response(Response);
    return Result;
  }
  MHD_Daemon* FDaemon = nullptr;
  unsigned FPort = 0;
};

std::map<std::string, double>& Rates() {
  static std::map<std::string, double> Map;
  return Map;
}

template <class TServer>
void BM_Wrk(benchmark::State& State, const char* Name) {
  TServer Server;
  const int Connections = static_cast<int>(State.range(0));
  for (auto _ : State) {
    const double Rate = RunWrk(Server.Url(), Connections);
    if (Rate < 0) {
      State.SkipWithError("wrk did not run (install it with scripts/install-deps.sh)");
      return;
    }
    State.SetIterationTime(WrkSeconds());
    State.counters["req_per_s"] = Rate;
    Rates()[std::string(Name) + "/" + std::to_string(Connections)] = Rate;
  }
}

void BM_HostDispatcherModule(benchmark::State& State) { BM_Wrk<THostUnderTest>(State, "host"); }
void BM_BareHandler(benchmark::State& State) { BM_Wrk<TBareDaemon>(State, "bare"); }

BENCHMARK(BM_BareHandler)->Arg(1)->Arg(64)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_HostDispatcherModule)->Arg(1)->Arg(64)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

int main(int Argc, char** Argv) {
  benchmark::Initialize(&Argc, Argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  for (const int Connections : {1, 64}) {
    const auto Host = Rates().find("host/" + std::to_string(Connections));
    const auto Bare = Rates().find("bare/" + std::to_string(Connections));
    if (Host == Rates().end() || Bare == Rates().end() || Bare->second <= 0) continue;
    std::printf("%d connection(s): host %.0f req/s, bare %.0f req/s, ratio %.3f\n", Connections, Host->second,
                Bare->second, Host->second / Bare->second);
  }
  return 0;
}
