// The client engine of the "local" scheme: dispatches a client request to a named
// in-process server on the calling thread and hands the server's answer back as a
// client response, decoding chunked transfer coding on the way.
#pragma once

#include <cstdint>
#include <memory>

#include "http/Tavik.Http.Engine.h"
#include "http/Tavik.InProc.Context.h"

namespace Tavik {

SYS_DECLARE_EXCEPTION(EChunkedException, Sys::Exception);
SYS_DECLARE_EXCEPTION_MSG(EChunkedExpectedDataException, EChunkedException,
                          "Expected chunked data or size at position %d");
SYS_DECLARE_EXCEPTION_MSG(EChunkedExpectedCRLFException, EChunkedException, "Expected CRLF at position %d");
SYS_DECLARE_EXCEPTION_MSG(EChunkedInvalidSizeException, EChunkedException, "Invalid chunk size at position %d");

// Decodes chunked transfer coding from a stream it borrows. No chunk extensions
// or trailer fields are accepted. Error positions are the source position just
// after the failing byte.
class THttpChunkedReader {
 public:
  explicit THttpChunkedReader(Sys::TStream& Stream) : FStream(Stream) {}
  // Data bytes delivered into Buffer, at most Count; 0 after the last chunk.
  [[nodiscard]] std::int64_t Read(void* Buffer, std::int64_t Count);

 private:
  void ReadChunkSize();
  void ReadCRLF();
  [[nodiscard]] std::uint8_t ReadByte();
  [[nodiscard]] std::int32_t SourcePosition();

  Sys::TStream& FStream;
  std::int64_t FRemainingInChunk = 0;  // data bytes left in the current chunk
  bool FFinished = false;              // the zero-size chunk was read
};

// Body of an in-process answer, read straight from the server's cached bytes.
class TInProcHttpResponseStream final : public THttpResponseStream {
 public:
  TInProcHttpResponseStream(Sys::TStream& Stream, bool Chunked);

 protected:
  [[nodiscard]] std::int64_t HttpRead(void* Buffer, std::int64_t Count) override;

 private:
  Sys::TStream& FStream;                               // the server response's cached content
  std::unique_ptr<THttpChunkedReader> FChunkedReader;  // only for a chunked answer
};

// Owns the exchange's context, so the server objects live as long as it does.
class TInProcHttpResponse final : public THttpResponse {
 public:
  explicit TInProcHttpResponse(std::unique_ptr<TInProcHttpContext> Context);

  [[nodiscard]] std::int64_t GetContentLength() override;
  [[nodiscard]] Sys::TStream& GetContent() override { return *FContent; }
  [[nodiscard]] std::string GetContentType() override { return GetHeaders().Get("content-type"); }
  [[nodiscard]] std::string GetContentEncoding() override { return GetHeaders().Get("content-encoding"); }
  [[nodiscard]] int GetStatusCode() override { return FContext->GetResponse().StatusCode(); }
  [[nodiscard]] std::string GetStatusReason() override { return FContext->GetResponse().StatusReason(); }

 protected:
  void UpdateHeaders(THttpHeaders& Headers) override;

 private:
  std::unique_ptr<TInProcHttpContext> FContext;
  std::unique_ptr<TInProcHttpResponseStream> FContent;
  std::int64_t FContentLength = -1;
  bool FContentLengthLoaded = false;
};

class TInProcHttpEngine final : public THttpEngine {
 protected:
  [[nodiscard]] std::unique_ptr<THttpRequest> DoCreateRequest() override { return std::make_unique<THttpRequest>(); }
  // Raises EInProcServerNotFoundException when no server has the URI's host name.
  [[nodiscard]] std::unique_ptr<THttpResponse> DoSend(THttpRequest& Request) override;
};

}  // namespace Tavik
