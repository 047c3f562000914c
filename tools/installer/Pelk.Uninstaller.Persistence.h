// The uninstall record's file: setup/uninstall.json in the library's root folder, JSON in
// UTF-8 indented by four spaces, written and read with the core library's streaming JSON
// writer and reader.
//
//   { "dTokyo": { "Win32": { "InstallMode": "BuildSource",
//                            "Packages": [ { "FileName": ..., "SymLinkFile": ..., "WindowsPathDir": ...,
//                                            "Registered": true, "DcuOutputDir": ..., "DebugDcuOutputDir": ... } ],
//                            "Paths": [ { "PathType": "DelphiSearchPath", "Value": ... } ] } },
//     "Web": { "Enabled": true, "ComponentName": ... } }
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/Sys.Exceptions.h"
#include "platform/Sys.Streams.h"
#include "tools/installer/Pelk.Config.h"
#include "tools/installer/Pelk.Uninstaller.h"

namespace Pelk {

// A record member whose text names no value of its enumeration.
SYS_DECLARE_EXCEPTION_MSG(EUninstallRecordValue, Sys::EConvertError,
                          "Invalid value \"%s\" of \"%s\" in the uninstall record");

[[nodiscard]] std::string UninstallInfoFileName(const TLibraryConfig& Library);
// Writes the record anew, creating its folder.
void SaveUninstallInfo(const TLibraryConfig& Library, const TUninstallInfo& Info);
// The saved record, or an empty one when there is no file. Malformed JSON raises the
// reader's error.
[[nodiscard]] std::unique_ptr<TUninstallInfo> LoadUninstallInfo(const TLibraryConfig& Library);

// Runs Work, which changes Info, and saves Info afterwards; also when Work raises, so that
// the record keeps what was done until then (the error passes on; a save failing then is
// only logged).
void WithSavedUninstallInfo(const TLibraryConfig& Library, const TUninstallInfo& Info,
                            const std::function<void()>& Work);

// The record's JSON text on a stream.
void WriteUninstallInfo(Sys::TStream& Stream, const TUninstallInfo& Info);
[[nodiscard]] std::unique_ptr<TUninstallInfo> ReadUninstallInfo(Sys::TStream& Stream);

}  // namespace Pelk
