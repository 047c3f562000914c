/*
 * Hands out one shared logger, built on the first call by a thread-safe static.
 */
#include "tools/installer/Pelk.Log.Manager.h"

#include "tools/installer/Pelk.Log.LoggerImpl.h"

namespace Pelk {

const std::shared_ptr<IMutableLogger>& TLogManager::GetLogger() {
  static const std::shared_ptr<IMutableLogger> Instance = std::make_shared<TLoggerImpl>();
  return Instance;
}

}  // namespace Pelk
