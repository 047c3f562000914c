// Reflective member access and interface invocation against the direct C++ calls they
// stand for, in the same run. Read the ratios pairwise: *_Rtti / *_Direct.
#include <benchmark/benchmark.h>

#include <mutex>

#include "platform/Sys.Rtti.h"

namespace {

// Times reading and writing an integer field, copying a string field and calling a two-argument
// interface method, each through plain C++ and through the RTTI registry. Register fills that
// registry; Field and NewCalculator call it first, so a benchmark also works when a filter selects
// it alone. Fields and methods are looked up by name before the timed loop, which leaves only the
// access itself in the figures.
class TSample : public Sys::TObject {
 public:
  std::int32_t FCount = 0;
  std::string FName = "sample";
};

class ICalculator {
 public:
  virtual ~ICalculator() = default;
  virtual std::int32_t Add(std::int32_t A, std::int32_t B) = 0;
};

class TCalculator : public Sys::TObject, public ICalculator {
 public:
  // Out of line, so the direct peer is a real virtual call as in application code.
  [[gnu::noinline]] std::int32_t Add(std::int32_t A, std::int32_t B) override { return A + B; }
};

void Register() {
  static std::once_flag Once;
  // The library may enter a benchmark function several times while it settles the iteration count,
  // so this is reached repeatedly but must register only once.
  std::call_once(Once, [] {
    Sys::RegisterClass<TSample>("Bench.TSample").Field<&TSample::FCount>("FCount").Field<&TSample::FName>("FName");
    Sys::RegisterInterface<ICalculator>("Bench.ICalculator").Method<&ICalculator::Add>("Add", {"A", "B"});
    Sys::RegisterClass<TCalculator>("Bench.TCalculator").Implements<ICalculator>();
  });
}

const Sys::TRttiField* Field(const char* Name) {
  Register();
  return Sys::TypeInfo<TSample>()->GetField(Name);
}

void BM_IntFieldGet_Direct(benchmark::State& State) {
  TSample S;
  TSample* P = &S;
  // Lets the address escape; otherwise the compiler could fold the load below to the constant 0.
  benchmark::DoNotOptimize(P);
  for (auto _ : State) {
    benchmark::DoNotOptimize(P->FCount);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_IntFieldGet_Direct);

void BM_IntFieldGet_Rtti(benchmark::State& State) {
  const Sys::TRttiField* F = Field("FCount");
  TSample S;
  for (auto _ : State) benchmark::DoNotOptimize(F->GetValue(&S).AsInteger());
}
BENCHMARK(BM_IntFieldGet_Rtti);

void BM_IntFieldSet_Direct(benchmark::State& State) {
  TSample S;
  TSample* P = &S;
  std::int32_t I = 0;
  benchmark::DoNotOptimize(P);
  for (auto _ : State) {
    P->FCount = ++I;
    // Makes every store count; without it the loop could shrink to the last one.
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_IntFieldSet_Direct);

void BM_IntFieldSet_Rtti(benchmark::State& State) {
  const Sys::TRttiField* F = Field("FCount");
  TSample S;
  std::int32_t I = 0;
  for (auto _ : State) {
    // Boxing the integer into a TValue is part of the timed cost.
    F->SetValue(&S, Sys::TValue::From(++I));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_IntFieldSet_Rtti);

void BM_StringFieldGet_Direct(benchmark::State& State) {
  TSample S;
  TSample* P = &S;
  benchmark::DoNotOptimize(P);
  for (auto _ : State) {
    // A full copy, to match the string that the RTTI peer builds.
    std::string Copy = P->FName;
    benchmark::DoNotOptimize(Copy);
  }
}
BENCHMARK(BM_StringFieldGet_Direct);

void BM_StringFieldGet_Rtti(benchmark::State& State) {
  const Sys::TRttiField* F = Field("FName");
  TSample S;
  for (auto _ : State) {
    std::string Copy = F->GetValue(&S).AsString();
    benchmark::DoNotOptimize(Copy);
  }
}
BENCHMARK(BM_StringFieldGet_Rtti);

std::shared_ptr<ICalculator> NewCalculator() {
  Register();
  return std::make_shared<TCalculator>();
}

void BM_Invoke_Direct(benchmark::State& State) {
  std::shared_ptr<ICalculator> Calc = NewCalculator();
  ICalculator* P = Calc.get();
  // Hides the object's concrete type, so the call stays virtual.
  benchmark::DoNotOptimize(P);
  std::int32_t I = 0;
  for (auto _ : State) benchmark::DoNotOptimize(P->Add(++I, 2));
}
BENCHMARK(BM_Invoke_Direct);

void BM_Invoke_Rtti(benchmark::State& State) {
  // Must precede the lookup below, since NewCalculator registers the interface.
  const Sys::TValue Calc = Sys::TValue::From(NewCalculator());
  const Sys::TRttiMethod* Add = Sys::TypeInfo<ICalculator>()->GetMethod("Add");
  std::int32_t I = 0;
  for (auto _ : State) {
    // Both arguments are boxed anew on each pass; the first computes 1 + 2 = 3.
    Sys::TValue Args[2] = {Sys::TValue::From(++I), Sys::TValue::From(2)};
    benchmark::DoNotOptimize(Add->Invoke(Calc, Args).AsInteger());
  }
}
BENCHMARK(BM_Invoke_Rtti);

}  // namespace

BENCHMARK_MAIN();
