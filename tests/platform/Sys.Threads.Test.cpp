/*
 * Checks an event, a counting semaphore and a recursive lock, first from one thread and then under
 * contention. A wait with a time-out of 0 polls without blocking, so the single-threaded tests
 * read the state as a run of wrSignaled and wrTimeout. The threaded tests gather results in
 * atomics and judge them after the join.
 */
#include "platform/Sys.Threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/Sys.Exceptions.h"

namespace {

using Sys::TWaitResult;

TEST(AutoResetEvent, ReleasesOneWaiterPerSet) {
  Sys::TAutoResetEvent Event;
  EXPECT_EQ(Event.WaitFor(0), TWaitResult::wrTimeout);
  Event.SetEvent();
  Event.SetEvent();  // does not accumulate
  EXPECT_EQ(Event.WaitFor(0), TWaitResult::wrSignaled);
  EXPECT_EQ(Event.WaitFor(0), TWaitResult::wrTimeout) << "reset itself after one waiter";
  Sys::TAutoResetEvent Initially(true);
  Initially.ResetEvent();
  EXPECT_EQ(Initially.WaitFor(0), TWaitResult::wrTimeout);
}

TEST(AutoResetEvent, WakesAWaitingThread) {
  Sys::TAutoResetEvent Event;
  std::atomic<bool> Woke{false};
  // A set event stays signaled until a wait consumes it, so the outcome is the same whether
  // SetEvent runs before or after this thread starts waiting.
  std::thread Waiter([&] { Woke = Event.WaitFor() == TWaitResult::wrSignaled; });
  Event.SetEvent();
  Waiter.join();
  EXPECT_TRUE(Woke);
}

TEST(Semaphore, CountsSlotsAndRefusesOverRelease) {
  Sys::TSemaphore S(2, 2);
  EXPECT_EQ(S.WaitFor(0), TWaitResult::wrSignaled);
  EXPECT_EQ(S.WaitFor(0), TWaitResult::wrSignaled);
  EXPECT_EQ(S.WaitFor(1), TWaitResult::wrTimeout);
  S.Release();
  EXPECT_EQ(S.CurrentCount(), 1u);
  // One of two slots is free here, so releasing 2 would make 3.
  EXPECT_THROW(S.Release(2), Sys::EInvalidOpException);
  EXPECT_EQ(S.CurrentCount(), 1u) << "a refused release changes nothing";
  EXPECT_THROW(Sys::TSemaphore(3, 2), Sys::EArgumentOutOfRangeException);
}

TEST(Semaphore, BoundsConcurrentHolders) {
  Sys::TSemaphore S(2, 2);
  std::atomic<int> Inside{0}, MaxInside{0};
  std::vector<std::thread> Threads;
  for (int T = 0; T < 6; ++T)
    Threads.emplace_back([&] {
      for (int I = 0; I < 50; ++I) {
        ASSERT_EQ(S.WaitFor(), TWaitResult::wrSignaled);
        const int Now = ++Inside;
        int Seen = MaxInside;
        // A failed exchange reloads Seen, so the loop ends once the recorded maximum has reached
        // Now.
        while (Now > Seen && !MaxInside.compare_exchange_weak(Seen, Now)) {
        }
        --Inside;
        S.Release();
      }
    });
  for (auto& T : Threads) T.join();
  EXPECT_LE(MaxInside, 2);
  EXPECT_EQ(S.CurrentCount(), 2u);
}

TEST(CriticalSection, IsRecursive) {
  Sys::TCriticalSection Lock;
  Sys::TCriticalSection::TGuard Outer(Lock);
  EXPECT_TRUE(Lock.TryEnter());
  Lock.Leave();
}

}  // namespace
