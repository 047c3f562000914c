// Base types of the JOSE support (JSON Object Signing and Encryption): the byte holder
// that keys and tokens travel in, the root of key objects, and the error family of the
// token verifier. Algorithms, keys and signing live in the Trelk.Jose.Core.* and
// Trelk.Jose.Hashing.* units; token verification in Trelk.Jose.Builder.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/Sys.Exceptions.h"
#include "platform/Sys.Streams.h"

namespace Trelk {

SYS_DECLARE_EXCEPTION(EJOSEException, Sys::Exception);

// A byte string: key material, token text or a signature. Built from bytes or from a
// text (its UTF-8 bytes).
class TJOSEBytes {
 public:
  TJOSEBytes() = default;
  TJOSEBytes(Sys::TBytes Bytes) : FData(std::move(Bytes)) {}  // NOLINT: converts like the bytes it holds
  TJOSEBytes(std::string_view Text) : FData(Text.begin(), Text.end()) {}
  TJOSEBytes(const char* Text) : TJOSEBytes(std::string_view(Text)) {}
  TJOSEBytes(const std::string& Text) : TJOSEBytes(std::string_view(Text)) {}

  [[nodiscard]] const Sys::TBytes& AsBytes() const noexcept { return FData; }
  [[nodiscard]] std::string AsString() const { return std::string(FData.begin(), FData.end()); }
  [[nodiscard]] std::span<const std::uint8_t> Span() const noexcept { return FData; }
  [[nodiscard]] size_t Size() const noexcept { return FData.size(); }
  [[nodiscard]] bool IsEmpty() const noexcept { return FData.empty(); }
  friend bool operator==(const TJOSEBytes&, const TJOSEBytes&) = default;

 private:
  Sys::TBytes FData;
};

// Root of the JOSE objects (keys); polymorphic so holders can own any of them.
class TJOSEBase {
 public:
  TJOSEBase() = default;
  TJOSEBase(const TJOSEBase&) = default;
  TJOSEBase& operator=(const TJOSEBase&) = default;
  virtual ~TJOSEBase() = default;
};

}  // namespace Trelk
