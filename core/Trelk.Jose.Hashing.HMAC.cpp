// HMAC signing through OpenSSL's one-shot MAC.
#include "core/Trelk.Jose.Hashing.HMAC.h"

#include <openssl/evp.h>

#include "core/Trelk.Jose.Core.h"

namespace Trelk {

namespace {

// Computes an HMAC in one OpenSSL call: DigestName picks the hash, DataOf supplies pointers for
// key and input, and Sign returns the digest or raises EJOSEException.
const char* DigestName(THMACAlgorithm Alg) {
  switch (Alg) {
    case THMACAlgorithm::SHA384: return "SHA384";
    case THMACAlgorithm::SHA512: return "SHA512";
    default: return "SHA256";
  }
}

// OpenSSL wants a valid pointer even for zero bytes.
const unsigned char* DataOf(std::span<const std::uint8_t> Bytes) {
  static const unsigned char Empty = 0;
  return Bytes.empty() ? &Empty : Bytes.data();
}

}  // namespace

Sys::TBytes THMAC::Sign(std::span<const std::uint8_t> AInput, std::span<const std::uint8_t> AKey, THMACAlgorithm AAlg) {
  // Room for the largest digest; the resize below cuts it to the bytes written, for example 32 for
  // SHA-256.
  Sys::TBytes Out(EVP_MAX_MD_SIZE);
  size_t Length = 0;
  if (EVP_Q_mac(nullptr, "HMAC", nullptr, DigestName(AAlg), nullptr, DataOf(AKey), AKey.size(), DataOf(AInput),
                AInput.size(), Out.data(), Out.size(), &Length) == nullptr)
    throw EJOSEException("HMAC computation failed");
  Out.resize(Length);
  return Out;
}

}  // namespace Trelk
