// A pool of worker threads for jobs queued from any thread: the HTTP host's request workers
// and the compression workers run on it. It keeps a base number of threads, grows while its
// queue is stuck and shrinks back when the load is gone; what a job does, and what dropping
// one means to whoever queued it, are the caller's.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/Sys.Exceptions.h"

namespace Sys {

// The system's reason follows: "Resource temporarily unavailable".
SYS_DECLARE_EXCEPTION_MSG(EThreadStartError, Exception, "Cannot start a thread: %s");

// Keeps BaseThreads workers. When the oldest queued job has waited GrowAfter and no worker
// ended a job in that time (every one is stuck on long work), one more thread starts, up to
// MaxThreads; a queue that moves means load, which more threads would not serve faster. A
// worker above the base count that finds nothing to do for RetireAfter ends. Nothing wakes
// while there is nothing to do: an idle pool sleeps until a job comes or it closes.
// Jobs catch their own failures: what escapes one is dropped. Thread-safe; Close and the
// destructor are called by the owner once no other thread queues jobs.
//   Sys::TThreadPool Pool({.BaseThreads = 4, .MaxThreads = 64});
//   if (!Pool.TryPost([] { Serve(); }, [] { AnswerBusy(); })) AnswerBusy();
class TThreadPool {
 public:
  using TJob = std::function<void()>;
  using TJobId = std::uint64_t;
  // Starts a thread that runs Body, or raises; the pool's seam for tests that make thread
  // creation fail.
  using TThreadStarter = std::function<std::thread(std::function<void()> Body)>;

  struct TSettings {
    std::uint32_t BaseThreads = 1;                  // started with the pool and kept; at least 1
    std::uint32_t MaxThreads = 1;                   // below BaseThreads: BaseThreads
    std::chrono::milliseconds GrowAfter{50};        // a stuck queue's wait before one more thread
    std::chrono::milliseconds RetireAfter{10'000};  // idle time after which a thread above the base ends
    TThreadStarter StartThread{};                   // empty: a std::thread
  };

  // Starts the base threads; raises EThreadStartError when one cannot start, after ending
  // those that did.
  explicit TThreadPool(TSettings Settings);
  TThreadPool(const TThreadPool&) = delete;
  TThreadPool& operator=(const TThreadPool&) = delete;
  ~TThreadPool();  // Close

  // Queues Run for a worker; the id to withdraw it by, or nothing once the pool is closed
  // (then neither Run nor Drop is called). Drop is called instead of Run when the pool closes
  // with the job still queued, on the closing thread.
  [[nodiscard]] std::optional<TJobId> TryPost(TJob Run, TJob Drop = {});
  // Takes a queued job back; false when a worker has started it, or it was dropped. Neither
  // of its functions is called after true.
  [[nodiscard]] bool TryWithdraw(TJobId Id);
  // Runs Job on a worker that is idle now and returns true; false, and nothing queued, when
  // none is (or the pool is closed). Never starts a thread.
  [[nodiscard]] bool TryRun(TJob Job);
  // Refuses new jobs, drops the queued ones (those of TryRun still run), and waits for
  // every worker to end its job.
  void Close() noexcept;

  // Threads running now, and those among them waiting for a job.
  [[nodiscard]] std::uint32_t Threads() const;
  [[nodiscard]] std::uint32_t IdleThreads() const;

 private:
  using TClock = std::chrono::steady_clock;
  using TThreadList = std::list<std::thread>;

  struct TQueued {
    TJobId Id = 0;
    TClock::time_point Since;  // queued, or made the front again after the pool grew
    TJob Run;
    TJob Drop;
    bool Claimed = false;  // by TryRun for an idle worker: run even when the pool closes
  };

  void AddThread();  // under FLock; raises when the thread cannot start
  void Work(TThreadList::iterator Self);
  void Manage();
  // Whether the manager has a queue to time: jobs wait, no worker is idle, and there is
  // room to grow. Under FLock.
  [[nodiscard]] bool Stuck() const noexcept;
  void WakeManager() noexcept;  // under FLock

  const std::uint32_t FBaseThreads;
  const std::uint32_t FMaxThreads;
  const std::chrono::milliseconds FGrowAfter;
  const std::chrono::milliseconds FRetireAfter;
  const TThreadStarter FStartThread;

  mutable std::mutex FLock;
  std::condition_variable FWork;    // a job was queued, or the pool closes
  std::condition_variable FManage;  // the manager has a queue to time, a thread to join, or the pool closes
  std::deque<TQueued> FQueue;
  TJobId FNextId = 1;
  std::uint32_t FIdle = 0;       // workers waiting for a job
  TClock::time_point FLastDone;  // when a worker last ended a job, or a thread was added
  bool FManagerAsleep = false;   // the manager waits without a deadline
  bool FClosed = false;
  TThreadList FThreads;  // running workers; changed under FLock
  TThreadList FEnded;    // workers that retired, for the manager (or Close) to join
  std::thread FManager;  // adds threads and joins retired ones
};

}  // namespace Sys
