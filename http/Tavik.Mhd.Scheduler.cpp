// The host's scheduling: admission by slot and address share, the workers' jobs, and the watch
// thread that expires waiting requests and notices clients that hang up.
#include "http/Tavik.Mhd.Scheduler.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <tuple>

namespace Tavik {

namespace {

// Events the watch thread takes from the system at once.
constexpr int WatchBatch = 64;

// The key of the wake-up descriptor in the watch's set; tickets start at 1.
constexpr std::uint64_t WakeKey = 0;

// Whether the client of a socket on which the system saw a hang-up (or an error) has
// left: the end of its stream is next, or the connection broke. Bytes still waiting are
// a further request (pipelined before the client shut its side), which it wants answered.
bool HasLeft(int Socket) {
  char Byte = 0;
  const ssize_t Got = ::recv(Socket, &Byte, 1, MSG_PEEK | MSG_DONTWAIT);
  if (Got >= 0) return Got == 0;
  return errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR;
}

}  // namespace

TMhdScheduler::TMhdScheduler(const TSettings& Settings)
    : FMaxRunning(Settings.MaxRunning),
      FMaxRunningPerAddress(Settings.MaxRunningPerAddress),
      FMaxQueueWait(Settings.MaxQueueWait),
      FPool({.BaseThreads = Settings.BaseWorkers, .MaxThreads = Settings.MaxWorkers}) {
  FEpoll = ::epoll_create1(EPOLL_CLOEXEC);
  FWake = FEpoll >= 0 ? ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC) : -1;
  epoll_event Wake{};
  Wake.events = EPOLLIN;
  Wake.data.u64 = WakeKey;
  if (FWake < 0 || ::epoll_ctl(FEpoll, EPOLL_CTL_ADD, FWake, &Wake) != 0) {
    const int Error = errno;
    if (FWake >= 0) ::close(FWake);
    if (FEpoll >= 0) ::close(FEpoll);
    FPool.Close();
    throw EMhdSchedulerError(Sys::SystemErrorText(Error));
  }
  try {
    FWatcher = std::thread([this] { Watch(); });
  } catch (const std::exception& E) {
    ::close(FWake);
    ::close(FEpoll);
    FPool.Close();
    throw Sys::EThreadStartError(E.what());
  }
}

TMhdScheduler::~TMhdScheduler() {
  Close();
  ::close(FWake);
  ::close(FEpoll);
}

TMhdScheduler::TTicket TMhdScheduler::Submit(std::shared_ptr<TMhdExchange> Exchange, std::string Address, int Socket) {
  std::unique_lock Lock(FLock);
  if (FClosed) {
    Lock.unlock();
    Exchange->Drop();
    return 0;
  }
  auto Owned = std::make_unique<TEntry>();
  TEntry& Entry = *Owned;
  Entry.Ticket = FNextTicket++;
  Entry.Exchange = std::move(Exchange);
  Entry.Address = std::move(Address);
  Entry.Socket = Socket;
  FEntries.emplace(Entry.Ticket, std::move(Owned));
  try {
    Entry.Position = FUnstarted.insert(FUnstarted.end(), &Entry);
    Entry.Unstarted = true;
    Entry.Deadline = FMaxQueueWait.count() > 0 ? TClock::now() + FMaxQueueWait : TClock::time_point::max();
    TShare& Share = FShares[Entry.Address];
    // A free slot has no waiter that may take it: each release admits those first.
    if (MayAdmit(Share)) {
      Admit(Entry);
    } else {
      Entry.InShare = Share.Waiting.insert(Share.Waiting.end(), &Entry);
      Entry.State = TState::Waiting;
    }
  } catch (...) {
    // Nothing was admitted, so nobody else waits on this entry's share.
    std::vector<std::shared_ptr<TMhdExchange>> Refused;
    EndUnstarted(Entry, Refused);
    Entry.Forgotten = true;
    EraseIfDone(Entry);
    throw;  // the caller answers the exchange
  }
  if (Socket >= 0) {
    epoll_event Hangs{};
    Hangs.events = EPOLLRDHUP | EPOLLONESHOT;  // errors and hang-ups are always reported
    Hangs.data.u64 = Entry.Ticket;
    Entry.Watched = ::epoll_ctl(FEpoll, EPOLL_CTL_ADD, Socket, &Hangs) == 0;
  }
  // The watch thread times the oldest waiting request, and while none waits it sleeps for
  // a whole queue bound after a submission: a later request is due later, so only a thread
  // that sleeps without a deadline needs waking.
  FSubmitted = true;
  if (FWatchAsleep && FMaxQueueWait.count() > 0) {
    FWatchAsleep = false;
    Nudge();
  }
  return Entry.Ticket;
}

void TMhdScheduler::Admit(TEntry& Entry) {
  TShare& Share = FShares.at(Entry.Address);
  const std::optional<Sys::TThreadPool::TJobId> Job = FPool.TryPost(
      [this, Ticket = Entry.Ticket] { Run(Ticket); }, [this, Ticket = Entry.Ticket] { DropQueued(Ticket); });
  Sys::Assert(Job.has_value(), "The host's workers closed before its scheduler");
  Entry.Job = *Job;
  Entry.State = TState::Queued;
  Entry.HoldsShare = true;
  ++Share.Taken;
  ++Share.Started;
  ++FTaken;
}

bool TMhdScheduler::MayAdmit(const TShare& Share) const noexcept {
  return (FMaxRunning == 0 || FTaken < FMaxRunning) &&
         (FMaxRunningPerAddress == 0 || Share.Taken < FMaxRunningPerAddress);
}

void TMhdScheduler::AdmitWaiters(const std::string& Freed,
                                 std::vector<std::shared_ptr<TMhdExchange>>& Refused) noexcept {
  // Whether share A's waiter starts before share B's.
  const auto GoesBefore = [](const TShare& A, const TShare& B) {
    return std::tuple(A.Taken, A.Started, A.Waiting.front()->Ticket) <
           std::tuple(B.Taken, B.Started, B.Waiting.front()->Ticket);
  };
  while (!FClosed) {
    TShare* Next = nullptr;
    if (FMaxRunning == 0) {
      // Without a cap, only the freed address's waiters may have gained a slot.
      const auto Found = FShares.find(Freed);
      if (Found != FShares.end() && !Found->second.Waiting.empty() && MayAdmit(Found->second)) Next = &Found->second;
    } else if (FTaken < FMaxRunning) {
      for (auto& [Address, Share] : FShares)
        if (!Share.Waiting.empty() && MayAdmit(Share) && (Next == nullptr || GoesBefore(Share, *Next))) Next = &Share;
    }
    if (Next == nullptr) return;
    TEntry& Entry = *Next->Waiting.front();
    Next->Waiting.pop_front();
    Entry.InShare = {};
    try {
      Admit(Entry);
    } catch (...) {
      // Out of memory for the job: the waiter is refused instead.
      if (Entry.Unstarted) {
        FUnstarted.erase(Entry.Position);
        Entry.Unstarted = false;
      }
      Entry.State = TState::Ended;
      if (Next->Taken == 0 && Next->Waiting.empty()) FShares.erase(Entry.Address);
      try {
        Refused.push_back(Entry.Exchange);
      } catch (...) {
      }
    }
  }
}

void TMhdScheduler::EndUnstarted(TEntry& Entry, std::vector<std::shared_ptr<TMhdExchange>>& Refused) noexcept {
  if (Entry.Unstarted) {
    FUnstarted.erase(Entry.Position);
    Entry.Unstarted = false;
  }
  if (Entry.State == TState::Waiting) {
    FShares.at(Entry.Address).Waiting.erase(Entry.InShare);
    Entry.InShare = {};
  }
  Entry.State = TState::Ended;
  Release(Entry, Refused);
}

void TMhdScheduler::Release(TEntry& Entry, std::vector<std::shared_ptr<TMhdExchange>>& Refused) noexcept {
  const auto Found = FShares.find(Entry.Address);
  if (Found == FShares.end()) return;
  TShare& Share = Found->second;
  const bool Freed = Entry.HoldsShare;
  if (Freed) {
    Entry.HoldsShare = false;
    --Share.Taken;
    --FTaken;
  }
  if (Share.Taken == 0 && Share.Waiting.empty()) FShares.erase(Found);
  if (Freed) AdmitWaiters(Entry.Address, Refused);
}

void TMhdScheduler::Unwatch(TEntry& Entry) noexcept {
  if (!Entry.Watched) return;
  Entry.Watched = false;
  (void)::epoll_ctl(FEpoll, EPOLL_CTL_DEL, Entry.Socket, nullptr);
}

void TMhdScheduler::EraseIfDone(TEntry& Entry) noexcept {
  if (Entry.Forgotten && Entry.State == TState::Ended) FEntries.erase(Entry.Ticket);
}

void TMhdScheduler::Forget(TTicket Ticket) noexcept {
  std::vector<std::shared_ptr<TMhdExchange>> Refused;
  {
    std::lock_guard Lock(FLock);
    const auto Found = FEntries.find(Ticket);
    if (Found == FEntries.end()) return;
    TEntry& Entry = *Found->second;
    Unwatch(Entry);
    Entry.Forgotten = true;
    if (Entry.StopAnswer && --FStopAnswers == 0) FAnswered.notify_all();
    // Only a stopping daemon ends a request whose connection still sleeps: it needs no answer.
    if (Entry.State == TState::Waiting || (Entry.State == TState::Queued && FPool.TryWithdraw(Entry.Job)))
      EndUnstarted(Entry, Refused);
    EraseIfDone(Entry);
  }
  for (const std::shared_ptr<TMhdExchange>& Other : Refused) Other->Drop();
}

void TMhdScheduler::Run(TTicket Ticket) noexcept {
  std::shared_ptr<TMhdExchange> Exchange;
  bool Closing = false;
  {
    std::lock_guard Lock(FLock);
    TEntry& Entry = *FEntries.at(Ticket);  // entries are erased only once Ended
    Entry.State = TState::Running;
    if (Entry.Unstarted) {
      FUnstarted.erase(Entry.Position);
      Entry.Unstarted = false;
    }
    Exchange = Entry.Exchange;
    Closing = FClosed;  // Close cancels only what ran before it
  }
  // A host that stops, or a client that left just as the job was taken: nothing to run.
  if (Closing || Exchange->StopToken().stop_requested())
    Exchange->Drop();
  else
    Exchange->Work();
  std::vector<std::shared_ptr<TMhdExchange>> Refused;
  {
    std::lock_guard Lock(FLock);
    TEntry& Entry = *FEntries.at(Ticket);
    Entry.State = TState::Ended;
    Release(Entry, Refused);
    EraseIfDone(Entry);
  }
  for (const std::shared_ptr<TMhdExchange>& Other : Refused) Other->Drop();
}

void TMhdScheduler::DropQueued(TTicket Ticket) noexcept {
  std::shared_ptr<TMhdExchange> Exchange;
  {
    std::lock_guard Lock(FLock);
    const auto Found = FEntries.find(Ticket);
    if (Found == FEntries.end()) return;
    TEntry& Entry = *Found->second;
    Exchange = Entry.Exchange;
    std::vector<std::shared_ptr<TMhdExchange>> Refused;  // none: the scheduler is closed
    EndUnstarted(Entry, Refused);
    EraseIfDone(Entry);
  }
  Exchange->Drop();
}

void TMhdScheduler::Close() noexcept {
  std::vector<std::shared_ptr<TMhdExchange>> Waiting;
  std::vector<std::shared_ptr<TMhdExchange>> Running;
  {
    std::lock_guard Lock(FLock);
    if (FClosed) return;
    FClosed = true;
    try {
      for (auto& [Ticket, Entry] : FEntries) {
        if (Entry->State == TState::Waiting) Waiting.push_back(Entry->Exchange);
        if (Entry->State == TState::Running) Running.push_back(Entry->Exchange);
      }
    } catch (...) {
      // Out of memory: those not listed are answered when the daemon stops.
    }
    for (auto& [Ticket, Entry] : FEntries) {
      Entry->StopAnswer = !Entry->Forgotten && Entry->State != TState::Ended;
      if (Entry->StopAnswer) ++FStopAnswers;
    }
    std::vector<std::shared_ptr<TMhdExchange>> Refused;  // none: the scheduler is closed
    for (const auto& [Ticket, Entry] : FEntries)
      if (Entry->State == TState::Waiting) EndUnstarted(*Entry, Refused);
  }
  Nudge();  // the watch thread ends
  for (const std::shared_ptr<TMhdExchange>& Exchange : Running) Exchange->Cancel();
  for (const std::shared_ptr<TMhdExchange>& Exchange : Waiting) Exchange->Drop();
  FPool.Close();  // drops the queued jobs, waits for the running ones
  if (FWatcher.joinable()) FWatcher.join();
  // The daemon delivers the last answers (each ends its request) before it stops; a
  // client that does not take its answer in time loses it.
  std::unique_lock Lock(FLock);
  FAnswered.wait_for(Lock, MaxStopAnswerWait, [this] { return FStopAnswers == 0; });
}

void TMhdScheduler::Nudge() noexcept {
  const std::uint64_t One = 1;
  (void)::write(FWake, &One, sizeof One);
}

void TMhdScheduler::Watch() noexcept {
  epoll_event Events[WatchBatch];
  for (;;) {
    int TimeoutMs = -1;
    {
      std::lock_guard Lock(FLock);
      if (FClosed) return;
      if (FMaxQueueWait.count() > 0 && !FUnstarted.empty()) {
        const auto Left = FUnstarted.front()->Deadline - TClock::now();
        // Rounded up: waking before the deadline would only sleep again.
        const auto LeftMs = std::chrono::ceil<std::chrono::milliseconds>(Left).count();
        TimeoutMs = static_cast<int>(std::clamp<std::int64_t>(LeftMs, 0, 60'000));
      } else if (FMaxQueueWait.count() > 0 && FSubmitted) {
        // Requests come, but start at once: the next due one was submitted after now. A
        // busy host thus wakes this thread once per bound, not for every request.
        TimeoutMs = static_cast<int>(std::min<std::int64_t>(FMaxQueueWait.count(), 60'000));
      }
      FSubmitted = false;
      FWatchAsleep = TimeoutMs < 0;
    }
    const int Count = ::epoll_wait(FEpoll, Events, WatchBatch, TimeoutMs);
    for (int I = 0; I < Count; ++I) {
      if (Events[I].data.u64 == WakeKey) {
        std::uint64_t Value = 0;
        (void)::read(FWake, &Value, sizeof Value);
        continue;
      }
      HandleHangUp(Events[I].data.u64);
    }
    ExpireDue();
  }
}

void TMhdScheduler::HandleHangUp(TTicket Ticket) noexcept {
  std::shared_ptr<TMhdExchange> Exchange;
  bool Started = true;
  std::vector<std::shared_ptr<TMhdExchange>> Refused;
  {
    std::lock_guard Lock(FLock);
    const auto Found = FEntries.find(Ticket);
    // Forgotten since the system reported it: the socket may belong to another connection.
    if (Found == FEntries.end() || !Found->second->Watched) return;
    TEntry& Entry = *Found->second;
    const bool Left = HasLeft(Entry.Socket);  // the socket is open while the entry is watched
    Unwatch(Entry);                           // once reported, never again
    if (!Left || Entry.State == TState::Ended) return;
    Exchange = Entry.Exchange;
    if (Entry.State == TState::Waiting || (Entry.State == TState::Queued && FPool.TryWithdraw(Entry.Job))) {
      Started = false;
      EndUnstarted(Entry, Refused);
    }
  }
  Exchange->Depart();
  if (!Started) Exchange->Drop();  // wakes the connection, which then closes
  for (const std::shared_ptr<TMhdExchange>& Other : Refused) Other->Drop();
}

void TMhdScheduler::ExpireDue() noexcept {
  std::vector<std::shared_ptr<TMhdExchange>> Expired;
  std::vector<std::shared_ptr<TMhdExchange>> Refused;
  {
    std::lock_guard Lock(FLock);
    const TClock::time_point Now = TClock::now();
    while (!FUnstarted.empty() && FUnstarted.front()->Deadline <= Now) {
      TEntry& Entry = *FUnstarted.front();
      // A job a worker has just taken started in time.
      if (Entry.State == TState::Queued && !FPool.TryWithdraw(Entry.Job)) {
        FUnstarted.pop_front();
        Entry.Unstarted = false;
        continue;
      }
      EndUnstarted(Entry, Refused);
      try {
        Expired.push_back(Entry.Exchange);
      } catch (...) {
        Entry.Exchange->Drop();  // out of memory: answered under the lock, which Drop does not take
      }
    }
  }
  for (const std::shared_ptr<TMhdExchange>& Exchange : Expired) Exchange->Drop();
  for (const std::shared_ptr<TMhdExchange>& Exchange : Refused) Exchange->Drop();
}

}  // namespace Tavik
