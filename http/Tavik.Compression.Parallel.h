// A zlib (RFC 1950) deflate stream that compresses large bodies on several threads; the
// format, the level and the reader's work are those of TCompressionStream. Choosing an
// encoding and framing the answer are the callers'.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "http/Tavik.Compression.Stream.h"
#include "platform/Sys.Streams.h"
#include "platform/Sys.ThreadPool.h"

namespace Tavik {

// Worker threads that compress blocks for every TParallelCompressionStream of the process
// (Shared) or of a test. A block is handed over only to a worker that is idle, never queued
// behind others: when all are busy the writer compresses it itself, so however many answers
// compress at once the pool adds at most its own threads, and a busy server falls back to
// one thread per answer. The threads are a Sys::TThreadPool of a fixed size; each job borrows
// one of the pool's zlib states, made with the pool and reused from job to job (there are as
// many as threads, so a running job always finds one). Workers start with the pool and stop
// with it (after their job).
class TCompressionPool {
 public:
  // A zlib state a job borrows for its run.
  class TDeflater;
  using TJob = std::function<void(TDeflater&)>;

  static constexpr unsigned MaxThreads = 4;

  // Threads 0: half the machine's cores, at least one and at most MaxThreads. Raises
  // Sys::EThreadStartError when a thread cannot start.
  explicit TCompressionPool(unsigned Threads = 0);
  ~TCompressionPool();
  TCompressionPool(const TCompressionPool&) = delete;
  TCompressionPool& operator=(const TCompressionPool&) = delete;

  // The process's pool, made on first use.
  [[nodiscard]] static TCompressionPool& Shared();

  // Runs Job on an idle worker and returns true; false, and nothing run, when none is idle.
  [[nodiscard]] bool TryRun(TJob Job);
  [[nodiscard]] unsigned Threads() const noexcept { return FThreads; }

 private:
  [[nodiscard]] std::unique_ptr<TDeflater> TakeDeflater();
  void ReturnDeflater(std::unique_ptr<TDeflater> Deflater) noexcept;

  const unsigned FThreads;
  std::mutex FLock;
  std::vector<std::unique_ptr<TDeflater>> FDeflaters;  // those no job holds now; guarded by FLock
  Sys::TThreadPool FWorkers;                           // last: its workers end before the states go
};

// What is written is cut into blocks of BlockBytes. Each block is deflated at zlib's default
// level on its own, with the 32 KiB before it as its dictionary, and ends on a byte boundary
// (a sync flush), so the blocks' outputs joined make one zlib stream that any inflater reads,
// compressed as well as in one piece but for a few bytes a block; the trailer's Adler-32 is
// combined from the blocks'. Blocks go to idle workers of a pool (the shared one unless one is
// given), at most MaxWorkers of them at once, and are compressed on the writing thread when no
// worker is idle (a body of one block always is); their output reaches the destination in
// order on the writing thread: the destination is borrowed and used from that thread only. At
// most 2 * MaxWorkers + 1 blocks are in memory at once. Finish, the destructor and the failures
// are as in TCompressionStream; a worker's zlib failure is raised by the write or the Finish
// that meets its block. One writing thread at a time.
class TParallelCompressionStream final : public TWriteOnlyCompressionStream {
 public:
  static constexpr std::size_t BlockBytes = 256 * 1024;
  static constexpr std::size_t DictionaryBytes = 32 * 1024;  // deflate's window

  // MaxWorkers 0: as many as the pool has; 1 or more: at most that many of its workers.
  explicit TParallelCompressionStream(Sys::TStream& Dest, unsigned MaxWorkers = 0);
  TParallelCompressionStream(Sys::TStream& Dest, TCompressionPool& Pool, unsigned MaxWorkers = 0);
  ~TParallelCompressionStream() override;
  TParallelCompressionStream(const TParallelCompressionStream&) = delete;
  TParallelCompressionStream& operator=(const TParallelCompressionStream&) = delete;

  // Compresses the last block, writes every block's output and the trailer.
  void Finish() override;
  [[nodiscard]] bool Finished() const noexcept override { return FFinished; }
  // Blocks compressed so far by pool workers, and on the writing thread.
  [[nodiscard]] std::size_t PooledBlocks() const noexcept { return FPooledBlocks; }
  [[nodiscard]] std::size_t OwnBlocks() const noexcept { return FOwnBlocks; }

 private:
  struct TBlock;

  void Compress(const std::uint8_t* Data, std::int64_t Count) override;
  // Hands the pending input over as a block: to an idle worker, or compressed here.
  void Submit(bool Last);
  // Writes the oldest block's output once it is compressed.
  void WriteOldest();
  [[nodiscard]] std::size_t WorkersBusy() const noexcept;

  TCompressionPool& FPool;                                    // borrowed
  unsigned FMaxWorkers;                                       // pool workers this stream may occupy at once
  std::unique_ptr<TCompressionPool::TDeflater> FOwnDeflater;  // for blocks compressed here; made on need
  Sys::TBytes FPending;                                       // input not yet handed over, less than a block
  Sys::TBytes FDictionary;                                    // the last DictionaryBytes of input handed over
  std::deque<std::shared_ptr<TBlock>> FInFlight;              // handed over, output not yet written; oldest first
  std::uint32_t FAdler = 1;                                   // Adler-32 of the input handed over
  std::size_t FPooledBlocks = 0;
  std::size_t FOwnBlocks = 0;
  bool FHeaderWritten = false;
  bool FFinished = false;
};

}  // namespace Tavik
