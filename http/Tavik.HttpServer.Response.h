// The server side's answer to one request: status, headers and body. The framing
// (a known length, chunked transfer coding, or connection close on HTTP/1.0) is
// decided once, when the headers are sent; hosts supply only the three output
// operations SendResponse, SendBody and EndResponse.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "http/Tavik.Http.Headers.h"
#include "platform/Sys.Streams.h"

namespace Tavik {

// Misuse of a response by a handler, such as writing after Close.
SYS_DECLARE_EXCEPTION(EHttpResponseException, Sys::Exception);

class THttpServerResponse;
class THeldBody;

// Puts body bytes on the wire; middleware may wrap it (compression).
class IHttpResponseBodyWriter {
 public:
  virtual ~IHttpResponseBodyWriter() = default;
  // The stream raw body bytes are written to; lives as long as the writer.
  [[nodiscard]] virtual Sys::TStream& Stream() = 0;
  // Ends the body: writes whatever framing its end needs.
  virtual void Flush() = 0;
};

// Frames body bytes for the host: unchanged for a known length, as chunks of at
// least MinChunkSize bytes when chunked. Borrows its response.
class THttpRawResponseStream final : public Sys::TStream {
 public:
  explicit THttpRawResponseStream(THttpServerResponse& AResponse) : FResponse(AResponse) {}

  [[nodiscard]] std::int64_t Read(void*, std::int64_t) override { return 0; }
  std::int64_t Write(const void* Buffer, std::int64_t Count) override;
  std::int64_t Seek(std::int64_t Offset, Sys::TSeekOrigin Origin) override;
  [[nodiscard]] std::int64_t Size() override { return FStreamSize; }
  // Sends the cached bytes as a last chunk and the terminating zero chunk.
  void Flush();

 private:
  std::int64_t InternalWrite(const std::uint8_t* Buffer, std::int64_t Count);
  std::int64_t SendBuffer(const std::uint8_t* Buffer, std::int64_t Count);

  THttpServerResponse& FResponse;
  std::int64_t FStreamSize = 0;  // caller bytes accepted so far; also the position
  Sys::TBytes FChunkCache;       // bytes waiting for a chunk of MinChunkSize
  Sys::TBytes FChunk;            // assembly buffer of one chunk, reused
};

class THttpRawResponseBodyWriter final : public IHttpResponseBodyWriter {
 public:
  explicit THttpRawResponseBodyWriter(THttpServerResponse& Response) : FStream(Response) {}
  Sys::TStream& Stream() override { return FStream; }
  void Flush() override { FStream.Flush(); }

 private:
  THttpRawResponseStream FStream;
};

// The stream behind THttpServerResponse::Content: the first write sends the
// headers, then bytes go to the response's raw writer. Borrows its response.
class THttpServerResponseStream final : public Sys::TStream {
 public:
  explicit THttpServerResponseStream(THttpServerResponse& AResponse) : FResponse(AResponse) {}

  [[nodiscard]] std::int64_t Read(void*, std::int64_t) override { return 0; }
  std::int64_t Write(const void* Buffer, std::int64_t Count) override;
  std::int64_t Seek(std::int64_t Offset, Sys::TSeekOrigin Origin) override;
  [[nodiscard]] std::int64_t Size() override { return FStreamSize; }

 private:
  THttpServerResponse& FResponse;
  std::int64_t FStreamSize = 0;
};

using THttpHeadersProc = std::function<void(THttpServerResponse&)>;

// One per exchange, used by one thread. States: headers pending, headers sent,
// closed. Owns its headers, content stream, raw writer and header procedures.
class THttpServerResponse {
 public:
  THttpServerResponse();
  THttpServerResponse(const THttpServerResponse&) = delete;
  THttpServerResponse& operator=(const THttpServerResponse&) = delete;
  virtual ~THttpServerResponse();

  int StatusCode() const noexcept { return FStatusCode; }
  // Stores the code and its standard reason phrase (empty for an unknown code).
  void SetStatusCode(int Code);
  const std::string& StatusReason() const noexcept { return FStatusReason; }
  void SetStatusReason(std::string_view Value);
  THttpHeaders& Headers() noexcept { return FHeaders; }
  const THttpHeaders& Headers() const noexcept { return FHeaders; }
  const std::shared_ptr<IHttpResponseBodyWriter>& RawWriter() const noexcept { return FRawWriter; }
  void SetRawWriter(std::shared_ptr<IHttpResponseBodyWriter> Value) { FRawWriter = std::move(Value); }
  bool Closed() const noexcept { return FClosed; }
  const std::string& Protocol() const noexcept { return FProtocol; }
  void SetProtocol(std::string Value) { FProtocol = std::move(Value); }
  bool HeadersSent() const noexcept { return FHeadersSent; }
  int MinChunkSize() const noexcept { return FMinChunkSize; }
  void SetMinChunkSize(int Value) noexcept { FMinChunkSize = Value; }

  // "transfer-encoding" equal to "chunked"; fixed once headers were sent.
  [[nodiscard]] bool GetChunked() const;
  [[nodiscard]] bool Chunked() const { return GetChunked(); }
  void SetChunked(bool Value);
  // "content-length", -1 when absent or not a plain decimal number.
  [[nodiscard]] std::int64_t GetContentLength() const;
  [[nodiscard]] std::int64_t ContentLength() const { return GetContentLength(); }
  void SetContentLength(std::int64_t Value);
  [[nodiscard]] std::string ContentEncoding() const { return FHeaders.Get("content-encoding"); }
  void SetContentEncoding(std::string_view Value) { FHeaders.SetValue("content-encoding", Value); }
  [[nodiscard]] std::string ContentType() const { return FHeaders.Get("content-type"); }
  void SetContentType(std::string_view Value) { FHeaders.SetValue("content-type", Value); }

  // Body stream, created on first use.
  Sys::TStream& GetContent();
  Sys::TStream& Content() { return GetContent(); }
  [[nodiscard]] int MajorVersion() const noexcept;
  [[nodiscard]] int MinorVersion() const noexcept;

  // Adds a procedure run just before the headers go out; the last added runs first.
  void OnHeaders(THttpHeadersProc Proc);
  void SendHeaders();
  // Ends the body; a response without body or length gets "content-length" 0.
  void Close();
  // Sends Content as the whole body (with its length unless chunked) and closes.
  void Close(std::span<const std::uint8_t> Content);
  // Sends the next Size bytes of File, from its position, as the whole body and closes
  // the response, when the host can hand the file to the socket itself. That takes a
  // "content-length" of Size, no bytes written yet and, once the header procedures ran,
  // the same length and the response's own raw writer (nothing re-encodes the body).
  // False when the caller must copy the file through Content; the headers may have been
  // sent by then, which the copy does not mind.
  [[nodiscard]] bool TrySendFile(Sys::TFileStream& File, std::int64_t Size);
  // The same for a body held whole in Bytes, which the host takes over instead of copying
  // (Bytes is then empty); the length is Bytes' size. False leaves Bytes as it was, for
  // the caller to write through Content.
  [[nodiscard]] bool TrySendBytes(Sys::TBytes& Bytes);
  // A stream to make a whole body in before anything of it is sent, for an answer whose
  // status may still change while it is made: within the host's budgets (the libmicrohttpd
  // host's memory budget, then its spill files), so that a long answer made whole takes no
  // more memory than the host grants. The base holds it in memory. Writing raises
  // EHeldBodyRefused when the host has no room left (see THeldBody).
  [[nodiscard]] virtual std::unique_ptr<THeldBody> CreateHeldBody();
  // Sends Body, from its start, as the whole body with its length (unless the answer is
  // chunked) and closes the response. A host that can takes the bytes over where they are
  // held; otherwise they are copied through Content.
  void Close(THeldBody& Body);

  [[nodiscard]] virtual std::shared_ptr<IHttpResponseBodyWriter> CreateRawWriter();

 protected:
  // Host contract.
  virtual void EndResponse() = 0;
  // Transmits (or keeps) the status line and headers; called once.
  virtual void SendResponse() = 0;
  // Transmits raw body bytes, already framed; returns how many it took, 0 for none.
  [[nodiscard]] virtual std::int32_t SendBody(const void* Buffer, std::int32_t Count) = 0;
  // Optional: takes Size bytes of File from Offset as the whole (unframed) body, to be sent
  // from the descriptor; the host duplicates what it keeps past the call. Headers were
  // sent. Hosts that cannot return false (the default) and the caller copies the file.
  [[nodiscard]] virtual bool SendFileBody(Sys::TFileStream& File, std::int64_t Offset, std::int64_t Size);
  // Optional: takes Bytes (moved out) as the whole unframed body. Headers were sent.
  // Hosts that cannot return false (the default) and the caller copies the bytes.
  [[nodiscard]] virtual bool SendBytesBody(Sys::TBytes& Bytes);
  // Optional: takes the unread bytes of Body over as the whole unframed body. Headers were
  // sent. Hosts that cannot return false (the default) and the caller copies the bytes.
  [[nodiscard]] virtual bool SendHeldBody(THeldBody& Body);

 private:
  friend class THttpRawResponseStream;
  friend class THttpServerResponseStream;
  // Framing as the body writers see it: the header before sending, the decision after.
  [[nodiscard]] bool IsChunkedFraming() const { return FHeadersSent ? FChunkedFraming : GetChunked(); }
  void CheckNotClosed() const;
  // Sends the headers when a body of Size bytes may go to the host whole: the length
  // declared is Size, nothing was written and the raw writer is the response's own.
  [[nodiscard]] bool SendsWhole(std::int64_t Size);

  int FStatusCode = 0;
  std::string FStatusReason;
  THttpHeaders FHeaders;
  std::shared_ptr<IHttpResponseBodyWriter> FRawWriter;
  std::unique_ptr<THttpServerResponseStream> FContent;  // null until first use
  bool FClosed = false;
  std::string FProtocol = "HTTP/1.1";
  bool FKeepAlive = true;
  bool FHeadersSent = false;
  bool FChunkedFraming = false;                   // the framing decided by SendHeaders
  int FMinChunkSize = 16384;                      // bytes gathered before a chunk goes out
  std::vector<THttpHeadersProc> FOnHeadersProcs;  // in the order added; run backwards
};

}  // namespace Tavik
