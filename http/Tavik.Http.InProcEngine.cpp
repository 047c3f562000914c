/*
 * Carries a client request to an in-process server and presents the server's answer as a client
 * response. DoSend finds the server by host name, runs its dispatcher to completion and moves the
 * exchange's context into the response. The response then takes status, headers and body from that
 * context. A chunked body passes through the chunk decoder, which alternates between size lines
 * and data.
 */
#include "http/Tavik.Http.InProcEngine.h"

#include <algorithm>
#include <limits>

#include "http/Tavik.InProc.Server.h"

namespace Tavik {
namespace {

// ReadChunkSize tests this after each digit, so Size is below 2^55 before the next multiplication
// and Size * 16 + 15 cannot overflow 64 bits.
constexpr std::int64_t ChunkSizeLimit = std::int64_t(1) << 55;

constexpr int HexDigitValue(std::uint8_t C) noexcept {
  if (C >= '0' && C <= '9') return C - '0';
  if (C >= 'a' && C <= 'f') return C - 'a' + 10;
  if (C >= 'A' && C <= 'F') return C - 'A' + 10;
  return -1;
}

}  // namespace

// --- THttpChunkedReader ---

std::int32_t THttpChunkedReader::SourcePosition() {
  // The exception messages take a %d, so positions above 2147483647 are reported as that value.
  const std::int64_t Position = FStream.Position();
  return Position > std::numeric_limits<std::int32_t>::max() ? std::numeric_limits<std::int32_t>::max()
                                                             : std::int32_t(Position);
}

std::uint8_t THttpChunkedReader::ReadByte() {
  std::uint8_t Byte;
  if (FStream.Read(&Byte, 1) != 1) throw EChunkedExpectedDataException(SourcePosition());
  return Byte;
}

void THttpChunkedReader::ReadCRLF() {
  if (ReadByte() != '\r') throw EChunkedExpectedCRLFException(SourcePosition());
  if (ReadByte() != '\n') throw EChunkedExpectedCRLFException(SourcePosition());
}

void THttpChunkedReader::ReadChunkSize() {
  std::int64_t Size = 0;
  std::uint8_t Byte = ReadByte();
  // At least one digit is needed: a line that starts with CR fails at once. "1A" gives 1, then 1 *
  // 16 + 10 = 26.
  do {
    const int Digit = HexDigitValue(Byte);
    if (Digit < 0) throw EChunkedInvalidSizeException(SourcePosition());
    Size = Size * 16 + Digit;
    if (Size >= ChunkSizeLimit) throw EChunkedInvalidSizeException(SourcePosition());
    Byte = ReadByte();
  } while (Byte != '\r');
  if (ReadByte() != '\n') throw EChunkedInvalidSizeException(SourcePosition());
  FRemainingInChunk = Size;
  // The closing empty line must follow the zero size directly. FFinished then makes later reads
  // return 0 without touching the source.
  if (Size == 0) {
    ReadCRLF();
    FFinished = true;
  }
}

std::int64_t THttpChunkedReader::Read(void* Buffer, std::int64_t Count) {
  if (Count < 1 || FFinished) return 0;
  auto* Bytes = static_cast<std::uint8_t*>(Buffer);
  std::int64_t Delivered = 0;
  // With "5" CR LF "hello" CR LF "0" CR LF CR LF, a Read of 3 delivers "hel" and leaves 2 in the
  // chunk. A following Read of 10 delivers "lo", consumes the chunk's CR LF, meets the zero size
  // and returns 2.
  for (;;) {
    if (FRemainingInChunk == 0) {
      ReadChunkSize();
      if (FFinished) break;
    }
    const std::int64_t Want = std::min(Count - Delivered, FRemainingInChunk);
    if (Want < 1) break;
    const std::int64_t Got = FStream.Read(Bytes + Delivered, Want);
    if (Got < 1) break;  // the source ended inside a chunk: deliver what came
    FRemainingInChunk -= Got;
    Delivered += Got;
    if (FRemainingInChunk == 0) ReadCRLF();
  }
  return Delivered;
}

// --- TInProcHttpResponseStream ---

TInProcHttpResponseStream::TInProcHttpResponseStream(Sys::TStream& Stream, bool Chunked) : FStream(Stream) {
  FStream.SetPosition(0);
  if (Chunked) FChunkedReader = std::make_unique<THttpChunkedReader>(FStream);
}

std::int64_t TInProcHttpResponseStream::HttpRead(void* Buffer, std::int64_t Count) {
  return FChunkedReader ? FChunkedReader->Read(Buffer, Count) : FStream.Read(Buffer, Count);
}

// --- TInProcHttpResponse ---

TInProcHttpResponse::TInProcHttpResponse(std::unique_ptr<TInProcHttpContext> Context) : FContext(std::move(Context)) {
  // Context is empty after the move, so the body must use FContext.
  FContent = std::make_unique<TInProcHttpResponseStream>(FContext->ResponseContent(), GetChunked());
}

void TInProcHttpResponse::UpdateHeaders(THttpHeaders& Headers) {
  Headers.Clear();
  for (const THttpHeaderInfo& Header : FContext->GetResponse().Headers().AllHeaders())
    Headers.SetValue(Header.Name(), Header.Value());
}

std::int64_t TInProcHttpResponse::GetContentLength() {
  if (!FContentLengthLoaded) {
    FContentLength = GetChunked() ? -1 : FContext->GetResponse().ContentLength();
    FContentLengthLoaded = true;
  }
  return FContentLength;
}

// --- TInProcHttpEngine ---

std::unique_ptr<THttpResponse> TInProcHttpEngine::DoSend(THttpRequest& Request) {
  const std::string& Host = Request.AsUri()->Host();
  TInProcHttpServer* Server = TInProcHttpServer::Find(Host);
  if (!Server) throw EInProcServerNotFoundException(Host);
  auto Context = std::make_unique<TInProcHttpContext>(Request);
  Server->Dispatcher().DispatchRequest(*Context);
  // The response keeps the context after this call returns, so the client request is detached
  // before the handover, once dispatching is done.
  Context->DetachClientRequest();
  return std::make_unique<TInProcHttpResponse>(std::move(Context));
}

}  // namespace Tavik
