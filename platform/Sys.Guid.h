// TGUID: the 16-byte identifier with its 38-character braced text form and its byte
// image (D1, D2, D3 little-endian, then D4). Sequential and comb variants belong to the
// ORM utilities; this unit only makes random ones.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/Sys.Exceptions.h"

namespace Sys {

struct TGUID {
  std::uint32_t D1 = 0;
  std::uint16_t D2 = 0;
  std::uint16_t D3 = 0;
  std::array<std::uint8_t, 8> D4{};

  // A random (version 4) GUID from the kernel's cryptographically secure generator.
  // Raises EOSError when the generator is unavailable.
  [[nodiscard]] static TGUID NewGuid();
  [[nodiscard]] static constexpr TGUID Empty() noexcept { return TGUID{}; }
  [[nodiscard]] bool IsEmpty() const noexcept { return *this == TGUID{}; }

  // "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper-case digits.
  [[nodiscard]] std::string ToString() const;
  // The same without braces (36 characters).
  [[nodiscard]] std::string ToStringNoBraces() const;
  // Accepts exactly the braced 38-character form, hex digits in either case.
  [[nodiscard]] static bool TryParse(std::string_view Text, TGUID& Result) noexcept;
  // As TryParse; bad text raises EConvertError naming the text.
  [[nodiscard]] static TGUID Parse(std::string_view Text);

  [[nodiscard]] std::array<std::uint8_t, 16> ToBytes() const noexcept;
  // Bytes must be exactly 16 long, else EArgumentException.
  [[nodiscard]] static TGUID FromBytes(std::span<const std::uint8_t> Bytes);

  friend bool operator==(const TGUID&, const TGUID&) = default;
  // Orders by the byte image, so sorting agrees with comparing ToBytes().
  friend std::strong_ordering operator<=>(const TGUID& A, const TGUID& B) noexcept;
};

// Free-function spellings used across the system.
[[nodiscard]] inline std::string GUIDToString(const TGUID& G) { return G.ToString(); }
[[nodiscard]] inline TGUID StringToGUID(std::string_view Text) { return TGUID::Parse(Text); }
[[nodiscard]] inline bool TryStringToGUID(std::string_view Text, TGUID& G) noexcept { return TGUID::TryParse(Text, G); }

struct TGUIDHash {
  size_t operator()(const TGUID& G) const noexcept;
};

}  // namespace Sys
