// The table of media types by file extension that the static-file module starts with:
// data only; looking types up and adding to them is the module's (Tavik.Module.Static).
#pragma once

#include <span>
#include <string_view>

namespace Tavik {

// An extension with its leading "." in lower case, and its media type.
struct TMediaTypeEntry {
  std::string_view Extension;
  std::string_view MediaType;
};

// The application/... types; the module adds them first, and again on request.
[[nodiscard]] std::span<const TMediaTypeEntry> ApplicationMediaTypes() noexcept;
// The types of the other top-level kinds (text, image, audio, video, ...).
[[nodiscard]] std::span<const TMediaTypeEntry> OtherMediaTypes() noexcept;

}  // namespace Tavik
