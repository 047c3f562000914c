// The IDE versions and target platforms the installer serves, the UI frameworks a package
// is written for, and the constant tables indexed by them. Registry keys are relative to
// the user or machine root.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "platform/Sys.Sets.h"

namespace Pelk {

// The names are also keys of the uninstall record: spelled exactly so.
enum class TDelphiVersion : std::uint8_t {
  d7,
  d2007,
  d2009,
  d2010,
  dxe,
  dxe2,
  dxe3,
  dxe4,
  dxe5,
  am1,
  dxe6,
  dxe7,
  dxe8,
  dSeattle,
  dBerlin,
  dTokyo
};
using TDelphiVersions = Sys::TEnumSet<TDelphiVersion, std::uint16_t>;
inline constexpr std::size_t DelphiVersionCount = 16;

enum class TDelphiPlatformType : std::uint8_t {
  Win32,
  Win64,
  OSX32,
  iOSSimulator,
  iOSDevice32,
  Android,
  iOSDevice64,
  Linux64
};
using TDelphiPlatformTypes = Sys::TEnumSet<TDelphiPlatformType, std::uint8_t>;
inline constexpr std::size_t DelphiPlatformCount = 8;

enum class TFrameworkType : std::uint8_t { None, Vcl, FMX };

// A table with one entry per member of E, indexed by the member.
template <class E, class T, std::size_t N>
struct TEnumTable {
  std::array<T, N> Items;
  [[nodiscard]] constexpr const T& operator[](E Member) const noexcept {
    return Items[static_cast<std::size_t>(Member)];
  }
};

using TVersionTexts = TEnumTable<TDelphiVersion, std::string_view, DelphiVersionCount>;
using TPlatformTexts = TEnumTable<TDelphiPlatformType, std::string_view, DelphiPlatformCount>;

// The enumeration names (keys of the uninstall record).
inline constexpr TVersionTexts DelphiVersionNames{{"d7", "d2007", "d2009", "d2010", "dxe", "dxe2", "dxe3", "dxe4",
                                                   "dxe5", "am1", "dxe6", "dxe7", "dxe8", "dSeattle", "dBerlin",
                                                   "dTokyo"}};

inline constexpr TVersionTexts IDEDisplayNames{{"Delphi 7", "Delphi 2007", "Delphi 2009", "Delphi 2010", "Delphi XE",
                                                "Delphi XE2", "Delphi XE3", "Delphi XE4", "Delphi XE5", "AppMethod",
                                                "Delphi XE6", "Delphi XE7", "Delphi XE8", "Delphi 10 Seattle",
                                                "Delphi 10.1 Berlin", "Delphi 10.2 Tokyo"}};

// The enumeration names in lower case.
inline constexpr TVersionTexts VersionFolderNames{{"d7", "d2007", "d2009", "d2010", "dxe", "dxe2", "dxe3", "dxe4",
                                                   "dxe5", "am1", "dxe6", "dxe7", "dxe8", "dseattle", "dberlin",
                                                   "dtokyo"}};

inline constexpr TVersionTexts PackageSuffixes{
    {"70", "100", "120", "140", "150", "160", "170", "180", "190", "am1", "200", "210", "220", "230", "240", "250"}};

inline constexpr TVersionTexts IDERegistryKeys{
    {"Software\\Borland\\Delphi\\7.0", "Software\\Borland\\BDS\\5.0", "Software\\CodeGear\\BDS\\6.0",
     "Software\\CodeGear\\BDS\\7.0", "Software\\Embarcadero\\BDS\\8.0", "Software\\Embarcadero\\BDS\\9.0",
     "Software\\Embarcadero\\BDS\\10.0", "Software\\Embarcadero\\BDS\\11.0", "Software\\Embarcadero\\BDS\\12.0",
     "Software\\Embarcadero\\BDS\\13.0", "Software\\Embarcadero\\BDS\\14.0", "Software\\Embarcadero\\BDS\\15.0",
     "Software\\Embarcadero\\BDS\\16.0", "Software\\Embarcadero\\BDS\\17.0", "Software\\Embarcadero\\BDS\\18.0",
     "Software\\Embarcadero\\BDS\\19.0"}};

// The platforms each IDE version can target.
inline constexpr TEnumTable<TDelphiVersion, TDelphiPlatformTypes, DelphiVersionCount> IDEPlatforms{
    {TDelphiPlatformTypes::FromBits(0x01), TDelphiPlatformTypes::FromBits(0x01), TDelphiPlatformTypes::FromBits(0x01),
     TDelphiPlatformTypes::FromBits(0x01), TDelphiPlatformTypes::FromBits(0x01), TDelphiPlatformTypes::FromBits(0x03),
     TDelphiPlatformTypes::FromBits(0x07), TDelphiPlatformTypes::FromBits(0x1F), TDelphiPlatformTypes::FromBits(0x3F),
     TDelphiPlatformTypes::FromBits(0x3F), TDelphiPlatformTypes::FromBits(0x3F), TDelphiPlatformTypes::FromBits(0x3F),
     TDelphiPlatformTypes::FromBits(0x7F), TDelphiPlatformTypes::FromBits(0x7F), TDelphiPlatformTypes::FromBits(0x7F),
     TDelphiPlatformTypes::FromBits(0xFF)}};

// What the compilers and folder names call a platform (the $(Platform) macro); these are
// also the enumeration names.
inline constexpr TPlatformTexts PlatformIds{
    {"Win32", "Win64", "OSX32", "iOSSimulator", "iOSDevice32", "Android", "iOSDevice64", "Linux64"}};
// The subkey of a platform under the IDE's library keys.
inline constexpr TPlatformTexts PlatformRegistryNames{
    {"Win32", "Win64", "OSX32", "iOSSimulator", "iOSDevice32", "Android32", "iOSDevice64", "Linux64"}};

// The two platform names as an IDE version knows them: versions up to XE7 call the 32-bit
// iOS device "iOSDevice".
[[nodiscard]] std::string_view GetPlatformId(TDelphiVersion Version, TDelphiPlatformType Platform) noexcept;
[[nodiscard]] std::string_view GetPlatformRegistryName(TDelphiVersion Version, TDelphiPlatformType Platform) noexcept;

}  // namespace Pelk
