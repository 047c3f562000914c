/*
 * Blocks and wakes threads for an auto-reset event and a counting semaphore, each built on its own
 * mutex and condition variable. A waiter consumes the signal or slot under the same lock that
 * guarded its check, so no two waiters take the same one.
 */
#include "platform/Sys.Threads.h"

#include "platform/Sys.Exceptions.h"

namespace Sys {
namespace {

// Waits on Cond until Ready() or the time-out; true when Ready() holds at the end.
template <class Pred>
bool WaitUntilReady(std::condition_variable& Cond, std::unique_lock<std::mutex>& Lock, std::uint32_t TimeoutMs,
                    Pred Ready) {
  // Taken as a duration, 0xFFFFFFFF ms would run out after about 49.7 days.
  if (TimeoutMs == INFINITE) {
    Cond.wait(Lock, Ready);
    return true;
  }
  return Cond.wait_for(Lock, std::chrono::milliseconds(TimeoutMs), Ready);
}

}  // namespace

void TAutoResetEvent::SetEvent() {
  {
    std::lock_guard Lock(FLock);
    // A flag, not a count: two calls before any wait release one waiter.
    FSignaled = true;
  }
  FChanged.notify_one();
}

void TAutoResetEvent::ResetEvent() {
  std::lock_guard Lock(FLock);
  FSignaled = false;
}

TWaitResult TAutoResetEvent::WaitFor(std::uint32_t TimeoutMs) {
  std::unique_lock Lock(FLock);
  if (!WaitUntilReady(FChanged, Lock, TimeoutMs, [this] { return FSignaled; })) return TWaitResult::wrTimeout;
  FSignaled = false;
  return TWaitResult::wrSignaled;
}

TSemaphore::TSemaphore(std::uint32_t InitialCount, std::uint32_t MaxCount) : FCount(InitialCount), FMaxCount(MaxCount) {
  if (MaxCount == 0 || InitialCount > MaxCount)
    throw EArgumentOutOfRangeException(
        Format("Invalid semaphore counts: initial %u, maximum %u", InitialCount, MaxCount));
}

TWaitResult TSemaphore::WaitFor(std::uint32_t TimeoutMs) {
  std::unique_lock Lock(FLock);
  if (!WaitUntilReady(FChanged, Lock, TimeoutMs, [this] { return FCount > 0; })) return TWaitResult::wrTimeout;
  --FCount;
  return TWaitResult::wrSignaled;
}

void TSemaphore::Release(std::uint32_t Count) {
  {
    std::lock_guard Lock(FLock);
    // Subtracting avoids the overflow FCount + Count could have; FCount never exceeds FMaxCount.
    // With maximum 5 and count 3, 2 passes and 3 raises.
    if (Count > FMaxCount - FCount)
      throw EInvalidOpException(Format("Semaphore released %u times past its maximum count %u", Count, FMaxCount));
    FCount += Count;
  }
  // Several slots can serve several waiters; those finding none left wait again.
  if (Count == 1)
    FChanged.notify_one();
  else
    FChanged.notify_all();
}

std::uint32_t TSemaphore::CurrentCount() {
  std::lock_guard Lock(FLock);
  return FCount;
}

}  // namespace Sys
