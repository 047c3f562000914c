// Receives the lines of the installer log.
#pragma once

#include <string_view>

namespace Pelk {

class ILogListener {
 public:
  virtual ~ILogListener() = default;
  // Writes S, then indents what follows by one level.
  virtual void Indent(std::string_view S) = 0;
  virtual void Log(std::string_view S) = 0;
  // One level less indentation.
  virtual void Unindent() = 0;
  // Back to no indentation.
  virtual void Start() = 0;
};

}  // namespace Pelk
