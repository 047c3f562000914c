/*
 * Handles paths as text, copies and deletes files by mask, clears empty folders and makes
 * temporary files and symbolic links. Copying and deleting share one walk over a folder, which
 * filters names through the mask matcher and hands each hit to an action. Containment is judged on
 * resolved paths, compared part by part. A failed copy, delete or write raises Sys::EInOutError
 * and a failed link Sys::EOSError, while clearing empty folders just stops. A temporary file is
 * first named, then created exclusively, and goes with its TTempFile owner.
 */
#include "tools/installer/Pelk.FileUtils.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "platform/Sys.Exceptions.h"
#include "platform/Sys.Guid.h"
#include "tools/installer/Pelk.Log.Manager.h"

namespace fs = std::filesystem;

namespace Pelk {

namespace {

// Compares single bytes. The casts matter: std::tolower is undefined for a negative char, which a
// non-ASCII byte can be.
bool SameChar(char A, char B) {
  return std::tolower(static_cast<unsigned char>(A)) == std::tolower(static_cast<unsigned char>(B));
}

[[noreturn]] void RaiseFileError(const std::error_code& Error, const fs::path& File) {
  throw Sys::EInOutError(Error.message() + ": " + File.string());
}

// Whether the real path Child is Folder or lies below it (both already resolved).
bool IsUnder(const fs::path& Child, const fs::path& Folder) {
  // Compares whole path parts, not characters, so "/a/bc" is not under "/a/b": the parts "b" and
  // "bc" differ.
  const auto [FolderEnd, ChildEnd] = std::mismatch(Folder.begin(), Folder.end(), Child.begin(), Child.end());
  // A resolved folder may end in an empty part ("/a/b/"): it matches anything.
  return FolderEnd == Folder.end() || (std::next(FolderEnd) == Folder.end() && FolderEnd->empty());
}

// Path with ".." and links resolved in every part but the last, which is kept as it is
// unless it is "." or "..". Empty on failure.
fs::path ResolveButLast(const fs::path& Path) {
  std::error_code Error;
  const fs::path Name = Path.filename();
  // Keeping the last part lets a link be judged by the place where it stands, not by what it
  // points to. "." and ".." name another folder, so they have to be resolved too.
  fs::path Real = (Name.empty() || Name == "." || Name == "..")
                      ? fs::weakly_canonical(Path, Error)
                      : fs::weakly_canonical(Path.parent_path(), Error) / Name;
  return Error ? fs::path() : Real;
}

// Regular files directly in Dir whose names match Mask; a missing folder has none.
template <class F>
void ForEachMatchingFile(const fs::path& Dir, std::string_view Mask, F&& Action) {
  std::error_code Error;
  fs::directory_iterator It(Dir, Error);
  if (Error) return;
  for (const fs::directory_entry& Entry : It) {
    std::error_code StatusError;
    // This test follows links: a link to a regular file takes part, a dangling one is skipped.
    if (!Entry.is_regular_file(StatusError)) continue;
    const std::string Name = Entry.path().filename().string();
    if (MatchesMask(Name, Mask)) Action(Entry.path(), Name);
  }
}

}  // namespace

// An absolute B replaces A, and an empty side yields the other: "a" and "b" give "a/b", "a" and
// "/b" give "/b".
std::string CombinePath(std::string_view A, std::string_view B) {
  if (B.empty()) return std::string(A);
  if (A.empty() || B.front() == '/') return std::string(B);
  std::string Result(A);
  if (Result.back() != '/') Result += '/';
  return Result.append(B);
}

std::string ExtractFileDir(std::string_view Path) {
  const std::size_t Slash = Path.rfind('/');
  if (Slash == std::string_view::npos) return {};
  if (Slash == 0) return "/";
  return std::string(Path.substr(0, Slash));
}

// A dot counts only after the last slash, so "dir.d/file" with ".x" becomes "dir.d/file.x".
// Extension brings its own dot.
std::string ChangeFileExt(std::string_view Path, std::string_view Extension) {
  const std::size_t Dot = Path.rfind('.');
  const std::size_t Slash = Path.rfind('/');
  const bool HasExt = Dot != std::string_view::npos && (Slash == std::string_view::npos || Dot > Slash);
  return std::string(Path.substr(0, HasExt ? Dot : Path.size())).append(Extension);
}

// Relative paths are refused, since their meaning depends on the current folder. A link inside
// Folder counts as inside even when its target lies elsewhere, and neither path has to exist.
bool IsPathInFolder(std::string_view Path, std::string_view Folder) {
  const fs::path P(Path), F(Folder);
  if (!P.is_absolute() || !F.is_absolute()) return false;
  std::error_code Error;
  const fs::path RealFolder = fs::weakly_canonical(F, Error);
  if (Error) return false;
  const fs::path Real = ResolveButLast(P);
  return !Real.empty() && IsUnder(Real, RealFolder);
}

bool MatchesMask(std::string_view FileName, std::string_view Mask) {
  // "*.*" also accepts names without a dot, which the general matching below would reject.
  if (Mask == "*.*" || Mask == "*") return true;
  // Greedy match remembering the last "*" to fall back to.
  std::size_t N = 0, M = 0, StarM = std::string_view::npos, StarN = 0;
  while (N < FileName.size()) {
    // A "*" in the mask is kept out of this branch, so it stays a wildcard even where the name
    // itself holds a "*".
    if (M < Mask.size() && (Mask[M] == '?' || (Mask[M] != '*' && SameChar(Mask[M], FileName[N])))) {
      ++N;
      ++M;
    } else if (M < Mask.size() && Mask[M] == '*') {
      StarM = M++;
      StarN = N;
    } else if (StarM != std::string_view::npos) {
      // Lets the last "*" swallow one more character and retries. For "aab" against "*ab", the
      // first "a" matches, "b" fails on the second "a", and the retry from there matches "ab".
      M = StarM + 1;
      N = ++StarN;
    } else {
      return false;
    }
  }
  while (M < Mask.size() && Mask[M] == '*') ++M;
  // Anything but "*" left in the mask needs a character the name no longer has: "a" fails "a?".
  return M == Mask.size();
}

// DestDir is created even when nothing matches, and files already there are overwritten. The first
// failure ends the run and leaves the earlier copies in place.
void CopyFilesToDirectory(std::string_view SourceDir, std::string_view Mask, std::string_view DestDir) {
  const auto& Logger = TLogManager::GetLogger();
  auto Section = Logger->Method("Copying files \"%s\\%s\" to \"%s\"", LogArgs(SourceDir, Mask, DestDir));
  const fs::path Dest(DestDir);
  std::error_code Error;
  fs::create_directories(Dest, Error);
  if (Error) RaiseFileError(Error, Dest);
  ForEachMatchingFile(fs::path(SourceDir), Mask, [&](const fs::path& File, const std::string& Name) {
    std::error_code CopyError;
    fs::copy_file(File, Dest / Name, fs::copy_options::overwrite_existing, CopyError);
    if (CopyError) RaiseFileError(CopyError, File);
    Logger->Log("\"%s\" copied", LogArgs(Name));
  });
}

void CopyFilesToDirectory(std::string_view MaskPath, std::string_view DestDir) {
  const fs::path Path(MaskPath);
  CopyFilesToDirectory(Path.parent_path().string(), Path.filename().string(), DestDir);
}

void DeleteFilesFromDirectory(std::string_view Dir, std::string_view Mask) {
  const auto& Logger = TLogManager::GetLogger();
  auto Section = Logger->Method("Deleting \"%s\" files from \"%s\"", LogArgs(Mask, Dir));
  ForEachMatchingFile(fs::path(Dir), Mask, [&](const fs::path& File, const std::string& Name) {
    std::error_code Error;
    // A file that has vanished since it was listed is no error: remove then returns false and
    // leaves Error clear.
    fs::remove(File, Error);
    if (Error) RaiseFileError(Error, File);
    Logger->Log("\"%s\" deleted", LogArgs(Name));
  });
}

// Climbs from Dir towards the root and ends at the first folder that is missing, not empty or not
// removable. With "a/b/c", where "b" holds another file, only "c" goes.
void RemoveEmptyDirectories(std::string_view Dir) {
  fs::path Current = fs::path(Dir).lexically_normal();
  if (!Current.has_filename()) Current = Current.parent_path();  // "a/b/" is "a/b"
  for (;;) {
    std::error_code Error;
    if (!fs::is_directory(Current, Error) || !fs::is_empty(Current, Error) || Error) return;
    if (!fs::remove(Current, Error) || Error) return;
    fs::path Parent = Current.parent_path();
    if (Parent.empty() || Parent == Current) return;
    Current = std::move(Parent);
  }
}

void RemoveEmptyDirectories(std::string_view Dir, std::string_view StopDir) {
  std::error_code Error;
  const fs::path Stop = fs::weakly_canonical(fs::path(StopDir), Error);
  if (Error || StopDir.empty()) return;
  fs::path Current = fs::weakly_canonical(fs::path(Dir), Error);
  if (Error || Dir.empty()) return;
  if (!Current.has_filename()) Current = Current.parent_path();
  // The first test ends the climb at StopDir, the second leaves a Dir outside it alone. With Dir
  // "/a/b/c" and StopDir "/a", at most "c" and "b" go.
  while (Current != Stop && IsUnder(Current, Stop)) {
    if (!fs::is_directory(Current, Error) || !fs::is_empty(Current, Error) || Error) return;
    if (!fs::remove(Current, Error) || Error) return;
    Current = Current.parent_path();
  }
}

// Only makes up a name from a new GUID; nothing is created here. If the temporary folder cannot be
// resolved, its unresolved path is used.
std::string TempFileName(std::string_view Extension) {
  std::error_code Error;
  fs::path Folder = fs::temp_directory_path();
  fs::path Long = fs::weakly_canonical(Folder, Error);
  if (!Error) Folder = std::move(Long);
  std::string Name;
  for (const char C : Sys::TGUID::NewGuid().ToStringNoBraces())
    if (C != '-') Name += C;
  return (Folder / (Name + std::string(Extension))).string();
}

// Mode 0600 limits access to the owner. Each failure after the open removes the file, so no partly
// written one stays behind.
void WriteNewPrivateFile(const std::string& FileName, std::string_view Text) {
  // O_EXCL: never an existing name, and never through a link planted under it.
  const int Fd = ::open(FileName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (Fd < 0) RaiseFileError(std::error_code(errno, std::generic_category()), FileName);
  while (!Text.empty()) {
    const ssize_t Written = ::write(Fd, Text.data(), Text.size());
    if (Written < 0 && errno == EINTR) continue;
    if (Written <= 0) {
      // errno is saved before close and unlink, which may change it. A write of zero bytes sets no
      // errno, so EIO stands in.
      const std::error_code Error(Written < 0 ? errno : EIO, std::generic_category());
      ::close(Fd);
      ::unlink(FileName.c_str());
      RaiseFileError(Error, FileName);
    }
    // write may take less than it was given: if 4 of 10 bytes go out, the next round sends the
    // other 6.
    Text.remove_prefix(static_cast<std::size_t>(Written));
  }
  // close can be the first call to report a failed write, so its result counts as well.
  if (::close(Fd) != 0) {
    const std::error_code Error(errno, std::generic_category());
    ::unlink(FileName.c_str());
    RaiseFileError(Error, FileName);
  }
}

// If the write throws, the destructor does not run for this unfinished object, so
// WriteNewPrivateFile has to clean up by itself.
TTempFile::TTempFile(std::string_view Extension, std::string_view Text) : FFileName(TempFileName(Extension)) {
  WriteNewPrivateFile(FFileName, Text);
}

TTempFile::~TTempFile() { ::unlink(FFileName.c_str()); }

// Takes a link as the installer's when its target has the same last name: "/x/P.bpl" to "/y/P.bpl"
// passes, to "/y/Q.bpl" does not. The target is not opened, so a dangling link can pass.
bool IsInstallerLink(std::string_view LinkFile) {
  const fs::path Link(LinkFile);
  std::error_code Error;
  if (!fs::is_symlink(fs::symlink_status(Link, Error)) || Error) return false;
  const fs::path Target = fs::read_symlink(Link, Error);
  return !Error && !Target.filename().empty() && Target.filename() == Link.filename();
}

void CreateSymLink(std::string_view LinkFile, std::string_view Target) {
  const fs::path Link(LinkFile);
  const fs::path To(Target);
  std::error_code Error;
  std::error_code StatusError;  // set also for a missing file
  if (const auto Type = fs::symlink_status(Link, StatusError).type();
      Type != fs::file_type::not_found && Type != fs::file_type::none) {
    // Only a link of ours goes: another file there may be all the user has of it.
    if (IsInstallerLink(LinkFile))
      fs::remove(Link, Error);
    else
      Error = std::make_error_code(std::errc::file_exists);
  }
  // Each step runs only while Error is clear, so the first failure is the one reported at the end.
  if (!Error && Link.has_parent_path()) fs::create_directories(Link.parent_path(), Error);
  if (!Error) {
    // A relative target is looked up from the link's folder, as the system does when following the
    // link, not from the current folder. The link itself stores Target unchanged, and a missing
    // target gets a plain file link.
    const fs::path Resolved = To.is_absolute() ? To : Link.parent_path() / To;
    std::error_code StatusError;
    if (fs::is_directory(Resolved, StatusError))
      fs::create_directory_symlink(To, Link, Error);
    else
      fs::create_symlink(To, Link, Error);
  }
  if (Error)
    throw Sys::EOSError("System Error. Code: " + std::to_string(Error.value()) + ".\r\n" + Error.message() +
                        "\r\nCan't create symlink: " + std::string(Target) + " => " + std::string(LinkFile));
}

}  // namespace Pelk
