// One exchange of the libmicrohttpd host. The pipeline runs on a worker thread of the host,
// against a server context whose response hands status, headers and body to a
// TMhdExchange; the exchange turns them into the daemon's answer: a buffer for a small
// body or one whose declared length the host holds whole, a descriptor for a file, and for
// anything longer a stream that the worker fills while the daemon drains it, spilling to a
// temporary file what the client has not taken yet (Tavik.BodyQueue). Neither thread waits
// for the other: the daemon's connection is suspended until there is something to send,
// and the worker writes on while the host's budgets have room. Sockets, limits, workers
// and the checks of the raw request live in Tavik.Mhd.Server.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include <condition_variable>
#include <mutex>

#include "http/Tavik.BodyQueue.h"
#include "http/Tavik.ByteBudget.h"
#include "http/Tavik.HeldBody.h"
#include "http/Tavik.HttpServer.Context.h"
#include "http/Tavik.HttpServer.Request.h"
#include "http/Tavik.HttpServer.Response.h"

#include "platform/Sys.Exceptions.h"
#include "platform/Sys.Streams.h"

struct MHD_Connection;
struct MHD_Response;

namespace Tavik {

// What the daemon thread read of one request; the pipeline thread builds its request from it.
struct TMhdRequestData {
  std::string Method;
  std::string RawUrl;                                        // path and query exactly as on the request line
  std::string Host;                                          // authority of the absolute request URI
  std::string Protocol;                                      // "HTTP/1.0" or "HTTP/1.1"
  std::vector<std::pair<std::string, std::string>> Headers;  // every line, in arrival order
  Sys::TBytes Body;
  TBudgetShare BodyShare;  // the body's memory, charged to the host's budget until the pipeline ends
};

// What a host lends the bodies and answers of its exchanges; lives while its daemon runs.
struct TMhdBudgets {
  TMhdBudgets(std::uint64_t MemoryBytes, std::uint64_t DiskBytes) noexcept : Memory(MemoryBytes), Disk(DiskBytes) {}
  TByteBudget Memory;  // request bodies and answers held in memory
  TByteBudget Disk;    // answers spilled to temporary files
};

// The answer of one exchange on its way from the pipeline (a worker thread) to the socket
// (the daemon thread of its connection). Owned by the request, by the worker's job and,
// while a body streams, by the daemon's answer. An answer that ends within
// MaxBufferedBodyBytes, or declares a length of at most MaxHeldBodyBytes that the memory
// budget grants ahead, goes out whole with its length; bytes handed over whole
// (TakeBytes) are kept in memory on the same terms and otherwise spilled, and go out with
// their length too. A longer answer streams: at most MaxBufferedBodyBytes of what the client
// has not taken wait in memory, the rest in the spill file, so the writer goes on whatever
// the client does. Only when the disk budget is spent as well does the writer wait for
// its client, which the host cuts when it takes nothing for long. An answer that fits
// neither budget before anything was sent is a 503 with "Retry-After". Thread-safe between
// the two sides; the connection is suspended by the daemon side and resumed by whichever
// side has something for the daemon, never touched once the connection is gone.
class TMhdExchange final : public std::enable_shared_from_this<TMhdExchange> {
 public:
  static constexpr std::size_t MaxBufferedBodyBytes = 256 * 1024;
  static constexpr std::int64_t MaxHeldBodyBytes = std::int64_t(32) << 20;
  // What a client is told to wait before it asks again when the budgets are spent: they
  // free as clients read or are cut, which takes seconds.
  static constexpr int BudgetRetryAfterSeconds = 5;

  // Runs the pipeline for the request; called on a worker thread.
  using TPipeline = std::function<void(TMhdExchange&, TMhdRequestData)>;

  // Connection is suspended by the caller (the access handler) once the exchange is made.
  // Budgets are borrowed from the host.
  TMhdExchange(MHD_Connection* Connection, TMhdRequestData Request, TPipeline Pipeline, TMhdBudgets& Budgets);
  TMhdExchange(const TMhdExchange&) = delete;
  TMhdExchange& operator=(const TMhdExchange&) = delete;
  ~TMhdExchange();  // closes a descriptor never sent

  // Seconds a refused request is told to wait before it tries again ("Retry-After").
  static constexpr int RetryAfterSeconds = 1;

  // --- Worker side.
  // Runs the pipeline to its end; the connection is resumed as soon as an answer can be
  // queued (the body is complete, or fills the buffer and streams).
  void Work() noexcept;
  // The pipeline will not run (the host stops, or the request waited too long for a
  // worker): the answer is a bare 503 with "Retry-After", and the connection closes.
  void Drop() noexcept;

  // --- Host side (any thread). Each stops the token of the request, on the calling thread.
  // Stopped once the answer is of no use: the connection ended, its client left, or the
  // host stops. The pipeline's request carries it.
  [[nodiscard]] std::stop_token StopToken() const noexcept { return FStop.get_token(); }
  // The connection is done, whatever happened: every further write is refused, and the
  // connection is never touched again.
  void Abort() noexcept;
  // The host stops: every further write is refused, so that the pipeline ends soon; the
  // connection is still resumed for its last answer, a 503 unless the pipeline had ended.
  void Cancel() noexcept;
  // The client has left while its connection is still open (it hung up while the request
  // waited or ran): every further write is refused, and when the connection is resumed it
  // closes without an answer.
  void Depart() noexcept;

  // --- Daemon side.
  // Queues the answer on the connection once resumed; false when the daemon refused it or
  // the client has left (the daemon then closes the connection).
  [[nodiscard]] bool Queue();

  // --- Pipeline side, in the order the response calls them.
  // Status and headers as sent; Length is the declared "content-length" (-1 none).
  void SetHead(int Status, std::vector<std::pair<std::string, std::string>> Headers, std::int64_t Length, bool Chunked);
  // Takes body bytes; waits only while both budgets are spent. False once the connection
  // is gone or the host stops, or when the bytes fit nowhere (the answer is then a 503
  // when nothing was sent, else cut short).
  [[nodiscard]] bool Write(const std::uint8_t* Data, std::size_t Count);
  // Takes Size bytes of the open file Handle from Offset as the whole body (a duplicate
  // descriptor is kept); false when body bytes were taken already.
  [[nodiscard]] bool TakeFile(int Handle, std::int64_t Offset, std::int64_t Size);
  // Takes Bytes (moved out) as the whole body, when it is the declared length and no body
  // bytes were taken: held in memory or spilled, and a 503 when neither budget has room;
  // false leaves Bytes alone.
  [[nodiscard]] bool TakeBytes(Sys::TBytes& Bytes);
  // A body to be made whole before it is handed over (TakeHeld), held within the host's
  // budgets as bytes taken whole are: memory up to MaxHeldBodyBytes, then a spill file.
  [[nodiscard]] std::unique_ptr<THeldBody> CreateHeldBody() const;
  // Takes the bytes of Body over where they are held, as the whole body, when they are the
  // declared length and no body bytes were taken; false leaves Body alone.
  [[nodiscard]] bool TakeHeld(TBodyQueue& Body);
  // The body is complete.
  void Finish() noexcept;

 private:
  // None: bytes are collected for an answer sent whole; Whole: it is complete; Stream: the
  // daemon sends while the worker writes; Unavailable: a 503, the budgets being spent.
  enum class TOutcome { None, Whole, Stream, File, Failed, Unavailable };

  static ssize_t ReadStream(void* Cls, std::uint64_t Position, char* Buffer, std::size_t Max) noexcept;
  static void ReleaseStream(void* Cls) noexcept;

  ssize_t Read(char* Buffer, std::size_t Max);
  [[nodiscard]] MHD_Response* CreateResponse();                // for what the pipeline gave; null on failure
  [[nodiscard]] MHD_Response* CreateBodilessResponse() const;  // HEAD, 1xx, 204, 304
  // Under FLock: queues a bare 503 with "Retry-After" (the budgets are spent).
  [[nodiscard]] bool QueueUnavailable();
  [[nodiscard]] bool Refused() const noexcept { return FGone || FCancelled || FDeparted; }
  // Under FLock: collects bytes of an answer still to be sent whole; false when it must
  // stream (or is unavailable).
  [[nodiscard]] bool TryCollect(const std::uint8_t* Data, std::size_t Count);
  // Under FLock (held by Lock): appends bytes of a streamed answer.
  [[nodiscard]] bool StreamOut(std::unique_lock<std::mutex>& Lock, const std::uint8_t* Data, std::size_t Count);
  // Resumes the connection when this exchange suspended it; under FLock.
  void WakeDaemon() noexcept;
  void EndBody(bool Complete) noexcept;  // under FLock

  MHD_Connection* FConnection;  // borrowed: the daemon frees it only after the request ends
  TPipeline FPipeline;          // emptied once run
  TMhdRequestData FRequest;     // handed to the pipeline
  bool FHeadRequest;
  TMhdBudgets& FBudgets;  // borrowed from the host

  std::mutex FLock;                  // guards what follows
  std::condition_variable FDrained;  // the daemon took bytes, or writes are refused now
  bool FSuspended = true;            // the connection waits for this exchange to resume it
  bool FWriterWaiting = false;       // the worker waits for room in a budget
  bool FGone = false;                // the connection ended
  bool FCancelled = false;           // the host stops
  bool FDeparted = false;            // the client left; the connection closes without an answer
  bool FUnavailable = false;         // the answer is a 503: the pipeline never ran, or the host stopped it
  std::stop_source FStop;            // stopped by Abort, Cancel and Depart; thread-safe itself

  bool FHeadSet = false;
  int FStatus = 0;
  std::vector<std::pair<std::string, std::string>> FHeaders;
  std::int64_t FLength = -1;  // declared body length; -1 none
  bool FChunked = false;      // the pipeline framed the body in chunks (no length)
  bool FDiscardBody = false;  // HEAD or a status without body: bytes are only counted
  std::int64_t FDiscarded = 0;

  TOutcome FOutcome = TOutcome::None;
  // Body bytes not sent yet. Before the answer is handed to the daemon only the worker
  // touches it, so a body taken whole is spilled without the lock.
  TBodyQueue FBody;
  bool FHoldDecided = false;  // the first bytes came: whether the answer is held whole is known
  bool FHeld = false;         // the memory budget granted the declared length ahead
  int FFile = -1;             // duplicate descriptor of a file body; -1 none
  std::int64_t FFileOffset = 0;
  std::int64_t FFileSize = 0;
  bool FFinished = false;  // no more body bytes will come
  bool FCutShort = false;  // the body ended without Finish: close instead of ending it
};

// The host's response: hands the head to the exchange when the headers are sent, and the
// body unframed (the daemon frames it again) as it is written. One per exchange, used by
// the worker thread; borrows the exchange, which the worker's job keeps alive.
class TMhdServerResponse final : public THttpServerResponse {
 public:
  explicit TMhdServerResponse(TMhdExchange& Exchange) : FExchange(Exchange) {}

  [[nodiscard]] std::unique_ptr<THeldBody> CreateHeldBody() override { return FExchange.CreateHeldBody(); }

 protected:
  void EndResponse() override;
  void SendResponse() override;
  [[nodiscard]] std::int32_t SendBody(const void* Buffer, std::int32_t Count) override;
  [[nodiscard]] bool SendFileBody(Sys::TFileStream& File, std::int64_t Offset, std::int64_t Size) override;
  [[nodiscard]] bool SendBytesBody(Sys::TBytes& Bytes) override;
  [[nodiscard]] bool SendHeldBody(THeldBody& Body) override;

 private:
  // Strips the response's own chunk framing from body bytes fed in pieces of any size.
  class TChunkUnframer {
   public:
    // Hands each run of body bytes to Sink (bool(const uint8_t*, size_t)); false when
    // Sink refused one.
    template <class F>
    bool Feed(const std::uint8_t* Data, std::size_t Count, F&& Sink);

   private:
    enum class TStep { Size, Data, DataEnd, Trailer, Done };
    TStep FStep = TStep::Size;
    std::uint64_t FLeft = 0;  // size being read, then body bytes left in the chunk
  };

  TMhdExchange& FExchange;
  bool FChunked = false;
  TChunkUnframer FUnframer;
};

// One exchange on a worker thread; owns its request and response. The request carries the
// exchange's stop token.
class TMhdServerContext final : public THttpServerContext {
 public:
  TMhdServerContext(TMhdExchange& Exchange, TMhdRequestData Request);

  THttpServerRequest& GetRequest() override { return FRequest; }
  THttpServerResponse& GetResponse() override { return FResponse; }

 private:
  TBudgetShare FBodyShare;  // the request body's memory, given back when the exchange ends
  THttpServerRequest FRequest;
  TMhdServerResponse FResponse;
};

}  // namespace Tavik
