#include "rest/model/Orvid.Utils.h"

#include <cmath>
#include <limits>

#include "platform/Sys.Format.h"

namespace Orvid {

namespace {

// Day 25569 of the date-time serial is 1970-01-01.
constexpr double UnixEpochSerial = 25569.0;
constexpr double SecondsPerDay = 86400.0;

// Rounds half to even and keeps the result inside int64_t: a cast of a double outside
// that range would be undefined.
int64_t SaturatingRound(double Value) noexcept {
  if (std::isnan(Value)) return 0;
  const double Rounded = std::nearbyint(Value);
  // 2^63 is exactly representable; anything at or beyond it does not fit.
  constexpr double Limit = 9223372036854775808.0;
  if (Rounded >= Limit) return std::numeric_limits<int64_t>::max();
  if (Rounded < -Limit) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(Rounded);
}

}  // namespace

std::string TOrvidUtils::CombineUrlFast(std::string_view Base, std::string_view Relative) {
  std::string Result(Base);
  if (!Result.empty() && Result.back() != '/') Result += '/';
  Result += Relative;
  return Result;
}

bool TOrvidUtils::GetNameAndKey(std::string_view Segment, std::string& Name, std::string& Key) {
  Name.clear();
  Key.clear();
  const size_t Open = Segment.find('(');  // 0-based; the name needs at least one character
  const size_t Length = Segment.size();
  if (Open == std::string_view::npos || Open < 1 || Length < 4 || Segment.back() != ')') return false;
  // The final ")" comes after the first "(", so this cannot wrap.
  const size_t KeyLength = Length - Open - 2;  // between "(" and the final ")"
  if (KeyLength < 1) return false;
  Name = Segment.substr(0, Open);
  Key = Segment.substr(Open + 1, KeyLength);
  return true;
}

void TOrvidUtils::GetQualifiedName(std::string_view QualifiedName, std::string& Namespace, std::string& Name) {
  Namespace.clear();
  Name.clear();
  const size_t Dot = QualifiedName.rfind('.');
  if (Dot == std::string_view::npos) {
    Name = QualifiedName;
    return;
  }
  Namespace = QualifiedName.substr(0, Dot);
  Name = QualifiedName.substr(Dot + 1);
}

int64_t TOrvidUtils::DateTimeToUnix(double Value) noexcept {
  return SaturatingRound((Value - UnixEpochSerial) * SecondsPerDay);
}

std::string TOrvidUtils::DateTimeToJson(double Value) {
  const int64_t Seconds = DateTimeToUnix(Value);
  constexpr int64_t Max = std::numeric_limits<int64_t>::max() / 1000;
  const int64_t Milliseconds = Seconds > Max    ? std::numeric_limits<int64_t>::max()
                               : Seconds < -Max ? std::numeric_limits<int64_t>::min()
                                                : Seconds * 1000;
  return Sys::Format("\\/Date(%d)\\/", Milliseconds);
}

bool TOrvidUtils::XSBoolean(std::string_view Value, bool Default) noexcept {
  if (Value.empty()) return Default;
  return Value == "true" || Value == "1" || Value == "yes";
}

}  // namespace Orvid
