// Utilities of the core library that every layer shares: ISO 8601 date and time text,
// RFC 4648 Base64, GUID text, URL joining and percent-encoding, letter tests and the
// invariant format settings. Number text lives in Trelk.SysUtils.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "platform/Sys.Guid.h"
#include "platform/Sys.Streams.h"

namespace Trelk {

// Format settings that do not depend on the machine's regional settings.
struct TFormatSettings {
  char DecimalSeparator = '.';
  char ThousandSeparator = '\0';  // none
  char DateSeparator = '-';
  char TimeSeparator = ':';
  std::string ShortDateFormat = "yyyy-mm-dd";
  std::string LongTimeFormat = "hh:nn:ss";
};

// Stateless helpers; any thread may call them. Date-time values are days since 1899-12-30,
// the time of day being the fraction.
//
// ISO text forms (written by the *ToISO operations, read by the Try* operations):
//   date       yyyy-mm-dd
//   time       hh:nn:ss, with ".zzz" when the milliseconds are not zero
//   date-time  date "T" time; with FullNotation the milliseconds are always written.
// Reading also accepts hh:nn without seconds, any number of fraction digits, and on a
// date-time a zone suffix "Z" or "+hh:mm"/"-hh:mm" (the value is then moved to UTC).
class TTrelkUtils {
 public:
  [[nodiscard]] static std::string DateTimeToISO(double Value, bool FullNotation);
  [[nodiscard]] static std::string DateToISO(double Value);
  [[nodiscard]] static std::string TimeToISO(double Value);
  [[nodiscard]] static bool TryISOToDateTime(std::string_view Text, double& Value);
  [[nodiscard]] static bool TryISOToDate(std::string_view Text, double& Value);
  [[nodiscard]] static bool TryISOToTime(std::string_view Text, double& Value);

  // Standard alphabet with "=" padding.
  [[nodiscard]] static std::string EncodeBase64(std::span<const std::uint8_t> Input);
  // Never fails: characters outside the alphabet (line breaks, padding) are skipped and
  // trailing bits that do not fill a byte are dropped.
  [[nodiscard]] static Sys::TBytes DecodeBase64(std::string_view Input);

  // The braced 38-character form or the bare 36-character one, digits in either case.
  [[nodiscard]] static bool TryStringToGuid(std::string_view Text, Sys::TGUID& Guid);
  // Base and relative part joined with one "/" (added only when Base is not empty and
  // does not end with one); an empty relative part gives Base unchanged.
  [[nodiscard]] static std::string CombineUrlFast(std::string_view AbsoluteUrl, std::string_view RelativeUrl);
  // Every byte of the UTF-8 text except the unreserved characters A-Z a-z 0-9 - . _ ~
  // becomes "%" and two upper-case hexadecimal digits.
  [[nodiscard]] static std::string PercentEncode(std::string_view Text);
  // True for a Unicode letter (Sys::IsLetter).
  [[nodiscard]] static bool IsLetter(char32_t C);
  [[nodiscard]] static TFormatSettings InitFormatSettings() { return {}; }
};

// The URL-safe Base64 form without padding (JOSE's base64url).
[[nodiscard]] std::string EncodeBase64Url(std::span<const std::uint8_t> Input);
// Strict: False for a character outside the alphabet, padding, or a length of 1 mod 4.
[[nodiscard]] bool TryDecodeBase64Url(std::string_view Input, Sys::TBytes& Output);

// Exact comparison of secrets (passwords, signatures) whose time does not tell how much
// of them matched; only a difference in length shows (OpenSSL's CRYPTO_memcmp).
[[nodiscard]] bool SameSecret(std::string_view A, std::string_view B) noexcept;

// Destroys the object now and clears the variable.
template <class T>
void FreeObj(std::unique_ptr<T>& Obj) noexcept {
  Obj.reset();
}
template <class T>
void FreeObj(T*& Obj) noexcept {
  delete Obj;
  Obj = nullptr;
}

}  // namespace Trelk
