// Well-known folders of the user that runs the program. Reads the environment on every
// call; any thread.
#pragma once

#include <string>

namespace Sys {

// Where programs keep the user's own data: $XDG_DATA_HOME, else $HOME/.local/share
// (without a trailing "/"). Programs put their files in a folder of their own below it.
[[nodiscard]] std::string UserDataFolder();

}  // namespace Sys
