// One exchange of the libmicrohttpd host. The pipeline runs in a fiber on the daemon
// thread of its connection, against a server context whose response hands status, headers
// and body to a TMhdExchange; the exchange turns them into the daemon's answer: a buffer
// for a small body, a descriptor for a file, and for anything longer a stream whose
// reader resumes the pipeline each time the buffer is drained. Sockets, limits and the
// checks of the raw request live in Tavik.Mhd.Server.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "http/Tavik.HttpServer.Context.h"
#include "http/Tavik.HttpServer.Request.h"
#include "http/Tavik.HttpServer.Response.h"
#include "platform/Sys.Exceptions.h"
#include "platform/Sys.Fiber.h"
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
};

// The answer of one exchange on its way from the pipeline to the socket. Lives on the
// daemon thread of its connection, which borrows it to the daemon: owned by the request
// and, while a body streams, by the daemon's answer. Body bytes wait in one buffer: an
// answer that ends within MaxBufferedBodyBytes goes out whole with its length (as small
// answers always did); a longer one streams, its writer yielding while the buffer holds
// that much, so that memory per connection stays bounded whatever the body's size.
class TMhdExchange final : public std::enable_shared_from_this<TMhdExchange> {
 public:
  static constexpr std::size_t MaxBufferedBodyBytes = 256 * 1024;

  // Runs the pipeline for the request; called inside the exchange's fiber.
  using TPipeline = std::function<void(TMhdExchange&, TMhdRequestData)>;

  TMhdExchange(MHD_Connection* Connection, TMhdRequestData Request, TPipeline Pipeline);
  TMhdExchange(const TMhdExchange&) = delete;
  TMhdExchange& operator=(const TMhdExchange&) = delete;
  ~TMhdExchange();  // ends a pipeline still under way, closes a descriptor never sent

  // --- Daemon side.
  // Runs the pipeline until its answer can be queued: the body is complete, or fills the
  // buffer (it streams, and the pipeline goes on as the daemon reads).
  void Run() noexcept;
  // Queues the answer on the connection; false when the daemon refused it.
  [[nodiscard]] bool Queue();
  // The connection is done, whatever happened: a pipeline still under way runs to its
  // end with every further write refused.
  void Abort() noexcept;

  // --- Pipeline side, in the order the response calls them.
  // Status and headers as sent; Length is the declared "content-length" (-1 none).
  void SetHead(int Status, std::vector<std::pair<std::string, std::string>> Headers, std::int64_t Length, bool Chunked);
  // Takes body bytes; yields to the daemon while a streamed body fills the buffer. False
  // once the connection is gone.
  [[nodiscard]] bool Write(const std::uint8_t* Data, std::size_t Count);
  // Takes Size bytes of the open file Handle from Offset as the whole body (a duplicate
  // descriptor is kept); false when body bytes were taken already.
  [[nodiscard]] bool TakeFile(int Handle, std::int64_t Offset, std::int64_t Size);
  // The body is complete.
  void Finish() noexcept;

 private:
  enum class TOutcome { None, Buffer, Stream, File, Failed };

  static ssize_t ReadStream(void* Cls, std::uint64_t Position, char* Buffer, std::size_t Max) noexcept;
  static void ReleaseStream(void* Cls) noexcept;

  ssize_t Read(char* Buffer, std::size_t Max);
  [[nodiscard]] MHD_Response* CreateResponse();                // for what the pipeline gave; null on failure
  [[nodiscard]] MHD_Response* CreateBodilessResponse() const;  // HEAD, 1xx, 204, 304
  void Resume() noexcept;                                      // runs the pipeline on until it yields or ends
  [[nodiscard]] std::size_t Unread() const noexcept { return FBuffer.size() - FReadPosition; }
  void Append(const std::uint8_t* Data, std::size_t Count);
  void EndBody(bool Complete) noexcept;

  MHD_Connection* FConnection;          // borrowed: the daemon frees it only after the exchange
  std::unique_ptr<Sys::TFiber> FFiber;  // runs the pipeline
  bool FHeadRequest;

  bool FHeadSet = false;
  int FStatus = 0;
  std::vector<std::pair<std::string, std::string>> FHeaders;
  std::int64_t FLength = -1;  // declared body length; -1 none
  bool FChunked = false;      // the pipeline framed the body in chunks (no length)
  bool FDiscardBody = false;  // HEAD or a status without body: bytes are only counted
  std::int64_t FDiscarded = 0;

  TOutcome FOutcome = TOutcome::None;
  Sys::TBytes FBuffer;  // body bytes; those before FReadPosition were sent
  std::size_t FReadPosition = 0;
  int FFile = -1;  // duplicate descriptor of a file body; -1 none
  std::int64_t FFileOffset = 0;
  std::int64_t FFileSize = 0;
  bool FStarted = false;   // the pipeline's fiber got its stack and ran
  bool FFinished = false;  // no more body bytes will come
  bool FCutShort = false;  // the body ended without Finish: close instead of ending it
  bool FAborted = false;
};

// The host's response: hands the head to the exchange when the headers are sent, and the
// body unframed (the daemon frames it again) as it is written. One per exchange, used by
// the pipeline thread; borrows the exchange, which the worker keeps alive.
class TMhdServerResponse final : public THttpServerResponse {
 public:
  explicit TMhdServerResponse(TMhdExchange& Exchange) : FExchange(Exchange) {}

 protected:
  void EndResponse() override;
  void SendResponse() override;
  [[nodiscard]] std::int32_t SendBody(const void* Buffer, std::int32_t Count) override;
  [[nodiscard]] bool SendFileBody(Sys::TFileStream& File, std::int64_t Offset, std::int64_t Size) override;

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

// One exchange on a worker thread; owns its request and response.
class TMhdServerContext final : public THttpServerContext {
 public:
  TMhdServerContext(TMhdExchange& Exchange, TMhdRequestData Request);

  THttpServerRequest& GetRequest() override { return FRequest; }
  THttpServerResponse& GetResponse() override { return FResponse; }

 private:
  THttpServerRequest FRequest;
  TMhdServerResponse FResponse;
};

}  // namespace Tavik
