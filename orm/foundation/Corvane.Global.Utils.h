// TUtils: the ORM's stateless helpers — table aliases for generated SQL, conversions
// between Variant, TValue, bytes, GUIDs and text, time-ordered GUIDs, the ORM's own
// base-64 text form and a fixed ISO date-time text form.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace Corvane {

class TUtils {
 public:
  TUtils() = delete;

  // Each item formatted through Pattern (one "%s"), joined by Separator.
  [[nodiscard]] static std::string ConcatStrings(std::span<const std::string> Strings, std::string_view Separator,
                                                 std::string_view Pattern);
  [[nodiscard]] static std::string ConcatString(std::span<const std::string> Strings, std::string_view Separator,
                                                std::string_view Pattern) {
    return ConcatStrings(Strings, Separator, Pattern);
  }

  // Bijective base 26 over "A".."Z": 0 is "A", 26 "AA", 702 "AAA".
  [[nodiscard]] static std::string IntToABC(std::int32_t Value);
  // IntToABC, with "_" appended to the SQL reserved words AS, AT, BY, DO and IF.
  [[nodiscard]] static std::string IntToAlias(std::int32_t Value);
  // The reverse; -1 for empty text, any character outside "A".."Z", or a number too large.
  [[nodiscard]] static std::int32_t ABCToInt(std::string_view Value);
  [[nodiscard]] static std::int32_t AliasToInt(std::string_view Value);

  // Comma text of a list: items joined by ","; an item holding a comma, a double quote or
  // a character 1..32 is quoted with inner quotes doubled; one empty item is written "".
  [[nodiscard]] static std::string ToCommaText(std::span<const std::string> Items);
  // Reads comma text back; outside quotes a blank also ends an item ("a b" is two items).
  [[nodiscard]] static std::vector<std::string> FromCommaText(std::string_view Text);

  // Base 64 over the alphabet "0-9A-Za-z+/" with "=" padding.
  [[nodiscard]] static std::string Encode64(std::span<const std::uint8_t> Data);
  // Raises Sys::EAssertionFailed when the text would decode to more bytes than its
  // length allows (unpadded text whose length is not a multiple of 4).
  [[nodiscard]] static std::vector<std::uint8_t> Decode64(std::string_view S);

  // Reverses a memory block in place.
  static void ReverseBytes(std::span<std::uint8_t> Block) noexcept;
};

}  // namespace Corvane
