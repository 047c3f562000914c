// Helpers over the IDE's interfaces: the module services, the current project group,
// unique project names, open modules and their source editors, and the Windows file names
// the IDE works with ("C:\Projects\Server.pas").
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "design/wizard/ToolsAPI.h"

namespace Zeth {

// The IDE's module services; Sys::EAssertionFailed outside the IDE.
[[nodiscard]] std::shared_ptr<IOTAModuleServices> ModuleServices();

// The first open module, in the module services' order, that is a project group; nullptr if none.
[[nodiscard]] std::shared_ptr<IOTAProjectGroup> CurrentProjectGroup();
// Name, or Name followed by 2, 3, ... : the first that no project of the current group is
// called (file name without folder and extension, compared without regard to case).
[[nodiscard]] std::string EnsureProjectNameUnique(std::string_view Name);
// The open module of FileName, or of FileName with the extension ".pas", ".dpr", ".dfm" or
// ".fmx", tried in this order; nullptr if none.
[[nodiscard]] std::shared_ptr<IOTAModule> GetExistingModule(std::string_view FileName);
// The first of the module's editors that is a source editor; nullptr if none.
[[nodiscard]] std::shared_ptr<IOTASourceEditor> GetSourceEditorForModule(const std::shared_ptr<IOTAModule>& Module);

inline constexpr std::int32_t EditorReadBlockBytes = 16384;
// The editor's whole UTF-8 buffer, read from position 0 in blocks.
[[nodiscard]] std::string GetEditorContents(IOTASourceEditor& Editor);
// Replaces the first OldLength bytes of the buffer by Text through one undoable writer.
void SetEditorContents(IOTASourceEditor& Editor, std::int32_t OldLength, std::string_view Text);

// Windows file names: '\', '/' and a drive's ':' end a folder.
[[nodiscard]] std::string ExtractFileName(std::string_view FileName);
[[nodiscard]] std::string ExtractFilePath(std::string_view FileName);  // with its delimiter
// FileName with its extension (from the last '.' of the name part) replaced by Extension.
[[nodiscard]] std::string ChangeFileExt(std::string_view FileName, std::string_view Extension);
// Folder with a '\' appended unless it ends in a delimiter already.
[[nodiscard]] std::string IncludeTrailingPathDelimiter(std::string_view Folder);

}  // namespace Zeth
