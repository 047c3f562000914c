// Run-time binding of the system SQLite library: loads it by name on first request and
// binds 27 entry points of its C interface. The driver built on it is Corvane.Drivers.SQLite.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace Corvane {

// Opaque handles of the C interface.
struct sqlite3;
struct sqlite3_stmt;

// Result and type codes of the C interface that the driver needs.
inline constexpr int SQLITE_OK = 0;
inline constexpr int SQLITE_ERROR = 1;
inline constexpr int SQLITE_BUSY = 5;       // another connection holds the lock the statement needs
inline constexpr int SQLITE_LOCKED = 6;     // a conflict inside the connection or its shared cache
inline constexpr int SQLITE_INTERRUPT = 9;  // the progress handler (or sqlite3_interrupt) stopped it
inline constexpr int SQLITE_ROW = 100;
inline constexpr int SQLITE_DONE = 101;
inline constexpr int SQLITE_INTEGER = 1;
inline constexpr int SQLITE_FLOAT = 2;
inline constexpr int SQLITE_TEXT = 3;
inline constexpr int SQLITE_BLOB = 4;
inline constexpr int SQLITE_NULL = 5;
// Destructor argument of the bind calls: SQLite copies the data before the call returns.
inline void* const SQLITE_TRANSIENT = reinterpret_cast<void*>(-1);

using Tsqlite3_destructor = void (*)(void*);
using Tsqlite3_open16 = int (*)(const void* filename, sqlite3** db);
using Tsqlite3_close = int (*)(sqlite3* db);
using Tsqlite3_prepare16_v2 = int (*)(sqlite3* db, const void* zSql, int nByte, sqlite3_stmt** ppStmt,
                                      const void** pzTail);
using Tsqlite3_errmsg16 = const void* (*)(sqlite3* db);
using Tsqlite3_errcode = int (*)(sqlite3* db);
using Tsqlite3_step = int (*)(sqlite3_stmt* pStmt);
using Tsqlite3_finalize = int (*)(sqlite3_stmt* pStmt);
using Tsqlite3_last_insert_rowid = std::int64_t (*)(sqlite3* db);
using Tsqlite3_changes = int (*)(sqlite3* db);
using Tsqlite3_column_count = int (*)(sqlite3_stmt* pStmt);
using Tsqlite3_column_name16 = const void* (*)(sqlite3_stmt* pStmt, int iCol);
using Tsqlite3_column_type = int (*)(sqlite3_stmt* pStmt, int iCol);
using Tsqlite3_column_bytes16 = int (*)(sqlite3_stmt* pStmt, int iCol);
using Tsqlite3_column_blob = const void* (*)(sqlite3_stmt* pStmt, int iCol);
using Tsqlite3_column_double = double (*)(sqlite3_stmt* pStmt, int iCol);
using Tsqlite3_column_int = int (*)(sqlite3_stmt* pStmt, int iCol);
using Tsqlite3_column_int64 = std::int64_t (*)(sqlite3_stmt* pStmt, int iCol);
using Tsqlite3_column_text16 = const void* (*)(sqlite3_stmt* pStmt, int iCol);
using Tsqlite3_bind_blob = int (*)(sqlite3_stmt* pStmt, int i, const void* zData, int nData, Tsqlite3_destructor xDel);
using Tsqlite3_bind_text16 = int (*)(sqlite3_stmt* pStmt, int i, const void* zData, int nData,
                                     Tsqlite3_destructor xDel);
using Tsqlite3_bind_double = int (*)(sqlite3_stmt* pStmt, int i, double rValue);
using Tsqlite3_bind_int64 = int (*)(sqlite3_stmt* pStmt, int i, std::int64_t iValue);
using Tsqlite3_bind_null = int (*)(sqlite3_stmt* pStmt, int i);
using Tsqlite3_bind_parameter_count = int (*)(sqlite3_stmt* pStmt);
using Tsqlite3_bind_parameter_index = int (*)(sqlite3_stmt* pStmt, const char* zName);
using Tsqlite3_bind_parameter_name = const char* (*)(sqlite3_stmt* pStmt, int i);
using Tsqlite3_initialize = int (*)();
using Tsqlite3_shutdown = int (*)();

// The bound entry points; null while the library is not loaded. Written only by
// LoadSQLiteLibrary and FinalizeSQLiteUnit, read by the driver afterwards.
extern Tsqlite3_open16 f_sqlite3_open16;
extern Tsqlite3_close f_sqlite3_close;
extern Tsqlite3_prepare16_v2 f_sqlite3_prepare16_v2;
extern Tsqlite3_errmsg16 f_sqlite3_errmsg16;
extern Tsqlite3_errcode f_sqlite3_errcode;
extern Tsqlite3_step f_sqlite3_step;
extern Tsqlite3_finalize f_sqlite3_finalize;
extern Tsqlite3_last_insert_rowid f_sqlite3_last_insert_rowid;
extern Tsqlite3_changes f_sqlite3_changes;
extern Tsqlite3_column_count f_sqlite3_column_count;
extern Tsqlite3_column_name16 f_sqlite3_column_name16;
extern Tsqlite3_column_type f_sqlite3_column_type;
extern Tsqlite3_column_bytes16 f_sqlite3_column_bytes16;
extern Tsqlite3_column_blob f_sqlite3_column_blob;
extern Tsqlite3_column_double f_sqlite3_column_double;
extern Tsqlite3_column_int f_sqlite3_column_int;
extern Tsqlite3_column_int64 f_sqlite3_column_int64;
extern Tsqlite3_column_text16 f_sqlite3_column_text16;
extern Tsqlite3_bind_blob f_sqlite3_bind_blob;
extern Tsqlite3_bind_text16 f_sqlite3_bind_text16;
extern Tsqlite3_bind_double f_sqlite3_bind_double;
extern Tsqlite3_bind_int64 f_sqlite3_bind_int64;
extern Tsqlite3_bind_null f_sqlite3_bind_null;
extern Tsqlite3_bind_parameter_count f_sqlite3_bind_parameter_count;
extern Tsqlite3_bind_parameter_index f_sqlite3_bind_parameter_index;
extern Tsqlite3_bind_parameter_name f_sqlite3_bind_parameter_name;
extern Tsqlite3_initialize f_sqlite3_initialize;
extern Tsqlite3_shutdown f_sqlite3_shutdown;  // declared for completeness; never bound

// The module handle of the loaded library; nullptr while not loaded.
[[nodiscard]] void* LibraryHandle() noexcept;

// The library to load: "libsqlite3.so.0" (found by the dynamic loader) on Linux,
// "/usr/lib/libsqlite3.dylib" on Apple platforms. Takes effect at the next load.
[[nodiscard]] std::string SQLiteLibraryPath();
void SetSQLiteLibraryPath(std::string Path);

// Loads and binds on first call. True when the library is (or already was) loaded and
// bound; False when it cannot be loaded. An entry point missing from the library unloads
// it again, clears every pointer and raises Sys::EAssertionFailed with
// "<path> - Could not find method: <name>", so no half-bound library is ever kept.
// Safe to call from several threads.
[[nodiscard]] bool LoadSQLiteLibrary();

// Unit life: InitSQLiteUnit forgets any handle; FinalizeSQLiteUnit unloads the library
// (when loaded) and clears every pointer.
void InitSQLiteUnit() noexcept;
void FinalizeSQLiteUnit() noexcept;

}  // namespace Corvane
