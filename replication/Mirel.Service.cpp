/*
 * Answers the replication calls of other nodes inside a REST request, taking the connection and
 * object manager from the current operation context. Reads return the self node's identifier or a
 * page of the log; a received batch goes to the replicator, which applies it as a whole. Bad
 * counts are answered 400 and an entry that cannot be applied 409. RegisterReplicationService
 * makes the contract and its implementation known.
 */
#include "replication/Mirel.Service.h"

#include <mutex>

#include "orm/core/Corvane.Mapping.Attributes.h"
#include "orm/core/Corvane.ObjectManager.h"
#include "replication/Mirel.Replicator.h"
#include "replication/Mirel.Repository.h"
#include "replication/Mirel.Server.h"
#include "rest/model/Orvid.Service.Common.h"
#include "rest/server/Orvid.Server.Module.h"

namespace Mirel {

namespace {

Orvid::TOrvidOperationContext& Context() {
  Orvid::TOrvidOperationContext* Current = Orvid::TOrvidOperationContext::Current();
  Sys::Assert(Current != nullptr, "The replication service runs inside a request");
  return *Current;
}

// The explorer of the replicated entities: the replication module's, or the default one
// when another module publishes the service.
Corvane::TMappingExplorer& ReplicatedExplorer() {
  // The pointer form of the cast gives null for another kind of module instead of raising.
  if (const auto* Module = dynamic_cast<const TMirelServerModule*>(&Context().Handler().XModule()))
    return Module->Explorer();
  return Corvane::TMappingExplorer::Default();
}

// Both ends are included: with MaxBatchSize 1000, counts 1 and 1000 pass while 0 and 1001 are
// refused.
void CheckBatchSize(std::int64_t Count, const char* What) {
  if (Count < 1 || Count > MaxBatchSize)
    throw Orvid::EOrvidHttpException(400, Sys::Format("%s must be 1 to %d", What, MaxBatchSize));
}

}  // namespace

std::string TMirelReplicationService::NodeId() {
  // Lives for this call only and owns Self, so the identifier is returned as a string of its own.
  TMirelRepository Repository(Context().Manager().Connection());
  const TMirelNode* Self = Repository.GetSelfNode();
  return Self != nullptr ? Self->NodeId() : std::string();
}

Sys::TList<TMirelLog*>* TMirelReplicationService::LogEntries(std::int64_t AfterId, std::int32_t MaxCount) {
  // Needed before the read, because ReadLogEntries takes zero or less as no limit and would return
  // the whole rest of the log.
  CheckBatchSize(MaxCount, "MaxCount");
  // The request's manager holds the entries until the answer is written.
  auto Result = std::make_unique<Sys::TList<TMirelLog*>>();
  // Read through the request's manager and not a local TMirelRepository, whose manager would free
  // the entries on return.
  for (TMirelLog* Entry : ReadLogEntries(Context().Manager(), AfterId, MaxCount)) Result->Add(Entry);
  return Result.release();
}

void TMirelReplicationService::ApplyLogEntries(Sys::TObjectList<TMirelLog>* Entries) {
  if (Entries == nullptr) throw Orvid::EOrvidHttpException(400, "No log entries given");
  // An empty list is refused as well, with 400, rather than taken as nothing to do.
  CheckBatchSize(Entries->Count(), "The number of log entries");
  std::vector<const TMirelLog*> Batch;
  for (const TMirelLog* Entry : *Entries) Batch.push_back(Entry);
  try {
    // The qualifier selects the replicator's function; the plain name would find this method.
    Mirel::ApplyLogEntries(Batch, Context().Manager().Connection(), ReplicatedExplorer());
  } catch (const EMirelEntryNotApplied& E) {
    // The batch has been rolled back by now, and the message tells the sender which entry stopped
    // it. Other errors pass unchanged.
    throw Orvid::EOrvidHttpException(409, "EntryNotApplied", E.Message());
  }
}

void RegisterReplicationService() {
  static std::once_flag Once;
  // Later calls do nothing, and a thread that arrives during the first one waits until the
  // registration is complete.
  std::call_once(Once, [] {
    using namespace Orvid;
    // A method's attribute follows the method it belongs to: the two reads answer GET, and
    // applying entries, which changes the database, needs POST.
    Sys::RegisterInterface<IMirelReplicationService>("Mirel.Service.IMirelReplicationService",
                                                     "{506A44E1-1D83-4D8F-B2C1-5344FA43ADC6}")
        .Attr<Corvane::Model>(std::string(MirelModelName))
        .Attr<ServiceContractAttribute>()
        .Method<&IMirelReplicationService::NodeId>("NodeId")
        .Attr<HttpGetAttribute>()
        .Method<&IMirelReplicationService::LogEntries>("LogEntries", {"AfterId", "MaxCount"})
        .Attr<HttpGetAttribute>()
        .Method<&IMirelReplicationService::ApplyLogEntries>("ApplyLogEntries", {"Entries"})
        .Attr<HttpPostAttribute>()
        .Proxy<TMirelReplicationServiceProxy>();
    Sys::RegisterClass<TMirelReplicationService>("Mirel.Service.TMirelReplicationService")
        .Attr<ServiceImplementationAttribute>()
        .Implements<IMirelReplicationService>();
  });
}

}  // namespace Mirel
