// In-process GET round trip (client -> "local" engine -> dispatcher -> module -> answer
// read back) against the same answer produced by calling the module directly and closing
// the response as the dispatcher does. Every round trip must read back the module's
// status, content type and body, and the direct call must put the same body on its wire
// (de-chunked where the module streams it); a difference fails the program.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "http/Tavik.Http.Client.h"
#include "http/Tavik.Http.InProcEngine.h"
#include "http/Tavik.InProc.Server.h"

using namespace Tavik;

namespace {

constexpr std::string_view Answer = R"({"value":[{"Id":1,"Name":"first"},{"Id":2,"Name":"second"}]})";
constexpr std::string_view AnswerType = "application/json";

void Handle(THttpServerContext& Context, bool Chunked) {
  THttpServerResponse& Response = Context.Response();
  Response.SetStatusCode(200);
  Response.SetContentType(AnswerType);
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

bool Disagreed = false;  // makes the program fail

void Fail(benchmark::State& State, const char* Why) {
  State.SkipWithError(Why);
  Disagreed = true;
}

// The body a client reads from Wire: the bytes themselves, or their chunks' data.
std::string ClientBody(const std::string& Wire, bool Chunked) {
  if (!Chunked) return Wire;
  Sys::TStringStream Framed(Wire);
  THttpChunkedReader Reader(Framed);
  std::string Body;
  char Buffer[256];
  for (std::int64_t Got; (Got = Reader.Read(Buffer, sizeof Buffer)) > 0;) Body.append(Buffer, std::size_t(Got));
  return Body;
}

void RoundTrip(benchmark::State& State, bool Chunked) {
  TInProcHttpServer::Get("bench").Dispatcher().AddModule(
      std::make_unique<TAnonymousServerModule>("/api", [Chunked](THttpServerContext& C) { Handle(C, Chunked); }));
  THttpClient Client;
  {
    auto Response = Client.Get("local://bench/api/items");
    if (Response->StatusCode() != 200 || Response->ContentType() != AnswerType) Fail(State, "wrong status or type");
  }
  for (auto _ : State) {
    auto Response = Client.Get("local://bench/api/items");
    const Sys::TBytes Body = Response->ContentAsBytes();
    if (std::string_view(reinterpret_cast<const char*>(Body.data()), Body.size()) != Answer) {
      Fail(State, "the round trip read another body");
      break;
    }
  }
  TInProcHttpServer::Remove("bench");
  State.SetItemsProcessed(State.iterations());
}

void ModuleDirect(benchmark::State& State, bool Chunked) {
  TAnonymousServerModule Module("/api", [Chunked](THttpServerContext& C) { Handle(C, Chunked); });
  auto Call = [&](TBenchContext& Context) {
    Context.Request.SetMethod("GET");
    Context.Request.SetRawUri("local://bench/api/items");
    Module.Execute(Context);
    if (!Context.Response.Closed()) Context.Response.Close();
  };
  {
    TBenchContext Context;
    Call(Context);
    if (Context.Response.StatusCode() != 200 || Context.Response.ContentType() != AnswerType ||
        ClientBody(Context.Response.Wire, Chunked) != Answer)
      Fail(State, "the module put another answer on the wire");
  }
  for (auto _ : State) {
    TBenchContext Context;
    Call(Context);
    benchmark::DoNotOptimize(Context.Response.Wire.data());
  }
  State.SetItemsProcessed(State.iterations());
}

}  // namespace

BENCHMARK_CAPTURE(RoundTrip, FixedLength, false);
BENCHMARK_CAPTURE(ModuleDirect, FixedLength, false);
BENCHMARK_CAPTURE(RoundTrip, Chunked, true);
BENCHMARK_CAPTURE(ModuleDirect, Chunked, true);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (Disagreed) std::fprintf(stderr, "the round trip and the direct call disagree on the answer\n");
  return Disagreed ? 1 : 0;
}
