// The node registry over the replication repository (Mirel.Repository).
#pragma once

#include <memory>

#include "replication/Mirel.NodeManager.h"
#include "replication/Mirel.Repository.h"

namespace Mirel {

// Keeps one repository, obtained from the factory when constructed; keeps no copy of
// what the repository holds. Repository errors pass unchanged. Not thread-safe.
class TMirelNodeManager final : public IMirelNodeManager {
 public:
  explicit TMirelNodeManager(IMirelRepositoryFactory& RepositoryFactory);

  [[nodiscard]] TMirelNode* SelfNode() override;
  void DefineSelfNode(const std::string& NodeId) override;
  void CreateNode(const std::string& NodeId) override;

 private:
  std::shared_ptr<IMirelRepository> FRepository;
};

}  // namespace Mirel
