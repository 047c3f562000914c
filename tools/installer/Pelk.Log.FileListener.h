// The log listener that appends indented lines to a UTF-8 text file.
#pragma once

#include <cstdint>
#include <string>

#include "platform/Sys.Exceptions.h"
#include "tools/installer/Pelk.Log.Listener.h"

namespace Pelk {

// Each entry opens the file (made when missing), appends "prefix + text" and CR LF, and
// closes it again; every line of a multi-line text gets the prefix, four spaces per level.
// A file that cannot be opened or written raises Sys::EInOutError.
class TTextFileLogListener final : public ILogListener {
 public:
  explicit TTextFileLogListener(std::string AFileName) : FFileName(std::move(AFileName)) {}

  void Indent(std::string_view S) override;
  void Log(std::string_view S) override;
  void Unindent() override { --FLogIndent; }
  void Start() override { FLogIndent = 0; }

 private:
  std::string FFileName;
  std::int32_t FLogIndent = 0;
  std::int32_t FIndentSpace = 4;
};

}  // namespace Pelk
