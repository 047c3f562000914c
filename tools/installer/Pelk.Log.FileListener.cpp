/*
 * Turns a log call into one open, append and close of the file, so no handle stays open between
 * entries.
 */
#include "tools/installer/Pelk.Log.FileListener.h"

#include <algorithm>
#include <filesystem>
#include <memory>

#include "platform/Sys.Streams.h"

namespace Pelk {

void TTextFileLogListener::Indent(std::string_view S) {
  // The heading goes out first, still at the old level; only what follows moves in.
  Log(S);
  ++FLogIndent;
}

void TTextFileLogListener::Log(std::string_view S) {
  // Unindent has no lower bound, so a level of -1 gives -4, clamped here to an empty prefix.
  const std::string Prefix(static_cast<std::size_t>(std::max(0, FLogIndent * FIndentSpace)), ' ');
  std::string Entry = Prefix;
  for (const char C : S) {
    Entry += C;
    if (C == '\n') Entry += Prefix;
  }
  Entry += "\r\n";
  try {
    std::error_code Ignored;
    const bool Exists = std::filesystem::exists(FFileName, Ignored);
    Sys::TFileStream File(FFileName, Exists ? Sys::TFileMode::fmOpenWrite : Sys::TFileMode::fmCreate);
    File.Seek(0, Sys::TSeekOrigin::soEnd);
    File.WriteBuffer(Entry.data(), static_cast<std::int64_t>(Entry.size()));
  } catch (const Sys::EStreamError& E) {
    throw Sys::EInOutError(E.Message());
  }
}

}  // namespace Pelk
