/*
 * Runs the logger over a text file listener and compares the whole file with the expected text:
 * CRLF after each line and four spaces for each open section. The fixture names the file after the
 * process and the running test and removes it before and after. Two tests leave the fixture's
 * logger idle: one drives the global logger without a listener, the other a listener whose folder
 * does not exist.
 */
#include "tools/installer/Pelk.Log.FileListener.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/Sys.Exceptions.h"
#include "tools/installer/Pelk.Log.LoggerImpl.h"
#include "tools/installer/Pelk.Log.Manager.h"

using namespace Pelk;

namespace {

class InstallerLog : public testing::Test {
 protected:
  void SetUp() override {
    FileName = (std::filesystem::temp_directory_path() /
                ("pelk-log-" + std::to_string(::getpid()) + "-" +
                 testing::UnitTest::GetInstance()->current_test_info()->name() + ".txt"))
                   .string();
    std::filesystem::remove(FileName);
    Logger = std::make_shared<TLoggerImpl>(std::make_shared<TTextFileLogListener>(FileName));
  }
  void TearDown() override { std::filesystem::remove(FileName); }

  std::string Text() const {
    std::ifstream In(FileName, std::ios::binary);
    std::stringstream S;
    S << In.rdbuf();
    return S.str();
  }

  std::string FileName;
  std::shared_ptr<TLoggerImpl> Logger;
};

}  // namespace

TEST_F(InstallerLog, SectionsIndentEveryLine) {
  Logger->Log("first");
  Logger->Log("");  // nothing
  Logger->Enter("Installing %s (%d)", LogArgs("Trelk", 3));
  {
    // The returned object keeps the section open until the block ends, so its lines sit at eight
    // spaces and "100% done" is back at four.
    auto Section = Logger->Method("Package %s", LogArgs("core"));
    Logger->Log("compiler said:\nline two");
    // An empty title still writes a line, holding only the eight spaces, unlike the empty Log
    // above, which writes none.
    Logger->Enter("");
    Logger->Log("deep");
    Logger->Leave();
  }
  Logger->Log("100%% done", LogArgs());
  Logger->Leave();
  Logger->Log("last");
  EXPECT_EQ(Text(),
            "first\r\nInstalling Trelk (3)\r\n    Package core\r\n        compiler said:\n        line two\r\n"
            "        \r\n            deep\r\n    100% done\r\nlast\r\n");
}

TEST_F(InstallerLog, ASectionEndsWhenAnExceptionLeavesIt) {
  try {
    auto Section = Logger->Method("Compiling");
    throw std::runtime_error("failed");
  } catch (const std::runtime_error&) {
  }
  Logger->Log("after");
  Logger->Enter("again");
  Logger->Start();  // back to column 0
  Logger->Log("restarted");
  EXPECT_EQ(Text(), "Compiling\r\nafter\r\nagain\r\nrestarted\r\n");

  // Earlier entries stay in front when a new listener appends to the same file.
  TLoggerImpl Again(std::make_shared<TTextFileLogListener>(FileName));
  Again.Log("appended");
  EXPECT_EQ(Text(), "Compiling\r\nafter\r\nagain\r\nrestarted\r\nappended\r\n");
}

TEST_F(InstallerLog, WithoutAListenerNothingHappens) {
  const auto& Global = TLogManager::GetLogger();
  EXPECT_EQ(Global, TLogManager::GetLogger());
  EXPECT_EQ(Global->Listener(), nullptr);
  Global->Start();
  Global->Log("x %s", LogArgs("y"));
  { auto Section = Global->Method("m"); }
  Global->Enter("e");
  Global->Leave();
  // The fixture's listener was built on this name too, so building one creates no file.
  EXPECT_FALSE(std::filesystem::exists(FileName));
}

TEST_F(InstallerLog, AnUnwritableFileRaisesAnIOError) {
  // Construction succeeds; the missing folder shows only when the first line is written.
  TTextFileLogListener Listener("/nonexistent-folder/log.txt");
  EXPECT_THROW(Listener.Log("x"), Sys::EInOutError);
}
