// The console sink of the logging front.
#include "http/Tavik.Logger.h"

#include <string>

namespace Tavik {

void TFileLogEngine::Log(std::string_view Msg) {
  std::string Line(Msg);
  Line += '\n';
  const std::lock_guard Guard(FLock);
  (void)std::fwrite(Line.data(), 1, Line.size(), FStream);
  (void)std::fflush(FStream);
}

}  // namespace Tavik
