// Verification of JSON Web Tokens in compact serialisation (RFC 7519 over RFC 7515):
// HS256/384/512 with a shared secret and RS256/384/512 with a PEM public key, all through
// OpenSSL. Keys are Trelk.Jose.Core.JWK; the claims arrive as a JSON object of
// Trelk.Json.Classes.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "core/Trelk.Jose.Core.JWA.h"
#include "core/Trelk.Jose.Core.JWK.h"
#include "core/Trelk.Jose.Core.h"

namespace Trelk {

class TJObject;

// The claims set of a token. Owns its JSON object. Derived classes may read their own
// claims from it.
class TJWTClaims {
 public:
  explicit TJWTClaims(std::unique_ptr<TJObject> AJSON);
  TJWTClaims(const TJWTClaims&) = delete;
  TJWTClaims& operator=(const TJWTClaims&) = delete;
  virtual ~TJWTClaims();

  [[nodiscard]] const TJObject& JSON() const noexcept { return *FJSON; }
  // Seconds since 1970-01-01 UTC of the "exp" and "nbf" claims, when present.
  [[nodiscard]] std::optional<std::int64_t> Expiration() const;
  [[nodiscard]] std::optional<std::int64_t> NotBefore() const;

 private:
  std::unique_ptr<TJObject> FJSON;  // never null
};

// Makes the claims object of a verified token (the "claims class").
using TJWTClaimsClass = std::function<std::unique_ptr<TJWTClaims>(std::unique_ptr<TJObject>)>;

// A token read by TJOSE::Verify; the caller owns it.
class TJWT {
 public:
  TJWT(TJWAEnum Algorithm, std::unique_ptr<TJWTClaims> AClaims, bool AVerified)
      : FAlgorithm(Algorithm), FClaims(std::move(AClaims)), FVerified(AVerified) {}

  [[nodiscard]] TJWAEnum Algorithm() const noexcept { return FAlgorithm; }
  [[nodiscard]] const TJWTClaims& Claims() const noexcept { return *FClaims; }
  // True when the signature matched the key.
  [[nodiscard]] bool Verified() const noexcept { return FVerified; }

 private:
  TJWAEnum FAlgorithm;
  std::unique_ptr<TJWTClaims> FClaims;  // never null
  bool FVerified;
};

class TJOSE {
 public:
  // Longest compact token accepted, in bytes.
  static constexpr size_t MaxCompactTokenBytes = 65536;

  // Reads CompactToken and checks its signature with Key. Returns the token with its
  // verified flag set when the signature matches, cleared when it does not. Raises
  // EJOSEException for a token it cannot process: malformed text or JSON, the algorithm
  // "none" or one it does not know, an algorithm that does not fit the key (a PEM public
  // key verifies RS* only, any other key HS* only), a critical header it does not
  // understand, and, once the signature matched, a token expired ("exp") or not yet
  // valid ("nbf"). ClaimsClass nil makes plain TJWTClaims.
  [[nodiscard]] static std::unique_ptr<TJWT> Verify(const TJWK& Key, const TJOSEBytes& CompactToken,
                                                    const TJWTClaimsClass& ClaimsClass = nullptr);
};

}  // namespace Trelk
