// The body queue: bytes come out in order across memory and the spill file whatever the
// budgets grant, each budget is charged only while bytes wait, and a queue that holds
// everything in memory hands it over whole.
#include "http/Tavik.BodyQueue.h"

#include <gtest/gtest.h>

#include <string>

#include "TextPattern.h"

namespace Tavik {
namespace {

using Testing::Pattern;

bool Append(TBodyQueue& Queue, const std::string& Text, std::size_t MemoryCap) {
  return Queue.TryAppend(reinterpret_cast<const std::uint8_t*>(Text.data()), Text.size(), MemoryCap);
}

std::string ReadAll(TBodyQueue& Queue, std::size_t Piece) {
  std::string Got;
  std::string Buffer(Piece, '\0');
  while (const std::size_t N = Queue.Read(reinterpret_cast<std::uint8_t*>(Buffer.data()), Piece))
    Got.append(Buffer, 0, N);
  return Got;
}

// Writes of 40 KiB against a 64 KiB memory cap, read in 24 KiB pieces now and then: memory
// takes what fits, the file the rest, and memory is asked again only once the file is
// drained. Every byte comes out once, in order.
TEST(BodyQueue, BytesKeepTheirOrderAcrossMemoryAndFile) {
  TByteBudget Memory(1 << 20);
  TByteBudget Disk(8 << 20);
  std::string Got;
  std::size_t Written = 0;
  {
    TBodyQueue Queue(Memory, Disk);
    std::string Buffer(24 * 1024, '\0');
    for (int Round = 0; Round < 40; ++Round) {
      ASSERT_TRUE(Append(Queue, Pattern(Written, 40 * 1024), 64 * 1024));
      Written += 40 * 1024;
      for (int Read = 0; Read < Round % 3; ++Read)
        Got.append(Buffer, 0, Queue.Read(reinterpret_cast<std::uint8_t*>(Buffer.data()), Buffer.size()));
      EXPECT_LE(Memory.Used(), 64u * 1024);
    }
    EXPECT_GT(Disk.Peak(), 0u) << "the reader fell behind: bytes spilled";
    Got += ReadAll(Queue, 10000);
    EXPECT_EQ(Disk.Used(), 0u) << "a drained file gives its blocks back";
  }
  EXPECT_EQ(Got.size(), Written);
  EXPECT_TRUE(Got == Pattern(0, Written));
  EXPECT_EQ(Memory.Used(), 0u);
}

// What each budget grants decides where bytes go, and whether they go at all.
TEST(BodyQueue, BudgetsDecideWhereBytesGo) {
  struct TCase {
    const char* Why;
    std::uint64_t MemoryLimit;
    std::uint64_t DiskLimit;
    std::size_t Size;
    bool Taken;
    bool Spilled;
  };
  const TCase Cases[] = {
      {"memory has room", 1 << 20, 0, 100000, true, false},
      {"a large share leaves the reserve alone", 1 << 20, 4 << 20, 900000, true, true},
      {"neither has room", 64 * 1024, 64 * 1024, 100000, false, false},
      {"a small share may use the reserve", 300 * 1024, 0, 250 * 1024, true, false},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Why);
    TByteBudget Memory(C.MemoryLimit);
    TByteBudget Disk(C.DiskLimit);
    TBodyQueue Queue(Memory, Disk);
    const std::string Text = Pattern(0, C.Size);
    EXPECT_EQ(Append(Queue, Text, 1 << 20), C.Taken);
    EXPECT_EQ(Disk.Used() > 0, C.Spilled);
    EXPECT_EQ(ReadAll(Queue, 4096), C.Taken ? Text : std::string());
  }
}

// Bytes taken over whole stay in memory and are handed back with their charge when they
// fit; past the cap they go to the file, and the caller's memory is freed.
TEST(BodyQueue, BytesTakenOverWhole) {
  TByteBudget Memory(1 << 20);
  TByteBudget Disk(1 << 20);
  const std::string Text = Pattern(0, 200000);
  {
    TBodyQueue Queue(Memory, Disk);
    Sys::TBytes Bytes(Text.begin(), Text.end());
    ASSERT_TRUE(Queue.TryAdopt(Bytes, 256 * 1024));
    EXPECT_TRUE(Bytes.empty());
    Sys::TBytes Whole;
    TBudgetShare Share;
    ASSERT_TRUE(Queue.TryRelease(Whole, Share));
    EXPECT_EQ(std::string(Whole.begin(), Whole.end()), Text);
    EXPECT_EQ(Memory.Used(), Text.size()) << "the charge goes with the bytes";
    EXPECT_EQ(Queue.Unread(), 0u);
  }
  EXPECT_EQ(Memory.Used(), 0u);
  TBodyQueue Spilled(Memory, Disk);
  Sys::TBytes Bytes(Text.begin(), Text.end());
  ASSERT_TRUE(Spilled.TryAdopt(Bytes, 100000));
  EXPECT_EQ(Bytes.capacity(), 0u);
  EXPECT_EQ(Disk.Used(), Text.size());
  Sys::TBytes Whole;
  TBudgetShare Share;
  EXPECT_FALSE(Spilled.TryRelease(Whole, Share)) << "bytes on disk are read back, not handed over";
  EXPECT_EQ(ReadAll(Spilled, 7000), Text);
}

}  // namespace
}  // namespace Tavik
