// ISO 8601, Base64 and URL helpers of the core library.
#include "core/Trelk.Utils.h"

#include <array>
#include <cmath>

#include <openssl/crypto.h>

#include "platform/Sys.DateTime.h"
#include "platform/Sys.Text.h"

namespace Trelk {

namespace {

// Converts between date-time values and ISO 8601 text, and between bytes and Base64, GUID or
// percent-encoded text. Reading a date or time runs a scanner over the text, gathers whole days
// and milliseconds as integers, and turns them into a double as the last step, so zone arithmetic
// stays exact. Both Base64 forms share one encoder and one decoder; the public functions choose
// the alphabet, the padding and the strictness. The Try functions report failure through their
// result. The state kept between calls is two constant decode tables, each built on first use.
constexpr std::int64_t MsPerDay = 86400000;

// Whole days and milliseconds of the day back to a date-time value; before the epoch
// the time of day still counts forward from midnight (-1.25 is 1899-12-29 06:00).
double ComposeDateTime(std::int64_t Days, std::int64_t Ms) {
  const double Time = static_cast<double>(Ms) / MsPerDay;
  return Days >= 0 ? static_cast<double>(Days) + Time : static_cast<double>(Days) - Time;
}

// hh:nn[:ss[(.|,)fraction]] with the fields in range, in milliseconds since midnight
// (a fraction rounded up to the next second may reach midnight).
bool ReadTimeOfDay(Sys::TIsoScanner& Scan, std::int64_t& Ms) {
  Sys::TIsoTime Time;
  if (!Scan.ReadTime(Time, Sys::TIsoScanner::TFraction::Round)) return false;
  if (Time.Hour > 23 || Time.Minute > 59 || Time.Second > 59) return false;
  // The scanner rounds the fraction, so 23:59:59.9996 gives 86399 * 1000 + 1000 = 86400000, a full
  // day. Callers have to cope with that value.
  Ms = (Time.Hour * 3600 + Time.Minute * 60 + Time.Second) * 1000LL + Time.MSec;
  return true;
}

bool ReadDays(Sys::TIsoScanner& Scan, std::int64_t& Days) {
  Sys::TDateTime Date;
  if (!Scan.ReadDate(Date)) return false;
  Days = static_cast<std::int64_t>(Date.Value);
  return true;
}

bool HasMilliseconds(double Value) {
  int Hour = 0, Min = 0, Sec = 0, MSec = 0;
  Sys::DecodeTime(Value, Hour, Min, Sec, MSec);
  return MSec != 0;
}

constexpr char Base64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char Base64UrlAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Takes three bytes at a time as 24 bits and writes them as four 6-bit characters. One or two
// bytes left over are padded with zero bits and give two or three characters: the byte 0x4D makes
// N = 0x4D0000, whose top sextets 19 and 16 are "TQ", followed by "==" when Pad is set.
std::string Base64Encode(std::span<const std::uint8_t> Input, const char* Alphabet, bool Pad) {
  std::string Out;
  Out.reserve((Input.size() + 2) / 3 * 4);
  size_t I = 0;
  for (; I + 3 <= Input.size(); I += 3) {
    const std::uint32_t N = (Input[I] << 16) | (Input[I + 1] << 8) | Input[I + 2];
    Out += Alphabet[N >> 18];
    Out += Alphabet[(N >> 12) & 63];
    Out += Alphabet[(N >> 6) & 63];
    Out += Alphabet[N & 63];
  }
  const size_t Rest = Input.size() - I;
  if (Rest == 0) return Out;
  const std::uint32_t N = (Input[I] << 16) | (Rest == 2 ? Input[I + 1] << 8 : 0);
  Out += Alphabet[N >> 18];
  Out += Alphabet[(N >> 12) & 63];
  if (Rest == 2) Out += Alphabet[(N >> 6) & 63];
  if (Pad) Out.append(Rest == 1 ? "==" : "=");
  return Out;
}

// -1 for a character outside the alphabet.
std::array<std::int8_t, 256> MakeDecodeTable(const char* Alphabet) {
  std::array<std::int8_t, 256> Table{};
  Table.fill(-1);
  // The cast keeps the index from going negative where char is signed.
  for (int I = 0; I < 64; ++I) Table[static_cast<unsigned char>(Alphabet[I])] = static_cast<std::int8_t>(I);
  return Table;
}

// Accumulates 6 bits per alphabet character and emits each full byte. A strict decode
// fails on any other character; a lenient one skips it.
bool Base64Decode(std::string_view Input, const std::array<std::int8_t, 256>& Table, bool Strict, Sys::TBytes& Output) {
  Sys::TBytes Out;
  // Three characters left after the groups of four still give two bytes, hence the extra 2.
  Out.reserve(Input.size() / 4 * 3 + 2);
  std::uint32_t Bits = 0;
  int Held = 0;
  for (const char C : Input) {
    const int Sextet = Table[static_cast<unsigned char>(C)];
    if (Sextet < 0) {
      if (Strict) return false;
      continue;
    }
    // Bits already emitted stay in the upper part and are shifted out in time; Held counts the low
    // bits still waiting, and the cast to a byte below cuts off the rest. For "TQ", 19 and 16 make
    // 1232 with 12 bits held, and 1232 >> 4 is 0x4D.
    Bits = (Bits << 6) | static_cast<std::uint32_t>(Sextet);
    Held += 6;
    if (Held >= 8) {
      Held -= 8;
      Out.push_back(static_cast<std::uint8_t>(Bits >> Held));
    }
  }
  // Assigned only here, so a strict decode that fails leaves Output as it was.
  Output = std::move(Out);
  return true;
}

}  // namespace

namespace {

// Value (0 <= Value < 10^Count) as Count digits, zero-padded; the end.
char* PutDigits(char* Out, int Value, int Count) noexcept {
  // Fills from the last digit backwards, so 7 with a Count of 2 becomes "07". A value with more
  // digits would lose its leading ones without notice, which is why callers check the year first.
  for (int I = Count - 1; I >= 0; --I) {
    Out[I] = static_cast<char>('0' + Value % 10);
    Value /= 10;
  }
  return Out + Count;
}

// "yyyy-mm-dd" of a year of four digits.
char* PutDate(char* Out, int Year, int Month, int Day) noexcept {
  Out = PutDigits(Out, Year, 4);
  *Out++ = '-';
  Out = PutDigits(Out, Month, 2);
  *Out++ = '-';
  return PutDigits(Out, Day, 2);
}

}  // namespace

// The forms are FormatDateTime's, written straight for the years of four digits (the
// others take FormatDateTime's general way).
std::string TTrelkUtils::DateTimeToISO(double Value, bool FullNotation) {
  int Year, Month, Day, Hour, Min, Sec, MSec;
  Sys::DecodeDateTime(Value, Year, Month, Day, Hour, Min, Sec, MSec);
  const bool Millis = FullNotation || MSec != 0;
  if (Year < 0 || Year > 9999)
    return Sys::FormatDateTime(Millis ? "yyyy-mm-dd'T'hh:nn:ss.zzz" : "yyyy-mm-dd'T'hh:nn:ss", Value);
  // The longest form, with milliseconds, takes 23 characters. No terminator is written; the string
  // is built from the two pointers.
  char Text[24];
  char* Out = PutDate(Text, Year, Month, Day);
  *Out++ = 'T';
  Out = PutDigits(Out, Hour, 2);
  *Out++ = ':';
  Out = PutDigits(Out, Min, 2);
  *Out++ = ':';
  Out = PutDigits(Out, Sec, 2);
  if (Millis) {
    *Out++ = '.';
    Out = PutDigits(Out, MSec, 3);
  }
  return std::string(Text, Out);
}

std::string TTrelkUtils::DateToISO(double Value) {
  int Year, Month, Day;
  Sys::DecodeDate(Value, Year, Month, Day);
  if (Year < 0 || Year > 9999) return Sys::FormatDateTime("yyyy-mm-dd", Value);
  char Text[10];
  return std::string(Text, PutDate(Text, Year, Month, Day));
}

std::string TTrelkUtils::TimeToISO(double Value) {
  return Sys::FormatDateTime(HasMilliseconds(Value) ? "hh:nn:ss.zzz" : "hh:nn:ss", Value);
}

bool TTrelkUtils::TryISOToDateTime(std::string_view Text, double& Value) {
  Sys::TIsoScanner Scan(Text);
  std::int64_t Days = 0, Ms = 0, OffsetMs = 0;
  if (!ReadDays(Scan, Days)) return false;
  // The "T" part is optional, so a plain date reads as midnight. Once "T" is there, a valid time
  // must follow.
  if (Scan.Skip('T') && (!ReadTimeOfDay(Scan, Ms) || !Scan.ReadZone(OffsetMs))) return false;
  if (!Scan.AtEnd()) return false;
  // Example: 1899-12-30T01:00+02:00 has Days 0, Ms 3600000 and OffsetMs 7200000, so Total is
  // -3600000. Floor division gives day -1 and leaves 82800000 ms (23:00), which is composed as
  // -1.9583. A time rounded up to midnight moves to the next day in the same way.
  std::int64_t Total = Days * MsPerDay + Ms - OffsetMs;
  // Floor division keeps the time of day positive for instants before the epoch.
  Days = Total >= 0 ? Total / MsPerDay : -((-Total + MsPerDay - 1) / MsPerDay);
  Value = ComposeDateTime(Days, Total - Days * MsPerDay);
  return true;
}

bool TTrelkUtils::TryISOToDate(std::string_view Text, double& Value) {
  Sys::TIsoScanner Scan(Text);
  std::int64_t Days = 0;
  if (!ReadDays(Scan, Days) || !Scan.AtEnd()) return false;
  Value = static_cast<double>(Days);
  return true;
}

bool TTrelkUtils::TryISOToTime(std::string_view Text, double& Value) {
  Sys::TIsoScanner Scan(Text);
  std::int64_t Ms = 0;
  // A time alone has no next day to carry into, so a fraction that rounds up to midnight is
  // refused.
  if (!ReadTimeOfDay(Scan, Ms) || !Scan.AtEnd() || Ms >= MsPerDay) return false;
  Value = ComposeDateTime(0, Ms);
  return true;
}

std::string TTrelkUtils::EncodeBase64(std::span<const std::uint8_t> Input) {
  return Base64Encode(Input, Base64Alphabet, true);
}

Sys::TBytes TTrelkUtils::DecodeBase64(std::string_view Input) {
  static const auto Table = MakeDecodeTable(Base64Alphabet);
  Sys::TBytes Out;
  (void)Base64Decode(Input, Table, false, Out);
  return Out;
}

bool TTrelkUtils::TryStringToGuid(std::string_view Text, Sys::TGUID& Guid) {
  static constexpr size_t BareLength = 36;
  // Only the bare form needs braces added; text of another length goes to the parser as it is,
  // which decides whether it is valid.
  if (Text.size() != BareLength) return Sys::TGUID::TryParse(Text, Guid);
  std::string Braced;
  Braced.reserve(BareLength + 2);
  Braced.append("{").append(Text).append("}");
  return Sys::TGUID::TryParse(Braced, Guid);
}

std::string TTrelkUtils::CombineUrlFast(std::string_view AbsoluteUrl, std::string_view RelativeUrl) {
  std::string Out(AbsoluteUrl);
  if (RelativeUrl.empty()) return Out;
  if (!Out.empty() && Out.back() != '/') Out += '/';
  Out += RelativeUrl;
  return Out;
}

std::string TTrelkUtils::PercentEncode(std::string_view Text) {
  static constexpr char Hex[] = "0123456789ABCDEF";
  std::string Out;
  Out.reserve(Text.size());
  for (const char C : Text) {
    // Works on the unsigned byte, because B >> 4 and B & 15 index the digit table: a space (0x20)
    // becomes "%20".
    const auto B = static_cast<unsigned char>(C);
    const bool Unreserved = (B >= 'A' && B <= 'Z') || (B >= 'a' && B <= 'z') || (B >= '0' && B <= '9') || B == '-' ||
                            B == '.' || B == '_' || B == '~';
    if (Unreserved) {
      Out += C;
    } else {
      Out += '%';
      Out += Hex[B >> 4];
      Out += Hex[B & 15];
    }
  }
  return Out;
}

bool TTrelkUtils::IsLetter(char32_t C) { return Sys::IsLetter(C); }

bool SameSecret(std::string_view A, std::string_view B) noexcept {
  // The length test has to come first, since CRYPTO_memcmp reads A.size() bytes from both sides.
  return A.size() == B.size() && CRYPTO_memcmp(A.data(), B.data(), A.size()) == 0;
}

std::string EncodeBase64Url(std::span<const std::uint8_t> Input) {
  return Base64Encode(Input, Base64UrlAlphabet, false);
}

bool TryDecodeBase64Url(std::string_view Input, Sys::TBytes& Output) {
  static const auto Table = MakeDecodeTable(Base64UrlAlphabet);
  // A single character after the groups of four carries 6 bits, too few for a byte, so no encoder
  // produces that length. The strict decode then refuses every character outside the alphabet, "="
  // included.
  return Input.size() % 4 != 1 && Base64Decode(Input, Table, true, Output);
}

}  // namespace Trelk
