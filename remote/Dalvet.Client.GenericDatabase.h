// The database contract over a local driver connection of the ORM instead of a remote
// server: TGenericDatabase keeps nested transactions on a stack, and TGenericProvider
// reads field definitions and values straight from one dataset statement's result
// (through TServerDataset, the dataset view of a driver result). The same dataset code
// thus runs remotely or locally by swapping the database component.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orm/core/Corvane.Drivers.Interfaces.h"
#include "platform/Sys.Exceptions.h"
#include "remote/Dalvet.Client.Dataset.h"
#include "remote/Dalvet.Server.Dataset.h"

namespace Dalvet {

SYS_DECLARE_EXCEPTION(EGenericDatabaseException, Sys::Exception);

// A database component over a driver connection it shares. Transactions nest: each
// BeginTransaction starts a driver transaction on top of the stack, Commit and Rollback
// end the top one (what nesting means is the driver's). Driver errors pass through
// unchanged. One thread at a time.
class TGenericDatabase : public TQDatabase {
 public:
  TGenericDatabase() = default;
  ~TGenericDatabase() override;

  [[nodiscard]] const std::shared_ptr<Corvane::IDBConnection>& Connection() const noexcept { return FConnection; }
  // Only stores it.
  void SetConnection(std::shared_ptr<Corvane::IDBConnection> Value) { FConnection = std::move(Value); }

  // True connects the driver connection (also while loading: there are no deferred
  // connects and no connect events here); False disconnects it.
  void SetConnected(bool Value) override;
  [[nodiscard]] std::unique_ptr<TQDatasetProvider> CreateProvider() override;
  void BeginTransaction() override;
  void Commit() override;
  void Rollback() override;
  [[nodiscard]] bool InTransaction() override { return !FTransactions.empty(); }
  std::int32_t ExecSQL(std::string_view SQL, const Sys::TParams* Params) override;
  // EGenericDatabaseException without a connection.
  void CheckConnection() const;

 protected:
  [[nodiscard]] bool GetConnected() override { return FConnection != nullptr && FConnection->IsConnected(); }
  [[nodiscard]] std::string GetSqlDialect() override { return FConnection != nullptr ? FConnection->SqlDialect() : ""; }

 private:
  std::shared_ptr<Corvane::IDBConnection> FConnection;
  std::vector<std::shared_ptr<Corvane::IDBTransaction>> FTransactions;  // running ones, innermost last
};

// The cursor of a TGenericDatabase over one dataset statement, made on first need and
// kept for the provider's life. Borrows its database, which must outlive it. One thread
// at a time.
class TGenericProvider : public TQDatasetProvider {
 public:
  explicit TGenericProvider(TGenericDatabase& ADatabase);
  ~TGenericProvider() override;

  [[nodiscard]] bool GetActive() override {
    return FIntStatement != nullptr && FResult != nullptr && FResult->Active();
  }
  [[nodiscard]] bool GetEOF() override { return FResult == nullptr || FResult->Eof(); }
  void ChangeSql(std::string_view ASql) override;
  void Next() override;
  void Close() override;
  [[nodiscard]] bool IsNull(std::int32_t Field) override;
  void GetData(std::int32_t Field, std::span<std::uint8_t> Buffer, std::int32_t Size) override;
  void BlobToStream(std::int32_t Field, Sys::TStream& Stream) override;
  const TQFieldDefs& GetFieldDefs(const Sys::TParams* Params) override;
  // Asserts "query is active!" when the result is open already.
  void Open(const Sys::TParams* Params) override;
  [[nodiscard]] std::int32_t FieldByName(std::string_view Name) override;

  // The statement, made when there is none; a waiting SQL text is handed to it.
  Corvane::IDBDatasetStatement& GetStatement();
  void CheckStatement();
  void AssignParamValues(const Sys::TParams* Params);

 private:
  // The value buffer of a field of the current row, filled.
  const Sys::TBytes& FieldBuffer(std::int32_t Field);

  TGenericDatabase& FDatabase;
  std::shared_ptr<Corvane::IDBDatasetStatement> FIntStatement;  // made on first need
  std::unique_ptr<TServerDataset> FResult;                      // the statement's result; nullptr before the first run
  TQFieldDefs FGenDefs;
  std::vector<Sys::TBytes> FBuffers;  // one per field of the open result
  std::string FTempSql;               // SQL text waiting for the statement
  bool FHasTempSql = false;           // FTempSql is waiting (it may be empty)
};

}  // namespace Dalvet
