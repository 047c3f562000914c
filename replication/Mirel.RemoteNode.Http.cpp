#include "replication/Mirel.RemoteNode.Http.h"

#include <unordered_set>

#include "replication/Mirel.Replicator.h"
#include "replication/Mirel.Service.h"
#include "rest/server/Orvid.Client.h"

namespace Mirel {

TMirelHttpRemoteNode::TMirelHttpRemoteNode(std::string Url) : FUrl(std::move(Url)) { RegisterReplicationTypes(); }

std::unique_ptr<Orvid::TOrvidClient> TMirelHttpRemoteNode::NewClient() const {
  // A client per call: what its answers create is handed on, and it keeps nothing.
  auto Client = std::make_unique<Orvid::TOrvidClient>(&Orvid::TOrvidCorvaneModel::Get(MirelModelName));
  Client->SetUri(FUrl);
  Client->SetUserName(FUserName);
  Client->SetPassword(FPassword);
  Client->SetReturnedInstancesOwnership(Orvid::TInstanceOwnership::None);
  return Client;
}

std::string TMirelHttpRemoteNode::NodeId() { return NewClient()->GetService<IMirelReplicationService>()->NodeId(); }

std::vector<std::unique_ptr<TMirelLog>> TMirelHttpRemoteNode::GetLogEntries(std::int64_t AfterId,
                                                                            std::int32_t MaxCount) {
  Sys::Assert(MaxCount > 0 && MaxCount <= MaxBatchSize, "GetLogEntries needs a count of 1 to MaxBatchSize");
  const std::unique_ptr<Orvid::TOrvidClient> Client = NewClient();
  // Under ownership None the list and its entries are ours.
  const std::unique_ptr<Sys::TList<TMirelLog*>> List(
      Client->GetService<IMirelReplicationService>()->LogEntries(AfterId, MaxCount));
  std::vector<std::unique_ptr<TMirelLog>> Entries;
  if (List == nullptr) return Entries;
  // Each object once: an answer may name one entry twice (a reference to it).
  std::unordered_set<const TMirelLog*> Seen;
  bool Repeated = false;
  for (TMirelLog* Entry : *List)
    if (Entry != nullptr && Seen.insert(Entry).second)
      Entries.emplace_back(Entry);
    else
      Repeated = true;
  // Applied in this order and resumed after the last id: the order must be the log's.
  std::int64_t Previous = AfterId;
  if (Repeated) throw EMirelException(Sys::Format("The node at %s answered an empty or repeated log entry", FUrl));
  for (const auto& Entry : Entries) {
    if (Entry->Id() <= Previous)
      throw EMirelException(Sys::Format("The node at %s answered log entries out of order", FUrl));
    Previous = Entry->Id();
  }
  if (Entries.size() > static_cast<std::size_t>(MaxCount))
    throw EMirelException(Sys::Format("The node at %s answered more log entries than asked for", FUrl));
  return Entries;
}

void TMirelHttpRemoteNode::ApplyLogEntries(std::span<const TMirelLog* const> Entries) {
  Sys::Assert(Entries.size() <= static_cast<std::size_t>(MaxBatchSize), "ApplyLogEntries sends MaxBatchSize at most");
  if (Entries.empty()) return;
  // Sent as they stand; the list borrows them.
  Sys::TObjectList<TMirelLog> List(false);
  for (const TMirelLog* Entry : Entries) List.Add(const_cast<TMirelLog*>(Entry));
  NewClient()->GetService<IMirelReplicationService>()->ApplyLogEntries(&List);
}

}  // namespace Mirel
