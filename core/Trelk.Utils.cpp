// ISO 8601, Base64 and URL helpers of the core library.
#include "core/Trelk.Utils.h"

#include <array>
#include <cmath>
#include <locale>

namespace Trelk {

namespace {

constexpr std::int64_t MsPerDay = 86400000;
// Days from 0000-03-01 (the civil algorithm's epoch) to 1899-12-30, the date-time epoch.
constexpr std::int64_t EpochShift = 693899;

struct TDateParts {
  int Year = 0, Month = 0, Day = 0;
};
struct TTimeParts {
  int Hour = 0, Minute = 0, Second = 0, Milli = 0;
};

// Days since 1899-12-30 of a proleptic Gregorian date.
std::int64_t DaysFromCivil(int Y, int M, int D) {
  Y -= M <= 2 ? 1 : 0;
  const std::int64_t Era = (Y >= 0 ? Y : Y - 399) / 400;
  const std::int64_t YearOfEra = Y - Era * 400;
  const std::int64_t DayOfYear = (153 * (M + (M > 2 ? -3 : 9)) + 2) / 5 + D - 1;
  const std::int64_t DayOfEra = YearOfEra * 365 + YearOfEra / 4 - YearOfEra / 100 + DayOfYear;
  return Era * 146097 + DayOfEra - EpochShift;
}

TDateParts CivilFromDays(std::int64_t Days) {
  Days += EpochShift;
  const std::int64_t Era = (Days >= 0 ? Days : Days - 146096) / 146097;
  const std::int64_t DayOfEra = Days - Era * 146097;
  const std::int64_t YearOfEra = (DayOfEra - DayOfEra / 1460 + DayOfEra / 36524 - DayOfEra / 146096) / 365;
  const std::int64_t DayOfYear = DayOfEra - (365 * YearOfEra + YearOfEra / 4 - YearOfEra / 100);
  const std::int64_t MP = (5 * DayOfYear + 2) / 153;
  TDateParts Parts;
  Parts.Day = static_cast<int>(DayOfYear - (153 * MP + 2) / 5 + 1);
  Parts.Month = static_cast<int>(MP < 10 ? MP + 3 : MP - 9);
  Parts.Year = static_cast<int>(YearOfEra + Era * 400 + (Parts.Month <= 2 ? 1 : 0));
  return Parts;
}

bool IsLeapYear(int Y) { return (Y % 4 == 0 && Y % 100 != 0) || Y % 400 == 0; }

int DaysInMonth(int Y, int M) {
  static constexpr int Days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return M == 2 && IsLeapYear(Y) ? 29 : Days[M - 1];
}

// A date-time value as whole days and milliseconds of the day. Before the epoch the
// fraction still counts forward from midnight (-1.25 is 1899-12-29 06:00).
void SplitDateTime(double Value, std::int64_t& Days, std::int64_t& Ms) {
  double Whole = std::trunc(Value);
  Ms = std::llround(std::fabs(Value - Whole) * MsPerDay);
  if (Ms >= MsPerDay) {  // rounding reached the next midnight
    Ms -= MsPerDay;
    Whole += Value < 0 ? -1 : 1;
  }
  Days = static_cast<std::int64_t>(Whole);
}

double ComposeDateTime(std::int64_t Days, std::int64_t Ms) {
  const double Time = static_cast<double>(Ms) / MsPerDay;
  return Days >= 0 ? static_cast<double>(Days) + Time : static_cast<double>(Days) - Time;
}

void AppendDigits(std::string& Out, int Value, int Width) {
  char Buffer[8];
  for (int I = Width - 1; I >= 0; --I) {
    Buffer[I] = static_cast<char>('0' + Value % 10);
    Value /= 10;
  }
  Out.append(Buffer, static_cast<size_t>(Width));
}

void AppendDate(std::string& Out, std::int64_t Days) {
  const TDateParts P = CivilFromDays(Days);
  AppendDigits(Out, P.Year, 4);
  Out += '-';
  AppendDigits(Out, P.Month, 2);
  Out += '-';
  AppendDigits(Out, P.Day, 2);
}

void AppendTime(std::string& Out, std::int64_t Ms, bool AlwaysMillis) {
  AppendDigits(Out, static_cast<int>(Ms / 3600000), 2);
  Out += ':';
  AppendDigits(Out, static_cast<int>(Ms / 60000 % 60), 2);
  Out += ':';
  AppendDigits(Out, static_cast<int>(Ms / 1000 % 60), 2);
  if (AlwaysMillis || Ms % 1000 != 0) {
    Out += '.';
    AppendDigits(Out, static_cast<int>(Ms % 1000), 3);
  }
}

// A cursor over ISO text; every Read* consumes only on success.
class TIsoScanner {
 public:
  explicit TIsoScanner(std::string_view Text) : FText(Text) {}

  bool AtEnd() const { return FPos == FText.size(); }
  bool Skip(char C) {
    if (FPos < FText.size() && FText[FPos] == C) {
      ++FPos;
      return true;
    }
    return false;
  }
  bool ReadNumber(int Digits, int& Value) {
    if (FText.size() - FPos < static_cast<size_t>(Digits)) return false;
    int Result = 0;
    for (int I = 0; I < Digits; ++I) {
      const char C = FText[FPos + static_cast<size_t>(I)];
      if (C < '0' || C > '9') return false;
      Result = Result * 10 + (C - '0');
    }
    FPos += static_cast<size_t>(Digits);
    Value = Result;
    return true;
  }

  bool ReadDate(std::int64_t& Days) {
    TDateParts P;
    if (!ReadNumber(4, P.Year) || !Skip('-') || !ReadNumber(2, P.Month) || !Skip('-') || !ReadNumber(2, P.Day))
      return false;
    if (P.Year < 1 || P.Month < 1 || P.Month > 12 || P.Day < 1 || P.Day > DaysInMonth(P.Year, P.Month)) return false;
    Days = DaysFromCivil(P.Year, P.Month, P.Day);
    return true;
  }

  // hh:nn[:ss[(.|,)fraction]]; the fraction is rounded to milliseconds.
  bool ReadTime(std::int64_t& Ms) {
    TTimeParts P;
    if (!ReadNumber(2, P.Hour) || !Skip(':') || !ReadNumber(2, P.Minute)) return false;
    double Fraction = 0;
    if (Skip(':')) {
      if (!ReadNumber(2, P.Second)) return false;
      if (Skip('.') || Skip(',')) {
        double Scale = 0.1;
        const size_t Start = FPos;
        while (FPos < FText.size() && FText[FPos] >= '0' && FText[FPos] <= '9') {
          Fraction += (FText[FPos++] - '0') * Scale;
          Scale /= 10;
        }
        if (FPos == Start) return false;
      }
    }
    if (P.Hour > 23 || P.Minute > 59 || P.Second > 59) return false;
    Ms = (P.Hour * 3600 + P.Minute * 60 + P.Second) * 1000LL + std::llround(Fraction * 1000);
    return true;
  }

  // "Z" or +hh:mm / -hh:mm; OffsetMs is what must be subtracted to reach UTC.
  bool ReadZone(std::int64_t& OffsetMs) {
    OffsetMs = 0;
    if (Skip('Z')) return true;
    int Sign = 0;
    if (Skip('+')) Sign = 1;
    else if (Skip('-')) Sign = -1;
    else return true;  // no zone
    int H = 0, M = 0;
    if (!ReadNumber(2, H)) return false;
    Skip(':');
    if (!ReadNumber(2, M) || H > 23 || M > 59) return false;
    OffsetMs = Sign * (H * 3600000LL + M * 60000LL);
    return true;
  }

 private:
  std::string_view FText;
  size_t FPos = 0;
};

constexpr char Base64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char Base64UrlAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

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
  for (int I = 0; I < 64; ++I) Table[static_cast<unsigned char>(Alphabet[I])] = static_cast<std::int8_t>(I);
  return Table;
}

// Accumulates 6 bits per alphabet character and emits each full byte. A strict decode
// fails on any other character; a lenient one skips it.
bool Base64Decode(std::string_view Input, const std::array<std::int8_t, 256>& Table, bool Strict, Sys::TBytes& Output) {
  Sys::TBytes Out;
  Out.reserve(Input.size() / 4 * 3 + 2);
  std::uint32_t Bits = 0;
  int Held = 0;
  for (const char C : Input) {
    const int Sextet = Table[static_cast<unsigned char>(C)];
    if (Sextet < 0) {
      if (Strict) return false;
      continue;
    }
    Bits = (Bits << 6) | static_cast<std::uint32_t>(Sextet);
    Held += 6;
    if (Held >= 8) {
      Held -= 8;
      Out.push_back(static_cast<std::uint8_t>(Bits >> Held));
    }
  }
  Output = std::move(Out);
  return true;
}

}  // namespace

std::string TTrelkUtils::DateTimeToISO(double Value, bool FullNotation) {
  std::int64_t Days = 0, Ms = 0;
  SplitDateTime(Value, Days, Ms);
  std::string Out;
  AppendDate(Out, Days);
  Out += 'T';
  AppendTime(Out, Ms, FullNotation);
  return Out;
}

std::string TTrelkUtils::DateToISO(double Value) {
  std::int64_t Days = 0, Ms = 0;
  SplitDateTime(Value, Days, Ms);
  std::string Out;
  AppendDate(Out, Days);
  return Out;
}

std::string TTrelkUtils::TimeToISO(double Value) {
  std::int64_t Days = 0, Ms = 0;
  SplitDateTime(Value, Days, Ms);
  std::string Out;
  AppendTime(Out, Ms, false);
  return Out;
}

bool TTrelkUtils::TryISOToDateTime(std::string_view Text, double& Value) {
  TIsoScanner Scan(Text);
  std::int64_t Days = 0, Ms = 0, OffsetMs = 0;
  if (!Scan.ReadDate(Days)) return false;
  if (Scan.Skip('T') && (!Scan.ReadTime(Ms) || !Scan.ReadZone(OffsetMs))) return false;
  if (!Scan.AtEnd()) return false;
  std::int64_t Total = Days * MsPerDay + Ms - OffsetMs;
  // Floor division keeps the time of day positive for instants before the epoch.
  Days = Total >= 0 ? Total / MsPerDay : -((-Total + MsPerDay - 1) / MsPerDay);
  Value = ComposeDateTime(Days, Total - Days * MsPerDay);
  return true;
}

bool TTrelkUtils::TryISOToDate(std::string_view Text, double& Value) {
  TIsoScanner Scan(Text);
  std::int64_t Days = 0;
  if (!Scan.ReadDate(Days) || !Scan.AtEnd()) return false;
  Value = static_cast<double>(Days);
  return true;
}

bool TTrelkUtils::TryISOToTime(std::string_view Text, double& Value) {
  TIsoScanner Scan(Text);
  std::int64_t Ms = 0;
  if (!Scan.ReadTime(Ms) || !Scan.AtEnd() || Ms >= MsPerDay) return false;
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

bool TTrelkUtils::IsLetter(char32_t C) {
  if (C < 0x80) return (C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z');
  // The C.UTF-8 locale classifies all of Unicode; without it only ASCII letters count.
  static const std::locale* const Unicode = []() -> const std::locale* {
    try {
      return new std::locale("C.UTF-8");
    } catch (const std::runtime_error&) {
      return nullptr;
    }
  }();
  return Unicode != nullptr && C <= 0x10FFFF && std::isalpha(static_cast<wchar_t>(C), *Unicode);
}

std::string EncodeBase64Url(std::span<const std::uint8_t> Input) { return Base64Encode(Input, Base64UrlAlphabet, false); }

bool TryDecodeBase64Url(std::string_view Input, Sys::TBytes& Output) {
  static const auto Table = MakeDecodeTable(Base64UrlAlphabet);
  return Input.size() % 4 != 1 && Base64Decode(Input, Table, true, Output);
}

}  // namespace Trelk
