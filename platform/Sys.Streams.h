// Byte streams with 64-bit counts: the abstract TStream and its memory, bytes, string
// and file kinds. Readers and writers of the system borrow streams; they never close
// or free them. Streams are objects that reflection knows ("Sys.Streams.TStream" and its
// kinds), so that a reflected method can take or return one.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/Sys.Exceptions.h"
#include "platform/Sys.Rtti.h"

namespace Sys {

using TBytes = std::vector<std::uint8_t>;

enum class TSeekOrigin { soBeginning, soCurrent, soEnd };

SYS_DECLARE_EXCEPTION(EStreamError, Exception);
SYS_DECLARE_EXCEPTION_MSG(EReadError, EStreamError, "Stream read error");
SYS_DECLARE_EXCEPTION_MSG(EWriteError, EStreamError, "Stream write error");
SYS_DECLARE_EXCEPTION(EFileStreamError, EStreamError);
SYS_DECLARE_EXCEPTION_MSG(EFOpenError, EFileStreamError, "Cannot open file \"%s\". %s");
SYS_DECLARE_EXCEPTION_MSG(EFCreateError, EFileStreamError, "Cannot create file \"%s\". %s");

// Abstract byte stream. Read and Write move as many bytes as they can and return the
// count; ReadBuffer and WriteBuffer insist on all of them.
class TStream : public TObject {
 public:
  TStream() = default;
  TStream(const TStream&) = delete;
  TStream& operator=(const TStream&) = delete;
  virtual ~TStream() = default;

  [[nodiscard]] virtual std::int64_t Read(void* Buffer, std::int64_t Count) = 0;
  virtual std::int64_t Write(const void* Buffer, std::int64_t Count) = 0;
  // Returns the new position. Seeking before the start raises EStreamError.
  virtual std::int64_t Seek(std::int64_t Offset, TSeekOrigin Origin) = 0;

  [[nodiscard]] std::int64_t Position() { return Seek(0, TSeekOrigin::soCurrent); }
  // Seek of a stream that can only tell its position: Position for a seek that stays
  // there (to Position from the start, or by 0 from anywhere); EStreamError with Refusal
  // for any other.
  static std::int64_t SeekNowhere(std::int64_t Offset, TSeekOrigin Origin, std::int64_t Position,
                                  std::string_view Refusal);
  void SetPosition(std::int64_t Value) { Seek(Value, TSeekOrigin::soBeginning); }
  [[nodiscard]] virtual std::int64_t Size();
  virtual void SetSize(std::int64_t NewSize);

  void ReadBuffer(void* Buffer, std::int64_t Count);         // EReadError when short
  void WriteBuffer(const void* Buffer, std::int64_t Count);  // EWriteError when short
  void WriteText(std::string_view Text) { WriteBuffer(Text.data(), static_cast<std::int64_t>(Text.size())); }
  // Copies Count bytes from Source's position; Count 0 copies all of Source from its
  // start. Returns the number of bytes copied.
  std::int64_t CopyFrom(TStream& Source, std::int64_t Count);
};

// A growable block of memory. Memory() stays valid until the next write or resize.
class TMemoryStream : public TStream {
 public:
  TMemoryStream() = default;

  std::int64_t Read(void* Buffer, std::int64_t Count) override;
  std::int64_t Write(const void* Buffer, std::int64_t Count) override;
  std::int64_t Seek(std::int64_t Offset, TSeekOrigin Origin) override;
  std::int64_t Size() override { return static_cast<std::int64_t>(FData.size()); }
  void SetSize(std::int64_t NewSize) override;

  [[nodiscard]] std::uint8_t* Memory() noexcept { return FData.data(); }
  [[nodiscard]] const std::uint8_t* Memory() const noexcept { return FData.data(); }
  void Clear() noexcept;
  void LoadFromStream(TStream& Source);
  void SaveToStream(TStream& Target);
  void LoadFromFile(const std::string& FileName);
  void SaveToFile(const std::string& FileName);

 protected:
  TBytes FData;                // exactly Size() bytes
  std::int64_t FPosition = 0;  // may lie past the end; a write there zero-fills the gap
};

// A memory stream over a byte array it owns.
class TBytesStream : public TMemoryStream {
 public:
  TBytesStream() = default;
  explicit TBytesStream(TBytes Bytes) { FData = std::move(Bytes); }
  [[nodiscard]] const TBytes& Bytes() const noexcept { return FData; }
  [[nodiscard]] TBytes TakeBytes() noexcept;  // leaves the stream empty
};

// A memory stream whose content is UTF-8 text.
class TStringStream : public TBytesStream {
 public:
  TStringStream() = default;
  explicit TStringStream(std::string_view Text) : TBytesStream(TBytes(Text.begin(), Text.end())) {}
  [[nodiscard]] std::string DataString() const { return std::string(FData.begin(), FData.end()); }
};

// File open modes; fmCreate truncates or creates.
// fmCreatePrivate makes a new file, readable and writable by its owner only, and fails
// when anything exists under the name (temporary files in shared folders).
enum class TFileMode { fmCreate, fmCreatePrivate, fmOpenRead, fmOpenWrite, fmOpenReadWrite };

class TFileStream : public TStream {
 public:
  TFileStream(const std::string& FileName, TFileMode Mode);
  // Takes over Handle, a descriptor already open (for reading, at least); FileName only
  // names it.
  TFileStream(int Handle, std::string FileName) noexcept : FFileName(std::move(FileName)), FHandle(Handle) {}
  ~TFileStream() override;

  std::int64_t Read(void* Buffer, std::int64_t Count) override;
  std::int64_t Write(const void* Buffer, std::int64_t Count) override;
  std::int64_t Seek(std::int64_t Offset, TSeekOrigin Origin) override;
  [[nodiscard]] std::int64_t Size() override;  // of the open file, without moving
  void SetSize(std::int64_t NewSize) override;
  [[nodiscard]] const std::string& FileName() const noexcept { return FFileName; }
  // The open descriptor, still owned by the stream; hosts hand it to the socket layer.
  [[nodiscard]] int Handle() const noexcept { return FHandle; }

 private:
  std::string FFileName;
  int FHandle = -1;  // POSIX descriptor; -1 once closed
};

}  // namespace Sys
