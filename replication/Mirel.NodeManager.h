// The node registry of a replicating database: which nodes it knows and which of them
// stands for itself. Implemented over the replication repository by
// Mirel.NodeManager.Impl.
#pragma once

#include <string>

#include "replication/Mirel.Entities.h"

namespace Mirel {

SYS_DECLARE_EXCEPTION_MSG(EUnknownNodeForSelfNode, EMirelException, "Cannot define self node. Node \"%s\" not found");

class IMirelNodeManager {
 public:
  virtual ~IMirelNodeManager() = default;
  // This database's node as the repository keeps it (borrowed from it), or nullptr.
  [[nodiscard]] virtual TMirelNode* SelfNode() = 0;
  // Makes the known node NodeId this database's own; EUnknownNodeForSelfNode (and no
  // change) for an identifier the repository does not hold.
  virtual void DefineSelfNode(const std::string& NodeId) = 0;
  // Registers a new node with that identifier.
  virtual void CreateNode(const std::string& NodeId) = 0;
};

}  // namespace Mirel
