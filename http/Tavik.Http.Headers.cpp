/*
 * Keeps header fields as a flat list with one entry per lower-cased name, and converts that list
 * to and from raw header text. Lookups go through IndexOf, a linear scan that ignores ASCII case.
 * Stored values come in through SetValue, which trims, refuses line breaks and either replaces or
 * appends, so joined and parsed values meet the same checks as direct ones.
 */
#include "http/Tavik.Http.Headers.h"

#include "platform/Sys.Text.h"

namespace Tavik {
namespace {

constexpr size_t InitialCapacity = 8;  // a typical message's header count

// One pass over the (short) text; find_first_of would probe the set per character.
constexpr bool HasLineBreak(std::string_view S) noexcept {
  bool Found = false;
  for (char C : S) Found |= (C == '\r') | (C == '\n');
  return Found;
}

// Stored names are already lower case, so only the probe needs folding.
bool SameLowerName(std::string_view Stored, std::string_view Probe) noexcept {
  if (Stored.size() != Probe.size()) return false;
  for (size_t I = 0; I < Stored.size(); ++I)
    if (Stored[I] != Sys::AsciiLower(Probe[I])) return false;
  return true;
}

}  // namespace

std::ptrdiff_t THttpHeaders::IndexOf(std::string_view HeaderName) const noexcept {
  for (size_t I = 0; I < FHeaders.size(); ++I)
    if (SameLowerName(FHeaders[I].FName, HeaderName)) return std::ptrdiff_t(I);
  return -1;
}

// An empty name is ignored without an error. The line-break check comes before any change, so a
// raise leaves the collection as it was.
void THttpHeaders::SetValue(std::string_view HeaderName, std::string_view HeaderValue) {
  if (HeaderName.empty()) return;
  const std::string_view Value = Sys::Trim(HeaderValue);
  // Refuse what would split the message on the wire.
  if (HasLineBreak(HeaderName) || HasLineBreak(Value)) throw EHttpHeaderInvalid(HeaderName);
  // Replacing in place keeps the entry's position in the list and keeps a pointer from Find
  // usable.
  if (const auto I = IndexOf(HeaderName); I >= 0) {
    FHeaders[size_t(I)].FValue.assign(Value);
    return;
  }
  if (FHeaders.empty()) FHeaders.reserve(InitialCapacity);
  FHeaders.emplace_back(Sys::LowerCase(HeaderName), std::string(Value));
}

// Adding "b" to a stored "a" gives "a,b". The join is built in a copy and passed to SetValue, so a
// refused value leaves the stored one intact.
void THttpHeaders::AddValue(std::string_view HeaderName, std::string_view HeaderValue) {
  if (const auto I = IndexOf(HeaderName); I >= 0 && !HeaderName.empty()) {
    std::string Joined = FHeaders[size_t(I)].FValue;
    Joined += ',';
    Joined += HeaderValue;
    SetValue(HeaderName, Joined);
    return;
  }
  SetValue(HeaderName, HeaderValue);
}

const std::string* THttpHeaders::Find(std::string_view HeaderName) const noexcept {
  const auto I = IndexOf(HeaderName);
  return I < 0 ? nullptr : &FHeaders[size_t(I)].FValue;
}

// An absent header and one stored with an empty value both give an empty string; GetIfExists tells
// them apart.
std::string THttpHeaders::Get(std::string_view HeaderName) const {
  const std::string* Value = Find(HeaderName);
  return Value ? *Value : std::string();
}

bool THttpHeaders::Exists(std::string_view HeaderName) const { return IndexOf(HeaderName) >= 0; }

bool THttpHeaders::GetIfExists(std::string_view HeaderName, std::string& HeaderValue) const {
  const std::string* Value = Find(HeaderName);
  if (!Value) return false;
  HeaderValue = *Value;
  return true;
}

void THttpHeaders::Remove(std::string_view HeaderName) {
  if (const auto I = IndexOf(HeaderName); I >= 0) FHeaders.erase(FHeaders.begin() + I);
}

std::string THttpHeaders::GetRawWideHeaders() const {
  std::string Result;
  for (const THttpHeaderInfo& H : FHeaders) {
    Result += H.FName;
    Result += ':';
    Result += H.FValue;
    Result += "\r\n";
  }
  Result += "\r\n";
  return Result;
}

// The lines "A: 1", "B: x", " y", "a: 2" and an empty line give a = "1,2" and b = "x y". Parsing
// stops at the first empty line. When SetValue raises, the lines before the refused one stay
// stored.
void THttpHeaders::SetRawWideHeaders(std::string_view Text) {
  Clear();
  std::string CurrentName;
  while (!Text.empty()) {
    // Only the pair CR LF ends a line; a lone CR or LF stays inside it.
    std::string_view Line;
    if (const size_t End = Text.find("\r\n"); End == std::string_view::npos) {
      Line = Text;
      Text = {};
    } else {
      Line = Text.substr(0, End);
      Text.remove_prefix(End + 2);
    }
    if (Line.empty()) break;
    if (Line.front() == ' ' || Line.front() == '\t') {
      // Obsolete line folding continues the previous header.
      const size_t Start = Line.find_first_not_of(" \t");
      const std::string_view Rest = Start == std::string_view::npos ? std::string_view() : Line.substr(Start);
      if (!CurrentName.empty() && !Rest.empty()) {
        std::string Joined = Get(CurrentName);
        Joined += ' ';
        Joined += Rest;
        SetValue(CurrentName, Joined);
      }
      continue;
    }
    const size_t Colon = Line.find(':');
    if (Colon == std::string_view::npos) {
      // Forgetting the name makes folded lines after this one drop out too, instead of joining an
      // earlier header.
      CurrentName.clear();
      continue;
    }
    CurrentName.assign(Line.substr(0, Colon));
    if (!CurrentName.empty()) AddValue(CurrentName, Sys::Trim(Line.substr(Colon + 1)));
  }
}

}  // namespace Tavik
