// The database contract behind the client dataset: a database component (TQDatabase)
// that makes forward-reading cursors (TQDatasetProvider) over one SQL text each, and the
// column descriptions (TQFieldDef) a cursor hands out. The HTTP connection
// (Dalvet.Client.Database) and the local database over a driver connection
// (Dalvet.Client.GenericDatabase) implement it; the dataset does not know which it has.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Sys.DB.h"
#include "platform/Sys.FieldType.h"
#include "platform/Sys.Streams.h"

namespace Dalvet {

// One column as a provider describes it.
class TQFieldDef {
 public:
  [[nodiscard]] const std::string& Name() const noexcept { return FName; }
  void SetName(std::string Value) { FName = std::move(Value); }
  [[nodiscard]] std::int32_t Precision() const noexcept { return FPrecision; }
  void SetPrecision(std::int32_t Value) noexcept { FPrecision = Value; }
  [[nodiscard]] bool Required() const noexcept { return FRequired; }
  void SetRequired(bool Value) noexcept { FRequired = Value; }
  [[nodiscard]] Sys::TFieldType DataType() const noexcept { return FDataType; }
  void SetDataType(Sys::TFieldType Value) noexcept { FDataType = Value; }
  [[nodiscard]] std::int32_t Size() const noexcept { return FSize; }
  void SetSize(std::int32_t Value) noexcept { FSize = Value; }

 private:
  std::string FName;
  std::int32_t FPrecision = 0;  // digits of a decimal
  bool FRequired = false;
  Sys::TFieldType FDataType = Sys::ftUnknown;
  std::int32_t FSize = 0;  // characters of a text (0: no declared length), scale of a decimal
};

// The column definitions a provider owns and lends out.
using TQFieldDefs = std::vector<std::unique_ptr<TQFieldDef>>;

// A forward-reading cursor over the result of one SQL text. Column indexes are positions
// in the list of GetFieldDefs. Values are the native buffers of the wire protocol
// (Dalvet.Protocol: a text is its encoded characters and a terminating zero, a blob its
// bytes); an empty value is null. Made by a TQDatabase and owned by whoever asked for
// it; used by one thread at a time.
class TQDatasetProvider {
 public:
  TQDatasetProvider() = default;
  TQDatasetProvider(const TQDatasetProvider&) = delete;
  TQDatasetProvider& operator=(const TQDatasetProvider&) = delete;
  virtual ~TQDatasetProvider() = default;

  // Whether the cursor holds an open result.
  [[nodiscard]] virtual bool GetActive() = 0;
  // Whether the cursor stands after its last row (or holds no result).
  [[nodiscard]] virtual bool GetEOF() = 0;
  // Closes the cursor and takes a new SQL text for the next open.
  virtual void ChangeSql(std::string_view ASql) = 0;
  virtual void Next() = 0;
  // Drops the open result, the current row and the field definitions.
  virtual void Close() = 0;
  [[nodiscard]] virtual bool IsNull(std::int32_t Field) = 0;
  // Copies Size bytes of the current row's value of the column to the start of Buffer;
  // never more than the value or the buffer holds.
  virtual void GetData(std::int32_t Field, std::span<std::uint8_t> Buffer, std::int32_t Size) = 0;
  // Writes the current row's whole value of the column to Stream.
  virtual void BlobToStream(std::int32_t Field, Sys::TStream& Stream) = 0;
  // The result's column definitions, fetched once and kept until Close. Params are the
  // statement's parameters (nullptr: none).
  virtual const TQFieldDefs& GetFieldDefs(const Sys::TParams* Params) = 0;
  // Runs the SQL with those parameters and stands on the first row.
  virtual void Open(const Sys::TParams* Params) = 0;
  // The index of the column of that name, compared without regard to case; -1 when none.
  [[nodiscard]] virtual std::int32_t FieldByName(std::string_view Name) = 0;

  [[nodiscard]] bool Active() { return GetActive(); }
  [[nodiscard]] bool Eof() { return GetEOF(); }

 protected:
  // GetData and BlobToStream of a value the provider holds.
  static void CopyValue(std::span<const std::uint8_t> Value, std::span<std::uint8_t> Buffer,
                        std::int32_t Size) noexcept;
  static void WriteValue(std::span<const std::uint8_t> Value, Sys::TStream& Stream);
};

// A database component: connects, makes providers and runs transactions and statements
// without a result. Setting Connected while the component is read from its stored form
// waits for Loaded. Used by one thread at a time.
class TQDatabase : public Sys::TComponent {
 public:
  [[nodiscard]] bool Connected() { return GetConnected(); }
  // True connects (BeforeConnect, DoConnect, AfterConnect) when not connected; False
  // disconnects (DoDisconnect) when connected. There are no disconnect events.
  virtual void SetConnected(bool Value);
  [[nodiscard]] std::string SqlDialect() { return GetSqlDialect(); }
  [[nodiscard]] const Sys::TNotifyEvent& BeforeConnect() const noexcept { return FBeforeConnect; }
  void SetBeforeConnect(Sys::TNotifyEvent Value) { FBeforeConnect = std::move(Value); }
  [[nodiscard]] const Sys::TNotifyEvent& AfterConnect() const noexcept { return FAfterConnect; }
  void SetAfterConnect(Sys::TNotifyEvent Value) { FAfterConnect = std::move(Value); }

  // A new provider; the caller owns it.
  [[nodiscard]] virtual std::unique_ptr<TQDatasetProvider> CreateProvider() = 0;
  virtual void BeginTransaction() = 0;
  virtual void Commit() = 0;
  virtual void Rollback() = 0;
  [[nodiscard]] virtual bool InTransaction() = 0;
  // Runs a statement without a result (Params nullptr: none); the number of rows it changed.
  virtual std::int32_t ExecSQL(std::string_view SQL, const Sys::TParams* Params) = 0;

  // Connects now when Connected was set to True while loading.
  void Loaded() override;

 protected:
  [[nodiscard]] virtual bool GetConnected();
  virtual void DoConnect();
  virtual void DoDisconnect();
  [[nodiscard]] virtual std::string GetSqlDialect() = 0;

 private:
  bool FStreamedConnected = false;  // Connected was set to True while loading
  Sys::TNotifyEvent FBeforeConnect;
  Sys::TNotifyEvent FAfterConnect;
};

}  // namespace Dalvet
