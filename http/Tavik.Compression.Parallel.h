// A zlib (RFC 1950) deflate stream that compresses large bodies on several threads; the
// format, the level and the reader's work are those of TCompressionStream. Choosing an
// encoding and framing the answer are the callers'.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/Sys.Streams.h"

namespace Tavik {

// What is written is cut into blocks of BlockBytes. Each block is deflated at zlib's default
// level on its own, with the 32 KiB before it as its dictionary, and ends on a byte boundary
// (a sync flush), so the blocks' outputs joined make one zlib stream that any inflater reads,
// compressed as well as in one piece but for a few bytes a block; the trailer's Adler-32 is
// combined from the blocks'. Blocks are compressed on up to Threads worker threads of the
// stream's own, started with the first full block (a shorter body is compressed on the
// writing thread alone), and their output reaches the destination in order on the writing
// thread: the destination is borrowed and used from that thread only. At most two blocks per
// thread are in memory at once. Finish, the destructor and the failures are as in
// TCompressionStream; a worker's zlib failure is raised by the write or the Finish that meets
// its block. One writing thread at a time.
class TParallelCompressionStream final : public Sys::TStream {
 public:
  static constexpr std::size_t BlockBytes = 256 * 1024;
  static constexpr std::size_t DictionaryBytes = 32 * 1024;  // deflate's window
  static constexpr unsigned MaxThreads = 4;

  // Threads 0: the machine's cores, at most MaxThreads.
  explicit TParallelCompressionStream(Sys::TStream& Dest, unsigned Threads = 0);
  ~TParallelCompressionStream() override;
  TParallelCompressionStream(const TParallelCompressionStream&) = delete;
  TParallelCompressionStream& operator=(const TParallelCompressionStream&) = delete;

  std::int64_t Read(void* Buffer, std::int64_t Count) override;
  std::int64_t Write(const void* Buffer, std::int64_t Count) override;
  std::int64_t Seek(std::int64_t Offset, Sys::TSeekOrigin Origin) override;

  // Compresses the last block, writes every block's output and the trailer; nothing may be
  // written afterwards, and a second call does nothing.
  void Finish();
  [[nodiscard]] bool Finished() const noexcept { return FFinished; }

 private:
  struct TBlock;

  // Deflates a block into its output and its Adler-32; Compress keeps a failure in the block.
  static void Compress(TBlock& Block) noexcept;
  static void Deflate(TBlock& Block);

  // Hands the pending input over as a block: to the workers, or compressed here.
  void Submit(bool Last);
  // Writes the oldest block's output once it is compressed.
  void WriteOldest();
  void StartWorkers();
  void StopWorkers() noexcept;
  void Work();

  Sys::TStream& FDest;                            // borrowed
  unsigned FThreads;                              // workers to start with the second block
  Sys::TBytes FPending;                           // input not yet handed over, less than a block
  Sys::TBytes FDictionary;                        // the last DictionaryBytes of input handed over
  std::deque<std::shared_ptr<TBlock>> FInFlight;  // handed over, output not yet written; oldest first
  std::uint32_t FAdler = 1;                       // Adler-32 of the input handed over
  std::int64_t FTotalIn = 0;                      // bytes taken so far
  bool FHeaderWritten = false;
  bool FFinished = false;

  // Shared with the workers, under FLock.
  std::mutex FLock;
  std::condition_variable FWorkReady;          // a block waits, or the workers are to stop
  std::condition_variable FBlockDone;          // a worker finished a block
  std::deque<std::shared_ptr<TBlock>> FQueue;  // blocks no worker has taken yet
  bool FStopping = false;
  std::vector<std::thread> FWorkers;
};

}  // namespace Tavik
