// JSON reader and writer against RapidJSON (SAX reader, writer), nlohmann::json (parse,
// dump) and, where it is installed, simdjson's On-Demand API (reading only) on the same
// in-memory bytes of the standard corpus. Compare the bytes/second of the rows of one file;
// files that are absent are skipped. The Trelk reader and simdjson each walk every token and
// read every value into a sum, and the program fails when the two sums of a file differ; at
// the end it prints, per file, the Trelk reader's speed over simdjson's (1: as fast), of the
// fastest repetitions when repeated (the best estimate on a machine that others share).
// Minima and medians of an interleaved run:
//   bench_Trelk_Json_Bench --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true
//     --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>
#include <rapidjson/reader.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#ifdef TRELK_HAVE_SIMDJSON
#include <simdjson.h>
#endif

#include "core/Trelk.Json.Reader.h"
#include "core/Trelk.Json.Writer.h"
#include "platform/Sys.Streams.h"

namespace {

using Trelk::TJsonReader;
using Trelk::TJsonToken;
using Trelk::TJsonWriter;

const char* const Files[] = {"twitter.json", "canada.json", "citm_catalog.json"};

// Where the corpus files are read from: the build's data folder (bench/CMakeLists.txt).
std::string CorpusPath(const std::string& Name) { return std::string(TRELK_DATA_DIR) + "/json/" + Name; }

// The corpus file's bytes, or empty when it is not there.
const std::string& Corpus(const std::string& Name) {
  static std::map<std::string, std::string> Cache;
  auto [It, Inserted] = Cache.try_emplace(Name);
  if (Inserted) {
    std::ifstream File(CorpusPath(Name), std::ios::binary);
    if (File) {
      std::ostringstream Bytes;
      Bytes << File.rdbuf();
      It->second = Bytes.str();
    }
  }
  return It->second;
}

// One token of a document, replayed by the writer benchmarks.
struct TEvent {
  enum TKind : std::uint8_t { BeginObject, EndObject, BeginArray, EndArray, Name, String, Int, Double, Bool, Null };
  explicit TEvent(TKind AKind, std::string AText = {}, std::int64_t AInteger = 0, double AReal = 0)
      : Kind(AKind), Text(std::move(AText)), Integer(AInteger), Real(AReal) {}
  TKind Kind;
  std::string Text;
  std::int64_t Integer;
  double Real;
};

// Walks every token and reads every value; the sum keeps the work observable.
std::uint64_t Walk(TJsonReader& R, std::string& Text) {
  std::uint64_t Sum = 0;
  for (;;) {
    switch (R.Peek()) {
      case TJsonToken::BeginObject: R.ReadBeginObject(); break;
      case TJsonToken::EndObject: R.ReadEndObject(); break;
      case TJsonToken::BeginArray: R.ReadBeginArray(); break;
      case TJsonToken::EndArray: R.ReadEndArray(); break;
      case TJsonToken::Name:
        R.ReadName(Text);
        Sum += Text.size();
        break;
      case TJsonToken::Text:
        R.ReadString(Text);
        Sum += Text.size();
        break;
      case TJsonToken::Number:
        if (R.IsInt64())
          Sum += static_cast<std::uint64_t>(R.ReadInt64());
        else
          Sum += static_cast<std::uint64_t>(R.ReadDouble() != 0);
        break;
      case TJsonToken::Boolean: Sum += R.ReadBoolean(); break;
      case TJsonToken::Null:
        R.ReadNull();
        ++Sum;
        break;
      case TJsonToken::Eof: return Sum;
    }
  }
}

std::vector<TEvent> Events(const std::string& Json) {
  Sys::TStringStream Stream(Json);
  TJsonReader R(Stream);
  std::vector<TEvent> Out;
  for (;;) {
    switch (R.Peek()) {
      case TJsonToken::BeginObject:
        R.ReadBeginObject();
        Out.emplace_back(TEvent::BeginObject);
        break;
      case TJsonToken::EndObject:
        R.ReadEndObject();
        Out.emplace_back(TEvent::EndObject);
        break;
      case TJsonToken::BeginArray:
        R.ReadBeginArray();
        Out.emplace_back(TEvent::BeginArray);
        break;
      case TJsonToken::EndArray:
        R.ReadEndArray();
        Out.emplace_back(TEvent::EndArray);
        break;
      case TJsonToken::Name: Out.emplace_back(TEvent::Name, R.ReadName()); break;
      case TJsonToken::Text: Out.emplace_back(TEvent::String, R.ReadString()); break;
      case TJsonToken::Number:
        if (R.IsInt64())
          Out.emplace_back(TEvent::Int, "", R.ReadInt64());
        else
          Out.emplace_back(TEvent::Double, "", 0, R.ReadDouble());
        break;
      case TJsonToken::Boolean: Out.emplace_back(TEvent::Bool, "", R.ReadBoolean()); break;
      case TJsonToken::Null:
        R.ReadNull();
        Out.emplace_back(TEvent::Null);
        break;
      case TJsonToken::Eof: return Out;
    }
  }
}

bool Skip(benchmark::State& State, const std::string& Json) {
  if (!Json.empty()) return false;
  State.SkipWithError("corpus file not found (see the message above)");
  return true;
}

void TrelkRead(benchmark::State& State, const char* File) {
  const std::string& Json = Corpus(File);
  if (Skip(State, Json)) return;
  Sys::TStringStream Stream(Json);
  std::string Text;
  for (auto _ : State) {
    Stream.SetPosition(0);
    TJsonReader R(Stream);
    benchmark::DoNotOptimize(Walk(R, Text));
  }
  State.SetBytesProcessed(static_cast<std::int64_t>(State.iterations() * Json.size()));
}

struct TRapidHandler : rapidjson::BaseReaderHandler<rapidjson::UTF8<>, TRapidHandler> {
  std::uint64_t Sum = 0;
  bool Null() {
    ++Sum;
    return true;
  }
  bool Bool(bool B) {
    Sum += B;
    return true;
  }
  bool Int(int I) {
    Sum += static_cast<std::uint64_t>(I);
    return true;
  }
  bool Uint(unsigned U) {
    Sum += U;
    return true;
  }
  bool Int64(std::int64_t I) {
    Sum += static_cast<std::uint64_t>(I);
    return true;
  }
  bool Uint64(std::uint64_t U) {
    Sum += U;
    return true;
  }
  bool Double(double D) {
    Sum += D != 0;
    return true;
  }
  bool String(const char*, rapidjson::SizeType Length, bool) {
    Sum += Length;
    return true;
  }
  bool Key(const char*, rapidjson::SizeType Length, bool) {
    Sum += Length;
    return true;
  }
  bool StartObject() { return true; }
  bool EndObject(rapidjson::SizeType) { return true; }
  bool StartArray() { return true; }
  bool EndArray(rapidjson::SizeType) { return true; }
};

// RapidJSON's default number conversion may be off by one unit in the last place; with
// kParseFullPrecisionFlag it rounds correctly, as the Trelk reader always does.
template <unsigned Flags>
void RapidRead(benchmark::State& State, const char* File) {
  const std::string& Json = Corpus(File);
  if (Skip(State, Json)) return;
  for (auto _ : State) {
    rapidjson::Reader Reader;
    rapidjson::StringStream Stream(Json.c_str());
    TRapidHandler Handler;
    if (Reader.Parse<Flags>(Stream, Handler).IsError()) State.SkipWithError("RapidJSON failed");
    benchmark::DoNotOptimize(Handler.Sum);
  }
  State.SetBytesProcessed(static_cast<std::int64_t>(State.iterations() * Json.size()));
}

#ifdef TRELK_HAVE_SIMDJSON
// Walks every value as Walk does: names and strings count their unescaped bytes, 64-bit
// integers themselves, other numbers whether they are not zero, Booleans their value and
// nulls one.
std::uint64_t SimdWalk(simdjson::ondemand::value Value) {
  using simdjson::ondemand::json_type;
  using simdjson::ondemand::number_type;
  std::uint64_t Sum = 0;
  switch (Value.type().value()) {
    case json_type::object:
      for (auto Field : Value.get_object()) {
        Sum += Field.unescaped_key().value().size();
        Sum += SimdWalk(Field.value());
      }
      break;
    case json_type::array:
      for (auto Element : Value.get_array()) Sum += SimdWalk(Element.value());
      break;
    case json_type::string: Sum += Value.get_string().value().size(); break;
    case json_type::number:
      switch (Value.get_number_type().value()) {
        case number_type::signed_integer: Sum += static_cast<std::uint64_t>(Value.get_int64().value()); break;
        case number_type::unsigned_integer: Sum += 1; break;  // 2^63 or more: no int64, never zero
        case number_type::floating_point_number: Sum += Value.get_double().value() != 0; break;
      }
      break;
    case json_type::boolean: Sum += Value.get_bool().value(); break;
    case json_type::null:
      (void)Value.is_null();
      ++Sum;
      break;
  }
  return Sum;
}

std::uint64_t SimdWalk(simdjson::ondemand::parser& Parser, const simdjson::padded_string& Json) {
  simdjson::ondemand::document Document = Parser.iterate(Json);
  return SimdWalk(Document.get_value().value());
}

void SimdRead(benchmark::State& State, const char* File) {
  const std::string& Json = Corpus(File);
  if (Skip(State, Json)) return;
  const simdjson::padded_string Padded(Json);
  simdjson::ondemand::parser Parser;
  try {
    for (auto _ : State) benchmark::DoNotOptimize(SimdWalk(Parser, Padded));
  } catch (const simdjson::simdjson_error& E) {
    State.SkipWithError(E.what());
  }
  State.SetBytesProcessed(static_cast<std::int64_t>(State.iterations() * Json.size()));
}

// Whether the Trelk reader and simdjson read the same values from every corpus file there
// is; says which differ.
bool SameSums() {
  bool Same = true;
  simdjson::ondemand::parser Parser;
  for (const char* File : Files) {
    const std::string& Json = Corpus(File);
    if (Json.empty()) continue;
    Sys::TStringStream Stream(Json);
    TJsonReader R(Stream);
    std::string Text;
    const std::uint64_t Trelk = Walk(R, Text);
    std::uint64_t Simd = 0;
    try {
      Simd = SimdWalk(Parser, simdjson::padded_string(Json));
    } catch (const simdjson::simdjson_error& E) {
      std::fprintf(stderr, "simdjson failed on %s: %s\n", File, E.what());
      Same = false;
      continue;
    }
    if (Trelk == Simd) continue;
    std::fprintf(stderr, "%s: the Trelk reader's sum %llu differs from simdjson's %llu\n", File,
                 static_cast<unsigned long long>(Trelk), static_cast<unsigned long long>(Simd));
    Same = false;
  }
  return Same;
}
#endif

void NlohmannParse(benchmark::State& State, const char* File) {
  const std::string& Json = Corpus(File);
  if (Skip(State, Json)) return;
  for (auto _ : State) benchmark::DoNotOptimize(nlohmann::json::parse(Json));
  State.SetBytesProcessed(static_cast<std::int64_t>(State.iterations() * Json.size()));
}

// Replays the document through the Trelk writer into Stream (from its start); returns the
// bytes written.
std::int64_t ReplayTrelk(const std::vector<TEvent>& Replay, Sys::TMemoryStream& Stream) {
  Stream.SetPosition(0);
  TJsonWriter W(Stream);
  for (const TEvent& E : Replay) {
    switch (E.Kind) {
      case TEvent::BeginObject: W.WriteBeginObject(); break;
      case TEvent::EndObject: W.WriteEndObject(); break;
      case TEvent::BeginArray: W.WriteBeginArray(); break;
      case TEvent::EndArray: W.WriteEndArray(); break;
      case TEvent::Name: W.WriteName(E.Text); break;
      case TEvent::String: W.WriteString(E.Text); break;
      case TEvent::Int: W.WriteInteger(E.Integer); break;
      case TEvent::Double: W.WriteDouble(E.Real); break;
      case TEvent::Bool: W.WriteBoolean(E.Integer != 0); break;
      case TEvent::Null: W.WriteNull(); break;
    }
  }
  W.Close();
  return Stream.Position();
}

void ReplayRapid(const std::vector<TEvent>& Replay, rapidjson::StringBuffer& Buffer) {
  Buffer.Clear();
  rapidjson::Writer<rapidjson::StringBuffer> W(Buffer);
  for (const TEvent& E : Replay) {
    switch (E.Kind) {
      case TEvent::BeginObject: W.StartObject(); break;
      case TEvent::EndObject: W.EndObject(); break;
      case TEvent::BeginArray: W.StartArray(); break;
      case TEvent::EndArray: W.EndArray(); break;
      case TEvent::Name: W.Key(E.Text.data(), static_cast<rapidjson::SizeType>(E.Text.size())); break;
      case TEvent::String: W.String(E.Text.data(), static_cast<rapidjson::SizeType>(E.Text.size())); break;
      case TEvent::Int: W.Int64(E.Integer); break;
      case TEvent::Double: W.Double(E.Real); break;
      case TEvent::Bool: W.Bool(E.Integer != 0); break;
      case TEvent::Null: W.Null(); break;
    }
  }
}

// Both writers must give the same bytes for a document without fractions (twitter,
// citm_catalog): the comparison of their speeds is only fair then. Numbers with fractions
// are spelt differently (15 significant digits against the shortest round trip), so
// canada.json is compared for its length only.
bool SameOutput(benchmark::State& State, const std::vector<TEvent>& Replay) {
  Sys::TMemoryStream Stream;
  const std::int64_t Length = ReplayTrelk(Replay, Stream);
  rapidjson::StringBuffer Buffer;
  ReplayRapid(Replay, Buffer);
  const std::string_view Trelk(reinterpret_cast<const char*>(Stream.Memory()), static_cast<std::size_t>(Length));
  const std::string_view Rapid(Buffer.GetString(), Buffer.GetSize());
  const bool HasFractions =
      std::any_of(Replay.begin(), Replay.end(), [](const TEvent& E) { return E.Kind == TEvent::Double; });
  State.counters["same_bytes"] = Trelk == Rapid ? 1 : 0;
  if (Trelk == Rapid || HasFractions) return true;
  State.SkipWithError("the writers disagree on the output");
  return false;
}

void TrelkWrite(benchmark::State& State, const char* File) {
  const std::string& Json = Corpus(File);
  if (Skip(State, Json)) return;
  const std::vector<TEvent> Replay = Events(Json);
  if (!SameOutput(State, Replay)) return;
  Sys::TMemoryStream Stream;
  std::int64_t Bytes = 0;
  for (auto _ : State) Bytes = ReplayTrelk(Replay, Stream);
  State.counters["out_bytes"] = static_cast<double>(Bytes);
  State.SetBytesProcessed(static_cast<std::int64_t>(State.iterations() * Json.size()));
}

void RapidWrite(benchmark::State& State, const char* File) {
  const std::string& Json = Corpus(File);
  if (Skip(State, Json)) return;
  const std::vector<TEvent> Replay = Events(Json);
  if (!SameOutput(State, Replay)) return;
  rapidjson::StringBuffer Buffer;
  for (auto _ : State) {
    ReplayRapid(Replay, Buffer);
    benchmark::DoNotOptimize(Buffer.GetSize());
  }
  State.counters["out_bytes"] = static_cast<double>(Buffer.GetSize());
  State.SetBytesProcessed(static_cast<std::int64_t>(State.iterations() * Json.size()));
}

void NlohmannDump(benchmark::State& State, const char* File) {
  const std::string& Json = Corpus(File);
  if (Skip(State, Json)) return;
  const nlohmann::json Document = nlohmann::json::parse(Json);
  for (auto _ : State) benchmark::DoNotOptimize(Document.dump());
  State.SetBytesProcessed(static_cast<std::int64_t>(State.iterations() * Json.size()));
}

// The fastest of the repetitions.
double Least(const std::vector<double>& Values) { return *std::min_element(Values.begin(), Values.end()); }

void RegisterAll() {
  for (const char* File : Files) {
    const std::string Name(File);
    benchmark::RegisterBenchmark(("Read/Trelk/" + Name).c_str(), TrelkRead, File)->ComputeStatistics("min", Least);
    benchmark::RegisterBenchmark(("Read/RapidJSON/" + Name).c_str(), RapidRead<rapidjson::kParseDefaultFlags>, File);
    benchmark::RegisterBenchmark(("Read/RapidJSON-FullPrecision/" + Name).c_str(),
                                 RapidRead<rapidjson::kParseFullPrecisionFlag>, File);
    benchmark::RegisterBenchmark(("Read/nlohmann/" + Name).c_str(), NlohmannParse, File);
#ifdef TRELK_HAVE_SIMDJSON
    benchmark::RegisterBenchmark(("Read/simdjson-OnDemand/" + Name).c_str(), SimdRead, File)
        ->ComputeStatistics("min", Least);
#endif
    benchmark::RegisterBenchmark(("Write/Trelk/" + Name).c_str(), TrelkWrite, File);
    benchmark::RegisterBenchmark(("Write/RapidJSON/" + Name).c_str(), RapidWrite, File);
    benchmark::RegisterBenchmark(("Write/nlohmann/" + Name).c_str(), NlohmannDump, File);
  }
}

// Keeps the real time of the reading benchmarks, of their one run or the fastest of their
// repetitions, for the ratios.
class TRatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& Runs) override {
    for (const Run& R : Runs) {
      const bool Fastest = R.run_type == Run::RT_Aggregate && R.aggregate_name == "min";
      if (Fastest || (R.run_type == Run::RT_Iteration && R.repetitions <= 1 && !R.error_occurred))
        Times[R.run_name.function_name] = R.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(Runs);
  }
  void PrintRatios() const {
    for (const char* File : Files) {
      const auto Trelk = Times.find(std::string("Read/Trelk/") + File);
      const auto Simd = Times.find(std::string("Read/simdjson-OnDemand/") + File);
      if (Trelk != Times.end() && Simd != Times.end() && Trelk->second > 0)
        std::printf("ratio Trelk/simdjson %s: %.2f\n", File, Simd->second / Trelk->second);
    }
  }

 private:
  std::map<std::string, double> Times;
};

}  // namespace

int main(int argc, char** argv) {
  for (const char* File : Files)
    if (Corpus(File).empty())
      std::fprintf(stderr,
                   "missing %s: the corpus is read from the build's data folder, the repository's "
                   "../shared/data unless configured with -DTRELK_DATA_DIR=<folder>\n",
                   CorpusPath(File).c_str());
#ifdef TRELK_HAVE_SIMDJSON
  if (!SameSums()) return 1;
#else
  std::fprintf(stderr, "built without simdjson (Debian: libsimdjson-dev): its On-Demand reader is not compared\n");
#endif
  RegisterAll();
  benchmark::Initialize(&argc, argv);
  TRatioReporter Reporter;
  benchmark::RunSpecifiedBenchmarks(&Reporter);
  benchmark::Shutdown();
  Reporter.PrintRatios();
  return 0;
}
