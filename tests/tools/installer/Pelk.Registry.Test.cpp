#include "tools/installer/Pelk.Registry.h"

#include <gtest/gtest.h>

#include "Pelk.RecordingLog.h"

using namespace Pelk;
using Lines = std::vector<std::string>;

namespace {

class RegistryOps : public testing::Test {
 protected:
  void SetUp() override { SetRegistry(Store); }
  void TearDown() override { SetRegistry(nullptr); }

  std::shared_ptr<TMemoryRegistry> Store = std::make_shared<TMemoryRegistry>();
  PelkTest::TRecordingLog Log;
};

}  // namespace

TEST_F(RegistryOps, WritesAreLoggedAndCreateTheKey) {
  WriteRegString(HKEY_CURRENT_USER, "Software\\Vendor\\Lib", "Path", "C:\\Lib");
  WriteRegInteger(HKEY_LOCAL_MACHINE, "Software\\Vendor", "Count", -7);
  EXPECT_EQ(Log.Lines(), (Lines{"Writing string value: Software\\Vendor\\Lib\\Path : C:\\Lib (80000001)",
                                "Writing Integer value: Software\\Vendor\\Count : -7 (80000002)"}));
  EXPECT_TRUE(RegKeyExists(HKEY_CURRENT_USER, "software\\vendor"));  // parents too, any case
  EXPECT_FALSE(RegKeyExists(HKEY_LOCAL_MACHINE, "Software\\Vendor\\Lib"));
  const auto Stored = Store->Value(HKEY_LOCAL_MACHINE, "Software\\Vendor", "count");
  ASSERT_TRUE(Stored);
  EXPECT_EQ(std::get<std::int32_t>(Stored->Data), -7);
}

TEST_F(RegistryOps, WriteToKeyThatCannotOpenIsSkippedSilently) {
  Store->DenyKeys(HKEY_LOCAL_MACHINE, "Software\\Locked");
  WriteRegString(HKEY_LOCAL_MACHINE, "Software\\Locked\\Sub", "A", "x");
  EXPECT_FALSE(RegValueExists(HKEY_LOCAL_MACHINE, "Software\\Locked\\Sub", "A"));
  EXPECT_EQ(Log.Lines().size(), 1u);  // the intent, and no error
}

TEST_F(RegistryOps, ReadsFallBackFromCurrentUserToLocalMachine) {
  Store->WriteString(HKEY_LOCAL_MACHINE, "K", "Both", "machine", TRegStringKind::Plain);
  Store->WriteString(HKEY_CURRENT_USER, "K", "Both", "user", TRegStringKind::Plain);
  Store->WriteString(HKEY_LOCAL_MACHINE, "K", "MachineOnly", "m", TRegStringKind::Expandable);
  std::string V = "stale";
  EXPECT_TRUE(ReadRegString("K", "Both", V));
  EXPECT_EQ(V, "user");
  EXPECT_TRUE(ReadRegString("K", "MachineOnly", V));
  EXPECT_EQ(V, "m");
  EXPECT_FALSE(ReadRegString("K", "None", V));
  EXPECT_EQ(V, "");
  EXPECT_FALSE(ReadRegString(HKEY_CURRENT_USER, "Missing\\Key", "x", V));
  EXPECT_FALSE(RegKeyExists(HKEY_CURRENT_USER, "Missing\\Key"));  // reading creates nothing
  EXPECT_TRUE(Log.Lines().empty());
}

TEST_F(RegistryOps, LoggedReadAndDelete) {
  Store->WriteString(HKEY_CURRENT_USER, "K", "N", "v1", TRegStringKind::Plain);
  std::string V;
  EXPECT_TRUE(ReadRegStringLogged(HKEY_CURRENT_USER, "K", "N", V));
  EXPECT_EQ(V, "v1");
  EXPECT_FALSE(ReadRegStringLogged(HKEY_LOCAL_MACHINE, "K", "N", V));
  EXPECT_EQ(V, "");
  EXPECT_TRUE(DeleteRegValue(HKEY_CURRENT_USER, "K", "n"));
  EXPECT_FALSE(DeleteRegValue(HKEY_CURRENT_USER, "K", "n"));
  EXPECT_FALSE(DeleteRegValue(HKEY_CURRENT_USER, "NoKey", "n"));
  EXPECT_FALSE(RegKeyExists(HKEY_CURRENT_USER, "NoKey"));
  EXPECT_FALSE(RegValueExists(HKEY_CURRENT_USER, "K", "N"));
  EXPECT_EQ(
      Log.Lines(),
      (Lines{"Reading string value: K\\N (80000001)", "  Returned value: v1", "Reading string value: K\\N (80000002)",
             "  Returned value: ", "Deleting registry value: K\\n (80000001)",
             "Deleting registry value: K\\n (80000001)", "Deleting registry value: NoKey\\n (80000001)"}));
}
