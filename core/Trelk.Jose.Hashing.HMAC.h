// HMAC (RFC 2104) over the SHA-2 hashes, as the HS256, HS384 and HS512 signatures use it.
// The computation is OpenSSL's.
#pragma once

#include <cstdint>
#include <span>

#include "platform/Sys.Streams.h"

namespace Trelk {

enum class THMACAlgorithm : std::uint8_t { SHA256, SHA384, SHA512 };

class THMAC {
 public:
  // 32, 48 or 64 bytes; an empty input or key still gives a full digest. A value of
  // AAlg outside the three members falls back to SHA-256.
  [[nodiscard]] static Sys::TBytes Sign(std::span<const std::uint8_t> AInput, std::span<const std::uint8_t> AKey,
                                        THMACAlgorithm AAlg);
};

}  // namespace Trelk
