// Synchronisation primitives over the standard library: an auto-reset event, a
// counting semaphore with time-outs and a critical section. Thread-locals are plain
// `thread_local` variables; nothing here wraps them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace Sys {

// Time-outs are in milliseconds; this value waits without limit.
inline constexpr std::uint32_t INFINITE = 0xFFFFFFFFu;

enum class TWaitResult : std::uint8_t { wrSignaled, wrTimeout };

// An event that releases one waiter per SetEvent and then resets itself; a SetEvent
// with nobody waiting stays pending for the next waiter. Created non-signalled unless
// asked. Thread-safe; not copyable.
class TAutoResetEvent {
 public:
  explicit TAutoResetEvent(bool InitialState = false) noexcept : FSignaled(InitialState) {}
  TAutoResetEvent(const TAutoResetEvent&) = delete;
  TAutoResetEvent& operator=(const TAutoResetEvent&) = delete;

  void SetEvent();
  void ResetEvent();
  // wrSignaled when the event was (or became) set within TimeoutMs; the event is then
  // reset again. TimeoutMs 0 polls.
  TWaitResult WaitFor(std::uint32_t TimeoutMs = INFINITE);

 private:
  std::mutex FLock;
  std::condition_variable FChanged;
  bool FSignaled;
};

// A counting semaphore with a maximum count. Thread-safe; not copyable.
class TSemaphore {
 public:
  // InitialCount free slots out of MaxCount; InitialCount must not exceed MaxCount.
  TSemaphore(std::uint32_t InitialCount, std::uint32_t MaxCount);
  TSemaphore(const TSemaphore&) = delete;
  TSemaphore& operator=(const TSemaphore&) = delete;

  // Takes one slot, waiting at most TimeoutMs.
  TWaitResult WaitFor(std::uint32_t TimeoutMs = INFINITE);
  // Returns Count slots; raises EInvalidOpException when that would pass MaxCount
  // (releasing more than was taken is a caller's bug), leaving the count unchanged.
  void Release(std::uint32_t Count = 1);
  [[nodiscard]] std::uint32_t CurrentCount();

 private:
  std::mutex FLock;
  std::condition_variable FChanged;
  std::uint32_t FCount;
  std::uint32_t FMaxCount;
};

// A recursive lock with the Enter/Leave spelling used across the system; use
// std::lock_guard (it offers lock/unlock) or TCriticalSection::TGuard for scopes.
class TCriticalSection {
 public:
  TCriticalSection() = default;
  TCriticalSection(const TCriticalSection&) = delete;
  TCriticalSection& operator=(const TCriticalSection&) = delete;

  void Enter() { FMutex.lock(); }
  void Leave() { FMutex.unlock(); }
  [[nodiscard]] bool TryEnter() { return FMutex.try_lock(); }
  void lock() { FMutex.lock(); }
  void unlock() { FMutex.unlock(); }
  bool try_lock() { return FMutex.try_lock(); }

  using TGuard = std::lock_guard<TCriticalSection>;

 private:
  std::recursive_mutex FMutex;
};

}  // namespace Sys
