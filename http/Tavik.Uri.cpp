/*
 * Splits a URI text once, at construction, by cutting pieces off the front of a shrinking view:
 * scheme, authority, path, query, then fragment. Each cut relies on the one before having left the
 * view at its own delimiter, so the order of steps is fixed. Path, query and fragment are kept as
 * written and decoded only after all cutting is done. The segment stack is separate and just moves
 * an index over segments it is given.
 */
#include "http/Tavik.Uri.h"

#include "http/Tavik.Utils.h"
#include "platform/Sys.Text.h"

namespace Tavik {
namespace {

constexpr std::int32_t MaxPort = 65535;

constexpr bool IsAsciiLetter(char C) noexcept { return (C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z'); }

// Takes the characters of S before the first of Delimiters off its front; with
// DropDelimiter the delimiter goes too.
std::string_view ExtractStr(std::string_view& S, std::string_view Delimiters, bool DropDelimiter) {
  // At most three delimiters: compare directly instead of probing the set per character.
  auto IsDelimiter = [&](char C) {
    for (char D : Delimiters)
      if (C == D) return true;
    return false;
  };
  size_t P = 0;
  while (P < S.size() && !IsDelimiter(S[P])) ++P;
  // A delimiter that is not found yields the whole text and leaves S empty, so a caller can go on
  // cutting without a test.
  if (P == S.size()) P = std::string_view::npos;
  if (P == std::string_view::npos) {
    const std::string_view All = S;
    S = {};
    return All;
  }
  const std::string_view Head = S.substr(0, P);
  S.remove_prefix(DropDelimiter ? P + 1 : P);
  return Head;
}

// Leading blanks skipped, leading digits make the value, the rest is ignored.
// A value past the port range is a format error, never an overflow.
std::int32_t ReadPort(std::string_view Text, std::string_view Uri) {
  size_t I = 0;
  while (I < Text.size() && Text[I] == ' ') ++I;
  std::int32_t Port = 0;
  for (; I < Text.size() && Sys::IsAsciiDigit(Text[I]); ++I) {
    Port = Port * 10 + (Text[I] - '0');
    // Checked after each digit, so Port is at most 65535 before the next step and 655359 after it,
    // which fits 32 bits however long the digits run.
    if (Port > MaxPort) throw UriBadFormatException(Uri);
  }
  return Port;
}

}  // namespace

TUri::TUri(std::string_view AUri) {
  ParseUri(AUri);
  FUri.assign(AUri);
}

std::string TUri::ExtractScheme(std::string_view& S) {
  size_t I = 0;
  while (I < S.size() && IsAsciiLetter(S[I])) ++I;
  // The letters must run right up to "://"; "localhost:80/x" stops at ":80" and so counts as
  // having no scheme.
  if (S.size() < I + 3 || S.compare(I, 3, "://") != 0) return {};
  std::string Scheme(S.substr(0, I));
  S.remove_prefix(I + 3);
  return Scheme;
}

bool TUri::HasScheme(std::string_view S) { return !ExtractScheme(S).empty(); }

std::string TUri::PercentEncode(std::string_view S) { return TTavikUtils::PercentEncode(S); }
std::string TUri::PercentDecode(std::string_view S) { return TTavikUtils::PercentDecode(S); }

void TUri::ParseUri(std::string_view Text) {
  std::string_view S = Text;
  FScheme = Sys::LowerCase(ExtractScheme(S));
  std::string_view Authority = ExtractStr(S, "/?#", false);
  // User info goes first because it may hold a colon: in "u:p@host:8080" the search for the port
  // would otherwise stop after "u".
  if (Authority.find('@') != std::string_view::npos) FUserInfo.assign(ExtractStr(Authority, "@", true));

  // Stands for a missing port; like an explicit 0 or an empty one ("host:"), it reads as 0 and
  // gives way to the scheme's default below.
  std::string_view PortText = "0";
  if (!Authority.empty() && Authority.front() == '[') {
    // IPv6 literal: the host runs to the closing bracket, the port follows it.
    const size_t Close = Authority.find(']');
    if (Close == std::string_view::npos) throw UriBadFormatException(Text);
    FHost.assign(Authority.substr(0, Close + 1));
    const std::string_view Rest = Authority.substr(Close + 1);
    if (!Rest.empty()) {
      if (Rest.front() != ':') throw UriBadFormatException(Text);
      PortText = Rest.substr(1);
    }
  } else if (Authority.find(':') != std::string_view::npos) {
    FHost.assign(ExtractStr(Authority, ":", true));
    PortText = Authority;
  } else {
    FHost.assign(Authority);
  }

  FOriginalPath = !S.empty() && S.front() == '/' ? std::string(ExtractStr(S, "?#", false)) : std::string("/");
  if (!S.empty() && S.front() == '?') FOriginalQuery.assign(ExtractStr(S, "#", false));
  // The cuts above stop at "#" without taking it, so what is left is empty or starts with it.
  FOriginalFragment.assign(S);

  // Split before decoding, so an escaped slash stays inside its segment.
  std::string_view Rest = FOriginalPath;
  if (!Rest.empty() && Rest.front() == '/') Rest.remove_prefix(1);
  while (!Rest.empty()) {
    const std::string_view Piece = ExtractStr(Rest, "/", true);
    // Empty pieces are dropped: "/a//b%2Fc/" gives "a" and "b/c".
    if (!Piece.empty()) FSegments.push_back(TTavikUtils::PercentDecode(Piece));
  }

  FPort = ReadPort(PortText, Text);
  if (FPort == 0) {
    if (FScheme.empty() || FScheme == "http")
      FPort = 80;
    else if (FScheme == "https")
      FPort = 443;
  }
  FPath = TTavikUtils::PercentDecode(FOriginalPath);
  FQuery = TTavikUtils::PercentDecode(FOriginalQuery);
  FFragment = TTavikUtils::PercentDecode(FOriginalFragment);
}

bool TUri::IsDefaultPort() const noexcept {
  // Port 0 means that none was given and the scheme has no known default, so the authority shows
  // no port.
  return FPort == 0 || (FPort == 80 && (FScheme == "http" || FScheme.empty())) || (FPort == 443 && FScheme == "https");
}

std::string TUri::GetAuthority() const {
  std::string Result;
  if (!FUserInfo.empty()) {
    Result = FUserInfo;
    Result += '@';
  }
  Result += FHost;
  if (!IsDefaultPort()) {
    Result += ':';
    Result += std::to_string(FPort);
  }
  return Result;
}

const std::string& TUriSegmentStack::Peek() const noexcept {
  static const std::string Empty;
  return FCurrent < FLength && FCurrent >= 0 ? FSegments[size_t(FCurrent)] : Empty;
}

std::string TUriSegmentStack::Pop() {
  std::string Result = Peek();
  // Moves on even past the end, where Peek keeps giving an empty string and Count turns negative.
  ++FCurrent;
  return Result;
}

}  // namespace Tavik
