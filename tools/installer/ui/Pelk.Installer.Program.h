// The start of the installer program: its switches, the library they name, and whether
// the main window is shown or the library installed or uninstalled at once. The program's
// main makes the application object and the registry and calls RunInstaller.
//
//   ZethInstaller -L zethcorvane                      the window, for the user to install
//   ZethInstaller /l zethcorvane -AutoStart -AutoClose install at once, no window, no message
//   ZethInstaller -Lzethcorvane -U                    uninstall at once
//   -AllowIDE                                         do not wait for running IDEs
#pragma once

#include <span>
#include <string>

namespace Pelk {

// Runs the installer with the program's parameters (without the program's own name) and
// gives the process exit code: 1 after any error or a cancelled operation, 0 otherwise.
// Needs the application object; main thread only.
[[nodiscard]] int RunInstaller(std::span<const std::string> Params);

}  // namespace Pelk
