// Invariant number text: "." as decimal separator, no thousands separator, whatever
// the locale. The JSON reader, writer and document model convert numbers through here
// so that one text form holds across the system.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/Sys.Text.h"

namespace Trelk {

// Parses an optionally signed decimal number with an optional "." fraction and
// optional exponent ("1.5", "-2", ".5", "1e-3", "+4E2"). No blanks, no grouping, no
// "INF"/"NAN", no hexadecimal. A magnitude too large for a double fails; one too
// small becomes zero of the same sign.
[[nodiscard]] bool TryStrToNumber(std::string_view S, double& Value) noexcept;

// General text of a double rounded to 15 significant digits, trailing zeros dropped:
// fixed notation from 0.0001 up to below 1E15 ("0.0001", "123456.789", "100"),
// otherwise one digit, "." and the rest, "E" and the exponent without "+" or leading
// zeros ("1E15", "1.5E-5"). Negative zero is "0"; the specials are "INF", "-INF" and "NAN".
[[nodiscard]] std::string NumberToStr(double Value);

// The same general form with the fewest significant digits (at most 17) that read back
// as exactly Value: "0.30000000000000004", "1.7976931348623157E308", "5E-324". For
// values that travel as text and must come back unchanged (URL literals, keys).
[[nodiscard]] std::string NumberToStrShortest(double Value);

// Integer text is the platform's (Sys::TryStrToInt64, Sys::TryStrToInt), offered here
// under the names the core library's callers use.
using Sys::TryStrToInt;
using Sys::TryStrToInt64;
// As the Try forms; text that does not parse raises Sys::EConvertError
// "'<text>' is not a valid integer value".
[[nodiscard]] std::int64_t StrToInt64(std::string_view S);
[[nodiscard]] std::int32_t StrToInt(std::string_view S);

// Significand times ten to Exponent, correctly rounded, when a fast exact method
// applies (up to 19 digits and moderate exponents); false otherwise.
[[nodiscard]] bool TryExactDouble(std::uint64_t Significand, long Exponent, double& Value) noexcept;

// The buffer size NumberToChars needs at most.
inline constexpr std::size_t MaxNumberTextLength = 32;

// NumberToStr without allocating: writes the text at Out (room for
// MaxNumberTextLength characters) and returns the end of it.
char* NumberToChars(char* Out, double Value) noexcept;

}  // namespace Trelk
