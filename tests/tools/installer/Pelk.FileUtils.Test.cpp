/*
 * Checks the installer's file helpers on real files: mask matching, copying and deleting by mask,
 * symbolic links, path arithmetic, the test for a path lying inside a folder, and temporary files.
 * Pure string functions are tested without a fixture; the others work in a folder of their own
 * that FileOps makes and removes. Much of the weight lies on what must not happen: files that are
 * not the installer's stay, and deletion does not go beyond its stop folder.
 */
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

// Process id and test name together make the folder unique, so tests may run in parallel. SetUp
// clears it first, since a run that was cut short could have left one with the same name.
class FileOps : public testing::Test {
 protected:
  void SetUp() override {
    Root = fs::temp_directory_path() / ("pelk-files-" + std::to_string(::getpid()) + "-" +
                                        testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(Root);
    fs::create_directories(Root);
  }
  void TearDown() override { fs::remove_all(Root); }

  // Creates missing parent folders, so tests can name deep paths directly. Binary mode stores the
  // text byte for byte.
  static void Write(const fs::path& File, std::string_view Text) {
    fs::create_directories(File.parent_path());
    std::ofstream(File, std::ios::binary) << Text;
  }
  // A missing file reads as an empty text, just like an empty one, so tests that care about the
  // difference ask fs::exists.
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
    // As on Windows, "*.*" also matches a name without a dot. Square brackets are ordinary
    // characters, unlike in shell patterns, and a mask has to cover the whole name: core.bpl.bak
    // fails "*.bpl".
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
  // The log joins folder and mask with a backslash whatever separator the caller used, and it
  // shows the file's name in its own case, not the mask's.
  EXPECT_EQ(Log.Lines(), (Lines{"Copying files \"" + Src.string() + "\\*.BPL\" to \"" + Dest.string() + "\"",
                                "  \"A.bpl\" copied"}));
}

TEST_F(FileOps, CopyErrorEndsTheOperation) {
  Write(Root / "src" / "a.txt", "a");
  // A plain file occupies the destination's name, so the folder cannot be created there.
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
  // The order in which a folder lists its files is not fixed. Sorting starts after the heading,
  // which has to stay first.
  std::sort(Got.begin() + 1, Got.end());  // the folder's order
  EXPECT_EQ(Got, (Lines{"Deleting \"*.dcu\" files from \"" + Dir.string() + "\"", "  \"x.dcu\" deleted",
                        "  \"y.DCU\" deleted"}));
  EXPECT_TRUE(fs::exists(Dir / "keep.pas"));

  RemoveEmptyDirectories(Dir.string());  // not empty: stays
  EXPECT_TRUE(fs::exists(Dir));
  fs::remove(Dir / "keep.pas");
  // A trailing separator makes no difference. Removal climbs from c to b and stops at a, which
  // still holds other.txt.
  RemoveEmptyDirectories(Dir.string() + "/");
  EXPECT_FALSE(fs::exists(Root / "a" / "b"));
  EXPECT_TRUE(fs::exists(Root / "a" / "other.txt"));
}

TEST_F(FileOps, TempFileNamesAreNewHexNamesInTheTempFolder) {
  const fs::path A(TempFileName(".bat"));
  const fs::path B(TempFileName(".bat"));
  EXPECT_NE(A, B);
  // Canonical form, because the system's temporary folder may itself be reached through a link.
  EXPECT_EQ(A.parent_path(), fs::weakly_canonical(fs::temp_directory_path()));
  EXPECT_EQ(A.extension(), ".bat");
  const std::string Stem = A.stem().string();
  EXPECT_EQ(Stem.size(), 32u);
  EXPECT_EQ(Stem.find_first_not_of("0123456789ABCDEFabcdef"), std::string::npos);
}

TEST_F(FileOps, SymLinksReplaceOnlyInstallerLinksAndResolveRelativeTargets) {
  Write(Root / "lib" / "core.bpl", "core");
  Write(Root / "other" / "core.bpl", "other");
  const fs::path Link = Root / "links" / "deep" / "core.bpl";
  // A relative target counts from the link's own folder: two levels up from links/deep is Root,
  // where lib lies. The missing folders of the link are made on the way.
  CreateSymLink(Link.string(), "../../lib/core.bpl");
  EXPECT_TRUE(fs::is_symlink(Link));
  EXPECT_EQ(Read(Link), "core");
  // A link passes as the installer's when it has the same file name as its target. Here both are
  // core.bpl; named.bpl pointing to core.bpl fails this below and is therefore not replaced.
  EXPECT_TRUE(IsInstallerLink(Link.string()));
  CreateSymLink(Link.string(), (Root / "other" / "core.bpl").string());  // a link of ours: replaced
  EXPECT_EQ(Read(Link), "other");

  struct {
    const char* Name;
    void (*Make)(const fs::path& At, const fs::path& Root);
    const char* Why;
  } Cases[] = {
      {"plain.bpl", [](const fs::path& At, const fs::path&) { Write(At, "the user's own copy"); }, "a file"},
      {"folder.bpl", [](const fs::path& At, const fs::path&) { fs::create_directories(At / "inside"); }, "a folder"},
      {"named.bpl", [](const fs::path& At, const fs::path& R) { fs::create_symlink(R / "lib" / "core.bpl", At); },
       "a link named unlike its target"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Why);
    const fs::path At = Root / "links" / C.Name;
    C.Make(At, Root);
    // symlink_status looks at the link itself. Plain status would follow it and report the
    // target's type, hiding a replaced link.
    const auto Before = fs::symlink_status(At).type();
    try {
      CreateSymLink(At.string(), (Root / "lib" / "core.bpl").string());
      ADD_FAILURE() << "replaced";
    } catch (const Sys::EOSError& E) {
      // Only the end is compared, since the text before it comes from the operating system and
      // varies.
      EXPECT_TRUE(E.Message().ends_with("\r\nCan't create symlink: " + (Root / "lib" / "core.bpl").string() + " => " +
                                        At.string()))
          << E.Message();
    }
    EXPECT_EQ(fs::symlink_status(At).type(), Before);
    EXPECT_FALSE(IsInstallerLink(At.string()));
  }
  EXPECT_EQ(Read(Root / "links" / "plain.bpl"), "the user's own copy");

  Write(Root / "blocker", "");
  try {
    CreateSymLink((Root / "blocker" / "x").string(), "target");
    FAIL() << "no error";
  } catch (const Sys::EOSError& E) {
    const std::string Tail = "\r\nCan't create symlink: target => " + (Root / "blocker" / "x").string();
    EXPECT_TRUE(E.Message().ends_with(Tail)) << E.Message();
  }
}

TEST(Paths, CombineSplitAndChangeExtension) {
  struct {
    // An absolute second part replaces the first, and an empty part leaves the other unchanged.
    // ".." is kept as written, so "/L/p" and "../bpl" give "/L/p/../bpl"; paths of this form later
    // appear in registry values and links.
    const char *A, *B, *Combined;
  } Joins[] = {
      {"/L", "packages/dtokyo", "/L/packages/dtokyo"},
      {"/L/", "x", "/L/x"},
      {"/L", "/abs/x", "/abs/x"},
      {"", "x", "x"},
      {"/L", "", "/L"},
      {"/L/p", "../bpl", "/L/p/../bpl"},
  };
  for (const auto& J : Joins) EXPECT_EQ(CombinePath(J.A, J.B), J.Combined) << J.A << " + " << J.B;
  EXPECT_EQ(ExtractFileDir("/L/bpl/x.bpl"), "/L/bpl");
  EXPECT_EQ(ExtractFileDir("/x.bpl"), "/");
  EXPECT_EQ(ExtractFileDir("x.bpl"), "");
  // Only a dot in the file name starts an extension. The one in the folder p.v is left alone, and
  // x without an extension gets the new one appended.
  EXPECT_EQ(ChangeFileExt("/L/p.v/x.bpl", ".rsm"), "/L/p.v/x.rsm");
  EXPECT_EQ(ChangeFileExt("/L/p.v/x", ".dpk"), "/L/p.v/x.dpk");
}

TEST_F(FileOps, PathInFolderComparesRealPlaces) {
  Write(Root / "lib" / "bpl" / "x.bpl", "");
  Write(Root / "outside" / "y.bpl", "");
  fs::create_directory_symlink(Root / "outside", Root / "lib" / "out");
  fs::create_symlink(Root / "outside" / "y.bpl", Root / "lib" / "link.bpl");
  const std::string Lib = (Root / "lib").string();
  struct {
    fs::path Path;
    // The folders on the way are resolved but the last name is not. So lib/out/y.bpl lies outside,
    // while lib/link.bpl lies inside although its target does not: deleting it would remove only
    // the link.
    bool In;
    const char* Why;
  } Cases[] = {
      {Root / "lib" / "bpl" / "x.bpl", true, "a file below"},
      {Root / "lib", true, "the folder itself"},
      {Root / "lib" / "bpl" / "missing" / "z.dcu", true, "missing files below"},
      {Root / "lib" / ".." / "outside" / "y.bpl", false, "climbing out with .."},
      {Root / "lib" / "out" / "y.bpl", false, "through a folder link pointing out"},
      {Root / "lib" / "link.bpl", true, "a link in the folder is in it, wherever it points"},
      {Root / "libx" / "y.bpl", false, "a sibling sharing the folder's prefix"},
      {"/etc/passwd", false, "an absolute path elsewhere"},
      {"lib/bpl/x.bpl", false, "a relative path"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Why);
    EXPECT_EQ(IsPathInFolder(C.Path.string(), Lib), C.In);
  }
}

TEST_F(FileOps, EmptiedFoldersGoUpToTheStopFolderOnly) {
  fs::create_directories(Root / "lib" / "a" / "b" / "c");
  RemoveEmptyDirectories((Root / "lib" / "a" / "b" / "c").string(), (Root / "lib").string());
  EXPECT_FALSE(fs::exists(Root / "lib" / "a"));
  EXPECT_TRUE(fs::exists(Root / "lib"));  // empty, but the stop folder stays

  fs::create_directories(Root / "outside" / "empty");
  fs::create_directories(Root / "lib" / "x");
  // Read as text this path begins with the stop folder, but resolved it leads to outside/empty.
  // Nothing may be removed there, even though the folder is empty.
  RemoveEmptyDirectories((Root / "lib" / "x" / ".." / ".." / "outside" / "empty").string(), (Root / "lib").string());
  EXPECT_TRUE(fs::exists(Root / "outside" / "empty")) << "outside the stop folder";
}

TEST_F(FileOps, PrivateFilesAreNewAndTempFilesGoAway) {
  const fs::path File = Root / "batch.bat";
  WriteNewPrivateFile(File.string(), "echo hi\n");
  EXPECT_EQ(Read(File), "echo hi\n");
  // Readable and writable for the owner alone, whatever the usual default for new files is.
  EXPECT_EQ(fs::status(File).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  // The file must be new: an existing one is an error and keeps its content.
  EXPECT_THROW(WriteNewPrivateFile(File.string(), "again"), Sys::EInOutError);
  EXPECT_EQ(Read(File), "echo hi\n");

  // A name planted as a link is not followed.
  Write(Root / "victim", "keep");
  fs::create_symlink(Root / "victim", Root / "planted.bat");
  EXPECT_THROW(WriteNewPrivateFile((Root / "planted.bat").string(), "evil"), Sys::EInOutError);
  EXPECT_EQ(Read(Root / "victim"), "keep");

  std::string Name;
  try {
    const TTempFile Temp(".bat", "text");
    Name = Temp.FileName();
    EXPECT_EQ(Read(Name), "text");
    // Leaving the block by an exception destroys Temp, which deletes its file. Name is declared
    // outside so that it is still available for the check afterwards.
    throw std::runtime_error("the operation fails");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(fs::exists(Name));
}
