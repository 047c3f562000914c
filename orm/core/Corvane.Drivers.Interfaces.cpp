// Shared pieces of the driver contract.
#include "orm/core/Corvane.Drivers.Interfaces.h"

namespace Corvane {

// Fallbacks for result sets, built on a driver's per-column calls: a name is resolved to an index
// first, and an unknown one raises instead of passing -1 on.
Sys::Variant IDBResultSet::GetFieldValue(std::string_view Name) const {
  const int Index = FieldIndex(Name);
  if (Index < 0) throw Sys::EArgumentException("Field \"" + std::string(Name) + "\" not found in result set");
  return GetFieldValue(Index);
}

void IDBResultSet::GetFieldViews(std::span<const int> Indexes, std::span<TDBFieldView> Views) const {
  // The loop is bounded by Indexes alone, so a shorter Views would be written past its end.
  Sys::Assert(Views.size() == Indexes.size(), "a view for every column asked for");
  for (std::size_t I = 0; I < Indexes.size(); ++I) Views[I] = GetFieldView(Indexes[I]);
}

TDBFieldInfo IDBResultSet::FieldInfo(int) const { return {}; }

}  // namespace Corvane
