// Stream implementations. File streams use POSIX descriptors and retry interrupted
// calls; memory streams keep exactly Size() bytes.
#include "platform/Sys.Streams.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>

namespace Sys {
namespace {

constexpr std::int64_t CopyChunkBytes = 64 * 1024;

// Turns an offset and origin into an absolute position. A position past Size is accepted; one
// below zero, or one that would overflow, raises EStreamError.
std::int64_t ResolveSeek(std::int64_t Offset, TSeekOrigin Origin, std::int64_t Current, std::int64_t Size) {
  std::int64_t Base = 0;
  switch (Origin) {
    case TSeekOrigin::soBeginning: Base = 0; break;
    case TSeekOrigin::soCurrent: Base = Current; break;
    case TSeekOrigin::soEnd: Base = Size; break;
  }
  // The overflow test comes first, so Base + Offset is computed only when it fits. A negative
  // Offset needs no such test, because Base is never negative here.
  if ((Offset > 0 && Base > std::numeric_limits<std::int64_t>::max() - Offset) || Base + Offset < 0)
    throw EStreamError("Invalid stream position");
  return Base + Offset;
}

}  // namespace

// Lets Position() and the inherited Size() run on a stream that cannot move: the seeks they make
// are by 0, or back to the position just read. For such a stream the inherited Size() therefore
// yields the current position.
std::int64_t TStream::SeekNowhere(std::int64_t Offset, TSeekOrigin Origin, std::int64_t Position,
                                  std::string_view Refusal) {
  if ((Origin == TSeekOrigin::soBeginning && Offset == Position) || (Origin != TSeekOrigin::soBeginning && Offset == 0))
    return Position;
  throw EStreamError(std::string(Refusal));
}

// Measures by seeking to the end and back, so the stream must be seekable; kinds that know their
// size override this.
std::int64_t TStream::Size() {
  const std::int64_t Saved = Position();
  const std::int64_t Result = Seek(0, TSeekOrigin::soEnd);
  Seek(Saved, TSeekOrigin::soBeginning);
  return Result;
}

void TStream::SetSize(std::int64_t) { throw ENotSupportedException("Stream does not support resizing"); }

void TStream::ReadBuffer(void* Buffer, std::int64_t Count) {
  auto* Bytes = static_cast<std::uint8_t*>(Buffer);
  while (Count > 0) {
    const std::int64_t Got = Read(Bytes, Count);
    // A short read is no error, as the loop asks again for the rest; only a read that yields
    // nothing raises. Bytes read before that stay in Buffer and the stream is not moved back.
    if (Got <= 0) throw EReadError();
    Bytes += Got;
    Count -= Got;
  }
}

void TStream::WriteBuffer(const void* Buffer, std::int64_t Count) {
  auto* Bytes = static_cast<const std::uint8_t*>(Buffer);
  while (Count > 0) {
    const std::int64_t Put = Write(Bytes, Count);
    // Without this check a target that accepts nothing would keep the loop running forever.
    if (Put <= 0) throw EWriteError();
    Bytes += Put;
    Count -= Put;
  }
}

std::int64_t TStream::CopyFrom(TStream& Source, std::int64_t Count) {
  if (Count < 0) return 0;
  const bool All = Count == 0;
  if (All) Source.SetPosition(0);
  // Read into before it is written: not cleared first.
  const std::int64_t ChunkBytes = All ? CopyChunkBytes : std::min(CopyChunkBytes, Count);
  const auto Chunk = std::make_unique_for_overwrite<std::uint8_t[]>(static_cast<size_t>(ChunkBytes));
  std::int64_t Copied = 0;
  while (All || Copied < Count) {
    // A Count of 100000 is moved as 65536 and then 34464 bytes, so the source is never read beyond
    // the bytes asked for.
    const std::int64_t Want = All ? ChunkBytes : std::min(ChunkBytes, Count - Copied);
    const std::int64_t Got = Source.Read(Chunk.get(), Want);
    if (Got <= 0) {
      if (All) break;
      // A counted copy must be complete. When the source ends early, the bytes already written
      // remain in this stream.
      throw EReadError();
    }
    WriteBuffer(Chunk.get(), Got);
    Copied += Got;
  }
  return Copied;
}

std::int64_t TMemoryStream::Read(void* Buffer, std::int64_t Count) {
  const std::int64_t Available = Size() - FPosition;
  // Available is negative when the position lies past the end, which reads as the end of the
  // stream.
  if (Count <= 0 || Available <= 0) return 0;
  const std::int64_t N = std::min(Count, Available);
  std::memcpy(Buffer, FData.data() + FPosition, static_cast<size_t>(N));
  FPosition += N;
  return N;
}

std::int64_t TMemoryStream::Write(const void* Buffer, std::int64_t Count) {
  if (Count <= 0) return 0;
  // Keeps FPosition + Count from overflowing, since Seek accepts positions far past the end.
  if (FPosition > std::numeric_limits<std::int64_t>::max() - Count) throw EWriteError();
  const std::int64_t End = FPosition + Count;
  const auto* Bytes = static_cast<const std::uint8_t*>(Buffer);
  if (FPosition == Size()) {
    FData.insert(FData.end(), Bytes, Bytes + Count);  // appended: no zero-filling first
  } else {
    // With 3 bytes held and the position at 5, writing 2 bytes grows FData to 7: bytes 3 and 4
    // stay zero, and 5 and 6 are overwritten. Inside the data nothing is resized.
    if (End > Size()) FData.resize(static_cast<size_t>(End));
    std::memcpy(FData.data() + FPosition, Bytes, static_cast<size_t>(Count));
  }
  FPosition = End;
  return Count;
}

std::int64_t TMemoryStream::Seek(std::int64_t Offset, TSeekOrigin Origin) {
  FPosition = ResolveSeek(Offset, Origin, FPosition, Size());
  return FPosition;
}

void TMemoryStream::SetSize(std::int64_t NewSize) {
  if (NewSize < 0) throw EStreamError("Invalid stream size");
  FData.resize(static_cast<size_t>(NewSize));
  // Shrinking pulls the position back to the new end, so the next write appends instead of leaving
  // a gap. Growing zero-fills the new bytes and leaves the position alone.
  if (FPosition > NewSize) FPosition = NewSize;
}

void TMemoryStream::Clear() noexcept {
  FData.clear();
  FPosition = 0;
}

// Replaces the content with the whole of Source, wherever Source stood, and leaves this stream at
// its start. FData is resized before the read, so an EReadError leaves it at the new size with the
// old content partly or wholly overwritten.
void TMemoryStream::LoadFromStream(TStream& Source) {
  Source.SetPosition(0);
  const std::int64_t N = Source.Size();
  SetSize(N);
  FPosition = 0;
  if (N > 0) Source.ReadBuffer(FData.data(), N);
}

// Writes all the content whatever FPosition is, and does not move it. The bytes go in at Target's
// current position.
void TMemoryStream::SaveToStream(TStream& Target) {
  if (!FData.empty()) Target.WriteBuffer(FData.data(), Size());
}

void TMemoryStream::LoadFromFile(const std::string& FileName) {
  TFileStream File(FileName, TFileMode::fmOpenRead);
  LoadFromStream(File);
}

// fmCreate empties an existing file before the content is written. The descriptor is closed when
// File goes out of scope.
void TMemoryStream::SaveToFile(const std::string& FileName) {
  TFileStream File(FileName, TFileMode::fmCreate);
  SaveToStream(File);
}

TBytes TBytesStream::TakeBytes() noexcept {
  TBytes Result = std::move(FData);
  FData.clear();
  FPosition = 0;
  return Result;
}

// Either opens a descriptor or throws, so a constructed stream starts with a usable FHandle.
TFileStream::TFileStream(const std::string& FileName, TFileMode Mode) : FFileName(FileName) {
  int Flags = O_CLOEXEC;
  // Used only when open creates a file, and narrowed further by the process's umask.
  mode_t Permissions = 0644;
  switch (Mode) {
    case TFileMode::fmCreate: Flags |= O_RDWR | O_CREAT | O_TRUNC; break;
    case TFileMode::fmCreatePrivate:
      // Never follows or reuses what is there: a file planted under the name fails.
      Flags |= O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW;
      Permissions = 0600;
      break;
    case TFileMode::fmOpenRead: Flags |= O_RDONLY; break;
    case TFileMode::fmOpenWrite: Flags |= O_WRONLY; break;
    case TFileMode::fmOpenReadWrite: Flags |= O_RDWR; break;
  }
  // A signal can interrupt open before it has done anything; the same call is then repeated.
  do {
    FHandle = ::open(FileName.c_str(), Flags, Permissions);
  } while (FHandle < 0 && errno == EINTR);
  if (FHandle < 0) {
    // The text is taken from errno at once, before later calls can change it.
    const std::string Reason = std::strerror(errno);
    if (Mode == TFileMode::fmCreate || Mode == TFileMode::fmCreatePrivate) throw EFCreateError(FileName, Reason);
    throw EFOpenError(FileName, Reason);
  }
}

TFileStream::~TFileStream() {
  // Also closes a descriptor handed over through the other constructor, so its former holder must
  // not close it.
  if (FHandle >= 0) ::close(FHandle);
}

std::int64_t TFileStream::Read(void* Buffer, std::int64_t Count) {
  if (Count <= 0) return 0;
  ssize_t N;
  do {
    N = ::read(FHandle, Buffer, static_cast<size_t>(Count));
  } while (N < 0 && errno == EINTR);
  // A failed read is reported as 0, just like the end of the file; ReadBuffer turns either into
  // EReadError.
  return N < 0 ? 0 : N;
}

std::int64_t TFileStream::Write(const void* Buffer, std::int64_t Count) {
  if (Count <= 0) return 0;
  ssize_t N;
  do {
    N = ::write(FHandle, Buffer, static_cast<size_t>(Count));
  } while (N < 0 && errno == EINTR);
  // May return fewer bytes than asked, and 0 on failure; WriteBuffer repeats the call for the rest
  // or raises EWriteError.
  return N < 0 ? 0 : N;
}

std::int64_t TFileStream::Size() {
  struct stat Status {};
  if (::fstat(FHandle, &Status) != 0) throw EStreamError("Cannot read the size of \"" + FFileName + "\"");
  return Status.st_size;
}

std::int64_t TFileStream::Seek(std::int64_t Offset, TSeekOrigin Origin) {
  const int Whence = Origin == TSeekOrigin::soBeginning ? SEEK_SET
                     : Origin == TSeekOrigin::soCurrent ? SEEK_CUR
                                                        : SEEK_END;
  const off_t Result = ::lseek(FHandle, static_cast<off_t>(Offset), Whence);
  // Fails for a position before the start and for descriptors that cannot seek, such as pipes.
  // Seeking past the end succeeds and does not change the file's size.
  if (Result < 0) throw EStreamError("Invalid stream position");
  return Result;
}

void TFileStream::SetSize(std::int64_t NewSize) {
  if (NewSize < 0 || ::ftruncate(FHandle, static_cast<off_t>(NewSize)) != 0) throw EStreamError("Invalid stream size");
  // ftruncate leaves the file offset where it was. Without this step, a write after shrinking
  // would leave a gap of zeros, so the rule matches TMemoryStream::SetSize.
  if (Position() > NewSize) SetPosition(NewSize);
}

}  // namespace Sys
