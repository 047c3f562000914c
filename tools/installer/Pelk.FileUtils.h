// File operations of the installation: path joining, copying and deleting by file-name
// mask, removing emptied folders, private temporary files and symbolic links. Copies and
// deletes are logged. Paths are this platform's ("/" separated).
#pragma once

#include <string>
#include <string_view>

namespace Pelk {

// B under A: an absolute B replaces A; otherwise one "/" is put between them (none when A
// already ends in one). An empty side gives the other. Not normalised: ".." stays.
[[nodiscard]] std::string CombinePath(std::string_view A, std::string_view B);
// The folder part of Path without a trailing "/" ("" when Path has none).
[[nodiscard]] std::string ExtractFileDir(std::string_view Path);
// Path with its extension (from the last "." of the file name) replaced by Extension.
[[nodiscard]] std::string ChangeFileExt(std::string_view Path, std::string_view Extension);
// Whether Path lies in Folder or is Folder itself, comparing the real places: ".." and
// symbolic links of the folders on the way are resolved, the last part of Path is not
// (a link in Folder pointing out is still in Folder). A relative or empty side is never in.
[[nodiscard]] bool IsPathInFolder(std::string_view Path, std::string_view Folder);

// Whether FileName matches Mask ("*" any run, "?" one character), ignoring case; "*.*"
// matches every name.
[[nodiscard]] bool MatchesMask(std::string_view FileName, std::string_view Mask);

// Copies the files directly in SourceDir (not in subfolders) whose names match Mask into
// DestDir, created with its parents, overwriting files there. A failing copy raises
// EInOutError; files copied before stay.
void CopyFilesToDirectory(std::string_view SourceDir, std::string_view Mask, std::string_view DestDir);
// MaskPath is SourceDir and Mask in one path ("/lib/*.bpl").
void CopyFilesToDirectory(std::string_view MaskPath, std::string_view DestDir);
// Deletes the files directly in Dir whose names match Mask; a failure raises EInOutError.
void DeleteFilesFromDirectory(std::string_view Dir, std::string_view Mask);
// Deletes Dir while it is an empty folder, then its parent the same way, and so on.
void RemoveEmptyDirectories(std::string_view Dir);
// The same, within StopDir: the real folders from Dir up to StopDir's child are removed
// while empty; StopDir itself and anything outside it stay.
void RemoveEmptyDirectories(std::string_view Dir, std::string_view StopDir);
// A new file name in the user's temporary folder: 32 hexadecimal digits + Extension (".bat").
[[nodiscard]] std::string TempFileName(std::string_view Extension);
// Creates FileName holding Text, readable and writable by the owner only. An existing
// file or link of that name is never opened or followed: it raises EInOutError.
void WriteNewPrivateFile(const std::string& FileName, std::string_view Text);

// A private file (see WriteNewPrivateFile) under a new TempFileName, for one operation:
// deleted when the object goes, whatever ended the operation.
class TTempFile {
 public:
  TTempFile(std::string_view Extension, std::string_view Text);
  ~TTempFile();
  TTempFile(const TTempFile&) = delete;
  TTempFile& operator=(const TTempFile&) = delete;
  [[nodiscard]] const std::string& FileName() const noexcept { return FFileName; }

 private:
  std::string FFileName;
};

// Whether LinkFile is a symbolic link as the installer makes them: named like the file it
// points to.
[[nodiscard]] bool IsInstallerLink(std::string_view LinkFile);
// Makes LinkFile a symbolic link to Target (relative to LinkFile's folder when relative),
// creating the folder. An existing installer link (IsInstallerLink) is replaced; any other
// file, folder or link there stays and raises EOSError, as does any failure, naming both.
void CreateSymLink(std::string_view LinkFile, std::string_view Target);

}  // namespace Pelk
