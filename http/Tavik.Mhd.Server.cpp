// The libmicrohttpd host: daemon set-up, the connection records behind the limits and the
// deadlines (headers, the body's rate, a reader that takes nothing), the checks of each raw
// request, body collection within its cap and the memory budget, and the hand-over of each
// complete request to the scheduler, which runs its pipeline on a worker thread.
#include "http/Tavik.Mhd.Server.h"

#include <arpa/inet.h>
#include <linux/sockios.h>
#include <linux/tcp.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstdarg>
#include <cstddef>
#include <cstring>
#include <limits>
#include <list>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "http/Tavik.HttpServer.Request.h"
#include "http/Tavik.Mhd.Adapter.h"
#include "http/Tavik.Mhd.Scheduler.h"
#include "http/Tavik.Utils.h"
#include "http/Tavik.WebBroker.Context.h"
#include "platform/Sys.Text.h"

namespace Tavik {

namespace {

using TClock = std::chrono::steady_clock;

// What a connection owes or is given while the watch follows it.
enum class TConnectionPhase : std::uint8_t {
  Headers,  // owes a request's line and headers
  Body,     // owes the rest of a request body
  Answer,   // is sent an answer
};

// One accepted connection, from the daemon's start notice to its close notice, both on
// the daemon thread that serves it.
struct TMhdConnection {
  MHD_Connection* Connection = nullptr;
  int Socket = -1;
  std::thread::id Thread;  // the daemon thread serving it
  // Guarded by the watch's lock:
  TConnectionPhase Phase = TConnectionPhase::Headers;
  // Since when it has been stalled: headers are owed since they were first owed, a body
  // since its current window began, an answer since its client last took bytes of it.
  TClock::time_point Since;
  TClock::time_point Deadline;    // of the headers, or of the body's current window
  std::uint64_t BodyBytes = 0;    // of the body so far
  std::uint64_t WindowBytes = 0;  // BodyBytes when the body's current window began
  std::uint64_t AckedBytes = 0;   // of the answers, acknowledged by the client when last looked at (see NotLookedAt)
  bool Watched = false;           // in the watch list
  std::list<TMhdConnection*>::iterator Position;
};

// What the client has taken of what was sent on Socket: the bytes it acknowledged, and
// whether sent bytes still wait for it. False when the system does not tell.
bool SampleSending(int Socket, std::uint64_t& Acked, bool& Waiting) noexcept {
  tcp_info Info{};
  socklen_t Length = sizeof Info;
  if (::getsockopt(Socket, IPPROTO_TCP, TCP_INFO, &Info, &Length) != 0) return false;
  if (Length < offsetof(tcp_info, tcpi_bytes_acked) + sizeof Info.tcpi_bytes_acked) return false;
  int Queued = 0;  // sent bytes not acknowledged yet, and bytes not sent yet
  if (::ioctl(Socket, SIOCOUTQ, &Queued) != 0) return false;
  Acked = Info.tcpi_bytes_acked;
  Waiting = Queued > 0;
  return true;
}

// Connections that owe the daemon a request's line and headers (since they were
// accepted, or since their last answer) or the rest of a request body, and connections
// being sent an answer. A sweeper thread shuts down the socket of those that stall too
// long; the daemon then closes them. Bytes of the headers never move their deadline. A
// body must bring MinBodyRate bytes a second over each window of BodyTimeout seconds from
// the end of its headers, so that it may take its time but neither trickle nor stop after
// a fast start. An answer's client must take some of it within AnswerTimeout whenever sent
// bytes wait for it (the socket's count of acknowledged bytes tells), so that one that
// stops reading is cut without holding anything longer. A connection that takes the
// host's last free slot cuts the one that has been stalled longest, so that a host full of
// slow clients still takes new ones. A record leaves the list before its socket is closed
// (the close notice comes first), so a socket shut down or looked at here is never one
// reused by a later connection. Thread-safe.
class TConnectionWatch {
 public:
  struct TSettings {
    std::uint32_t HeaderTimeoutSeconds;   // 0: none
    std::uint32_t BodyTimeoutSeconds;     // the body's window; 0: none
    std::uint32_t MinBodyBytesPerSecond;  // 0: the body must end within one window
    std::uint32_t AnswerTimeoutSeconds;   // 0: none
    std::uint32_t MaxConnections;
  };

  explicit TConnectionWatch(const TSettings& Settings)
      : FTimeout(Settings.HeaderTimeoutSeconds),
        FBodyTimeout(Settings.BodyTimeoutSeconds),
        FMinBodyRate(Settings.MinBodyBytesPerSecond),
        FAnswerTimeout(Settings.AnswerTimeoutSeconds),
        FMaxOpen(Settings.MaxConnections) {
    if (FTimeout.count() > 0 || FBodyTimeout.count() > 0 || FAnswerTimeout.count() > 0)
      FSweeper = std::thread([this] { Sweep(); });
  }
  TConnectionWatch(const TConnectionWatch&) = delete;
  TConnectionWatch& operator=(const TConnectionWatch&) = delete;
  ~TConnectionWatch() {
    {
      std::lock_guard Lock(FLock);
      FStopping = true;
    }
    FChanged.notify_all();
    if (FSweeper.joinable()) FSweeper.join();
  }

  // A new connection: its header deadline starts; when it fills the host, the connection
  // stalled longest is cut.
  void Open(TMhdConnection& C) {
    std::lock_guard Lock(FLock);
    ++FOpen;
    WatchHeaders(C);
    if (FMaxOpen < 2 || FOpen < FMaxOpen) return;
    TMhdConnection* Stalled = nullptr;
    for (TMhdConnection* Other : FWatched)
      if (Other != &C && (Stalled == nullptr || Other->Since < Stalled->Since)) Stalled = Other;
    if (Stalled != nullptr) Cut(*Stalled);
  }

  void Close(TMhdConnection& C) noexcept {
    std::lock_guard Lock(FLock);
    --FOpen;
    if (C.Watched) Remove(C);
  }

  // Starts (or restarts) the deadline of the connection's next request headers.
  void Watch(TMhdConnection& C) {
    std::lock_guard Lock(FLock);
    WatchHeaders(C);
  }

  // The headers are in and a body follows: its first window starts.
  void WatchBody(TMhdConnection& C) {
    std::lock_guard Lock(FLock);
    C.Phase = TConnectionPhase::Body;
    C.Since = TClock::now();
    C.BodyBytes = 0;
    C.WindowBytes = 0;
    C.Deadline = FBodyTimeout.count() > 0 ? C.Since + FBodyTimeout : TClock::time_point::max();
    Insert(C);
  }

  // Bytes of the body came in.
  void BodyReceived(TMhdConnection& C, std::uint64_t Bytes) {
    std::lock_guard Lock(FLock);
    if (C.Watched && C.Phase == TConnectionPhase::Body) C.BodyBytes += Bytes;
  }

  // An answer was queued: its client must take it.
  void WatchAnswer(TMhdConnection& C) {
    std::lock_guard Lock(FLock);
    C.Phase = TConnectionPhase::Answer;
    C.Since = TClock::now();
    C.AckedBytes = NotLookedAt;  // the sweep looks; most answers are gone by then
    Insert(C);
  }

  void Unwatch(TMhdConnection& C) noexcept {
    std::lock_guard Lock(FLock);
    if (C.Watched) Remove(C);
  }

  // The connection of the calling daemon thread whose header block the daemon is
  // reading right now: watched for its headers, received, and no answer queued. There is
  // at most one, since a daemon thread parses one request at a time.
  [[nodiscard]] TMhdConnection* FindParsing() {
    std::lock_guard Lock(FLock);
    const std::thread::id Self = std::this_thread::get_id();
    for (TMhdConnection* C : FWatched) {
      if (C->Thread != Self || C->Phase != TConnectionPhase::Headers) continue;
      if (MHD_get_connection_info(C->Connection, MHD_CONNECTION_INFO_REQUEST_HEADER_SIZE) == nullptr) continue;
      if (MHD_get_connection_info(C->Connection, MHD_CONNECTION_INFO_HTTP_STATUS) != nullptr) continue;
      return C;
    }
    return nullptr;
  }

 private:
  // Under FLock, all that follow.
  void Insert(TMhdConnection& C) {
    if (C.Watched) FWatched.erase(C.Position);
    C.Position = FWatched.insert(FWatched.end(), &C);
    C.Watched = true;
  }

  void Remove(TMhdConnection& C) noexcept {
    FWatched.erase(C.Position);
    C.Watched = false;
  }

  void Cut(TMhdConnection& C) noexcept {
    if (C.Socket >= 0) ::shutdown(C.Socket, SHUT_RDWR);
    Remove(C);
  }

  void WatchHeaders(TMhdConnection& C) {
    C.Phase = TConnectionPhase::Headers;
    C.Since = TClock::now();
    C.Deadline = FTimeout.count() > 0 ? C.Since + FTimeout : TClock::time_point::max();
    Insert(C);
  }

  // Whether C has stalled past its limit at Now; moves its body window on, and notes when
  // its client last took bytes of its answer.
  bool Overdue(TMhdConnection& C, TClock::time_point Now) noexcept {
    switch (C.Phase) {
      case TConnectionPhase::Headers: return C.Deadline <= Now;
      case TConnectionPhase::Body: {
        if (C.Deadline > Now) return false;
        const std::uint64_t Due = FMinBodyRate * static_cast<std::uint64_t>(FBodyTimeout.count());
        if (FMinBodyRate == 0 || C.BodyBytes - C.WindowBytes < Due) return true;
        C.WindowBytes = C.BodyBytes;
        C.Since = Now;
        C.Deadline = Now + FBodyTimeout;
        return false;
      }
      case TConnectionPhase::Answer: {
        std::uint64_t Acked = 0;
        bool Waiting = false;
        if (!SampleSending(C.Socket, Acked, Waiting) || Acked != C.AckedBytes || !Waiting) {
          C.AckedBytes = Acked;
          C.Since = Now;
          return false;
        }
        return FAnswerTimeout.count() > 0 && Now - C.Since >= FAnswerTimeout;
      }
    }
    return false;
  }

  void Sweep() {
    std::unique_lock Lock(FLock);
    while (!FStopping) {
      const TClock::time_point Now = TClock::now();
      // Answers are looked at every second; deadlines when they come.
      TClock::time_point Next = Now + std::chrono::seconds(1);
      for (auto It = FWatched.begin(); It != FWatched.end();) {
        TMhdConnection& C = **It++;
        if (Overdue(C, Now))
          Cut(C);
        else if (C.Phase != TConnectionPhase::Answer)
          Next = std::min(Next, C.Deadline);
      }
      FChanged.wait_until(Lock, Next, [this] { return FStopping; });
    }
  }

  static constexpr std::uint64_t NotLookedAt = std::numeric_limits<std::uint64_t>::max();

  const std::chrono::seconds FTimeout;        // of the headers; 0 none
  const std::chrono::seconds FBodyTimeout;    // a body's window; 0 none
  const std::uint64_t FMinBodyRate;           // body bytes per second over a window; 0: one window for all
  const std::chrono::seconds FAnswerTimeout;  // an answer's client taking nothing; 0 none
  const std::uint32_t FMaxOpen;               // the host's connection limit
  std::mutex FLock;
  std::uint32_t FOpen = 0;  // connections between their start and close notices
  std::condition_variable FChanged;
  std::list<TMhdConnection*> FWatched;  // borrowed records, see class comment
  bool FStopping = false;
  std::thread FSweeper;  // runs only with a timeout
};

// What the daemon keeps for one request between the calls of the access handler.
struct TMhdRequestState {
  TMhdConnection* Connection = nullptr;    // the connection's record; null when it could not be made
  std::string RawUri;                      // request target exactly as received
  Sys::TBytes Body;                        // collected upload data
  TBudgetShare BodyShare;                  // room for Body granted by the memory budget
  bool Started = false;                    // the first (header-only) call has been seen
  bool TooLarge = false;                   // the body passed the cap; the rest is discarded
  bool OverBudget = false;                 // the memory budget refused the body; the rest is discarded
  std::shared_ptr<TMhdExchange> Exchange;  // set once the pipeline was started
  TMhdScheduler::TTicket Ticket = 0;       // of the exchange with the scheduler; 0 none
};

}  // namespace

// What every daemon callback uses; lives while the daemon runs.
struct TMhdHttpServer::THostState {
  THostState(TWebBrokerServer& AServer, const TMhdHttpServer& Settings)
      : Server(AServer),
        MaxRequestBodyBytes(Settings.MaxRequestBodyBytes()),
        Address(Settings.Address()),
        Budgets(Settings.MemoryBudgetBytes(), Settings.SpillBudgetBytes()),
        Watch({Settings.RequestHeaderTimeoutSeconds(), Settings.RequestBodyTimeoutSeconds(),
               Settings.MinRequestBodyBytesPerSecond(), Settings.ResponseStallTimeoutSeconds(),
               Settings.MaxConnections()}),
        Scheduler({.BaseWorkers = Settings.ThreadPoolSize(),
                   .MaxWorkers = Settings.MaxWorkerThreads(),
                   .MaxRunning = Settings.MaxRunningRequests(),
                   .MaxRunningPerAddress = Settings.MaxRunningRequestsPerAddress(),
                   .MaxQueueWait = std::chrono::seconds(Settings.RequestQueueTimeoutSeconds())}) {}

  TWebBrokerServer& Server;          // borrowed from the host
  std::int64_t MaxRequestBodyBytes;  // larger bodies are answered 413
  std::string Address;               // bound address, for requests without a usable Host
  TMhdBudgets Budgets;               // lent to requests and exchanges, which all end before it
  TConnectionWatch Watch;
  TMhdScheduler Scheduler;
};

namespace {

using THostState = TMhdHttpServer::THostState;

// Characters a host header may hold (names, IPv4, bracketed IPv6, port). Anything else
// would change how the absolute request URI parses, so such a header is not used.
bool IsPlainHost(std::string_view Host) {
  if (Host.empty()) return false;
  for (const char C : Host) {
    const bool Ok = (C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z') || (C >= '0' && C <= '9') || C == '.' ||
                    C == '-' || C == ':' || C == '[' || C == ']' || C == '_';
    if (!Ok) return false;
  }
  return true;
}

// A field name must be a token: a blank before the colon, for one, makes it none.
bool IsToken(std::string_view Name) {
  static constexpr std::string_view Specials = "!#$%&'*+-.^_`|~";
  if (Name.empty()) return false;
  for (const char C : Name) {
    const bool Ok = (C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z') || (C >= '0' && C <= '9') ||
                    Specials.find(C) != std::string_view::npos;
    if (!Ok) return false;
  }
  return true;
}

std::string_view TrimBlanks(std::string_view Text) {
  const std::size_t First = Text.find_first_not_of(" \t");
  if (First == std::string_view::npos) return {};
  return Text.substr(First, Text.find_last_not_of(" \t") - First + 1);
}

// Answers Status with an empty body and closes the connection afterwards: the rest of
// what the client sent is not read as a further request. A 503 tells when to come back.
MHD_Result Refuse(MHD_Connection* Connection, unsigned Status) noexcept {
  MHD_Response* Response = MHD_create_response_from_buffer(0, nullptr, MHD_RESPMEM_PERSISTENT);
  if (Response == nullptr) return MHD_NO;
  MHD_add_response_header(Response, MHD_HTTP_HEADER_CONNECTION, "close");
  if (Status == MHD_HTTP_SERVICE_UNAVAILABLE) {
    static const std::string Seconds = std::to_string(TMhdExchange::BudgetRetryAfterSeconds);
    MHD_add_response_header(Response, MHD_HTTP_HEADER_RETRY_AFTER, Seconds.c_str());
  }
  const MHD_Result Result = MHD_queue_response(Connection, Status, Response);
  MHD_destroy_response(Response);
  return Result;
}

// What a module judging a request by its head sees (THttpDispatcher::AdmitRequest): the
// request without its body, and a response that keeps status and headers and sends nothing.
class THeadResponse final : public THttpServerResponse {
 protected:
  void EndResponse() override {}
  void SendResponse() override {}
  [[nodiscard]] std::int32_t SendBody(const void*, std::int32_t Count) override { return Count; }
};

class THeadContext final : public THttpServerContext {
 public:
  THttpServerRequest& GetRequest() override { return FRequest; }
  THttpServerResponse& GetResponse() override { return FResponse; }

 private:
  THttpServerRequest FRequest;
  THeadResponse FResponse;
};

MHD_Result AddHeader(void* Cls, MHD_ValueKind, const char* Key, const char* Value) noexcept {
  try {
    static_cast<THttpHeaders*>(Cls)->AddValue(Key, Value != nullptr ? Value : "");
  } catch (...) {
    // A header the collection refuses (control characters) is left out, as the pipeline does.
  }
  return MHD_YES;
}

// Answers the refusal a module made of a request's head: its status and headers (framing
// ones are the daemon's), no body, and the connection closes, so the body that may follow
// is never read.
MHD_Result RefuseJudged(MHD_Connection* Connection, THttpServerResponse& Judged) noexcept {
  MHD_Response* Response = MHD_create_response_from_buffer(0, nullptr, MHD_RESPMEM_PERSISTENT);
  if (Response == nullptr) return MHD_NO;
  for (const THttpHeaderInfo& Header : Judged.Headers().AllHeaders()) {
    if (Sys::SameText(Header.Name(), "content-length") || Sys::SameText(Header.Name(), "transfer-encoding") ||
        Sys::SameText(Header.Name(), "connection"))
      continue;
    MHD_add_response_header(Response, Header.Name().c_str(), Header.Value().c_str());
  }
  MHD_add_response_header(Response, MHD_HTTP_HEADER_CONNECTION, "close");
  const int Status = Judged.StatusCode();
  const MHD_Result Result =
      MHD_queue_response(Connection, Status >= 200 && Status <= 999 ? unsigned(Status) : 403u, Response);
  MHD_destroy_response(Response);
  return Result;
}

// The framing headers of a request as the daemon parsed them: every line of a repeated
// field is there. Values are borrowed from the daemon for the duration of the check.
struct THeaderScan {
  bool BadName = false;
  int Hosts = 0;
  std::vector<std::string_view> Lengths;  // "content-length" values
  std::vector<std::string_view> Codings;  // "transfer-encoding" values
};

MHD_Result ScanHeader(void* Cls, MHD_ValueKind, const char* Key, const char* Value) noexcept {
  auto& Scan = *static_cast<THeaderScan*>(Cls);
  const std::string_view Name = Key != nullptr ? Key : "";
  const std::string_view Text = Value != nullptr ? Value : "";
  try {
    if (!IsToken(Name))
      Scan.BadName = true;
    else if (Sys::SameText(Name, "host"))
      ++Scan.Hosts;
    else if (Sys::SameText(Name, "content-length"))
      Scan.Lengths.push_back(Text);
    else if (Sys::SameText(Name, "transfer-encoding"))
      Scan.Codings.push_back(Text);
  } catch (...) {
    Scan.BadName = true;  // out of memory over a header block: refuse it
  }
  return Scan.BadName ? MHD_NO : MHD_YES;
}

// 0 for exactly one "chunked" coding; 501 for a coding this server does not decode; 400
// for none or chunked applied twice.
unsigned CodingsVerdict(const std::vector<std::string_view>& Values) {
  int Chunked = 0;
  int Other = 0;
  for (std::string_view List : Values) {
    while (!List.empty()) {
      const std::size_t Comma = List.find(',');
      const std::string_view Coding = TrimBlanks(List.substr(0, Comma));
      List = Comma == std::string_view::npos ? std::string_view() : List.substr(Comma + 1);
      if (Coding.empty()) continue;
      if (Sys::SameText(Coding, "chunked"))
        ++Chunked;
      else
        ++Other;
    }
  }
  if (Other > 0) return 501;
  return Chunked == 1 ? 0 : 400;
}

// The status refusing a request whose framing a server must not guess at (a proxy in
// front may read it differently, and a request hidden in the body gets through), 0 for
// a sound one. Version is the request's ("HTTP/1.1"), or null when not known.
unsigned FramingVerdict(MHD_Connection* Connection, const char* Version) {
  THeaderScan Scan;
  MHD_get_connection_values(Connection, MHD_HEADER_KIND, &ScanHeader, &Scan);
  if (Scan.BadName) return 400;
  const std::string_view Protocol = Version != nullptr ? Version : "";
  const bool Http10 = Protocol == "HTTP/1.0";
  const bool Http11 = Protocol.starts_with("HTTP/1.") && !Http10;
  if (Http11 ? Scan.Hosts != 1 : Scan.Hosts > 1) return 400;
  if (!Scan.Codings.empty()) {
    if (!Scan.Lengths.empty() || Http10) return 400;
    return CodingsVerdict(Scan.Codings);
  }
  std::int64_t Length = -1;
  for (const std::string_view Text : Scan.Lengths) {
    const std::int64_t Value = ParseContentLength(TrimBlanks(Text));
    if (Value < 0 || (Length >= 0 && Value != Length)) return 400;
    Length = Value;
  }
  return 0;
}

// True when the request line held a NUL byte, which the daemon's C strings would hide
// (the target "/a\0b" reads as "/a"). The daemon cuts the line into strings in place: the
// target as first seen (RawUriLength bytes up to a NUL) must end right before the blank
// that precedes the version, and only blanks may follow the method. Pointers that do not
// lie in one line are left alone.
bool HasNulInRequestLine(const char* Method, const char* Url, const char* Version, std::size_t RawUriLength) {
  constexpr std::uintptr_t MaxLineBytes = 1 << 20;
  if (Method == nullptr || Url == nullptr || Version == nullptr) return false;
  const auto M = reinterpret_cast<std::uintptr_t>(Method);
  const auto U = reinterpret_cast<std::uintptr_t>(Url);
  const auto V = reinterpret_cast<std::uintptr_t>(Version);
  if (U <= M || V <= U || V - M > MaxLineBytes) return false;
  if (V != U + RawUriLength + 1) return true;
  const std::size_t MethodLength = std::strlen(Method);
  if (M + MethodLength >= U) return true;
  for (const char* P = Method + MethodLength + 1; P < Url; ++P)
    if (*P != ' ') return true;
  return false;
}

// The declared body length; -1 when none is declared (or it does not parse, which the
// framing check refuses).
std::int64_t DeclaredLength(MHD_Connection* Connection) {
  const char* Text = MHD_lookup_connection_value(Connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_LENGTH);
  return Text != nullptr ? ParseContentLength(TrimBlanks(Text)) : -1;
}

TMhdConnection* ConnectionRecord(MHD_Connection* Connection) {
  const MHD_ConnectionInfo* Info = MHD_get_connection_info(Connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
  return Info != nullptr ? static_cast<TMhdConnection*>(Info->socket_context) : nullptr;
}

void NoticeConnection(void* Cls, MHD_Connection* Connection, void** SocketContext,
                      MHD_ConnectionNotificationCode Code) noexcept {
  auto& Host = *static_cast<THostState*>(Cls);
  if (Code == MHD_CONNECTION_NOTIFY_STARTED) {
    auto* Record = new (std::nothrow) TMhdConnection;
    if (Record == nullptr) return;
    Record->Connection = Connection;
    if (const MHD_ConnectionInfo* Info = MHD_get_connection_info(Connection, MHD_CONNECTION_INFO_CONNECTION_FD))
      Record->Socket = Info->connect_fd;
    Record->Thread = std::this_thread::get_id();
    *SocketContext = Record;
    try {
      Host.Watch.Open(*Record);
    } catch (...) {
      // Out of memory: the connection goes without a header deadline.
    }
    return;
  }
  auto* Record = static_cast<TMhdConnection*>(*SocketContext);
  if (Record == nullptr) return;
  Host.Watch.Close(*Record);
  delete Record;
  *SocketContext = nullptr;
}

void* StartRequest(void*, const char* Uri, MHD_Connection* Connection) noexcept {
  auto* State = new (std::nothrow) TMhdRequestState;
  if (State == nullptr) return nullptr;
  try {
    State->RawUri = Uri != nullptr ? Uri : "";
  } catch (...) {
    delete State;
    return nullptr;
  }
  State->Connection = ConnectionRecord(Connection);
  return State;
}

void EndRequest(void* Cls, MHD_Connection*, void** RequestContext, MHD_RequestTerminationCode Code) noexcept {
  auto& Host = *static_cast<THostState*>(Cls);
  auto* State = static_cast<TMhdRequestState*>(*RequestContext);
  if (State == nullptr) return;
  // A handler still writing learns that nobody reads any more, and ends on its worker. The
  // socket is closed after this notice, so the scheduler stops watching it here.
  if (State->Exchange) {
    Host.Scheduler.Forget(State->Ticket);
    State->Exchange->Abort();
  }
  *RequestContext = nullptr;
  try {
    if (State->Connection != nullptr && Code == MHD_REQUEST_TERMINATED_COMPLETED_OK)
      Host.Watch.Watch(*State->Connection);
  } catch (...) {
  }
  delete State;
}

// The pipeline decodes what it needs; the daemon must not percent-decode a second time.
std::size_t KeepEscapes(void*, MHD_Connection*, char* Text) noexcept { return std::strlen(Text); }

// The daemon reports its refusals through its log, and answers a request whose framing
// headers it cannot parse ("Content-Length: -5") with its status line and headers
// written twice. Such a request never reaches the access handler, so the host answers
// it here, before the daemon does: one clean status on the socket, whose write side is
// then shut, so that the daemon's own answer fails and the daemon closes.
void NoticeDaemonMessage(void* Cls, const char*, va_list) noexcept {
  auto& Host = *static_cast<THostState*>(Cls);
  try {
    TMhdConnection* Record = Host.Watch.FindParsing();
    if (Record == nullptr) return;
    Host.Watch.Unwatch(*Record);
    if (Record->Socket < 0) return;
    unsigned Status = FramingVerdict(Record->Connection, nullptr);
    if (Status == 0) Status = 400;
    const std::string Answer = "HTTP/1.1 " + std::to_string(Status) + " " +
                               std::string(TTavikUtils::GetStatusReason(static_cast<int>(Status))) +
                               "\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";
    (void)::send(Record->Socket, Answer.data(), Answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    ::shutdown(Record->Socket, SHUT_WR);
  } catch (...) {
  }
}

std::string BoundHost(const THostState& Host, MHD_Connection* Connection) {
  unsigned Port = 0;
  if (const MHD_ConnectionInfo* Info = MHD_get_connection_info(Connection, MHD_CONNECTION_INFO_DAEMON))
    if (const MHD_DaemonInfo* Bound = MHD_get_daemon_info(Info->daemon, MHD_DAEMON_INFO_BIND_PORT)) Port = Bound->port;
  const bool V6 = Host.Address.find(':') != std::string::npos;
  return (V6 ? "[" + Host.Address + "]" : Host.Address) + ":" + std::to_string(Port);
}

MHD_Result CopyHeader(void* Cls, MHD_ValueKind, const char* Key, const char* Value) noexcept {
  try {
    static_cast<std::vector<std::pair<std::string, std::string>>*>(Cls)->emplace_back(Key,
                                                                                      Value != nullptr ? Value : "");
    return MHD_YES;
  } catch (...) {
    return MHD_NO;
  }
}

// Whether a body follows the headers: a length above 0, or a transfer coding.
bool DeclaresBody(MHD_Connection* Connection) {
  if (MHD_lookup_connection_value(Connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_TRANSFER_ENCODING) != nullptr)
    return true;
  const char* Text = MHD_lookup_connection_value(Connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_LENGTH);
  return Text != nullptr && ParseContentLength(TrimBlanks(Text)) > 0;
}

// The authority of the absolute request URI: the Host header when it holds only host-name
// characters, else the bound address.
std::string RequestAuthority(const THostState& Host, MHD_Connection* Connection) {
  const char* HostHeader = MHD_lookup_connection_value(Connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_HOST);
  return HostHeader != nullptr && IsPlainHost(HostHeader) ? std::string(HostHeader) : BoundHost(Host, Connection);
}

// Whether the module the request goes to admits it by its head; Head gets what it judged.
bool AdmitHead(THostState& Host, MHD_Connection* Connection, const char* Method, const char* Version,
               const TMhdRequestState& State, THeadContext& Head) {
  THttpServerRequest& Request = Head.Request();
  Request.SetMethod(Method != nullptr ? Method : "");
  Request.SetRawUri(TWebBrokerContext::FullUrl(RequestAuthority(Host, Connection), State.RawUri));
  Request.SetProtocol(Version != nullptr ? Version : "");
  MHD_get_connection_values(Connection, MHD_HEADER_KIND, &AddHeader, &Request.Headers());
  return Host.Server.Dispatcher().AdmitRequest(Head);
}

// First call, with the headers only: the deadline for them is met (the body's starts),
// and the request is refused here when its line or framing is unsound, the module it goes
// to refuses its head (missing credentials), or its declared body is too large.
MHD_Result CheckRequest(THostState& Host, MHD_Connection* Connection, const char* Url, const char* Method,
                        const char* Version, TMhdRequestState& State) {
  State.Started = true;
  if (State.Connection != nullptr) {
    if (DeclaresBody(Connection))
      Host.Watch.WatchBody(*State.Connection);
    else
      Host.Watch.Unwatch(*State.Connection);
  }
  if (HasNulInRequestLine(Method, Url, Version, State.RawUri.size())) return Refuse(Connection, MHD_HTTP_BAD_REQUEST);
  if (const unsigned Status = FramingVerdict(Connection, Version); Status != 0) return Refuse(Connection, Status);
  if (THeadContext Head; !AdmitHead(Host, Connection, Method, Version, State, Head))
    return RefuseJudged(Connection, Head.Response());
  const std::int64_t Length = DeclaredLength(Connection);
  if (Length > Host.MaxRequestBodyBytes) return Refuse(Connection, MHD_HTTP_CONTENT_TOO_LARGE);
  State.BodyShare = TBudgetShare(Host.Budgets.Memory);
  if (Length > 0) {
    // The whole declared body is granted now or refused before any of it is read.
    if (!State.BodyShare.TryGrow(static_cast<std::uint64_t>(Length)))
      return Refuse(Connection, MHD_HTTP_SERVICE_UNAVAILABLE);
    State.Body.reserve(static_cast<std::size_t>(Length));
  }
  return MHD_YES;
}

// Keeps Size bytes of a body within the cap and the room the memory budget grants; a body
// of undeclared length asks for room as it grows. Past either, the body is dropped and its
// rest discarded as it comes (the daemon cannot answer before the body has ended).
void CollectBody(THostState& Host, TMhdRequestState& State, const char* Data, std::size_t Size) {
  if (State.TooLarge || State.OverBudget) return;
  const std::size_t Used = State.Body.size();
  const auto Max = static_cast<std::uint64_t>(Host.MaxRequestBodyBytes);
  State.TooLarge = Size > Max - std::min<std::uint64_t>(Max, Used);
  const std::uint64_t Room = State.BodyShare.Bytes();
  if (!State.TooLarge && Size > Room - std::min<std::uint64_t>(Room, Used)) {
    const std::uint64_t Needed = Used + Size;
    // Doubling keeps a chunked body's copies few; the exact need is asked for when the
    // double is refused.
    const std::uint64_t Doubled = std::min(Max, std::max(Needed, 2 * Room));
    State.OverBudget = !State.BodyShare.TryGrow(Doubled - Room) && !State.BodyShare.TryGrow(Needed - Room);
    if (!State.OverBudget) State.Body.reserve(static_cast<std::size_t>(State.BodyShare.Bytes()));
  }
  if (State.TooLarge || State.OverBudget) {
    Sys::TBytes().swap(State.Body);
    State.BodyShare.Release();
    return;
  }
  State.Body.insert(State.Body.end(), Data, Data + Size);
}

// The worker resumed the connection: its answer is queued, and from now on the client must
// take it.
MHD_Result QueueAnswer(THostState& Host, TMhdRequestState& State) {
  if (!State.Exchange->Queue()) return MHD_NO;
  if (State.Connection != nullptr) Host.Watch.WatchAnswer(*State.Connection);
  return MHD_YES;
}

// The client's address as bytes (4 for IPv4, 16 for IPv6): the key of its share of the
// workers. Empty when the daemon does not tell.
std::string ClientAddress(MHD_Connection* Connection) {
  const MHD_ConnectionInfo* Info = MHD_get_connection_info(Connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
  if (Info == nullptr || Info->client_addr == nullptr) return {};
  const sockaddr* Address = Info->client_addr;
  if (Address->sa_family == AF_INET) {
    const auto& V4 = reinterpret_cast<const sockaddr_in*>(Address)->sin_addr;
    return std::string(reinterpret_cast<const char*>(&V4), sizeof V4);
  }
  if (Address->sa_family == AF_INET6) {
    const auto& V6 = reinterpret_cast<const sockaddr_in6*>(Address)->sin6_addr;
    return std::string(reinterpret_cast<const char*>(&V6), sizeof V6);
  }
  return {};
}

int ConnectionSocket(MHD_Connection* Connection) {
  const MHD_ConnectionInfo* Info = MHD_get_connection_info(Connection, MHD_CONNECTION_INFO_CONNECTION_FD);
  return Info != nullptr ? Info->connect_fd : -1;
}

// Last call, the body collected: the pipeline goes to a worker, and the connection sleeps
// until the worker has an answer to queue; the daemon then calls again and queues it (a
// long body goes on streaming as the daemon sends it).
MHD_Result StartPipeline(THostState& Host, MHD_Connection* Connection, const char* Method, const char* Version,
                         TMhdRequestState& State) {
  if (State.Exchange) return QueueAnswer(Host, State);
  if (State.Connection != nullptr) Host.Watch.Unwatch(*State.Connection);
  TMhdRequestData Data;
  Data.Method = Method;
  Data.RawUrl = std::move(State.RawUri);
  Data.Host = RequestAuthority(Host, Connection);
  Data.Protocol = Version;
  MHD_get_connection_values(Connection, MHD_HEADER_KIND, &CopyHeader, &Data.Headers);
  Data.Body = std::move(State.Body);
  Data.BodyShare = std::move(State.BodyShare);
  State.Exchange = std::make_shared<TMhdExchange>(
      Connection, std::move(Data),
      [&Host](TMhdExchange& Exchange, TMhdRequestData Request) {
        TMhdServerContext Context(Exchange, std::move(Request));
        Host.Server.DoProcessRequest(Context);
      },
      Host.Budgets);
  MHD_suspend_connection(Connection);
  try {
    State.Ticket = Host.Scheduler.Submit(State.Exchange, ClientAddress(Connection), ConnectionSocket(Connection));
  } catch (...) {
    State.Exchange->Drop();  // out of memory: a 503, and the connection wakes up
  }
  return MHD_YES;
}

MHD_Result HandleAccess(void* Cls, MHD_Connection* Connection, const char* Url, const char* Method, const char* Version,
                        const char* UploadData, std::size_t* UploadSize, void** RequestContext) noexcept {
  auto& Host = *static_cast<THostState*>(Cls);
  auto* State = static_cast<TMhdRequestState*>(*RequestContext);
  if (State == nullptr) return Refuse(Connection, MHD_HTTP_INTERNAL_SERVER_ERROR);
  try {
    if (!State->Started) return CheckRequest(Host, Connection, Url, Method, Version, *State);
    if (*UploadSize > 0) {
      CollectBody(Host, *State, UploadData, *UploadSize);
      if (State->Connection != nullptr) Host.Watch.BodyReceived(*State->Connection, *UploadSize);
      *UploadSize = 0;
      return MHD_YES;
    }
    if (State->TooLarge) return Refuse(Connection, MHD_HTTP_CONTENT_TOO_LARGE);
    if (State->OverBudget) return Refuse(Connection, MHD_HTTP_SERVICE_UNAVAILABLE);
    return StartPipeline(Host, Connection, Method, Version, *State);
  } catch (...) {
    // Out of memory, mostly (the dispatcher answers what the pipeline raises); a
    // refused second queue closes the connection.
    return Refuse(Connection, MHD_HTTP_INTERNAL_SERVER_ERROR);
  }
}

}  // namespace

TMhdHttpServer::TMhdHttpServer() : FServer(std::make_unique<TWebBrokerServer>()) {}

TMhdHttpServer::~TMhdHttpServer() { Stop(); }

void TMhdHttpServer::AssertStopped() const {
  Sys::Assert(FDaemon == nullptr, "Change the HTTP server settings while it is stopped");
}

void TMhdHttpServer::SetAddress(std::string Value) {
  AssertStopped();
  FAddress = std::move(Value);
}

void TMhdHttpServer::SetPort(std::uint16_t Value) {
  AssertStopped();
  FPort = Value;
}

void TMhdHttpServer::SetThreadPoolSize(std::uint32_t Value) {
  AssertStopped();
  Sys::Assert(Value > 0, "The HTTP server needs at least one thread");
  FThreadPoolSize = Value;
}

void TMhdHttpServer::SetMaxRequestBodyBytes(std::int64_t Value) {
  AssertStopped();
  Sys::Assert(Value >= 0, "The request body cap cannot be negative");
  FMaxRequestBodyBytes = Value;
}

void TMhdHttpServer::SetConnectionTimeoutSeconds(std::uint32_t Value) {
  AssertStopped();
  FConnectionTimeoutSeconds = Value;
}

void TMhdHttpServer::SetConnectionMemoryLimitBytes(std::size_t Value) {
  AssertStopped();
  Sys::Assert(Value >= 4096, "A connection needs at least 4 KiB for its request line and headers");
  FConnectionMemoryLimitBytes = Value;
}

void TMhdHttpServer::SetMaxConnections(std::uint32_t Value) {
  AssertStopped();
  Sys::Assert(Value > 0, "The HTTP server must accept at least one connection");
  FMaxConnections = Value;
}

void TMhdHttpServer::SetMaxConnectionsPerAddress(std::uint32_t Value) {
  AssertStopped();
  FMaxConnectionsPerAddress = Value;
}

void TMhdHttpServer::SetRequestHeaderTimeoutSeconds(std::uint32_t Value) {
  AssertStopped();
  FRequestHeaderTimeoutSeconds = Value;
}

void TMhdHttpServer::SetRequestBodyTimeoutSeconds(std::uint32_t Value) {
  AssertStopped();
  FRequestBodyTimeoutSeconds = Value;
}

void TMhdHttpServer::SetMinRequestBodyBytesPerSecond(std::uint32_t Value) {
  AssertStopped();
  FMinRequestBodyBytesPerSecond = Value;
}

void TMhdHttpServer::SetMaxWorkerThreads(std::uint32_t Value) {
  AssertStopped();
  FMaxWorkerThreads = Value;
}

void TMhdHttpServer::SetMaxRunningRequests(std::uint32_t Value) {
  AssertStopped();
  FMaxRunningRequests = Value;
}

void TMhdHttpServer::SetMaxRunningRequestsPerAddress(std::uint32_t Value) {
  AssertStopped();
  FMaxRunningRequestsPerAddress = Value;
}

void TMhdHttpServer::SetRequestQueueTimeoutSeconds(std::uint32_t Value) {
  AssertStopped();
  FRequestQueueTimeoutSeconds = Value;
}

void TMhdHttpServer::SetResponseStallTimeoutSeconds(std::uint32_t Value) {
  AssertStopped();
  FResponseStallTimeoutSeconds = Value;
}

void TMhdHttpServer::SetMemoryBudgetBytes(std::uint64_t Value) {
  AssertStopped();
  Sys::Assert(Value >= TByteBudget::SmallShareBytes, "The HTTP server's memory budget must hold one small answer");
  FMemoryBudgetBytes = Value;
}

void TMhdHttpServer::SetSpillBudgetBytes(std::uint64_t Value) {
  AssertStopped();
  FSpillBudgetBytes = Value;
}

TMhdHttpServer::TUsage TMhdHttpServer::Usage() const noexcept {
  if (FHostState == nullptr) return {};
  const TMhdBudgets& Budgets = FHostState->Budgets;
  return {Budgets.Memory.Used(), Budgets.Memory.Peak(), Budgets.Disk.Used(), Budgets.Disk.Peak()};
}

std::string TMhdHttpServer::BaseUrl() const {
  const bool V6 = FAddress.find(':') != std::string::npos;
  return "http://" + (V6 ? "[" + FAddress + "]" : FAddress) + ":" + std::to_string(FPort);
}

// ---- Listening address ----

namespace {

// The address to listen on as a socket address; EMhdServerAddressError for a text that is
// no IPv4 or IPv6 literal.
class TListenAddress {
 public:
  TListenAddress(const std::string& Text, std::uint16_t Port) {
    auto* V4 = reinterpret_cast<sockaddr_in*>(&FStorage);
    auto* V6 = reinterpret_cast<sockaddr_in6*>(&FStorage);
    if (inet_pton(AF_INET, Text.c_str(), &V4->sin_addr) == 1) {
      V4->sin_family = AF_INET;
      V4->sin_port = htons(Port);
    } else if (inet_pton(AF_INET6, Text.c_str(), &V6->sin6_addr) == 1) {
      V6->sin6_family = AF_INET6;
      V6->sin6_port = htons(Port);
    } else {
      throw EMhdServerAddressError(Text);
    }
  }

  [[nodiscard]] const sockaddr* Address() const noexcept { return reinterpret_cast<const sockaddr*>(&FStorage); }
  [[nodiscard]] bool IsV6() const noexcept { return FStorage.ss_family == AF_INET6; }

  // Empty when a listening socket can be bound there; the system's reason otherwise. The
  // socket gets the options the daemon sets: an address another listener holds fails to
  // bind even so, one left in TIME_WAIT does not.
  [[nodiscard]] std::string BindProblem() const {
    const int Socket = ::socket(FStorage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (Socket < 0) return Sys::SystemErrorText(errno);
    const int On = 1;
    (void)::setsockopt(Socket, SOL_SOCKET, SO_REUSEADDR, &On, sizeof On);
    if (IsV6()) (void)::setsockopt(Socket, IPPROTO_IPV6, IPV6_V6ONLY, &On, sizeof On);
    const socklen_t Length = IsV6() ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    int Error = 0;
    if (::bind(Socket, Address(), Length) != 0 || ::listen(Socket, 1) != 0) Error = errno;
    ::close(Socket);
    return Error == 0 ? std::string() : Sys::SystemErrorText(Error);
  }

 private:
  sockaddr_storage FStorage{};
};

}  // namespace

void TMhdHttpServer::CheckAddress() const {
  const TListenAddress Listen(FAddress, FPort);
  if (std::string Problem = Listen.BindProblem(); !Problem.empty())
    throw EMhdServerStartError(FAddress, static_cast<int>(FPort), Problem);
}

void TMhdHttpServer::Start() {
  if (FDaemon != nullptr) return;
  const TListenAddress Listen(FAddress, FPort);
  const sockaddr* Address = Listen.Address();
  unsigned Flags = MHD_USE_AUTO_INTERNAL_THREAD | MHD_USE_ERROR_LOG | MHD_ALLOW_SUSPEND_RESUME;
  if (Listen.IsV6()) Flags |= MHD_USE_IPv6;

  // One thread is the daemon's own thread without a pool; the library warns about a pool
  // size of 1 (or 0), so the option is left out then.
  MHD_OptionItem PoolOptions[] = {{MHD_OPTION_THREAD_POOL_SIZE, static_cast<intptr_t>(FThreadPoolSize), nullptr},
                                  {MHD_OPTION_END, 0, nullptr}};
  if (FThreadPoolSize <= 1) PoolOptions[0] = PoolOptions[1];
  FHostState = std::make_unique<THostState>(*FServer, *this);
  void* Cls = FHostState.get();
  FDaemon.reset(MHD_start_daemon(
      Flags, FPort, nullptr, nullptr, &HandleAccess, Cls, MHD_OPTION_SOCK_ADDR, Address, MHD_OPTION_ARRAY, PoolOptions,
      MHD_OPTION_CONNECTION_TIMEOUT, static_cast<unsigned>(FConnectionTimeoutSeconds), MHD_OPTION_CONNECTION_LIMIT,
      static_cast<unsigned>(FMaxConnections), MHD_OPTION_CONNECTION_MEMORY_LIMIT, FConnectionMemoryLimitBytes,
      MHD_OPTION_PER_IP_CONNECTION_LIMIT, static_cast<unsigned>(FMaxConnectionsPerAddress),
      MHD_OPTION_NOTIFY_CONNECTION, &NoticeConnection, Cls, MHD_OPTION_URI_LOG_CALLBACK, &StartRequest, nullptr,
      MHD_OPTION_NOTIFY_COMPLETED, &EndRequest, Cls, MHD_OPTION_UNESCAPE_CALLBACK, &KeepEscapes, nullptr,
      MHD_OPTION_EXTERNAL_LOGGER, &NoticeDaemonMessage, Cls, MHD_OPTION_END));
  if (FDaemon == nullptr) {
    FHostState.reset();
    std::string Problem = Listen.BindProblem();
    throw EMhdServerStartError(FAddress, static_cast<int>(FPort),
                               Problem.empty() ? std::string("the daemon did not start") : std::move(Problem));
  }
  if (const MHD_DaemonInfo* Info = MHD_get_daemon_info(FDaemon.get(), MHD_DAEMON_INFO_BIND_PORT); Info != nullptr)
    FPort = Info->port;
}

void TMhdHttpServer::TDaemonStop::operator()(MHD_Daemon* Daemon) const noexcept { MHD_stop_daemon(Daemon); }

void TMhdHttpServer::Stop() noexcept {
  if (FDaemon == nullptr) return;
  // The workers end first: each request still waiting is answered 503, each running one
  // has its stop token stopped and its writes refused, and every connection they
  // suspended is resumed (the daemon must not stop with one asleep). Closing each
  // connection then ends its request; the callbacks are done with the host state once the
  // daemon is gone.
  FHostState->Scheduler.Close();
  FDaemon.reset();
  FHostState.reset();
}

}  // namespace Tavik
