// Which request of the libmicrohttpd host runs when, and which never runs: the worker pool,
// the cap on requests running at once and the share of it one client address may hold, the
// fair choice of the next to start, the bound on a request's wait for a worker, the clients
// that hang up while their request waits or runs, and the host's stop.
// The exchange itself (Tavik.Mhd.Adapter) and the daemon's callbacks (Tavik.Mhd.Server) are
// the neighbours'.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "http/Tavik.Mhd.Adapter.h"
#include "platform/Sys.Exceptions.h"
#include "platform/Sys.ThreadPool.h"

namespace Tavik {

// The system's reason follows: "too many open files".
SYS_DECLARE_EXCEPTION_MSG(EMhdSchedulerError, Sys::Exception, "Cannot watch the HTTP server's clients: %s");

// Runs the pipelines of the host's exchanges on a Sys::TThreadPool, each connection
// suspended meanwhile. A request first needs a slot: at most MaxRunning requests run or
// wait in the pool's queue at once, at most MaxRunningPerAddress of them of one client
// address. The others wait here, holding no worker. When a slot frees, the next to start
// is chosen across the addresses that may take one: the address with fewest slots held
// first, then the one that has started fewest requests since it last had none held or
// waiting (a new client goes ahead of those that keep the queue full), then the one whose
// oldest waiter is oldest; oldest first within an address. A request that has not started within MaxQueueWait
// is answered 503 with "Retry-After". While a request waits or runs, a watch thread sees
// its client hang up (end of stream or reset on the socket, which the daemon does not
// read while the connection sleeps): a waiting request is dropped and its connection
// closed, a running one has its stop token stopped and its writes refused. A client with
// bytes of a further request waiting has not left. Close (the host stops) answers every
// waiting request 503, stops the running ones' tokens, waits for their workers, and then
// (at most MaxStopAnswerWait) for those answers to leave.
// Owns the pool and the watch thread; shares each exchange with the daemon's request
// until Forget. Thread-safe.
class TMhdScheduler {
 public:
  using TTicket = std::uint64_t;  // names a submitted exchange for Forget; never 0

  // What Close waits, at most, for the daemon to deliver the answers of the requests it
  // cut short or never ran (a bare 503 each) before the daemon may stop.
  static constexpr std::chrono::milliseconds MaxStopAnswerWait{1000};

  struct TSettings {
    std::uint32_t BaseWorkers = 4;
    std::uint32_t MaxWorkers = 64;
    std::uint32_t MaxRunning = 0;            // requests running or queued for a worker; 0 none (the workers bound them)
    std::uint32_t MaxRunningPerAddress = 0;  // of those, of one address; 0 none
    std::chrono::milliseconds MaxQueueWait{};  // from Submit to the start of the pipeline; 0 none
  };

  // Raises Sys::EThreadStartError when a thread cannot start, EMhdSchedulerError when the
  // system gives no descriptor to watch sockets with.
  explicit TMhdScheduler(const TSettings& Settings);
  TMhdScheduler(const TMhdScheduler&) = delete;
  TMhdScheduler& operator=(const TMhdScheduler&) = delete;
  ~TMhdScheduler();  // Close

  // Takes the exchange of a suspended connection. Address holds the client address's bytes
  // (requests with equal ones share a share); Socket is the connection's descriptor, watched
  // until Forget (-1: not watched). Once closed, the exchange is dropped (a 503) at once.
  [[nodiscard]] TTicket Submit(std::shared_ptr<TMhdExchange> Exchange, std::string Address, int Socket);
  // The daemon ended the exchange's request: its socket is watched no more, so call this
  // before the daemon may close it (the request's completion notice comes first).
  void Forget(TTicket Ticket) noexcept;
  // The host stops: see the class comment. Later submissions are dropped.
  void Close() noexcept;

 private:
  using TClock = std::chrono::steady_clock;
  enum class TState { New, Waiting, Queued, Running, Ended };  // Waiting: in its share's list
  struct TEntry;

  // What one client address holds.
  struct TShare {
    std::uint32_t Taken = 0;     // its entries Queued or Running
    std::uint64_t Started = 0;   // entries admitted since the share was made
    std::list<TEntry*> Waiting;  // its entries waiting for a slot, oldest first
  };

  struct TEntry {
    TTicket Ticket = 0;
    std::shared_ptr<TMhdExchange> Exchange;
    std::string Address;  // its key in FShares
    int Socket = -1;      // the connection's descriptor; open at least until Forget
    TState State = TState::New;
    bool Watched = false;                   // its socket is in FEpoll
    bool Forgotten = false;                 // the daemon ended its request; erased once Ended too
    bool HoldsShare = false;                // counted in its address's Taken
    bool StopAnswer = false;                // answered by Close, counted in FStopAnswers until forgotten
    bool Unstarted = false;                 // in FUnstarted, at Position
    Sys::TThreadPool::TJobId Job = 0;       // while Queued
    TClock::time_point Deadline;            // of its start, when FMaxQueueWait is set
    std::list<TEntry*>::iterator Position;  // in FUnstarted
    std::list<TEntry*>::iterator InShare;   // in its share's Waiting, while Waiting
  };

  // Under FLock, these seven.
  void Admit(TEntry& Entry);  // takes a slot and its address's share and queues it for a worker
  [[nodiscard]] bool MayAdmit(const TShare& Share) const noexcept;  // a slot is free to the address
  // Admits waiters, chosen fairly, while slots are free to them; those that cannot be
  // queued land in Refused. Freed: the address whose slot was given back.
  void AdmitWaiters(const std::string& Freed, std::vector<std::shared_ptr<TMhdExchange>>& Refused) noexcept;
  // Ends an entry that has not started: off the lists, its share released (waiters that
  // cannot be admitted land in Refused); the exchange is the caller's to answer, outside
  // FLock.
  void EndUnstarted(TEntry& Entry, std::vector<std::shared_ptr<TMhdExchange>>& Refused) noexcept;
  // Gives the entry's slot back and admits waiters (AdmitWaiters).
  void Release(TEntry& Entry, std::vector<std::shared_ptr<TMhdExchange>>& Refused) noexcept;
  void Unwatch(TEntry& Entry) noexcept;
  void EraseIfDone(TEntry& Entry) noexcept;  // Entry is gone afterwards when it was

  void Run(TTicket Ticket) noexcept;         // a worker's job
  void DropQueued(TTicket Ticket) noexcept;  // the pool closed with the job queued
  void Watch() noexcept;                     // the watch thread
  void HandleHangUp(TTicket Ticket) noexcept;
  void ExpireDue() noexcept;
  void Nudge() noexcept;  // wakes the watch thread

  const std::uint32_t FMaxRunning;
  const std::uint32_t FMaxRunningPerAddress;
  const std::chrono::milliseconds FMaxQueueWait;
  int FEpoll = -1;   // sockets of the watched entries, and FWake; the key is the ticket (0: FWake)
  int FWake = -1;    // an event descriptor that wakes the watch thread
  std::mutex FLock;  // guards what follows
  std::unordered_map<TTicket, std::unique_ptr<TEntry>> FEntries;  // submitted, not yet forgotten
  std::unordered_map<std::string, TShare> FShares;                // addresses with a taken share or waiters
  std::uint32_t FTaken = 0;                                       // entries Queued or Running, of all addresses
  std::list<TEntry*> FUnstarted;      // Waiting and Queued entries, oldest (earliest deadline) first
  std::size_t FStopAnswers = 0;       // entries answered by Close whose request has not ended yet
  std::condition_variable FAnswered;  // FStopAnswers went down
  TTicket FNextTicket = 1;
  bool FWatchAsleep = false;  // the watch thread waits without a deadline
  bool FSubmitted = false;    // a request came since the watch thread last looked
  bool FClosed = false;
  Sys::TThreadPool FPool;
  std::thread FWatcher;
};

}  // namespace Tavik
