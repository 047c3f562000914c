// Shared pieces of the driver contract.
#include "orm/core/Corvane.Drivers.Interfaces.h"

namespace Corvane {

Sys::Variant IDBResultSet::GetFieldValue(std::string_view Name) const {
  const int Index = FieldIndex(Name);
  if (Index < 0) throw Sys::EArgumentException("Field \"" + std::string(Name) + "\" not found in result set");
  return GetFieldValue(Index);
}

TDBFieldInfo IDBResultSet::FieldInfo(int) const { return {}; }

}  // namespace Corvane
