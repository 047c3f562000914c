// Spill files: O_TMPFILE where the file system has it, a named file unlinked at once
// elsewhere; whole writes and reads at a position, retried when interrupted.
#include "http/Tavik.SpillFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

namespace Tavik {

namespace {

// The name file systems without O_TMPFILE give the file until it is unlinked.
constexpr const char* NamePattern = "/tavik-spill-XXXXXX";

// Returns the descriptor, or a negative value with errno left for the constructor to report.
int CreateUnnamed(const std::string& Folder) {
  const int Handle = ::open(Folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  // Only errors that can mean O_TMPFILE is not supported lead to the named file. Others, such as a
  // missing folder, are returned at once.
  if (Handle >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) return Handle;
  std::vector<char> Name(Folder.begin(), Folder.end());
  // The extra 1 copies the terminating zero. mkostemp needs a writable string, as it replaces the
  // XXXXXX in place.
  Name.insert(Name.end(), NamePattern, NamePattern + std::strlen(NamePattern) + 1);
  const int Named = ::mkostemp(Name.data(), O_CLOEXEC);
  // The file lives on without a name until its descriptor is closed.
  if (Named >= 0) ::unlink(Name.data());
  return Named;
}

}  // namespace

TSpillFile::TSpillFile(std::string Folder) : FFolder(std::move(Folder)) {
  FHandle = CreateUnnamed(FFolder);
  // Throwing here means the destructor never runs, so it can close FHandle without a check.
  if (FHandle < 0) Fail("create", errno);
}

TSpillFile::~TSpillFile() { ::close(FHandle); }

std::string TSpillFile::TemporaryFolder() {
  std::error_code Error;
  const std::filesystem::path Folder = std::filesystem::temp_directory_path(Error);
  return Error ? std::string("/tmp") : Folder.string();
}

void TSpillFile::Fail(const char* What, int Error) const {
  throw ESpillFileError(What, FFolder, Sys::SystemErrorText(Error));
}

// FSize advances only once everything is written, so a failed call leaves the recorded contents as
// they were. If 4 of 10 bytes go out at size 100, the next round writes 6 at 104.
void TSpillFile::Append(const void* Data, std::size_t Count) {
  const auto* Bytes = static_cast<const std::uint8_t*>(Data);
  std::size_t Done = 0;
  while (Done < Count) {
    const ssize_t Written = ::pwrite(FHandle, Bytes + Done, Count - Done, static_cast<off_t>(FSize + Done));
    if (Written > 0) {
      Done += static_cast<std::size_t>(Written);
      continue;
    }
    if (Written < 0 && errno == EINTR) continue;
    // Saved before ftruncate can overwrite errno. A write of 0 bytes sets no errno and is reported
    // as a full disk.
    const int Error = Written < 0 ? errno : ENOSPC;
    (void)::ftruncate(FHandle, static_cast<off_t>(FSize));  // no partial piece stays behind
    Fail("write", Error);
  }
  FSize += Count;
}

void TSpillFile::ReadAt(std::uint64_t Position, void* Buffer, std::size_t Count) const {
  // Subtracting avoids the overflow that Position + Count could have. At size 100, position 90
  // allows up to 10 bytes.
  Sys::Assert(Position <= FSize && Count <= FSize - Position, "A spill file is read only where it was written");
  auto* Bytes = static_cast<std::uint8_t*>(Buffer);
  std::size_t Done = 0;
  while (Done < Count) {
    const ssize_t Read = ::pread(FHandle, Bytes + Done, Count - Done, static_cast<off_t>(Position + Done));
    if (Read > 0) {
      Done += static_cast<std::size_t>(Read);
      continue;
    }
    if (Read < 0 && errno == EINTR) continue;
    // A result of 0 means the file ended early, which sets no errno.
    Fail("read", Read < 0 ? errno : EIO);
  }
}

void TSpillFile::Clear() {
  if (FSize == 0) return;
  // On failure FSize keeps its value; on success the next Append starts at position 0.
  if (::ftruncate(FHandle, 0) != 0) Fail("empty", errno);
  FSize = 0;
}

}  // namespace Tavik
