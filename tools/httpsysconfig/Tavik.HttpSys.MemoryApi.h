// In-memory HTTP Server API: registers itself as httpapi.dll and keeps URL reservations and
// SSL bindings the way the system's configuration store answers for them. The configuration
// tool runs over it on this platform, and so do the tests. Single-threaded; one store per
// process.
#pragma once

#include <cstdint>
#include <string_view>

#include "tools/httpsysconfig/Tavik.HttpSys.Api.h"

namespace Zeth {

struct TMemoryHttpApi {
  // Registers httpapi.dll with every export except MissingExport (when given), empty store.
  static void Install(std::string_view MissingExport = {});
  // Unregisters httpapi.dll and unloads what the binding holds.
  static void Uninstall();
  // Changes answer ERROR_ACCESS_DENIED while set (as for a process without admin rights).
  static void SetAccessDenied(bool Denied);
  // Number of HttpInitialize calls with the config flag minus the HttpTerminate calls.
  static int OpenConfigSessions();
};

}  // namespace Zeth
