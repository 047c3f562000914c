// The exchange between a pipeline on a worker thread and the daemon, the host's response and
// context.
#include "http/Tavik.Mhd.Adapter.h"

#include <fcntl.h>
#include <microhttpd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "http/Tavik.WebBroker.Context.h"
#include "platform/Sys.Text.h"

namespace Tavik {

namespace {

// Block size the daemon is asked to read a streamed body in.
constexpr std::size_t StreamBlockBytes = 32 * 1024;
// A streamed body is queued in pieces of at most this much, so a writer waiting for room
// waits for a piece, not for the whole of a long write.
constexpr std::size_t StreamPieceBytes = 64 * 1024;
// How often a writer that found both budgets spent looks again: other answers free room
// without telling this one.
constexpr std::chrono::milliseconds BudgetRetryInterval{100};

struct TMhdResponseDeleter {
  void operator()(MHD_Response* Response) const noexcept { MHD_destroy_response(Response); }
};
using TMhdResponsePtr = std::unique_ptr<MHD_Response, TMhdResponseDeleter>;

// Framing headers are the daemon's: it frames every body itself.
bool IsFramingHeader(std::string_view Name) {
  return Sys::SameText(Name, "content-length") || Sys::SameText(Name, "transfer-encoding");
}

bool HasLineBreak(std::string_view Text) { return Text.find_first_of("\r\n") != std::string_view::npos; }

// Statuses whose answers carry no body at all.
bool IsBodilessStatus(int Status) { return (Status >= 100 && Status < 200) || Status == 204 || Status == 304; }

// HEAD answers announce the length a GET would have but carry no body; the daemon never
// asks this reader for data on a HEAD request.
ssize_t NoBodyReader(void*, std::uint64_t, char*, std::size_t) { return MHD_CONTENT_READER_END_WITH_ERROR; }

// A body the daemon sends straight from memory, with its share of the memory budget; the
// daemon frees it with the answer.
struct TMemoryBody {
  Sys::TBytes Bytes;
  TBudgetShare Share;
};

void FreeMemoryBody(void* Cls) { delete static_cast<TMemoryBody*>(Cls); }

}  // namespace

// --- TMhdExchange ---

TMhdExchange::TMhdExchange(MHD_Connection* Connection, TMhdRequestData Request, TPipeline Pipeline,
                           TMhdBudgets& Budgets)
    : FConnection(Connection),
      FPipeline(std::move(Pipeline)),
      FRequest(std::move(Request)),
      FHeadRequest(FRequest.Method == "HEAD"),
      FBudgets(Budgets),
      FBody(Budgets.Memory, Budgets.Disk) {}

TMhdExchange::~TMhdExchange() {
  if (FFile >= 0) ::close(FFile);
}

void TMhdExchange::Work() noexcept {
  try {
    const TPipeline Pipeline = std::move(FPipeline);
    Pipeline(*this, std::move(FRequest));
  } catch (...) {
    // The dispatcher answers what the pipeline raises; only a failure to build the
    // context lands here, and the answer is then a 500.
  }
  std::lock_guard Lock(FLock);
  EndBody(false);
}

void TMhdExchange::Drop() noexcept {
  std::lock_guard Lock(FLock);
  FUnavailable = true;
  EndBody(false);
}

void TMhdExchange::WakeDaemon() noexcept {
  if (!FSuspended || FGone) return;
  FSuspended = false;
  MHD_resume_connection(FConnection);
}

// The three stop the token outside FLock: the callbacks registered on it (a driver
// interrupting its statement) run right here and must not meet a held exchange.
void TMhdExchange::Abort() noexcept {
  {
    std::lock_guard Lock(FLock);
    FGone = true;
    FDrained.notify_all();
  }
  FStop.request_stop();
}

void TMhdExchange::Cancel() noexcept {
  {
    std::lock_guard Lock(FLock);
    FCancelled = true;
    if (!FFinished) FUnavailable = true;
    FDrained.notify_all();
  }
  FStop.request_stop();
}

void TMhdExchange::Depart() noexcept {
  {
    std::lock_guard Lock(FLock);
    FDeparted = true;
    FDrained.notify_all();
  }
  FStop.request_stop();
}

void TMhdExchange::SetHead(int Status, std::vector<std::pair<std::string, std::string>> Headers, std::int64_t Length,
                           bool Chunked) {
  std::lock_guard Lock(FLock);
  FHeadSet = true;
  FStatus = Status;
  FHeaders = std::move(Headers);
  FChunked = Chunked;
  FLength = Chunked ? -1 : Length;
  FDiscardBody = FHeadRequest || IsBodilessStatus(Status);
}

bool TMhdExchange::TryCollect(const std::uint8_t* Data, std::size_t Count) {
  if (!FHoldDecided) {
    FHoldDecided = true;
    FHeld = FLength >= 0 && FLength <= MaxHeldBodyBytes && FBody.TryReserve(static_cast<std::size_t>(FLength));
  }
  const std::size_t Cap = FHeld ? static_cast<std::size_t>(FLength) : MaxBufferedBodyBytes;
  const std::uint64_t Collected = FBody.Unread();
  if (Collected > Cap || Count > Cap - Collected) return false;  // too long to hold whole: it streams
  if (FBody.TryAppend(Data, Count, Cap)) return true;
  FOutcome = TOutcome::Unavailable;  // nothing was sent: the client can be told to come back
  return false;
}

bool TMhdExchange::StreamOut(std::unique_lock<std::mutex>& Lock, const std::uint8_t* Data, std::size_t Count) {
  while (Count > 0) {
    const std::size_t Piece = std::min(Count, StreamPieceBytes);
    if (!FBody.TryAppend(Data, Piece, MaxBufferedBodyBytes)) {
      // Memory and disk are both spent: wait for this client to take bytes, or for other
      // answers to free room. A client that takes nothing is cut by the host, and this
      // writer then refused.
      WakeDaemon();
      FWriterWaiting = true;
      FDrained.wait_for(Lock, BudgetRetryInterval);
      FWriterWaiting = false;
      if (Refused()) return false;
      continue;
    }
    Data += Piece;
    Count -= Piece;
  }
  WakeDaemon();
  return true;
}

bool TMhdExchange::Write(const std::uint8_t* Data, std::size_t Count) {
  std::unique_lock Lock(FLock);
  if (Refused()) return false;
  if (FDiscardBody) {
    FDiscarded += static_cast<std::int64_t>(Count);
    return true;
  }
  try {
    if (FOutcome == TOutcome::None) {
      if (TryCollect(Data, Count)) return true;
      if (FOutcome == TOutcome::Unavailable) return false;
      FOutcome = TOutcome::Stream;  // too long to hold whole: the daemon queues it now
    }
    if (FOutcome != TOutcome::Stream || FFinished) return false;
    return StreamOut(Lock, Data, Count);
  } catch (const ESpillFileError&) {
    // The temporary folder failed us (full, gone): a 503 when nothing was sent, else the
    // answer is cut short.
    if (FOutcome == TOutcome::None) FOutcome = TOutcome::Unavailable;
    return false;
  }
}

bool TMhdExchange::TakeFile(int Handle, std::int64_t Offset, std::int64_t Size) {
  std::lock_guard Lock(FLock);
  if (Refused()) return false;
  if (FDiscardBody) return true;  // nothing of it would be sent
  if (FOutcome != TOutcome::None || FHoldDecided || Offset < 0 || Size < 0) return false;
  const int Duplicate = ::fcntl(Handle, F_DUPFD_CLOEXEC, 0);
  if (Duplicate < 0) return false;
  FFile = Duplicate;
  FFileOffset = Offset;
  FFileSize = Size;
  FOutcome = TOutcome::File;
  return true;
}

bool TMhdExchange::TakeBytes(Sys::TBytes& Bytes) {
  {
    std::lock_guard Lock(FLock);
    if (Refused()) return false;
    if (FDiscardBody) {
      FDiscarded += static_cast<std::int64_t>(Bytes.size());
      return true;
    }
    if (FOutcome != TOutcome::None || FHoldDecided || FLength != static_cast<std::int64_t>(Bytes.size())) return false;
    FHoldDecided = true;
  }
  // Only this worker touches the body until the answer is handed to the daemon: a long one
  // goes to the disk without the lock, so the daemon thread never waits for the disk.
  TBodyQueue Whole(FBudgets.Memory, FBudgets.Disk);
  bool Kept = false;
  try {
    Kept = Whole.TryAdopt(Bytes, MaxHeldBodyBytes);
  } catch (const ESpillFileError&) {
    // The temporary folder failed us: answered as when the disk budget is spent.
  }
  std::lock_guard Lock(FLock);
  if (Kept)
    FBody = std::move(Whole);
  else
    FOutcome = TOutcome::Unavailable;  // nothing was sent: the client can be told to come back
  Sys::TBytes().swap(Bytes);
  return true;
}

std::unique_ptr<THeldBody> TMhdExchange::CreateHeldBody() const {
  return std::make_unique<THeldBody>(FBudgets.Memory, FBudgets.Disk, static_cast<std::size_t>(MaxHeldBodyBytes));
}

bool TMhdExchange::TakeHeld(TBodyQueue& Body) {
  std::lock_guard Lock(FLock);
  if (Refused()) return false;
  if (FDiscardBody) return true;  // nothing of it would be sent
  if (FOutcome != TOutcome::None || FHoldDecided || FLength != static_cast<std::int64_t>(Body.Unread())) return false;
  FHoldDecided = true;
  FBody = std::move(Body);
  return true;
}

void TMhdExchange::EndBody(bool Complete) noexcept {
  if (FFinished) return;
  FFinished = true;
  if (FOutcome == TOutcome::None)
    FOutcome = FHeadSet && !FUnavailable ? TOutcome::Whole : TOutcome::Failed;
  else if (FOutcome == TOutcome::Stream && !Complete)
    FCutShort = true;
  WakeDaemon();
}

void TMhdExchange::Finish() noexcept {
  std::lock_guard Lock(FLock);
  EndBody(true);
}

ssize_t TMhdExchange::Read(char* Buffer, std::size_t Max) {
  std::lock_guard Lock(FLock);
  if (FGone) return MHD_CONTENT_READER_END_WITH_ERROR;
  const std::size_t Count = FBody.Read(reinterpret_cast<std::uint8_t*>(Buffer), Max);
  if (Count > 0) {
    if (FWriterWaiting) FDrained.notify_all();
    return static_cast<ssize_t>(Count);
  }
  if (FFinished) return FCutShort ? MHD_CONTENT_READER_END_WITH_ERROR : MHD_CONTENT_READER_END_OF_STREAM;
  // The worker is still producing: the connection sleeps until it brings more (the
  // daemon then asks again), while the daemon serves its other connections.
  FSuspended = true;
  MHD_suspend_connection(FConnection);
  return 0;
}

ssize_t TMhdExchange::ReadStream(void* Cls, std::uint64_t, char* Buffer, std::size_t Max) noexcept {
  try {
    return (*static_cast<std::shared_ptr<TMhdExchange>*>(Cls))->Read(Buffer, Max);
  } catch (...) {
    return MHD_CONTENT_READER_END_WITH_ERROR;
  }
}

void TMhdExchange::ReleaseStream(void* Cls) noexcept { delete static_cast<std::shared_ptr<TMhdExchange>*>(Cls); }

MHD_Response* TMhdExchange::CreateBodilessResponse() const {
  if (IsBodilessStatus(FStatus)) return MHD_create_response_from_buffer(0, nullptr, MHD_RESPMEM_PERSISTENT);
  // A HEAD answer states the length the GET would have had: the declared one, or the
  // bytes written when they would have gone out whole and unchanged.
  const bool Encoded = std::any_of(FHeaders.begin(), FHeaders.end(),
                                   [](const auto& Header) { return Sys::SameText(Header.first, "content-encoding"); });
  std::uint64_t Size = MHD_SIZE_UNKNOWN;
  if (FLength >= 0)
    Size = static_cast<std::uint64_t>(FLength);
  else if (FDiscarded > 0 && FDiscarded <= std::int64_t(MaxBufferedBodyBytes) && !Encoded)
    Size = static_cast<std::uint64_t>(FDiscarded);
  MHD_Response* Response = MHD_create_response_from_callback(Size, 4096, &NoBodyReader, nullptr, nullptr);
  // An unknown length can only be told by closing: the daemon would frame a HEAD answer
  // of unknown length in chunks and end it with a zero chunk, a stray body.
  if (Response != nullptr && Size == MHD_SIZE_UNKNOWN)
    MHD_set_response_options(Response, MHD_RF_HTTP_1_0_COMPATIBLE_STRICT, MHD_RO_END);
  return Response;
}

MHD_Response* TMhdExchange::CreateResponse() {
  if (FDiscardBody) return CreateBodilessResponse();
  MHD_Response* Response = nullptr;
  switch (FOutcome) {
    case TOutcome::Whole: {
      auto Held = std::make_unique<TMemoryBody>();
      if (!FBody.TryRelease(Held->Bytes, Held->Share)) {
        // Spilled, in part or whole: the daemon reads it back as it sends.
        auto* Self = new std::shared_ptr<TMhdExchange>(shared_from_this());  // released with the answer
        Response =
            MHD_create_response_from_callback(FBody.Unread(), StreamBlockBytes, &ReadStream, Self, &ReleaseStream);
        if (Response == nullptr) delete Self;
        break;
      }
      Response = MHD_create_response_from_buffer_with_free_callback_cls(Held->Bytes.size(), Held->Bytes.data(),
                                                                        &FreeMemoryBody, Held.get());
      if (Response != nullptr) (void)Held.release();  // the daemon frees it with the answer
      break;
    }
    case TOutcome::File:
      Response = MHD_create_response_from_fd_at_offset64(static_cast<std::uint64_t>(FFileSize), FFile,
                                                         static_cast<std::uint64_t>(FFileOffset));
      if (Response != nullptr) FFile = -1;  // the daemon closes it with the answer
      break;
    case TOutcome::Stream: {
      auto* Self = new std::shared_ptr<TMhdExchange>(shared_from_this());  // released with the answer
      const std::uint64_t Size = FLength >= 0 ? static_cast<std::uint64_t>(FLength) : MHD_SIZE_UNKNOWN;
      Response = MHD_create_response_from_callback(Size, StreamBlockBytes, &ReadStream, Self, &ReleaseStream);
      if (Response == nullptr) delete Self;
      break;
    }
    case TOutcome::None:
    case TOutcome::Failed:
    case TOutcome::Unavailable: break;
  }
  return Response;
}

bool TMhdExchange::Queue() {
  TMhdResponsePtr Response;
  unsigned Status = 0;
  bool Unavailable = false;
  {
    std::lock_guard Lock(FLock);
    // Only a resumed connection comes here, which the worker resumed when it had an
    // answer.
    if (FGone || FSuspended || FDeparted) return false;
    if (FOutcome == TOutcome::Unavailable) return QueueUnavailable();
    Status = static_cast<unsigned>(FStatus);
    Unavailable = FUnavailable;
    if (!FUnavailable && FOutcome != TOutcome::Failed && FStatus >= 100 && FStatus <= 999)
      Response.reset(CreateResponse());
    for (const auto& [Name, Value] : FHeaders) {
      if (!Response) break;
      if (IsFramingHeader(Name)) continue;
      if (HasLineBreak(Name) || HasLineBreak(Value) ||
          MHD_add_response_header(Response.get(), Name.c_str(), Value.c_str()) != MHD_YES)
        Response.reset();
    }
  }
  if (!Response) {
    // Nothing usable came from the pipeline: a bare 500, or a 503 when the host did not
    // let it run (or stopped it), and the connection closes.
    Status = Unavailable ? MHD_HTTP_SERVICE_UNAVAILABLE : MHD_HTTP_INTERNAL_SERVER_ERROR;
    Response.reset(MHD_create_response_from_buffer(0, nullptr, MHD_RESPMEM_PERSISTENT));
    if (!Response) return false;
    MHD_add_response_header(Response.get(), MHD_HTTP_HEADER_CONNECTION, "close");
    if (Unavailable)
      MHD_add_response_header(Response.get(), MHD_HTTP_HEADER_RETRY_AFTER, std::to_string(RetryAfterSeconds).c_str());
  }
  // Unlocked: the daemon may read the first block of a stream at once.
  return MHD_queue_response(FConnection, Status, Response.get()) == MHD_YES;
}

bool TMhdExchange::QueueUnavailable() {
  TMhdResponsePtr Response(MHD_create_response_from_buffer(0, nullptr, MHD_RESPMEM_PERSISTENT));
  if (!Response) return false;
  const std::string Seconds = std::to_string(BudgetRetryAfterSeconds);
  MHD_add_response_header(Response.get(), MHD_HTTP_HEADER_RETRY_AFTER, Seconds.c_str());
  return MHD_queue_response(FConnection, MHD_HTTP_SERVICE_UNAVAILABLE, Response.get()) == MHD_YES;
}

// --- TMhdServerResponse ---

template <class F>
bool TMhdServerResponse::TChunkUnframer::Feed(const std::uint8_t* Data, std::size_t Count, F&& Sink) {
  std::size_t I = 0;
  while (I < Count) {
    switch (FStep) {
      case TStep::Size: {
        const char C = static_cast<char>(Data[I++]);
        if (C == '\n') {
          FStep = FLeft == 0 ? TStep::Trailer : TStep::Data;
        } else if (const int Digit = Sys::HexDigitValue(C); Digit >= 0) {
          FLeft = FLeft * 16 + static_cast<std::uint64_t>(Digit);
        }
        break;
      }
      case TStep::Data: {
        const auto Take = static_cast<std::size_t>(std::min<std::uint64_t>(FLeft, Count - I));
        if (!Sink(Data + I, Take)) return false;
        I += Take;
        FLeft -= Take;
        if (FLeft == 0) FStep = TStep::DataEnd;
        break;
      }
      case TStep::DataEnd:
        if (Data[I++] == '\n') FStep = TStep::Size;
        break;
      case TStep::Trailer:
        if (Data[I++] == '\n') FStep = TStep::Done;
        break;
      case TStep::Done: I = Count; break;
    }
  }
  return true;
}

void TMhdServerResponse::SendResponse() {
  std::vector<std::pair<std::string, std::string>> Head;
  for (const THttpHeaderInfo& Header : Headers().AllHeaders()) Head.emplace_back(Header.Name(), Header.Value());
  FChunked = Chunked();
  FExchange.SetHead(StatusCode(), std::move(Head), ContentLength(), FChunked);
}

std::int32_t TMhdServerResponse::SendBody(const void* Buffer, std::int32_t Count) {
  if (Count <= 0) return 0;
  const auto* Bytes = static_cast<const std::uint8_t*>(Buffer);
  const auto Size = static_cast<std::size_t>(Count);
  const bool Taken =
      FChunked ? FUnframer.Feed(Bytes, Size,
                                [this](const std::uint8_t* Run, std::size_t N) { return FExchange.Write(Run, N); })
               : FExchange.Write(Bytes, Size);
  return Taken ? Count : 0;
}

void TMhdServerResponse::EndResponse() { FExchange.Finish(); }

bool TMhdServerResponse::SendBytesBody(Sys::TBytes& Bytes) { return !FChunked && FExchange.TakeBytes(Bytes); }

bool TMhdServerResponse::SendHeldBody(THeldBody& Body) { return !FChunked && FExchange.TakeHeld(Body.Queue()); }

bool TMhdServerResponse::SendFileBody(Sys::TFileStream& File, std::int64_t Offset, std::int64_t Size) {
  return FExchange.TakeFile(File.Handle(), Offset, Size);
}

// --- TMhdServerContext ---

TMhdServerContext::TMhdServerContext(TMhdExchange& Exchange, TMhdRequestData Request)
    : FBodyShare(std::move(Request.BodyShare)), FResponse(Exchange) {
  FRequest.SetStopToken(Exchange.StopToken());
  FRequest.SetMethod(std::move(Request.Method));
  FRequest.SetRawUri(TWebBrokerContext::FullUrl(Request.Host, Request.RawUrl));
  FRequest.SetProtocol(std::move(Request.Protocol));
  for (const auto& [Name, Value] : Request.Headers) {
    try {
      FRequest.Headers().AddValue(Name, Value);
    } catch (const Sys::Exception&) {
      // A header the collection refuses (control characters) is dropped, not fatal.
    }
  }
  FRequest.SetContentStream(std::make_unique<TWebBrokerRequestStream>(std::move(Request.Body)));
}

}  // namespace Tavik
