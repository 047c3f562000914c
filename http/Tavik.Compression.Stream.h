// The zlib deflate stream of the HTTP framework and the layers above it: what is written
// is compressed into a destination stream in the zlib (RFC 1950) or gzip (RFC 1952)
// format. Choosing an encoding and framing the answer are the callers'.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/Sys.Exceptions.h"
#include "platform/Sys.Streams.h"

namespace Tavik {

// A zlib failure while compressing.
SYS_DECLARE_EXCEPTION(ECompressionError, Sys::Exception);

// Borrows its destination and writes at the destination's position, in pieces of up to
// BufferSize bytes. Finish writes what is left with the format's trailer; the destructor
// only frees the zlib state, so an unfinished stream stays unfinished. Write-only: Seek
// answers only the number of bytes taken so far. One thread at a time.
//   TCompressionStream Zip(Body, TCompressionStream::TFormat::Gzip);
//   Zip.WriteBuffer(Data, Size);  Zip.Finish();
class TCompressionStream final : public Sys::TStream {
 public:
  enum class TFormat : std::uint8_t { Zlib, Gzip };
  static constexpr std::size_t BufferSize = 65536;

  // Compresses at zlib's default level; ECompressionError when zlib cannot start.
  explicit TCompressionStream(Sys::TStream& Dest, TFormat Format = TFormat::Zlib);
  ~TCompressionStream() override;
  TCompressionStream(const TCompressionStream&) = delete;
  TCompressionStream& operator=(const TCompressionStream&) = delete;

  std::int64_t Read(void* Buffer, std::int64_t Count) override;
  std::int64_t Write(const void* Buffer, std::int64_t Count) override;
  std::int64_t Seek(std::int64_t Offset, Sys::TSeekOrigin Origin) override;

  // Ends the compressed data and writes it out; nothing may be written afterwards, and a
  // second call does nothing. ECompressionError or the destination's error on failure.
  void Finish();
  [[nodiscard]] bool Finished() const noexcept;

 private:
  struct TState;
  void WriteOut(std::size_t Count);

  Sys::TStream& FDest;             // borrowed
  std::unique_ptr<TState> FState;  // zlib's state and the output buffer; ended by Finish
  std::int64_t FTotalIn = 0;       // uncompressed bytes taken so far
};

}  // namespace Tavik
