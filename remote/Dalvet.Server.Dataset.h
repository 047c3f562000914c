// The server's view of a driver result as a dataset: field definitions (name, type,
// precision, size, required, hidden) and, once open, the fields of the current row with
// their native data buffers. Stands in for the platform's dataset framework over the
// driver's IDBResultSet; encoding of the buffers is Dalvet.Protocol's.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "orm/core/Corvane.Drivers.Interfaces.h"
#include "platform/Sys.Exceptions.h"
#include "platform/Sys.FieldType.h"
#include "platform/Sys.Variant.h"

namespace Dalvet {

class TRowBlock;

struct TFieldDefinition {
  std::string Name;
  Sys::TFieldType DataType = Sys::ftUnknown;
  std::int32_t Precision = 0;
  std::int32_t Size = 0;  // 0: the column's values vary in length (texts, bytes)
  bool Required = false;
  bool Hidden = false;  // a column the driver adds for itself; no field is made for it
};

// One result, read forward once. Owns nothing but its share of the driver result; the
// values of the current row are read from it when asked, never copied row by row.
// Column types, sizes and precisions are those the database declares (the driver's
// FieldInfo), so a column keeps its type whatever its first value. A column without a
// declared type (an expression in SQLite) takes it from its value in the first row:
// integers ftLargeint, floats ftFloat, texts and nulls ftWideString, byte arrays ftBlob.
// A value that does not fit its column's type (a fraction in an integer column, say)
// fails when its field is read; it is never rounded. Not thread-safe.
class TServerDataset {
 public:
  explicit TServerDataset(std::shared_ptr<Corvane::IDBResultSet> ARows);
  TServerDataset(const TServerDataset&) = delete;
  TServerDataset& operator=(const TServerDataset&) = delete;

  [[nodiscard]] const std::vector<TFieldDefinition>& FieldDefs() const noexcept { return FFieldDefs; }
  // Reads the definitions from the result; fetches the first row ahead only when a
  // column declares no type.
  void UpdateFieldDefs();

  // Positions on the first row (Eof when there is none).
  void Open();
  void Close() noexcept;
  [[nodiscard]] bool Active() const noexcept { return FActive; }
  [[nodiscard]] bool Eof() const noexcept { return FEof; }
  void Next();

  // Fields of the current row: one per definition that is neither unknown nor hidden.
  [[nodiscard]] std::size_t FieldCount() const noexcept { return FFieldColumns.size(); }
  [[nodiscard]] const TFieldDefinition& FieldDef(std::size_t Field) const;
  [[nodiscard]] bool IsNull(std::size_t Field) const;
  [[nodiscard]] bool IsBlob(std::size_t Field) const;
  // The blob's content, or the field's native data buffer (texts with their zero).
  [[nodiscard]] Sys::TBytes GetData(std::size_t Field) const;
  // The field's row value appended to Out: an int32 length, then GetData's bytes; 0 alone
  // for null. Out stays as it was when the value does not fit the field's type.
  void AppendRowValue(std::size_t Field, TRowBlock& Out) const;

 private:
  // The result column of a field of the current row.
  [[nodiscard]] int Column(std::size_t Field) const {
    Sys::Assert(FActive && FHasRow, "no current row");
    Sys::Assert(Field < FFieldColumns.size(), "field index out of range");
    return static_cast<int>(FFieldColumns[Field]);
  }
  [[nodiscard]] Sys::Variant Value(std::size_t Field) const;
  bool Fetch();
  // Reads the first row once, for the definitions or the opening, whichever comes first.
  void FetchFirst();

  std::shared_ptr<Corvane::IDBResultSet> FRows;
  std::vector<TFieldDefinition> FFieldDefs;
  std::vector<std::size_t> FFieldColumns;  // column index of each field
  bool FDefsRead = false;
  bool FFirstFetched = false;  // the result can be read forward only
  bool FHasRow = false;        // the result stands on a row
  bool FActive = false;
  bool FEof = true;
};

}  // namespace Dalvet
