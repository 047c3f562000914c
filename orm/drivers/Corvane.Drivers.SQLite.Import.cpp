// Binding of the system SQLite library through the dynamic loader.
#include "orm/drivers/Corvane.Drivers.SQLite.Import.h"

#include <dlfcn.h>

#include <iterator>
#include <mutex>

#include "platform/Sys.Exceptions.h"

namespace Corvane {

// Loads the system SQLite library at run time and publishes its C functions as global pointers, so
// the program needs no link-time dependency on SQLite. LoadSQLiteLibrary opens the library and
// walks a table that pairs each C name with the pointer to fill; the driver then calls through
// those pointers without taking a lock. One process-wide binding holds the mutex, handle and path.
// Loading must come before any call through a pointer, and FinalizeSQLiteUnit after the last
// connection and statement are gone, since it nulls the pointers they close with.
Tsqlite3_open16 f_sqlite3_open16 = nullptr;
Tsqlite3_close f_sqlite3_close = nullptr;
Tsqlite3_prepare16_v2 f_sqlite3_prepare16_v2 = nullptr;
Tsqlite3_errmsg16 f_sqlite3_errmsg16 = nullptr;
Tsqlite3_errcode f_sqlite3_errcode = nullptr;
Tsqlite3_step f_sqlite3_step = nullptr;
Tsqlite3_finalize f_sqlite3_finalize = nullptr;
Tsqlite3_last_insert_rowid f_sqlite3_last_insert_rowid = nullptr;
Tsqlite3_changes f_sqlite3_changes = nullptr;
Tsqlite3_column_count f_sqlite3_column_count = nullptr;
Tsqlite3_column_name16 f_sqlite3_column_name16 = nullptr;
Tsqlite3_column_type f_sqlite3_column_type = nullptr;
Tsqlite3_column_bytes16 f_sqlite3_column_bytes16 = nullptr;
Tsqlite3_column_blob f_sqlite3_column_blob = nullptr;
Tsqlite3_column_double f_sqlite3_column_double = nullptr;
Tsqlite3_column_int f_sqlite3_column_int = nullptr;
Tsqlite3_column_int64 f_sqlite3_column_int64 = nullptr;
Tsqlite3_column_text16 f_sqlite3_column_text16 = nullptr;
Tsqlite3_bind_blob f_sqlite3_bind_blob = nullptr;
Tsqlite3_bind_text16 f_sqlite3_bind_text16 = nullptr;
Tsqlite3_bind_double f_sqlite3_bind_double = nullptr;
Tsqlite3_bind_int64 f_sqlite3_bind_int64 = nullptr;
Tsqlite3_bind_null f_sqlite3_bind_null = nullptr;
Tsqlite3_bind_parameter_count f_sqlite3_bind_parameter_count = nullptr;
Tsqlite3_bind_parameter_index f_sqlite3_bind_parameter_index = nullptr;
Tsqlite3_bind_parameter_name f_sqlite3_bind_parameter_name = nullptr;
Tsqlite3_initialize f_sqlite3_initialize = nullptr;
Tsqlite3_shutdown f_sqlite3_shutdown = nullptr;

namespace {

#if defined(__APPLE__)
constexpr const char* DefaultLibraryPath = "/usr/lib/libsqlite3.dylib";
#else
// With no slash in the name, dlopen searches the system's library directories for it.
constexpr const char* DefaultLibraryPath = "libsqlite3.so.0";
#endif

struct TBinding {
  std::mutex Lock;  // guards every member and the f_ pointers while they change
  void* Handle = nullptr;
  std::string Path = DefaultLibraryPath;
};

// A function-local static is built on first use, under the language's own thread-safe
// initialisation, so callers need no set-up order.
TBinding& Binding() {
  static TBinding Instance;
  return Instance;
}

// One entry of the binding table: the C name and the pointer it fills.
struct TEntryPoint {
  const char* Name;
  void** Target;
};

// Views a typed function pointer as a void* slot, so one table can hold 27 different signatures
// and store what dlsym returns.
template <class F>
void** Slot(F& Pointer) {
  return reinterpret_cast<void**>(&Pointer);
}

// In binding order.
const TEntryPoint EntryPoints[] = {
    {"sqlite3_open16", Slot(f_sqlite3_open16)},
    {"sqlite3_close", Slot(f_sqlite3_close)},
    {"sqlite3_prepare16_v2", Slot(f_sqlite3_prepare16_v2)},
    {"sqlite3_errmsg16", Slot(f_sqlite3_errmsg16)},
    {"sqlite3_errcode", Slot(f_sqlite3_errcode)},
    {"sqlite3_step", Slot(f_sqlite3_step)},
    {"sqlite3_finalize", Slot(f_sqlite3_finalize)},
    {"sqlite3_last_insert_rowid", Slot(f_sqlite3_last_insert_rowid)},
    {"sqlite3_changes", Slot(f_sqlite3_changes)},
    {"sqlite3_column_count", Slot(f_sqlite3_column_count)},
    {"sqlite3_column_name16", Slot(f_sqlite3_column_name16)},
    {"sqlite3_column_type", Slot(f_sqlite3_column_type)},
    {"sqlite3_column_bytes16", Slot(f_sqlite3_column_bytes16)},
    {"sqlite3_column_blob", Slot(f_sqlite3_column_blob)},
    {"sqlite3_column_double", Slot(f_sqlite3_column_double)},
    {"sqlite3_column_int", Slot(f_sqlite3_column_int)},
    {"sqlite3_column_int64", Slot(f_sqlite3_column_int64)},
    {"sqlite3_column_text16", Slot(f_sqlite3_column_text16)},
    {"sqlite3_bind_blob", Slot(f_sqlite3_bind_blob)},
    {"sqlite3_bind_text16", Slot(f_sqlite3_bind_text16)},
    {"sqlite3_bind_double", Slot(f_sqlite3_bind_double)},
    {"sqlite3_bind_int64", Slot(f_sqlite3_bind_int64)},
    {"sqlite3_bind_null", Slot(f_sqlite3_bind_null)},
    {"sqlite3_bind_parameter_count", Slot(f_sqlite3_bind_parameter_count)},
    {"sqlite3_bind_parameter_index", Slot(f_sqlite3_bind_parameter_index)},
    {"sqlite3_bind_parameter_name", Slot(f_sqlite3_bind_parameter_name)},
    {"sqlite3_initialize", Slot(f_sqlite3_initialize)},
};
// There are 28 pointers, and f_sqlite3_shutdown has no row, which leaves 27. A new row needs this
// number raised.
static_assert(std::size(EntryPoints) == 27);

void ClearEntryPoints() noexcept {
  for (const TEntryPoint& E : EntryPoints) *E.Target = nullptr;
  // Cleared by hand because the table loop does not reach it.
  f_sqlite3_shutdown = nullptr;
}

// Unloads and forgets the library; the caller holds the lock.
void Unload(TBinding& B) noexcept {
  // Pointers go first, while the code they point to is still mapped.
  ClearEntryPoints();
  if (B.Handle != nullptr) dlclose(B.Handle);
  B.Handle = nullptr;
}

}  // namespace

void* LibraryHandle() noexcept {
  TBinding& B = Binding();
  std::lock_guard Guard(B.Lock);
  return B.Handle;
}

std::string SQLiteLibraryPath() {
  TBinding& B = Binding();
  std::lock_guard Guard(B.Lock);
  return B.Path;
}

void SetSQLiteLibraryPath(std::string Path) {
  TBinding& B = Binding();
  std::lock_guard Guard(B.Lock);
  // While a handle is held, LoadSQLiteLibrary returns before reading the path, so a new path needs
  // FinalizeSQLiteUnit first.
  B.Path = std::move(Path);
}

bool LoadSQLiteLibrary() {
  TBinding& B = Binding();
  std::lock_guard Guard(B.Lock);
  if (B.Handle != nullptr) return true;
  // RTLD_NOW resolves the library's own symbols here, so a broken one fails at load and not in a
  // later call.
  B.Handle = dlopen(B.Path.c_str(), RTLD_NOW | RTLD_LOCAL);
  // The handle stays null, so the next call tries again.
  if (B.Handle == nullptr) return false;
  // If sqlite3_step, the sixth row, were missing, the five pointers already filled would be nulled
  // again.
  for (const TEntryPoint& E : EntryPoints) {
    void* Proc = dlsym(B.Handle, E.Name);
    if (Proc == nullptr) {
      // Never keep a half-bound library: a later call must not find null entry points.
      Unload(B);
      // Reads B.Path directly: SQLiteLibraryPath would lock the same non-recursive mutex again.
      Sys::Assert(false, B.Path + " - Could not find method: " + E.Name);
    }
    *E.Target = Proc;
  }
  return true;
}

void InitSQLiteUnit() noexcept {
  TBinding& B = Binding();
  std::lock_guard Guard(B.Lock);
  // Dropped without dlclose, so this belongs before the first load.
  B.Handle = nullptr;
  ClearEntryPoints();
}

void FinalizeSQLiteUnit() noexcept {
  TBinding& B = Binding();
  std::lock_guard Guard(B.Lock);
  // Repeating this is harmless, as a null handle skips dlclose; the path survives for a later
  // load.
  Unload(B);
}

}  // namespace Corvane
