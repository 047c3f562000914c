// Reading a SQLite table of 100,000 rows of 6 columns (two integers, a float, two texts,
// a date) whole through the remote database client, over the libmicrohttpd host on
// loopback, against a direct sqlite3_prepare/sqlite3_step loop reading the same rows in
// the same run. Both sides turn every value into a program value (integers, doubles,
// UTF-8 strings) and fold them into one checksum, which must agree. The ratios printed at
// the end are the direct time over the remote time (1 would be as fast as direct): real
// time, and the CPU time of the whole process (client and server threads together);
// with --benchmark_repetitions the minima, the best estimate of each side's cost on a
// machine that others share (medians are printed too).
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "http/Tavik.Mhd.Server.h"
#include "orm/drivers/Corvane.Drivers.SQLite.h"
#include "platform/Sys.Text.h"
#include "remote/Dalvet.Client.Database.h"
#include "remote/Dalvet.Server.Module.h"

namespace {

constexpr int RowCount = 100000;
constexpr const char* Query = "SELECT ID, QTY, PRICE, NAME, CITY, DAY FROM ROWS_100K";

// What both sides fold the values of every row into.
struct TChecksum {
  std::int64_t Rows = 0;
  std::int64_t Integers = 0;
  double Floats = 0;
  std::int64_t TextBytes = 0;
  bool operator==(const TChecksum&) const = default;
};

class TFixture {
 public:
  TFixture() {
    FPath = (std::filesystem::temp_directory_path() / ("trelk-dalvet-bench-" + std::to_string(::getpid()) + ".db"))
                .string();
    std::filesystem::remove(FPath);
    Fill();
    auto Module =
        std::make_unique<Dalvet::TDalvetModule>("/db", std::make_shared<Corvane::TSQLiteConnectionFactory>(FPath));
    Module->SetPassword("");
    FHost.Dispatcher().AddModule(std::move(Module));
    FHost.Start();
  }
  ~TFixture() {
    FHost.Stop();
    std::filesystem::remove(FPath);
  }
  const std::string& Path() const { return FPath; }
  std::string Url() const { return FHost.BaseUrl() + "/db"; }

 private:
  void Fill() {
    sqlite3* Db = nullptr;
    sqlite3_open(FPath.c_str(), &Db);
    sqlite3_exec(Db,
                 "CREATE TABLE ROWS_100K (ID INTEGER PRIMARY KEY, QTY INTEGER, PRICE REAL, NAME VARCHAR(40), "
                 "CITY VARCHAR(30), DAY DATE)",
                 nullptr, nullptr, nullptr);
    sqlite3_exec(Db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* Insert = nullptr;
    sqlite3_prepare_v2(Db, "INSERT INTO ROWS_100K VALUES (?, ?, ?, ?, ?, ?)", -1, &Insert, nullptr);
    const char* Cities[] = {"Zürich", "Lisboa", "Reykjavík", "Kraków", "Paris"};
    for (int I = 1; I <= RowCount; ++I) {
      const std::string Name = "Customer number " + std::to_string(I);
      sqlite3_bind_int64(Insert, 1, I);
      sqlite3_bind_int64(Insert, 2, I % 97);
      sqlite3_bind_double(Insert, 3, I * 0.25 + 0.01);
      sqlite3_bind_text(Insert, 4, Name.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(Insert, 5, Cities[I % 5], -1, SQLITE_STATIC);
      sqlite3_bind_double(Insert, 6, 45000 + I % 365);  // a day serial, as the driver stores dates
      sqlite3_step(Insert);
      sqlite3_reset(Insert);
    }
    sqlite3_finalize(Insert);
    sqlite3_exec(Db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(Db);
  }

  std::string FPath;
  Tavik::TMhdHttpServer FHost;
};

TFixture& Fixture() {
  static TFixture F;
  return F;
}

std::map<std::string, TChecksum>& Checksums() {
  static std::map<std::string, TChecksum> M;
  return M;
}

void Direct(benchmark::State& State) {
  sqlite3* Db = nullptr;
  sqlite3_open_v2(Fixture().Path().c_str(), &Db, SQLITE_OPEN_READONLY, nullptr);
  TChecksum Sum;
  for (auto _ : State) {
    Sum = {};
    sqlite3_stmt* Statement = nullptr;
    sqlite3_prepare_v2(Db, Query, -1, &Statement, nullptr);
    std::string Name, City;
    while (sqlite3_step(Statement) == SQLITE_ROW) {
      ++Sum.Rows;
      Sum.Integers += sqlite3_column_int64(Statement, 0) + sqlite3_column_int64(Statement, 1);
      Sum.Floats += sqlite3_column_double(Statement, 2);
      Name.assign(reinterpret_cast<const char*>(sqlite3_column_text(Statement, 3)),
                  static_cast<std::size_t>(sqlite3_column_bytes(Statement, 3)));
      City.assign(reinterpret_cast<const char*>(sqlite3_column_text(Statement, 4)),
                  static_cast<std::size_t>(sqlite3_column_bytes(Statement, 4)));
      Sum.TextBytes += static_cast<std::int64_t>(Name.size() + City.size());
      Sum.Floats += sqlite3_column_double(Statement, 5);
    }
    sqlite3_finalize(Statement);
    benchmark::DoNotOptimize(Sum);
  }
  sqlite3_close(Db);
  Checksums()["Direct"] = Sum;
  State.SetItemsProcessed(State.iterations() * RowCount);
}

// A value of the current row as a program value, from its native buffer.
template <class T>
T Fixed(Dalvet::TQDatasetProvider& Provider, std::int32_t Field) {
  T Value{};
  Provider.GetData(Field, {reinterpret_cast<std::uint8_t*>(&Value), sizeof Value}, sizeof Value);
  return Value;
}

void Remote(benchmark::State& State, bool Compress) {
  Dalvet::TDalvetDatabase DB;
  DB.SetServerUri(Fixture().Url());
  DB.SetPassword("");
  DB.SetCompress(Compress);
  auto Provider = DB.CreateProvider();
  Provider->ChangeSql(Query);
  TChecksum Sum;
  Sys::TBytesStream Text;
  for (auto _ : State) {
    Sum = {};
    Provider->Close();
    Provider->Open(nullptr);
    std::string Name, City;
    for (; !Provider->Eof(); Provider->Next()) {
      ++Sum.Rows;
      Sum.Integers += Fixed<std::int64_t>(*Provider, 0) + Fixed<std::int64_t>(*Provider, 1);
      Sum.Floats += Fixed<double>(*Provider, 2);
      for (std::int32_t Field : {3, 4}) {
        Text.Clear();
        Provider->BlobToStream(Field, Text);  // UTF-16 and its zero unit
        (Field == 3 ? Name : City) =
            Sys::Utf16BytesToUtf8(std::span(Text.Bytes()).first(Text.Bytes().size() - 2), false);
      }
      Sum.TextBytes += static_cast<std::int64_t>(Name.size() + City.size());
      Sum.Floats += Fixed<double>(*Provider, 5);
    }
    benchmark::DoNotOptimize(Sum);
  }
  Checksums()[Compress ? "RemoteDeflate" : "Remote"] = Sum;
  State.SetItemsProcessed(State.iterations() * RowCount);
}

// Keeps the real time and the process CPU time of each benchmark for the ratios: of its
// one run, or the minimum of its repetitions.
class TRatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& Runs) override {
    for (const Run& R : Runs) {
      const bool Least = R.run_type == Run::RT_Aggregate && R.aggregate_name == "min";
      if (!Least && (R.run_type != Run::RT_Iteration || R.repetitions > 1)) continue;
      Times[R.run_name.function_name] = R.GetAdjustedRealTime();
      CpuTimes[R.run_name.function_name] = R.GetAdjustedCPUTime();
    }
    ConsoleReporter::ReportRuns(Runs);
  }
  std::map<std::string, double> Times;     // real time per iteration
  std::map<std::string, double> CpuTimes;  // process CPU milliseconds per iteration
};

// The fastest of the repetitions.
double Least(const std::vector<double>& Values) { return *std::min_element(Values.begin(), Values.end()); }

// Milliseconds of wall time and of the whole process's CPU time, with the minimum of the
// repetitions.
void Timed(benchmark::internal::Benchmark* Bench) {
  Bench->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime()->ComputeStatistics("min", Least);
}

}  // namespace

BENCHMARK(Direct)->Apply(Timed);
BENCHMARK_CAPTURE(Remote, Plain, false)->Apply(Timed);
BENCHMARK_CAPTURE(Remote, Deflate, true)->Apply(Timed);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  (void)Fixture();
  TRatioReporter Reporter;
  benchmark::RunSpecifiedBenchmarks(&Reporter);
  benchmark::Shutdown();
  const TChecksum& Expected = Checksums()["Direct"];
  int Failures = 0;
  for (const auto& [Name, Sum] : Checksums()) {
    if (Sum == Expected && Sum.Rows == RowCount) continue;
    std::fprintf(stderr, "%s read other values than the direct loop\n", Name.c_str());
    ++Failures;
  }
  const double DirectTime = Reporter.Times["Direct"];
  const double DirectCpu = Reporter.CpuTimes["Direct"];
  for (const auto& [Name, Time] : Reporter.Times) {
    if (Name == "Direct" || Time <= 0) continue;
    std::printf("ratio direct/%s: %.2f real time, %.2f process CPU\n", Name.c_str(), DirectTime / Time,
                DirectCpu / Reporter.CpuTimes[Name]);
  }
  return Failures == 0 ? 0 : 1;
}
