// The body queue: memory first, the spill file after it, each charged to its budget.
#include "http/Tavik.BodyQueue.h"

#include <algorithm>
#include <cstring>

namespace Tavik {

namespace {

// Memory of a queue that was drained is kept for the next bytes up to this much; larger
// room (of an answer reserved whole) goes back to the budget.
constexpr std::size_t KeptMemoryBytes = TByteBudget::SmallShareBytes;

}  // namespace

bool TBodyQueue::TryReserve(std::size_t Bytes) {
  if (Bytes <= FMemoryShare.Bytes()) return true;
  if (!FMemoryShare.TryGrow(Bytes - FMemoryShare.Bytes())) return false;
  FMemory.reserve(Bytes);
  return true;
}

bool TBodyQueue::TryAppendToMemory(const std::uint8_t* Data, std::size_t Count, std::size_t MemoryCap) {
  // Memory takes bytes only while none wait in the file: they must come out first.
  if (SpillUnread() > 0) return false;
  // Move the unread bytes to the front only when that copies no more than was read, so
  // that each byte is moved a bounded number of times.
  if (FMemoryRead > 0 && FMemoryRead >= MemoryUnread()) {
    FMemory.erase(FMemory.begin(), FMemory.begin() + static_cast<std::ptrdiff_t>(FMemoryRead));
    FMemoryRead = 0;
  }
  const std::size_t Room = static_cast<std::size_t>(FMemoryShare.Bytes());
  if (Count > Room - std::min(Room, FMemory.size())) {
    const std::size_t Cap = std::max(MemoryCap, Room);
    if (FMemory.size() > Cap || Count > Cap - FMemory.size()) return false;
    const std::size_t Needed = FMemory.size() + Count;
    // Doubling keeps appends cheap; the exact need is asked for when the double is refused.
    const std::size_t Doubled = std::min(Cap, std::max(Needed, 2 * Room));
    if (!FMemoryShare.TryGrow(Doubled - Room) && !FMemoryShare.TryGrow(Needed - Room)) return false;
    FMemory.reserve(static_cast<std::size_t>(FMemoryShare.Bytes()));
  }
  FMemory.insert(FMemory.end(), Data, Data + Count);
  return true;
}

bool TBodyQueue::TryAppendToSpill(const std::uint8_t* Data, std::size_t Count) {
  if (!FDiskShare.TryGrow(Count)) return false;
  try {
    if (!FSpill) FSpill = std::make_unique<TSpillFile>();
    FSpill->Append(Data, Count);
  } catch (...) {
    FDiskShare.Shrink(Count);
    throw;
  }
  return true;
}

bool TBodyQueue::TryAppend(const std::uint8_t* Data, std::size_t Count, std::size_t MemoryCap) {
  if (Count == 0) return true;
  return TryAppendToMemory(Data, Count, MemoryCap) || TryAppendToSpill(Data, Count);
}

bool TBodyQueue::TryAdopt(Sys::TBytes& Bytes, std::size_t MemoryCap) {
  Sys::Assert(Unread() == 0, "Bytes are taken over whole only by an empty body queue");
  FMemory = Sys::TBytes();
  FMemoryRead = 0;
  FMemoryShare.Release();
  if (Bytes.size() <= MemoryCap && FMemoryShare.TryGrow(Bytes.size())) {
    FMemory = std::move(Bytes);
    Bytes.clear();
    return true;
  }
  if (!TryAppendToSpill(Bytes.data(), Bytes.size())) return false;
  Sys::TBytes().swap(Bytes);
  return true;
}

std::size_t TBodyQueue::Read(std::uint8_t* Buffer, std::size_t Max) {
  std::size_t Done = std::min(Max, MemoryUnread());
  if (Done > 0) {
    std::memcpy(Buffer, FMemory.data() + FMemoryRead, Done);
    FMemoryRead += Done;
  }
  if (MemoryUnread() == 0 && !FMemory.empty()) {
    FMemory.clear();
    FMemoryRead = 0;
    if (FMemory.capacity() > KeptMemoryBytes) {
      Sys::TBytes().swap(FMemory);
      FMemoryShare.Release();
    }
  }
  const auto FromFile = static_cast<std::size_t>(std::min<std::uint64_t>(Max - Done, SpillUnread()));
  if (FromFile > 0) {
    FSpill->ReadAt(FSpillRead, Buffer + Done, FromFile);
    FSpillRead += FromFile;
    Done += FromFile;
    if (SpillUnread() == 0) {
      // Caught up: the file starts again empty, and its blocks go back to the budget.
      FSpill->Clear();
      FSpillRead = 0;
      FDiskShare.Release();
    }
  }
  return Done;
}

bool TBodyQueue::TryRelease(Sys::TBytes& Bytes, TBudgetShare& Share) {
  if (SpillUnread() > 0 || FMemoryRead > 0) return false;
  Bytes = std::move(FMemory);
  Share = std::move(FMemoryShare);
  FMemory.clear();
  return true;
}

}  // namespace Tavik
