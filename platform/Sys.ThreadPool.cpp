// The worker pool: its workers, the manager that grows it and joins retired workers, and
// closing.
#include "platform/Sys.ThreadPool.h"

#include <algorithm>
#include <exception>
#include <string>
#include <utility>

namespace Sys {

namespace {

std::thread StartStdThread(std::function<void()> Body) { return std::thread(std::move(Body)); }

// The reason a thread did not start, for EThreadStartError; called inside a catch block.
std::string StartFailure() {
  try {
    throw;
  } catch (const std::exception& E) {
    return E.what();
  } catch (...) {
    return "unknown failure";
  }
}

void JoinAll(std::list<std::thread>& Threads) noexcept {
  for (std::thread& Thread : Threads)
    if (Thread.joinable()) Thread.join();
  Threads.clear();
}

}  // namespace

TThreadPool::TThreadPool(TSettings Settings)
    : FBaseThreads(Settings.BaseThreads),
      FMaxThreads(std::max(Settings.BaseThreads, Settings.MaxThreads)),
      FGrowAfter(Settings.GrowAfter),
      FRetireAfter(Settings.RetireAfter),
      FStartThread(Settings.StartThread ? std::move(Settings.StartThread) : TThreadStarter(&StartStdThread)) {
  Assert(FBaseThreads > 0, "A thread pool needs at least one thread");
  std::unique_lock Lock(FLock);
  try {
    for (std::uint32_t I = 0; I < FBaseThreads; ++I) AddThread();
    FManager = FStartThread([this] { Manage(); });
  } catch (...) {
    // The threads that did start wait for this lock: they see the pool closed and end.
    FClosed = true;
    Lock.unlock();
    FWork.notify_all();
    JoinAll(FThreads);
    throw EThreadStartError(StartFailure());
  }
}

TThreadPool::~TThreadPool() { Close(); }

void TThreadPool::AddThread() {
  // The new worker's first step is to take FLock, held here: it finds its place in the list.
  const auto Self = FThreads.emplace(FThreads.end());
  try {
    *Self = FStartThread([this, Self] { Work(Self); });
  } catch (...) {
    FThreads.erase(Self);
    throw;
  }
  FLastDone = TClock::now();
}

std::optional<TThreadPool::TJobId> TThreadPool::TryPost(TJob Run, TJob Drop) {
  std::lock_guard Lock(FLock);
  if (FClosed) return std::nullopt;
  const TJobId Id = FNextId++;
  FQueue.push_back({Id, TClock::now(), std::move(Run), std::move(Drop)});
  if (FIdle >= FQueue.size())
    FWork.notify_one();
  else
    WakeManager();
  return Id;
}

bool TThreadPool::TryWithdraw(TJobId Id) {
  std::lock_guard Lock(FLock);
  const auto It = std::find_if(FQueue.begin(), FQueue.end(), [Id](const TQueued& Job) { return Job.Id == Id; });
  if (It == FQueue.end()) return false;
  FQueue.erase(It);
  return true;
}

bool TThreadPool::TryRun(TJob Job) {
  std::lock_guard Lock(FLock);
  // Every queued job has an idle worker coming for it, or waits for a busy one.
  if (FClosed || FIdle <= FQueue.size()) return false;
  FQueue.push_back({FNextId++, TClock::now(), std::move(Job), {}, true});
  FWork.notify_one();
  return true;
}

void TThreadPool::Close() noexcept {
  std::deque<TQueued> Dropped;
  {
    std::lock_guard Lock(FLock);
    if (FClosed) return;
    FClosed = true;
    // Jobs of TryRun stay for the idle workers they were handed to.
    for (auto It = FQueue.begin(); It != FQueue.end();) {
      if (It->Claimed) {
        ++It;
        continue;
      }
      Dropped.push_back(std::move(*It));
      It = FQueue.erase(It);
    }
  }
  FWork.notify_all();
  FManage.notify_all();
  for (TQueued& Job : Dropped) {
    try {
      if (Job.Drop) Job.Drop();
    } catch (...) {
      // A drop that fails has nobody to tell.
    }
  }
  if (FManager.joinable()) FManager.join();  // the only one that adds threads
  TThreadList Threads;
  {
    std::lock_guard Lock(FLock);
    Threads.splice(Threads.end(), FThreads);
    Threads.splice(Threads.end(), FEnded);
  }
  JoinAll(Threads);
}

std::uint32_t TThreadPool::Threads() const {
  std::lock_guard Lock(FLock);
  return static_cast<std::uint32_t>(FThreads.size());
}

std::uint32_t TThreadPool::IdleThreads() const {
  std::lock_guard Lock(FLock);
  return FIdle;
}

bool TThreadPool::Stuck() const noexcept { return !FQueue.empty() && FIdle == 0 && FThreads.size() < FMaxThreads; }

void TThreadPool::WakeManager() noexcept {
  if (!FManagerAsleep || !Stuck()) return;
  FManagerAsleep = false;
  FManage.notify_one();
}

void TThreadPool::Work(TThreadList::iterator Self) {
  std::unique_lock Lock(FLock);
  for (;;) {
    ++FIdle;
    const TClock::time_point RetireAt = TClock::now() + FRetireAfter;
    bool Retire = false;
    while (!FClosed && FQueue.empty()) {
      if (FThreads.size() <= FBaseThreads) {
        FWork.wait(Lock);
      } else if (FWork.wait_until(Lock, RetireAt) == std::cv_status::timeout) {
        Retire = !FClosed && FQueue.empty() && FThreads.size() > FBaseThreads;
        if (Retire) break;
      }
    }
    --FIdle;
    if (Retire) {
      // The manager joins this thread; it may find room to grow again.
      FEnded.splice(FEnded.end(), FThreads, Self);
      FManagerAsleep = false;
      FManage.notify_one();
      return;
    }
    if (FQueue.empty()) return;  // closed, and every job handed over has run
    TQueued Job = std::move(FQueue.front());
    FQueue.pop_front();
    WakeManager();  // the rest of the queue may now wait for a busy pool
    Lock.unlock();
    try {
      Job.Run();
    } catch (...) {
      // Jobs catch their own failures; the worker goes on.
    }
    Job = TQueued{};  // what the job holds goes before the lock is taken again
    Lock.lock();
    FLastDone = TClock::now();
  }
}

void TThreadPool::Manage() {
  std::unique_lock Lock(FLock);
  while (!FClosed) {
    if (!FEnded.empty()) {
      TThreadList Ended;
      Ended.splice(Ended.end(), FEnded);
      Lock.unlock();
      JoinAll(Ended);
      Lock.lock();
      continue;
    }
    if (!Stuck()) {
      FManagerAsleep = true;
      FManage.wait(Lock);
      FManagerAsleep = false;
      continue;
    }
    const TClock::time_point Due = std::max(FQueue.front().Since, FLastDone) + FGrowAfter;
    if (TClock::now() < Due) {
      FManage.wait_until(Lock, Due);
      continue;
    }
    try {
      AddThread();
    } catch (...) {
      // No thread to be had: the queue waits for the workers there are, and the next
      // attempt comes after another GrowAfter.
    }
    FQueue.front().Since = TClock::now();
    FLastDone = FQueue.front().Since;
  }
}

}  // namespace Sys
