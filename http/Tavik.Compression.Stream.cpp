// The zlib deflate stream.
#include "http/Tavik.Compression.Stream.h"

#include <zlib.h>

#include <algorithm>
#include <string>

namespace Tavik {

// zlib's internal state points back to this z_stream and rejects calls made through a copy, so the
// struct is not copyable and stays at one heap address.
struct TCompressionStream::TState {
  z_stream Z{};
  Sys::TBytes Buffer = Sys::TBytes(BufferSize);

  TState() = default;
  TState(const TState&) = delete;
  TState& operator=(const TState&) = delete;
  ~TState() { deflateEnd(&Z); }

  void ResetOutput() noexcept {
    Z.next_out = Buffer.data();
    Z.avail_out = static_cast<uInt>(BufferSize);
  }
};

void RaiseZlibError(int Code) { throw ECompressionError(std::string(zError(Code))); }

// --- TWriteOnlyCompressionStream ----------------------------------------------------------

std::int64_t TWriteOnlyCompressionStream::Read(void*, std::int64_t) {
  throw Sys::EStreamError("A compression stream cannot be read");
}

std::int64_t TWriteOnlyCompressionStream::Seek(std::int64_t Offset, Sys::TSeekOrigin Origin) {
  if (Offset == 0 && Origin == Sys::TSeekOrigin::soCurrent) return FTotalIn;
  throw Sys::EStreamError("A compression stream cannot change position");
}

std::int64_t TWriteOnlyCompressionStream::Write(const void* Buffer, std::int64_t Count) {
  if (Count <= 0) return 0;
  Sys::Assert(!Finished(), "Compression stream written after Finish");
  Compress(static_cast<const std::uint8_t*>(Buffer), Count);
  // Counted only once Compress has returned, so a piece whose compression or output raised is not
  // part of the position.
  FTotalIn += Count;
  return Count;
}

// --- TCompressionStream -------------------------------------------------------------------

TCompressionStream::TCompressionStream(Sys::TStream& Dest, TFormat Format) : TWriteOnlyCompressionStream(Dest) {
  auto State = std::make_unique<TState>();
  State->ResetOutput();
  const int WindowBits = Format == TFormat::Gzip ? 31 : 15;  // 15 plus 16 asks zlib for the gzip wrapper
  const int Code = deflateInit2(&State->Z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, WindowBits, 8, Z_DEFAULT_STRATEGY);
  if (Code != Z_OK) RaiseZlibError(Code);  // deflateEnd of a state that never started does nothing
  FState = std::move(State);
}

TCompressionStream::~TCompressionStream() = default;

bool TCompressionStream::Finished() const noexcept { return FState == nullptr; }

void TCompressionStream::Compress(const std::uint8_t* Data, std::int64_t Count) {
  z_stream& Z = FState->Z;
  const Bytef* In = Data;
  for (std::int64_t Left = Count; Left > 0;) {
    // zlib counts input in 32-bit units; huge writes go in slices.
    const auto Slice = static_cast<uInt>(std::min<std::int64_t>(Left, 1 << 30));
    Z.next_in = const_cast<Bytef*>(In);
    Z.avail_in = Slice;
    // deflate returns when the slice is used up or the buffer is full. A full buffer is written
    // out at once, even when the slice ended with it, so the next call has room. Output that does
    // not fill the buffer waits there for a later Write or Finish.
    while (Z.avail_in > 0) {
      const int Code = deflate(&Z, Z_NO_FLUSH);
      // Z_BUF_ERROR only says that a call could make no progress; the state stays usable.
      if (Code < 0 && Code != Z_BUF_ERROR) RaiseZlibError(Code);
      if (Z.avail_out == 0) WriteOut(BufferSize);
    }
    In += Slice;
    Left -= Slice;
  }
}

void TCompressionStream::Finish() {
  if (FState == nullptr) return;
  z_stream& Z = FState->Z;
  Z.next_in = nullptr;
  Z.avail_in = 0;
  // Z_FINISH is repeated, with the buffer emptied in between, until zlib reports Z_STREAM_END.
  // With 150000 bytes still to come out, two full pieces of 65536 leave here and the last 18928
  // after the loop.
  for (;;) {
    const int Code = deflate(&Z, Z_FINISH);
    if (Code < 0 && Code != Z_BUF_ERROR) RaiseZlibError(Code);
    if (Code == Z_STREAM_END) break;
    if (Z.avail_out == 0) WriteOut(BufferSize);
  }
  WriteOut(BufferSize - Z.avail_out);
  // Dropping the state is what makes Finished true, so it follows the last write.
  FState.reset();
}

void TCompressionStream::WriteOut(std::size_t Count) {
  if (Count > 0) FDest.WriteBuffer(FState->Buffer.data(), static_cast<std::int64_t>(Count));
  FState->ResetOutput();
}

}  // namespace Tavik
