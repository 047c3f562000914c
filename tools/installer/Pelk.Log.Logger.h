// The installer's logger: heading lines open indented sections, either explicitly (Enter
// ... Leave) or for as long as the caller holds the monitor that Method returns.
//
//   auto Section = TLogManager::GetLogger()->Method("Compiling %s", LogArgs(Package));
//   ... lines logged here are indented; the section ends when Section goes ...
#pragma once

#include <array>
#include <memory>
#include <span>
#include <string_view>

#include "platform/Sys.Format.h"
#include "tools/installer/Pelk.Log.Listener.h"

namespace Pelk {

// Marks a log section that ends when the last reference to the monitor goes.
class ILogMethodMonitor {
 public:
  virtual ~ILogMethodMonitor() = default;
};

// Format arguments (%s text, %d integer, %% a percent sign) for the logging calls; the
// texts are borrowed for the call.
using TLogArgs = std::span<const Sys::TFormatArg>;

template <class... A>
[[nodiscard]] std::array<Sys::TFormatArg, sizeof...(A)> LogArgs(const A&... Args) {
  return {Sys::TFormatArg(Args)...};
}

class ILogger {
 public:
  virtual ~ILogger() = default;
  virtual void Start() = 0;
  // An empty S writes nothing.
  virtual void Log(std::string_view S) = 0;
  virtual void Log(std::string_view S, TLogArgs Args) = 0;
  // Enter(S), and a monitor whose end calls Leave.
  [[nodiscard]] virtual std::shared_ptr<ILogMethodMonitor> Method(std::string_view S) = 0;
  [[nodiscard]] virtual std::shared_ptr<ILogMethodMonitor> Method(std::string_view S, TLogArgs Args) = 0;
  // Writes S (also when empty) and indents what follows.
  virtual void Enter(std::string_view S) = 0;
  virtual void Enter(std::string_view S, TLogArgs Args) = 0;
  virtual void Leave() = 0;
};

// A logger whose listener can be changed; without one every call does nothing.
class IMutableLogger : public ILogger {
 public:
  [[nodiscard]] virtual std::shared_ptr<ILogListener> Listener() const = 0;
  virtual void SetListener(std::shared_ptr<ILogListener> Value) = 0;
};

}  // namespace Pelk
