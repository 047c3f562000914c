// In-process GET round trip (client -> "local" engine -> dispatcher -> module -> answer
// read back) against the same answer produced by calling the module directly.
#include <benchmark/benchmark.h>

#include <cstring>

#include "http/Tavik.Http.Client.h"
#include "http/Tavik.InProc.Server.h"

using namespace Tavik;

namespace {

constexpr std::string_view Answer = R"({"value":[{"Id":1,"Name":"first"},{"Id":2,"Name":"second"}]})";

void Handle(THttpServerContext& Context, bool Chunked) {
  THttpServerResponse& Response = Context.Response();
  Response.SetStatusCode(200);
  Response.SetContentType("application/json");
  if (Chunked) {
    Response.Content().WriteBuffer(Answer.data(), std::int64_t(Answer.size()));
    return;
  }
  Response.Close({reinterpret_cast<const std::uint8_t*>(Answer.data()), Answer.size()});
}

// A host that keeps the answer in memory, as the in-process server does.
class TBenchResponse final : public THttpServerResponse {
 public:
  std::string Wire;

 protected:
  void EndResponse() override {}
  void SendResponse() override {}
  std::int32_t SendBody(const void* Buffer, std::int32_t Count) override {
    Wire.append(static_cast<const char*>(Buffer), size_t(Count));
    return Count;
  }
};

class TBenchContext final : public THttpServerContext {
 public:
  THttpServerRequest& GetRequest() override { return Request; }
  THttpServerResponse& GetResponse() override { return Response; }
  THttpServerRequest Request;
  TBenchResponse Response;
};

void RoundTrip(benchmark::State& State, bool Chunked) {
  TInProcHttpServer::Get("bench").Dispatcher().AddModule(
      std::make_unique<TAnonymousServerModule>("/api", [Chunked](THttpServerContext& C) { Handle(C, Chunked); }));
  THttpClient Client;
  for (auto _ : State) {
    auto Response = Client.Get("local://bench/api/items");
    const Sys::TBytes Body = Response->ContentAsBytes();
    if (Body.size() != Answer.size()) State.SkipWithError("wrong answer");
    benchmark::DoNotOptimize(Body.data());
  }
  TInProcHttpServer::Remove("bench");
  State.SetItemsProcessed(State.iterations());
}

void ModuleDirect(benchmark::State& State, bool Chunked) {
  TAnonymousServerModule Module("/api", [Chunked](THttpServerContext& C) { Handle(C, Chunked); });
  for (auto _ : State) {
    TBenchContext Context;
    Context.Request.SetMethod("GET");
    Context.Request.SetRawUri("local://bench/api/items");
    Module.Execute(Context);
    benchmark::DoNotOptimize(Context.Response.Wire.data());
  }
  State.SetItemsProcessed(State.iterations());
}

}  // namespace

BENCHMARK_CAPTURE(RoundTrip, FixedLength, false);
BENCHMARK_CAPTURE(ModuleDirect, FixedLength, false);
BENCHMARK_CAPTURE(RoundTrip, Chunked, true);
BENCHMARK_CAPTURE(ModuleDirect, Chunked, true);

BENCHMARK_MAIN();
