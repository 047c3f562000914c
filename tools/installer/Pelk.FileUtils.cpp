#include "tools/installer/Pelk.FileUtils.h"

#include <cctype>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "platform/Sys.Exceptions.h"
#include "platform/Sys.Guid.h"
#include "tools/installer/Pelk.Log.Manager.h"

namespace fs = std::filesystem;

namespace Pelk {

namespace {

bool SameChar(char A, char B) {
  return std::tolower(static_cast<unsigned char>(A)) == std::tolower(static_cast<unsigned char>(B));
}

[[noreturn]] void RaiseFileError(const std::error_code& Error, const fs::path& File) {
  throw Sys::EInOutError(Error.message() + ": " + File.string());
}

// Regular files directly in Dir whose names match Mask; a missing folder has none.
template <class F>
void ForEachMatchingFile(const fs::path& Dir, std::string_view Mask, F&& Action) {
  std::error_code Error;
  fs::directory_iterator It(Dir, Error);
  if (Error) return;
  for (const fs::directory_entry& Entry : It) {
    std::error_code StatusError;
    if (!Entry.is_regular_file(StatusError)) continue;
    const std::string Name = Entry.path().filename().string();
    if (MatchesMask(Name, Mask)) Action(Entry.path(), Name);
  }
}

}  // namespace

bool MatchesMask(std::string_view FileName, std::string_view Mask) {
  if (Mask == "*.*" || Mask == "*") return true;
  // Greedy match remembering the last "*" to fall back to.
  std::size_t N = 0, M = 0, StarM = std::string_view::npos, StarN = 0;
  while (N < FileName.size()) {
    if (M < Mask.size() && (Mask[M] == '?' || (Mask[M] != '*' && SameChar(Mask[M], FileName[N])))) {
      ++N;
      ++M;
    } else if (M < Mask.size() && Mask[M] == '*') {
      StarM = M++;
      StarN = N;
    } else if (StarM != std::string_view::npos) {
      M = StarM + 1;
      N = ++StarN;
    } else {
      return false;
    }
  }
  while (M < Mask.size() && Mask[M] == '*') ++M;
  return M == Mask.size();
}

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
    fs::remove(File, Error);
    if (Error) RaiseFileError(Error, File);
    Logger->Log("\"%s\" deleted", LogArgs(Name));
  });
}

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

void CreateSymLink(std::string_view LinkFile, std::string_view Target) {
  const fs::path Link(LinkFile);
  const fs::path To(Target);
  std::error_code Error;
  if (fs::symlink_status(Link, Error).type() != fs::file_type::not_found) fs::remove(Link, Error);
  if (!Error && Link.has_parent_path()) fs::create_directories(Link.parent_path(), Error);
  if (!Error) {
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
