// Compression middleware: gzip and deflate bodies through zlib behind a replacement body
// writer; the decision is taken in a header procedure, just before the headers leave.
#include "http/Tavik.Middleware.Compress.h"

#include <algorithm>
#include <string>

#include "http/Tavik.HttpServer.Context.h"
#include "http/Tavik.Utils.h"
#include "platform/Sys.Text.h"

namespace Tavik {

namespace {

// Replaces a response's raw writer: compresses into the writer it replaced when enabled,
// passes bytes through otherwise. Per request; the header procedure sets Enabled.
class TCompressRawWriter final : public IHttpResponseBodyWriter {
 public:
  TCompressRawWriter(std::shared_ptr<IHttpResponseBodyWriter> InnerWriter, TCompressEncoding Encoding)
      : FInnerWriter(std::move(InnerWriter)), FEncoding(Encoding) {}

  Sys::TStream& Stream() override {
    if (!FEnabled) return FInnerWriter->Stream();
    if (!FZStream) {
      const auto Format = FEncoding == TCompressEncoding::Deflate ? TCompressionStream::TFormat::Zlib
                                                                  : TCompressionStream::TFormat::Gzip;
      FZStream = std::make_unique<TCompressionStream>(FInnerWriter->Stream(), Format);
    }
    return *FZStream;
  }

  void Flush() override {
    FFlushed = true;
    if (FZStream) FZStream->Finish();
    FInnerWriter->Flush();
    FZStream.reset();
  }

  void SetEnabled(bool Value) noexcept { FEnabled = Value; }
  // True once the body was ended: a decision made after that can no longer compress.
  [[nodiscard]] bool Flushed() const noexcept { return FFlushed; }

 private:
  std::shared_ptr<IHttpResponseBodyWriter> FInnerWriter;  // the writer replaced
  std::unique_ptr<TCompressionStream> FZStream;           // created on the first write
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
  const bool Possible =
      !Encoding.empty() && !Sys::SameText(Encoding, "identity") && Request.MethodType() != THttpMethod::Head;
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
