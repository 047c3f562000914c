// The HTTP server host of the system: a libmicrohttpd daemon whose threads do the sockets'
// I/O, and worker threads that run the pipeline of a TWebBrokerServer for every request
// (through the exchange of Tavik.Mhd.Adapter, scheduled by Tavik.Mhd.Scheduler), so that no
// handler holds up the other connections of a daemon thread. Framing and keep-alive are the daemon's; this unit
// guards it against hostile clients (conflicting framing headers, connection exhaustion,
// headers or bodies that never end, clients that stop reading, bodies and answers that
// would take all memory) and routes requests to the pipeline.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "http/Tavik.WebBroker.Server.h"
#include "platform/Sys.Exceptions.h"

struct MHD_Daemon;

namespace Tavik {

// The third argument is the reason: "address already in use", "cannot assign requested address".
SYS_DECLARE_EXCEPTION_MSG(EMhdServerStartError, Sys::Exception, "Cannot start the HTTP server on %s:%d: %s");
SYS_DECLARE_EXCEPTION_MSG(EMhdServerAddressError, Sys::Exception, "Invalid listening address \"%s\"");

// Owns the web-broker server (and through it the dispatcher and modules) and the daemon.
// Settings are changed while stopped; Start and Stop are called from one controlling thread.
//   TMhdHttpServer Server;  Server.Dispatcher().AddModule(...);  Server.Start();
class TMhdHttpServer {
 public:
  static constexpr const char* DefaultAddress = "127.0.0.1";
  static constexpr std::int64_t DefaultMaxRequestBodyBytes = 64 * 1024 * 1024;
  static constexpr std::uint32_t DefaultThreadPoolSize = 4;
  static constexpr std::uint32_t DefaultConnectionTimeoutSeconds = 30;
  // Memory of one connection for its request line, headers and buffers: 128 KiB leaves room
  // for request lines of about 120 KB (long query options, such as a filter that lists
  // 5,000 keys as a chain of alternatives).
  static constexpr std::size_t DefaultConnectionMemoryLimitBytes = 128 * 1024;
  static constexpr std::uint32_t DefaultMaxConnections = 1000;
  static constexpr std::uint32_t DefaultMaxConnectionsPerAddress = 64;
  static constexpr std::uint32_t DefaultRequestHeaderTimeoutSeconds = 10;
  static constexpr std::uint32_t DefaultRequestBodyTimeoutSeconds = 10;
  static constexpr std::uint32_t DefaultMinRequestBodyBytesPerSecond = 1024;
  static constexpr std::uint32_t DefaultMaxWorkerThreads = 64;
  // A quarter of the workers: one client address cannot hold them all.
  static constexpr std::uint32_t DefaultMaxRunningRequestsPerAddress = DefaultMaxWorkerThreads / 4;
  static constexpr std::uint32_t DefaultRequestQueueTimeoutSeconds = 10;
  // Memory for request bodies and answers held at once. 512 MiB is eight bodies at the
  // default cap, or sixteen answers held whole; it keeps the host well inside the memory
  // of a small server, with room left for what handlers build while they run.
  static constexpr std::uint64_t DefaultMemoryBudgetBytes = std::uint64_t(512) << 20;
  // Disk for answers spilled to temporary files at once: about a hundred answers of 40 MB
  // whose clients read slowly or not at all.
  static constexpr std::uint64_t DefaultSpillBudgetBytes = std::uint64_t(4) << 30;
  // Twice the header and body deadlines: a reader may pause while it handles what it has.
  static constexpr std::uint32_t DefaultResponseStallTimeoutSeconds = 20;

  TMhdHttpServer();
  TMhdHttpServer(const TMhdHttpServer&) = delete;
  TMhdHttpServer& operator=(const TMhdHttpServer&) = delete;
  ~TMhdHttpServer();  // stops the daemon

  [[nodiscard]] TWebBrokerServer& Server() noexcept { return *FServer; }
  [[nodiscard]] THttpDispatcher& Dispatcher() noexcept { return FServer->Dispatcher(); }

  // Binds and starts serving; raises EMhdServerAddressError for an address that is no IPv4
  // or IPv6 literal and EMhdServerStartError, with the reason, when the daemon cannot start.
  void Start();
  // What Start would meet at the address and port, told before the application prepares
  // anything else: binds a listening socket there and closes it again, raising as Start
  // does. Another process may still take the port before Start.
  void CheckAddress() const;
  // Answers the requests that wait for a worker 503, stops the stop token of the running
  // ones (THttpServerRequest::StopToken) and refuses their writes, waits for their
  // handlers to return, cuts answers still streaming short and closes every connection.
  // Handlers that honour the token end it promptly.
  void Stop() noexcept;
  [[nodiscard]] bool Active() const noexcept { return FDaemon != nullptr; }

  [[nodiscard]] const std::string& Address() const noexcept { return FAddress; }
  void SetAddress(std::string Value);
  // 0 lets the system pick a free port; after Start, Port() is the bound one.
  [[nodiscard]] std::uint16_t Port() const noexcept { return FPort; }
  void SetPort(std::uint16_t Value);
  // Daemon threads, and the workers kept running for the pipelines.
  [[nodiscard]] std::uint32_t ThreadPoolSize() const noexcept { return FThreadPoolSize; }
  void SetThreadPoolSize(std::uint32_t Value);
  // Workers at most: more than ThreadPoolSize start while requests wait for busy ones.
  [[nodiscard]] std::uint32_t MaxWorkerThreads() const noexcept { return FMaxWorkerThreads; }
  void SetMaxWorkerThreads(std::uint32_t Value);
  [[nodiscard]] std::int64_t MaxRequestBodyBytes() const noexcept { return FMaxRequestBodyBytes; }
  void SetMaxRequestBodyBytes(std::int64_t Value);
  [[nodiscard]] std::uint32_t ConnectionTimeoutSeconds() const noexcept { return FConnectionTimeoutSeconds; }
  void SetConnectionTimeoutSeconds(std::uint32_t Value);
  // A request whose line and headers do not fit is refused by the daemon (414 or 431).
  [[nodiscard]] std::size_t ConnectionMemoryLimitBytes() const noexcept { return FConnectionMemoryLimitBytes; }
  void SetConnectionMemoryLimitBytes(std::size_t Value);
  // Connections open at once; further clients wait until one closes.
  [[nodiscard]] std::uint32_t MaxConnections() const noexcept { return FMaxConnections; }
  void SetMaxConnections(std::uint32_t Value);
  // Connections open at once from one client address; further ones are closed at once.
  [[nodiscard]] std::uint32_t MaxConnectionsPerAddress() const noexcept { return FMaxConnectionsPerAddress; }
  void SetMaxConnectionsPerAddress(std::uint32_t Value);
  // Time a client has to deliver a request's line and headers, counted from the
  // connection's start or its previous answer; bytes trickling in do not extend it.
  [[nodiscard]] std::uint32_t RequestHeaderTimeoutSeconds() const noexcept { return FRequestHeaderTimeoutSeconds; }
  void SetRequestHeaderTimeoutSeconds(std::uint32_t Value);
  // The window over which a request body's rate is measured, from the end of its headers
  // on: a body that brings fewer than MinRequestBodyBytesPerSecond bytes a second over a
  // window is cut, however much it brought before. A long body may take its time, one
  // that trickles or stops is cut. With a minimum of 0 the whole body must come within
  // one window.
  [[nodiscard]] std::uint32_t RequestBodyTimeoutSeconds() const noexcept { return FRequestBodyTimeoutSeconds; }
  void SetRequestBodyTimeoutSeconds(std::uint32_t Value);
  [[nodiscard]] std::uint32_t MinRequestBodyBytesPerSecond() const noexcept { return FMinRequestBodyBytesPerSecond; }
  void SetMinRequestBodyBytesPerSecond(std::uint32_t Value);
  // Requests that run (or wait in the workers' queue) at once, of all addresses; further
  // ones wait without a worker, and as one ends the next to start is chosen fairly across
  // client addresses: those with fewer running first, then those that have started fewer
  // lately, so a new client goes ahead of clients that keep many requests waiting. Set it
  // to the database connections the handlers share: more only wait inside their pool,
  // where no turn is kept. 0: no cap beyond the workers.
  [[nodiscard]] std::uint32_t MaxRunningRequests() const noexcept { return FMaxRunningRequests; }
  void SetMaxRunningRequests(std::uint32_t Value);
  // Requests of one client address that run (or wait in the workers' queue) at once;
  // further ones wait without a worker, and without holding up other addresses, until
  // one of theirs ends. Set it below MaxWorkerThreads, and below the database connections
  // a handler needs, so that one client cannot take them all. Behind a reverse proxy every
  // client has the proxy's address: 0 (no limit) leaves the share to the proxy.
  [[nodiscard]] std::uint32_t MaxRunningRequestsPerAddress() const noexcept { return FMaxRunningRequestsPerAddress; }
  void SetMaxRunningRequestsPerAddress(std::uint32_t Value);
  // Time a complete request may wait for a worker (its address's share, then a free
  // worker); past it the answer is 503 with "Retry-After" and the connection closes.
  [[nodiscard]] std::uint32_t RequestQueueTimeoutSeconds() const noexcept { return FRequestQueueTimeoutSeconds; }
  void SetRequestQueueTimeoutSeconds(std::uint32_t Value);
  // Time a client may take none of its answer while sent bytes wait for it; it is then cut.
  [[nodiscard]] std::uint32_t ResponseStallTimeoutSeconds() const noexcept { return FResponseStallTimeoutSeconds; }
  void SetResponseStallTimeoutSeconds(std::uint32_t Value);
  // Memory for request bodies and answers held at once (see TMhdExchange): a declared body
  // it has no room for is answered 503 with "Retry-After" before it is read, a chunked one
  // when it outgrows it, and answers that do not fit spill to temporary files. A quarter
  // is kept for bodies and answers of up to 256 KiB, so large ones never lock out small ones.
  [[nodiscard]] std::uint64_t MemoryBudgetBytes() const noexcept { return FMemoryBudgetBytes; }
  void SetMemoryBudgetBytes(std::uint64_t Value);
  // Disk for answers spilled to temporary files (in TMPDIR, else /tmp; unlinked at once) at
  // once. An answer that fits neither budget is a 503 with "Retry-After" when nothing of
  // it was sent; a streamed one past both waits for its client, which is cut when it
  // takes nothing for ResponseStallTimeoutSeconds.
  [[nodiscard]] std::uint64_t SpillBudgetBytes() const noexcept { return FSpillBudgetBytes; }
  void SetSpillBudgetBytes(std::uint64_t Value);

  // What the running host holds now and held at most (since Start) of its budgets; zeros
  // while stopped.
  struct TUsage {
    std::uint64_t MemoryBytes = 0;
    std::uint64_t PeakMemoryBytes = 0;
    std::uint64_t SpillBytes = 0;
    std::uint64_t PeakSpillBytes = 0;
  };
  [[nodiscard]] TUsage Usage() const noexcept;

  // "http://" + address + ":" + port, for messages and clients.
  [[nodiscard]] std::string BaseUrl() const;

  struct THostState;

 private:
  void AssertStopped() const;

  // Stops a daemon: closes its sockets and joins its threads.
  struct TDaemonStop {
    void operator()(MHD_Daemon* Daemon) const noexcept;
  };

  std::unique_ptr<TWebBrokerServer> FServer;
  std::unique_ptr<MHD_Daemon, TDaemonStop> FDaemon;  // running daemon; empty while stopped
  std::unique_ptr<THostState> FHostState;            // what the callbacks use; lives while the daemon runs
  std::string FAddress = DefaultAddress;             // IPv4 or IPv6 literal to bind
  std::uint16_t FPort = 0;                           // 0: any free port
  std::uint32_t FThreadPoolSize = DefaultThreadPoolSize;
  std::size_t FConnectionMemoryLimitBytes = DefaultConnectionMemoryLimitBytes;
  std::int64_t FMaxRequestBodyBytes = DefaultMaxRequestBodyBytes;                     // larger bodies get 413
  std::uint32_t FConnectionTimeoutSeconds = DefaultConnectionTimeoutSeconds;          // idle connections close; 0 never
  std::uint32_t FMaxConnections = DefaultMaxConnections;                              // at least 1
  std::uint32_t FMaxConnectionsPerAddress = DefaultMaxConnectionsPerAddress;          // 0: no limit
  std::uint32_t FRequestHeaderTimeoutSeconds = DefaultRequestHeaderTimeoutSeconds;    // 0: none
  std::uint32_t FRequestBodyTimeoutSeconds = DefaultRequestBodyTimeoutSeconds;        // 0: none
  std::uint32_t FMinRequestBodyBytesPerSecond = DefaultMinRequestBodyBytesPerSecond;  // 0: the time-out alone
  std::uint32_t FMaxWorkerThreads = DefaultMaxWorkerThreads;                          // below ThreadPoolSize: that
  std::uint32_t FMaxRunningRequests = 0;                                              // 0: no cap
  std::uint32_t FMaxRunningRequestsPerAddress = DefaultMaxRunningRequestsPerAddress;  // 0: no limit
  std::uint32_t FRequestQueueTimeoutSeconds = DefaultRequestQueueTimeoutSeconds;      // 0: none
  std::uint32_t FResponseStallTimeoutSeconds = DefaultResponseStallTimeoutSeconds;    // 0: none
  std::uint64_t FMemoryBudgetBytes = DefaultMemoryBudgetBytes;
  std::uint64_t FSpillBudgetBytes = DefaultSpillBudgetBytes;  // 0: nothing spills
};

}  // namespace Tavik
