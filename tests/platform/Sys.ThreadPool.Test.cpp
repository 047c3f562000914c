// The worker pool: it grows only while its queue is stuck and shrinks back, sleeps while
// idle, survives threads that fail to start, and closes by dropping what still waits.
#include "platform/Sys.ThreadPool.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <latch>
#include <string>
#include <system_error>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Polls Condition until it holds or Limit passes; whether it held.
bool WaitUntil(const std::function<bool()>& Condition, std::chrono::milliseconds Limit = 5s) {
  for (const auto Until = std::chrono::steady_clock::now() + Limit; !Condition();) {
    if (std::chrono::steady_clock::now() > Until) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// A gate jobs wait at until the test opens it.
class TGate {
 public:
  void Wait() { FOpen.wait(false); }
  void Open() {
    FOpen = true;
    FOpen.notify_all();
  }

 private:
  std::atomic<bool> FOpen = false;
};

TEST(ThreadPool, GrowsWhileItsQueueIsStuckAndRetiresWhenIdle) {
  Sys::TThreadPool Pool({.BaseThreads = 1, .MaxThreads = 3, .GrowAfter = 20ms, .RetireAfter = 200ms});
  EXPECT_EQ(Pool.Threads(), 1u);
  TGate Gate;
  std::atomic<int> Started = 0;
  std::atomic<int> Ended = 0;
  for (int I = 0; I < 4; ++I)
    ASSERT_TRUE(Pool.TryPost([&] {
      ++Started;
      Gate.Wait();
      ++Ended;
    }));
  // Every worker stuck: one more thread per stuck interval, up to the maximum.
  EXPECT_TRUE(WaitUntil([&] { return Started == 3; }));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(Pool.Threads(), 3u);
  EXPECT_EQ(Started, 3) << "no thread past the maximum";
  Gate.Open();
  EXPECT_TRUE(WaitUntil([&] { return Ended == 4; }));
  // Idle for the retire time: back to the base count.
  EXPECT_TRUE(WaitUntil([&] { return Pool.Threads() == 1; }));
  ASSERT_TRUE(Pool.TryPost([&] { ++Ended; }));
  EXPECT_TRUE(WaitUntil([&] { return Ended == 5; })) << "the base thread still serves";
}

// Context switches of the process's threads other than the calling one.
long OtherThreadsSwitches() {
  long Total = 0;
  const std::string Self = std::to_string(::gettid());
  for (const auto& Task : std::filesystem::directory_iterator("/proc/self/task")) {
    if (Task.path().filename() == Self) continue;
    std::ifstream Status(Task.path() / "status");
    for (std::string Line; std::getline(Status, Line);)
      if (Line.find("ctxt_switches:") != std::string::npos) Total += std::stol(Line.substr(Line.find(':') + 1));
  }
  return Total;
}

TEST(ThreadPool, SleepsWhileIdle) {
  Sys::TThreadPool Pool({.BaseThreads = 2, .MaxThreads = 8});
  std::atomic<int> Ran = 0;
  ASSERT_TRUE(Pool.TryPost([&] { ++Ran; }));
  ASSERT_TRUE(WaitUntil([&] { return Ran == 1 && Pool.IdleThreads() == 2; }));
  std::this_thread::sleep_for(50ms);
  const long Before = OtherThreadsSwitches();
  std::this_thread::sleep_for(500ms);
  // A pool that polls (20 times a second, say) switches about ten times here.
  EXPECT_LE(OtherThreadsSwitches() - Before, 2);
}

// Starts threads like std::thread until Fails threads were started; then raises as the
// system does when it has no thread to give. Counts the bodies that ended.
struct TFailingStarter {
  int Fails = 0;
  std::atomic<int> Calls = 0;
  std::atomic<int> BodiesEnded = 0;

  Sys::TThreadPool::TThreadStarter Starter() {
    return [this](std::function<void()> Body) {
      if (Calls++ >= Fails) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
      return std::thread([this, Body = std::move(Body)] {
        Body();
        ++BodiesEnded;
      });
    };
  }
};

TEST(ThreadPool, AThreadThatFailsToStartEndsTheStartedOnes) {
  struct TCase {
    const char* Why;
    int Fails;  // threads started before the failure; the fourth start is the manager's
  };
  const TCase Cases[] = {{"a worker fails", 2}, {"the manager fails", 3}, {"the first fails", 0}};
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Why);
    TFailingStarter Failing{C.Fails};
    try {
      Sys::TThreadPool Pool({.BaseThreads = 3, .MaxThreads = 3, .StartThread = Failing.Starter()});
      ADD_FAILURE() << "the pool started without its threads";
    } catch (const Sys::EThreadStartError& E) {
      EXPECT_NE(std::string(E.what()).find("Cannot start a thread: "), std::string::npos) << E.what();
    }
    EXPECT_EQ(Failing.BodiesEnded, C.Fails) << "every started thread ended and was joined";
  }
}

TEST(ThreadPool, AThreadThatFailsToStartLaterIsTolerated) {
  TFailingStarter Failing{2};  // the one worker and the manager
  Sys::TThreadPool Pool({.BaseThreads = 1, .MaxThreads = 4, .GrowAfter = 10ms, .StartThread = Failing.Starter()});
  TGate Gate;
  std::atomic<int> Ran = 0;
  for (int I = 0; I < 3; ++I)
    ASSERT_TRUE(Pool.TryPost([&] {
      Gate.Wait();
      ++Ran;
    }));
  EXPECT_TRUE(WaitUntil([&] { return Failing.Calls >= 5; })) << "the pool tries to grow, again and again";
  EXPECT_EQ(Pool.Threads(), 1u);
  Gate.Open();
  EXPECT_TRUE(WaitUntil([&] { return Ran == 3; })) << "the queue is served by the thread there is";
}

TEST(ThreadPool, CloseDropsWhatWaitsAndWaitsForWhatRuns) {
  Sys::TThreadPool Pool({.BaseThreads = 1, .MaxThreads = 1});
  TGate Gate;
  std::atomic<int> Ran = 0;
  std::atomic<int> Dropped = 0;
  std::latch Running(1);
  ASSERT_TRUE(Pool.TryPost([&] {
    Running.count_down();
    Gate.Wait();
    ++Ran;
  }));
  Running.wait();
  EXPECT_FALSE(Pool.TryRun([&] { ++Ran; })) << "no idle worker: TryRun queues nothing";
  const auto Withdrawn = Pool.TryPost([&] { ++Ran; }, [&] { ++Dropped; });
  ASSERT_TRUE(Withdrawn);
  EXPECT_TRUE(Pool.TryWithdraw(*Withdrawn));
  EXPECT_FALSE(Pool.TryWithdraw(*Withdrawn)) << "taken back once";
  for (int I = 0; I < 2; ++I) ASSERT_TRUE(Pool.TryPost([&] { ++Ran; }, [&] { ++Dropped; }));

  std::thread Closer([&] { Pool.Close(); });
  EXPECT_TRUE(WaitUntil([&] { return Dropped == 2; })) << "the queued jobs are dropped while one still runs";
  EXPECT_EQ(Ran, 0);
  Gate.Open();
  Closer.join();
  EXPECT_EQ(Ran, 1) << "Close waited for the running job, and ran none of the dropped";
  EXPECT_FALSE(Pool.TryPost([&] { ++Ran; }, [&] { ++Dropped; }));
  EXPECT_EQ(Dropped, 2);
}

}  // namespace
