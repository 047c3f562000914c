#include "http/Tavik.Utils.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "core/Trelk.Utils.h"
#include "platform/Sys.Format.h"
#include "platform/Sys.Text.h"

namespace Tavik {
namespace {

constexpr bool IsBase64Char(char C) noexcept {
  return (C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z') || Sys::IsAsciiDigit(C) || C == '+' || C == '/';
}

// Standard alphabet, padded to a multiple of four, "=" only at the end.
bool IsStrictBase64(std::string_view Text) noexcept {
  if (Text.size() % 4 != 0) return false;
  size_t Data = Text.size();
  for (int Pad = 0; Pad < 2 && Data > 0 && Text[Data - 1] == '='; ++Pad) --Data;
  return std::all_of(Text.begin(), Text.begin() + static_cast<std::ptrdiff_t>(Data), IsBase64Char);
}

constexpr double UnixEpochDay = 25569;  // 1970-01-01 as a day number
constexpr std::int64_t SecsPerDay = 86400;
constexpr std::int64_t MSecsPerDay = SecsPerDay * 1000;

constexpr std::string_view InvalidDateTimeMessage = "Value %s is not a valid datetime";

// Splits S at every Sep, calling Fn on each piece (empty pieces included). An
// empty S gives no pieces.
template <class F>
void ForEachPiece(std::string_view S, char Sep, F&& Fn) {
  if (S.empty()) return;
  for (;;) {
    const size_t P = S.find(Sep);
    Fn(S.substr(0, P));
    if (P == std::string_view::npos) return;
    S.remove_prefix(P + 1);
  }
}

// The q parameter, read with "." as decimal separator whatever the locale. Not
// a number or outside 0..1 counts as 1.
double ParseQuality(std::string_view Text) {
  Text = Sys::Trim(Text);
  double Q = 1;
  const auto [End, Ec] = std::from_chars(Text.data(), Text.data() + Text.size(), Q);
  if (Ec != std::errc() || End != Text.data() + Text.size() || !(Q >= 0 && Q <= 1)) return 1;
  return Q;
}

TAcceptItem ParseAcceptItem(std::string_view Text) {
  TAcceptItem Item;
  std::string_view Type = "*/*";
  bool First = true;
  ForEachPiece(Sys::Trim(Text), ';', [&](std::string_view Part) {
    if (First) {
      Type = Part;
      First = false;
      return;
    }
    // Parameter names are compared untrimmed: "; q=0" is not a quality.
    const size_t Eq = Part.find('=');
    if (Eq != std::string_view::npos && Part.substr(0, Eq) == "q") Item.Q = ParseQuality(Part.substr(Eq + 1));
  });
  if (Type == "*") Type = "*/*";
  if (const size_t Slash = Type.find('/'); Slash != std::string_view::npos) {
    Item.TypeName.assign(Type.substr(0, Slash));
    Item.SubType.assign(Type.substr(Slash + 1));
  } else {
    Item.TypeName.assign(Type);
    Item.SubType = "*";
  }
  return Item;
}

std::vector<TAcceptItem> ParseAcceptHeader(std::string_view Header) {
  std::vector<TAcceptItem> Items;
  ForEachPiece(Header, ',', [&](std::string_view Element) { Items.push_back(ParseAcceptItem(Element)); });
  return Items;
}

TMatchWeight GetMatchWeight(std::string_view Value, std::span<const TAcceptItem> Items) {
  const TAcceptItem Offered = ParseAcceptItem(Value);
  TMatchWeight Result;
  for (const TAcceptItem& Item : Items) {
    const bool TypeEqual = Sys::SameText(Item.TypeName, Offered.TypeName);
    const bool SubTypeEqual = Sys::SameText(Item.SubType, Offered.SubType);
    if (!TypeEqual && Item.TypeName != "*" && Offered.TypeName != "*") continue;
    if (!SubTypeEqual && Item.SubType != "*" && Offered.SubType != "*") continue;
    const std::int32_t Weight = (TypeEqual ? 100 : 0) + (SubTypeEqual ? 10 : 0);
    if (Weight > Result.Value) {
      Result.Value = Weight;
      Result.Q = Item.Q;
    }
  }
  return Result;
}

TMatchWeight FindBestMatch(std::span<const TAcceptItem> Items, std::span<const std::string> Values) {
  TMatchWeight Best;
  for (const std::string& Value : Values) {
    TMatchWeight Match = GetMatchWeight(Value, Items);
    if (Match.Value == -1) continue;
    // A refused match (q=0) never displaces an acceptable one.
    if (Match.Q <= 0 && Best.Q > 0) continue;
    if (Match.Value > Best.Value || (Match.Value == Best.Value && Match.Q > Best.Q) || Best.Q <= 0) {
      Match.TypeName = Value;
      Best = std::move(Match);
    }
  }
  return Best;
}

bool DoubleFitsInt64(double V) noexcept { return V >= -9.2e18 && V <= 9.2e18; }

}  // namespace

std::string TTavikUtils::DateTimeToISO(double Value, bool FullNotation) {
  return Trelk::TTrelkUtils::DateTimeToISO(Value, FullNotation);
}

double TTavikUtils::ISOToDateTime(std::string_view Value) {
  double Result = 0;
  if (!TryISOToDateTime(Value, Result)) throw Sys::EConvertError(Sys::Format(InvalidDateTimeMessage, Value));
  return Result;
}

bool TTavikUtils::TryISOToDateTime(std::string_view Value, double& DateTime) {
  return Trelk::TTrelkUtils::TryISOToDateTime(Value, DateTime);
}

std::string TTavikUtils::TimeToISO(double Value) { return Trelk::TTrelkUtils::TimeToISO(Value); }

double TTavikUtils::ISOToTime(std::string_view Value) {
  double Result = 0;
  if (!TryISOToTime(Value, Result)) throw Sys::EConvertError(Sys::Format(InvalidDateTimeMessage, Value));
  return Result;
}

bool TTavikUtils::TryISOToTime(std::string_view Value, double& Time) {
  return Trelk::TTrelkUtils::TryISOToTime(Value, Time);
}

std::string TTavikUtils::DateToISO(double Value) { return Trelk::TTrelkUtils::DateToISO(Value); }

double TTavikUtils::ISOToDate(std::string_view Value) {
  double Result = 0;
  if (!TryISOToDate(Value, Result)) throw Sys::EConvertError(Sys::Format(InvalidDateTimeMessage, Value));
  return Result;
}

bool TTavikUtils::TryISOToDate(std::string_view Value, double& Date) {
  return Trelk::TTrelkUtils::TryISOToDate(Value, Date);
}

std::string TTavikUtils::EncodeBase64(std::span<const std::uint8_t> Input) {
  return Trelk::TTrelkUtils::EncodeBase64(Input);
}

std::vector<std::uint8_t> TTavikUtils::DecodeBase64(std::string_view Input) {
  return Trelk::TTrelkUtils::DecodeBase64(Input);
}

std::string TTavikUtils::DateTimeToDayTimeDuration(double Value) {
  if (!DoubleFitsInt64(Value)) throw Sys::EConvertError("Invalid duration");
  const double Whole = std::trunc(Value);
  const auto Days = static_cast<std::uint16_t>(static_cast<std::int64_t>(Whole));
  const std::int64_t MSecs = std::llround(std::fabs(Value - Whole) * double(MSecsPerDay)) % MSecsPerDay;
  const std::int64_t Secs = MSecs / 1000;
  const std::int64_t Parts[] = {Days, Secs / 3600, Secs / 60 % 60, Secs % 60};
  static constexpr char Designators[] = {'D', 'H', 'M', 'S'};
  std::string Result = "P";
  for (size_t I = 0; I < 4; ++I) {
    if (Parts[I] == 0) continue;
    Result += std::to_string(Parts[I]);
    Result += Designators[I];
  }
  if (Result.size() == 1) Result += "0D";
  return Result;
}

bool TTavikUtils::TryDayTimeDurationToDateTime(std::string_view Value, double& Time) {
  if (Value.empty() || Value.front() != 'P') return false;
  std::int32_t Parts[4] = {0, 0, 0, 0};  // days, hours, minutes, seconds
  size_t Pos = 1;
  // One part: a run of digits and its designator letter.
  auto ReadDurationPart = [&]() {
    const size_t Start = Pos;
    std::int32_t N = 0;
    const auto [End, Ec] = std::from_chars(Value.data() + Start, Value.data() + Value.size(), N);
    if (Ec != std::errc() || End == Value.data() + Start) return false;
    Pos = size_t(End - Value.data());
    if (Pos >= Value.size()) return false;
    static constexpr std::string_view Designators = "DHMS";
    const size_t Which = Designators.find(Value[Pos]);
    if (Which == std::string_view::npos) return false;
    ++Pos;
    Parts[Which] = N;
    return true;
  };
  if (Value.size() < 2 || Value[1] < '0' || Value[1] > '9' || !ReadDurationPart()) return false;
  while (Pos < Value.size() && Value[Pos] >= '0' && Value[Pos] <= '9' && ReadDurationPart()) {
  }
  // The day count does not reach a time of day; out-of-range parts are refused.
  if (Parts[1] > 23 || Parts[2] > 59 || Parts[3] > 59) return false;
  Time = double(Parts[1] * 3600 + Parts[2] * 60 + Parts[3]) / double(SecsPerDay);
  return true;
}

bool TTavikUtils::TryStringToGuid(std::string_view Value, Sys::TGUID& Guid) {
  return Trelk::TTrelkUtils::TryStringToGuid(Value, Guid);
}

std::string TTavikUtils::CombineUrlFast(std::string_view AbsoluteUrl, std::string_view RelativeUrl) {
  return Trelk::TTrelkUtils::CombineUrlFast(AbsoluteUrl, RelativeUrl);
}

std::string TTavikUtils::UrlWithoutUserInfo(std::string_view Url) {
  const std::size_t SchemeEnd = Url.find("://");
  if (SchemeEnd == std::string_view::npos) return std::string(Url);
  const std::size_t AuthorityStart = SchemeEnd + 3;
  const std::size_t AuthorityEnd = std::min(Url.find_first_of("/?#", AuthorityStart), Url.size());
  const std::size_t At = Url.substr(0, AuthorityEnd).rfind('@');
  if (At == std::string_view::npos || At < AuthorityStart) return std::string(Url);
  return std::string(Url.substr(0, AuthorityStart)).append(Url.substr(At + 1));
}

std::int64_t TTavikUtils::DateTimeToUnix(double Value) {
  const double Secs = std::nearbyint((Value - UnixEpochDay) * double(SecsPerDay));  // halves to even
  if (!DoubleFitsInt64(Secs)) throw Sys::EConvertError("Date-time out of range");
  return static_cast<std::int64_t>(Secs);
}

std::string TTavikUtils::DateTimeToJson(double Value) {
  const std::int64_t Secs = DateTimeToUnix(Value);
  constexpr std::int64_t Limit = std::numeric_limits<std::int64_t>::max() / 1000;
  if (Secs > Limit || Secs < -Limit) throw Sys::EConvertError("Date-time out of range");
  return "\\/Date(" + std::to_string(Secs * 1000) + ")\\/";
}

std::string_view TTavikUtils::GetStatusReason(int StatusCode) noexcept {
  switch (StatusCode) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 306: return "Switch Proxy";
    case 307: return "Temporary Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Request Entity Too Large";
    case 414: return "Request-URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Request Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "Http Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    default: return {};
  }
}

bool TTavikUtils::TryParseBasicCredentials(std::string_view Authorization, std::string& UserName,
                                           std::string& Password) {
  static constexpr std::string_view Scheme = "Basic ";
  if (Authorization.size() < Scheme.size() || !Sys::SameText(Authorization.substr(0, Scheme.size()), Scheme))
    return false;
  const std::string_view Encoded = Authorization.substr(Scheme.size());
  if (!IsStrictBase64(Encoded)) return false;
  const Sys::TBytes Bytes = DecodeBase64(Encoded);
  const std::string Credentials =
      Sys::SanitizeUtf8(std::string_view(reinterpret_cast<const char*>(Bytes.data()), Bytes.size()));
  const size_t Colon = Credentials.find(':');
  if (Colon == std::string::npos) return false;
  UserName = Credentials.substr(0, Colon);
  Password = Credentials.substr(Colon + 1);
  return true;
}

std::string TTavikUtils::BasicAuthHeaderValue(std::string_view UserName, std::string_view Password) {
  std::string Credentials;
  Credentials.reserve(UserName.size() + 1 + Password.size());
  Credentials.append(UserName).append(1, ':').append(Password);
  const auto* Bytes = reinterpret_cast<const std::uint8_t*>(Credentials.data());
  return "Basic " + EncodeBase64({Bytes, Credentials.size()});
}

void TTavikUtils::GetNameAndAnnotation(std::string_view Text, std::string& AName, std::string& AAnnotation) {
  const size_t At = Text.find('@');
  if (At == std::string_view::npos) {
    AName.assign(Text);
    AAnnotation.clear();
    return;
  }
  AName.assign(Text.substr(0, At));
  AAnnotation.assign(Text.substr(At + 1));
}

std::string TTavikUtils::PercentEncode(std::string_view S) { return Trelk::TTrelkUtils::PercentEncode(S); }

std::string TTavikUtils::PercentEncode(std::span<const std::string> Segments) {
  std::string Result;
  for (const std::string& Segment : Segments) {
    if (!Result.empty()) Result += '/';
    Result += PercentEncode(Segment);
  }
  return Result;
}

std::string TTavikUtils::PercentDecode(std::string_view S) {
  if (S.find('%') == std::string_view::npos) return Sys::SanitizeUtf8(S);
  std::string Bytes;
  Bytes.reserve(S.size());
  for (size_t I = 0; I < S.size(); ++I) {
    if (S[I] == '%' && I + 2 < S.size()) {
      const int Hi = Sys::HexDigitValue(S[I + 1]), Lo = Sys::HexDigitValue(S[I + 2]);
      if (Hi >= 0 && Lo >= 0) {
        Bytes += char(Hi * 16 + Lo);
        I += 2;
        continue;
      }
    }
    // Text is UTF-8 here, so other characters pass through as their own bytes.
    Bytes += S[I];
  }
  return Sys::IsValidUtf8(Bytes) ? Bytes : Sys::SanitizeUtf8(Bytes);
}

std::vector<TQueryParam> TTavikUtils::GetQueryParams(std::string_view Query) {
  if (!Query.empty() && Query.front() == '?') Query.remove_prefix(1);
  std::vector<TQueryParam> Result;
  ForEachPiece(Query, '&', [&](std::string_view Item) {
    const size_t Eq = Item.find('=');
    if (Eq == std::string_view::npos) {
      Result.push_back({std::string(), PercentDecode(Item)});
      return;
    }
    Result.push_back({PercentDecode(Item.substr(0, Eq)), PercentDecode(Item.substr(Eq + 1))});
  });
  return Result;
}

bool TTavikUtils::AcceptsType(std::string_view Accept, std::string_view Value) {
  const std::string One(Value);
  return !AcceptsType(Accept, std::span<const std::string>(&One, 1)).empty();
}

std::string TTavikUtils::AcceptsType(std::string_view Accept, std::span<const std::string> Values) {
  if (Values.empty()) return {};
  if (Accept.empty()) return Values.front();
  const std::vector<TAcceptItem> Items = ParseAcceptHeader(Accept);
  TMatchWeight Best = FindBestMatch(Items, Values);
  return Best.Q > 0 ? std::move(Best.TypeName) : std::string();
}

bool TTavikUtils::AcceptsEncoding(std::string_view Accept, std::string_view Value) {
  const std::string One(Value);
  return !AcceptsEncoding(Accept, std::span<const std::string>(&One, 1)).empty();
}

std::string TTavikUtils::AcceptsEncoding(std::string_view Accept, std::span<const std::string> Values) {
  if (Values.empty()) return {};
  const std::vector<TAcceptItem> Items = ParseAcceptHeader(Accept);
  bool IdentityNamed = false;
  for (const TAcceptItem& Item : Items) IdentityNamed = IdentityNamed || Sys::SameText(Item.TypeName, "identity");
  TMatchWeight Best = FindBestMatch(Items, Values);
  if (Best.Q > 0) return std::move(Best.TypeName);
  if (IdentityNamed || Sys::SameText(Best.TypeName, "identity")) return {};
  for (const std::string& Value : Values)
    if (Sys::SameText(Value, "identity")) return Value;
  return {};
}

}  // namespace Tavik
