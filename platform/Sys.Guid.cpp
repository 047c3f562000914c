/*
 * Makes random identifiers and converts them between numeric fields, hex text and a 16-byte image.
 * New values are built by passing kernel random bytes through the same decoder that reads stored
 * images. Parse and ToString wrap the functions that do the text work. ToBytes underlies both
 * ordering and hashing, so changing its byte order would change sort order and hash values as
 * well.
 */
#include "platform/Sys.Guid.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>

#include "platform/Sys.Text.h"

namespace Sys {
namespace {

constexpr char HexDigits[] = "0123456789ABCDEF";

// Works from the highest digit down, so leading zeros are kept: Value 0x1F with Digits 4 gives
// "001F". Bits above the requested digits are dropped.
void AppendHex(std::string& Out, std::uint64_t Value, int Digits) {
  for (int Shift = (Digits - 1) * 4; Shift >= 0; Shift -= 4) Out += HexDigits[(Value >> Shift) & 0xF];
}

// Reads Digits hex digits at Pos; false on any non-digit.
bool ReadHex(std::string_view Text, size_t Pos, int Digits, std::uint64_t& Value) noexcept {
  Value = 0;
  for (int I = 0; I < Digits; ++I) {
    // There is no bounds check here; TryParse has already fixed the length at 38.
    const int V = HexDigitValue(Text[Pos + I]);
    if (V < 0) return false;
    Value = (Value << 4) | static_cast<unsigned>(V);
  }
  return true;
}

}  // namespace

TGUID TGUID::NewGuid() {
  std::array<std::uint8_t, 16> Bytes{};
  size_t Filled = 0;
  while (Filled < Bytes.size()) {
    // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop
    // continues from Filled until all 16 are there.
    const ssize_t N = getrandom(Bytes.data() + Filled, Bytes.size() - Filled, 0);
    if (N < 0) {
      if (errno == EINTR) continue;
      throw EOSError(Format("Cannot create GUID: %s", std::strerror(errno)));
    }
    Filled += static_cast<size_t>(N);
  }
  TGUID G = FromBytes(Bytes);
  // Only the top four bits of D3 are replaced, so 0xABCD becomes 0x4BCD.
  G.D3 = static_cast<std::uint16_t>((G.D3 & 0x0FFF) | 0x4000);   // version 4
  G.D4[0] = static_cast<std::uint8_t>((G.D4[0] & 0x3F) | 0x80);  // RFC 4122 variant
  return G;
}

std::string TGUID::ToStringNoBraces() const {
  std::string Out;
  Out.reserve(36);
  AppendHex(Out, D1, 8);
  Out += '-';
  AppendHex(Out, D2, 4);
  Out += '-';
  AppendHex(Out, D3, 4);
  Out += '-';
  AppendHex(Out, D4[0], 2);
  AppendHex(Out, D4[1], 2);
  Out += '-';
  for (int I = 2; I < 8; ++I) AppendHex(Out, D4[I], 2);
  return Out;
}

std::string TGUID::ToString() const { return "{" + ToStringNoBraces() + "}"; }

bool TGUID::TryParse(std::string_view Text, TGUID& Result) noexcept {
  // The length test must come first, because it makes the fixed indexes after it valid.
  if (Text.size() != 38 || Text[0] != '{' || Text[37] != '}' || Text[9] != '-' || Text[14] != '-' || Text[19] != '-' ||
      Text[24] != '-')
    return false;
  // Parsing goes into a local so that Result keeps its old value on failure.
  TGUID G;
  std::uint64_t V;
  if (!ReadHex(Text, 1, 8, V)) return false;
  G.D1 = static_cast<std::uint32_t>(V);
  if (!ReadHex(Text, 10, 4, V)) return false;
  G.D2 = static_cast<std::uint16_t>(V);
  if (!ReadHex(Text, 15, 4, V)) return false;
  G.D3 = static_cast<std::uint16_t>(V);
  // The first two bytes stand before the hyphen at 24, the other six after it.
  static constexpr size_t D4Pos[8] = {20, 22, 25, 27, 29, 31, 33, 35};
  for (int I = 0; I < 8; ++I) {
    if (!ReadHex(Text, D4Pos[I], 2, V)) return false;
    G.D4[I] = static_cast<std::uint8_t>(V);
  }
  Result = G;
  return true;
}

TGUID TGUID::Parse(std::string_view Text) {
  TGUID G;
  if (!TryParse(Text, G)) throw EConvertError(Format("'%s' is not a valid GUID value", Text));
  return G;
}

std::array<std::uint8_t, 16> TGUID::ToBytes() const noexcept {
  std::array<std::uint8_t, 16> B{};
  // Lowest byte first: D1 0x12345678 is stored as 78 56 34 12.
  for (int I = 0; I < 4; ++I) B[I] = static_cast<std::uint8_t>(D1 >> (8 * I));
  B[4] = static_cast<std::uint8_t>(D2);
  B[5] = static_cast<std::uint8_t>(D2 >> 8);
  B[6] = static_cast<std::uint8_t>(D3);
  B[7] = static_cast<std::uint8_t>(D3 >> 8);
  std::memcpy(B.data() + 8, D4.data(), 8);
  return B;
}

TGUID TGUID::FromBytes(std::span<const std::uint8_t> B) {
  if (B.size() != 16) throw EArgumentException(Format("Byte array for GUID must be exactly %d bytes long", 16));
  TGUID G;
  // The casts come before the shifts because a byte promotes to signed int, where shifting 0x80 by
  // 24 would reach the sign bit.
  G.D1 = static_cast<std::uint32_t>(B[0]) | static_cast<std::uint32_t>(B[1]) << 8 |
         static_cast<std::uint32_t>(B[2]) << 16 | static_cast<std::uint32_t>(B[3]) << 24;
  G.D2 = static_cast<std::uint16_t>(B[4] | B[5] << 8);
  G.D3 = static_cast<std::uint16_t>(B[6] | B[7] << 8);
  std::memcpy(G.D4.data(), B.data() + 8, 8);
  return G;
}

// This is not numeric order: D1 = 0x100 starts with byte 00 and sorts before D1 = 1, which starts
// with 01.
std::strong_ordering operator<=>(const TGUID& A, const TGUID& B) noexcept {
  const auto BA = A.ToBytes();
  const auto BB = B.ToBytes();
  const int C = std::memcmp(BA.data(), BB.data(), BA.size());
  return C < 0 ? std::strong_ordering::less : C > 0 ? std::strong_ordering::greater : std::strong_ordering::equal;
}

size_t TGUIDHash::operator()(const TGUID& G) const noexcept {
  const auto B = G.ToBytes();
  std::uint64_t Lo, Hi;
  std::memcpy(&Lo, B.data(), 8);
  std::memcpy(&Hi, B.data() + 8, 8);
  // Multiplying one half keeps the XOR from cancelling when both halves are equal.
  return static_cast<size_t>(Lo ^ (Hi * 0x9E3779B97F4A7C15ULL));
}

}  // namespace Sys
