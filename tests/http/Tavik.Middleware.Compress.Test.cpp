// Compression middleware: the decision table, the framing it leaves, the bytes it writes
// (inflated back with zlib), and the answers it must leave alone.
#include "http/Tavik.Middleware.Compress.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

#include "LoopbackHost.h"
#include "RecordingContext.h"

namespace Tavik {
namespace {

using Testing::RunPipeline;
using Testing::TRecordingContext;

// zlib format for window bits 15, gzip for 31.
std::string Inflate(std::string_view Compressed, int WindowBits) {
  // Zero-initialising leaves the allocator fields null, which makes zlib use its own allocator;
  // inflateInit2 reads those fields, so they must be set before the call.
  z_stream Z{};
  EXPECT_EQ(inflateInit2(&Z, WindowBits), Z_OK);
  std::string Out;
  // zlib declares next_in without const, but inflate only reads through it, so casting the const
  // away does not change the caller's bytes.
  Z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(Compressed.data()));
  Z.avail_in = static_cast<uInt>(Compressed.size());
  char Buffer[16384];
  int Code = Z_OK;
  // Runs until inflate reports something other than Z_OK. A 20000-byte payload takes two passes:
  // 16384 bytes fill the buffer, then the remaining 3616 arrive with Z_STREAM_END. A stream that
  // is cut short also ends the loop, because inflate returns Z_BUF_ERROR once it can make no
  // progress.
  while (Code == Z_OK) {
    Z.next_out = reinterpret_cast<Bytef*>(Buffer);
    Z.avail_out = sizeof Buffer;
    Code = inflate(&Z, Z_NO_FLUSH);
    // avail_out holds the unused part of the buffer, so the difference is what this pass produced.
    // The append comes before the loop tests Code, otherwise the bytes delivered together with
    // Z_STREAM_END would be lost.
    Out.append(Buffer, sizeof Buffer - Z.avail_out);
  }
  inflateEnd(&Z);
  // This has to be an EXPECT: the ASSERT macros return without a value and would not compile in a
  // function that returns a string.
  EXPECT_EQ(Code, Z_STREAM_END) << "the compressed stream must be complete";
  return Out;
}

std::string Payload(std::size_t Size) {
  std::string Text;
  for (std::size_t I = 0; Text.size() < Size; ++I) Text += "line " + std::to_string(I) + "\n";
  Text.resize(Size);
  return Text;
}

// Handlers by what they do with the response.
THttpServerProc Writes(std::size_t Size) {
  // Size is captured by value because the handler runs after the factory has returned. The body
  // goes through the content stream with no length declared beforehand, unlike in ClosesWith.
  return [Size](THttpServerContext& Context) {
    Context.Response().SetStatusCode(200);
    const std::string Body = Payload(Size);
    Context.Response().Content().WriteBuffer(Body.data(), static_cast<std::int64_t>(Body.size()));
  };
}
// Hands over the whole body in one Close call, so its length is known before anything is sent.
// That is what lets the threshold rows compare 500, 2000 or 150 bytes with the limit.
THttpServerProc ClosesWith(std::size_t Size, int Status = 200) {
  return [Size, Status](THttpServerContext& Context) {
    Context.Response().SetStatusCode(Status);
    const std::string Body = Payload(Size);
    Context.Response().Close(Sys::TBytes(Body.begin(), Body.end()));
  };
}

TEST(CompressMiddleware, DecisionTable) {
  struct TCase {
    const char* Why;
    const char* Method;
    const char* Accept;  // nullptr: no header
    int Threshold;
    THttpServerProc Handler;
    const char* Encoding;  // expected "content-encoding"
    std::size_t Size;      // uncompressed body size
  };
  // Marks the answer as encoded before writing. Its 2000 bytes exceed the threshold of 1024, so
  // the existing encoding is the one reason left for not compressing it.
  auto BrEncoded = [](THttpServerContext& Context) {
    Context.Response().SetContentEncoding("br");
    Writes(2000)(Context);
  };
  const TCase Cases[] = {
      {"gzip and deflate equally: gzip", "GET", "gzip, deflate", 1024, Writes(10000), "gzip", 10000},
      {"deflate only", "GET", "deflate", 1024, Writes(10000), "deflate", 10000},
      {"a known length below the threshold", "GET", "gzip", 1024, ClosesWith(500), "", 500},
      {"a known length above the threshold", "GET", "gzip", 1024, ClosesWith(2000), "gzip", 2000},
      {"a lowered threshold", "GET", "gzip", 100, ClosesWith(150), "gzip", 150},
      {"an answer already encoded", "GET", "gzip", 1024, BrEncoded, "br", 2000},
      // A HEAD answer that a GET would have compressed: it keeps its known length.
      {"HEAD gets no writer", "HEAD", "gzip", 1024, ClosesWith(2000), "", 2000},
      {"no accept-encoding", "GET", nullptr, 1024, Writes(10000), "", 10000},
      {"identity refused with nothing else acceptable", "GET", "identity;q=0", 1024, Writes(10000), "", 10000},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Why);
    TRecordingContext Context(C.Method);
    if (C.Accept != nullptr) Context.Request().Headers().SetValue("accept-encoding", C.Accept);
    // A new middleware for each row keeps one row's threshold from reaching the next.
    auto Middleware = std::make_shared<TCompressMiddleware>();
    Middleware->SetThreshold(C.Threshold);
    RunPipeline(Context, Middleware, C.Handler);

    const auto& Sent = Context.Recorded();
    // Rows that expect "" rely on Get returning an empty string for a header that was not sent.
    EXPECT_EQ(Sent.SentHeaders.Get("content-encoding"), C.Encoding);
    // Copied into a string so that the comparisons below look at characters; comparing two const
    // char* would compare addresses.
    const std::string Encoding = C.Encoding;
    if (Encoding == "gzip" || Encoding == "deflate") {
      // A length counted before compression would no longer match the bytes sent, so the
      // compressed answer has to be framed in chunks instead.
      EXPECT_FALSE(Sent.SentHeaders.Exists("content-length"));
      EXPECT_EQ(Sent.SentHeaders.Get("transfer-encoding"), "chunked");
      EXPECT_EQ(Sent.SentHeaders.Get("vary"), "Accept-Encoding");
      const std::string Body = Sent.Body();
      if (Encoding == "gzip") {
        // The cast matters where char is signed: there the second magic byte, 0x8b, would compare
        // as -117 instead of 139.
        EXPECT_EQ(static_cast<unsigned char>(Body[0]), 0x1f);
        EXPECT_EQ(static_cast<unsigned char>(Body[1]), 0x8b);
      } else {
        // The low four bits of the first zlib header byte name the method, and 8 is deflate: a
        // usual first byte 0x78 gives 0x78 & 0x0f = 8.
        EXPECT_EQ(static_cast<unsigned char>(Body[0]) & 0x0f, 8);  // zlib header: deflate method
      }
      // Compared inside EXPECT_TRUE so that a mismatch does not print thousands of bytes of
      // payload.
      EXPECT_TRUE(Inflate(Body, Encoding == "gzip" ? 31 : 15) == Payload(C.Size));
    } else if (C.Method == std::string("HEAD")) {
      // A HEAD answer has no body to compare, so the announced length stands in for it. The "br"
      // row enters none of these branches: its body is plain text under a borrowed label, and the
      // header check above is all it needs.
      EXPECT_EQ(Sent.SentHeaders.Get("content-length"), std::to_string(C.Size));
    } else if (Encoding.empty()) {
      EXPECT_TRUE(Sent.Body() == Payload(C.Size));
    }
  }
}

TEST(CompressMiddleware, VaryOnlyWhenTheAnswerDependsOnIt) {
  // Nothing is compressed here, yet Vary is expected: a client that accepts gzip would get other
  // bytes for the same address, and a shared cache must keep the two apart.
  TRecordingContext Plain;  // no accept-encoding, compressible answer
  RunPipeline(Plain, std::make_shared<TCompressMiddleware>(), Writes(5000));
  EXPECT_EQ(Plain.Recorded().SentHeaders.Get("vary"), "Accept-Encoding");

  TRecordingContext Small;  // too small to be compressed for anyone
  Small.Request().Headers().SetValue("accept-encoding", "gzip");
  RunPipeline(Small, std::make_shared<TCompressMiddleware>(), ClosesWith(10));
  EXPECT_FALSE(Small.Recorded().SentHeaders.Exists("vary"));

  TRecordingContext Existing;  // an existing Vary is extended, not replaced
  Existing.Request().Headers().SetValue("accept-encoding", "gzip");
  RunPipeline(Existing, std::make_shared<TCompressMiddleware>(), [](THttpServerContext& Context) {
    // Set before the body is written, so the middleware finds the field already filled and has to
    // append its own value after a comma.
    Context.Response().Headers().SetValue("vary", "Origin");
    Writes(5000)(Context);
  });
  EXPECT_EQ(Existing.Recorded().SentHeaders.Get("vary"), "Origin,Accept-Encoding");
}

// Answers that end without a body must stay complete whatever the threshold.
TEST(CompressMiddleware, BodilessAnswersStayTerminated) {
  struct TCase {
    const char* Why;
    int Threshold;
    THttpServerProc Handler;
    int Status;
  };
  // With a threshold of 0 or -1 even an empty body reaches the limit, so the size test alone would
  // start a compressed stream for an answer that has nothing to compress.
  const TCase Cases[] = {
      {"nothing written, threshold 0", 0, [](THttpServerContext& C) { C.Response().SetStatusCode(200); }, 200},
      {"nothing written, negative threshold", -1, [](THttpServerContext& C) { C.Response().SetStatusCode(200); }, 200},
      {"204, threshold 0", 0, [](THttpServerContext& C) { C.Response().SetStatusCode(204); }, 204},
      {"304, threshold 0", 0, [](THttpServerContext& C) { C.Response().SetStatusCode(304); }, 304},
      {"a declared length but no body written", 1,
       [](THttpServerContext& C) {
         C.Response().SetStatusCode(200);
         // Five declared bytes pass the threshold of 1 although none follow, so a decision based
         // on the declared length alone would go wrong here.
         C.Response().SetContentLength(5);
       },
       200},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Why);
    TRecordingContext Context;
    Context.Request().Headers().SetValue("accept-encoding", "gzip");
    auto Middleware = std::make_shared<TCompressMiddleware>();
    Middleware->SetThreshold(C.Threshold);
    RunPipeline(Context, Middleware, C.Handler);
    const auto& Sent = Context.Recorded();
    EXPECT_EQ(Sent.SentStatus, C.Status);
    EXPECT_FALSE(Sent.SentHeaders.Exists("content-encoding"));
    EXPECT_FALSE(Sent.SentHeaders.Exists("transfer-encoding"));
    // An empty compressed stream or a closing chunk would leave bytes in Wire, even where the
    // headers look right.
    EXPECT_EQ(Sent.Wire, "");
  }
}

TEST(CompressMiddleware, TransportFailureMidBodyPropagates) {
  // The host refuses bytes once the first compressed piece leaves; the error reaches the
  // caller and the zlib state is released with the writer (the leak checker watches).
  TRecordingContext Context;
  Context.Request().Headers().SetValue("accept-encoding", "deflate");
  Context.Recorded().FailAfterBytes = 0;
  std::string Noise;
  // A linear congruential generator gives repeatable noise; unsigned arithmetic wraps, so the
  // overflow is well defined. The top byte is taken because the low bits repeat after short
  // periods: X = 1 gives byte 0, and the next X, 1103527590, gives 65. Noise hardly shrinks, so
  // compressed output has to leave while the body is still being written.
  for (std::uint32_t X = 1; Noise.size() < 300000; X = X * 1103515245u + 12345u) Noise += static_cast<char>(X >> 24);
  EXPECT_THROW(RunPipeline(Context, std::make_shared<TCompressMiddleware>(),
                           [&Noise](THttpServerContext& C) {
                             C.Response().SetStatusCode(200);
                             C.Response().Content().WriteBuffer(Noise.data(), static_cast<std::int64_t>(Noise.size()));
                           }),
               Sys::EWriteError);
}

TEST(CompressMiddleware, ClientDecodesAnswersFromTheHost) {
  Testing::TLoopbackHost Loopback;
  auto& Module = Loopback.AddModule<TAnonymousServerModule>("/text", Writes(20000));
  // The middleware is attached before Start, so the first request already passes through it.
  Module.AddMiddleware(std::make_shared<TCompressMiddleware>());
  Loopback.Start();
  for (const char* Encoding : {"gzip", "deflate"}) {
    SCOPED_TRACE(Encoding);
    auto Response = Loopback.Send({.Path = "/text", .Headers = {{"accept-encoding", Encoding}}});
    EXPECT_EQ(Response->ContentEncoding(), Encoding);
    const Sys::TBytes Bytes = Response->ContentAsBytes();
    const std::string Body(Bytes.begin(), Bytes.end());
    // A body shorter than the 20000 bytes written shows that the engine hands over the compressed
    // bytes as received; the decoding happens here, in Inflate.
    EXPECT_LT(Body.size(), 20000u);
    EXPECT_TRUE(Inflate(Body, std::string(Encoding) == "gzip" ? 31 : 15) == Payload(20000));
  }
}

}  // namespace
}  // namespace Tavik
