// The four-part version number of a library: major.minor.release.build.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/Sys.Exceptions.h"

namespace Pelk {

// A value type; all four numbers 0 (the default) is the null version.
struct TVersion {
  std::array<std::int32_t, 4> FNumbers{};

  [[nodiscard]] static TVersion Make(std::int32_t AMajor, std::int32_t AMinor, std::int32_t ARelease,
                                     std::int32_t ABuild) noexcept {
    return TVersion{{AMajor, AMinor, ARelease, ABuild}};
  }
  // Up to four integers separated by "." ("1.7" is 1.7.0.0, "" the null version).
  // Sys::EConvertError "'%s' is not a valid TVersion value" for anything else.
  [[nodiscard]] static TVersion FromString(std::string_view S);
  // "major.minor", then ".release" when release or build is not 0, then ".build" when
  // build is not 0; the null version gives "".
  [[nodiscard]] std::string ToString() const;

  [[nodiscard]] bool IsNull() const noexcept { return FNumbers == std::array<std::int32_t, 4>{}; }
  void Clear() noexcept { FNumbers = {}; }

  // Index 0 to 3; Sys::EArgumentOutOfRangeException "Index out of range" otherwise.
  [[nodiscard]] std::int32_t operator[](std::int32_t Index) const;
  [[nodiscard]] std::int32_t& operator[](std::int32_t Index);

  // Lexicographic over major, minor, release, build.
  friend bool operator==(const TVersion&, const TVersion&) = default;
  friend std::strong_ordering operator<=>(const TVersion& A, const TVersion& B) noexcept {
    return A.FNumbers <=> B.FNumbers;
  }
};

}  // namespace Pelk
