#include "http/Tavik.Sys.Timer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "http/Tavik.Logger.h"

using namespace Tavik;
using namespace std::chrono_literals;

namespace {

// Counts calls and lets a test wait for a number of them (with a generous cap,
// so a slow machine only makes the test slower, never wrong).
struct TCounter {
  std::mutex Lock;
  std::condition_variable Changed;
  int Calls = 0;
  std::thread::id Thread;

  void Hit() {
    std::lock_guard Guard(Lock);
    ++Calls;
    Thread = std::this_thread::get_id();
    Changed.notify_all();
  }
  bool WaitFor(int N) {
    std::unique_lock Guard(Lock);
    return Changed.wait_for(Guard, 10s, [&] { return Calls >= N; });
  }
  int Count() {
    std::lock_guard Guard(Lock);
    return Calls;
  }
};

}  // namespace

TEST(TTavikTimer, PeriodicRunsOnItsOwnThreadUntilStopped) {
  TCounter C;
  TTavikTimer<int> Timer(
      [&](const int& Data) {
        EXPECT_EQ(Data, 7);
        C.Hit();
      },
      7, 5, TTimerType::Periodic);
  ASSERT_TRUE(C.WaitFor(3));
  EXPECT_NE(C.Thread, std::this_thread::get_id());
  Timer.Update(0, TTimerType::Periodic);
  EXPECT_FALSE(Timer.Running());
  const int Stopped = C.Count();
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(C.Count(), Stopped);
}

TEST(TTavikTimer, SingleShotCallsOnce) {
  TCounter C;
  TTavikTimer<int> Timer([&](const int&) { C.Hit(); }, 0, 5, TTimerType::SingleShot);
  ASSERT_TRUE(C.WaitFor(1));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(C.Count(), 1);
}

TEST(TTavikTimer, NoThreadWithoutCallbackOrInterval) {
  TTavikTimer<int> NoCallback(nullptr, 0, 10, TTimerType::Periodic);
  EXPECT_FALSE(NoCallback.Running());
  TTavikTimer<int> NoInterval([](const int&) {}, 0, 0, TTimerType::Periodic);
  EXPECT_FALSE(NoInterval.Running());
}

TEST(TTavikTimer, UpdateWhileWaitingRestartsWithoutAnExtraCall) {
  TCounter C;
  TTavikTimer<int> Timer([&](const int&) { C.Hit(); }, 0, 60000, TTimerType::Periodic);
  // Let the thread reach its wait (on a machine too slow for that the check below only
  // proves less; it never fails wrongly). Update halts the waiting thread and joins it
  // before returning: a halted wait that called back would have done so by now, and the
  // new wait is as long, so nothing else can have called.
  std::this_thread::sleep_for(50ms);
  Timer.Update(60000, TTimerType::Periodic);
  EXPECT_EQ(C.Count(), 0);
  Timer.Update(5, TTimerType::Periodic);  // the long wait ends at once
  ASSERT_TRUE(C.WaitFor(2));
}

TEST(TTavikTimer, DestroyingWaitsForARunningCallback) {
  std::atomic<bool> InCallback = false, Done = false;
  auto Timer = std::make_unique<TTavikTimer<int>>(
      [&](const int&) {
        InCallback = true;
        std::this_thread::sleep_for(30ms);
        Done = true;
      },
      0, 1, TTimerType::SingleShot);
  while (!InCallback) std::this_thread::yield();
  Timer.reset();
  EXPECT_TRUE(Done);
}

TEST(TTavikTimer, CallbackMayDestroyOrReArmItsOwnTimer) {
  TCounter Destroyed;
  std::unique_ptr<TTavikTimer<int>> Timer;
  std::mutex TimerLock;
  {
    std::lock_guard Guard(TimerLock);
    Timer = std::make_unique<TTavikTimer<int>>(
        [&](const int&) {
          {
            std::lock_guard Inner(TimerLock);
            Timer.reset();  // would join its own thread
          }
          Destroyed.Hit();
        },
        0, 5, TTimerType::Periodic);
  }
  ASSERT_TRUE(Destroyed.WaitFor(1));

  TCounter Rearmed;
  std::unique_ptr<TTavikTimer<int>> Other;
  std::mutex OtherLock;
  {
    std::lock_guard Guard(OtherLock);
    Other = std::make_unique<TTavikTimer<int>>(
        [&](const int&) {
          std::lock_guard Inner(OtherLock);
          Rearmed.Hit();
          if (Rearmed.Count() < 3) Other->Update(5, TTimerType::SingleShot);
        },
        0, 5, TTimerType::SingleShot);
  }
  ASSERT_TRUE(Rearmed.WaitFor(3));
  std::lock_guard Guard(OtherLock);
  Other.reset();
}

TEST(TTavikTimer, ACallbackThatRaisesEndsItsTimerNotTheProcess) {
  TCounter Calls;
  {
    TTavikTimer<int> Timer(
        [&](const int&) {
          Calls.Hit();
          throw std::runtime_error("callback failed");
        },
        0, 5, TTimerType::Periodic);
    ASSERT_TRUE(Calls.WaitFor(1));
  }
  EXPECT_EQ(Calls.Count(), 1) << "the failed thread does not call again";
}

TEST(TLogger, ForwardsExactlyTheTextOnlyWithAnEngine) {
  struct TLast final : ILogEngine {
    std::string Text;
    int Calls = 0;
    void Log(std::string_view Msg) override {
      Text = Msg;
      ++Calls;
    }
  };
  TLogger Logger;
  Logger.Log("dropped");
  auto Engine = std::make_shared<TLast>();
  Logger.SetLogEngine(Engine);
  Logger.Log("hello %s");
  EXPECT_EQ(Engine->Text, "hello %s");
  EXPECT_EQ(Engine->Calls, 1);
}
