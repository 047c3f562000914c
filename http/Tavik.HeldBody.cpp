// Held bodies: a stream over a body queue, and the budgets of a host that holds everything
// in memory.
#include "http/Tavik.HeldBody.h"

#include <limits>

namespace Tavik {

namespace {

// What a body held in memory only is charged to: no limit, and no disk to spill to.
TByteBudget& UnlimitedMemory() noexcept {
  static TByteBudget Budget(std::numeric_limits<std::uint64_t>::max());
  return Budget;
}

TByteBudget& NoDisk() noexcept {
  static TByteBudget Budget(0);
  return Budget;
}

}  // namespace

THeldBody::THeldBody() : THeldBody(UnlimitedMemory(), NoDisk(), std::numeric_limits<std::size_t>::max()) {}

THeldBody::THeldBody(TByteBudget& Memory, TByteBudget& Disk, std::size_t MemoryCap) noexcept
    : FQueue(Memory, Disk), FMemoryCap(MemoryCap) {}

std::int64_t THeldBody::Read(void* Buffer, std::int64_t Count) {
  if (Count <= 0) return 0;
  return static_cast<std::int64_t>(FQueue.Read(static_cast<std::uint8_t*>(Buffer), static_cast<std::size_t>(Count)));
}

std::int64_t THeldBody::Write(const void* Buffer, std::int64_t Count) {
  if (Count <= 0) return 0;
  if (!FQueue.TryAppend(static_cast<const std::uint8_t*>(Buffer), static_cast<std::size_t>(Count), FMemoryCap))
    throw EHeldBodyRefused(FWritten);
  FWritten += Count;
  return Count;
}

std::int64_t THeldBody::Seek(std::int64_t Offset, Sys::TSeekOrigin Origin) {
  return SeekNowhere(Offset, Origin, FWritten, "A held body cannot change position");
}

}  // namespace Tavik
