// Helpers of the driver layer shared by everything that builds parameter lists.
#pragma once

#include <string>
#include <string_view>

#include "orm/core/Corvane.Drivers.Interfaces.h"

namespace Corvane {

class TDBUtils {
 public:
  TDBUtils() = delete;

  // A parameter name that no parameter of Params carries (compared without regard to
  // case). The proposed name is kept when it is new; an empty one becomes "p_<n>";
  // a taken one gets a number appended. Characters other than ASCII letters, digits
  // and "_" are replaced by "_", so the name can always follow ":" in SQL text.
  [[nodiscard]] static std::string GetValidParamName(const TDBParams& Params, std::string_view ProposedName);
};

}  // namespace Corvane
