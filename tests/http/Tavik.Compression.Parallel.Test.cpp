// The block-parallel zlib stream: whatever the body's size, the write sizes and the number
// of threads, zlib's own inflater reads back exactly what was written, the stream is one
// zlib stream of the default level, it compresses about as well as one piece does, a busy
// pool leaves the work to the writer, and a stream dropped unfinished neither hangs nor
// writes a trailer.
#include "http/Tavik.Compression.Parallel.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "http/Tavik.Compression.Stream.h"

namespace Tavik {
namespace {

constexpr std::size_t Block = TParallelCompressionStream::BlockBytes;

// The zlib stream inflated, checked to end exactly at the end of the bytes.
Sys::TBytes Inflate(const Sys::TBytes& Compressed) {
  z_stream Z{};
  EXPECT_EQ(inflateInit(&Z), Z_OK);
  Sys::TBytes Out;
  Z.next_in = const_cast<Bytef*>(Compressed.data());
  Z.avail_in = static_cast<uInt>(Compressed.size());
  std::uint8_t Buffer[65536];
  int Code = Z_OK;
  while (Code == Z_OK) {
    Z.next_out = Buffer;
    Z.avail_out = sizeof Buffer;
    Code = inflate(&Z, Z_NO_FLUSH);
    Out.insert(Out.end(), Buffer, Buffer + (sizeof Buffer - Z.avail_out));
  }
  EXPECT_EQ(Code, Z_STREAM_END) << "the stream must be complete and its Adler-32 right";
  EXPECT_EQ(Z.avail_in, 0u) << "nothing may follow the stream";
  inflateEnd(&Z);
  return Out;
}

// Rows of a table as a database answer holds them: repetitive, with a counter in them, so
// matches reach across block boundaries and a wrong dictionary would show.
Sys::TBytes Body(std::size_t Size) {
  Sys::TBytes Bytes;
  Bytes.reserve(Size);
  for (std::uint32_t Row = 0; Bytes.size() < Size; ++Row) {
    const std::string Line =
        "customer " + std::to_string(Row * 7919 % 100003) + ";city " + std::to_string(Row % 5) + "\n";
    Bytes.insert(Bytes.end(), Line.begin(), Line.end());
  }
  Bytes.resize(Size);
  return Bytes;
}

Sys::TBytes Compressed(const Sys::TBytes& Input, unsigned Threads, std::size_t WriteBytes) {
  Sys::TBytesStream Out;
  TParallelCompressionStream Zip(Out, Threads);
  for (std::size_t At = 0; At < Input.size(); At += WriteBytes)
    Zip.WriteBuffer(Input.data() + At, static_cast<std::int64_t>(std::min(WriteBytes, Input.size() - At)));
  EXPECT_EQ(Zip.Position(), static_cast<std::int64_t>(Input.size()));
  Zip.Finish();
  Zip.Finish();  // a second call does nothing
  EXPECT_TRUE(Zip.Finished());
  return Out.Bytes();
}

TEST(ParallelCompression, InflatesToTheInputWhateverTheSizes) {
  struct TCase {
    std::size_t Size;
    unsigned Threads;
    std::size_t WriteBytes;
    const char* Why;
  };
  const TCase Cases[] = {
      {0, 4, 1, "an empty body is a complete stream"},
      {1000, 4, 1000, "shorter than a block: compressed on the writing thread"},
      {Block, 4, Block, "exactly one block, then an empty last one"},
      {Block + 1, 4, 7, "one byte into the second block, in odd writes"},
      {5 * Block + 12345, 4, 100000, "many blocks, writes across their boundaries"},
      {12 * Block, 2, 3 * Block, "more blocks than may wait in memory, writes of several blocks"},
      {3 * Block + 5, 1, 65536, "one worker"},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Why);
    const Sys::TBytes Input = Body(C.Size);
    const Sys::TBytes Output = Compressed(Input, C.Threads, C.WriteBytes);
    ASSERT_GE(Output.size(), 2u);
    EXPECT_EQ(Output[0], 0x78);  // deflate with a 32 KiB window,
    EXPECT_EQ(Output[1], 0x9C);  // the default level
    EXPECT_EQ(Inflate(Output), Input);
  }
}

TEST(ParallelCompression, SameBytesOnAnyThreadsAndAboutTheSizeOfOnePiece) {
  const Sys::TBytes Input = Body(6 * Block + 999);
  const Sys::TBytes Parallel = Compressed(Input, 4, 65536);
  EXPECT_EQ(Compressed(Input, 1, 4096), Parallel) << "the blocks do not depend on the threads";
  Sys::TBytesStream Whole;
  TCompressionStream Zip(Whole);
  Zip.WriteBuffer(Input.data(), static_cast<std::int64_t>(Input.size()));
  Zip.Finish();
  EXPECT_LT(Parallel.size(), Whole.Bytes().size() * 102 / 100) << "the dictionaries keep the ratio";
}

// A busy pool is not waited for: the writer compresses every block itself, into the same
// bytes; once a worker is idle again the stream hands blocks to it.
TEST(ParallelCompression, ABusyPoolLeavesTheBlocksToTheWriter) {
  TCompressionPool Pool(1);
  std::latch Release(1);
  const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!Pool.TryRun([&](TCompressionPool::TDeflater&) { Release.wait(); })) {  // the worker may not wait yet
    ASSERT_LT(std::chrono::steady_clock::now(), Deadline) << "the pool's worker never became idle";
    std::this_thread::yield();
  }
  EXPECT_FALSE(Pool.TryRun([](TCompressionPool::TDeflater&) {})) << "no idle worker: no job taken";

  const Sys::TBytes Input = Body(4 * Block + 10);
  const Sys::TBytes Expected = Compressed(Input, 4, Block);
  Sys::TBytesStream Out;
  TParallelCompressionStream Busy(Out, Pool);
  Busy.WriteBuffer(Input.data(), static_cast<std::int64_t>(Input.size()));
  Busy.Finish();
  EXPECT_EQ(Busy.PooledBlocks(), 0u);
  EXPECT_EQ(Busy.OwnBlocks(), 5u);
  EXPECT_EQ(Out.Bytes(), Expected);

  Release.count_down();
  Sys::TBytesStream Again;
  TParallelCompressionStream Idle(Again, Pool);
  while (Idle.PooledBlocks() == 0) {  // the worker comes back between two blocks
    ASSERT_LT(std::chrono::steady_clock::now(), Deadline) << "the released worker never took a block";
    Idle.WriteBuffer(Input.data(), static_cast<std::int64_t>(Block));
  }
  Idle.Finish();
  EXPECT_EQ(Inflate(Again.Bytes()).size(), (Idle.PooledBlocks() + Idle.OwnBlocks() - 1) * Block);
}

// Many answers at once share the pool's threads and each still gets its own bytes.
TEST(ParallelCompression, ConcurrentStreamsShareTheBoundedPool) {
  TCompressionPool Pool(2);
  EXPECT_EQ(Pool.Threads(), 2u);
  const Sys::TBytes Input = Body(6 * Block + 77);
  const Sys::TBytes Expected = Compressed(Input, 1, Block);
  std::vector<Sys::TBytes> Outputs(8);
  std::vector<std::thread> Writers;
  for (Sys::TBytes& Output : Outputs)
    Writers.emplace_back([&] {
      Sys::TBytesStream Out;
      TParallelCompressionStream Zip(Out, Pool);
      for (std::size_t At = 0; At < Input.size(); At += 100000)
        Zip.WriteBuffer(Input.data() + At, static_cast<std::int64_t>(std::min<std::size_t>(100000, Input.size() - At)));
      Zip.Finish();
      Output = Out.Bytes();
    });
  for (std::thread& Writer : Writers) Writer.join();
  for (const Sys::TBytes& Output : Outputs) EXPECT_EQ(Output, Expected);
}

TEST(ParallelCompression, AStreamDroppedUnfinishedWritesNoTrailer) {
  const Sys::TBytes Input = Body(9 * Block);
  Sys::TBytesStream Out;
  {
    TParallelCompressionStream Zip(Out, 4);
    Zip.WriteBuffer(Input.data(), static_cast<std::int64_t>(Input.size()));
  }  // workers stop; nothing hangs
  EXPECT_LT(Out.Bytes().size(), Compressed(Input, 4, Block).size());
  EXPECT_THROW((void)TParallelCompressionStream(Out).Read(nullptr, 1), Sys::EStreamError);
}

}  // namespace
}  // namespace Tavik
