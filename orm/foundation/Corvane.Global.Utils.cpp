// The ORM's stateless helpers.
#include "orm/foundation/Corvane.Global.Utils.h"

#include <algorithm>
#include <charconv>
#include <array>
#include <limits>

#include <cmath>

#include "platform/Sys.DateTime.h"
#include "platform/Sys.Exceptions.h"
#include "platform/Sys.Format.h"
#include "platform/Sys.Text.h"

namespace Corvane {

namespace {

// Converts database values to text, bytes, typed values and GUIDs and back, and builds
// time-ordered GUIDs and short table aliases. Arrays travel as comma text: VariantToString and
// VariantArrayToString call each other for nesting, while ToCommaText and FromCommaText hold the
// quoting rules. Writers and readers come in pairs, so a change to one format needs the same
// change in its partner. The data shared between calls is constant: the base 64 alphabet and the
// decode table derived from it.
constexpr std::string_view Alphabet64 = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz+/";

// Inverts Alphabet64 at compile time. Unused entries hold -1 because 0 is a real digit value, that
// of '0'; 256 entries let every unsigned char be an index.
constexpr std::array<std::int8_t, 256> MakeDecodeTable() {
  std::array<std::int8_t, 256> Table{};
  Table.fill(-1);
  for (std::size_t I = 0; I < Alphabet64.size(); ++I)
    Table[static_cast<unsigned char>(Alphabet64[I])] = static_cast<std::int8_t>(I);
  return Table;
}
constexpr std::array<std::int8_t, 256> Decode64Table = MakeDecodeTable();

// The unsigned cast keeps characters above 127 from turning negative where char is signed.
// Character 0 is not a blank here, so NeedsQuotes tests for it separately.
constexpr bool IsBlank(char C) noexcept {
  const auto U = static_cast<unsigned char>(C);
  return U >= 1 && U <= 32;
}

bool NeedsQuotes(std::string_view Item) noexcept {
  return std::any_of(Item.begin(), Item.end(), [](char C) { return C == '"' || C == ',' || IsBlank(C) || C == '\0'; });
}

// Reads a quoted item starting at the opening quote; ends after the closing quote or at
// the end of the text when it has none.
std::string ReadQuoted(std::string_view Text, std::size_t& Pos) {
  std::string Item;
  ++Pos;
  while (Pos < Text.size()) {
    const char C = Text[Pos++];
    if (C != '"') {
      Item += C;
      continue;
    }
    // A doubled quote stands for one quote inside the item, so "a""b" in quotes reads as a"b; a
    // single quote closes the item.
    if (Pos < Text.size() && Text[Pos] == '"') {
      Item += '"';
      ++Pos;
      continue;
    }
    break;
  }
  return Item;
}

// The local time split as the sequential GUIDs need it: the day serial and the
// milliseconds since midnight.
struct TClock {
  std::int64_t Days;
  std::int64_t Ms;
};

// Rounding to whole milliseconds can reach a full day just before midnight. The carry then moves
// to the next day with 0 ms, so Ms stays below MSecsPerDay.
TClock LocalClock() {
  const double Now = Sys::Now();
  TClock C{static_cast<std::int64_t>(std::floor(Now)), 0};
  C.Ms = std::llround((Now - static_cast<double>(C.Days)) * static_cast<double>(Sys::MSecsPerDay));
  if (C.Ms >= Sys::MSecsPerDay) {
    C.Ms -= Sys::MSecsPerDay;
    ++C.Days;
  }
  return C;
}

// Days from 0001-01-01 (day 1) to 1899-12-30.
constexpr std::int64_t DateDelta = 693594;

// Writes the lowest Count bytes of Value big-endian to Out.
void PutBigEndian(std::uint64_t Value, std::uint8_t* Out, int Count) {
  // Fills from the last byte backwards, so 0x0102 with Count 2 gives 01 02. Higher bits that do
  // not fit in Count bytes are dropped.
  for (int I = Count - 1; I >= 0; --I) {
    Out[I] = static_cast<std::uint8_t>(Value & 0xFF);
    Value >>= 8;
  }
}

[[noreturn]] void InvalidDateTime(std::string_view Value) {
  throw Sys::EConvertError("'" + std::string(Value) + "' is not a valid date and time");
}

// h[h]:n[n][:s[s][.z[z[z]]]], then blanks and an optional AM or PM, as a time of day.
bool ReadTime(Sys::TIsoScanner& Scan, double& Result) {
  Sys::TIsoTime Time;
  if (!Scan.ReadTime(Time, Sys::TIsoScanner::TFraction::Millis)) return false;
  Scan.SkipBlanks();
  const std::string_view Rest = Scan.Rest();
  if (Sys::StartsText("AM", Rest) || Sys::StartsText("PM", Rest)) {
    // With a marker the hour must be on the 12-hour clock, so "13:00 PM" is refused rather than
    // shifted.
    if (Time.Hour < 1 || Time.Hour > 12) return false;
    const bool Pm = Sys::AsciiUpper(Rest[0]) == 'P';
    // The remainder makes 12 count as 0 before the afternoon shift: 12 AM becomes 0, 12 PM becomes
    // 12 and 1 PM becomes 13.
    Time.Hour = Time.Hour % 12 + (Pm ? 12 : 0);
    Scan.Advance(2);
  }
  Sys::TDateTime Encoded;
  if (!Sys::TryEncodeTime(Time.Hour, Time.Minute, Time.Second, Time.MSec, Encoded)) return false;
  Result = Encoded;
  return true;
}

}  // namespace

std::string TUtils::VariantToString(const Sys::Variant& Value) {
  if (Value.IsArray()) return VariantArrayToString(Value);
  return Sys::VarToStr(Value);
}

// Each element goes back through VariantToString, so an inner array becomes one item that
// ToCommaText quotes for its commas: a followed by the array b, c gives a,"b,c". Indexing starts
// at 0, whatever the array's lower bound.
std::string TUtils::VariantArrayToString(const Sys::Variant& Value) {
  std::vector<std::string> Items;
  for (int I = 0; I <= Value.HighBound(); ++I) Items.push_back(VariantToString(Value.GetElement(I)));
  return ToCommaText(Items);
}

// Rebuilds one level only: an inner array comes back as its comma text, which needs another call
// to be split. Empty text gives bounds 0..-1, an array without elements.
Sys::Variant TUtils::StringToVariantArray(std::string_view Value) {
  const std::vector<std::string> Items = FromCommaText(Value);
  Sys::Variant Result = Sys::VarArrayCreate(0, static_cast<int>(Items.size()) - 1, Sys::varVariant);
  for (std::size_t I = 0; I < Items.size(); ++I) Result.PutElement(static_cast<int>(I), Sys::Variant(Items[I]));
  return Result;
}

Sys::TValue TUtils::VariantToValue(const Sys::Variant& Value) {
  if (Value.IsNull() || Value.IsEmpty()) return {};
  switch (Value.VarType()) {
    case Sys::varFMTBcd: {
      const std::string Text = Value.AsString();
      std::int64_t Whole = 0;
      const char* End = Text.data() + Text.size();
      // The whole text must parse as an integer: "42" fits 32 bits, "3000000000" needs 64, while
      // "1.5" stops at the point and falls through to Double, as does a number beyond 64 bits.
      if (const auto [Ptr, Ec] = std::from_chars(Text.data(), End, Whole); Ec == std::errc() && Ptr == End) {
        if (Whole >= std::numeric_limits<std::int32_t>::min() && Whole <= std::numeric_limits<std::int32_t>::max())
          return Sys::TValue::From(static_cast<std::int32_t>(Whole));
        return Sys::TValue::From(Whole);
      }
      return Sys::TValue::From(Value.AsDouble());
    }
    case Sys::varDate: return Sys::TValue::FromDateTime(Value.AsDouble());
    case Sys::varSQLTimeStamp: return Sys::TValue::FromDateTime(Sys::SQLTimeStampToDateTime(Value.AsSQLTimeStamp()));
    default:
      // Kept as a single Variant value, so the elements are not converted one by one.
      if (Value.IsArray() && Value.ElementType() == Sys::varVariant) return Sys::TValue::From(Value);
      return Sys::TValue::FromVariant(Value);
  }
}

Sys::Variant TUtils::ValueToVariant(const Sys::TValue& Value) {
  if (Value.IsEmpty()) return Sys::Null();
  const Sys::PTypeInfo Type = Value.TypeInfo();
  if (Value.Kind() == Sys::TTypeKind::Boolean) return Sys::Variant(Value.AsBoolean());
  // All three date types are matched by exact type and made a TDateTime variant before the general
  // conversion at the end can take them.
  if (Type == Sys::TypeInfo<Sys::TDateTime>() || Type == Sys::TypeInfo<Sys::TDate>() ||
      Type == Sys::TypeInfo<Sys::TTime>())
    return Sys::Variant(Sys::TDateTime(Value.AsDouble()));
  if (Type == Sys::TypeInfo<Sys::TGUID>()) return GuidToVariant(Value.AsType<Sys::TGUID>());
  // A decimal inside a Variant leaves as text; other variants pass through unchanged.
  if (Value.Kind() == Sys::TTypeKind::Variant) {
    const Sys::Variant V = Value.AsVariant();
    if (V.VarType() == Sys::varFMTBcd) return Sys::Variant(V.AsString());
    return V;
  }
  return Value.AsVariant();
}

Sys::TBytes TUtils::VariantToBytes(const Sys::Variant& V) {
  if (V.IsEmpty() || V.IsNull()) return {};
  if (V.IsArray()) {
    // Only a byte array is bytes; the raw memory of another array is never handed out.
    if (V.ElementType() != Sys::varByte)
      throw Sys::EVariantTypeCastError(Sys::VarTypeAsText(V.VarType()), "Array of Byte");
    const auto Data = V.ByteArrayData();
    return {Data.begin(), Data.end()};
  }
  const std::u16string Text = Sys::Utf8ToUtf16(Sys::VarToStr(V));
  Sys::TBytes Result;
  Result.reserve(Text.size() * 2);
  // Low byte first, so "A" gives 41 00 in hexadecimal. Text therefore yields two bytes per UTF-16
  // unit, not its UTF-8 bytes.
  for (char16_t C : Text) {
    Result.push_back(static_cast<std::uint8_t>(C & 0xFF));
    Result.push_back(static_cast<std::uint8_t>(C >> 8));
  }
  return Result;
}

Sys::Variant TUtils::BytesToVariant(std::span<const std::uint8_t> B) {
  if (B.empty()) return Sys::Null();
  return Sys::Variant(B);
}

// Arrays are handled before text, and VariantToBytes raises for any array that is not of bytes. A
// 36-character text gets braces first, so Parse sees one form.
Sys::TGUID TUtils::VariantToGuid(const Sys::Variant& V) {
  if (V.IsEmpty() || V.IsNull()) return EMPTY_GUID;
  if (V.IsArray()) return Sys::TGUID::FromBytes(VariantToBytes(V));
  std::string Text = Sys::VarToStr(V);
  if (Text.empty()) return EMPTY_GUID;
  if (Text.size() == 36) Text = "{" + Text + "}";
  return Sys::TGUID::Parse(Text);
}

Sys::Variant TUtils::GuidToVariant(const Sys::TGUID& G) {
  if (IsNullGuid(G)) return Sys::Null();
  return Sys::Variant(G.ToString());
}

// Bytes 10 and 11 take the day and 12 to 15 the milliseconds, leaving the first ten random. The
// milliseconds of a day fit four bytes; the day wraps after 65536 days.
Sys::TGUID TUtils::NewCombGuid() {
  const TClock C = LocalClock();
  std::array<std::uint8_t, 16> Image = NewGuid().ToBytes();
  PutBigEndian(static_cast<std::uint32_t>(C.Days), &Image[10], 2);  // low 16 bits of the day
  PutBigEndian(static_cast<std::uint64_t>(C.Ms), &Image[12], 4);    // low 32 bits of the milliseconds
  return Sys::TGUID::FromBytes(Image);
}

Sys::TGUID TUtils::NewSequentialGuid(TSequentialGuidMode Mode) {
  const TClock C = LocalClock();
  // Milliseconds since the start of the calendar, one increasing number across days. For day
  // serial 45000 at midnight it is 738594 * 86400000 = 63814521600000, well inside the 48 bits
  // kept.
  const auto Count = static_cast<std::uint64_t>((C.Days + DateDelta) * Sys::MSecsPerDay + C.Ms);
  std::uint8_t Six[6];
  PutBigEndian(Count, Six, 6);
  std::array<std::uint8_t, 16> Image = NewGuid().ToBytes();
  switch (Mode) {
    case TSequentialGuidMode::SequentialAtEnd: std::copy(Six, Six + 6, &Image[10]); break;
    // For count bytes 01 02 03 04 05 06 the image becomes 04 03 02 01 06 05, and the text starts
    // 01020304-0506, so GUIDs sort by time as text.
    case TSequentialGuidMode::SequentialAsString:
      // D1 and D2 are little-endian in the image: reversing makes the text show the count.
      std::copy(Six, Six + 6, &Image[0]);
      std::reverse(&Image[0], &Image[4]);
      std::swap(Image[4], Image[5]);
      break;
    case TSequentialGuidMode::SequentialAsBinary: std::copy(Six, Six + 6, &Image[0]); break;
  }
  return Sys::TGUID::FromBytes(Image);
}

std::string TUtils::DateTimeToISO(double DateValue) {
  if (DateValue == 0) return {};
  if (DateValue == std::trunc(DateValue)) return Sys::FormatDateTime("yyyy-mm-dd", DateValue);
  if (std::trunc(DateValue) == 0) return Sys::FormatDateTime("hh:nn:ss.zzz", DateValue);
  return Sys::FormatDateTime("yyyy-mm-dd hh:nn:ss.zzz", DateValue);
}

double TUtils::ISOToDateTime(std::string_view Value) {
  const std::string_view S = Sys::Trim(Value);
  if (S.empty()) return 0;
  // Fields may be written with fewer digits than their width ("2024-2-9 7:05").
  Sys::TIsoScanner Scan(S, Sys::TIsoScanner::TWidth::UpTo);
  Sys::TDateTime Date;
  double Time = 0;
  // A date is tried first and a time alone second, which relies on a failed ReadDate leaving the
  // scanner at the start. After a date, only a blank may introduce the time; a "T" is refused.
  if (Scan.ReadDate(Date)) {
    if (!Scan.AtEnd()) {
      if (!Scan.Skip(' ')) InvalidDateTime(Value);
      Scan.SkipBlanks();
      if (!ReadTime(Scan, Time)) InvalidDateTime(Value);
    }
  } else if (!ReadTime(Scan, Time)) {
    InvalidDateTime(Value);
  }
  // Text left after the date or time is an error, not ignored.
  if (!Scan.AtEnd()) InvalidDateTime(Value);
  // A time of day is added to the date's magnitude (serials before 1899-12-30 are negative).
  return Date < 0 ? Date - Time : Date + Time;
}

std::string TUtils::ConcatStrings(std::span<const std::string> Strings, std::string_view Separator,
                                  std::string_view Pattern) {
  std::string Result;
  for (std::size_t I = 0; I < Strings.size(); ++I) {
    if (I > 0) Result += Separator;
    Result += Sys::Format(Pattern, Strings[I]);
  }
  return Result;
}

// Takes letters from the last to the first, hence the reversal at the end. A negative number is
// read as its unsigned 32-bit value, and ABCToInt does not give it back from -2 down.
std::string TUtils::IntToABC(std::int32_t Value) {
  // Unsigned division over the full 32 bits: every value has its alias, none overflows.
  auto V = static_cast<std::uint32_t>(Value);
  std::string Reversed;
  for (;;) {
    Reversed += static_cast<char>('A' + V % 26);
    V /= 26;
    if (V == 0) break;
    // There is no zero digit, so each further letter counts from 1: 26 gives 'A', leaves 1,
    // becomes 0 and gives 'A' again, making "AA".
    --V;
  }
  return {Reversed.rbegin(), Reversed.rend()};
}

// IntToABC writes letters only, so the added "_" cannot clash with another alias: 44 gives "AS_",
// and AliasToInt strips the mark again.
std::string TUtils::IntToAlias(std::int32_t Value) {
  std::string Result = IntToABC(Value);
  static constexpr std::string_view Reserved[] = {"AS", "AT", "BY", "DO", "IF"};
  if (std::find(std::begin(Reserved), std::end(Reserved), Result) != std::end(Reserved)) Result += '_';
  return Result;
}

std::int32_t TUtils::ABCToInt(std::string_view Value) {
  if (Value.empty()) return -1;
  std::int64_t Result = -1;  // the value of the empty prefix, so that each step is Result*26 + r + 26
  for (char C : Value) {
    if (C < 'A' || C > 'Z') return -1;
    Result = (Result + 1) * 26 + (C - 'A');
    // Checked after every letter, so the 64-bit value cannot overflow on long text. "AB" runs -1,
    // 0, 27.
    if (Result > std::numeric_limits<std::int32_t>::max()) return -1;
  }
  return static_cast<std::int32_t>(Result);
}

std::int32_t TUtils::AliasToInt(std::string_view Value) {
  if (Value.empty()) return -1;
  if (Value.back() == '_') Value.remove_suffix(1);
  return ABCToInt(Value);
}

std::string TUtils::ToCommaText(std::span<const std::string> Items) {
  // Written as nothing, a single empty item would read back as an empty list. Among several items
  // the commas already show it.
  if (Items.size() == 1 && Items[0].empty()) return "\"\"";
  std::string Result;
  for (std::size_t I = 0; I < Items.size(); ++I) {
    if (I > 0) Result += ',';
    const std::string& Item = Items[I];
    if (!NeedsQuotes(Item)) {
      Result += Item;
      continue;
    }
    Result += '"';
    for (char C : Item) {
      if (C == '"') Result += '"';
      Result += C;
    }
    Result += '"';
  }
  return Result;
}

// Quotes count only at the start of an item: a"b stays one item, while "a"b gives two. Commas and
// blanks both separate, so a "b c",d gives a, b c and d.
std::vector<std::string> TUtils::FromCommaText(std::string_view Text) {
  std::vector<std::string> Items;
  std::size_t Pos = 0;
  auto SkipBlanks = [&] {
    while (Pos < Text.size() && IsBlank(Text[Pos])) ++Pos;
  };
  SkipBlanks();
  while (Pos < Text.size()) {
    if (Text[Pos] == '"') {
      Items.push_back(ReadQuoted(Text, Pos));
    } else {
      const std::size_t Start = Pos;
      while (Pos < Text.size() && static_cast<unsigned char>(Text[Pos]) > 32 && Text[Pos] != ',') ++Pos;
      Items.emplace_back(Text.substr(Start, Pos - Start));
    }
    SkipBlanks();
    if (Pos < Text.size() && Text[Pos] == ',') {
      ++Pos;
      // A comma that ends the text stands for one more empty item, which the loop would otherwise
      // miss: "a," gives a and an empty item.
      if (Pos == Text.size()) Items.emplace_back();
      SkipBlanks();
    }
  }
  return Items;
}

// The alphabet starts with digits, unlike standard base 64, so other decoders read the text
// differently. One byte 255 gives '/' for its top six bits, then the remaining 11 padded to
// 110000, 48 or 'm': "/m==".
std::string TUtils::Encode64(std::span<const std::uint8_t> Data) {
  std::string Result;
  // Rounds up to whole groups of four characters: 1 byte reserves 4, 4 bytes reserve 8.
  Result.reserve((Data.size() + 2) / 3 * 4);
  std::uint32_t Bits = 0;  // pending bits, the lowest Count of them valid
  int Count = 0;
  for (std::uint8_t B : Data) {
    Bits = (Bits << 8) | B;
    Count += 8;
    while (Count >= 6) {
      Count -= 6;
      Result += Alphabet64[(Bits >> Count) & 63];
      Bits &= (1u << Count) - 1;
    }
  }
  if (Count > 0) Result += Alphabet64[(Bits << (6 - Count)) & 63];
  if (Data.size() % 3 == 1) Result += "==";
  if (Data.size() % 3 == 2) Result += "=";
  return Result;
}

std::vector<std::uint8_t> TUtils::Decode64(std::string_view S) {
  // The size is settled from the text length and padding before decoding: "/m==" gives 3 - 1 - 1 =
  // 1 byte. The guards below keep the unsigned length from wrapping on short text such as "=".
  std::size_t Length = S.size() / 4 * 3;
  if (!S.empty() && S.back() == '=') {
    Length = Length > 0 ? Length - 1 : 0;
    if (S.size() >= 2 && S[S.size() - 2] == '=') Length = Length > 0 ? Length - 1 : 0;
  }
  std::vector<std::uint8_t> Result(Length);
  std::size_t Written = 0;
  std::uint32_t Bits = 0;
  int Count = 0;
  for (char C : S) {
    const int V = Decode64Table[static_cast<unsigned char>(C)];
    // Any character outside the alphabet, padding included, ends decoding. Bytes not written by
    // then keep their initial zero, and the result keeps its computed length.
    if (V < 0) break;
    Bits = (Bits << 6) | static_cast<std::uint32_t>(V);
    Count += 6;
    if (Count >= 8) {
      Count -= 8;
      // Check before writing: text longer than its padding allows never writes past the end.
      Sys::Assert(Written < Length, "Decode64: text holds more data than its length allows");
      Result[Written++] = static_cast<std::uint8_t>(Bits >> Count);
      Bits &= (1u << Count) - 1;
    }
  }
  return Result;
}

void TUtils::ReverseBytes(std::span<std::uint8_t> Block) noexcept { std::reverse(Block.begin(), Block.end()); }

}  // namespace Corvane
