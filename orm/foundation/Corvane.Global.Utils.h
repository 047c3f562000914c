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

#include "platform/Sys.Guid.h"
#include "platform/Sys.Value.h"
#include "platform/Sys.Variant.h"

namespace Corvane {

enum class TSequentialGuidMode : std::uint8_t { SequentialAtEnd, SequentialAsString, SequentialAsBinary };

// The GUID whose 16 bytes are all zero: the null GUID.
inline constexpr Sys::TGUID EMPTY_GUID{};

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

  // Text of a value, locale-independent (stored by replication): arrays as comma text
  // of their elements (nested arrays nest), Null as "".
  [[nodiscard]] static std::string VariantToString(const Sys::Variant& Value);
  [[nodiscard]] static std::string VariantArrayToString(const Sys::Variant& Value);
  // Comma text to an array of text variants with bounds 0..count-1.
  [[nodiscard]] static Sys::Variant StringToVariantArray(std::string_view Value);

  // A database value as a typed value: Null and Empty give the empty value; decimals give
  // an Integer, Int64 or Double as their text allows; dates and SQL time stamps a
  // TDateTime; a variant array stays one Variant value.
  [[nodiscard]] static Sys::TValue VariantToValue(const Sys::Variant& Value);
  // A typed value as a database value: empty gives Null, dates a date variant, decimals
  // their text, GUIDs as GuidToVariant.
  [[nodiscard]] static Sys::Variant ValueToVariant(const Sys::TValue& Value);

  // Empty or Null: no bytes; a byte array: its bytes; any other array raises
  // EVariantTypeCastError; anything else: the UTF-16LE bytes of its text.
  [[nodiscard]] static Sys::TBytes VariantToBytes(const Sys::Variant& V);
  // No bytes give Null; else a byte array with bounds 0..length-1.
  [[nodiscard]] static Sys::Variant BytesToVariant(std::span<const std::uint8_t> B);
  // Null, Empty and empty text give EMPTY_GUID; a byte array its 16-byte image; text in
  // the 38-character form or without braces (36). Bad input raises.
  [[nodiscard]] static Sys::TGUID VariantToGuid(const Sys::Variant& V);
  // EMPTY_GUID gives Null, any other GUID its 38-character text.
  [[nodiscard]] static Sys::Variant GuidToVariant(const Sys::TGUID& G);
  [[nodiscard]] static bool IsNullGuid(const Sys::TGUID& G) noexcept { return G == EMPTY_GUID; }
  [[nodiscard]] static Sys::TGUID NullGuid() noexcept { return EMPTY_GUID; }
  [[nodiscard]] static Sys::TGUID NewGuid() { return Sys::TGUID::NewGuid(); }
  // A random GUID whose last six bytes carry the local day and millisecond.
  [[nodiscard]] static Sys::TGUID NewCombGuid();
  // A random GUID carrying the local time as a 48-bit millisecond count where Mode says.
  [[nodiscard]] static Sys::TGUID NewSequentialGuid(TSequentialGuidMode Mode);

  // "yyyy-mm-dd", "hh:nn:ss.zzz" or "yyyy-mm-dd hh:nn:ss.zzz"; 0 gives "".
  [[nodiscard]] static std::string DateTimeToISO(double DateValue);
  // The reverse, also accepting shorter times and AM/PM; "" gives 0. Raises EConvertError.
  [[nodiscard]] static double ISOToDateTime(std::string_view Value);

  // Base 64 over the alphabet "0-9A-Za-z+/" with "=" padding.
  [[nodiscard]] static std::string Encode64(std::span<const std::uint8_t> Data);
  // Raises Sys::EAssertionFailed when the text would decode to more bytes than its
  // length allows (unpadded text whose length is not a multiple of 4).
  [[nodiscard]] static std::vector<std::uint8_t> Decode64(std::string_view S);

  // Reverses a memory block in place.
  static void ReverseBytes(std::span<std::uint8_t> Block) noexcept;

 private:
  // Comma text of a list: items joined by ","; an item holding a comma, a double quote or
  // a character 1..32 is quoted with inner quotes doubled; one empty item is written "".
  [[nodiscard]] static std::string ToCommaText(std::span<const std::string> Items);
  // Reads comma text back; outside quotes a blank also ends an item ("a b" is two items).
  [[nodiscard]] static std::vector<std::string> FromCommaText(std::string_view Text);
};

}  // namespace Corvane
