// Library table of the process; guarded by one mutex so that loads from any thread are safe.
#include "tools/httpsysconfig/Tavik.Win.Library.h"

#include <memory>
#include <mutex>

#include "platform/Sys.Text.h"

namespace Zeth {
namespace {

struct TLoadedLibrary {
  TLibraryExports Exports;
};

struct TLibraryTable {
  std::mutex Lock;
  // Lower-cased name -> exports registered under it.
  std::map<std::string, std::shared_ptr<const TLibraryExports>, std::less<>> Registered;
  // Handle -> exports it was loaded with; a handle is the address of its entry.
  std::map<HMODULE, std::unique_ptr<TLoadedLibrary>> Loaded;
};

// Never destroyed: the units' shutdown objects free their libraries at exit, in any order.
TLibraryTable& Table() {
  static auto* Instance = new TLibraryTable;
  return *Instance;
}

}  // namespace

void RegisterLibrary(std::string_view Name, TLibraryExports Exports) {
  auto& T = Table();
  std::lock_guard Guard(T.Lock);
  T.Registered[Sys::LowerCase(Name)] = std::make_shared<const TLibraryExports>(std::move(Exports));
}

void UnregisterLibrary(std::string_view Name) {
  auto& T = Table();
  std::lock_guard Guard(T.Lock);
  if (auto It = T.Registered.find(Sys::LowerCase(Name)); It != T.Registered.end()) T.Registered.erase(It);
}

HMODULE SafeLoadLibrary(std::string_view Name) {
  auto& T = Table();
  std::lock_guard Guard(T.Lock);
  auto It = T.Registered.find(Sys::LowerCase(Name));
  if (It == T.Registered.end()) return 0;
  auto Library = std::make_unique<TLoadedLibrary>(TLoadedLibrary{*It->second});
  auto Handle = reinterpret_cast<HMODULE>(Library.get());
  T.Loaded.emplace(Handle, std::move(Library));
  return Handle;
}

TProcAddress GetProcAddress(HMODULE Module, std::string_view Name) {
  auto& T = Table();
  std::lock_guard Guard(T.Lock);
  auto Lib = T.Loaded.find(Module);
  if (Lib == T.Loaded.end()) return nullptr;
  auto It = Lib->second->Exports.find(Name);
  return It == Lib->second->Exports.end() ? nullptr : It->second;
}

void FreeLibrary(HMODULE Module) {
  if (Module == 0) return;
  auto& T = Table();
  std::lock_guard Guard(T.Lock);
  T.Loaded.erase(Module);
}

}  // namespace Zeth
