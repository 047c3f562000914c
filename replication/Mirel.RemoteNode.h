// The contract of a remote node: what the replication process of one database asks of
// another node taking part in replication. The replication core implements it over HTTP
// (Mirel.RemoteNode.Http, against the replication service that Mirel.Server publishes);
// Mirel.Replicator drives it.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "replication/Mirel.Entities.h"

namespace Mirel {

class IMirelRemoteNode {
 public:
  virtual ~IMirelRemoteNode() = default;
  // The identifier of the node that the remote database stands for (its self node);
  // empty when it has defined none.
  [[nodiscard]] virtual std::string NodeId() = 0;
  // The entries captured there whose id is greater than AfterId, in the order of capture,
  // at most MaxCount of them; the caller owns them.
  [[nodiscard]] virtual std::vector<std::unique_ptr<TMirelLog>> GetLogEntries(std::int64_t AfterId,
                                                                              std::int32_t MaxCount) = 0;
  // Applies Entries there, in their order and all in one transaction: all or none.
  virtual void ApplyLogEntries(std::span<const TMirelLog* const> Entries) = 0;
};

}  // namespace Mirel
