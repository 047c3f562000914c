/*
 * Exercises the stream classes on memory and on real files. The tests follow the position through
 * reads, writes, seeks and copies, then check which exception each kind of failure raises. File
 * tests work in the temporary folder and remove what they create at the end.
 */
#include "platform/Sys.Streams.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include <unistd.h>

namespace {

TEST(Streams, MemoryStreamReadWriteSeek) {
  Sys::TMemoryStream S;
  S.WriteText("hello world");
  EXPECT_EQ(S.Size(), 11);
  EXPECT_EQ(S.Position(), 11);
  // Five back from the end of 11 bytes is position 6, the "w".
  S.Seek(-5, Sys::TSeekOrigin::soEnd);
  char Buf[8] = {};
  EXPECT_EQ(S.Read(Buf, 8), 5);
  EXPECT_EQ(std::string(Buf, 5), "world");
  // Read reports the end with a count of 0, while ReadBuffer demands the full count and throws.
  EXPECT_EQ(S.Read(Buf, 8), 0);
  EXPECT_THROW(S.ReadBuffer(Buf, 1), Sys::EReadError);
  EXPECT_THROW(S.Seek(-1, Sys::TSeekOrigin::soBeginning), Sys::EStreamError);
  // Writing past the end zero-fills the gap.
  S.SetPosition(13);
  S.WriteText("!");
  // Position 13 plus one byte gives 14; bytes 11 and 12 are the gap.
  EXPECT_EQ(S.Size(), 14);
  EXPECT_EQ(S.Memory()[11], 0);
  S.SetSize(5);
  // The position was 14 and is pulled back to the new end.
  EXPECT_EQ(S.Position(), 5);
}

TEST(Streams, CopyFromWholeAndPart) {
  Sys::TStringStream Source("0123456789");
  Sys::TBytesStream Target;
  Source.SetPosition(7);
  EXPECT_EQ(Target.CopyFrom(Source, 0), 10);  // 0 means all, from the start
  Source.SetPosition(2);
  EXPECT_EQ(Target.CopyFrom(Source, 3), 3);
  EXPECT_EQ(std::string(Target.Bytes().begin(), Target.Bytes().end()), "0123456789234");
  Source.SetPosition(9);
  // One byte is left at position 9, and five are asked for.
  EXPECT_THROW(Target.CopyFrom(Source, 5), Sys::EReadError);
}

TEST(Streams, FileStreamRoundTripAndErrors) {
  const auto Path = (std::filesystem::temp_directory_path() / "trelk-streams-test.bin").string();
  {
    Sys::TFileStream F(Path, Sys::TFileMode::fmCreate);
    F.WriteText("abc");
    EXPECT_EQ(F.Size(), 3);
  }
  Sys::TMemoryStream M;
  M.LoadFromFile(Path);
  EXPECT_EQ(M.Size(), 3);
  EXPECT_EQ(M.Memory()[2], 'c');
  std::remove(Path.c_str());
  try {
    Sys::TFileStream F("/nonexistent-dir/x", Sys::TFileMode::fmOpenRead);
    FAIL() << "opened a missing file";
  } catch (const Sys::EFOpenError& E) {
    // Compares only the start of the message, leaving the text after it open.
    EXPECT_EQ(E.Message().rfind("Cannot open file \"/nonexistent-dir/x\". ", 0), 0u);
  }
  EXPECT_THROW(Sys::TFileStream("/nonexistent-dir/x", Sys::TFileMode::fmCreate), Sys::EFCreateError);
}

TEST(Streams, PrivateFilesAreNewAndOwnerOnly) {
  const auto Dir = std::filesystem::temp_directory_path();
  const std::string Unique = std::to_string(::getpid());  // test runs may share the folder
  const auto Path = (Dir / ("trelk-streams-private-" + Unique + ".bin")).string();
  const auto Link = (Dir / ("trelk-streams-private-" + Unique + ".lnk")).string();
  // Leftovers must go first, because fmCreatePrivate refuses an existing name.
  std::filesystem::remove(Path);
  std::filesystem::remove(Link);
  {
    Sys::TFileStream F(Path, Sys::TFileMode::fmCreatePrivate);
    F.WriteText("secret");
    EXPECT_EQ(std::filesystem::status(Path).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  }
  EXPECT_THROW(Sys::TFileStream(Path, Sys::TFileMode::fmCreatePrivate), Sys::EFCreateError) << "an existing file";
  // A link planted under the name is not followed to its target.
  std::filesystem::create_symlink(Path, Link);
  EXPECT_THROW(Sys::TFileStream(Link, Sys::TFileMode::fmCreatePrivate), Sys::EFCreateError);
  // Still the six bytes of "secret", so the refused call did not truncate the target.
  EXPECT_EQ(std::filesystem::file_size(Path), 6u);
  std::filesystem::remove(Link);
  std::filesystem::remove(Path);
}

}  // namespace
