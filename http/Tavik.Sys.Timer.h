// A timer that calls a callback with a fixed data value after an interval, once or
// repeatedly, on a thread of its own. One thread per running timer.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

namespace Tavik {

enum class TTimerType { Periodic, SingleShot };

// The thread of one running timer. Waits on an auto-reset event with the interval
// as time-out and calls OnExpiry at each time-out; a set event ends it, and so does an
// exception from OnExpiry. Everything the thread touches lives in a shared state, so
// the timer may be re-armed or destroyed from inside its own callback: the thread is
// then let go instead of joined, and ends as soon as the callback returns.
class TTavikTimerThread {
 public:
  TTavikTimerThread(std::function<void()> OnExpiry, std::uint32_t ATimeoutMs, bool ASingleShot);
  TTavikTimerThread(const TTavikTimerThread&) = delete;
  TTavikTimerThread& operator=(const TTavikTimerThread&) = delete;
  // Halts the thread and waits for its end (unless called on the thread itself).
  ~TTavikTimerThread();

  void HaltTimer() noexcept;

 private:
  struct TState;
  static void Execute(std::shared_ptr<TState> State);

  std::shared_ptr<TState> FState;
  std::thread FThread;
};

// Owned by one thread (Create, Update, destruction); the callback runs on the
// timer's thread and must be safe there.
template <class T>
class TTavikTimer {
 public:
  using TTavikTimerCallback = std::function<void(const T&)>;

  TTavikTimer(TTavikTimerCallback ACallback, T AData, std::int32_t AInterval, TTimerType ATimerType)
      : FPayload(std::make_shared<const TPayload>(TPayload{std::move(AData), std::move(ACallback)})) {
    Update(AInterval, ATimerType);
  }
  TTavikTimer(const TTavikTimer&) = delete;
  TTavikTimer& operator=(const TTavikTimer&) = delete;
  ~TTavikTimer() { DestroyTimer(); }

  // Stops the running countdown and, with a callback and a positive interval,
  // starts a new one. The old thread ends before the new one starts, except when
  // called from the callback itself.
  void Update(std::int32_t AInterval, TTimerType ATimerType) {
    DestroyTimer();
    FTimerType = ATimerType;
    if (FPayload->Callback && AInterval > 0) CreateTimer(std::uint32_t(AInterval));
  }

  [[nodiscard]] bool Running() const noexcept { return FTimerHandle != nullptr; }
  TTimerType TimerType() const noexcept { return FTimerType; }

 private:
  struct TPayload {
    T Data;
    TTavikTimerCallback Callback;
  };

  void CreateTimer(std::uint32_t IntervalMs) {
    // The thread keeps the payload alive itself: a callback that destroys this
    // timer must not destroy the function that is running.
    FTimerHandle = std::make_unique<TTavikTimerThread>([Payload = FPayload] { Payload->Callback(Payload->Data); },
                                                       IntervalMs, FTimerType == TTimerType::SingleShot);
  }
  void DestroyTimer() noexcept { FTimerHandle.reset(); }

  std::shared_ptr<const TPayload> FPayload;  // data and callback, fixed at creation
  TTimerType FTimerType = TTimerType::Periodic;
  std::unique_ptr<TTavikTimerThread> FTimerHandle;  // none while stopped
};

}  // namespace Tavik
