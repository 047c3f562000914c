/*
 * Builds the data path from the environment; an empty XDG_DATA_HOME counts as unset.
 */
#include "platform/Sys.Folders.h"

#include <cstdlib>

namespace Sys {

std::string UserDataFolder() {
  if (const char* Data = std::getenv("XDG_DATA_HOME"); Data && *Data) return Data;
  const char* Home = std::getenv("HOME");
  return std::string(Home ? Home : "") + "/.local/share";
}

}  // namespace Sys
