// The raw-data resources built into the wizard's library (its project templates and the
// wizards' PNG icons and logos), found by name, and the decoding of a resource's bytes into
// text. The build generates the entry table from design/wizard/templates and images; see this
// folder's CMakeLists.txt.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/Sys.Exceptions.h"

namespace Zeth {

SYS_DECLARE_EXCEPTION_MSG(EResNotFound, Sys::Exception, "Resource %s not found");

// One named resource. Name and Data point into static storage.
struct TResourceEntry {
  std::string_view Name;
  std::span<const std::uint8_t> Data;
};

// The entries generated at build time, one per template file.
[[nodiscard]] std::span<const TResourceEntry> PackageResourceEntries() noexcept;

// A set of named resources, as a module carries them; names compare without regard to case.
// Borrows its entries, which must outlive it.
class TResourceModule {
 public:
  explicit TResourceModule(std::span<const TResourceEntry> Entries) noexcept : FEntries(Entries) {}
  // The resource's bytes; EResNotFound when there is none of that name.
  [[nodiscard]] std::span<const std::uint8_t> Find(std::string_view Name) const;

 private:
  std::span<const TResourceEntry> FEntries;
};

// The wizard library's own resources.
[[nodiscard]] const TResourceModule& PackageResources() noexcept;

// Text of resource bytes: the encoding a byte-order mark announces (UTF-8, UTF-16 in either
// order; the mark itself is dropped), else the ANSI code page Windows-1252.
[[nodiscard]] std::string DecodeResourceText(std::span<const std::uint8_t> Bytes);

}  // namespace Zeth
