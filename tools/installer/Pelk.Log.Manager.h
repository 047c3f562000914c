// The process-wide installer logger.
#pragma once

#include <memory>

#include "tools/installer/Pelk.Log.Logger.h"

namespace Pelk {

class TLogManager {
 public:
  TLogManager() = delete;
  // Made on first request without a listener; lives until the program ends.
  [[nodiscard]] static const std::shared_ptr<IMutableLogger>& GetLogger();
};

}  // namespace Pelk
