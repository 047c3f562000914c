/*
 * Runs shell command lines as child processes and hands their output to the caller while they run.
 * The callback form of TCommandLine::Execute does the work: it spawns /bin/sh with both output
 * streams on one pipe, reads the pipe to its end, then collects the exit code and raises when that
 * is not zero. ExecuteCommand gathers the chunks into one string and logs it, and TBatchFile::Run
 * goes through ExecuteCommand with a script kept in a temporary file. The switch functions at the
 * end are independent of this and only examine the parameters given to them.
 */
#include "tools/installer/Pelk.CommandLine.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <string>

#include "platform/Sys.Exceptions.h"
#include "platform/Sys.Text.h"
#include "tools/installer/Pelk.FileUtils.h"
#include "tools/installer/Pelk.Log.Manager.h"

// Handed to posix_spawn so that the child gets this process's environment.
extern char** environ;

namespace Pelk {

namespace {

// The most that one callback receives. Chunks are cut by byte count, so a line or a multi-byte
// character can be split between two of them.
constexpr std::size_t ReadChunkBytes = 255;

// Takes the code as an argument instead of reading errno, because posix_spawn returns its error
// code rather than setting errno.
[[noreturn]] void RaiseOSError(int Code) {
  throw Sys::EOSError("System Error. Code: " + std::to_string(Code) + ".\r\n" + std::strerror(Code));
}

// Closes a descriptor once, also on the error paths.
class TFd {
 public:
  explicit TFd(int Fd = -1) noexcept : FFd(Fd) {}
  TFd(const TFd&) = delete;
  TFd& operator=(const TFd&) = delete;
  ~TFd() { Close(); }
  [[nodiscard]] int Get() const noexcept { return FFd; }
  // Resetting to -1 makes a second call harmless: Execute closes the write end early and the
  // destructor then finds nothing left to close.
  void Close() noexcept {
    if (FFd >= 0) ::close(FFd);
    FFd = -1;
  }

 private:
  int FFd;
};

// Pairs the init and destroy calls of the spawn actions, so they are released also when Execute
// throws. Not copyable, since two owners would destroy the same actions twice.
class TSpawnActions {
 public:
  TSpawnActions() { posix_spawn_file_actions_init(&FActions); }
  TSpawnActions(const TSpawnActions&) = delete;
  TSpawnActions& operator=(const TSpawnActions&) = delete;
  ~TSpawnActions() { posix_spawn_file_actions_destroy(&FActions); }
  posix_spawn_file_actions_t* Get() noexcept { return &FActions; }

 private:
  posix_spawn_file_actions_t FActions;
};

// Waits for the child and turns its status into one number: exit(3) gives 3, a child killed by
// signal 9 gives 128 + 9 = 137. A wait interrupted by a signal is repeated.
int WaitForExitCode(pid_t Pid) {
  int Status = 0;
  while (::waitpid(Pid, &Status, 0) < 0)
    if (errno != EINTR) RaiseOSError(errno);
  if (WIFEXITED(Status)) return WEXITSTATUS(Status);
  if (WIFSIGNALED(Status)) return 128 + WTERMSIG(Status);
  return -1;
}

}  // namespace

void TCommandLine::Execute(std::string_view CommandLine, std::string_view WorkingDirectory,
                           const TOutputCallback& OutputCallback) {
  int Ends[2];
  // Close-on-exec keeps the read end out of the child; the write end reaches it only as its
  // standard output and error output.
  if (::pipe2(Ends, O_CLOEXEC) != 0) RaiseOSError(errno);
  TFd ReadEnd(Ends[0]);
  TFd WriteEnd(Ends[1]);

  TSpawnActions Actions;
  // The copies made by dup2 do not inherit close-on-exec, so these two descriptors stay open in
  // the shell while the pipe's original ones are closed.
  posix_spawn_file_actions_adddup2(Actions.Get(), WriteEnd.Get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(Actions.Get(), WriteEnd.Get(), STDERR_FILENO);
  const std::string Folder(WorkingDirectory);
  // The folder changes only in the child; this process keeps its current folder.
  if (!Folder.empty()) posix_spawn_file_actions_addchdir_np(Actions.Get(), Folder.c_str());

  // A copy, because a string_view need not end in a null character and the argument array needs
  // writable, null-terminated text.
  std::string Command(CommandLine);
  std::array<char*, 4> Argv{const_cast<char*>("sh"), const_cast<char*>("-c"), Command.data(), nullptr};
  pid_t Pid = 0;
  if (const int Code = ::posix_spawn(&Pid, "/bin/sh", Actions.Get(), nullptr, Argv.data(), environ); Code != 0)
    RaiseOSError(Code);
  // Reading ends once the child and its descendants have closed their copies.
  WriteEnd.Close();

  std::array<char, ReadChunkBytes> Buffer;
  for (;;) {
    const ssize_t Got = ::read(ReadEnd.Get(), Buffer.data(), Buffer.size());
    if (Got < 0 && errno == EINTR) continue;
    // Zero means that every write end is closed; a read error also ends the loop, and the exit
    // code below then decides the outcome.
    if (Got <= 0) break;
    if (OutputCallback) OutputCallback(std::string_view(Buffer.data(), static_cast<std::size_t>(Got)));
  }
  // Waiting comes after reading: a child that fills the pipe blocks until someone reads, so
  // waiting first could leave both processes stuck.
  const int ExitCode = WaitForExitCode(Pid);
  if (ExitCode != 0) throw Sys::Exception("Could not execute command line. Exit code: " + std::to_string(ExitCode));
}

void TCommandLine::Execute(std::string_view CommandLine, std::string_view WorkingDirectory) {
  Execute(CommandLine, WorkingDirectory, nullptr);
}

void TCommandLine::Execute(std::string_view CommandLine) { Execute(CommandLine, {}, nullptr); }

// Within single quotes the shell treats every character literally except the quote itself, so each
// one closes the word, adds an escaped quote and opens it again: it's becomes 'it'\''s'. Empty
// text becomes '', which is still one argument.
std::string TCommandLine::QuoteArgument(std::string_view Arg) {
  std::string Result = "'";
  for (const char C : Arg) {
    if (C == '\'')
      Result += "'\\''";
    else
      Result += C;
  }
  return Result + "'";
}

std::string ExecuteCommand(std::string_view CommandLine, std::string_view WorkingDirectory) {
  const auto& Logger = TLogManager::GetLogger();
  auto Section = Logger->Method("Executing: %s", LogArgs(CommandLine));
  if (!WorkingDirectory.empty()) Logger->Log("Working dir: %s", LogArgs(WorkingDirectory));
  std::string Output;
  // Output lives outside the try block, so whatever arrived before a failure is still there to be
  // logged; the exception then goes on unchanged.
  try {
    TCommandLine::Execute(CommandLine, WorkingDirectory, [&Output](std::string_view Chunk) { Output += Chunk; });
  } catch (...) {
    Logger->Log(Output);
    throw;
  }
  Logger->Log(Output);
  return Output;
}

std::string ExecuteCommand(std::string_view CommandLine) { return ExecuteCommand(CommandLine, {}); }

TBatchFile::TBatchFile(std::string_view BatchText) {
  const auto& Logger = TLogManager::GetLogger();
  Logger->Log("Batch file built");
  Logger->Log(BatchText);
  FFile = std::make_unique<TTempFile>(".bat", BatchText);
}

// Defined here rather than in the header, where TTempFile is only declared and unique_ptr could
// not delete it.
TBatchFile::~TBatchFile() = default;

const std::string& TBatchFile::FileName() const noexcept { return FFile->FileName(); }

// The file name is quoted here, but Arguments is appended as it stands, so the shell splits it
// into the script's positional parameters.
std::string TBatchFile::Run(std::string_view Arguments, std::string_view WorkingDirectory) const {
  std::string CommandLine = "sh " + TCommandLine::QuoteArgument(FileName());
  if (!Arguments.empty()) CommandLine.append(" ").append(Arguments);
  return ExecuteCommand(CommandLine, WorkingDirectory);
}

bool IsCmdLineSwitch(std::string_view Param) noexcept {
  return !Param.empty() && (Param.front() == '-' || Param.front() == '/');
}

bool FindCmdLineSwitch(std::span<const std::string> Params, std::string_view Name) {
  for (const std::string& Param : Params)
    if (IsCmdLineSwitch(Param) && Sys::SameText(std::string_view(Param).substr(1), Name)) return true;
  return false;
}

// Takes the first match that yields a value and otherwise keeps looking. For the name "L", "-L"
// followed by "abc" gives "abc", and "-L:abc" leaves ":abc", then "abc"; a bare "-L:" gives
// nothing and the search goes on. A following parameter that starts with "-" or "/" counts as a
// switch, not as the value.
std::optional<std::string> FindCmdLineSwitchValue(std::span<const std::string> Params, std::string_view Name) {
  for (std::size_t I = 0; I < Params.size(); ++I) {
    if (!IsCmdLineSwitch(Params[I])) continue;
    std::string_view Switch = std::string_view(Params[I]).substr(1);
    if (!Sys::StartsText(Name, Switch)) continue;
    if (Switch.size() == Name.size()) {
      if (I + 1 < Params.size() && !Params[I + 1].empty() && !IsCmdLineSwitch(Params[I + 1])) return Params[I + 1];
      continue;
    }
    Switch.remove_prefix(Name.size());
    // Switch is longer than Name at this point, so at least one character is left and front is
    // valid.
    if (Switch.front() == ':') Switch.remove_prefix(1);
    if (!Switch.empty()) return std::string(Switch);
  }
  return std::nullopt;
}

}  // namespace Pelk
