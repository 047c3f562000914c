// The zlib stream compressed block by block on worker threads.
#include "http/Tavik.Compression.Parallel.h"

#include <zlib.h>

#include <algorithm>
#include <exception>
#include <string>

#include "http/Tavik.Compression.Stream.h"

namespace Tavik {

struct TParallelCompressionStream::TBlock {
  Sys::TBytes Input;
  Sys::TBytes Dictionary;  // the input before this block, at most DictionaryBytes
  bool Last = false;       // ends the deflate data
  // Set by the compressing thread, read after Done under the stream's lock.
  Sys::TBytes Output;
  std::uint32_t Adler = 1;  // Adler-32 of Input
  std::exception_ptr Error;
  bool Done = false;
};

namespace {

[[noreturn]] void ZlibFailed(int Code) { throw ECompressionError(std::string(zError(Code))); }

}  // namespace

void TParallelCompressionStream::Compress(TBlock& Block) noexcept {
  try {
    Deflate(Block);
  } catch (...) {
    Block.Error = std::current_exception();
  }
}

// Raw deflate of one block at the default level: its data, then a sync flush, or the final
// block when it is the last.
void TParallelCompressionStream::Deflate(TBlock& Block) {
  z_stream Z{};
  int Code = deflateInit2(&Z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  if (Code != Z_OK) ZlibFailed(Code);
  struct TEnd {
    z_stream& Z;
    ~TEnd() { deflateEnd(&Z); }
  } End{Z};
  if (!Block.Dictionary.empty()) {
    Code = deflateSetDictionary(&Z, Block.Dictionary.data(), static_cast<uInt>(Block.Dictionary.size()));
    if (Code != Z_OK) ZlibFailed(Code);
  }
  Z.next_in = Block.Input.data();
  Z.avail_in = static_cast<uInt>(Block.Input.size());
  // The bound covers the data and the final block; a sync flush adds at most its marker.
  Block.Output.resize(deflateBound(&Z, static_cast<uLong>(Block.Input.size())) + 16);
  const int Flush = Block.Last ? Z_FINISH : Z_SYNC_FLUSH;
  for (std::size_t Written = 0;;) {
    Z.next_out = Block.Output.data() + Written;
    Z.avail_out = static_cast<uInt>(Block.Output.size() - Written);
    Code = deflate(&Z, Flush);
    if (Code < 0 && Code != Z_BUF_ERROR) ZlibFailed(Code);
    Written = Block.Output.size() - Z.avail_out;
    const bool Complete = Block.Last ? Code == Z_STREAM_END : Z.avail_in == 0 && Z.avail_out > 0;
    if (Complete) {
      Block.Output.resize(Written);
      break;
    }
    Block.Output.resize(Block.Output.size() * 2);
  }
  Block.Adler = static_cast<std::uint32_t>(
      adler32(1, Block.Input.empty() ? Z_NULL : Block.Input.data(), static_cast<uInt>(Block.Input.size())));
}

TParallelCompressionStream::TParallelCompressionStream(Sys::TStream& Dest, unsigned Threads)
    : FDest(Dest), FThreads(Threads != 0 ? Threads : std::clamp(std::thread::hardware_concurrency(), 1u, MaxThreads)) {
  FPending.reserve(BlockBytes);
}

TParallelCompressionStream::~TParallelCompressionStream() { StopWorkers(); }

std::int64_t TParallelCompressionStream::Read(void*, std::int64_t) {
  throw Sys::EStreamError("A compression stream cannot be read");
}

std::int64_t TParallelCompressionStream::Seek(std::int64_t Offset, Sys::TSeekOrigin Origin) {
  if (Offset == 0 && Origin == Sys::TSeekOrigin::soCurrent) return FTotalIn;
  throw Sys::EStreamError("A compression stream cannot change position");
}

std::int64_t TParallelCompressionStream::Write(const void* Buffer, std::int64_t Count) {
  if (Count <= 0) return 0;
  Sys::Assert(!FFinished, "Compression stream written after Finish");
  const auto* In = static_cast<const std::uint8_t*>(Buffer);
  for (std::int64_t Left = Count; Left > 0;) {
    const auto Piece = static_cast<std::size_t>(std::min<std::int64_t>(Left, BlockBytes - FPending.size()));
    FPending.insert(FPending.end(), In, In + Piece);
    In += Piece;
    Left -= static_cast<std::int64_t>(Piece);
    if (FPending.size() == BlockBytes) Submit(false);
  }
  FTotalIn += Count;
  return Count;
}

void TParallelCompressionStream::Finish() {
  if (FFinished) return;
  FFinished = true;
  Submit(true);
  while (!FInFlight.empty()) WriteOldest();
  StopWorkers();
  const std::uint8_t Trailer[] = {static_cast<std::uint8_t>(FAdler >> 24), static_cast<std::uint8_t>(FAdler >> 16),
                                  static_cast<std::uint8_t>(FAdler >> 8), static_cast<std::uint8_t>(FAdler)};
  FDest.WriteBuffer(Trailer, sizeof Trailer);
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
  if (Last && FWorkers.empty()) {
    // A body of one block, or the rest after the workers: no thread to start for it.
    Compress(*Block);
    Block->Done = true;
    return;
  }
  if (FWorkers.empty()) StartWorkers();
  {
    const std::lock_guard<std::mutex> Guard(FLock);
    FQueue.push_back(std::move(Block));
  }
  FWorkReady.notify_one();
  while (FInFlight.size() > 2 * FThreads) WriteOldest();
}

void TParallelCompressionStream::WriteOldest() {
  const std::shared_ptr<TBlock> Block = FInFlight.front();
  {
    std::unique_lock<std::mutex> Guard(FLock);
    FBlockDone.wait(Guard, [&] { return Block->Done; });
  }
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

void TParallelCompressionStream::StartWorkers() {
  FWorkers.reserve(FThreads);
  for (unsigned I = 0; I < FThreads; ++I) FWorkers.emplace_back([this] { Work(); });
}

void TParallelCompressionStream::StopWorkers() noexcept {
  {
    const std::lock_guard<std::mutex> Guard(FLock);
    FStopping = true;
  }
  FWorkReady.notify_all();
  for (std::thread& Worker : FWorkers) Worker.join();
  FWorkers.clear();
}

void TParallelCompressionStream::Work() {
  for (;;) {
    std::shared_ptr<TBlock> Block;
    {
      std::unique_lock<std::mutex> Guard(FLock);
      FWorkReady.wait(Guard, [&] { return FStopping || !FQueue.empty(); });
      if (FStopping) return;  // Finish has written everything, or the stream is dropped unfinished
      Block = std::move(FQueue.front());
      FQueue.pop_front();
    }
    Compress(*Block);
    {
      const std::lock_guard<std::mutex> Guard(FLock);
      Block->Done = true;
    }
    FBlockDone.notify_all();
  }
}

}  // namespace Tavik
