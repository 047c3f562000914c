// The bytes of one answer between the worker that writes them and the daemon thread that
// sends them: a part in memory charged to a memory budget, the rest in a spill file charged
// to a disk budget. Budgets are Tavik.ByteBudget's, the file Tavik.SpillFile's; when to
// queue, wait or refuse is the exchange's (Tavik.Mhd.Adapter).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "http/Tavik.ByteBudget.h"
#include "http/Tavik.SpillFile.h"
#include "platform/Sys.Streams.h"

namespace Tavik {

// Bytes come out in the order they went in: those in memory first, then those in the spill
// file, which is made at the first byte memory cannot take and emptied whenever the reader
// has caught up. A writer thus never waits for a slow reader while either budget has room.
// Memory is charged as the capacity it grew to (or the size of bytes taken over whole), the
// file as what was written to it since it was last emptied. Not thread-safe: its holder
// guards it. Borrows the budgets, which outlive it; owns the file.
class TBodyQueue {
 public:
  TBodyQueue(TByteBudget& Memory, TByteBudget& Disk) noexcept : FMemoryShare(Memory), FDiskShare(Disk) {}
  TBodyQueue(TBodyQueue&&) noexcept = default;
  TBodyQueue& operator=(TBodyQueue&&) noexcept = default;
  TBodyQueue(const TBodyQueue&) = delete;
  TBodyQueue& operator=(const TBodyQueue&) = delete;

  // Room in memory for Bytes in all, taken from the memory budget ahead (an answer whose
  // length is declared); false, nothing taken, when the budget has none.
  [[nodiscard]] bool TryReserve(std::size_t Bytes);
  // Appends Count bytes: to memory while the bytes there stay within MemoryCap (or the
  // room reserved) and the memory budget has room, else to the spill file while the disk
  // budget has room. False, nothing appended, when neither has; raises ESpillFileError when
  // the file cannot be made or written.
  [[nodiscard]] bool TryAppend(const std::uint8_t* Data, std::size_t Count, std::size_t MemoryCap);
  // Takes over Bytes as the whole content of a queue that holds nothing: kept in memory when
  // they fit MemoryCap and the budget, else written to the spill file (and freed). False,
  // Bytes left alone, when neither budget has room; raises ESpillFileError as TryAppend.
  [[nodiscard]] bool TryAdopt(Sys::TBytes& Bytes, std::size_t MemoryCap);
  // Moves up to Max of the oldest bytes to Buffer; returns how many. Raises ESpillFileError
  // when the file cannot be read.
  std::size_t Read(std::uint8_t* Buffer, std::size_t Max);
  [[nodiscard]] std::uint64_t Unread() const noexcept { return MemoryUnread() + SpillUnread(); }
  // The whole content, when all of it is in memory and nothing was read, with its share of
  // the memory budget: for an answer the daemon sends straight from memory. The queue is
  // empty afterwards.
  [[nodiscard]] bool TryRelease(Sys::TBytes& Bytes, TBudgetShare& Share);

 private:
  [[nodiscard]] std::size_t MemoryUnread() const noexcept { return FMemory.size() - FMemoryRead; }
  [[nodiscard]] std::uint64_t SpillUnread() const noexcept { return FSpill ? FSpill->Size() - FSpillRead : 0; }
  [[nodiscard]] bool TryAppendToMemory(const std::uint8_t* Data, std::size_t Count, std::size_t MemoryCap);
  [[nodiscard]] bool TryAppendToSpill(const std::uint8_t* Data, std::size_t Count);

  Sys::TBytes FMemory;  // bytes before FMemoryRead were read
  std::size_t FMemoryRead = 0;
  TBudgetShare FMemoryShare;           // room FMemory may fill without asking again
  std::unique_ptr<TSpillFile> FSpill;  // null until memory first refused bytes
  std::uint64_t FSpillRead = 0;        // bytes of the file already read
  TBudgetShare FDiskShare;             // the file's size
};

}  // namespace Tavik
