// The IDE's library path lists: which list, its name in the log and its registry value.
#pragma once

#include <cstdint>
#include <string_view>

#include "tools/installer/Pelk.IDETypes.h"

namespace Pelk {

// The first three live in the IDE's Delphi library key, the last three in its C++ paths key.
enum class TIDEPathType : std::uint8_t {
  DelphiSearchPath, DelphiBrowsingPath, DebugDcuPath, CppLibraryPath, CppIncludePath, CppBrowsingPath
};
inline constexpr std::size_t IDEPathTypeCount = 6;

using TPathTypeTexts = TEnumTable<TIDEPathType, std::string_view, IDEPathTypeCount>;

inline constexpr TPathTypeTexts PathTypeDisplayNames{{
    "Delphi Search Path", "Delphi Browsing Path", "Debug DCU Path", "C++ Library Path", "C++ Include Path",
    "C++ Browsing Path"}};
inline constexpr TPathTypeTexts PathTypeValueNames{{
    "Search Path", "Browsing Path", "Debug DCU Path", "LibraryPath", "IncludePath", "BrowsingPath"}};

}  // namespace Pelk
