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

// Raises ECompressionError with zlib's message for its error code Code.
[[noreturn]] void RaiseZlibError(int Code);

// What every compression stream shares: it is written only, Read raises EStreamError, and
// Seek answers only the number of bytes taken so far (Position), raising otherwise. Write
// hands each non-empty piece to Compress and counts it; writing after Finish is a caller's
// bug. The destination is borrowed. One thread at a time.
class TWriteOnlyCompressionStream : public Sys::TStream {
 public:
  std::int64_t Read(void* Buffer, std::int64_t Count) final;
  std::int64_t Write(const void* Buffer, std::int64_t Count) final;
  std::int64_t Seek(std::int64_t Offset, Sys::TSeekOrigin Origin) final;

  // Ends the compressed data and writes it out; nothing may be written afterwards, and a
  // second call does nothing. ECompressionError or the destination's error on failure.
  virtual void Finish() = 0;
  [[nodiscard]] virtual bool Finished() const noexcept = 0;

 protected:
  explicit TWriteOnlyCompressionStream(Sys::TStream& Dest) noexcept : FDest(Dest) {}

  // Compresses Count (more than 0) bytes; called only before Finish.
  virtual void Compress(const std::uint8_t* Data, std::int64_t Count) = 0;

  Sys::TStream& FDest;  // borrowed

 private:
  std::int64_t FTotalIn = 0;  // uncompressed bytes taken so far
};

// Writes at the destination's position, in pieces of up to BufferSize bytes. Finish writes
// what is left with the format's trailer; the destructor only frees the zlib state, so an
// unfinished stream stays unfinished.
//   TCompressionStream Zip(Body, TCompressionStream::TFormat::Gzip);
//   Zip.WriteBuffer(Data, Size);  Zip.Finish();
class TCompressionStream final : public TWriteOnlyCompressionStream {
 public:
  enum class TFormat : std::uint8_t { Zlib, Gzip };
  static constexpr std::size_t BufferSize = 65536;

  // Compresses at zlib's default level; ECompressionError when zlib cannot start.
  explicit TCompressionStream(Sys::TStream& Dest, TFormat Format = TFormat::Zlib);
  ~TCompressionStream() override;
  TCompressionStream(const TCompressionStream&) = delete;
  TCompressionStream& operator=(const TCompressionStream&) = delete;

  void Finish() override;
  [[nodiscard]] bool Finished() const noexcept override;

 private:
  struct TState;
  void Compress(const std::uint8_t* Data, std::int64_t Count) override;
  void WriteOut(std::size_t Count);

  std::unique_ptr<TState> FState;  // zlib's state and the output buffer; ended by Finish
};

}  // namespace Tavik
