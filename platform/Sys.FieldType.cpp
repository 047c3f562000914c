/*
 * Translates field types to their identifiers and back through one table indexed by the
 * enumeration's value, so both directions read the same strings.
 */
#include "platform/Sys.FieldType.h"

namespace Sys {
namespace {

// Entries stand in the order of TFieldType: ftDate is 9, so Names[9] must be "ftDate". The
// compiler rejects surplus entries, but two swapped ones still compile.
constexpr std::string_view Names[FieldTypeCount] = {
    "ftUnknown",    "ftString",          "ftSmallint",      "ftInteger",     "ftWord",         "ftBoolean",
    "ftFloat",      "ftCurrency",        "ftBCD",           "ftDate",        "ftTime",         "ftDateTime",
    "ftBytes",      "ftVarBytes",        "ftAutoInc",       "ftBlob",        "ftMemo",         "ftGraphic",
    "ftFmtMemo",    "ftParadoxOle",      "ftDBaseOle",      "ftTypedBinary", "ftCursor",       "ftFixedChar",
    "ftWideString", "ftLargeint",        "ftADT",           "ftArray",       "ftReference",    "ftDataSet",
    "ftOraBlob",    "ftOraClob",         "ftVariant",       "ftInterface",   "ftIDispatch",    "ftGuid",
    "ftTimeStamp",  "ftFMTBcd",          "ftFixedWideChar", "ftWideMemo",    "ftOraTimeStamp", "ftOraInterval",
    "ftLongWord",   "ftShortint",        "ftByte",          "ftExtended",    "ftConnection",   "ftParams",
    "ftStream",     "ftTimeStampOffset", "ftObject",        "ftSingle"};

}  // namespace

std::string_view FieldTypeName(TFieldType Type) noexcept {
  // The underlying type is unsigned, so the upper bound alone covers a stray stored byte such as
  // 200.
  return Type < FieldTypeCount ? Names[Type] : std::string_view();
}

bool TryFieldTypeFromName(std::string_view Name, TFieldType& Type) noexcept {
  // Linear scan; Type is written only on a match and keeps its old value otherwise.
  for (int I = 0; I < FieldTypeCount; ++I)
    if (Names[I] == Name) {
      Type = static_cast<TFieldType>(I);
      return true;
    }
  return false;
}

}  // namespace Sys
