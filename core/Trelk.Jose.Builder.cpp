// Compact JWS verification: split, decode, pick the algorithm, check the signature in
// constant time (HMAC) or with OpenSSL's RSA verification, then the validity period.
#include "core/Trelk.Jose.Builder.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <string_view>

#include "core/Trelk.Jose.Hashing.HMAC.h"
#include "core/Trelk.Json.Classes.h"
#include "core/Trelk.Json.Reader.h"
#include "core/Trelk.Utils.h"

namespace Trelk {

namespace {

// Verifies a compact token and returns its claims. TJOSE::Verify cuts the text at its two dots,
// decodes each part, reads the algorithm from the header, and lets the form of the key decide
// whether VerifyRsa or VerifyHmac runs. Failures to process the token leave as EJOSEException,
// while a signature that merely does not match ends as a cleared flag on the returned TJWT. The
// validity dates are read through NumericDate and checked last, only after a match.
struct TPKeyDeleter {
  void operator()(EVP_PKEY* Key) const noexcept { EVP_PKEY_free(Key); }
};
using TPKey = std::unique_ptr<EVP_PKEY, TPKeyDeleter>;

// Being noreturn, it can end a branch of a function that returns a value, as in ParseObject,
// without a dummy return.
[[noreturn]] void Malformed() { throw EJOSEException("Malformed compact token"); }

Sys::TBytes DecodePart(std::string_view Part) {
  Sys::TBytes Bytes;
  if (!TryDecodeBase64Url(Part, Bytes)) Malformed();
  return Bytes;
}

std::unique_ptr<TJObject> ParseObject(const Sys::TBytes& Bytes) {
  try {
    Sys::TBytesStream Stream(Bytes);
    TJsonReader Reader(Stream);
    // Checked before reading, because the cast below relies on it: ReadFrom builds a TJObject
    // exactly when the next token is BeginObject.
    if (Reader.Peek() != TJsonToken::BeginObject) Malformed();
    auto Element = TJElement::ReadFrom(Reader);
    // Text after the closing brace makes the part malformed too.
    if (!Reader.Eof()) Malformed();
    return std::unique_ptr<TJObject>(static_cast<TJObject*>(Element.release()));
  } catch (const EJOSEException&) {
    // EJOSEException derives from Sys::Exception, so this handler has to stand before the general
    // one. Reader and conversion errors fall to the next handler and become the same
    // malformed-token error.
    throw;
  } catch (const Sys::Exception&) {
    Malformed();
  }
}

// A PEM public key when the key bytes hold one; nothing for a shared secret.
TPKey ReadPublicKey(const TJOSEBytes& Key) {
  static constexpr std::string_view PemStart = "-----BEGIN";
  const auto& Bytes = Key.AsBytes();
  if (Bytes.size() < PemStart.size() ||
      std::string_view(reinterpret_cast<const char*>(Bytes.data()), PemStart.size()) != PemStart)
    return nullptr;
  // The BIO reads the key bytes in place, without a copy, so Key must stay alive until the parse
  // is done.
  BIO* Bio = BIO_new_mem_buf(Bytes.data(), static_cast<int>(Bytes.size()));
  if (Bio == nullptr) throw EJOSEException("Cannot read the key");
  TPKey PKey(PEM_read_bio_PUBKEY(Bio, nullptr, nullptr, nullptr));
  // Freed before the check below, which may throw; nothing else owns the BIO.
  BIO_free(Bio);
  // Once the bytes start like PEM there is no way back to treating them as a shared secret: text
  // that does not parse, or a key of another type, raises.
  if (!PKey || !EVP_PKEY_is_a(PKey.get(), "RSA")) throw EJOSEException("The key is not an RSA public key");
  return PKey;
}

bool IsHmac(TJWAEnum Alg) { return Alg == TJWAEnum::HS256 || Alg == TJWAEnum::HS384 || Alg == TJWAEnum::HS512; }

// SHA256 is the fallback for whatever is not HS384 or HS512, so callers test IsHmac first.
THMACAlgorithm HmacOf(TJWAEnum Alg) {
  return Alg == TJWAEnum::HS384   ? THMACAlgorithm::SHA384
         : Alg == TJWAEnum::HS512 ? THMACAlgorithm::SHA512
                                  : THMACAlgorithm::SHA256;
}

const char* RsaDigestOf(TJWAEnum Alg) {
  return Alg == TJWAEnum::RS384 ? "SHA384" : Alg == TJWAEnum::RS512 ? "SHA512" : "SHA256";
}

bool VerifyHmac(TJWAEnum Alg, const TJOSEBytes& Key, std::string_view SigningInput, const Sys::TBytes& Signature) {
  // The MAC is recomputed over the token text exactly as received, since encoding the JSON again
  // could give other bytes.
  const auto Expected =
      THMAC::Sign(std::span(reinterpret_cast<const std::uint8_t*>(SigningInput.data()), SigningInput.size()),
                  Key.Span(), HmacOf(Alg));
  return SameSecret(std::string_view(reinterpret_cast<const char*>(Signature.data()), Signature.size()),
                    std::string_view(reinterpret_cast<const char*>(Expected.data()), Expected.size()));
}

bool VerifyRsa(TJWAEnum Alg, EVP_PKEY* Key, std::string_view SigningInput, const Sys::TBytes& Signature) {
  EVP_MD_CTX* Ctx = EVP_MD_CTX_new();
  if (Ctx == nullptr) throw EJOSEException("Cannot verify the signature");
  // OpenSSL reports success only as 1; zero and negative results both count as no match, so a
  // signature of the wrong length yields false and no exception.
  const bool Ok =
      EVP_DigestVerifyInit_ex(Ctx, nullptr, RsaDigestOf(Alg), nullptr, nullptr, Key, nullptr) == 1 &&
      EVP_DigestVerify(Ctx, Signature.data(), Signature.size(),
                       reinterpret_cast<const unsigned char*>(SigningInput.data()), SigningInput.size()) == 1;
  EVP_MD_CTX_free(Ctx);
  return Ok;
}

TJWAEnum ReadAlgorithm(const TJObject& Header) {
  const TJElement* Alg = Header.Get("alg");
  if (Alg == nullptr || !Alg->IsString()) throw EJOSEException("The token header has no algorithm");
  const std::string Name = Alg->AsString();
  // "none" is in the name table and would map to None, which the test below reports as
  // unsupported; testing it here gives it its own message.
  if (Name == "none") throw EJOSEException("The algorithm \"none\" is not accepted");
  // SetAsString leaves the value alone for an unknown name, so starting at None is what makes the
  // next test work.
  TJWAEnum Value = TJWAEnum::None;
  TJWAEnumHelper::SetAsString(Value, Name);
  if (Value == TJWAEnum::None) throw EJOSEException(Sys::Format("Unsupported algorithm \"%s\"", Name));
  // No header extension is understood, so a token that marks any as critical is refused.
  if (Header.Get("crit") != nullptr) throw EJOSEException("Unsupported critical header parameters");
  return Value;
}

// An absent claim gives nullopt and sets no limit, whereas a claim that is present but not a
// finite number raises.
std::optional<std::int64_t> NumericDate(const TJObject& Claims, std::string_view Name) {
  const TJElement* Value = Claims.Get(Name);
  if (Value == nullptr) return std::nullopt;
  if (!Value->IsDouble() || !std::isfinite(Value->AsDouble()))
    throw EJOSEException(Sys::Format("Invalid \"%s\" claim", Name));
  // A date past the 64-bit range stands for the farthest instant on its side; converting
  // it unclamped would be undefined (and could flip a far future into the past).
  const double Seconds = std::floor(Value->AsDouble());
  // The largest int64, 2^63 - 1, has no exact double, hence the >= against 2^63. The lowest,
  // -2^63, is exact and still converts, hence the strict < on that side.
  constexpr double Limit = 9223372036854775808.0;  // 2^63
  if (Seconds >= Limit) return std::numeric_limits<std::int64_t>::max();
  if (Seconds < -Limit) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(Seconds);
}

void CheckValidity(const TJWTClaims& Claims) {
  const std::int64_t Now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  // The expiry second itself is already too late: with "exp" 1000, 999 passes and 1000 raises.
  // "nbf" includes its second: with 1000, 999 raises and 1000 passes.
  if (auto Exp = Claims.Expiration(); Exp && Now >= *Exp) throw EJOSEException("The token has expired");
  if (auto Nbf = Claims.NotBefore(); Nbf && Now < *Nbf) throw EJOSEException("The token is not yet valid");
}

}  // namespace

TJWTClaims::TJWTClaims(std::unique_ptr<TJObject> AJSON) : FJSON(std::move(AJSON)) {
  Sys::Assert(FJSON != nullptr, "Claims need a JSON object");
}

TJWTClaims::~TJWTClaims() = default;

std::optional<std::int64_t> TJWTClaims::Expiration() const { return NumericDate(*FJSON, "exp"); }
std::optional<std::int64_t> TJWTClaims::NotBefore() const { return NumericDate(*FJSON, "nbf"); }

std::unique_ptr<TJWT> TJOSE::Verify(const TJWK& Key, const TJOSEBytes& CompactToken,
                                    const TJWTClaimsClass& ClaimsClass) {
  // Tested before the text is copied or decoded, which bounds the work spent on one token.
  if (CompactToken.Size() > MaxCompactTokenBytes) throw EJOSEException("The token is too long");
  const std::string Token = CompactToken.AsString();
  const size_t FirstDot = Token.find('.');
  // Without a first dot this stays npos, so the next line catches both missing dots with one test.
  // In "aa.bb.cc" the dots are at 2 and 5, and a third dot is refused.
  const size_t SecondDot = FirstDot == std::string::npos ? FirstDot : Token.find('.', FirstDot + 1);
  if (SecondDot == std::string::npos || Token.find('.', SecondDot + 1) != std::string::npos) Malformed();
  // The parts below are views into Token, which must therefore outlive them.
  const std::string_view Text(Token);

  const auto Header = ParseObject(DecodePart(Text.substr(0, FirstDot)));
  const TJWAEnum Alg = ReadAlgorithm(*Header);
  auto ClaimsJson = ParseObject(DecodePart(Text.substr(FirstDot + 1, SecondDot - FirstDot - 1)));
  const Sys::TBytes Signature = DecodePart(Text.substr(SecondDot + 1));
  // Header and claims with the dot between them, still encoded: "aa.bb" of "aa.bb.cc".
  const std::string_view SigningInput = Text.substr(0, SecondDot);

  // The key decides the family: a public key never doubles as an HMAC secret.
  const TPKey PublicKey = ReadPublicKey(Key.Key());
  // Both sides equal means a mismatch: HS256 with a PEM key is true == true, RS256 with a shared
  // secret is false == false.
  if (IsHmac(Alg) == (PublicKey != nullptr))
    throw EJOSEException(Sys::Format("Algorithm \"%s\" does not fit the key", TJWAEnumHelper::AsString(Alg)));
  const bool Verified = PublicKey ? VerifyRsa(Alg, PublicKey.get(), SigningInput, Signature)
                                  : VerifyHmac(Alg, Key.Key(), SigningInput, Signature);

  auto Claims = ClaimsClass ? ClaimsClass(std::move(ClaimsJson)) : std::make_unique<TJWTClaims>(std::move(ClaimsJson));
  // The claims object is made in either case, but badly formed dates raise here only for a
  // matching signature.
  if (Verified) CheckValidity(*Claims);
  return std::make_unique<TJWT>(Alg, std::move(Claims), Verified);
}

}  // namespace Trelk
