/*
 * Holds the engine-independent half of the HTTP client: request setup, reading a response body and
 * the entry point for sending. Send checks the request and passes it to the engine's DoSend; the
 * response that comes back pulls its headers from the engine on first use. Its body can be taken
 * once, and the bytes, stream and text getters share one flag that enforces this. The default
 * engine is picked at compile time.
 */
#include "http/Tavik.Http.Engine.h"

#if defined(__APPLE__)
#include "http/Tavik.Mac.UrlLoader.h"
#else
#include "http/Tavik.NativeHttp.Engine.h"
#endif

#include <algorithm>

#include "platform/Sys.Text.h"

namespace Tavik {
namespace {

constexpr std::int64_t ReadPieceBytes = 8192;             // largest single HttpRead
constexpr std::int64_t MaxInitialBodyBuffer = 64 * 1024;  // first allocation for a declared length

}  // namespace

void THttpRequest::SetRawMethod(std::string_view Value) { FMethod = Sys::UpperCase(Value); }

// Parsing comes first: a malformed URL raises before either member changes, so the text and its
// parsed form keep matching.
void THttpRequest::SetUri(std::string_view Value) {
  auto Parsed = std::make_unique<TUri>(Value);
  FUri.assign(Value);
  FAsUri = std::move(Parsed);
}

// A result below Count means the body ended. A Count of 20000 is asked for as 8192, 8192 and 3616
// bytes when each piece arrives whole.
std::int64_t THttpResponseStream::Read(void* Buffer, std::int64_t Count) {
  auto* Bytes = static_cast<std::uint8_t*>(Buffer);
  std::int64_t Total = 0;
  while (Total < Count) {
    const std::int64_t Got = HttpRead(Bytes + Total, std::min(Count - Total, ReadPieceBytes));
    if (Got <= 0) break;
    Total += Got;
    FContentSize += Got;
  }
  return Total;
}

// Seeking to the end gives the bytes read so far, not the body's length; seeking to the beginning
// works only while nothing has been read.
std::int64_t THttpResponseStream::Seek(std::int64_t Offset, Sys::TSeekOrigin Origin) {
  if (Offset == 0) {
    if (Origin != Sys::TSeekOrigin::soBeginning) return FContentSize;
    if (FContentSize == 0) return 0;
  }
  throw Sys::EStreamError(std::string("Http response stream cannot change position."));
}

bool THttpResponse::GetChunked() {
  const std::string* Value = GetHeaders().Find("transfer-encoding");
  if (!Value) return false;
  constexpr std::string_view Chunked = "chunked";
  // Adding on the left keeps the unsigned sizes from wrapping for values shorter than "chunked".
  // "gzip, Chunked" matches at 6.
  for (size_t At = 0; At + Chunked.size() <= Value->size(); ++At)
    if (Sys::SameText(std::string_view(*Value).substr(At, Chunked.size()), Chunked)) return true;
  return false;
}

THttpHeaders& THttpResponse::GetHeaders() {
  if (!FHeadersLoaded) {
    UpdateHeaders(FHeaders);
    // Set after the update, so headers that failed to load are asked for again.
    FHeadersLoaded = true;
  }
  return FHeaders;
}

void THttpResponse::CheckContentLoaded() const {
  if (FContentLoaded) throw EHttpEngineException("Cannot load response content. It has been already retrieved.");
}

Sys::TStream& THttpResponse::GetContentAsStream() {
  CheckContentLoaded();
  FContentLoaded = true;
  return GetContent();
}

// The declared length is a promise, not an allocation size: the buffer grows as
// bytes arrive.
Sys::TBytes THttpResponse::GetContentAsBytes() {
  CheckContentLoaded();
  FContentLoaded = true;
  Sys::TStream& Stream = GetContent();
  Sys::TBytes Result;
  // -1 selects the loop that reads to the end; a chunked body goes there even if a length is
  // declared.
  const std::int64_t Declared = GetHeaders().Exists("content-length") && !GetChunked() ? GetContentLength() : -1;
  if (Declared >= 0) {
    std::int64_t Got = 0;
    while (Got < Declared) {
      // Grows only when full, at most doubling: a declared 200000 gives sizes of 65536, 131072 and
      // 200000.
      if (Got == std::int64_t(Result.size()))
        Result.resize(size_t(std::min(Declared, Got + std::max(Got, MaxInitialBodyBuffer))));
      const std::int64_t Read = Stream.Read(Result.data() + Got, std::int64_t(Result.size()) - Got);
      if (Read <= 0) break;
      Got += Read;
    }
    if (Got < Declared)
      throw EHttpEngineException("Could not read complete entity body. Content-length: %d; Bytes read: %d", Declared,
                                 Got);
    Result.resize(size_t(Got));
    return Result;
  }
  std::int64_t Total = 0;
  for (;;) {
    Result.resize(size_t(Total + ReadPieceBytes));
    const std::int64_t Read = Stream.Read(Result.data() + Total, ReadPieceBytes);
    Total += std::max<std::int64_t>(Read, 0);
    // Relies on Read filling the piece until the body ends, as THttpResponseStream does. A body of
    // 10000 bytes arrives as 8192 and 1808; one of exactly 8192 needs a second, empty read.
    if (Read != ReadPieceBytes) break;
  }
  Result.resize(size_t(Total));
  return Result;
}

std::string THttpResponse::GetContentAsString() {
  // Only checks: setting the flag here would make GetContentAsBytes raise.
  CheckContentLoaded();
  const Sys::TBytes Bytes = GetContentAsBytes();
  const std::string_view Text(reinterpret_cast<const char*>(Bytes.data()), Bytes.size());
  return Sys::IsValidUtf8(Text) ? std::string(Text) : Sys::SanitizeUtf8(Text);
}

std::unique_ptr<THttpEngine> THttpEngine::CreateDefault() {
#if defined(__APPLE__)
  return std::make_unique<TMacHttpEngine>(CreateFoundationUrlLoader());
#else
  return std::make_unique<TNativeHttpEngine>();
#endif
}

std::unique_ptr<THttpResponse> THttpEngine::Send(THttpRequest& Request) {
  // Checked here for every engine, so DoSend can count on a parsed URL.
  if (!Request.AsUri()) throw EHttpEngineException("Uri invalid or not specified");
  return DoSend(Request);
}

}  // namespace Tavik
