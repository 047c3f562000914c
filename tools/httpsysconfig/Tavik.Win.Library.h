// Loading of libraries by name and binding of their entry points by name, the way the
// Windows loader does it. Libraries are what this process registers under a name: the
// socket functions of the C library stand in for ws2_32.dll; the HTTP Server API exists
// only where something (the in-memory stand-in of the tests) registers it.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace Zeth {

// An entry point as the loader hands it out; callers cast it to its signature.
using TProcAddress = void*;
// A loaded library; 0 stands for none.
using HMODULE = std::uintptr_t;

// Export name -> entry point. Names are exact (the loader compares them as given).
using TLibraryExports = std::map<std::string, TProcAddress, std::less<>>;

// Makes a library loadable under Name (compared without regard to case), replacing an
// earlier one of the same name. Handles already handed out keep the exports they had.
void RegisterLibrary(std::string_view Name, TLibraryExports Exports);
// Makes Name unloadable from now on; handles already handed out stay valid.
void UnregisterLibrary(std::string_view Name);

// Loads Name without any error box: 0 when there is no such library.
[[nodiscard]] HMODULE SafeLoadLibrary(std::string_view Name);
// The named export of a loaded library, nullptr when it has none.
[[nodiscard]] TProcAddress GetProcAddress(HMODULE Module, std::string_view Name);
// Releases a handle from SafeLoadLibrary; 0 is ignored.
void FreeLibrary(HMODULE Module);

}  // namespace Zeth
