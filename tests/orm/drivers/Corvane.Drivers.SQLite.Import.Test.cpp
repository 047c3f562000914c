/*
 * Drives loading, unloading and failed loading of the SQLite library through state shared by the
 * whole process: the library path, the handle and the f_sqlite3_ pointers. A path set while the
 * library is loaded does not disturb the loaded one, so each test starts unloaded.
 */
#include "orm/drivers/Corvane.Drivers.SQLite.Import.h"

#include <gtest/gtest.h>

#include "platform/Sys.Exceptions.h"

using namespace Corvane;

namespace {

// Every test starts unloaded with the default path and leaves the binding that way.
class SQLiteImportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FinalizeSQLiteUnit();
    // Read before a test changes the path, so that TearDown can put it back for whatever runs
    // next.
    FDefaultPath = SQLiteLibraryPath();
  }
  void TearDown() override {
    FinalizeSQLiteUnit();
    SetSQLiteLibraryPath(FDefaultPath);
  }
  std::string FDefaultPath;
};

TEST_F(SQLiteImportTest, LoadsOnceAndBindsCallableEntryPoints) {
  ASSERT_TRUE(LoadSQLiteLibrary());
  void* Handle = LibraryHandle();
  ASSERT_NE(Handle, nullptr);
  EXPECT_EQ(f_sqlite3_initialize(), SQLITE_OK);
  EXPECT_NE(f_sqlite3_bind_parameter_name, nullptr);
  // Still null after a successful load, so callers must not call through this pointer.
  EXPECT_EQ(f_sqlite3_shutdown, nullptr);

  // A second call neither reloads nor rebinds.
  SetSQLiteLibraryPath("/nonexistent/libsqlite3.so");
  EXPECT_TRUE(LoadSQLiteLibrary());
  EXPECT_EQ(LibraryHandle(), Handle);

  FinalizeSQLiteUnit();
  EXPECT_EQ(LibraryHandle(), nullptr);
  EXPECT_EQ(f_sqlite3_open16, nullptr);
}

TEST_F(SQLiteImportTest, MissingLibraryReturnsFalseAndIsRetriedLater) {
  SetSQLiteLibraryPath("/nonexistent/libsqlite3.so");
  EXPECT_FALSE(LoadSQLiteLibrary());
  EXPECT_EQ(LibraryHandle(), nullptr);
  EXPECT_EQ(f_sqlite3_open16, nullptr);

  // No unload is needed first: the failed load left no handle, so the next call tries the new
  // path.
  SetSQLiteLibraryPath(FDefaultPath);
  EXPECT_TRUE(LoadSQLiteLibrary());
}

TEST_F(SQLiteImportTest, MissingEntryPointUnloadsAndClearsEveryPointer) {
  SetSQLiteLibraryPath(SQLITE_STUB_PATH);
  try {
    (void)LoadSQLiteLibrary();
    FAIL() << "a missing entry point must raise";
  } catch (const Sys::EAssertionFailed& E) {
    // The message gives the path as set, then the entry point that the stub lacks.
    EXPECT_EQ(E.Message(), std::string(SQLITE_STUB_PATH) + " - Could not find method: sqlite3_column_text16");
  }
  // The entry points bound before the missing one are gone too.
  EXPECT_EQ(LibraryHandle(), nullptr);
  EXPECT_EQ(f_sqlite3_open16, nullptr);
  EXPECT_EQ(f_sqlite3_column_int64, nullptr);

  SetSQLiteLibraryPath(FDefaultPath);
  ASSERT_TRUE(LoadSQLiteLibrary());
  EXPECT_EQ(f_sqlite3_initialize(), SQLITE_OK);
}

}  // namespace
