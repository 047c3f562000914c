#include "replication/Mirel.Server.h"

#include "replication/Mirel.Entities.h"

namespace Mirel {

namespace {

// The REST model of the replication entities, registering them first: the model is built
// from the classes known when it is first asked for.
Orvid::TOrvidCorvaneModel& ReplicationModel() {
  RegisterReplicationTypes();
  return Orvid::TOrvidCorvaneModel::Get(MirelModelName);
}

}  // namespace

TMirelServerModule::TMirelServerModule(std::string_view BaseUrl, std::shared_ptr<Corvane::IDBConnectionPool> Pool,
                                       Corvane::TMappingExplorer* Explorer)
    : Orvid::TOrvidServerModule(BaseUrl, std::move(Pool), &ReplicationModel()),
      FExplorer(Explorer != nullptr ? *Explorer : Corvane::TMappingExplorer::Default()) {}

void TMirelServerModule::ProcessRequest(Tavik::THttpServerContext& Context) {
  // With both credentials set the base checks them; a user set by middleware has been
  // authenticated already.
  const bool HasCredentials = !UserName().empty() && !Password().empty();
  if (!HasCredentials && !FAllowAnonymous && Context.Request().User() == nullptr) {
    Context.Response().SetStatusCode(401);
    Context.Response().Headers().SetValue("www-authenticate", "Basic");
    return;
  }
  Orvid::TOrvidServerModule::ProcessRequest(Context);
}

}  // namespace Mirel
