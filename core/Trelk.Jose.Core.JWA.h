// Signature algorithms of JSON Web Signatures and their names as the "alg" header
// parameter writes them (RFC 7518).
#pragma once

#include <cstdint>
#include <string_view>

namespace Trelk {

enum class TJWAEnum : std::uint8_t { None, HS256, HS384, HS512, RS256, RS384, RS512 };

// The read-write property AsString of TJWAEnum.
struct TJWAEnumHelper {
  // "none", "HS256", ... "RS512".
  [[nodiscard]] static std::string_view AsString(TJWAEnum Value) noexcept;
  // Sets Value to the algorithm of that exact (case-sensitive) name; an unknown name
  // leaves Value as it was.
  static void SetAsString(TJWAEnum& Value, std::string_view Name) noexcept;
};

}  // namespace Trelk
