// Registry values the installer reads and writes (IDE settings, the machine environment),
// with the log lines the installation relies on. Storage sits behind IRegistry: the
// Windows registry is not on this platform, so TMemoryRegistry holds the keys in memory.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/Sys.Text.h"

namespace Pelk {

// A registry root; logged as 8 hexadecimal digits.
using TRegRoot = std::uint32_t;
inline constexpr TRegRoot HKEY_CURRENT_USER = 0x80000001;
inline constexpr TRegRoot HKEY_LOCAL_MACHINE = 0x80000002;

enum class TRegStringKind : std::uint8_t { Plain, Expandable };

// Key store of the installer. Keys are paths of names separated by "\", compared ignoring
// case like value names. The installer is a 32-bit program: an implementation over a real
// registry uses that program's view. Not thread-safe unless the implementation says so.
class IRegistry {
 public:
  virtual ~IRegistry() = default;
  [[nodiscard]] virtual bool KeyExists(TRegRoot Root, std::string_view Key) const = 0;
  // The string (plain or expandable) Name of Key; nullopt when Key or Name is missing.
  // The key is never created. A value of another type raises EOSError.
  [[nodiscard]] virtual std::optional<std::string> ReadString(TRegRoot Root, std::string_view Key,
                                                              std::string_view Name) const = 0;
  [[nodiscard]] virtual bool ValueExists(TRegRoot Root, std::string_view Key, std::string_view Name) const = 0;
  // Open Key, creating it and its parents when missing, and write the value; false when
  // the key cannot be opened.
  virtual bool WriteString(TRegRoot Root, std::string_view Key, std::string_view Name, std::string_view Value,
                           TRegStringKind Kind) = 0;
  virtual bool WriteInteger(TRegRoot Root, std::string_view Key, std::string_view Name, std::int32_t Value) = 0;
  // Deletes Name when Key exists (it is not created) and holds it; whether it existed.
  virtual bool DeleteValue(TRegRoot Root, std::string_view Key, std::string_view Name) = 0;
  // Deletes Key when it exists and holds neither values nor keys; whether it was deleted.
  virtual bool DeleteEmptyKey(TRegRoot Root, std::string_view Key) = 0;
  // Tells every top-level window that the settings of Area changed ("Environment"),
  // waiting at most TimeoutMs and not for windows that hang.
  virtual void BroadcastSettingChange(std::string_view Area, int TimeoutMs) = 0;
};

// Registry held in memory: the store of this platform and of tests. Thread-safe.
class TMemoryRegistry final : public IRegistry {
 public:
  using TValue = std::variant<std::string, std::int32_t>;
  struct TStoredValue {
    TValue Data;
    TRegStringKind Kind = TRegStringKind::Plain;  // for strings only
  };

  [[nodiscard]] bool KeyExists(TRegRoot Root, std::string_view Key) const override;
  [[nodiscard]] std::optional<std::string> ReadString(TRegRoot Root, std::string_view Key,
                                                      std::string_view Name) const override;
  [[nodiscard]] bool ValueExists(TRegRoot Root, std::string_view Key, std::string_view Name) const override;
  bool WriteString(TRegRoot Root, std::string_view Key, std::string_view Name, std::string_view Value,
                   TRegStringKind Kind) override;
  bool WriteInteger(TRegRoot Root, std::string_view Key, std::string_view Name, std::int32_t Value) override;
  bool DeleteValue(TRegRoot Root, std::string_view Key, std::string_view Name) override;
  bool DeleteEmptyKey(TRegRoot Root, std::string_view Key) override;
  void BroadcastSettingChange(std::string_view Area, int TimeoutMs) override;

  // What was stored, for inspection; nullopt when missing.
  [[nodiscard]] std::optional<TStoredValue> Value(TRegRoot Root, std::string_view Key, std::string_view Name) const;
  // Every key and value, one line each in order ("80000001 Software\Vendor" for a key,
  // "80000001 Software\Vendor : Name = sz Text" for a value; kinds sz, expand_sz, dword),
  // for comparing whole states.
  [[nodiscard]] std::vector<std::string> Dump() const;
  // The areas broadcast so far, oldest first.
  [[nodiscard]] std::vector<std::string> Broadcasts() const;
  // Keys under Root whose names start with Prefix refuse to open (a key without access).
  void DenyKeys(TRegRoot Root, std::string_view Prefix);

  // Every key and value as UTF-8 JSON, roots by their 8 hexadecimal digits and each value
  // as a one-member object naming its kind:
  //   { "80000001": { "Software": {}, "Software\\Vendor": { "Dir": { "sz": "/opt" },
  //                                                         "Count": { "dword": 3 } } } }
  // SaveToFile replaces the file as a whole (a reader sees the old or the new one, never a
  // part), made private to the user when new; raises Sys::EInOutError when it cannot.
  void SaveToFile(const std::string& FileName) const;
  // Replaces every key and value held by those of the file; a missing file leaves the
  // registry empty. Text that is no such JSON raises Sys::EOSError naming the file.
  void LoadFromFile(const std::string& FileName);

 private:
  using TValues = std::map<std::string, TStoredValue, Sys::TTextLess>;
  using TKeys = std::map<std::string, TValues, Sys::TTextLess>;

  [[nodiscard]] const TValues* FindKey(TRegRoot Root, std::string_view Key) const;
  [[nodiscard]] const TStoredValue* FindValue(TRegRoot Root, std::string_view Key, std::string_view Name) const;
  TValues* OpenOrCreate(TRegRoot Root, std::string_view Key);

  mutable std::mutex FLock;
  std::map<TRegRoot, TKeys> FRoots;  // every key path, parents included
  std::vector<std::pair<TRegRoot, std::string>> FDenied;
  std::vector<std::string> FBroadcasts;
};

// The registry of the installer program on this platform: held in memory, read from a file
// when made and written back to it after every change, so that what one run of the
// program writes (and what the IDEs' and libraries' setups wrote) the next run reads.
// Thread-safe.
class TFileRegistry final : public IRegistry {
 public:
  // Loads FileName (a missing file is an empty registry), as TMemoryRegistry::LoadFromFile.
  explicit TFileRegistry(std::string FileName);

  [[nodiscard]] bool KeyExists(TRegRoot Root, std::string_view Key) const override;
  [[nodiscard]] std::optional<std::string> ReadString(TRegRoot Root, std::string_view Key,
                                                      std::string_view Name) const override;
  [[nodiscard]] bool ValueExists(TRegRoot Root, std::string_view Key, std::string_view Name) const override;
  bool WriteString(TRegRoot Root, std::string_view Key, std::string_view Name, std::string_view Value,
                   TRegStringKind Kind) override;
  bool WriteInteger(TRegRoot Root, std::string_view Key, std::string_view Name, std::int32_t Value) override;
  bool DeleteValue(TRegRoot Root, std::string_view Key, std::string_view Name) override;
  bool DeleteEmptyKey(TRegRoot Root, std::string_view Key) override;
  // No other program of this platform listens: kept in the list of broadcasts only.
  void BroadcastSettingChange(std::string_view Area, int TimeoutMs) override;

  [[nodiscard]] const std::string& FileName() const noexcept { return FFileName; }

 private:
  std::string FFileName;
  TMemoryRegistry FStore;
  std::mutex FSaveLock;  // one save at a time
};

// The environment variable that names the program's registry file.
inline constexpr std::string_view RegistryFileVariable = "ZETH_REGISTRY_FILE";
// The program's registry file: the variable's value, else "zeth/registry.json" in the
// user's data folder.
[[nodiscard]] std::string RegistryFileName();

// The process-wide registry: a TMemoryRegistry until SetRegistry replaces it.
[[nodiscard]] IRegistry& Registry();
// Replaces the process-wide registry (nullptr restores a fresh in-memory one).
void SetRegistry(std::shared_ptr<IRegistry> Value);

// Reads Name of Key without creating the key; Value is empty when it does not exist.
[[nodiscard]] bool ReadRegString(TRegRoot Root, std::string_view Key, std::string_view Name, std::string& Value);
// Under the current user first and, when not found there, under the local machine.
[[nodiscard]] bool ReadRegString(std::string_view Key, std::string_view Name, std::string& Value);
// As ReadRegString, in a log section naming the value and its result.
[[nodiscard]] bool ReadRegStringLogged(TRegRoot Root, std::string_view Key, std::string_view Name, std::string& Value);
[[nodiscard]] bool RegKeyExists(TRegRoot Root, std::string_view Key);
[[nodiscard]] bool RegValueExists(TRegRoot Root, std::string_view Key, std::string_view Name);
// The writes log the value, then create a missing key; a key that cannot be opened is
// skipped without a report.
void WriteRegString(TRegRoot Root, std::string_view Key, std::string_view Name, std::string_view Value);
void WriteRegInteger(TRegRoot Root, std::string_view Key, std::string_view Name, std::int32_t Value);
// Whether Name existed (and so was deleted).
bool DeleteRegValue(TRegRoot Root, std::string_view Key, std::string_view Name);
// Key and those of its parents that do not exist, the outermost first: the keys a write to
// Key would make.
[[nodiscard]] std::vector<std::string> MissingRegKeys(TRegRoot Root, std::string_view Key);
// Deletes Key when it holds neither values nor keys (logged when it does); whether it did.
bool DeleteEmptyRegKey(TRegRoot Root, std::string_view Key);

}  // namespace Pelk
