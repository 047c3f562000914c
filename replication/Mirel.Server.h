// The replication server module: the REST server module over the replication model
// "Zeth Mirel", so that a node publishes its log entries and nodes, and the replication
// service registered for that model (Mirel.Service), under one base URL. Request processing is
// Orvid.Server.Module's; this unit adds the model and the refusal of unauthenticated
// requests.
//
//   auto Module = std::make_unique<TMirelServerModule>("/replication", Pool);
//   Module->SetUserName("node");
//   Module->SetPassword(Secret);
//   Server.Dispatcher().AddModule(std::move(Module));
#pragma once

#include <memory>
#include <string_view>

#include "orm/core/Corvane.Drivers.Interfaces.h"
#include "orm/core/Corvane.Mapping.Explorer.h"
#include "rest/server/Orvid.Server.Module.h"

namespace Mirel {

// The replication log holds every replicated entity, so the module serves nobody it does
// not know: a request passes when the module's Basic credentials (UserName and Password,
// both set) accept it, or when the module's authentication middleware set the request's
// user, or when AllowAnonymous is on. Everything else is answered 401 with the challenge
// "www-authenticate: Basic" and no body, before the URL is examined.
//
// Serves many requests at once, as its base does; set it up before it serves. Borrows the
// explorer and the replication model (kept by the model registry).
class TMirelServerModule : public Orvid::TOrvidServerModule {
 public:
  // Explorer nullptr keeps the default explorer. Registers the replication entities when
  // that has not happened yet.
  TMirelServerModule(std::string_view BaseUrl, std::shared_ptr<Corvane::IDBConnectionPool> Pool,
                     Corvane::TMappingExplorer* Explorer = nullptr);

  // The explorer given to the constructor, or the default one. The module itself does not
  // read it; the replication service (Mirel.Service) applies the entries it receives with it.
  [[nodiscard]] Corvane::TMappingExplorer& Explorer() const noexcept { return FExplorer; }

  // Off unless the application turns it on: without it, a module that has neither both
  // Basic credentials nor authentication middleware answers every request 401.
  [[nodiscard]] bool AllowAnonymous() const noexcept { return FAllowAnonymous; }
  void SetAllowAnonymous(bool Value) noexcept { FAllowAnonymous = Value; }

  void ProcessRequest(Tavik::THttpServerContext& Context) override;

 private:
  Corvane::TMappingExplorer& FExplorer;  // borrowed
  bool FAllowAnonymous = false;
};

}  // namespace Mirel
