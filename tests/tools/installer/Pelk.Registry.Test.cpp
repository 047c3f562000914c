/*
 * Checks the free registry functions against an in-memory registry, and the JSON file that carries
 * a registry from one run to the next. RegistryOps puts its store behind the free functions and
 * captures what they log, so a test can compare results, stored values and log lines together.
 * RegistryFile works on registry objects directly, in a folder that is removed after each test.
 * The last test covers how the file's name is chosen.
 */
#include "tools/installer/Pelk.Registry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "Pelk.RecordingLog.h"
#include "Pelk.StandInIDE.h"

using namespace Pelk;
using Lines = std::vector<std::string>;

namespace {

class RegistryOps : public testing::Test {
 protected:
  // SetRegistry changes process-wide state, so TearDown takes Store out again. Until then the free
  // functions work on Store, and tests can also call it directly to prepare or inspect values
  // without writing log lines.
  void SetUp() override { SetRegistry(Store); }
  void TearDown() override { SetRegistry(nullptr); }

  std::shared_ptr<TMemoryRegistry> Store = std::make_shared<TMemoryRegistry>();
  PelkTest::TRecordingLog Log;
};

}  // namespace

TEST_F(RegistryOps, WritesAreLoggedAndCreateTheKey) {
  WriteRegString(HKEY_CURRENT_USER, "Software\\Vendor\\Lib", "Path", "C:\\Lib");
  WriteRegInteger(HKEY_LOCAL_MACHINE, "Software\\Vendor", "Count", -7);
  // The number in brackets is the root in hexadecimal: 80000001 is HKEY_CURRENT_USER and 80000002
  // is HKEY_LOCAL_MACHINE.
  EXPECT_EQ(Log.Lines(), (Lines{"Writing string value: Software\\Vendor\\Lib\\Path : C:\\Lib (80000001)",
                                "Writing Integer value: Software\\Vendor\\Count : -7 (80000002)"}));
  EXPECT_TRUE(RegKeyExists(HKEY_CURRENT_USER, "software\\vendor"));  // parents too, any case
  EXPECT_FALSE(RegKeyExists(HKEY_LOCAL_MACHINE, "Software\\Vendor\\Lib"));
  // The lower-case name finds "Count", so value names ignore case as key names do. The std::get
  // below would throw if the number had been stored as text.
  const auto Stored = Store->Value(HKEY_LOCAL_MACHINE, "Software\\Vendor", "count");
  ASSERT_TRUE(Stored);
  EXPECT_EQ(std::get<std::int32_t>(Stored->Data), -7);
}

TEST_F(RegistryOps, WriteToKeyThatCannotOpenIsSkippedSilently) {
  // Denying a key covers the keys below it, so the write to Sub fails although only Locked is
  // named.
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
  // A failed read empties the output, so the "m" of the read before cannot pass for a result.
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
  // A deletion is logged whether or not it succeeds, so the two that return false leave lines as
  // well. Names appear as the caller wrote them, here n for the stored N.
  EXPECT_EQ(
      Log.Lines(),
      (Lines{"Reading string value: K\\N (80000001)", "  Returned value: v1", "Reading string value: K\\N (80000002)",
             "  Returned value: ", "Deleting registry value: K\\n (80000001)",
             "Deleting registry value: K\\n (80000001)", "Deleting registry value: NoKey\\n (80000001)"}));
}

// Only a key without values and keys goes; what a write would make is known beforehand.
TEST_F(RegistryOps, EmptyKeysAreDeletedAndMissingOnesNamed) {
  Store->WriteString(HKEY_CURRENT_USER, "Software\\Q\\Components", "C", "v", TRegStringKind::Plain);
  Store->WriteString(HKEY_CURRENT_USER, "Software\\Q2", "Other", "v", TRegStringKind::Plain);
  // Writing a value and deleting it leaves an empty key. Denying it afterwards means that the
  // refusal below comes from the denial and not from something the key holds.
  Store->WriteString(HKEY_CURRENT_USER, "Software\\Locked\\Empty", "x", "", TRegStringKind::Plain);
  Store->DeleteValue(HKEY_CURRENT_USER, "Software\\Locked\\Empty", "x");
  Store->DenyKeys(HKEY_CURRENT_USER, "Software\\Locked");
  // The leading backslash is dropped and software\q matches the stored Software\Q, so just the two
  // missing levels come back, parent first.
  EXPECT_EQ(MissingRegKeys(HKEY_CURRENT_USER, "\\software\\q\\New\\Sub"),
            (Lines{"software\\q\\New", "software\\q\\New\\Sub"}));
  EXPECT_EQ(MissingRegKeys(HKEY_CURRENT_USER, "Software\\Q\\Components"), Lines{});
  EXPECT_EQ(MissingRegKeys(HKEY_LOCAL_MACHINE, "A\\B"), (Lines{"A", "A\\B"}));

  EXPECT_FALSE(DeleteEmptyRegKey(HKEY_CURRENT_USER, "Software\\Q\\Components")) << "holds a value";
  EXPECT_FALSE(DeleteEmptyRegKey(HKEY_CURRENT_USER, "Software\\Q")) << "holds a key";
  EXPECT_FALSE(DeleteEmptyRegKey(HKEY_CURRENT_USER, "Software\\None")) << "missing";
  EXPECT_FALSE(DeleteEmptyRegKey(HKEY_CURRENT_USER, "Software\\Locked\\Empty")) << "cannot be opened";
  Store->DeleteValue(HKEY_CURRENT_USER, "Software\\Q\\Components", "C");
  // Keys go from the bottom up: with Components gone, Software\Q holds nothing and can be deleted
  // next. Lower case and a trailing backslash are accepted.
  EXPECT_TRUE(DeleteEmptyRegKey(HKEY_CURRENT_USER, "software\\q\\components\\"));
  EXPECT_TRUE(DeleteEmptyRegKey(HKEY_CURRENT_USER, "Software\\Q")) << "a sibling sharing its prefix is no child";
  EXPECT_FALSE(RegKeyExists(HKEY_CURRENT_USER, "Software\\Q"));
  EXPECT_TRUE(RegKeyExists(HKEY_CURRENT_USER, "Software\\Q2"));
  EXPECT_EQ(Log.Lines(), (Lines{"Deleted empty registry key: software\\q\\components\\ (80000001)",
                                "Deleted empty registry key: Software\\Q (80000001)"}));
}

// ---- registry files ----

namespace {

class RegistryFile : public testing::Test {
 protected:
  void SetUp() override { std::filesystem::create_directories(Folder); }
  void TearDown() override { std::filesystem::remove_all(Folder); }

  // File is built from Folder, so Folder has to be declared first. SetUp does not make the data
  // folder inside it, so saving has to.
  const std::string Folder =
      (std::filesystem::temp_directory_path() / ("pelk-registry-" + std::to_string(::getpid()))).string();
  const std::string File = Folder + "/data/registry.json";
};

}  // namespace

// Every kind of value and names holding what JSON escapes come back as they were.
TEST_F(RegistryFile, SavedAndLoadedRegistryIsTheSame) {
  TMemoryRegistry Saved;
  Saved.WriteString(HKEY_CURRENT_USER, "Software\\Vendor \"Q\"\\Lib", "Dir", "C:\\Lib \"x\"\n\u00e9",
                    TRegStringKind::Plain);
  Saved.WriteString(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment", "Path",
                    "%SystemRoot%;/opt", TRegStringKind::Expandable);
  Saved.WriteInteger(HKEY_CURRENT_USER, "Software\\Vendor", "Min", INT32_MIN);
  Saved.WriteInteger(HKEY_CURRENT_USER, "Software\\Vendor", "Max", INT32_MAX);
  Saved.SaveToFile(File);
  struct stat Info {};
  ASSERT_EQ(::stat(File.c_str(), &Info), 0);
  EXPECT_EQ(Info.st_mode & 0777, 0600u) << "the file is the user's alone";

  TMemoryRegistry Loaded;
  Loaded.WriteString(HKEY_CURRENT_USER, "Stale", "Old", "gone", TRegStringKind::Plain);
  Loaded.LoadFromFile(File);
  EXPECT_EQ(Loaded.Dump(), Saved.Dump());
  EXPECT_FALSE(Loaded.KeyExists(HKEY_CURRENT_USER, "Stale")) << "loading replaces what was held";

  // A missing file loads as an empty registry instead of raising an error, and clears what was
  // loaded before.
  Loaded.LoadFromFile(Folder + "/missing.json");
  EXPECT_TRUE(Loaded.Dump().empty());
}

// What one program run writes, the next reads: every change is in the file at once.
TEST_F(RegistryFile, FileRegistrySavesEveryChange) {
  {
    TFileRegistry First(File);
    EXPECT_TRUE(First.WriteString(HKEY_CURRENT_USER, "K", "Name", "v", TRegStringKind::Plain));
    EXPECT_TRUE(First.WriteInteger(HKEY_CURRENT_USER, "K", "Count", 2));
    // First is still alive here, so Second can only see what each write has already put in the
    // file.
    TFileRegistry Second(File);
    EXPECT_EQ(Second.ReadString(HKEY_CURRENT_USER, "k", "name"), "v");
    EXPECT_TRUE(First.DeleteValue(HKEY_CURRENT_USER, "K", "Name"));
    EXPECT_TRUE(First.WriteInteger(HKEY_CURRENT_USER, "K\\Empty", "Gone", 1));
    EXPECT_TRUE(First.DeleteValue(HKEY_CURRENT_USER, "K\\Empty", "Gone"));
    EXPECT_TRUE(First.DeleteEmptyKey(HKEY_CURRENT_USER, "K\\Empty"));
  }
  TFileRegistry Third(File);
  EXPECT_FALSE(Third.ValueExists(HKEY_CURRENT_USER, "K", "Name"));
  EXPECT_FALSE(Third.KeyExists(HKEY_CURRENT_USER, "K\\Empty"));
  EXPECT_TRUE(Third.ValueExists(HKEY_CURRENT_USER, "K", "Count"));
  EXPECT_EQ(std::filesystem::directory_iterator(Folder + "/data")->path().filename(), "registry.json")
      << "no temporary file is left beside it";
}

TEST_F(RegistryFile, DamagedFileIsRefusedNamingIt) {
  // An accepted file is an object that nests root, key, value name and kind, and each text departs
  // from that in one way. 4294967296 is 2 to the 32nd power, one more than 32 bits can hold.
  const struct {
    const char* Text;
    const char* Why;
  } Cases[] = {
      {"{\"80000001\": {\"K\": {\"N\": {\"sz\": \"v\"}", "cut short"},
      {"[]", "no object"},
      {"{\"HKCU\": {}}", "a root that is no number"},
      {"{\"80000001\": {\"K\": {\"N\": {\"binary\": \"00\"}}}}", "a kind of value it does not know"},
      {"{\"80000001\": {\"K\": {\"N\": {\"dword\": 4294967296}}}}", "a number beyond 32 bits"},
      {"{\"80000001\": {\"K\": {\"N\": {\"sz\": \"v\", \"dword\": 1}}}}", "two kinds"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Why);
    PelkTest::WriteFile(File, C.Text);
    TMemoryRegistry Registry;
    try {
      Registry.LoadFromFile(File);
      ADD_FAILURE() << "loaded";
    } catch (const Sys::EOSError& E) {
      // Calling rfind with position 0 tests whether the message starts with this text; the detail
      // after the colon is left open.
      EXPECT_EQ(E.Message().rfind("Registry file \"" + File + "\" is damaged: ", 0), 0u) << E.Message();
    }
  }
}

TEST(RegistryFileName, VariableFirstThenTheUsersDataFolder) {
  const char* Old = std::getenv("ZETH_REGISTRY_FILE");
  // The value is copied because setenv may invalidate the pointer from getenv. Afterwards Old only
  // tells whether the variable was set.
  const std::string Saved = Old ? Old : "";
  ::setenv("ZETH_REGISTRY_FILE", "/srv/reg.json", 1);
  EXPECT_EQ(RegistryFileName(), "/srv/reg.json");
  ::unsetenv("ZETH_REGISTRY_FILE");
  EXPECT_TRUE(RegistryFileName().ends_with("/zeth/registry.json"));
  if (Old) ::setenv("ZETH_REGISTRY_FILE", Saved.c_str(), 1);
}
