// Compression middleware: gzip and deflate bodies through zlib behind a replacement body
// writer; the decision is taken in a header procedure, just before the headers leave.
#include "http/Tavik.Middleware.Compress.h"

#include <zlib.h>

#include <algorithm>
#include <string>

#include "http/Tavik.HttpServer.Context.h"
#include "http/Tavik.Utils.h"
#include "platform/Sys.Text.h"

namespace Tavik {

namespace {

// Deflate compression into a destination stream, buffered in 65536-byte pieces.
// Owns its zlib state from construction until Flush or destruction, whichever comes first.
class TOrvidBaseCompressionStream : public Sys::TStream {
 public:
  static constexpr std::size_t BufferSize = 65536;

  explicit TOrvidBaseCompressionStream(Sys::TStream& Dest)
      : FStream(Dest), FStreamStartPos(Dest.Position()), FStreamPos(FStreamStartPos), FBuffer(BufferSize) {}

 protected:
  Sys::TStream& FStream;         // destination, borrowed
  std::int64_t FStreamStartPos;  // destination position at construction
  std::int64_t FStreamPos;       // destination position after the last write
  z_stream FZStream{};
  Sys::TBytes FBuffer;           // output buffer
};

class TOrvidCompressionStream final : public TOrvidBaseCompressionStream {
 public:
  static constexpr int DefaultLevelIndex = 2;  // zlib's default compression

  explicit TOrvidCompressionStream(Sys::TStream& Dest) : TOrvidCompressionStream(Dest, DefaultLevelIndex, 15) {}
  TOrvidCompressionStream(Sys::TStream& Dest, int Level, int WindowBits) : TOrvidBaseCompressionStream(Dest) {
    static constexpr int Levels[] = {Z_NO_COMPRESSION, Z_BEST_SPEED, Z_DEFAULT_COMPRESSION, Z_BEST_COMPRESSION};
    const int ZLevel = Level >= 0 && Level < 4 ? Levels[Level] : Z_DEFAULT_COMPRESSION;
    ResetOutput();
    const int Code = deflateInit2(&FZStream, ZLevel, Z_DEFLATED, WindowBits, 8, Z_DEFAULT_STRATEGY);
    if (Code != Z_OK) throw ECompressionError(ZlibMessage(Code));
    FActive = true;
  }
  // Frees the zlib state; an unfinished stream is not completed here (Flush does that).
  ~TOrvidCompressionStream() override { End(); }

  std::int64_t Read(void*, std::int64_t) override {
    throw Sys::EStreamError("TOrvidCompressionStream stream cannot be read.");
  }

  std::int64_t Write(const void* Buffer, std::int64_t Count) override {
    if (Count <= 0) return 0;
    Sys::Assert(FActive, "Compression stream written after Flush");
    if (FStream.Position() != FStreamPos) FStream.SetPosition(FStreamPos);
    const auto* In = static_cast<const Bytef*>(Buffer);
    std::int64_t Left = Count;
    while (Left > 0) {
      // zlib counts input in 32-bit units; feed huge writes in slices.
      const auto Slice = static_cast<uInt>(std::min<std::int64_t>(Left, 1 << 30));
      FZStream.next_in = const_cast<Bytef*>(In);
      FZStream.avail_in = Slice;
      while (FZStream.avail_in > 0) {
        const int Code = deflate(&FZStream, Z_NO_FLUSH);
        if (Code < 0 && Code != Z_BUF_ERROR) throw ECompressionError(ZlibMessage(Code));
        if (FZStream.avail_out == 0) WriteOut(BufferSize);
      }
      In += Slice;
      Left -= Slice;
    }
    FTotalIn += Count;
    return Count;
  }

  std::int64_t Seek(std::int64_t Offset, Sys::TSeekOrigin Origin) override {
    if (Offset == 0 && Origin == Sys::TSeekOrigin::soCurrent) return FTotalIn;
    throw Sys::EStreamError("Orvid compression stream invalid seek.");
  }

  // Finishes the compressed stream (gzip or zlib trailer included) and ends zlib.
  void Flush() {
    if (!FActive) return;
    FZStream.next_in = nullptr;
    FZStream.avail_in = 0;
    for (;;) {
      const int Code = deflate(&FZStream, Z_FINISH);
      if (Code < 0 && Code != Z_BUF_ERROR) throw ECompressionError(ZlibMessage(Code));
      if (Code == Z_STREAM_END) break;
      if (FZStream.avail_out == 0) WriteOut(BufferSize);
    }
    WriteOut(BufferSize - FZStream.avail_out);
    End();
  }

 private:
  static std::string ZlibMessage(int Code) { return zError(Code); }

  void ResetOutput() {
    FZStream.next_out = FBuffer.data();
    FZStream.avail_out = static_cast<uInt>(BufferSize);
  }
  void WriteOut(std::size_t Count) {
    if (Count > 0) FStream.WriteBuffer(FBuffer.data(), static_cast<std::int64_t>(Count));
    FStreamPos = FStream.Position();
    ResetOutput();
  }
  void End() noexcept {
    if (FActive) deflateEnd(&FZStream);
    FActive = false;
  }

  bool FActive = false;       // zlib state allocated and not yet ended
  std::int64_t FTotalIn = 0;  // uncompressed bytes taken so far
};

// Replaces a response's raw writer: compresses into the writer it replaced when enabled,
// passes bytes through otherwise. Per request; the header procedure sets Enabled.
class TCompressRawWriter final : public IHttpResponseBodyWriter {
 public:
  TCompressRawWriter(std::shared_ptr<IHttpResponseBodyWriter> InnerWriter, TCompressEncoding Encoding)
      : FInnerWriter(std::move(InnerWriter)), FEncoding(Encoding) {}

  Sys::TStream& Stream() override {
    if (!FEnabled) return FInnerWriter->Stream();
    if (!FZStream) {
      const int WindowBits = FEncoding == TCompressEncoding::Deflate ? 15 : 31;  // zlib or gzip format
      FZStream = std::make_unique<TOrvidCompressionStream>(FInnerWriter->Stream(),
                                                           TOrvidCompressionStream::DefaultLevelIndex, WindowBits);
    }
    return *FZStream;
  }

  void Flush() override {
    FFlushed = true;
    if (FZStream) FZStream->Flush();
    FInnerWriter->Flush();
    FZStream.reset();
  }

  void SetEnabled(bool Value) noexcept { FEnabled = Value; }
  // True once the body was ended: a decision made after that can no longer compress.
  [[nodiscard]] bool Flushed() const noexcept { return FFlushed; }

 private:
  std::shared_ptr<IHttpResponseBodyWriter> FInnerWriter;  // the writer replaced
  std::unique_ptr<TOrvidCompressionStream> FZStream;      // created on the first write
  bool FEnabled = true;
  bool FFlushed = false;
  TCompressEncoding FEncoding;
};

// Caches must keep the encodings apart once the answer depends on Accept-Encoding.
void AddVaryAcceptEncoding(THttpServerResponse& Response) {
  const std::string Vary = Response.Headers().Get("vary");
  if (Vary == "*" || Sys::LowerCase(Vary).find("accept-encoding") != std::string::npos) return;
  Response.Headers().AddValue("vary", "Accept-Encoding");
}

// Statuses whose answers carry no body at all.
bool IsBodilessStatus(int Status) { return (Status >= 100 && Status < 200) || Status == 204 || Status == 304; }

}  // namespace

bool TCompressMiddleware::ShouldCompressBasedOnResponse(THttpServerResponse& Response) const {
  const std::int64_t Length = Response.ContentLength();
  // A known empty body stays as it is: nothing to gain, and the body may already be ended.
  if (Length == 0 || IsBodilessStatus(Response.StatusCode())) return false;
  if (Length > 0 && Length < FThreshold) return false;
  const std::string Encoding = Response.ContentEncoding();
  return Encoding.empty() || Sys::SameText(Encoding, "identity");
}

void TCompressMiddleware::ProcessRequest(THttpServerContext& Context, const THttpServerProc& Next) {
  static const std::string Candidates[] = {"gzip", "deflate", "identity"};
  THttpServerRequest& Request = Context.Request();
  THttpServerResponse& Response = Context.Response();
  const std::string Encoding = TTavikUtils::AcceptsEncoding(Request.Headers().Get("accept-encoding"), Candidates);
  const bool Possible = !Encoding.empty() && !Sys::SameText(Encoding, "identity");
  if (Possible && Request.MethodType() == THttpMethod::Head) {
    // No body leaves, so no writer; the headers still say what the GET would carry.
    Response.OnHeaders([this, Encoding](THttpServerResponse& R) {
      if (!ShouldCompressBasedOnResponse(R)) return;
      AddVaryAcceptEncoding(R);
      R.SetContentEncoding(Encoding);
      R.SetContentLength(-1);
    });
    Next(Context);
    return;
  }
  if (!Possible) {
    // Uncompressed here, but another Accept-Encoding would have changed the answer.
    Response.OnHeaders([this](THttpServerResponse& R) {
      if (ShouldCompressBasedOnResponse(R)) AddVaryAcceptEncoding(R);
    });
    Next(Context);
    return;
  }

  auto Writer = std::make_shared<TCompressRawWriter>(
      Response.RawWriter(), Sys::SameText(Encoding, "deflate") ? TCompressEncoding::Deflate : TCompressEncoding::Gzip);
  Response.SetRawWriter(Writer);
  Response.OnHeaders([this, Writer, Encoding](THttpServerResponse& R) {
    const bool Compress = ShouldCompressBasedOnResponse(R);
    if (Compress) AddVaryAcceptEncoding(R);
    // Headers sent while Close ends a body that was never written: too late to frame
    // the answer as a compressed, chunked one.
    const bool Enabled = Compress && !Writer->Flushed();
    Writer->SetEnabled(Enabled);
    if (!Enabled) return;
    R.SetContentEncoding(Encoding);
    R.SetContentLength(-1);
  });
  Next(Context);
}

}  // namespace Tavik
