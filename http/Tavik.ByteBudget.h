// Budgets of bytes a server lends to what its clients make it hold (request bodies, answers
// waiting for slow readers, the files those answers spill to), and the share one holder
// has of a budget. This unit only counts; what is charged, and what a refusal means to
// the client, is the host's (Tavik.Mhd.Server, Tavik.Mhd.Adapter).
#pragma once

#include <atomic>
#include <cstdint>

namespace Tavik {

// A limit on the bytes held at once by every holder together. The last quarter is kept for
// small shares (SmallShareBytes at most), so that holders of large bodies or answers never
// lock out everyone's small ones. Thread-safe; lives longer than every share of it.
class TByteBudget {
 public:
  static constexpr std::uint64_t SmallShareBytes = 256 * 1024;

  explicit TByteBudget(std::uint64_t LimitBytes) noexcept : FLimit(LimitBytes), FReserve(LimitBytes / 4) {}
  TByteBudget(const TByteBudget&) = delete;
  TByteBudget& operator=(const TByteBudget&) = delete;

  [[nodiscard]] std::uint64_t Limit() const noexcept { return FLimit; }
  [[nodiscard]] std::uint64_t Used() const noexcept { return FUsed.load(std::memory_order_relaxed); }
  // The most that was in use at once.
  [[nodiscard]] std::uint64_t Peak() const noexcept { return FPeak.load(std::memory_order_relaxed); }

 private:
  friend class TBudgetShare;

  // Takes Bytes when they fit: within the whole limit for a small share, within the limit
  // less the reserve for a larger one.
  [[nodiscard]] bool TryTake(std::uint64_t Bytes, bool Small) noexcept;
  void Give(std::uint64_t Bytes) noexcept;

  const std::uint64_t FLimit;
  const std::uint64_t FReserve;  // kept for shares of at most SmallShareBytes
  std::atomic<std::uint64_t> FUsed{0};
  std::atomic<std::uint64_t> FPeak{0};
};

// What one holder took of a budget: given back as it shrinks, when released, and at its
// end. One thread at a time; movable. Borrows its budget.
//   TBudgetShare Share(Budget);  if (!Share.TryGrow(Length)) ...refuse...;  // given back with Share
class TBudgetShare {
 public:
  TBudgetShare() noexcept = default;  // of no budget: never grows
  explicit TBudgetShare(TByteBudget& Budget) noexcept : FBudget(&Budget) {}
  TBudgetShare(TBudgetShare&& Other) noexcept : FBudget(Other.FBudget), FBytes(Other.FBytes) { Other.FBytes = 0; }
  TBudgetShare& operator=(TBudgetShare&& Other) noexcept;
  TBudgetShare(const TBudgetShare&) = delete;
  TBudgetShare& operator=(const TBudgetShare&) = delete;
  ~TBudgetShare() { Release(); }

  // False, the share unchanged, when the budget has no room for Bytes more.
  [[nodiscard]] bool TryGrow(std::uint64_t Bytes) noexcept;
  // Gives back Bytes of the share (at most what it holds).
  void Shrink(std::uint64_t Bytes) noexcept;
  void Release() noexcept { Shrink(FBytes); }
  [[nodiscard]] std::uint64_t Bytes() const noexcept { return FBytes; }

 private:
  TByteBudget* FBudget = nullptr;  // borrowed; null: of no budget
  std::uint64_t FBytes = 0;        // taken from the budget and not given back
};

}  // namespace Tavik
