// The zlib stream compressed block by block, on the workers of a shared pool where they are idle.
#include "http/Tavik.Compression.Parallel.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <thread>

namespace Tavik {

// Raw deflate at the default level, made once and reset for each block.
class TCompressionPool::TDeflater {
 public:
  TDeflater() {
    const int Code = deflateInit2(&FZ, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    if (Code != Z_OK) RaiseZlibError(Code);
  }
  ~TDeflater() { deflateEnd(&FZ); }
  TDeflater(const TDeflater&) = delete;
  TDeflater& operator=(const TDeflater&) = delete;

  // Input deflated after Dictionary into Output: its data, then a sync flush, or the final
  // block when it is the last.
  void Deflate(const Sys::TBytes& Dictionary, const Sys::TBytes& Input, bool Last, Sys::TBytes& Output) {
    int Code = deflateReset(&FZ);
    if (Code != Z_OK) RaiseZlibError(Code);
    if (!Dictionary.empty()) {
      Code = deflateSetDictionary(&FZ, Dictionary.data(), static_cast<uInt>(Dictionary.size()));
      if (Code != Z_OK) RaiseZlibError(Code);
    }
    FZ.next_in = const_cast<Bytef*>(Input.data());
    FZ.avail_in = static_cast<uInt>(Input.size());
    // The bound covers the data and the final block; a sync flush adds at most its marker.
    Output.resize(deflateBound(&FZ, static_cast<uLong>(Input.size())) + 16);
    const int Flush = Last ? Z_FINISH : Z_SYNC_FLUSH;
    for (std::size_t Written = 0;;) {
      FZ.next_out = Output.data() + Written;
      FZ.avail_out = static_cast<uInt>(Output.size() - Written);
      Code = deflate(&FZ, Flush);
      if (Code < 0 && Code != Z_BUF_ERROR) RaiseZlibError(Code);
      Written = Output.size() - FZ.avail_out;
      const bool Complete = Last ? Code == Z_STREAM_END : FZ.avail_in == 0 && FZ.avail_out > 0;
      if (Complete) {
        Output.resize(Written);
        return;
      }
      Output.resize(Output.size() * 2);
    }
  }

 private:
  z_stream FZ{};
};

// --- TCompressionPool ---------------------------------------------------------------------

namespace {

unsigned PoolThreads(unsigned Threads) {
  return Threads != 0 ? Threads : std::clamp(std::thread::hardware_concurrency() / 2, 1u, TCompressionPool::MaxThreads);
}

}  // namespace

TCompressionPool::TCompressionPool(unsigned Threads)
    : FThreads(PoolThreads(Threads)),
      FDeflaters([this] {
        std::vector<std::unique_ptr<TDeflater>> States;
        for (unsigned I = 0; I < FThreads; ++I) States.push_back(std::make_unique<TDeflater>());
        return States;
      }()),
      FWorkers({.BaseThreads = FThreads, .MaxThreads = FThreads}) {}

TCompressionPool::~TCompressionPool() = default;

TCompressionPool& TCompressionPool::Shared() {
  static TCompressionPool Pool;
  return Pool;
}

std::unique_ptr<TCompressionPool::TDeflater> TCompressionPool::TakeDeflater() {
  const std::lock_guard<std::mutex> Guard(FLock);
  Sys::Assert(!FDeflaters.empty(), "More compression jobs run than the pool has threads");
  std::unique_ptr<TDeflater> Deflater = std::move(FDeflaters.back());
  FDeflaters.pop_back();
  return Deflater;
}

void TCompressionPool::ReturnDeflater(std::unique_ptr<TDeflater> Deflater) noexcept {
  const std::lock_guard<std::mutex> Guard(FLock);
  FDeflaters.push_back(std::move(Deflater));  // never grows past the reserved threads' count
}

bool TCompressionPool::TryRun(TJob Job) {
  return FWorkers.TryRun([this, Job = std::move(Job)] {
    std::unique_ptr<TDeflater> Deflater = TakeDeflater();
    Job(*Deflater);  // keeps its failure in its block
    ReturnDeflater(std::move(Deflater));
  });
}

// --- TParallelCompressionStream -----------------------------------------------------------

struct TParallelCompressionStream::TBlock {
  Sys::TBytes Input;
  Sys::TBytes Dictionary;  // the input before this block, at most DictionaryBytes
  bool Last = false;       // ends the deflate data
  bool Pooled = false;     // handed to a worker
  // Set by the compressing thread before Done; read after it.
  Sys::TBytes Output;
  std::uint32_t Adler = 1;  // Adler-32 of Input
  std::exception_ptr Error;
  std::atomic<bool> Done = false;

  void Compress(TCompressionPool::TDeflater& Deflater) noexcept {
    try {
      Deflater.Deflate(Dictionary, Input, Last, Output);
      Adler = static_cast<std::uint32_t>(
          adler32(1, Input.empty() ? Z_NULL : Input.data(), static_cast<uInt>(Input.size())));
    } catch (...) {
      Error = std::current_exception();
    }
    Done.store(true, std::memory_order_release);
    Done.notify_all();
  }
};

TParallelCompressionStream::TParallelCompressionStream(Sys::TStream& Dest, unsigned MaxWorkers)
    : TParallelCompressionStream(Dest, TCompressionPool::Shared(), MaxWorkers) {}

TParallelCompressionStream::TParallelCompressionStream(Sys::TStream& Dest, TCompressionPool& Pool, unsigned MaxWorkers)
    : TWriteOnlyCompressionStream(Dest),
      FPool(Pool),
      FMaxWorkers(MaxWorkers != 0 ? std::min(MaxWorkers, Pool.Threads()) : Pool.Threads()) {
  FPending.reserve(BlockBytes);
}

// Blocks still with a worker keep themselves alive; nothing here waits for them.
TParallelCompressionStream::~TParallelCompressionStream() = default;

void TParallelCompressionStream::Compress(const std::uint8_t* Data, std::int64_t Count) {
  const std::uint8_t* In = Data;
  for (std::int64_t Left = Count; Left > 0;) {
    const auto Piece = static_cast<std::size_t>(std::min<std::int64_t>(Left, BlockBytes - FPending.size()));
    FPending.insert(FPending.end(), In, In + Piece);
    In += Piece;
    Left -= static_cast<std::int64_t>(Piece);
    if (FPending.size() == BlockBytes) Submit(false);
  }
}

void TParallelCompressionStream::Finish() {
  if (FFinished) return;
  FFinished = true;
  Submit(true);
  while (!FInFlight.empty()) WriteOldest();
  const std::uint8_t Trailer[] = {static_cast<std::uint8_t>(FAdler >> 24), static_cast<std::uint8_t>(FAdler >> 16),
                                  static_cast<std::uint8_t>(FAdler >> 8), static_cast<std::uint8_t>(FAdler)};
  FDest.WriteBuffer(Trailer, sizeof Trailer);
}

std::size_t TParallelCompressionStream::WorkersBusy() const noexcept {
  return static_cast<std::size_t>(std::count_if(FInFlight.begin(), FInFlight.end(), [](const auto& Block) {
    return Block->Pooled && !Block->Done.load(std::memory_order_acquire);
  }));
}

void TParallelCompressionStream::Submit(bool Last) {
  auto Block = std::make_shared<TBlock>();
  Block->Input.swap(FPending);
  Block->Dictionary = FDictionary;
  Block->Last = Last;
  // The dictionary of the next block: the last 32 KiB of what has been handed over.
  const std::size_t Keep = std::min(Block->Input.size(), DictionaryBytes);
  if (Keep == DictionaryBytes) FDictionary.clear();
  FDictionary.insert(FDictionary.end(), Block->Input.end() - static_cast<std::ptrdiff_t>(Keep), Block->Input.end());
  if (FDictionary.size() > DictionaryBytes)
    FDictionary.erase(FDictionary.begin(), FDictionary.end() - static_cast<std::ptrdiff_t>(DictionaryBytes));
  FPending.reserve(BlockBytes);
  FInFlight.push_back(Block);

  // The last block is compressed here: the writer would only wait for it otherwise.
  Block->Pooled = !Last && WorkersBusy() < FMaxWorkers &&
                  FPool.TryRun([Block](TCompressionPool::TDeflater& Deflater) { Block->Compress(Deflater); });
  if (Block->Pooled) {
    ++FPooledBlocks;
  } else {
    if (FOwnDeflater == nullptr) FOwnDeflater = std::make_unique<TCompressionPool::TDeflater>();
    Block->Compress(*FOwnDeflater);
    ++FOwnBlocks;
  }
  // What is ready goes out now, so that a chunked answer keeps flowing.
  while (!FInFlight.empty() && (FInFlight.front()->Done.load(std::memory_order_acquire) ||
                                FInFlight.size() > 2 * static_cast<std::size_t>(FMaxWorkers) + 1))
    WriteOldest();
}

void TParallelCompressionStream::WriteOldest() {
  const std::shared_ptr<TBlock> Block = FInFlight.front();
  Block->Done.wait(false, std::memory_order_acquire);
  FInFlight.pop_front();
  if (Block->Error) std::rethrow_exception(Block->Error);
  if (!FHeaderWritten) {
    const std::uint8_t Header[] = {0x78, 0x9C};  // deflate, 32 KiB window, default level
    FDest.WriteBuffer(Header, sizeof Header);
    FHeaderWritten = true;
  }
  if (!Block->Output.empty()) FDest.WriteBuffer(Block->Output.data(), static_cast<std::int64_t>(Block->Output.size()));
  FAdler = static_cast<std::uint32_t>(adler32_combine(FAdler, Block->Adler, static_cast<z_off_t>(Block->Input.size())));
}

}  // namespace Tavik
