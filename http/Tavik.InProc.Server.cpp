/*
 * Keeps one process-wide map of named servers, to which the static calls forward; Get adds a
 * missing server, and Remove destroys it, leaving references handed out earlier dangling.
 */
#include "http/Tavik.InProc.Server.h"

namespace Tavik {

TInProcServerManager& TInProcHttpServer::ServerManager() {
  static TInProcServerManager Manager;
  return Manager;
}

TInProcHttpServer& TInProcHttpServer::Get(std::string_view Name) { return ServerManager().Get(Name); }
TInProcHttpServer* TInProcHttpServer::Find(std::string_view Name) { return ServerManager().Find(Name); }
void TInProcHttpServer::Remove(std::string_view Name) { ServerManager().Remove(Name); }

TInProcHttpServer& TInProcServerManager::Get(std::string_view Name) {
  if (TInProcHttpServer* Server = Find(Name)) return *Server;
  // Holding servers by pointer keeps their addresses stable when the map rehashes. Only the stored
  // key is lowered: lookups pass the name as given and rely on the map's hash and equality.
  auto [It, Added] = FServers.emplace(Sys::LowerCase(Name), std::make_unique<TInProcHttpServer>());
  return *It->second;
}

TInProcHttpServer* TInProcServerManager::Find(std::string_view Name) const {
  const auto It = FServers.find(Name);
  return It == FServers.end() ? nullptr : It->second.get();
}

void TInProcServerManager::Remove(std::string_view Name) {
  if (const auto It = FServers.find(Name); It != FServers.end()) FServers.erase(It);
}

}  // namespace Tavik
