// HTTP helpers shared by the framework and the layers above it: ISO dates,
// base64, durations, Unix/JSON date numbers, status reasons, Basic credentials,
// percent coding, query strings and Accept/Accept-Encoding negotiation.
// Stateless; every function may run on any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Sys.Exceptions.h"
#include "platform/Sys.Guid.h"

namespace Tavik {

// One element of an Accept or Accept-Encoding header.
struct TAcceptItem {
  std::string TypeName;
  std::string SubType;
  double Q = 1;  // quality, 0..1
};

// Result of matching offered values against a parsed header.
struct TMatchWeight {
  std::int32_t Value = -1;  // 0, 10, 100 or 110; -1 for no match
  double Q = 0;             // quality of the matching header element
  std::string TypeName;     // the offered value that matched
};

struct TQueryParam {
  std::string Key;
  std::string Value;
};

class TTavikUtils {
 public:
  TTavikUtils() = delete;

  [[nodiscard]] static std::string DateTimeToISO(double Value, bool FullNotation);
  [[nodiscard]] static double ISOToDateTime(std::string_view Value);
  [[nodiscard]] static bool TryISOToDateTime(std::string_view Value, double& DateTime);
  [[nodiscard]] static std::string TimeToISO(double Value);
  [[nodiscard]] static double ISOToTime(std::string_view Value);
  [[nodiscard]] static bool TryISOToTime(std::string_view Value, double& Time);
  [[nodiscard]] static std::string DateToISO(double Value);
  [[nodiscard]] static double ISOToDate(std::string_view Value);
  [[nodiscard]] static bool TryISOToDate(std::string_view Value, double& Date);

  [[nodiscard]] static std::string EncodeBase64(std::span<const std::uint8_t> Input);
  [[nodiscard]] static std::vector<std::uint8_t> DecodeBase64(std::string_view Input);

  [[nodiscard]] static std::string DateTimeToDayTimeDuration(double Value);
  [[nodiscard]] static bool TryDayTimeDurationToDateTime(std::string_view Value, double& Time);

  [[nodiscard]] static bool TryStringToGuid(std::string_view Value, Sys::TGUID& Guid);
  [[nodiscard]] static std::string CombineUrlFast(std::string_view AbsoluteUrl, std::string_view RelativeUrl);
  // The URL as messages and logs may show it: without the user information of its
  // authority ("http://user:secret@host/a" gives "http://host/a").
  [[nodiscard]] static std::string UrlWithoutUserInfo(std::string_view Url);
  [[nodiscard]] static std::int64_t DateTimeToUnix(double Value);
  [[nodiscard]] static std::string DateTimeToJson(double Value);
  // Empty for a code without a standard phrase.
  [[nodiscard]] static std::string_view GetStatusReason(int StatusCode) noexcept;
  [[nodiscard]] static std::string BasicAuthHeaderValue(std::string_view UserName, std::string_view Password);
  // User name and password of an "authorization" value of the Basic scheme: "Basic" in
  // any case, one blank, then strict base64 (standard alphabet, padded to a multiple of
  // four, "=" only at the end). The decoded bytes are read as UTF-8 (malformed sequences
  // as U+FFFD) and split at the first ":". False for any other value: a failed login.
  [[nodiscard]] static bool TryParseBasicCredentials(std::string_view Authorization, std::string& UserName,
                                                     std::string& Password);
  static void GetNameAndAnnotation(std::string_view Text, std::string& AName, std::string& AAnnotation);

  [[nodiscard]] static std::string PercentEncode(std::string_view S);
  [[nodiscard]] static std::string PercentEncode(std::span<const std::string> Segments);
  [[nodiscard]] static std::string PercentDecode(std::string_view S);
  [[nodiscard]] static std::vector<TQueryParam> GetQueryParams(std::string_view Query);

  [[nodiscard]] static bool AcceptsType(std::string_view Accept, std::string_view Value);
  [[nodiscard]] static std::string AcceptsType(std::string_view Accept, std::span<const std::string> Values);
  [[nodiscard]] static bool AcceptsEncoding(std::string_view Accept, std::string_view Value);
  [[nodiscard]] static std::string AcceptsEncoding(std::string_view Accept, std::span<const std::string> Values);
};

}  // namespace Tavik
