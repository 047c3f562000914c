#include "tools/installer/Pelk.Version.h"

#include <charconv>

#include "platform/Sys.Format.h"

namespace Pelk {

namespace {

// A whole 32-bit integer with an optional sign.
bool TryParsePart(std::string_view Text, std::int32_t& Value) {
  // std::from_chars takes a minus but no plus, so the plus is stripped here. The digit check then
  // keeps "+-5" from passing as -5.
  if (!Text.empty() && Text.front() == '+') {
    Text.remove_prefix(1);
    if (Text.empty() || Text.front() < '0' || Text.front() > '9') return false;
  }
  const auto [End, Error] = std::from_chars(Text.data(), Text.data() + Text.size(), Value);
  return Error == std::errc() && End == Text.data() + Text.size();
}

}  // namespace

TVersion TVersion::FromString(std::string_view S) {
  TVersion Result;
  if (S.empty()) return Result;
  std::size_t Index = 0;
  for (std::size_t Start = 0;; ++Index) {
    const std::size_t Dot = S.find('.', Start);
    const std::string_view Part = S.substr(Start, Dot == std::string_view::npos ? std::string_view::npos : Dot - Start);
    // The index test comes first, so a fifth part throws before FNumbers is read out of bounds.
    // "1." fails too, as its second part is empty.
    if (Index >= Result.FNumbers.size() || !TryParsePart(Part, Result.FNumbers[Index]))
      throw Sys::EConvertError(Sys::Format("'%s' is not a valid TVersion value", S));
    if (Dot == std::string_view::npos) break;
    Start = Dot + 1;
  }
  return Result;
}

std::string TVersion::ToString() const {
  if (IsNull()) return {};
  const auto& [Major, Minor, Release, Build] = FNumbers;
  if (Build != 0) return Sys::Format("%d.%d.%d.%d", Major, Minor, Release, Build);
  if (Release != 0) return Sys::Format("%d.%d.%d", Major, Minor, Release);
  return Sys::Format("%d.%d", Major, Minor);
}

std::int32_t TVersion::operator[](std::int32_t Index) const {
  if (Index < 0 || Index > 3) throw Sys::EArgumentOutOfRangeException("Index out of range");
  return FNumbers[static_cast<std::size_t>(Index)];
}

std::int32_t& TVersion::operator[](std::int32_t Index) {
  if (Index < 0 || Index > 3) throw Sys::EArgumentOutOfRangeException("Index out of range");
  return FNumbers[static_cast<std::size_t>(Index)];
}

}  // namespace Pelk
