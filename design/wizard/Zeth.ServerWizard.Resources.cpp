// Resource look-up and decoding.
#include "design/wizard/Zeth.ServerWizard.Resources.h"

#include "platform/Sys.Text.h"

namespace Zeth {
namespace {

// Windows-1252 at 0x80..0x9F; the five unassigned bytes keep their C1 code points, as the
// system's conversion does.
constexpr char16_t Cp1252High[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                     0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                     0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                     0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

std::string AnsiToUtf8(std::span<const std::uint8_t> Bytes) {
  std::string Text;
  Text.reserve(Bytes.size());
  for (std::uint8_t B : Bytes) {
    // Only 0x80..0x9F needs the table; other bytes equal their code points. So 0x80 becomes
    // U+20AC, while 0xE9 stays U+00E9.
    if (B < 0x80)
      Text.push_back(static_cast<char>(B));
    else
      Sys::AppendUtf8(Text, B < 0xA0 ? Cp1252High[B - 0x80] : char32_t{B});
  }
  return Text;
}

bool StartsWith(std::span<const std::uint8_t> Bytes, std::initializer_list<std::uint8_t> Mark) noexcept {
  // Keeps the index below within Bytes when the resource is shorter than the mark.
  if (Bytes.size() < Mark.size()) return false;
  std::size_t I = 0;
  for (std::uint8_t M : Mark)
    if (Bytes[I++] != M) return false;
  return true;
}

}  // namespace

std::span<const std::uint8_t> TResourceModule::Find(std::string_view Name) const {
  // The first match wins, so a later entry whose name differs only in case is never reached.
  for (const auto& Entry : FEntries)
    if (Sys::SameText(Entry.Name, Name)) return Entry.Data;
  throw EResNotFound(Name);
}

const TResourceModule& PackageResources() noexcept {
  // Built on the first call and shared by later ones; C++ makes this initialization safe across
  // threads.
  static const TResourceModule Module(PackageResourceEntries());
  return Module;
}

std::string DecodeResourceText(std::span<const std::uint8_t> Bytes) {
  if (StartsWith(Bytes, {0xEF, 0xBB, 0xBF}))
    return Sys::SanitizeUtf8({reinterpret_cast<const char*>(Bytes.data()) + 3, Bytes.size() - 3});
  if (StartsWith(Bytes, {0xFF, 0xFE})) return Sys::Utf16BytesToUtf8(Bytes.subspan(2), false);
  if (StartsWith(Bytes, {0xFE, 0xFF})) return Sys::Utf16BytesToUtf8(Bytes.subspan(2), true);
  // UTF-8 without a mark also ends up here and is decoded byte by byte: C3 A9 gives two
  // characters, not one. A template with non-ASCII text in UTF-8 therefore needs its mark.
  return AnsiToUtf8(Bytes);
}

}  // namespace Zeth
