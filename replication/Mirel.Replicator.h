// The replication process of the replication core, one batch at a time: applying a batch
// of log entries to a database, pulling the entries of a remote node into this database
// and pushing this database's entries to a remote node. Which entries a node has taken
// already (the AfterId of the next call) is the caller's to keep.
//
//   std::int64_t Done = Stored;  // the last entry of Remote applied here
//   for (std::int64_t Next; (Next = PullLogEntries(Remote, Done, Connection, Explorer)) != Done;)
//     Done = Next;
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "orm/core/Corvane.Drivers.Interfaces.h"
#include "replication/Mirel.Entities.h"

namespace Corvane {
class TMappingExplorer;
}

namespace Mirel {

class IMirelRemoteNode;
class IMirelRepository;

// An entry of a batch that could not be applied; the batch was rolled back.
SYS_DECLARE_EXCEPTION_MSG(EMirelEntryNotApplied, EMirelException, "Log entry %d (%s) could not be applied: %s");

// Entries per batch when the caller names no other number, and the most that one call to
// a remote node sends or asks for.
inline constexpr std::int32_t DefaultBatchSize = 500;
inline constexpr std::int32_t MaxBatchSize = 1000;

// Applies Entries in their order to the database behind Connection with the entry writer,
// all in one transaction (a savepoint inside one the connection has open): all or none.
// EMirelEntryNotApplied names the first entry that failed and why.
void ApplyLogEntries(std::span<const TMirelLog* const> Entries,
                     const std::shared_ptr<Corvane::IDBConnection>& Connection, Corvane::TMappingExplorer& Explorer);

// Applies here, as ApplyLogEntries does, the next entries of Remote after AfterId, at most
// BatchSize of them; the id of the last entry applied, or AfterId when Remote had none.
[[nodiscard]] std::int64_t PullLogEntries(IMirelRemoteNode& Remote, std::int64_t AfterId,
                                          const std::shared_ptr<Corvane::IDBConnection>& Connection,
                                          Corvane::TMappingExplorer& Explorer,
                                          std::int32_t BatchSize = DefaultBatchSize);

// Has Remote apply the next entries of this database after AfterId (read from Repository),
// at most BatchSize of them; the id of the last entry sent, or AfterId when there was none.
[[nodiscard]] std::int64_t PushLogEntries(IMirelRepository& Repository, IMirelRemoteNode& Remote, std::int64_t AfterId,
                                          std::int32_t BatchSize = DefaultBatchSize);

}  // namespace Mirel
