/*
 * Checks THMAC::Sign against known digests for SHA-256, SHA-384 and SHA-512, and checks the digest
 * sizes for empty input or an empty key. BytesOf turns text into the byte arrays that Sign takes,
 * and Hex makes the result comparable with the printed vectors.
 */
#include "core/Trelk.Jose.Hashing.HMAC.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using Trelk::THMAC;
using Trelk::THMACAlgorithm;

std::string Hex(const Sys::TBytes& Bytes) {
  static constexpr char Digits[] = "0123456789abcdef";
  std::string Out;
  for (auto B : Bytes) {
    // High half first: the byte 0x5b gives Digits[5] and Digits[11], so "5b".
    Out += Digits[B >> 4];
    Out += Digits[B & 15];
  }
  return Out;
}

Sys::TBytes BytesOf(std::string_view Text) { return Sys::TBytes(Text.begin(), Text.end()); }

// RFC 4231 test case 2 (key "Jefe") for the three hashes.
TEST(HMAC, Rfc4231Vectors) {
  const auto Input = BytesOf("what do ya want for nothing?");
  const auto Key = BytesOf("Jefe");
  EXPECT_EQ(Hex(THMAC::Sign(Input, Key, THMACAlgorithm::SHA256)),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  EXPECT_EQ(Hex(THMAC::Sign(Input, Key, THMACAlgorithm::SHA384)),
            "af45d2e376484031617f78d2b58a6b1b9c7ef464f5a01b47e42ec3736322445e"
            "8e2240ca5e69e2c78b3239ecfab21649");
  EXPECT_EQ(Hex(THMAC::Sign(Input, Key, THMACAlgorithm::SHA512)),
            "164b7a7bfcf819e2e395fbe73b56e0a387bd64222e831fd610270cd7ea250554"
            "9758bf75c05a994a6d034f65f8f0e6fdcaeab1a34d4a6b4b636e070a38bce737");
}

TEST(HMAC, EmptyInputAndKeyGiveFullDigests) {
  EXPECT_EQ(Hex(THMAC::Sign({}, {}, THMACAlgorithm::SHA256)),
            "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad");
  // Only the length is checked here: 384 bits are 48 bytes, and 512 bits are 64.
  EXPECT_EQ(THMAC::Sign({}, BytesOf("k"), THMACAlgorithm::SHA384).size(), 48u);
  EXPECT_EQ(THMAC::Sign(BytesOf("x"), {}, THMACAlgorithm::SHA512).size(), 64u);
  EXPECT_EQ(THMAC::Sign({}, {}, static_cast<THMACAlgorithm>(9)), THMAC::Sign({}, {}, THMACAlgorithm::SHA256))
      << "an unknown algorithm falls back to SHA-256";
}

}  // namespace
