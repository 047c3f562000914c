// ISO 8601, Base64 and URL helpers of the core library.
#include "core/Trelk.Utils.h"

#include <array>
#include <cmath>
#include <locale>

#include "platform/Sys.DateTime.h"

namespace Trelk {

namespace {

constexpr std::int64_t MsPerDay = 86400000;

void AppendDigits(std::string& Out, int Value, int Width) {
  char Buffer[8];
  for (int I = Width - 1; I >= 0; --I) {
    Buffer[I] = static_cast<char>('0' + Value % 10);
    Value /= 10;
  }
  Out.append(Buffer, static_cast<size_t>(Width));
}

void AppendDate(std::string& Out, double Value) {
  int Year = 0, Month = 0, Day = 0;
  Sys::DecodeDate(Value, Year, Month, Day);
  AppendDigits(Out, Year, 4);
  Out += '-';
  AppendDigits(Out, Month, 2);
  Out += '-';
  AppendDigits(Out, Day, 2);
}

void AppendTime(std::string& Out, double Value, bool AlwaysMillis) {
  int Hour = 0, Min = 0, Sec = 0, MSec = 0;
  Sys::DecodeTime(Value, Hour, Min, Sec, MSec);
  AppendDigits(Out, Hour, 2);
  Out += ':';
  AppendDigits(Out, Min, 2);
  Out += ':';
  AppendDigits(Out, Sec, 2);
  if (AlwaysMillis || MSec != 0) {
    Out += '.';
    AppendDigits(Out, MSec, 3);
  }
}

// Whole days and milliseconds of the day back to a date-time value; before the epoch
// the time of day still counts forward from midnight (-1.25 is 1899-12-29 06:00).
double ComposeDateTime(std::int64_t Days, std::int64_t Ms) {
  const double Time = static_cast<double>(Ms) / MsPerDay;
  return Days >= 0 ? static_cast<double>(Days) + Time : static_cast<double>(Days) - Time;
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
    int Year = 0, Month = 0, Day = 0;
    Sys::TDateTime Date;
    if (!ReadNumber(4, Year) || !Skip('-') || !ReadNumber(2, Month) || !Skip('-') || !ReadNumber(2, Day) ||
        !Sys::TryEncodeDate(Year, Month, Day, Date))
      return false;
    Days = static_cast<std::int64_t>(static_cast<double>(Date));
    return true;
  }

  // hh:nn[:ss[(.|,)fraction]]; the fraction is rounded to milliseconds.
  bool ReadTime(std::int64_t& Ms) {
    int Hour = 0, Minute = 0, Second = 0;
    if (!ReadNumber(2, Hour) || !Skip(':') || !ReadNumber(2, Minute)) return false;
    double Fraction = 0;
    if (Skip(':')) {
      if (!ReadNumber(2, Second)) return false;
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
    if (Hour > 23 || Minute > 59 || Second > 59) return false;
    Ms = (Hour * 3600 + Minute * 60 + Second) * 1000LL + std::llround(Fraction * 1000);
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
  std::string Out;
  AppendDate(Out, Value);
  Out += 'T';
  AppendTime(Out, Value, FullNotation);
  return Out;
}

std::string TTrelkUtils::DateToISO(double Value) {
  std::string Out;
  AppendDate(Out, Value);
  return Out;
}

std::string TTrelkUtils::TimeToISO(double Value) {
  std::string Out;
  AppendTime(Out, Value, false);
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

bool TTrelkUtils::TryStringToGuid(std::string_view Text, Sys::TGUID& Guid) {
  static constexpr size_t BareLength = 36;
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
