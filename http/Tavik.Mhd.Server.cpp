// The libmicrohttpd host: daemon set-up, body collection with its cap, and the hand-over
// of each complete request to the web-broker server.
#include "http/Tavik.Mhd.Server.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>

#include <charconv>
#include <cstring>
#include <new>

#include "http/Tavik.Mhd.Adapter.h"

namespace Tavik {

// What every daemon callback reads; fixed while the daemon runs.
struct TMhdHttpServer::THostState {
  TWebBrokerServer* Server;          // borrowed from the host
  std::int64_t MaxRequestBodyBytes;  // larger bodies are answered 413
  std::string Address;               // bound address, for requests without a usable Host
};

namespace {

// What the daemon keeps for one request between the calls of the access handler.
struct TMhdRequestState {
  std::string RawUri;     // request target exactly as received
  Sys::TBytes Body;       // collected upload data
  bool Started = false;   // the first (header-only) call has been seen
  bool TooLarge = false;  // the body passed the cap; the rest is discarded
};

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

MHD_Result QueueStatus(MHD_Connection* Connection, unsigned Status) noexcept {
  MHD_Response* Response = MHD_create_response_from_buffer(0, nullptr, MHD_RESPMEM_PERSISTENT);
  if (Response == nullptr) return MHD_NO;
  const MHD_Result Result = MHD_queue_response(Connection, Status, Response);
  MHD_destroy_response(Response);
  return Result;
}

bool DeclaresTooLargeBody(MHD_Connection* Connection, std::int64_t Max) {
  const char* Text = MHD_lookup_connection_value(Connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_LENGTH);
  if (Text == nullptr) return false;
  std::uint64_t Length = 0;
  const char* End = Text + std::strlen(Text);
  const auto [Stop, Error] = std::from_chars(Text, End, Length);
  // The daemon refuses malformed lengths itself; an overflowing one is too large.
  if (Error == std::errc::result_out_of_range) return true;
  return Error == std::errc() && Length > static_cast<std::uint64_t>(Max);
}

void* StartRequest(void*, const char* Uri, MHD_Connection*) noexcept {
  auto* State = new (std::nothrow) TMhdRequestState;
  if (State == nullptr) return nullptr;
  try {
    State->RawUri = Uri;
  } catch (...) {
    delete State;
    return nullptr;
  }
  return State;
}

void EndRequest(void*, MHD_Connection*, void** RequestContext, MHD_RequestTerminationCode) noexcept {
  delete static_cast<TMhdRequestState*>(*RequestContext);
  *RequestContext = nullptr;
}

// The pipeline decodes what it needs; the daemon must not percent-decode a second time.
std::size_t KeepEscapes(void*, MHD_Connection*, char* Text) noexcept { return std::strlen(Text); }

std::string BoundHost(const TMhdHttpServer::THostState& Host, MHD_Connection* Connection) {
  unsigned Port = 0;
  if (const MHD_ConnectionInfo* Info = MHD_get_connection_info(Connection, MHD_CONNECTION_INFO_DAEMON))
    if (const MHD_DaemonInfo* Bound = MHD_get_daemon_info(Info->daemon, MHD_DAEMON_INFO_BIND_PORT)) Port = Bound->port;
  const bool V6 = Host.Address.find(':') != std::string::npos;
  return (V6 ? "[" + Host.Address + "]" : Host.Address) + ":" + std::to_string(Port);
}

MHD_Result Dispatch(TMhdHttpServer::THostState& Host, MHD_Connection* Connection, const char* Method,
                    TMhdRequestState& State) {
  const char* HostHeader = MHD_lookup_connection_value(Connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_HOST);
  std::string HostText = HostHeader != nullptr && IsPlainHost(HostHeader) ? HostHeader : BoundHost(Host, Connection);
  auto Adapter = std::make_shared<TMhdWebBrokerAdapter>(Connection, Method, std::move(State.RawUri),
                                                        std::move(HostText), std::move(State.Body));
  Host.Server->DispatchRequest(Adapter);
  // Nothing was written: the host sends status and headers with an empty body itself.
  if (!Adapter->Sent()) Adapter->SendResponse();
  return MHD_YES;
}

MHD_Result HandleAccess(void* Cls, MHD_Connection* Connection, const char*, const char* Method, const char*,
                        const char* UploadData, std::size_t* UploadSize, void** RequestContext) noexcept {
  auto& Host = *static_cast<TMhdHttpServer::THostState*>(Cls);
  auto* State = static_cast<TMhdRequestState*>(*RequestContext);
  if (State == nullptr) return QueueStatus(Connection, MHD_HTTP_INTERNAL_SERVER_ERROR);
  try {
    if (!State->Started) {
      State->Started = true;
      if (DeclaresTooLargeBody(Connection, Host.MaxRequestBodyBytes))
        return QueueStatus(Connection, MHD_HTTP_CONTENT_TOO_LARGE);
      return MHD_YES;
    }
    if (*UploadSize > 0) {
      const auto Used = static_cast<std::uint64_t>(State->Body.size());
      if (!State->TooLarge && *UploadSize > static_cast<std::uint64_t>(Host.MaxRequestBodyBytes) - Used) {
        State->TooLarge = true;
        Sys::TBytes().swap(State->Body);
      }
      if (!State->TooLarge) State->Body.insert(State->Body.end(), UploadData, UploadData + *UploadSize);
      *UploadSize = 0;
      return MHD_YES;
    }
    if (State->TooLarge) return QueueStatus(Connection, MHD_HTTP_CONTENT_TOO_LARGE);
    return Dispatch(Host, Connection, Method, *State);
  } catch (...) {
    // Only reached when nothing could be queued for the exchange (the dispatcher answers
    // every error of the pipeline itself); a refused second queue closes the connection.
    return QueueStatus(Connection, MHD_HTTP_INTERNAL_SERVER_ERROR);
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

std::string TMhdHttpServer::BaseUrl() const {
  const bool V6 = FAddress.find(':') != std::string::npos;
  return "http://" + (V6 ? "[" + FAddress + "]" : FAddress) + ":" + std::to_string(FPort);
}

void TMhdHttpServer::Start() {
  if (FDaemon != nullptr) return;
  sockaddr_in V4{};
  sockaddr_in6 V6{};
  const sockaddr* Address = nullptr;
  unsigned Flags = MHD_USE_AUTO_INTERNAL_THREAD;
  if (inet_pton(AF_INET, FAddress.c_str(), &V4.sin_addr) == 1) {
    V4.sin_family = AF_INET;
    V4.sin_port = htons(FPort);
    Address = reinterpret_cast<const sockaddr*>(&V4);
  } else if (inet_pton(AF_INET6, FAddress.c_str(), &V6.sin6_addr) == 1) {
    V6.sin6_family = AF_INET6;
    V6.sin6_port = htons(FPort);
    Address = reinterpret_cast<const sockaddr*>(&V6);
    Flags |= MHD_USE_IPv6;
  } else {
    throw EMhdServerAddressError(FAddress);
  }

  FHostState = std::make_unique<THostState>(THostState{FServer.get(), FMaxRequestBodyBytes, FAddress});
  void* Cls = FHostState.get();
  FDaemon.reset(MHD_start_daemon(
      Flags, FPort, nullptr, nullptr, &HandleAccess, Cls, MHD_OPTION_SOCK_ADDR, Address, MHD_OPTION_THREAD_POOL_SIZE,
      static_cast<unsigned>(FThreadPoolSize), MHD_OPTION_CONNECTION_TIMEOUT,
      static_cast<unsigned>(FConnectionTimeoutSeconds), MHD_OPTION_CONNECTION_MEMORY_LIMIT, FConnectionMemoryLimitBytes,
      MHD_OPTION_URI_LOG_CALLBACK, &StartRequest, nullptr, MHD_OPTION_NOTIFY_COMPLETED, &EndRequest, nullptr,
      MHD_OPTION_UNESCAPE_CALLBACK, &KeepEscapes, nullptr, MHD_OPTION_END));
  if (FDaemon == nullptr) {
    FHostState.reset();
    throw EMhdServerStartError(FAddress, static_cast<int>(FPort));
  }
  if (const MHD_DaemonInfo* Info = MHD_get_daemon_info(FDaemon.get(), MHD_DAEMON_INFO_BIND_PORT); Info != nullptr)
    FPort = Info->port;
}

void TMhdHttpServer::TDaemonStop::operator()(MHD_Daemon* Daemon) const noexcept { MHD_stop_daemon(Daemon); }

void TMhdHttpServer::Stop() noexcept {
  if (FDaemon == nullptr) return;
  FDaemon.reset();  // the callbacks are done with the host state once this returns
  FHostState.reset();
}

}  // namespace Tavik
