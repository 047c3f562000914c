/*
 * Runs real shell commands and batch scripts and compares their output, exit handling and log
 * entries with exact expected text. TCommandLine::Execute hands output to a callback in chunks;
 * ExecuteCommand and TBatchFile::Run return it as one string and also write to the log. A
 * TRecordingLog has to exist before the command runs, because the log checks read what it
 * captured. The last test needs no process: it looks up switches in plain parameter lists.
 */
#include "tools/installer/Pelk.CommandLine.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "Pelk.RecordingLog.h"
#include "platform/Sys.Exceptions.h"

using namespace Pelk;
using Lines = std::vector<std::string>;

TEST(CommandLine, ExecuteCommandLogsSectionFolderAndWholeOutput) {
  PelkTest::TRecordingLog Log;
  const std::string Folder = std::filesystem::temp_directory_path().string();
  // More than one read chunk, from both output streams, and a "%" that must not be formatted.
  const std::string Out =
      ExecuteCommand("printf 'a%%d\\n'; head -c 600 /dev/zero | tr '\\0' x; echo err >&2; pwd", Folder);
  // The shell's printf turns "%%" into "%", while the log below keeps the command as typed. The
  // x's end without a newline, so "err" follows them directly. Before the folder that makes 4 +
  // 600 + 4 = 608 bytes, which is more than two chunks of 255.
  const std::string Expected = "a%d\n" + std::string(600, 'x') + "err\n" + Folder + "\n";
  EXPECT_EQ(Out, Expected);
  EXPECT_EQ(Log.Lines(), (Lines{"Executing: printf 'a%%d\\n'; head -c 600 /dev/zero | tr '\\0' x; echo err >&2; pwd",
                                "  Working dir: " + Folder, "  " + Expected}));
}

TEST(CommandLine, SilentCommandLogsNoOutputEntry) {
  PelkTest::TRecordingLog Log;
  EXPECT_EQ(ExecuteCommand("true"), "");
  EXPECT_EQ(Log.Lines(), (Lines{"Executing: true"}));
}

TEST(CommandLine, FailingCommandRaisesAfterItsOutputWasLogged) {
  PelkTest::TRecordingLog Log;
  try {
    (void)ExecuteCommand("echo broken; exit 1");
    FAIL() << "no error";
  } catch (const Sys::Exception& E) {
    EXPECT_EQ(E.Message(), "Could not execute command line. Exit code: 1");
  }
  // The output entry is present although the call threw, so a user can still read why the command
  // failed.
  EXPECT_EQ(Log.Lines(), (Lines{"Executing: echo broken; exit 1", "  broken\n"}));
  // The section was closed: what follows is not indented.
  TLogManager::GetLogger()->Log("after");
  EXPECT_EQ(Log.Lines().back(), "after");
}

TEST(CommandLine, ExecuteReportsChunksAndExitCodes) {
  std::string Got;
  std::size_t Largest = 0;
  TCommandLine::Execute("head -c 1000 /dev/zero | tr '\\0' y", "", [&](std::string_view Chunk) {
    Got += Chunk;
    Largest = std::max(Largest, Chunk.size());
  });
  EXPECT_EQ(Got, std::string(1000, 'y'));
  // 1000 bytes in pieces of at most 255 take at least four callbacks, so Got is complete only if
  // the chunks are joined in order.
  EXPECT_LE(Largest, 255u);
  EXPECT_THROW(TCommandLine::Execute("exit 3"), Sys::Exception);
  // A working folder that can't be entered is reported as an operating system error, not as an
  // exit code of the command.
  EXPECT_THROW(TCommandLine::Execute("true", "/no/such/folder/here"), Sys::EOSError);
}

TEST(CommandLine, LargeOutputDoesNotStallTheChild) {
  // A child blocks on writing once its pipe is full, so this finishes only if the output is read
  // while the child still runs.
  std::size_t Bytes = 0;
  // Far more than a pipe holds.
  TCommandLine::Execute("head -c 1000000 /dev/zero", "", [&](std::string_view Chunk) { Bytes += Chunk.size(); });
  EXPECT_EQ(Bytes, 1000000u);
}

TEST(CommandLine, QuotedArgumentsStayLiteral) {
  const auto Dir = std::filesystem::temp_directory_path() / "pelk-cmd-quote";
  std::filesystem::create_directories(Dir);
  // The single quote in the name would end a plain quoted string and let the shell run what
  // follows. The command runs in Dir, so a "touch" that did run would leave the file checked for
  // below.
  const std::string Hostile = (Dir / "a b'; touch pwned; echo $(id) `x` \"q\"").string();
  const std::string Out = ExecuteCommand("printf '%s' " + TCommandLine::QuoteArgument(Hostile), Dir.string());
  EXPECT_EQ(Out, Hostile);
  EXPECT_FALSE(std::filesystem::exists(Dir / "pwned"));
  std::filesystem::remove_all(Dir);
}

TEST(CommandLine, BatchFilesArePrivateAndGoneAfterTheRun) {
  const auto Dir = std::filesystem::temp_directory_path() / ("pelk-batch-" + std::to_string(::getpid()));
  std::filesystem::create_directories(Dir);
  PelkTest::TRecordingLog Log;
  std::string Name;
  {
    // The script prints each argument followed by "|", then the permission bits of its own file,
    // which "$0" names. Two arguments therefore give "a b|", "$x;&|" and "600".
    const TBatchFile Batch("printf '%s|' \"$@\"\nstat -c %a \"$0\"\n");
    Name = Batch.FileName();
    EXPECT_EQ(Batch.Run(TCommandLine::QuoteArgument("a b") + " " + TCommandLine::QuoteArgument("$x;&"), Dir.string()),
              "a b|$x;&|600\n");
    EXPECT_THROW(TBatchFile("exit 2\n").Run({}), Sys::Exception);
  }
  // Name was copied out of the inner block because Batch, whose end of life removes the file, no
  // longer exists here.
  EXPECT_FALSE(std::filesystem::exists(Name));
  EXPECT_EQ(Log.Lines()[0], "Batch file built");
  EXPECT_EQ(Log.Lines()[1], "printf '%s|' \"$@\"\nstat -c %a \"$0\"\n");
  std::filesystem::remove_all(Dir);
}

TEST(CommandLineSwitches, NamesAndTheLibrarySwitch) {
  using Params = std::vector<std::string>;
  struct {
    Params Args;
    std::optional<std::string> Library;
    const char* Why;
  } Cases[] = {
      {{"/l", "zethcorvane", "-autostart"}, "zethcorvane", "the next parameter, any case, either prefix"},
      {{"-L:zethorvid"}, "zethorvid", "appended after a colon"},
      {{"-Lzethmirel", "-U"}, "zethmirel", "appended directly"},
      {{"-L", "-AutoStart"}, std::nullopt, "the next parameter is a switch"},
      {{"-AutoClose", "-L"}, std::nullopt, "nothing after the last parameter"},
      {{"-L:"}, std::nullopt, "an empty identifier"},
      {{"-L", ""}, std::nullopt, "an empty next parameter"},
      {{"zethtrelk", "-AllowIDE"}, std::nullopt, "no switch at all"},
      {{"-L", "-U", "-L", "zethtavik"}, "zethtavik", "a later switch that carries one"},
      {{}, std::nullopt, "no parameters"},
  };
  // A switch without a usable value doesn't end the search: in "-L -U -L zethtavik" the first "-L"
  // is followed by another switch, so the second one supplies the result.
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Why);
    EXPECT_EQ(FindCmdLineSwitchValue(C.Args, "L"), C.Library);
  }
  const Params Args{"/autostart", "-U", "AllowIDE", "-L", "x"};
  EXPECT_TRUE(FindCmdLineSwitch(Args, "AutoStart"));
  EXPECT_TRUE(FindCmdLineSwitch(Args, "u"));
  EXPECT_FALSE(FindCmdLineSwitch(Args, "AllowIDE")) << "not a switch without its prefix";
  EXPECT_FALSE(FindCmdLineSwitch(Args, "Auto")) << "whole names only";
}
