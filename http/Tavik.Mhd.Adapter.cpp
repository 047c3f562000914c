// The web-broker adapter over one libmicrohttpd connection.
#include "http/Tavik.Mhd.Adapter.h"

#include <microhttpd.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <memory>

#include "http/Tavik.Http.InProcEngine.h"
#include "platform/Sys.Text.h"

namespace Tavik {

namespace {

// Framing headers are the daemon's: it sends the buffered body with its own length.
bool IsFramingHeader(std::string_view Name) {
  return Sys::SameText(Name, "content-length") || Sys::SameText(Name, "transfer-encoding");
}

bool HasLineBreak(std::string_view Text) { return Text.find_first_of("\r\n") != std::string_view::npos; }

MHD_Result CopyHeader(void* Cls, MHD_ValueKind, const char* Key, const char* Value) {
  auto& Headers = *static_cast<THttpHeaders*>(Cls);
  try {
    Headers.AddValue(Key, Value ? Value : "");
  } catch (const Sys::Exception&) {
    // A header the collection refuses (control characters) is dropped, not fatal.
  }
  return MHD_YES;
}

// HEAD answers announce the length a GET would have but carry no body; the daemon never
// asks this reader for data on a HEAD request.
ssize_t NoBodyReader(void*, std::uint64_t, char*, std::size_t) { return MHD_CONTENT_READER_END_WITH_ERROR; }

struct TMhdResponseDeleter {
  void operator()(MHD_Response* Response) const noexcept { MHD_destroy_response(Response); }
};
using TMhdResponsePtr = std::unique_ptr<MHD_Response, TMhdResponseDeleter>;

}  // namespace

void TMhdWebBrokerAdapter::TMallocBuffer::Reserve(std::size_t Capacity) {
  if (Capacity <= FCapacity) return;
  // Room for at least one byte, so that Data() is never null for the daemon.
  auto* Grown = static_cast<std::uint8_t*>(std::realloc(FData, std::max<std::size_t>(Capacity, 1)));
  if (Grown == nullptr) throw std::bad_alloc();
  FData = Grown;
  FCapacity = std::max<std::size_t>(Capacity, 1);
}

void TMhdWebBrokerAdapter::TMallocBuffer::Grow(std::size_t N) {
  FSize += N;
  if (Free() == 0) Reserve(FCapacity * 2);
}

TMhdWebBrokerAdapter::TMhdWebBrokerAdapter(MHD_Connection* Connection, std::string Method, std::string RawUrl,
                                           std::string Host, Sys::TBytes Body)
    : FConnection(Connection),
      FMethod(std::move(Method)),
      FRawUrl(std::move(RawUrl)),
      FHost(std::move(Host)),
      FBody(std::move(Body)) {}

void TMhdWebBrokerAdapter::ReadHeaders(THttpHeaders& Headers) {
  MHD_get_connection_values(FConnection, MHD_HEADER_KIND, &CopyHeader, &Headers);
}

void TMhdWebBrokerAdapter::SetHeader(const std::string& Name, const std::string& Value) {
  if (Sys::SameText(Name, "transfer-encoding") && Sys::SameText(Value, "chunked")) FChunked = true;
  if (Sys::SameText(Name, "content-length")) {
    // A HEAD answer is sent without EndResponse, so its length is only known from here.
    std::int64_t Length = 0;
    const auto [End, Error] = std::from_chars(Value.data(), Value.data() + Value.size(), Length);
    if (Error == std::errc() && End == Value.data() + Value.size() && Length >= 0) FContentLength = Length;
  }
  FHeaders.emplace_back(Name, Value);
}

TMhdWebBrokerAdapter::TMallocBuffer TMhdWebBrokerAdapter::TakeBody() {
  TMallocBuffer Body;
  if (FContentStream == nullptr) return Body;
  if (FChunked) {
    // The pipeline framed the buffered body in chunks; the daemon frames it again itself.
    THttpChunkedReader Reader(*FContentStream);
    const std::int64_t Framed = FContentStream->Size() - FContentStream->Position();
    Body.Reserve(static_cast<std::size_t>(std::max<std::int64_t>(Framed, 0)));
    for (;;) {
      const std::int64_t Got = Reader.Read(Body.End(), static_cast<std::int64_t>(Body.Free()));
      if (Got <= 0) break;
      Body.Grow(static_cast<std::size_t>(Got));
    }
    return Body;
  }
  const std::int64_t Size = FContentStream->Size() - FContentStream->Position();
  Body.Reserve(static_cast<std::size_t>(std::max<std::int64_t>(Size, 0)));
  if (Size > 0) {
    FContentStream->ReadBuffer(Body.End(), Size);
    Body.Grow(static_cast<std::size_t>(Size));
  }
  return Body;
}

void TMhdWebBrokerAdapter::SendResponse() {
  Sys::Assert(!FSent, "The HTTP response was sent twice");
  FSent = true;
  for (const auto& [Name, Value] : FHeaders)
    if (HasLineBreak(Name) || HasLineBreak(Value)) throw EMhdResponseError("line break in header " + Name);

  TMallocBuffer Body = TakeBody();
  TMhdResponsePtr Response;
  if (FMethod == "HEAD" && Body.Size() == 0 && FContentLength > 0) {
    Response.reset(MHD_create_response_from_callback(static_cast<std::uint64_t>(FContentLength), 4096, &NoBodyReader,
                                                     nullptr, nullptr));
  } else {
    // The daemon takes the buffer over and frees it once the answer is sent.
    Response.reset(MHD_create_response_from_buffer(Body.Size(), Body.Data(), MHD_RESPMEM_MUST_FREE));
    if (Response) (void)Body.Release();
  }
  if (!Response) throw EMhdResponseError("out of memory");

  bool HasContentType = false;
  for (const auto& [Name, Value] : FHeaders) {
    if (IsFramingHeader(Name)) continue;
    HasContentType = HasContentType || Sys::SameText(Name, "content-type");
    if (MHD_add_response_header(Response.get(), Name.c_str(), Value.c_str()) != MHD_YES)
      throw EMhdResponseError("header " + Name + " refused");
  }
  if (!HasContentType && !FContentType.empty() && !HasLineBreak(FContentType))
    MHD_add_response_header(Response.get(), MHD_HTTP_HEADER_CONTENT_TYPE, FContentType.c_str());

  if (FStatusCode < 100 || FStatusCode > 999) throw EMhdResponseError("status " + std::to_string(FStatusCode));
  if (MHD_queue_response(FConnection, static_cast<unsigned>(FStatusCode), Response.get()) != MHD_YES)
    throw EMhdResponseError("the connection refused it");
}

}  // namespace Tavik
