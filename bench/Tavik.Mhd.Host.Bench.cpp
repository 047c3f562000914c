// Requests per second of a small GET through the libmicrohttpd host, the dispatcher and a
// module, against a bare libmicrohttpd handler answering the same bytes, both measured by
// wrk on 127.0.0.1 in the same run, at 1 and 64 connections. Each wrk run is bounded
// (TRELK_WRK_SECONDS, 3 s by default; six runs per connection count).
#include <benchmark/benchmark.h>
#include <microhttpd.h>
#include <netinet/in.h>

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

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

// The peer: libmicrohttpd alone, answering the same bytes and content type.
class TBareDaemon {
 public:
  TBareDaemon() {
    sockaddr_in Address{};
    Address.sin_family = AF_INET;
    Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    FDaemon =
        MHD_start_daemon(MHD_USE_AUTO_INTERNAL_THREAD, 0, nullptr, nullptr, &Handle, nullptr, MHD_OPTION_SOCK_ADDR,
                         &Address, MHD_OPTION_THREAD_POOL_SIZE, ThreadPoolSize, MHD_OPTION_END);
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
    MHD_Response* Response =
        MHD_create_response_from_buffer(Answer.size(), const_cast<char*>(Answer.data()), MHD_RESPMEM_PERSISTENT);
    MHD_add_response_header(Response, MHD_HTTP_HEADER_CONTENT_TYPE, "text/plain");
    const MHD_Result Result = MHD_queue_response(Connection, MHD_HTTP_OK, Response);
    MHD_destroy_response(Response);
    return Result;
  }
  MHD_Daemon* FDaemon = nullptr;
  unsigned FPort = 0;
};

double Median(std::vector<double> Values) {
  std::sort(Values.begin(), Values.end());
  return Values[Values.size() / 2];
}

// Both servers run side by side; wrk measures them in turn, three rounds each, so that a
// busy machine slows both alike. Reports the medians and their ratio.
void BM_HostVersusBareHandler(benchmark::State& State) {
  THostUnderTest Host;
  TBareDaemon Bare;
  const int Connections = static_cast<int>(State.range(0));
  for (auto _ : State) {
    std::vector<double> HostRates;
    std::vector<double> BareRates;
    for (int Round = 0; Round < 3; ++Round) {
      BareRates.push_back(RunWrk(Bare.Url(), Connections));
      HostRates.push_back(RunWrk(Host.Url(), Connections));
    }
    const double HostRate = Median(HostRates);
    const double BareRate = Median(BareRates);
    if (HostRate <= 0 || BareRate <= 0) {
      State.SkipWithError("wrk did not run (install it with scripts/install-deps.sh)");
      return;
    }
    State.SetIterationTime(6.0 * WrkSeconds());
    State.counters["host_req_per_s"] = HostRate;
    State.counters["bare_req_per_s"] = BareRate;
    State.counters["ratio"] = HostRate / BareRate;
    std::printf("%d connection(s): host %.0f req/s, bare %.0f req/s, ratio %.3f\n", Connections, HostRate, BareRate,
                HostRate / BareRate);
  }
}

BENCHMARK(BM_HostVersusBareHandler)->Arg(1)->Arg(64)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
