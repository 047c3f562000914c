// Runs the IDE's command-line tools with their output captured, and the logged form used by
// the installation steps; reads the installer's own switches. Command lines are shell text
// (run by /bin/sh): build them with QuoteArgument for every piece of data, so that a path
// cannot change what the command does.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace Pelk {

class TTempFile;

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

// A batch file for the IDE's tools: statements of this platform's command interpreter
// (/bin/sh) in a private temporary ".bat" file, deleted when the object goes, however the
// run ended. Made after the log line "Batch file built" and the batch text.
class TBatchFile {
 public:
  explicit TBatchFile(std::string_view BatchText);
  ~TBatchFile();
  TBatchFile(const TBatchFile&) = delete;
  TBatchFile& operator=(const TBatchFile&) = delete;
  [[nodiscard]] const std::string& FileName() const noexcept;
  // Runs the batch with Arguments (shell text: quote every piece of data) through
  // ExecuteCommand; returns the output.
  std::string Run(std::string_view Arguments, std::string_view WorkingDirectory = {}) const;

 private:
  std::unique_ptr<TTempFile> FFile;
};

// The program's switches: parameters that start with "-" or "/"; names compare ignoring case.
[[nodiscard]] bool IsCmdLineSwitch(std::string_view Param) noexcept;
// Whether a parameter is the switch Name.
[[nodiscard]] bool FindCmdLineSwitch(std::span<const std::string> Params, std::string_view Name);
// The value a switch Name carries: the parameter after it when that is no switch, or the
// text appended to the name with or without ":" ("-L id", "-L:id", "-Lid"). nullopt when
// no parameter gives a non-empty one. Reads nothing past the last parameter.
[[nodiscard]] std::optional<std::string> FindCmdLineSwitchValue(std::span<const std::string> Params,
                                                                std::string_view Name);

}  // namespace Pelk
