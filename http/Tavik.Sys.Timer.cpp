#include "http/Tavik.Sys.Timer.h"

#include <cxxabi.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace Tavik {

struct TTavikTimerThread::TState {
  std::mutex Lock;
  std::condition_variable Changed;
  bool Signalled = false;   // the auto-reset event
  bool Terminated = false;  // set once; the thread leaves its loop
  std::function<void()> OnExpiry;
  std::chrono::milliseconds Timeout;
  bool SingleShot;
};

TTavikTimerThread::TTavikTimerThread(std::function<void()> OnExpiry, std::uint32_t ATimeoutMs, bool ASingleShot)
    : FState(std::make_shared<TState>()) {
  FState->OnExpiry = std::move(OnExpiry);
  FState->Timeout = std::chrono::milliseconds(ATimeoutMs);
  FState->SingleShot = ASingleShot;
  FThread = std::thread(&TTavikTimerThread::Execute, FState);
}

TTavikTimerThread::~TTavikTimerThread() {
  {
    std::lock_guard Guard(FState->Lock);
    FState->Terminated = true;
  }
  HaltTimer();
  if (FThread.get_id() == std::this_thread::get_id())
    FThread.detach();  // destroyed from its own callback: joining would wait for ourselves
  else if (FThread.joinable())
    FThread.join();
}

void TTavikTimerThread::HaltTimer() noexcept {
  {
    std::lock_guard Guard(FState->Lock);
    FState->Signalled = true;
  }
  FState->Changed.notify_one();
}

void TTavikTimerThread::Execute(std::shared_ptr<TState> State) {
  for (;;) {
    {
      std::unique_lock Guard(State->Lock);
      if (State->Terminated) return;
      const bool Woken = State->Changed.wait_for(Guard, State->Timeout, [&] { return State->Signalled; });
      if (Woken) {
        State->Signalled = false;  // auto-reset
        return;
      }
      // A single-shot timer halts itself before its one call.
      if (State->SingleShot) State->Signalled = true;
    }
    try {
      State->OnExpiry();
    } catch (const abi::__forced_unwind&) {
      throw;  // thread cancellation must unwind
    } catch (...) {
      // A failing callback ends its timer's thread, as any failing thread body does; it
      // must not take the process down with it.
      return;
    }
  }
}

}  // namespace Tavik
