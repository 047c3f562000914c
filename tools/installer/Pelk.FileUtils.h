// File operations of the installation: copying and deleting by file-name mask, removing
// emptied folders, temporary file names and symbolic links. Copies and deletes are logged.
#pragma once

#include <string>
#include <string_view>

namespace Pelk {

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
// A new file name in the user's temporary folder: 32 hexadecimal digits + Extension (".bat").
[[nodiscard]] std::string TempFileName(std::string_view Extension);
// Replaces LinkFile by a symbolic link to Target (relative to LinkFile's folder when
// relative), creating the folder; raises EOSError naming both when that fails.
void CreateSymLink(std::string_view LinkFile, std::string_view Target);

}  // namespace Pelk
