// The replication service of the replication core: the service contract registered for
// the model "Zeth Mirel", so that a replication server module (Mirel.Server) publishes it
// below its base URL as MirelReplicationService/..., its implementation, and the proxy that
// a REST client hands out for it (Mirel.RemoteNode.Http calls it so).
#pragma once

#include <cstdint>
#include <string>

#include "platform/Sys.Collections.h"
#include "platform/Sys.Rtti.h"
#include "replication/Mirel.Entities.h"

namespace Mirel {

class IMirelReplicationService {
 public:
  virtual ~IMirelReplicationService() = default;
  // GET NodeId: the identifier of this database's own node; empty when it has none.
  virtual std::string NodeId() = 0;
  // GET LogEntries?AfterId=n&MaxCount=m: the entries captured here whose id is greater
  // than AfterId, in id order, at most MaxCount (1 to MaxBatchSize; else 400).
  virtual Sys::TList<TMirelLog*>* LogEntries(std::int64_t AfterId, std::int32_t MaxCount) = 0;
  // POST ApplyLogEntries with the entries as the body: applies them here in their order,
  // all in one transaction, with the module's explorer. At most MaxBatchSize entries
  // (else 400); an entry that cannot be applied is answered 409 and nothing is applied.
  virtual void ApplyLogEntries(Sys::TObjectList<TMirelLog>* Entries) = 0;
};

SYS_PROXY_BEGIN(TMirelReplicationServiceProxy, IMirelReplicationService)
SYS_PROXY_METHOD(std::string, NodeId, ())
SYS_PROXY_METHOD(Sys::TList<TMirelLog*>*, LogEntries, (std::int64_t, std::int32_t))
SYS_PROXY_METHOD(void, ApplyLogEntries, (Sys::TObjectList<TMirelLog>*))
SYS_PROXY_END()

// One instance per call, made by the REST server; works on the request's connection
// through the operation context.
class TMirelReplicationService : public Sys::TObject, public IMirelReplicationService {
  SYS_CLASS(TMirelReplicationService)
 public:
  std::string NodeId() override;
  Sys::TList<TMirelLog*>* LogEntries(std::int64_t AfterId, std::int32_t MaxCount) override;
  void ApplyLogEntries(Sys::TObjectList<TMirelLog>* Entries) override;
};

// Registers the contract (in the model "Zeth Mirel") and its implementation; called by
// RegisterReplicationTypes, before the replication model is first built.
void RegisterReplicationService();

}  // namespace Mirel
