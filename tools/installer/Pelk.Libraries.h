// The table of the libraries this installer can install, keyed by identifier. It is filled
// with the built-in rows on first use and lives until the program ends.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "platform/Sys.Exceptions.h"
#include "tools/installer/Pelk.Config.h"

namespace Pelk {

// Identifier -> library, in registration order; owns the libraries. Identifiers compare
// exactly. One thread at a time.
class TLibraryTable {
 public:
  // Adds Config; Sys::EListError when its identifier is registered already.
  TLibraryConfig& Add(std::unique_ptr<TLibraryConfig> Config);
  // nullptr when Id is not registered.
  [[nodiscard]] const TLibraryConfig* Find(std::string_view Id) const noexcept;
  // Removes and frees the library registered under Id; whether there was one.
  bool Remove(std::string_view Id);
  [[nodiscard]] std::size_t Count() const noexcept { return FItems.size(); }
  [[nodiscard]] auto begin() const noexcept { return FItems.begin(); }
  [[nodiscard]] auto end() const noexcept { return FItems.end(); }

 private:
  std::vector<std::unique_ptr<TLibraryConfig>> FItems;
};

SYS_DECLARE_EXCEPTION_MSG(EEmptyLibraryId, Sys::Exception, "Library Id cannot be empty");

// The process-wide table; the first call fills it with FillLibraryList.
[[nodiscard]] TLibraryTable& GetLibraries();
// Registers Config in Table (the process-wide one when omitted); EEmptyLibraryId for an
// empty identifier, Sys::EListError for one registered twice.
TLibraryConfig& RegisterLibrary(std::unique_ptr<TLibraryConfig> Config);
TLibraryConfig& RegisterLibrary(TLibraryTable& Table, std::unique_ptr<TLibraryConfig> Config);
// Registers the built-in libraries in Table.
void FillLibraryList(TLibraryTable& Table);

}  // namespace Pelk
