/*
 * Checks what a response puts on the wire and when. Writes pass through a body writer that sends
 * the headers first; at that moment the header procedures run and the framing is settled as fixed
 * length, chunked or ended by closing the connection. After that the header setters have no
 * effect, and after Close further writes raise. The test response records each call to the host,
 * so the tests can tell bytes held in the cache from bytes handed over.
 */
#include "http/Tavik.HttpServer.Response.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "HttpTestHost.h"

using namespace Tavik;
using TavikTest::TTestResponse;
using TavikTest::WriteText;

TEST(THttpServerResponse, NothingWrittenClosesWithZeroLength) {
  TTestResponse R;
  int ProcRuns = 0;
  R.OnHeaders([&](THttpServerResponse&) { ++ProcRuns; });
  R.Close();
  EXPECT_EQ(R.Headers().Get("content-length"), "0");
  EXPECT_FALSE(R.Headers().Exists("transfer-encoding"));
  EXPECT_EQ(ProcRuns, 1);
  EXPECT_EQ(R.SendResponseCalls, 1);
  // With no body there is nothing to end, so the host gets the headers only.
  EXPECT_EQ(R.EndResponseCalls, 0);
  EXPECT_TRUE(R.Closed());
  EXPECT_EQ(R.Wire, "");
}

TEST(THttpServerResponse, FramingIsDecidedWhenHeadersAreSent) {
  struct TCase {
    const char* Why;
    const char* Protocol;
    std::int64_t Length;  // -1: none set
    const char* Wire;
    const char* Connection;  // "" when absent
    bool Chunked;
  };
  // Chunk sizes are hexadecimal, so 10 bytes are announced as A. HTTP/1.0 has no chunking: without
  // a length only the end of the connection marks the end of the body, and with one the response
  // must ask for keep-alive.
  const TCase Cases[] = {
      {"HTTP/1.1 without length is chunked", "HTTP/1.1", -1, "A\r\n0123456789\r\n0\r\n\r\n", "", true},
      {"HTTP/1.0 without length closes the connection", "HTTP/1.0", -1, "0123456789", "close", false},
      {"HTTP/1.0 with length keeps alive", "HTTP/1.0", 10, "0123456789", "keep-alive", false},
      {"HTTP/1.1 with length is sent as is", "HTTP/1.1", 10, "0123456789", "", false},
      {"other protocol texts chunk like 1.1", "HTTP/2", -1, "A\r\n0123456789\r\n0\r\n\r\n", "", true},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Why);
    TTestResponse R;
    R.SetProtocol(C.Protocol);
    if (C.Length >= 0) R.SetContentLength(C.Length);
    WriteText(R, "0123456789");
    // Asked before Close, because the first write already settles the framing.
    EXPECT_EQ(R.Chunked(), C.Chunked);
    R.Close();
    EXPECT_EQ(R.Wire, C.Wire);
    EXPECT_EQ(R.Headers().Get("connection"), C.Connection);
    EXPECT_EQ(R.SendResponseCalls, 1);
    EXPECT_EQ(R.EndResponseCalls, 1);
  }
}

TEST(THttpServerResponse, SmallChunkedWritesGatherUntilMinChunkSize) {
  TTestResponse R;
  const std::string Piece(100, 'x');
  int Writes = 0;
  // Stops after 163 writes, as a 164th would make 16400 bytes and pass the minimum of 16384. The
  // cache then holds 16300 bytes.
  while ((Writes + 1) * 100 < 16384) {
    WriteText(R, Piece);
    ++Writes;
  }
  EXPECT_TRUE(R.BodyCalls.empty()) << "nothing reaches the host below the minimum";
  WriteText(R, Piece);  // cache plus this write reaches 16384
  ++Writes;
  ASSERT_EQ(R.BodyCalls.size(), 1u);
  // The cached 16300 bytes and the new 100 leave as one chunk: 16400 is 4010 in hex.
  const std::string Expected = "4010\r\n" + std::string(size_t(Writes) * 100, 'x') + "\r\n";  // 16400 bytes
  EXPECT_EQ(R.Wire, Expected);
  // Position counts body bytes only, without the chunk sizes and line breaks around them.
  EXPECT_EQ(R.Content().Position(), Writes * 100);
  WriteText(R, "tail");
  R.Close();
  EXPECT_EQ(R.Wire, Expected + "4\r\ntail\r\n0\r\n\r\n");
}

TEST(THttpServerResponse, LengthAndChunkedSettersAndTheirGuards) {
  TTestResponse R;
  R.SetContentLength(5);
  EXPECT_EQ(R.ContentLength(), 5);
  // A negative length removes the header instead of writing a negative number.
  R.SetContentLength(-1);
  EXPECT_FALSE(R.Headers().Exists("content-length"));
  R.SetContentLength(7);
  // Length and chunking exclude each other, so turning one on takes the other's header away.
  R.SetChunked(true);
  EXPECT_FALSE(R.Headers().Exists("content-length"));
  EXPECT_EQ(R.Headers().Get("transfer-encoding"), "chunked");
  R.SetChunked(false);
  EXPECT_FALSE(R.Headers().Exists("transfer-encoding"));
  R.Headers().SetValue("content-length", "12x");
  EXPECT_EQ(R.ContentLength(), -1);

  R.SetContentLength(3);
  // From here the client has the headers, so later calls to the setters are ignored without an
  // error.
  R.SendHeaders();
  R.SetContentLength(9);
  R.SetChunked(true);
  EXPECT_EQ(R.ContentLength(), 3);
  EXPECT_FALSE(R.Chunked());
}

TEST(THttpServerResponse, HeaderProceduresRunLastAddedFirstAndDecideFraming) {
  TTestResponse R;
  std::string Order;
  R.OnHeaders([&](THttpServerResponse&) { Order += 'A'; });
  R.OnHeaders([&](THttpServerResponse& Resp) {
    Order += 'B';
    Resp.SetStatusCode(401);
    // Framing is chosen after the procedures have run, so a length set here still prevents
    // chunking and the body goes out as plain ok.
    Resp.SetContentLength(2);
    Resp.OnHeaders([&](THttpServerResponse&) { Order += 'C'; });  // added while running: not run now
  });
  WriteText(R, "ok");
  R.Close();
  EXPECT_EQ(Order, "BA");
  EXPECT_EQ(R.SentStatus, 401);
  EXPECT_EQ(R.Wire, "ok");
  EXPECT_NE(R.SentHeaders.find("content-length:2\r\n"), std::string::npos);
}

// Closing with content fills in the length from its size, unless chunking was already asked for;
// then the bytes go out as one chunk and the last chunk follows.
TEST(THttpServerResponse, CloseWithContent) {
  TTestResponse Empty;
  Empty.Close({});
  EXPECT_EQ(Empty.Headers().Get("content-length"), "0");

  TTestResponse R;
  const std::string Body = "abc";
  R.Close({reinterpret_cast<const std::uint8_t*>(Body.data()), Body.size()});
  EXPECT_EQ(R.Headers().Get("content-length"), "3");
  EXPECT_EQ(R.Wire, "abc");

  TTestResponse Chunked;
  Chunked.SetChunked(true);
  Chunked.Close({reinterpret_cast<const std::uint8_t*>(Body.data()), Body.size()});
  EXPECT_EQ(Chunked.Wire, "3\r\nabc\r\n0\r\n\r\n");
}

// A body writer in front of the response's own, as a compressing middleware puts one.
class TPassThroughWriter final : public IHttpResponseBodyWriter {
 public:
  // Holds a share of the writer it wraps. It changes no bytes, yet the response sees a writer
  // other than its own and must assume the body could be re-encoded.
  explicit TPassThroughWriter(std::shared_ptr<IHttpResponseBodyWriter> Inner) : FInner(std::move(Inner)) {}
  Sys::TStream& Stream() override { return FInner->Stream(); }
  void Flush() override { FInner->Flush(); }

 private:
  std::shared_ptr<IHttpResponseBodyWriter> FInner;
};

// Each case holds for a file (TrySendFile) and for bytes held whole (TrySendBytes).
TEST(THttpServerResponse, FilesAndBytesGoToTheHostOnlyWhenNothingReencodesThem) {
  // The process id keeps test runs at the same time from sharing a file.
  const auto Path = std::filesystem::temp_directory_path() / ("tavik-sendfile-" + std::to_string(::getpid()));
  std::ofstream(Path, std::ios::binary) << "0123456789";
  struct TCase {
    const char* Why;
    bool HostTakes;
    std::int64_t Length;  // set before the call; -1 none
    bool DropLength;      // a header procedure removes the length (as compression does)
    bool WrapWriter;      // the raw writer is replaced
    bool Taken;
    bool HeadersSentAfter;  // a refusal may come after the headers went out
  };
  // A missing or different length is noticed before anything is sent, so the headers stay open.
  // The other refusals leave the headers sent: a procedure that removes the length, for one, runs
  // only as they go out.
  const TCase Cases[] = {
      {"a host that takes them", true, 8, false, false, true, true},
      {"a host that cannot", false, 8, false, false, false, true},
      {"no length, nothing is sent", true, -1, false, false, false, false},
      {"another length, nothing is sent", true, 7, false, false, false, false},
      {"a header procedure drops the length", true, 8, true, false, false, true},
      {"a wrapped writer", true, 8, false, true, false, true},
  };
  for (const bool AsBytes : {false, true}) {
    for (const TCase& C : Cases) {
      SCOPED_TRACE(std::string(C.Why) + (AsBytes ? ", bytes" : ", a file"));
      TTestResponse R;
      R.TakesFiles = C.HostTakes && !AsBytes;
      R.TakesBytes = C.HostTakes && AsBytes;
      // For -1 this leaves the response without a length.
      R.SetContentLength(C.Length);
      if (C.DropLength) R.OnHeaders([](THttpServerResponse& Resp) { Resp.SetContentLength(-1); });
      if (C.WrapWriter) R.SetRawWriter(std::make_shared<TPassThroughWriter>(R.RawWriter()));
      Sys::TFileStream File(Path.string(), Sys::TFileMode::fmOpenRead);
      // Sending starts at the current position, so from offset 2 the remaining 8 bytes match the 8
      // announced.
      File.SetPosition(2);
      Sys::TBytes Bytes{'2', '3', '4', '5', '6', '7', '8', '9'};
      EXPECT_EQ(AsBytes ? R.TrySendBytes(Bytes) : R.TrySendFile(File, 8), C.Taken);
      EXPECT_EQ(R.Closed(), C.Taken);
      EXPECT_EQ(R.HeadersSent(), C.HeadersSentAfter);
      // On success the vector is emptied because the host takes over its contents; on refusal it
      // must be intact, since the caller still has to write it.
      EXPECT_EQ(Bytes.empty(), AsBytes && C.Taken) << "bytes refused stay the caller's";
      if (C.Taken) {
        if (AsBytes) {
          EXPECT_EQ(R.BytesTaken, "23456789");
        } else {
          EXPECT_EQ(R.FileOffset, 2);
          EXPECT_EQ(R.FileSize, 8);
        }
        EXPECT_EQ(R.EndResponseCalls, 1);
        EXPECT_EQ(R.Wire, "");
      } else if (!R.Closed()) {
        // The caller copies the body as before.
        if (AsBytes)
          R.Content().WriteBuffer(Bytes.data(), std::int64_t(Bytes.size()));
        else
          R.Content().CopyFrom(File, 8);
        R.Close();
        // Searches instead of comparing, because without a length the bytes are wrapped in a chunk
        // frame.
        EXPECT_NE(R.Wire.find("23456789"), std::string::npos);
      }
    }
  }
  std::filesystem::remove(Path);
}

TEST(THttpServerResponse, ChunkedWithoutBodySendsOnlyTheLastChunk) {
  TTestResponse R;
  R.SetChunked(true);
  R.Close();
  // The zero chunk is needed even without a body, since the client would otherwise wait for more.
  EXPECT_EQ(R.Wire, "0\r\n\r\n");
  EXPECT_EQ(R.EndResponseCalls, 1);

  // A header procedure that drops chunking at the last moment gets no chunk frame.
  TTestResponse Unchunked;
  Unchunked.SetChunked(true);
  Unchunked.OnHeaders([](THttpServerResponse& Resp) {
    Resp.SetChunked(false);
    Resp.SetContentLength(0);
  });
  Unchunked.Close();
  EXPECT_EQ(Unchunked.Wire, "");
  EXPECT_EQ(Unchunked.Headers().Get("content-length"), "0");
}

TEST(THttpServerResponse, HostTakingPartsIsCalledUntilAllIsSentOrItRefuses) {
  TTestResponse R;
  // The host takes 3 bytes a call and is offered the rest each time: 10, 7, 4, then 1.
  R.AcceptPerCall = 3;
  R.SetContentLength(10);
  WriteText(R, "0123456789");
  EXPECT_EQ(R.Wire, "0123456789");
  EXPECT_EQ(R.BodyCalls, (std::vector<std::int32_t>{10, 7, 4, 1}));

  TTestResponse Refusing;
  // A host that accepts nothing must end the loop; Write then reports 0 bytes instead of trying
  // for ever.
  Refusing.AcceptPerCall = 0;
  Refusing.SetContentLength(4);
  EXPECT_EQ(Refusing.Content().Write("abcd", 4), 0);
}

TEST(THttpServerResponse, WritingAfterCloseRaises) {
  TTestResponse R;
  WriteText(R, "x");
  R.Close();
  const std::string Before = R.Wire;
  EXPECT_THROW(WriteText(R, "late"), EHttpResponseException);
  // The raw writer refuses too, so code holding it cannot get round the closed state.
  EXPECT_THROW(R.RawWriter()->Stream().Write("y", 1), EHttpResponseException);
  EXPECT_THROW(R.Close(), EHttpResponseException);
  EXPECT_EQ(R.Wire, Before);
}

TEST(THttpServerResponse, StatusAndStreams) {
  TTestResponse R;
  R.SetStatusCode(404);
  EXPECT_EQ(R.StatusReason(), "Not Found");
  R.SetStatusCode(499);
  EXPECT_EQ(R.StatusReason(), "");
  // A line break in the reason would end the status line early and turn the rest into a header.
  EXPECT_THROW(R.SetStatusReason("OK\r\nX: y"), EHttpResponseException);

  char Buffer[4];
  EXPECT_EQ(R.Content().Read(Buffer, 4), 0);
  WriteText(R, "ab");
  // The current position is also the end, so both seeks stay at 2 and are allowed, while going
  // back to 0 raises.
  EXPECT_EQ(R.Content().Seek(0, Sys::TSeekOrigin::soEnd), 2);
  EXPECT_EQ(R.Content().Seek(2, Sys::TSeekOrigin::soBeginning), 2);
  try {
    R.Content().Seek(0, Sys::TSeekOrigin::soBeginning);
    FAIL() << "seek to the start must raise";
  } catch (const Sys::EStreamError& E) {
    EXPECT_STREQ(E.what(), "Http response stream cannot change position.");
  }
}
