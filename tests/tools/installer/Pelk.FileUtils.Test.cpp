#include "tools/installer/Pelk.FileUtils.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "Pelk.RecordingLog.h"
#include "platform/Sys.Exceptions.h"

using namespace Pelk;
namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

namespace {

class FileOps : public testing::Test {
 protected:
  void SetUp() override {
    Root = fs::temp_directory_path() / ("pelk-files-" + std::to_string(::getpid()) + "-" +
                                        testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(Root);
    fs::create_directories(Root);
  }
  void TearDown() override { fs::remove_all(Root); }

  static void Write(const fs::path& File, std::string_view Text) {
    fs::create_directories(File.parent_path());
    std::ofstream(File, std::ios::binary) << Text;
  }
  static std::string Read(const fs::path& File) {
    std::ifstream In(File, std::ios::binary);
    std::stringstream S;
    S << In.rdbuf();
    return S.str();
  }

  fs::path Root;
};

}  // namespace

TEST(Masks, WildcardsIgnoringCase) {
  struct {
    const char *Name, *Mask;
    bool Match;
  } Cases[] = {
      {"Core.BPL", "*.bpl", true},    {"core.bpl.bak", "*.bpl", false}, {"a.dcu", "?.dcu", true},
      {"ab.dcu", "?.dcu", false},     {"README", "*.*", true},          {"x.bpl", "x*y*.bpl", false},
      {"xAyB.bpl", "x*y*.bpl", true}, {"a[1].txt", "a[1].txt", true},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(std::string(C.Name) + " ~ " + C.Mask);
    EXPECT_EQ(MatchesMask(C.Name, C.Mask), C.Match);
  }
}

TEST_F(FileOps, CopyMatchingFilesOnlyFromTheFolderItself) {
  const fs::path Src = Root / "src";
  Write(Src / "A.bpl", "new");
  Write(Src / "b.dcp", "dcp");
  Write(Src / "sub" / "c.bpl", "deep");
  const fs::path Dest = Root / "out" / "bin";
  Write(Dest / "A.bpl", "old");
  PelkTest::TRecordingLog Log;
  CopyFilesToDirectory((Src / "*.BPL").string(), Dest.string());
  EXPECT_EQ(Read(Dest / "A.bpl"), "new");
  EXPECT_FALSE(fs::exists(Dest / "b.dcp"));
  EXPECT_FALSE(fs::exists(Dest / "c.bpl"));
  EXPECT_EQ(Log.Lines(), (Lines{"Copying files \"" + Src.string() + "\\*.BPL\" to \"" + Dest.string() + "\"",
                                "  \"A.bpl\" copied"}));
}

TEST_F(FileOps, CopyErrorEndsTheOperation) {
  Write(Root / "src" / "a.txt", "a");
  Write(Root / "dest", "a file where the folder should be");
  EXPECT_THROW(CopyFilesToDirectory((Root / "src").string(), "*.txt", (Root / "dest").string()), Sys::EInOutError);
}

TEST_F(FileOps, DeleteByMaskThenRemoveEmptiedFolders) {
  const fs::path Dir = Root / "a" / "b" / "c";
  Write(Dir / "x.dcu", "");
  Write(Dir / "y.DCU", "");
  Write(Dir / "keep.pas", "");
  Write(Root / "a" / "other.txt", "");
  PelkTest::TRecordingLog Log;
  DeleteFilesFromDirectory(Dir.string(), "*.dcu");
  Lines Got = Log.Lines();
  std::sort(Got.begin() + 1, Got.end());  // the folder's order
  EXPECT_EQ(Got, (Lines{"Deleting \"*.dcu\" files from \"" + Dir.string() + "\"", "  \"x.dcu\" deleted",
                        "  \"y.DCU\" deleted"}));
  EXPECT_TRUE(fs::exists(Dir / "keep.pas"));

  RemoveEmptyDirectories(Dir.string());  // not empty: stays
  EXPECT_TRUE(fs::exists(Dir));
  fs::remove(Dir / "keep.pas");
  RemoveEmptyDirectories(Dir.string() + "/");
  EXPECT_FALSE(fs::exists(Root / "a" / "b"));
  EXPECT_TRUE(fs::exists(Root / "a" / "other.txt"));
}

TEST_F(FileOps, TempFileNamesAreNewHexNamesInTheTempFolder) {
  const fs::path A(TempFileName(".bat"));
  const fs::path B(TempFileName(".bat"));
  EXPECT_NE(A, B);
  EXPECT_EQ(A.parent_path(), fs::weakly_canonical(fs::temp_directory_path()));
  EXPECT_EQ(A.extension(), ".bat");
  const std::string Stem = A.stem().string();
  EXPECT_EQ(Stem.size(), 32u);
  EXPECT_EQ(Stem.find_first_not_of("0123456789ABCDEFabcdef"), std::string::npos);
}

TEST_F(FileOps, SymLinksReplaceOldLinksAndResolveRelativeTargets) {
  Write(Root / "lib" / "core.bpl", "core");
  fs::create_directories(Root / "libdir");
  const fs::path Link = Root / "links" / "deep" / "core.bpl";
  Write(Link, "an old file");
  CreateSymLink(Link.string(), "../../lib/core.bpl");
  EXPECT_TRUE(fs::is_symlink(Link));
  EXPECT_EQ(Read(Link), "core");
  CreateSymLink(Link.string(), "../../libdir");  // replaces the link itself
  EXPECT_TRUE(fs::is_directory(Link));
  EXPECT_TRUE(fs::exists(Root / "lib" / "core.bpl"));

  Write(Root / "blocker", "");
  try {
    CreateSymLink((Root / "blocker" / "x").string(), "target");
    FAIL() << "no error";
  } catch (const Sys::EOSError& E) {
    const std::string Tail = "\r\nCan't create symlink: target => " + (Root / "blocker" / "x").string();
    EXPECT_TRUE(E.Message().ends_with(Tail)) << E.Message();
  }
}
