// Runs the IDE's command-line tools with their output captured, and the logged form used by
// the installation steps. Command lines are shell text (run by /bin/sh): build them with
// QuoteArgument for every piece of data, so that a path cannot change what the command does.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace Pelk {

// Receives the child's output (standard output and error output interleaved) in chunks.
using TOutputCallback = std::function<void(std::string_view Chunk)>;

class TCommandLine {
 public:
  TCommandLine() = delete;
  // Runs CommandLine in WorkingDirectory (the current folder when empty) and blocks until it
  // ends. Raises EOSError when it cannot be started and Sys::Exception "Could not execute
  // command line. Exit code: N" when it exits with N != 0 (128 + the signal when killed).
  static void Execute(std::string_view CommandLine, std::string_view WorkingDirectory,
                      const TOutputCallback& OutputCallback);
  static void Execute(std::string_view CommandLine, std::string_view WorkingDirectory);
  static void Execute(std::string_view CommandLine);
  // Arg as one shell word whose text is taken literally: 'a b' -> "'a b'".
  [[nodiscard]] static std::string QuoteArgument(std::string_view Arg);
};

// Execute in a log section with the command, its folder and everything it printed; the
// output is logged also when the command fails. Returns the whole output.
std::string ExecuteCommand(std::string_view CommandLine, std::string_view WorkingDirectory);
std::string ExecuteCommand(std::string_view CommandLine);

}  // namespace Pelk
