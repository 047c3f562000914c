// The ORM's stateless helpers.
#include "orm/foundation/Corvane.Global.Utils.h"

#include <algorithm>
#include <array>
#include <limits>

#include "platform/Sys.Exceptions.h"
#include "platform/Sys.Format.h"

namespace Corvane {

namespace {

constexpr std::string_view Alphabet64 = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz+/";

constexpr std::array<std::int8_t, 256> MakeDecodeTable() {
  std::array<std::int8_t, 256> Table{};
  Table.fill(-1);
  for (std::size_t I = 0; I < Alphabet64.size(); ++I) Table[static_cast<unsigned char>(Alphabet64[I])] = static_cast<std::int8_t>(I);
  return Table;
}
constexpr std::array<std::int8_t, 256> Decode64Table = MakeDecodeTable();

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
    if (Pos < Text.size() && Text[Pos] == '"') {
      Item += '"';
      ++Pos;
      continue;
    }
    break;
  }
  return Item;
}

}  // namespace

std::string TUtils::ConcatStrings(std::span<const std::string> Strings, std::string_view Separator,
                                  std::string_view Pattern) {
  std::string Result;
  for (std::size_t I = 0; I < Strings.size(); ++I) {
    if (I > 0) Result += Separator;
    Result += Sys::Format(Pattern, Strings[I]);
  }
  return Result;
}

std::string TUtils::IntToABC(std::int32_t Value) {
  // Unsigned division over the full 32 bits: every value has its alias, none overflows.
  auto V = static_cast<std::uint32_t>(Value);
  std::string Reversed;
  for (;;) {
    Reversed += static_cast<char>('A' + V % 26);
    V /= 26;
    if (V == 0) break;
    --V;
  }
  return {Reversed.rbegin(), Reversed.rend()};
}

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
      if (Pos == Text.size()) Items.emplace_back();
      SkipBlanks();
    }
  }
  return Items;
}

std::string TUtils::Encode64(std::span<const std::uint8_t> Data) {
  std::string Result;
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
