/*
 * Checks token verification with compact tokens that are put together and signed here, by HMAC or
 * with an RSA key made through OpenSSL. A token is the encoded header and claims joined by a dot,
 * then a signature over exactly that text. Two kinds of failure are kept apart: a signature that
 * does not match gives a token whose Verified is false, while a malformed, unsupported or untimely
 * token throws EJOSEException, whose message is compared in full.
 */
#include "core/Trelk.Jose.Builder.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <chrono>
#include <limits>
#include <string>

#include "core/Trelk.Jose.Hashing.HMAC.h"
#include "core/Trelk.Json.Classes.h"
#include "core/Trelk.Utils.h"

namespace {

using Trelk::EJOSEException;
using Trelk::TJOSE;
using Trelk::TJWK;

Sys::TBytes BytesOf(std::string_view Text) { return Sys::TBytes(Text.begin(), Text.end()); }

std::string Part(std::string_view Json) { return Trelk::EncodeBase64Url(BytesOf(Json)); }

std::int64_t NowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Signs header.claims with HMAC the way any issuer would.
std::string HmacToken(std::string_view Header, std::string_view Claims, std::string_view Secret,
                      Trelk::THMACAlgorithm Alg = Trelk::THMACAlgorithm::SHA256) {
  // The signature covers the encoded parts with their dot, not the raw JSON. Alg is not derived
  // from Header, so the caller has to make the two agree, or differ on purpose.
  const std::string Input = Part(Header) + "." + Part(Claims);
  return Input + "." + Trelk::EncodeBase64Url(Trelk::THMAC::Sign(BytesOf(Input), BytesOf(Secret), Alg));
}

// One RSA key pair for the whole file: its PEM public key and an RS256/384/512 signer.
struct TRsaIssuer {
  TRsaIssuer() : Key(EVP_RSA_gen(2048)) {
    BIO* Bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PUBKEY(Bio, Key);
    char* Data = nullptr;
    // Data points into the BIO's own memory, so the text has to be copied before BIO_free releases
    // it.
    const long Length = BIO_get_mem_data(Bio, &Data);
    PublicPem.assign(Data, static_cast<size_t>(Length));
    BIO_free(Bio);
  }
  ~TRsaIssuer() { EVP_PKEY_free(Key); }

  std::string Token(std::string_view Alg, std::string_view Digest, std::string_view Claims) const {
    // Alg only names the algorithm in the header, while Digest selects the hash that is really
    // used. They must match, as "RS256" with "SHA256".
    const std::string Input = Part(Sys::Format("{\"alg\":\"%s\",\"typ\":\"JWT\"}", Alg)) + "." + Part(Claims);
    EVP_MD_CTX* Ctx = EVP_MD_CTX_new();
    size_t Length = 0;
    // No padding is set, so OpenSSL uses its RSA default, PKCS #1 v1.5, which is the scheme of the
    // RS algorithms.
    EVP_DigestSignInit_ex(Ctx, nullptr, std::string(Digest).c_str(), nullptr, nullptr, Key, nullptr);
    // With a null buffer this call only reports the largest size the signature can have; the
    // second call signs.
    EVP_DigestSign(Ctx, nullptr, &Length, reinterpret_cast<const unsigned char*>(Input.data()), Input.size());
    Sys::TBytes Signature(Length);
    EVP_DigestSign(Ctx, Signature.data(), &Length, reinterpret_cast<const unsigned char*>(Input.data()), Input.size());
    EVP_MD_CTX_free(Ctx);
    // The second call has set Length to the bytes actually written, which may be fewer than
    // reserved.
    Signature.resize(Length);
    return Input + "." + Trelk::EncodeBase64Url(Signature);
  }

  EVP_PKEY* Key;
  std::string PublicPem;
};

// The key pair is generated on first use and then shared, as making one is slow. Tests only read
// it.
const TRsaIssuer& Rsa() {
  static const TRsaIssuer Issuer;
  return Issuer;
}

constexpr const char* Hs256 = R"({"alg":"HS256","typ":"JWT"})";
constexpr const char* Claims = R"({"sub":"42","name":"Ann","admin":true})";

TEST(JOSEVerify, HmacRoundTripsGiveTheClaims) {
  const struct {
    const char* Alg;
    Trelk::THMACAlgorithm Hash;
  } Algs[] = {{"HS256", Trelk::THMACAlgorithm::SHA256},
              {"HS384", Trelk::THMACAlgorithm::SHA384},
              {"HS512", Trelk::THMACAlgorithm::SHA512}};
  for (const auto& A : Algs) {
    SCOPED_TRACE(A.Alg);
    // This header carries no "typ", so the test also shows that verification does not need one.
    const auto Token = HmacToken(Sys::Format(R"({"alg":"%s"})", A.Alg), Claims, "secret", A.Hash);
    const auto Jwt = TJOSE::Verify(TJWK("secret"), Token);
    ASSERT_NE(Jwt, nullptr);
    EXPECT_TRUE(Jwt->Verified());
    EXPECT_EQ(Trelk::TJWAEnumHelper::AsString(Jwt->Algorithm()), A.Alg);
    const auto& Json = Jwt->Claims().JSON();
    EXPECT_EQ(Json.Members().Count(), 3);
    EXPECT_EQ(Json.Get("name")->AsString(), "Ann");
    EXPECT_TRUE(Json.Get("admin")->AsBoolean());
  }
}

TEST(JOSEVerify, WrongSignaturesAreNotVerified) {
  const auto Token = HmacToken(Hs256, Claims, "secret");
  EXPECT_FALSE(TJOSE::Verify(TJWK("other"), Token)->Verified()) << "another secret";

  // The new claims are joined to the old signature; the substring starts at the last dot and so
  // brings the separator along.
  const auto Forged =
      Part(Hs256) + "." + Part(R"({"sub":"42","admin":true,"root":true})") + Token.substr(Token.rfind('.'));
  EXPECT_FALSE(TJOSE::Verify(TJWK("secret"), Forged)->Verified()) << "claims changed after signing";

  // A 32-byte signature takes 43 characters; without the last four, 39 remain, enough for 29
  // bytes.
  const auto Truncated = Token.substr(0, Token.size() - 4);
  EXPECT_FALSE(TJOSE::Verify(TJWK("secret"), Truncated)->Verified()) << "shorter signature";

  EXPECT_TRUE(TJOSE::Verify(TJWK(""), HmacToken(Hs256, Claims, ""))->Verified()) << "an empty secret still signs";
}

TEST(JOSEVerify, RsaRoundTripAndTampering) {
  const TJWK Key(Rsa().PublicPem);
  for (const auto& [Alg, Digest] : {std::pair{"RS256", "SHA256"}, {"RS384", "SHA384"}, {"RS512", "SHA512"}}) {
    SCOPED_TRACE(Alg);
    const auto Token = Rsa().Token(Alg, Digest, Claims);
    EXPECT_TRUE(TJOSE::Verify(Key, Token)->Verified());
    std::string Tampered = Token;
    // Another valid base64url character in the signature: still well formed, but wrong.
    char& C = Tampered[Tampered.rfind('.') + 5];
    // Whatever stands there is changed: 'A' becomes 'B', anything else 'A'. The fifth character is
    // used because all of its six bits belong to signature bytes, whereas the last one also
    // carries unused bits.
    C = C == 'A' ? 'B' : 'A';
    EXPECT_FALSE(TJOSE::Verify(Key, Tampered)->Verified());
  }
}

TEST(JOSEVerify, RefusedTokens) {
  // Read before the table is built. By the time the "expires now" case runs, the clock shows this
  // second or a later one, so an expiry equal to the current second must count as expired.
  const std::string Now = std::to_string(NowSeconds());
  // Each row gives the key to verify with and the exact message expected. In the row that uses the
  // public key as a secret, the HMAC does match the PEM text, so only the comparison of the
  // algorithm with the kind of key can refuse it.
  const struct {
    const char* Why;
    std::string Token;
    std::string Key;
    const char* Message;
  } Cases[] = {
      {"alg none", Part(R"({"alg":"none"})") + "." + Part(Claims) + ".", "secret",
       "The algorithm \"none\" is not accepted"},
      {"unknown alg", HmacToken(R"({"alg":"HS257"})", Claims, "secret"), "secret", "Unsupported algorithm \"HS257\""},
      {"lower-case alg", HmacToken(R"({"alg":"hs256"})", Claims, "secret"), "secret",
       "Unsupported algorithm \"hs256\""},
      {"no alg", HmacToken(R"({"typ":"JWT"})", Claims, "secret"), "secret", "The token header has no algorithm"},
      {"public key used as HMAC secret", HmacToken(Hs256, Claims, Rsa().PublicPem), Rsa().PublicPem,
       "Algorithm \"HS256\" does not fit the key"},
      {"RSA token with a shared secret", Rsa().Token("RS256", "SHA256", Claims), "secret",
       "Algorithm \"RS256\" does not fit the key"},
      {"critical extension", HmacToken(R"({"alg":"HS256","crit":["x"],"x":1})", Claims, "secret"), "secret",
       "Unsupported critical header parameters"},
      {"expired", HmacToken(Hs256, R"({"exp":)" + std::to_string(NowSeconds() - 10) + "}", "secret"), "secret",
       "The token has expired"},
      {"expires now", HmacToken(Hs256, R"({"exp":)" + Now + "}", "secret"), "secret", "The token has expired"},
      {"not yet valid", HmacToken(Hs256, R"({"nbf":)" + std::to_string(NowSeconds() + 600) + "}", "secret"), "secret",
       "The token is not yet valid"},
      {"exp not a number", HmacToken(Hs256, R"({"exp":"soon"})", "secret"), "secret", "Invalid \"exp\" claim"},
      // Dates past the 64-bit range count as the farthest instant, never wrap.
      {"nbf far in the future", HmacToken(Hs256, R"({"nbf":1e19})", "secret"), "secret", "The token is not yet valid"},
      {"nbf at the far end", HmacToken(Hs256, R"({"nbf":1e300})", "secret"), "secret", "The token is not yet valid"},
      {"exp far in the past", HmacToken(Hs256, R"({"exp":-1e300})", "secret"), "secret", "The token has expired"},
      {"two parts", Part(Hs256) + "." + Part(Claims), "secret", "Malformed compact token"},
      {"four parts", HmacToken(Hs256, Claims, "secret") + ".x", "secret", "Malformed compact token"},
      {"padding in a part", Part(Hs256) + "=." + Part(Claims) + ".x", "secret", "Malformed compact token"},
      {"claims not an object", HmacToken(Hs256, "[1]", "secret"), "secret", "Malformed compact token"},
      {"claims not JSON", HmacToken(Hs256, "{\"a\":", "secret"), "secret", "Malformed compact token"},
      {"too long", std::string(TJOSE::MaxCompactTokenBytes + 1, 'a'), "secret", "The token is too long"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Why);
    try {
      (void)TJOSE::Verify(TJWK(C.Key), C.Token);
      // Reached whenever Verify returns, even with Verified false: these tokens have to throw.
      ADD_FAILURE() << "accepted";
    } catch (const EJOSEException& E) {
      EXPECT_EQ(E.Message(), C.Message);
    }
  }
}

TEST(JOSEVerify, ValidityWindowAndClaimsClass) {
  const std::int64_t Now = NowSeconds();  // one reading: the clock may tick between uses
  // The window runs from 5 seconds ago to 600 ahead, wide enough that a slow run does not leave
  // it.
  const std::string Valid = R"({"nbf":)" + std::to_string(Now - 5) + R"(,"exp":)" + std::to_string(Now + 600) + "}";
  struct TMyClaims : Trelk::TJWTClaims {
    using TJWTClaims::TJWTClaims;
  };
  // The third argument builds the claims object. It receives ownership of the parsed JSON and may
  // return a derived class, which the cast below finds again.
  const auto Jwt = TJOSE::Verify(TJWK("k"), HmacToken(Hs256, Valid, "k"), [](std::unique_ptr<Trelk::TJObject> Json) {
    return std::make_unique<TMyClaims>(std::move(Json));
  });
  EXPECT_TRUE(Jwt->Verified());
  EXPECT_NE(dynamic_cast<const TMyClaims*>(&Jwt->Claims()), nullptr);
  EXPECT_EQ(Jwt->Claims().Expiration(), Now + 600);

  // A far-future expiry is no expiry at all; a far-past start is no restriction.
  for (const char* Far : {R"({"exp":1e19})", R"({"exp":1e300,"nbf":-1e300})", R"({"exp":9.3e18})"}) {
    SCOPED_TRACE(Far);
    const auto Lasting = TJOSE::Verify(TJWK("k"), HmacToken(Hs256, Far, "k"));
    EXPECT_TRUE(Lasting->Verified());
    // Expiries beyond the 64-bit range are capped at its maximum. 9.3e18 is just past that limit
    // of about 9.22e18 and ends up the same as 1e300.
    EXPECT_EQ(Lasting->Claims().Expiration(), std::numeric_limits<std::int64_t>::max());
  }

  // An expiry of 1 is one second into 1970. With the wrong key, Verify must return instead of
  // throwing, which requires the signature to be judged before the dates.
  const auto Expired = HmacToken(Hs256, R"({"exp":1})", "k");
  EXPECT_FALSE(TJOSE::Verify(TJWK("other"), Expired)->Verified())
      << "an unverified token is reported as such, not as expired";
}

}  // namespace
