/*
 * Passes node registry calls on to one repository, which holds the nodes and their flags; a node
 * has to be created before it can be defined as the self node.
 */
#include "replication/Mirel.NodeManager.Impl.h"

namespace Mirel {

TMirelNodeManager::TMirelNodeManager(IMirelRepositoryFactory& RepositoryFactory)
    : FRepository(RepositoryFactory.CreateRepository()) {
  Sys::Assert(FRepository != nullptr, "The repository factory made no repository");
}

TMirelNode* TMirelNodeManager::SelfNode() { return FRepository->GetSelfNode(); }

void TMirelNodeManager::DefineSelfNode(const std::string& NodeId) {
  TMirelNode* Node = FRepository->FindNode(NodeId);
  if (Node == nullptr) throw EUnknownNodeForSelfNode(NodeId);
  // The object comes from the same repository, as SetSelfNode requires.
  FRepository->SetSelfNode(Node);
}

void TMirelNodeManager::CreateNode(const std::string& NodeId) {
  auto Node = std::make_unique<TMirelNode>();
  Node->SetNodeId(NodeId);
  FRepository->AddNode(std::move(Node));  // a node it refuses is freed with it
}

}  // namespace Mirel
