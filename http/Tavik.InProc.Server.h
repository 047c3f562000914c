// Named in-process servers and their process-wide registry. A client in the same
// process reaches a server through a "local" URI whose host is the server's name.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "http/Tavik.HttpServer.Dispatcher.h"
#include "platform/Sys.Text.h"

namespace Tavik {

SYS_DECLARE_EXCEPTION_MSG(EInProcServerNotFoundException, Sys::Exception, "In-process server \"%s\" not found");

// Owns its dispatcher (and through it the modules).
class TInProcHttpServer {
 public:
  TInProcHttpServer() : FDispatcher(std::make_unique<THttpDispatcher>()) {}
  THttpDispatcher& Dispatcher() const noexcept { return *FDispatcher; }

  // Registry, names compared ASCII case-insensitively. Servers are registered and
  // removed while no request runs; lookups from several threads are reads only.
  static class TInProcServerManager& ServerManager();
  // The server of that name, created (with an empty dispatcher) when missing.
  static TInProcHttpServer& Get(std::string_view Name);
  // Borrowed; nullptr when none.
  static TInProcHttpServer* Find(std::string_view Name);
  // Frees the server, its dispatcher and modules; nothing when none.
  static void Remove(std::string_view Name);
  static TInProcHttpServer& Default() { return Get("default"); }

 private:
  std::unique_ptr<THttpDispatcher> FDispatcher;
};

class TInProcServerManager {
 public:
  TInProcHttpServer& Get(std::string_view Name);
  TInProcHttpServer* Find(std::string_view Name) const;
  void Remove(std::string_view Name);

 private:
  // Keyed by the lower-cased name.
  std::unordered_map<std::string, std::unique_ptr<TInProcHttpServer>, Sys::TTextHash, Sys::TTextEqual> FServers;
};

}  // namespace Tavik
