// TFieldType: the database field-type enumeration in which column types, parameter
// types and supported-type sets are told. The order is part of stored and wire data.
#pragma once

#include <cstdint>
#include <string_view>

namespace Sys {

enum TFieldType : std::uint8_t {
  ftUnknown,
  ftString,
  ftSmallint,
  ftInteger,
  ftWord,
  ftBoolean,
  ftFloat,
  ftCurrency,
  ftBCD,
  ftDate,
  ftTime,
  ftDateTime,
  ftBytes,
  ftVarBytes,
  ftAutoInc,
  ftBlob,
  ftMemo,
  ftGraphic,
  ftFmtMemo,
  ftParadoxOle,
  ftDBaseOle,
  ftTypedBinary,
  ftCursor,
  ftFixedChar,
  ftWideString,
  ftLargeint,
  ftADT,
  ftArray,
  ftReference,
  ftDataSet,
  ftOraBlob,
  ftOraClob,
  ftVariant,
  ftInterface,
  ftIDispatch,
  ftGuid,
  ftTimeStamp,
  ftFMTBcd,
  ftFixedWideChar,
  ftWideMemo,
  ftOraTimeStamp,
  ftOraInterval,
  ftLongWord,
  ftShortint,
  ftByte,
  ftExtended,
  ftConnection,
  ftParams,
  ftStream,
  ftTimeStampOffset,
  ftObject,
  ftSingle
};

inline constexpr int FieldTypeCount = ftSingle + 1;

// The identifier of a member, e.g. "ftString"; "" for a value outside the enumeration.
[[nodiscard]] std::string_view FieldTypeName(TFieldType Type) noexcept;
// Exact (case-sensitive) identifier lookup; false for an unknown name.
[[nodiscard]] bool TryFieldTypeFromName(std::string_view Name, TFieldType& Type) noexcept;

}  // namespace Sys
