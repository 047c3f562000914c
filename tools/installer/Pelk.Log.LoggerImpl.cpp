/*
 * Passes log calls to the current listener and drops them when there is none. The formatting
 * overloads check for a listener first, so no text is formatted in vain.
 */
#include "tools/installer/Pelk.Log.LoggerImpl.h"

namespace Pelk {

void TLoggerImpl::Start() {
  if (FListener) FListener->Start();
}

void TLoggerImpl::Log(std::string_view S) {
  if (FListener && !S.empty()) FListener->Log(S);
}

void TLoggerImpl::Log(std::string_view S, TLogArgs Args) {
  if (FListener && !S.empty()) Log(Sys::FormatArgs(S, Args));
}

std::shared_ptr<ILogMethodMonitor> TLoggerImpl::Method(std::string_view S) {
  Enter(S);
  // The monitor shares ownership of the logger, which therefore outlives its open sections.
  return std::make_shared<TLogMethodMonitor>(shared_from_this());
}

std::shared_ptr<ILogMethodMonitor> TLoggerImpl::Method(std::string_view S, TLogArgs Args) {
  return Method(FListener ? Sys::FormatArgs(S, Args) : std::string());
}

void TLoggerImpl::Enter(std::string_view S) {
  if (FListener) FListener->Indent(S);
}

void TLoggerImpl::Enter(std::string_view S, TLogArgs Args) {
  if (FListener) Enter(Sys::FormatArgs(S, Args));
}

void TLoggerImpl::Leave() {
  if (FListener) FListener->Unindent();
}

// Reaches the listener set at this moment, which SetListener may have changed since Enter.
TLogMethodMonitor::~TLogMethodMonitor() { FLogger->Leave(); }

}  // namespace Pelk
