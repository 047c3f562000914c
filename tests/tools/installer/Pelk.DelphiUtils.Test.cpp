#include "tools/installer/Pelk.DelphiUtils.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

using namespace Pelk;
using Entries = std::vector<std::string>;

extern char** environ;

TEST(PathLists, SplitMergeSubtractContain) {
  EXPECT_EQ(SplitPathList(""), Entries{});
  EXPECT_EQ(SplitPathList(";a;"), (Entries{"", "a", ""}));
  EXPECT_EQ(SplitPathList(" a ;b"), (Entries{" a ", "b"}));  // not trimmed
  struct {
    const char *A, *B, *Merged, *Subtracted, *Why;
  } Cases[] = {
      {"a;B", "b;c;c", "a;B;c;c", "a", "compared with A only, so a repeated new entry stays twice"},
      {"a;b", "A", "a;b", "b", "ignoring case"},
      {"", "x;y", "x;y", "", "empty A gets no leading separator"},
      {"a", "", "a", "a", "empty B"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Why);
    EXPECT_EQ(MergePathLists(C.A, C.B), C.Merged);
    EXPECT_EQ(SubtractPathLists(C.A, C.B), C.Subtracted);
  }
  EXPECT_TRUE(PathListContains("C:\\X; c:\\a \t", "C:\\A"));
  EXPECT_FALSE(PathListContains("C:\\X;C:\\AB", "C:\\A"));
}

namespace {

class MachinePath : public testing::Test {
 protected:
  void SetUp() override { SetRegistry(Store); }
  void TearDown() override { SetRegistry(nullptr); }

  void SetPath(std::string_view Value) {
    Store->WriteString(HKEY_LOCAL_MACHINE, EnvironmentKey, "Path", Value, TRegStringKind::Expandable);
  }
  std::string Path() const { return ReadEnvironmentValue("PATH", HKEY_LOCAL_MACHINE); }

  std::shared_ptr<TMemoryRegistry> Store = std::make_shared<TMemoryRegistry>();
};

}  // namespace

TEST_F(MachinePath, AddAndRemove) {
  struct {
    bool Add;
    const char *Before, *Dir, *After;
    bool Written;
  } Cases[] = {
      {true, "C:\\X;c:\\a ", "C:\\A", "C:\\X;c:\\a ", false},
      {true, "C:\\X;", " C:\\A ", "C:\\X;C:\\A", true},
      {true, "C:\\X", "C:\\A", "C:\\X;C:\\A", true},
      {true, "", "C:\\A", "C:\\A", true},
      {false, "C:\\X;C:\\A;C:\\Y", "c:\\a", "C:\\X;C:\\Y", true},
      {false, "C:\\A;C:\\Y", "C:\\A", ";C:\\Y", true},
      {false, "C:\\X; C:\\A ;C:\\A", "C:\\A", "C:\\X;C:\\A", true},
      {false, "C:\\X;C:\\AB", "C:\\A", "C:\\X;C:\\AB", false},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(std::string(C.Add ? "add " : "remove ") + C.Dir + " / " + C.Before);
    SetPath(C.Before);
    const std::size_t Before = Store->Broadcasts().size();
    C.Add ? AddToWindowsPath(C.Dir) : RemoveFromWindowsPath(C.Dir);
    EXPECT_EQ(Path(), C.After);
    EXPECT_EQ(Store->Broadcasts().size(), Before + (C.Written ? 1 : 0));
  }
  EXPECT_EQ(Store->Broadcasts().back(), "Environment");
  const auto Stored = Store->Value(HKEY_LOCAL_MACHINE, EnvironmentKey, "PATH");
  ASSERT_TRUE(Stored);
  EXPECT_EQ(Stored->Kind, TRegStringKind::Expandable);
}

TEST_F(MachinePath, MissingValueReadsEmptyWithoutCreatingTheKey) {
  EXPECT_EQ(ReadEnvironmentValue("PATH", HKEY_LOCAL_MACHINE), "");
  EXPECT_FALSE(Store->KeyExists(HKEY_LOCAL_MACHINE, EnvironmentKey));
  RemoveFromWindowsPath("C:\\A");
  EXPECT_FALSE(Store->KeyExists(HKEY_LOCAL_MACHINE, EnvironmentKey));
}

TEST(Processes, RunningExecutableIsFoundByNameOrPathIgnoringCase) {
  const auto Dir = std::filesystem::temp_directory_path() / ("pelk-proc-" + std::to_string(::getpid()));
  std::filesystem::create_directories(Dir);
  const auto Exe = Dir / "bds.exe";
  std::filesystem::copy_file("/bin/sleep", Exe, std::filesystem::copy_options::overwrite_existing);
  EXPECT_FALSE(IsProcessRunning("BDS.EXE"));
  const std::string ExeText = Exe.string();
  char* Argv[] = {const_cast<char*>(ExeText.c_str()), const_cast<char*>("30"), nullptr};
  pid_t Pid = 0;
  ASSERT_EQ(::posix_spawn(&Pid, ExeText.c_str(), nullptr, nullptr, Argv, environ), 0);
  EXPECT_TRUE(IsProcessRunning("BDS.EXE"));
  EXPECT_TRUE(IsProcessRunning(ExeText));
  EXPECT_FALSE(IsProcessRunning("bds"));
  ::kill(Pid, SIGKILL);
  ::waitpid(Pid, nullptr, 0);
  EXPECT_FALSE(IsProcessRunning("bds.exe"));
  std::filesystem::remove_all(Dir);
}
