// The object manager against plain SQLite calls on a file with 10,000 rows of an 8-column
// entity: loading every row as an entity through a criteria against a prepare/step loop
// filling plain structs, and saving 10,000 new entities in one transaction against a
// prepared insert loop. Compare each ORM figure with its raw peer of the same run, by
// wall time (the "Time" column; CPU time is the whole process's):
//   bench_Corvane_ObjectManager_Bench --benchmark_repetitions=15
//     --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true
// Each load checks what it read against the rows written, so both sides do the same work;
// a load that read other values fails the program. It ends with the raw/ORM ratio of each
// pair (when repeated: of the medians and of the fastest repetitions).
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "orm/core/Corvane.Mapping.Attributes.h"
#include "orm/core/Corvane.Mapping.Explorer.h"
#include "orm/core/Corvane.ObjectManager.h"
#include "orm/criteria/Corvane.Criteria.Base.h"
#include "orm/drivers/Corvane.Drivers.SQLite.h"

namespace {

using namespace Corvane;

constexpr int RowCount = 10000;

class TBenchRow : public Sys::TObject {
  SYS_CLASS(TBenchRow)
 public:
  std::int32_t FId = 0;
  std::string FName;
  std::string FCode;
  double FAmount = 0;
  std::int32_t FQuantity = 0;
  Sys::TDateTime FCreated;
  bool FActive = false;
  std::string FNote;
};

struct TPlainRow {
  std::int32_t Id;
  std::string Name;
  std::string Code;
  double Amount;
  std::int32_t Quantity;
  double Created;
  bool Active;
  std::string Note;
};

// What every load must read: sums over the columns of all RowCount rows as written, the
// texts by a hash of their bytes.
struct TLoadSum {
  std::int64_t Ids = 0;
  std::uint64_t Texts = 0;
  double Amounts = 0;
  std::int64_t Quantities = 0;
  double Created = 0;
  std::int64_t Active = 0;
  friend bool operator==(const TLoadSum&, const TLoadSum&) = default;

  void Add(std::int32_t Id, const std::string& Name, const std::string& Code, double Amount, std::int32_t Quantity,
           double When, bool IsActive, const std::string& Note) {
    Ids += Id;
    Texts += TextHash(Name) + TextHash(Code) * 3 + TextHash(Note) * 5;  // a text in another column counts otherwise
    Amounts += Amount;
    Quantities += Quantity;
    Created += When;
    Active += IsActive ? 1 : 0;
  }

  static std::uint64_t TextHash(std::string_view Text) {
    std::uint64_t Hash = 0xcbf29ce484222325ULL;  // FNV-1a
    for (const char C : Text) Hash = (Hash ^ static_cast<unsigned char>(C)) * 0x100000001b3ULL;
    return Hash;
  }
};

bool Failed = false;  // some benchmark stopped with an error

void Fail(benchmark::State& State, const char* Why) {
  Failed = true;
  State.SkipWithError(Why);
}

TMappingExplorer& Explorer() {
  static TMappingExplorer* E = [] {
    using enum TColumnProp;
    Sys::RegisterClass<TBenchRow>("OrmBench.TBenchRow")
        .Attr<Entity>()
        .Attr<Model>("OrmBench")
        .Attr<Table>("BENCH_ROWS")
        .Attr<Id>("FId", TIdGenerator::IdentityOrSequence)
        .Field<&TBenchRow::FId>("FId")
        .Attr<Column>("ID", TColumnProps{Required, NoUpdate})
        .Field<&TBenchRow::FName>("FName")
        .Attr<Column>("NAME", TColumnProps{}, 60)
        .Field<&TBenchRow::FCode>("FCode")
        .Attr<Column>("CODE", TColumnProps{}, 20)
        .Field<&TBenchRow::FAmount>("FAmount")
        .Attr<Column>("AMOUNT")
        .Field<&TBenchRow::FQuantity>("FQuantity")
        .Attr<Column>("QUANTITY")
        .Field<&TBenchRow::FCreated>("FCreated")
        .Attr<Column>("CREATED")
        .Field<&TBenchRow::FActive>("FActive")
        .Attr<Column>("ACTIVE")
        .Field<&TBenchRow::FNote>("FNote")
        .Attr<Column>("NOTE", TColumnProps{}, 100);
    return &TMappingExplorer::Get("OrmBench");
  }();
  return *E;
}

const std::string& DatabaseFile() {
  static const std::string File = (std::filesystem::temp_directory_path() / "corvane-objectmanager-bench.db").string();
  return File;
}

void Exec(sqlite3* Db, const char* Sql) {
  if (sqlite3_exec(Db, Sql, nullptr, nullptr, nullptr) != SQLITE_OK) throw std::runtime_error(sqlite3_errmsg(Db));
}

struct TRawDb {
  sqlite3* Db = nullptr;
  explicit TRawDb(const std::string& File) {
    if (sqlite3_open(File.c_str(), &Db) != SQLITE_OK) throw std::runtime_error("cannot open bench database");
  }
  ~TRawDb() { sqlite3_close(Db); }
};

constexpr const char* InsertSql =
    "INSERT INTO BENCH_ROWS (NAME, CODE, AMOUNT, QUANTITY, CREATED, ACTIVE, NOTE) VALUES (?, ?, ?, ?, ?, ?, ?)";

// A fresh table of RowCount rows (when Fill), written with plain SQLite calls.
void ResetTable(bool Fill) {
  TRawDb Raw(DatabaseFile());
  Exec(Raw.Db, "DROP TABLE IF EXISTS BENCH_ROWS");
  Exec(Raw.Db,
       "CREATE TABLE BENCH_ROWS (ID INTEGER PRIMARY KEY AUTOINCREMENT, NAME VARCHAR(60), CODE VARCHAR(20), "
       "AMOUNT REAL, QUANTITY INTEGER, CREATED REAL, ACTIVE INTEGER, NOTE VARCHAR(100))");
  if (!Fill) return;
  Exec(Raw.Db, "BEGIN");
  sqlite3_stmt* S = nullptr;
  sqlite3_prepare_v2(Raw.Db, InsertSql, -1, &S, nullptr);
  for (int I = 0; I < RowCount; ++I) {
    const std::string Name = "Customer " + std::to_string(I);
    const std::string Code = "C" + std::to_string(I);
    sqlite3_bind_text(S, 1, Name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(S, 2, Code.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_double(S, 3, I * 1.25);
    sqlite3_bind_int(S, 4, I % 100);
    sqlite3_bind_double(S, 5, 46000.5 + I);
    sqlite3_bind_int(S, 6, I % 2);
    sqlite3_bind_text(S, 7, "a short note", -1, SQLITE_STATIC);
    sqlite3_step(S);
    sqlite3_reset(S);
  }
  sqlite3_finalize(S);
  Exec(Raw.Db, "COMMIT");
}

// The sums of the rows ResetTable(true) writes (ids count from 1).
const TLoadSum& ExpectedSum() {
  static const TLoadSum Sum = [] {
    TLoadSum Result;
    for (int I = 0; I < RowCount; ++I)
      Result.Add(I + 1, "Customer " + std::to_string(I), "C" + std::to_string(I), I * 1.25, I % 100, 46000.5 + I,
                 I % 2 != 0, "a short note");
    return Result;
  }();
  return Sum;
}

void BM_LoadRaw(benchmark::State& State) {
  ResetTable(true);
  TRawDb Raw(DatabaseFile());
  for (auto _ : State) {
    std::vector<TPlainRow> Rows;
    sqlite3_stmt* S = nullptr;
    sqlite3_prepare_v2(Raw.Db, "SELECT ID, NAME, CODE, AMOUNT, QUANTITY, CREATED, ACTIVE, NOTE FROM BENCH_ROWS", -1, &S,
                       nullptr);
    while (sqlite3_step(S) == SQLITE_ROW) {
      Rows.push_back(TPlainRow{sqlite3_column_int(S, 0), reinterpret_cast<const char*>(sqlite3_column_text(S, 1)),
                               reinterpret_cast<const char*>(sqlite3_column_text(S, 2)), sqlite3_column_double(S, 3),
                               sqlite3_column_int(S, 4), sqlite3_column_double(S, 5), sqlite3_column_int(S, 6) != 0,
                               reinterpret_cast<const char*>(sqlite3_column_text(S, 7))});
    }
    sqlite3_finalize(S);
    benchmark::DoNotOptimize(Rows.data());
    State.PauseTiming();
    TLoadSum Sum;
    for (const TPlainRow& R : Rows) Sum.Add(R.Id, R.Name, R.Code, R.Amount, R.Quantity, R.Created, R.Active, R.Note);
    if (Rows.size() != RowCount || !(Sum == ExpectedSum())) Fail(State, "raw load read other rows");
    State.ResumeTiming();
  }
  State.SetItemsProcessed(State.iterations() * RowCount);
}

void BM_LoadOrm(benchmark::State& State) {
  ResetTable(true);
  auto Connection = std::make_shared<TSQLiteConnection>(DatabaseFile());
  for (auto _ : State) {
    TObjectManager Manager(Connection, Explorer());  // a fresh identity map each round
    auto C = Manager.CreateCriteria(static_cast<Sys::TClass>(Sys::TypeInfo<TBenchRow>()));
    const std::vector<TBenchRow*> Rows = C->List<TBenchRow>();
    benchmark::DoNotOptimize(Rows.data());
    State.PauseTiming();
    TLoadSum Sum;
    for (const TBenchRow* R : Rows)
      Sum.Add(R->FId, R->FName, R->FCode, R->FAmount, R->FQuantity, R->FCreated.Value, R->FActive, R->FNote);
    if (Rows.size() != RowCount || !(Sum == ExpectedSum())) Fail(State, "ORM load read other rows");
    State.ResumeTiming();
  }  // the manager and its entities go here, inside the timing
  State.SetItemsProcessed(State.iterations() * RowCount);
}

void BM_SaveRaw(benchmark::State& State) {
  for (auto _ : State) {
    State.PauseTiming();
    ResetTable(false);
    TRawDb Raw(DatabaseFile());
    State.ResumeTiming();
    Exec(Raw.Db, "BEGIN");
    sqlite3_stmt* S = nullptr;
    sqlite3_prepare_v2(Raw.Db, InsertSql, -1, &S, nullptr);
    for (int I = 0; I < RowCount; ++I) {
      TPlainRow Row{0,
                    "Customer " + std::to_string(I),
                    "C" + std::to_string(I),
                    I * 1.25,
                    I % 100,
                    46000.5 + I,
                    I % 2 == 1,
                    "a short note"};
      sqlite3_bind_text(S, 1, Row.Name.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(S, 2, Row.Code.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_double(S, 3, Row.Amount);
      sqlite3_bind_int(S, 4, Row.Quantity);
      sqlite3_bind_double(S, 5, Row.Created);
      sqlite3_bind_int(S, 6, Row.Active ? 1 : 0);
      sqlite3_bind_text(S, 7, Row.Note.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_step(S);
      sqlite3_reset(S);
      Row.Id = static_cast<std::int32_t>(sqlite3_last_insert_rowid(Raw.Db));
      benchmark::DoNotOptimize(Row.Id);
    }
    sqlite3_finalize(S);
    Exec(Raw.Db, "COMMIT");
  }
  State.SetItemsProcessed(State.iterations() * RowCount);
}

void BM_SaveOrm(benchmark::State& State) {
  for (auto _ : State) {
    State.PauseTiming();
    ResetTable(false);
    auto Connection = std::make_shared<TSQLiteConnection>(DatabaseFile());
    State.ResumeTiming();
    {
      TObjectManager Manager(Connection, Explorer());
      auto Tx = Manager.BeginTransaction();
      for (int I = 0; I < RowCount; ++I) {
        auto* Row = new TBenchRow;
        Row->FName = "Customer " + std::to_string(I);
        Row->FCode = "C" + std::to_string(I);
        Row->FAmount = I * 1.25;
        Row->FQuantity = I % 100;
        Row->FCreated = Sys::TDateTime(46000.5 + I);
        Row->FActive = I % 2 == 1;
        Row->FNote = "a short note";
        Manager.Save(Row);
      }
      Tx->Commit();
    }
  }
  State.SetItemsProcessed(State.iterations() * RowCount);
}

// The fastest repetition, beside the median.
double Fastest(const std::vector<double>& Values) { return *std::min_element(Values.begin(), Values.end()); }

// Milliseconds of wall and process CPU time, with the fastest repetition beside the median.
void Timed(benchmark::internal::Benchmark* Bench) {
  Bench->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime()->ComputeStatistics("fastest", Fastest);
}

BENCHMARK(BM_LoadRaw)->Apply(Timed);
BENCHMARK(BM_LoadOrm)->Apply(Timed);
BENCHMARK(BM_SaveRaw)->Apply(Timed);
BENCHMARK(BM_SaveOrm)->Apply(Timed);

// Keeps the real and CPU times of each benchmark for the ratios: of its one run, or the
// median and the fastest of its repetitions (on a shared machine other work only ever adds
// time, so the fastest repetitions compare the loops best; CPU time leaves out the time the
// process waited for a core).
class TRatioReporter : public benchmark::ConsoleReporter {
 public:
  TRatioReporter() : ConsoleReporter(isatty(fileno(stdout)) != 0 ? OO_ColorTabular : OO_Tabular) {}
  void ReportRuns(const std::vector<Run>& Runs) override {
    for (const Run& R : Runs) {
      if (R.error_occurred) continue;
      const std::string Kind = R.run_type == Run::RT_Iteration ? (R.repetitions > 1 ? "" : "single") : R.aggregate_name;
      if (!Kind.empty()) Times[R.run_name.function_name][Kind] = {R.GetAdjustedRealTime(), R.GetAdjustedCPUTime()};
    }
    ConsoleReporter::ReportRuns(Runs);
  }
  std::map<std::string, std::map<std::string, std::pair<double, double>>> Times;  // real, CPU
};

}  // namespace

int main(int argc, char** argv) {
  // Both sides free megabytes each round (the row vector, the entities); glibc would hand
  // them back to the kernel and fault them in again on the next round, at a cost that on a
  // shared virtual machine swings by ten times from run to run. Keeping them measures the
  // loops instead.
  mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
  mallopt(M_TRIM_THRESHOLD, 1024 * 1024 * 1024);
  benchmark::Initialize(&argc, argv);
  TRatioReporter Reporter;
  benchmark::RunSpecifiedBenchmarks(&Reporter);
  benchmark::Shutdown();
  for (const std::string What : {"Load", "Save"}) {
    auto& Raw = Reporter.Times["BM_" + What + "Raw"];
    auto& Orm = Reporter.Times["BM_" + What + "Orm"];
    for (const char* Kind : {"single", "median", "fastest"}) {
      const auto [RawReal, RawCpu] = Raw[Kind];
      const auto [OrmReal, OrmCpu] = Orm[Kind];
      if (RawReal > 0 && OrmReal > 0)
        std::printf("ratio raw/ORM %s (%s): %.2f, by CPU time %.2f\n", What.c_str(), Kind, RawReal / OrmReal,
                    RawCpu / OrmCpu);
    }
  }
  return Failed ? 1 : 0;
}
