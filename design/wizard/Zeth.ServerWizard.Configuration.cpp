// Driver look-ups over the driver table.
#include "design/wizard/Zeth.ServerWizard.Configuration.h"

#include "platform/Sys.Exceptions.h"
#include "platform/Sys.Text.h"

namespace Zeth {
namespace {

const TDataBaseDriverInfo* FindDriver(std::string_view UIName) noexcept {
  for (const auto& Driver : DatabaseDrivers)
    if (Sys::SameText(Driver.UIName, UIName)) return &Driver;
  return nullptr;
}

}  // namespace

std::string GetDataBaseDriverTypeFromUI(std::string_view UIName) {
  const auto* Driver = FindDriver(UIName);
  Sys::Assert(Driver != nullptr, "GetDataBaseDriverTypeFromUI: unknown database driver");
  return Driver ? std::string(Driver->TypeName) : "ERROR";
}

std::string GetPreferredSQLDialectForDatabase(std::string_view UIName) {
  const auto* Driver = FindDriver(UIName);
  return Driver ? std::string(Driver->PreferredSQLDialect) : std::string();
}

std::string GetUsesForDatabaseUIName(std::string_view UIName) {
  const auto* Driver = FindDriver(UIName);
  return Driver ? std::string(Driver->UnitName) : std::string();
}

std::string GetComponentTypeForDatabaseID(std::string_view UIName) {
  const auto* Driver = FindDriver(UIName);
  Sys::Assert(Driver != nullptr, "GetComponentTypeForDatabaseID: unknown database driver");
  return Driver ? std::string(Driver->ConnectionType) : "TUnknownConnection";
}

}  // namespace Zeth
