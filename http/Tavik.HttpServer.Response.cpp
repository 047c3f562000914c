/*
 * Turns what a handler writes into a framed HTTP answer and passes it to the host's output
 * operations. Bytes go from the content stream to the raw writer, whose stream hands them on
 * unchanged or gathers them into chunks for SendBody. Headers go out at the latest on the first
 * write or on Close; header procedures run then and may still change length, coding or writer, so
 * the framing is fixed only afterwards. Whole bodies can be offered to the host in one piece, with
 * the content stream as the fallback. Closing is final: a second Close raises an error.
 */
#include "http/Tavik.HttpServer.Response.h"

#include <algorithm>
#include <charconv>
#include <limits>

#include "http/Tavik.HeldBody.h"
#include "http/Tavik.HttpServer.Request.h"
#include "http/Tavik.Utils.h"
#include "platform/Sys.Text.h"

namespace Tavik {
namespace {

constexpr std::string_view ResponseSeekError = "Http response stream cannot change position.";
constexpr std::string_view LastChunk = "0\r\n\r\n";
constexpr size_t MaxChunkSizeLine = 16 + 2;  // hexadecimal digits of a 64-bit size, CR LF

// Upper-case hexadecimal without leading zeros, then CR LF.
void AppendChunkSizeLine(Sys::TBytes& Out, std::uint64_t Size) {
  char Digits[MaxChunkSizeLine];
  // Sixteen digits hold any 64-bit value, so Ec needs no check. A size of 300 gives "12C" and the
  // line end.
  const auto [End, Ec] = std::to_chars(Digits, Digits + 16, Size, 16);
  for (char* P = Digits; P != End; ++P) Out.push_back(std::uint8_t(Sys::AsciiUpper(*P)));
  Out.push_back('\r');
  Out.push_back('\n');
}

}  // namespace

// --- THttpRawResponseStream ---

std::int64_t THttpRawResponseStream::Write(const void* Buffer, std::int64_t Count) {
  if (Count <= 0) return 0;
  FResponse.CheckNotClosed();
  // Must come before the framing test below, because header procedures can switch chunking on or
  // off.
  if (!FResponse.HeadersSent()) FResponse.SendHeaders();
  const auto* Bytes = static_cast<const std::uint8_t*>(Buffer);
  // Caches the bytes only while they leave the chunk short of the minimum. With 16384 and 10000
  // cached, a write of 5000 waits (5000 < 6384); a further 2000 does not, and goes out with the
  // cache as one chunk of 17000.
  if (FResponse.IsChunkedFraming() && std::int64_t(FChunkCache.size()) < FResponse.MinChunkSize() &&
      Count < FResponse.MinChunkSize() - std::int64_t(FChunkCache.size())) {
    FChunkCache.insert(FChunkCache.end(), Bytes, Bytes + Count);
    FStreamSize += Count;
    return Count;
  }
  const std::int64_t Written = InternalWrite(Bytes, Count);
  FStreamSize += Written;
  return Written;
}

std::int64_t THttpRawResponseStream::InternalWrite(const std::uint8_t* Buffer, std::int64_t Count) {
  const bool Chunked = FResponse.IsChunkedFraming();
  // A chunk of size zero would end the body on the wire, so an empty call sends nothing unless
  // cached bytes are waiting.
  if (Count == 0 && (!Chunked || FChunkCache.empty())) return 0;
  if (!Chunked) return SendBuffer(Buffer, Count);

  const std::int64_t Cached = std::int64_t(FChunkCache.size());
  FChunk.clear();
  FChunk.reserve(MaxChunkSizeLine + size_t(Cached + Count) + 2);
  AppendChunkSizeLine(FChunk, std::uint64_t(Cached + Count));
  // Counts the size line just written plus the CR LF that closes the chunk.
  const std::int64_t Framing = std::int64_t(FChunk.size()) + 2;
  FChunk.insert(FChunk.end(), FChunkCache.begin(), FChunkCache.end());
  if (Count > 0) FChunk.insert(FChunk.end(), Buffer, Buffer + Count);
  FChunk.push_back('\r');
  FChunk.push_back('\n');
  FChunkCache.clear();
  const std::int64_t Sent = SendBuffer(FChunk.data(), std::int64_t(FChunk.size()));
  // Reports only this call's bytes, since the cached ones were counted when they were cached. For
  // 15000 cached and 2000 new, 17008 bytes are sent: 17008 - 8 - 15000 = 2000.
  return std::max<std::int64_t>(0, Sent - Framing - Cached);
}

std::int64_t THttpRawResponseStream::SendBuffer(const std::uint8_t* Buffer, std::int64_t Count) {
  if (Count == 0) return 0;
  if (!FResponse.HeadersSent()) FResponse.SendHeaders();
  std::int64_t Total = 0;
  // The host may take less than it is offered, so the rest is offered again. When it takes nothing
  // the loop ends and the caller sees a short count.
  while (Total < Count) {
    const auto Piece = std::int32_t(std::min<std::int64_t>(Count - Total, std::numeric_limits<std::int32_t>::max()));
    const std::int32_t Accepted = FResponse.SendBody(Buffer + Total, Piece);
    if (Accepted <= 0) break;
    Total += Accepted;
  }
  return Total;
}

void THttpRawResponseStream::Flush() {
  FResponse.CheckNotClosed();
  // Nothing is cached without chunking, so there is nothing to end; Close takes care of headers
  // still pending.
  if (!FResponse.IsChunkedFraming()) return;
  // Header procedures may still change the framing: decide on the sent headers.
  if (!FResponse.HeadersSent()) {
    FResponse.SendHeaders();
    if (!FResponse.IsChunkedFraming()) return;
  }
  // Pushes out the cached rest as a chunk, even when it is below MinChunkSize.
  InternalWrite(nullptr, 0);
  // Goes straight to SendBuffer because the terminator is already framed.
  SendBuffer(reinterpret_cast<const std::uint8_t*>(LastChunk.data()), std::int64_t(LastChunk.size()));
}

std::int64_t THttpRawResponseStream::Seek(std::int64_t Offset, Sys::TSeekOrigin Origin) {
  return SeekNowhere(Offset, Origin, FStreamSize, ResponseSeekError);
}

// --- THttpServerResponseStream ---

std::int64_t THttpServerResponseStream::Write(const void* Buffer, std::int64_t Count) {
  if (Count <= 0) return 0;
  FResponse.CheckNotClosed();
  // Headers first, so header procedures may still replace the raw writer.
  if (!FResponse.HeadersSent()) FResponse.SendHeaders();
  const std::int64_t Written = FResponse.RawWriter()->Stream().Write(Buffer, Count);
  FStreamSize += Written;
  return Written;
}

std::int64_t THttpServerResponseStream::Seek(std::int64_t Offset, Sys::TSeekOrigin Origin) {
  return SeekNowhere(Offset, Origin, FStreamSize, ResponseSeekError);
}

// --- THttpServerResponse ---

THttpServerResponse::THttpServerResponse() : FRawWriter(std::make_shared<THttpRawResponseBodyWriter>(*this)) {}

THttpServerResponse::~THttpServerResponse() = default;

std::shared_ptr<IHttpResponseBodyWriter> THttpServerResponse::CreateRawWriter() {
  return std::make_shared<THttpRawResponseBodyWriter>(*this);
}

void THttpServerResponse::SetStatusCode(int Code) {
  FStatusCode = Code;
  // Overwrites a reason set earlier, so a custom reason has to be set after the code.
  FStatusReason.assign(TTavikUtils::GetStatusReason(Code));
}

void THttpServerResponse::SetStatusReason(std::string_view Value) {
  // The reason travels on the status line: a line break would split the answer.
  if (Value.find_first_of("\r\n") != std::string_view::npos)
    throw EHttpResponseException("Invalid character in status reason");
  FStatusReason.assign(Value);
}

bool THttpServerResponse::GetChunked() const {
  const std::string* Value = FHeaders.Find("transfer-encoding");
  return Value && Sys::SameText(*Value, "chunked");
}

void THttpServerResponse::SetChunked(bool Value) {
  if (FHeadersSent) return;
  if (Value) {
    // A chunked body carries its own end, so a declared length must not stay beside it.
    FHeaders.Remove("content-length");
    FHeaders.SetValue("transfer-encoding", "chunked");
  } else {
    FHeaders.Remove("transfer-encoding");
  }
}

std::int64_t THttpServerResponse::GetContentLength() const {
  const std::string* Value = FHeaders.Find("content-length");
  return Value ? ParseContentLength(*Value) : -1;
}

void THttpServerResponse::SetContentLength(std::int64_t Value) {
  if (FHeadersSent) return;
  if (Value < 0) {
    FHeaders.Remove("content-length");
    return;
  }
  // The largest 64-bit value has 19 digits, so the conversion always fits.
  char Digits[24];
  const auto [End, Ec] = std::to_chars(Digits, Digits + sizeof Digits, Value);
  FHeaders.SetValue("content-length", std::string_view(Digits, size_t(End - Digits)));
}

Sys::TStream& THttpServerResponse::GetContent() {
  if (!FContent) FContent = std::make_unique<THttpServerResponseStream>(*this);
  return *FContent;
}

int THttpServerResponse::MajorVersion() const noexcept { return HttpMajorVersion(FProtocol); }
int THttpServerResponse::MinorVersion() const noexcept { return HttpMinorVersion(FProtocol); }

void THttpServerResponse::OnHeaders(THttpHeadersProc Proc) { FOnHeadersProcs.push_back(std::move(Proc)); }

void THttpServerResponse::SendHeaders() {
  if (FHeadersSent) return;
  // Run from a moved-out list: a procedure may add procedures of its own, which
  // must not move the one running; they join the list afterwards.
  std::vector<THttpHeadersProc> Procs;
  Procs.swap(FOnHeadersProcs);
  auto Restore = [&] {
    for (THttpHeadersProc& Added : FOnHeadersProcs) Procs.push_back(std::move(Added));
    // Puts the procedures back in the order they were added, newcomers last. This also happens
    // when one throws; the headers then still count as unsent, and the next SendHeaders runs the
    // whole list again.
    FOnHeadersProcs = std::move(Procs);
  };
  try {
    for (size_t I = Procs.size(); I-- > 0;) Procs[I](*this);
  } catch (...) {
    Restore();
    throw;
  }
  Restore();
  const int Minor = MinorVersion();
  // Judged after the procedures, which may have set or removed a length. HTTP/1.0 has no chunked
  // coding, so there the end of the connection marks the end of the body. An unrecognised protocol
  // text has minor version -1 and is chunked like 1.1.
  if (GetContentLength() == -1 && !GetChunked()) {
    if (Minor != 0)
      SetChunked(true);
    else
      FKeepAlive = false;
  }
  // HTTP/1.1 connections persist by default, so keep-alive is spelled out only for 1.0.
  if (!FKeepAlive)
    FHeaders.SetValue("connection", "close");
  else if (Minor == 0)
    FHeaders.SetValue("connection", "keep-alive");
  SendResponse();
  // Freezes the framing, so that later edits to the header list cannot change how the remaining
  // body bytes are written.
  FChunkedFraming = GetChunked();
  FHeadersSent = true;
}

void THttpServerResponse::CheckNotClosed() const {
  if (FClosed) throw EHttpResponseException("Response already closed");
}

void THttpServerResponse::Close() {
  CheckNotClosed();
  // For a chunked answer this also sends pending headers, which leads to the EndResponse branch
  // below.
  FRawWriter->Flush();
  if (FHeadersSent) {
    EndResponse();
  } else {
    // Reached when no body bytes were written. A length already declared is kept, so an answer can
    // state a size without sending a body.
    if (GetContentLength() == -1) SetContentLength(0);
    SendHeaders();
  }
  // Set last, because Flush refuses to run on a closed response.
  FClosed = true;
}

bool THttpServerResponse::SendFileBody(Sys::TFileStream&, std::int64_t, std::int64_t) { return false; }

bool THttpServerResponse::SendBytesBody(Sys::TBytes&) { return false; }

bool THttpServerResponse::SendHeldBody(THeldBody&) { return false; }

std::unique_ptr<THeldBody> THttpServerResponse::CreateHeldBody() { return std::make_unique<THeldBody>(); }

bool THttpServerResponse::SendsWhole(std::int64_t Size) {
  CheckNotClosed();
  // These checks come before anything is sent. Once they pass, the headers go out even if the
  // result turns out false.
  if (FHeadersSent || Size < 0 || GetContentLength() != Size) return false;
  SendHeaders();
  // A header procedure may have dropped the length or wrapped the writer (compression):
  // the body must then pass through the writers.
  const bool Plain = dynamic_cast<THttpRawResponseBodyWriter*>(FRawWriter.get()) != nullptr;
  return !FChunkedFraming && GetContentLength() == Size && Plain;
}

bool THttpServerResponse::TrySendFile(Sys::TFileStream& File, std::int64_t Size) {
  // The order matters: the host is offered the file only after SendsWhole has sent the headers and
  // confirmed the framing.
  if (!SendsWhole(Size) || !SendFileBody(File, File.Position(), Size)) return false;
  Close();
  return true;
}

bool THttpServerResponse::TrySendBytes(Sys::TBytes& Bytes) {
  if (!SendsWhole(static_cast<std::int64_t>(Bytes.size())) || !SendBytesBody(Bytes)) return false;
  Close();
  return true;
}

void THttpServerResponse::Close(THeldBody& Body) {
  const auto Size = static_cast<std::int64_t>(Body.Queue().Unread());
  // Declares the length SendsWhole is about to look for. Headers already sent cannot be changed,
  // and the bytes are then simply written after what went before.
  if (!FHeadersSent && !GetChunked()) SetContentLength(Size);
  if (SendsWhole(Size) && SendHeldBody(Body)) {
    Close();
    return;
  }
  // Copies in pieces of 64 KiB, so the fallback needs no second buffer of the body's full size.
  Sys::TBytes Piece(64 * 1024);
  for (std::int64_t Got; (Got = Body.Read(Piece.data(), std::int64_t(Piece.size()))) > 0;)
    GetContent().WriteBuffer(Piece.data(), Got);
  Close();
}

void THttpServerResponse::Close(std::span<const std::uint8_t> Content) {
  if (!FHeadersSent && !GetChunked()) SetContentLength(std::int64_t(Content.size()));
  // Empty content skips the write and leaves it to Close to send the headers, with the length of 0
  // set above or as an empty chunked body.
  if (!Content.empty()) GetContent().Write(Content.data(), std::int64_t(Content.size()));
  Close();
}

}  // namespace Tavik
