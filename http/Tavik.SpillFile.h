// A spill file: an unlinked temporary file for bytes a server holds but will not keep in
// memory (answers waiting for slow readers). What goes there, and the budget of disk it
// may take, is the holder's (Tavik.BodyQueue).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/Sys.Exceptions.h"
#include "platform/Sys.Streams.h"

namespace Tavik {

// The first argument is what failed ("create", "write", "read"), the last the system's reason.
SYS_DECLARE_EXCEPTION_MSG(ESpillFileError, Sys::EFileStreamError, "Cannot %s a spill file in \"%s\": %s");

// A file without a name from its creation on (or from right after it, where the file system
// cannot make one so): no other process can open it, and the system frees its blocks when
// it is closed, also when the process ends abruptly. Owns its descriptor; one thread at a
// time (its holder guards it).
class TSpillFile {
 public:
  // Creates the file in Folder; raises ESpillFileError when it cannot.
  explicit TSpillFile(std::string Folder = TemporaryFolder());
  TSpillFile(const TSpillFile&) = delete;
  TSpillFile& operator=(const TSpillFile&) = delete;
  ~TSpillFile();

  // The system's temporary folder: TMPDIR when set, else /tmp.
  [[nodiscard]] static std::string TemporaryFolder();

  // Writes Count bytes at the end; raises ESpillFileError when they cannot all be written
  // (the file is then as long as before).
  void Append(const void* Data, std::size_t Count);
  // Reads Count bytes from Position, all of which were written; raises ESpillFileError.
  void ReadAt(std::uint64_t Position, void* Buffer, std::size_t Count) const;
  // Empties the file and gives its blocks back.
  void Clear();
  [[nodiscard]] std::uint64_t Size() const noexcept { return FSize; }

 private:
  [[noreturn]] void Fail(const char* What, int Error) const;

  std::string FFolder;  // for messages
  int FHandle = -1;
  std::uint64_t FSize = 0;  // bytes written since the last Clear
};

}  // namespace Tavik
