// The IDE's library path lists: which list, its name in the log and its registry value; the
// ";"-separated path lists themselves, the machine-wide PATH and the running processes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tools/installer/Pelk.IDETypes.h"
#include "tools/installer/Pelk.Registry.h"

namespace Pelk {

// The first three live in the IDE's Delphi library key, the last three in its C++ paths key.
enum class TIDEPathType : std::uint8_t {
  DelphiSearchPath,
  DelphiBrowsingPath,
  DebugDcuPath,
  CppLibraryPath,
  CppIncludePath,
  CppBrowsingPath
};
inline constexpr std::size_t IDEPathTypeCount = 6;

using TPathTypeTexts = TEnumTable<TIDEPathType, std::string_view, IDEPathTypeCount>;

inline constexpr TPathTypeTexts PathTypeDisplayNames{{"Delphi Search Path", "Delphi Browsing Path", "Debug DCU Path",
                                                      "C++ Library Path", "C++ Include Path", "C++ Browsing Path"}};
inline constexpr TPathTypeTexts PathTypeValueNames{
    {"Search Path", "Browsing Path", "Debug DCU Path", "LibraryPath", "IncludePath", "BrowsingPath"}};

// The entries of a ";"-separated list, empty ones included and not trimmed; "" has none.
[[nodiscard]] std::vector<std::string> SplitPathList(std::string_view S);
// A, then every entry of B that no entry of A equals ignoring case.
[[nodiscard]] std::string MergePathLists(std::string_view A, std::string_view B);
// The entries of A that no entry of B equals ignoring case.
[[nodiscard]] std::string SubtractPathLists(std::string_view A, std::string_view B);
// Whether an entry of List, trimmed, equals Item ignoring case.
[[nodiscard]] bool PathListContains(std::string_view List, std::string_view Item);

// The machine environment's key (under the local-machine root).
inline constexpr std::string_view EnvironmentKey = "SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment";
// Value Name of the environment key under Root; "" when missing. The key is not created.
[[nodiscard]] std::string ReadEnvironmentValue(std::string_view Name, TRegRoot Root);
// Writes Name as an expandable string under the local machine and announces the change.
void WriteEnvironmentValue(std::string_view Name, std::string_view Value);
// Appends Dir (trimmed) to the machine "PATH" unless an entry already names it.
void AddToWindowsPath(std::string_view Dir);
// Removes the first entry of the machine "PATH" that names Dir (trimmed, ignoring case).
void RemoveFromWindowsPath(std::string_view Dir);

// Whether a running process's executable file name or path equals ExeName ignoring case.
[[nodiscard]] bool IsProcessRunning(std::string_view ExeName);

}  // namespace Pelk
