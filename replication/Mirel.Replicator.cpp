/*
 * Moves log entries between this database and a remote node, one batch a call. Pulling fetches a
 * batch and applies it here; pushing reads a batch from the repository and has the remote node
 * apply it. Neither keeps a position: the returned id is the AfterId of the next call, and an
 * error leaves the caller at the old one.
 */
#include "replication/Mirel.Replicator.h"

#include <vector>

#include "replication/Mirel.EntryWriter.h"
#include "replication/Mirel.RemoteNode.h"
#include "replication/Mirel.Repository.h"

namespace Mirel {

namespace {

std::string KindName(TMirelChangeKind Kind) {
  switch (Kind) {
    case TMirelChangeKind::Insert: return "insert";
    case TMirelChangeKind::Update: return "update";
    case TMirelChangeKind::Delete: return "delete";
    case TMirelChangeKind::ItemAdd: return "item add";
    case TMirelChangeKind::ItemRemove: return "item remove";
  }
  return "kind " + std::to_string(static_cast<std::int32_t>(Kind));
}

}  // namespace

void ApplyLogEntries(std::span<const TMirelLog* const> Entries,
                     const std::shared_ptr<Corvane::IDBConnection>& Connection, Corvane::TMappingExplorer& Explorer) {
  // Dropped without commit, the transaction rolls back.
  const std::shared_ptr<Corvane::IDBTransaction> Transaction = Connection->BeginTransaction();
  for (const TMirelLog* Entry : Entries) {
    Sys::Assert(Entry != nullptr, "ApplyLogEntries needs entries");
    try {
      // Each entry gets its own writer on the connection that holds the transaction, so it builds
      // on what the entries before it wrote.
      TMirelEntryWriter Writer(*Entry, Connection, Explorer);
      Writer.Write();
    } catch (const std::exception& E) {
      // Leaves the function before Commit, so entries already written in this batch are undone
      // too. A failed insert of class X is described as "insert of X".
      throw EMirelEntryNotApplied(Entry->Id(), KindName(Entry->ChangeKind()) + " of " + Entry->EntityClass(), E.what());
    }
  }
  Transaction->Commit();
}

std::int64_t PullLogEntries(IMirelRemoteNode& Remote, std::int64_t AfterId,
                            const std::shared_ptr<Corvane::IDBConnection>& Connection,
                            Corvane::TMappingExplorer& Explorer, std::int32_t BatchSize) {
  Sys::Assert(BatchSize > 0 && BatchSize <= MaxBatchSize, "PullLogEntries needs a batch size of 1 to MaxBatchSize");
  const std::vector<std::unique_ptr<TMirelLog>> Entries = Remote.GetLogEntries(AfterId, BatchSize);
  if (Entries.empty()) return AfterId;
  std::vector<const TMirelLog*> Batch;
  Batch.reserve(Entries.size());
  for (const auto& Entry : Entries) Batch.push_back(Entry.get());
  ApplyLogEntries(Batch, Connection, Explorer);
  // Reached only when the whole batch was applied. With AfterId 40 and entries 41, 43 and 44 the
  // result is 44; gaps between ids do not matter.
  return Entries.back()->Id();
}

std::int64_t PushLogEntries(IMirelRepository& Repository, IMirelRemoteNode& Remote, std::int64_t AfterId,
                            std::int32_t BatchSize) {
  Sys::Assert(BatchSize > 0 && BatchSize <= MaxBatchSize, "PushLogEntries needs a batch size of 1 to MaxBatchSize");
  const std::vector<TMirelLog*> Entries = Repository.GetLogEntries(AfterId, BatchSize);
  if (Entries.empty()) return AfterId;
  Remote.ApplyLogEntries(std::vector<const TMirelLog*>(Entries.begin(), Entries.end()));
  return Entries.back()->Id();
}

}  // namespace Mirel
