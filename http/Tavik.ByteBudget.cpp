// Byte budgets and shares: a counter compared without overflow, and its high-water mark.
#include "http/Tavik.ByteBudget.h"

#include <algorithm>
#include <limits>

namespace Tavik {

bool TByteBudget::TryTake(std::uint64_t Bytes, bool Small) noexcept {
  const std::uint64_t Room = Small ? FLimit : FLimit - FReserve;
  std::uint64_t Used = FUsed.load(std::memory_order_relaxed);
  do {
    // With a limit of 400 and 260 used, 50 more fit a small share (260 <= 350) but not a larger
    // one (260 > 300 - 50).
    if (Bytes > Room || Used > Room - Bytes) return false;
  } while (!FUsed.compare_exchange_weak(Used, Used + Bytes, std::memory_order_relaxed));
  const std::uint64_t Now = Used + Bytes;
  std::uint64_t Peak = FPeak.load(std::memory_order_relaxed);
  // A failed exchange reloads Peak, so the loop also ends once another thread has recorded a
  // higher mark.
  while (Now > Peak && !FPeak.compare_exchange_weak(Peak, Now, std::memory_order_relaxed)) {
  }
  return true;
}

void TByteBudget::Give(std::uint64_t Bytes) noexcept { FUsed.fetch_sub(Bytes, std::memory_order_relaxed); }

TBudgetShare& TBudgetShare::operator=(TBudgetShare&& Other) noexcept {
  if (this != &Other) {
    // Must come before FBudget is replaced, or the old bytes would stay counted in the old budget.
    Release();
    FBudget = Other.FBudget;
    FBytes = Other.FBytes;
    Other.FBytes = 0;
  }
  return *this;
}

bool TBudgetShare::TryGrow(std::uint64_t Bytes) noexcept {
  if (Bytes == 0) return true;
  if (FBudget == nullptr || Bytes > std::numeric_limits<std::uint64_t>::max() - FBytes) return false;
  // The share's total after growth decides, so many little steps cannot carry it into the reserve.
  if (!FBudget->TryTake(Bytes, FBytes + Bytes <= TByteBudget::SmallShareBytes)) return false;
  FBytes += Bytes;
  return true;
}

void TBudgetShare::Shrink(std::uint64_t Bytes) noexcept {
  // Capping keeps FUsed from wrapping below zero.
  Bytes = std::min(Bytes, FBytes);
  if (Bytes == 0) return;
  FBudget->Give(Bytes);
  FBytes -= Bytes;
}

}  // namespace Tavik
