/*
 * Keeps registry keys in nested maps, root to key path to value name, and offers the installer
 * logged helper functions over whichever store is current. TMemoryRegistry does the lookups and
 * changes under its own lock and converts the whole tree to and from JSON. TFileRegistry wraps
 * such a store: it loads the file once when made, answers reads from memory and saves the whole
 * tree after a successful change. The free functions go through Registry(), so SetRegistry belongs
 * before the first of them when the keys are to come from a file.
 */
#include "tools/installer/Pelk.Registry.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "core/Trelk.Json.Classes.h"
#include "core/Trelk.Json.Writer.h"
#include "platform/Sys.Exceptions.h"
#include "platform/Sys.Folders.h"
#include "platform/Sys.Streams.h"
#include "tools/installer/Pelk.FileUtils.h"
#include "tools/installer/Pelk.Log.Manager.h"

namespace Pelk {

namespace {

// "Software\Vendor\" and "\Software\Vendor" name the same key.
std::string_view NormalizeKey(std::string_view Key) {
  while (!Key.empty() && Key.front() == '\\') Key.remove_prefix(1);
  while (!Key.empty() && Key.back() == '\\') Key.remove_suffix(1);
  // The result is a view into the caller's text and lives no longer than that text. A key made up
  // of backslashes alone becomes empty.
  return Key;
}

// Eight digits and the closing zero fit the buffer: 0x80000001 gives "80000001". The log, Dump and
// the JSON file share this form, and ParseRoot reads it back.
std::string RootText(TRegRoot Root) {
  char Text[16];
  std::snprintf(Text, sizeof Text, "%08X", static_cast<unsigned>(Root));
  return Text;
}

// Returns the pointer by reference so that SetRegistry can assign to it. The static is made on
// first use, so start-up order does not matter.
std::shared_ptr<IRegistry>& CurrentRegistry() {
  static std::shared_ptr<IRegistry> Instance = std::make_shared<TMemoryRegistry>();
  return Instance;
}

}  // namespace

// The caller must hold FLock, and may use the returned pointer only while holding it. A denied key
// looks the same as a missing one. Denial compares plain text, not path parts: the prefix
// "Software\Ven" also covers "Software\Vendor".
const TMemoryRegistry::TValues* TMemoryRegistry::FindKey(TRegRoot Root, std::string_view Key) const {
  Key = NormalizeKey(Key);
  for (const auto& [DeniedRoot, Prefix] : FDenied)
    if (DeniedRoot == Root && Sys::StartsText(Prefix, Key)) return nullptr;
  // Uses find, not the index operator, so that asking about an unknown root does not add it.
  const auto R = FRoots.find(Root);
  if (R == FRoots.end()) return nullptr;
  const auto K = R->second.find(Key);
  return K == R->second.end() ? nullptr : &K->second;
}

// The caller must hold FLock. The denial check comes before any insertion, so a refused key leaves
// neither a root nor parents behind.
TMemoryRegistry::TValues* TMemoryRegistry::OpenOrCreate(TRegRoot Root, std::string_view Key) {
  Key = NormalizeKey(Key);
  for (const auto& [DeniedRoot, Prefix] : FDenied)
    if (DeniedRoot == Root && Sys::StartsText(Prefix, Key)) return nullptr;
  TKeys& Keys = FRoots[Root];
  // Stores each parent as a key of its own: "Software\Vendor\App" first makes "Software", then
  // "Software\Vendor". KeyExists and DeleteEmptyKey rely on these entries. For a key already
  // there, try_emplace changes nothing, so its values survive.
  for (std::size_t Pos = Key.find('\\'); Pos != std::string_view::npos; Pos = Key.find('\\', Pos + 1))
    Keys.try_emplace(std::string(Key.substr(0, Pos)));
  return &Keys.try_emplace(std::string(Key)).first->second;
}

// Null covers a missing key, a denied key and a missing name alike. The pointer is subject to the
// same lock rule as in FindKey.
const TMemoryRegistry::TStoredValue* TMemoryRegistry::FindValue(TRegRoot Root, std::string_view Key,
                                                                std::string_view Name) const {
  const TValues* Values = FindKey(Root, Key);
  if (!Values) return nullptr;
  const auto V = Values->find(Name);
  return V == Values->end() ? nullptr : &V->second;
}

bool TMemoryRegistry::KeyExists(TRegRoot Root, std::string_view Key) const {
  // FLock is not recursive: a method that holds it may call FindKey, FindValue and OpenOrCreate,
  // but not another public method that locks.
  std::lock_guard Guard(FLock);
  return FindKey(Root, Key) != nullptr;
}

std::optional<std::string> TMemoryRegistry::ReadString(TRegRoot Root, std::string_view Key,
                                                       std::string_view Name) const {
  std::lock_guard Guard(FLock);
  const TStoredValue* V = FindValue(Root, Key, Name);
  if (!V) return std::nullopt;
  // Copies the text while the lock is held, so the caller's string is independent of later writes.
  // An integer value gives a null pointer here and ends in the exception below.
  if (const auto* Text = std::get_if<std::string>(&V->Data)) return *Text;
  throw Sys::EOSError("Registry value " + std::string(NormalizeKey(Key)) + "\\" + std::string(Name) +
                      " is not a string");
}

bool TMemoryRegistry::ValueExists(TRegRoot Root, std::string_view Key, std::string_view Name) const {
  std::lock_guard Guard(FLock);
  return FindValue(Root, Key, Name) != nullptr;
}

bool TMemoryRegistry::WriteString(TRegRoot Root, std::string_view Key, std::string_view Name, std::string_view Value,
                                  TRegStringKind Kind) {
  std::lock_guard Guard(FLock);
  TValues* Values = OpenOrCreate(Root, Key);
  if (!Values) return false;
  // Replaces the data and the kind together, so an integer may become a string. The map compares
  // names ignoring case, so writing "dir" over "Dir" keeps the spelling "Dir".
  Values->insert_or_assign(std::string(Name), TStoredValue{std::string(Value), Kind});
  return true;
}

bool TMemoryRegistry::WriteInteger(TRegRoot Root, std::string_view Key, std::string_view Name, std::int32_t Value) {
  std::lock_guard Guard(FLock);
  TValues* Values = OpenOrCreate(Root, Key);
  if (!Values) return false;
  Values->insert_or_assign(std::string(Name), TStoredValue{Value, TRegStringKind::Plain});
  return true;
}

bool TMemoryRegistry::DeleteValue(TRegRoot Root, std::string_view Key, std::string_view Name) {
  std::lock_guard Guard(FLock);
  // Reuses the read-only lookup because OpenOrCreate would make a missing key. Casting const away
  // is valid, as this method is not const and so may change FRoots.
  auto* Values = const_cast<TValues*>(FindKey(Root, Key));
  if (!Values) return false;
  const auto V = Values->find(Name);
  if (V == Values->end()) return false;
  // The key itself stays, even when this was its last value; DeleteEmptyKey is the way to remove
  // it.
  Values->erase(V);
  return true;
}

bool TMemoryRegistry::DeleteEmptyKey(TRegRoot Root, std::string_view Key) {
  std::lock_guard Guard(FLock);
  const TValues* Values = FindKey(Root, Key);
  if (!Values || !Values->empty()) return false;
  // Adds no root, because FindKey has just found the key under it.
  TKeys& Keys = FRoots[Root];
  // Keys under Key sort right behind it: "key\..." follows "key" in the folded order.
  const std::string Prefix = std::string(NormalizeKey(Key)) + '\\';
  // The closing backslash in the prefix keeps a sibling such as "Software\Vendor2" from counting
  // as a child of "Software\Vendor". Checking one entry is enough: if there are children, the
  // first of them is the one found.
  const auto Next = Keys.lower_bound(Prefix);
  if (Next != Keys.end() && Sys::StartsText(Prefix, Next->first)) return false;
  // Erases this key alone. Parents stay even if they are now empty, so a caller clearing a path
  // has to go from the innermost key outwards.
  Keys.erase(Keys.find(NormalizeKey(Key)));
  return true;
}

void TMemoryRegistry::BroadcastSettingChange(std::string_view Area, int /*TimeoutMs*/) {
  std::lock_guard Guard(FLock);
  FBroadcasts.emplace_back(Area);
}

std::optional<TMemoryRegistry::TStoredValue> TMemoryRegistry::Value(TRegRoot Root, std::string_view Key,
                                                                    std::string_view Name) const {
  std::lock_guard Guard(FLock);
  const TStoredValue* V = FindValue(Root, Key, Name);
  if (!V) return std::nullopt;
  return *V;
}

// The order comes from the maps: roots by number, keys and names ignoring case. It does not depend
// on the order of the writes, which is what makes two dumps comparable. An integer 3 named Count
// gives "80000001 Software\Vendor : Count = dword 3".
std::vector<std::string> TMemoryRegistry::Dump() const {
  std::lock_guard Guard(FLock);
  std::vector<std::string> Lines;
  for (const auto& [Root, Keys] : FRoots) {
    for (const auto& [Key, Values] : Keys) {
      const std::string KeyLine = RootText(Root) + " " + Key;
      Lines.push_back(KeyLine);
      for (const auto& [Name, Stored] : Values) {
        if (const auto* Text = std::get_if<std::string>(&Stored.Data))
          Lines.push_back(KeyLine + " : " + Name + (Stored.Kind == TRegStringKind::Plain ? " = sz " : " = expand_sz ") +
                          *Text);
        else
          Lines.push_back(KeyLine + " : " + Name + " = dword " + std::to_string(std::get<std::int32_t>(Stored.Data)));
      }
    }
  }
  return Lines;
}

std::vector<std::string> TMemoryRegistry::Broadcasts() const {
  std::lock_guard Guard(FLock);
  return FBroadcasts;
}

void TMemoryRegistry::DenyKeys(TRegRoot Root, std::string_view Prefix) {
  std::lock_guard Guard(FLock);
  // Trimmed like the keys it will be compared with. Keys already stored under the prefix are
  // hidden from lookups but not removed: Dump and SaveToFile still list them.
  FDenied.emplace_back(Root, std::string(NormalizeKey(Prefix)));
}

// ---- registry files ----

namespace {

// These names are part of the file format: SaveToFile writes them and ParseValue accepts no
// others, so renaming one makes existing files unreadable. Dump spells them out separately.
constexpr std::string_view KindPlain = "sz";
constexpr std::string_view KindExpandable = "expand_sz";
constexpr std::string_view KindInteger = "dword";

// Being noreturn lets callers use a checked value right after the check, and lets ParseValue end
// without a return.
[[noreturn]] void RaiseBadFile(const std::string& FileName, std::string_view What) {
  throw Sys::EOSError("Registry file \"" + FileName + "\" is damaged: " + std::string(What));
}

std::optional<TRegRoot> ParseRoot(std::string_view Text) {
  // Exactly eight digits of four bits fill the 32-bit root, so the shift below cannot lose a
  // digit.
  if (Text.size() != 8) return std::nullopt;
  TRegRoot Root = 0;
  for (char C : Text) {
    const int Digit = Sys::HexDigitValue(C);
    if (Digit < 0) return std::nullopt;
    Root = Root << 4 | static_cast<TRegRoot>(Digit);
  }
  return Root;
}

// One stored value from its one-member object.
TMemoryRegistry::TStoredValue ParseValue(const Trelk::TJElement& Element, const std::string& FileName) {
  // The count must be one before the first member is read; an empty object is reported as damage.
  if (!Element.IsObject() || Element.AsObject().Members().Count() != 1) RaiseBadFile(FileName, "a value is no kind");
  const Trelk::TJMember& Member = Element.AsObject().Members()[0];
  const Trelk::TJElement& Data = Member.Value();
  if ((Member.Name() == KindPlain || Member.Name() == KindExpandable) && Data.IsString())
    return {Data.AsString(), Member.Name() == KindPlain ? TRegStringKind::Plain : TRegStringKind::Expandable};
  // The range is checked before the cast, so 2147483648 is reported as damage and does not wrap to
  // a negative number.
  if (Member.Name() == KindInteger && Data.IsInt64() && Data.AsInt64() >= INT32_MIN && Data.AsInt64() <= INT32_MAX)
    return {static_cast<std::int32_t>(Data.AsInt64()), TRegStringKind::Plain};
  // Also reached when the kind is known but the data does not fit it, as in { "sz": 3 }.
  RaiseBadFile(FileName, "unknown value \"" + Member.Name() + "\"");
}

}  // namespace

void TMemoryRegistry::SaveToFile(const std::string& FileName) const {
  Sys::TStringStream Text;
  {
    // Held just while the text is built, which gives one consistent state; the slower file work
    // below does not block readers.
    std::lock_guard Guard(FLock);
    Trelk::TJsonWriter Writer(Text);
    Writer.SetIndentLength(2);
    Writer.WriteBeginObject();
    for (const auto& [Root, Keys] : FRoots) {
      Writer.WriteName(RootText(Root)).WriteBeginObject();
      for (const auto& [Key, Values] : Keys) {
        Writer.WriteName(Key).WriteBeginObject();
        for (const auto& [Name, Stored] : Values) {
          Writer.WriteName(Name).WriteBeginObject();
          if (const auto* String = std::get_if<std::string>(&Stored.Data))
            Writer.WriteName(Stored.Kind == TRegStringKind::Plain ? KindPlain : KindExpandable).WriteString(*String);
          else
            Writer.WriteName(KindInteger).WriteInteger(std::get<std::int32_t>(Stored.Data));
          Writer.WriteEndObject();
        }
        Writer.WriteEndObject();
      }
      Writer.WriteEndObject();
    }
    Writer.WriteEndObject();
    Writer.Close();
  }
  // A new private file beside the old one, then put in its place in one step.
  const std::string Folder = ExtractFileDir(FileName);
  std::error_code Error;
  if (!Folder.empty()) std::filesystem::create_directories(Folder, Error);
  // For a bare file name Folder is empty and Error is still clear, so this check passes.
  if (Error) throw Sys::EInOutError(Error.message() + ": " + Folder);
  // The process number keeps two running programs from sharing a temporary name. Staying in the
  // target's folder keeps the rename within one file system.
  const std::string Temporary = FileName + ".new-" + std::to_string(::getpid());
  ::unlink(Temporary.c_str());
  WriteNewPrivateFile(Temporary, Text.DataString());
  std::filesystem::rename(Temporary, FileName, Error);
  // Error keeps the rename's own code, so removing the temporary file first does not change the
  // message.
  if (Error) {
    ::unlink(Temporary.c_str());
    throw Sys::EInOutError(Error.message() + ": " + FileName);
  }
}

void TMemoryRegistry::LoadFromFile(const std::string& FileName) {
  // Everything is gathered here first; an exception on the way leaves the held keys as they were.
  std::map<TRegRoot, TKeys> Roots;
  std::error_code Error;
  if (std::filesystem::exists(FileName, Error)) {
    Sys::TFileStream File(FileName, Sys::TFileMode::fmOpenRead);
    std::string Text(static_cast<std::size_t>(File.Size()), '\0');
    File.ReadBuffer(Text.data(), static_cast<std::int64_t>(Text.size()));
    std::unique_ptr<Trelk::TJElement> Document;
    // Just the parser's exceptions become the damaged-file error; a failure to open or read the
    // file passes through as it is.
    try {
      Document = Trelk::TJElement::Parse(Text);
    } catch (const std::exception& E) {
      RaiseBadFile(FileName, E.what());
    }
    if (!Document->IsObject()) RaiseBadFile(FileName, "no object");
    for (const Trelk::TJMember& RootMember : Document->AsObject()) {
      const std::optional<TRegRoot> Root = ParseRoot(RootMember.Name());
      if (!Root || !RootMember.Value().IsObject()) RaiseBadFile(FileName, "unknown root \"" + RootMember.Name() + "\"");
      TKeys& Keys = Roots[*Root];
      for (const Trelk::TJMember& KeyMember : RootMember.Value().AsObject()) {
        if (!KeyMember.Value().IsObject()) RaiseBadFile(FileName, "key \"" + KeyMember.Name() + "\" is no object");
        // Names that differ only in case or outer backslashes meet in one key. Their values are
        // merged, and for the same value name the later one wins.
        TValues& Values = Keys[std::string(NormalizeKey(KeyMember.Name()))];
        for (const Trelk::TJMember& ValueMember : KeyMember.Value().AsObject())
          Values.insert_or_assign(ValueMember.Name(), ParseValue(ValueMember.Value(), FileName));
      }
    }
  }
  // Reading and parsing touch local data only, so the lock is needed just for the swap. Denied
  // prefixes and recorded broadcasts are not part of the file and stay.
  std::lock_guard Guard(FLock);
  FRoots = std::move(Roots);
}

// The body uses the member because the parameter has been moved from. A damaged file makes
// construction fail, so no later save can overwrite it with an empty registry.
TFileRegistry::TFileRegistry(std::string FileName) : FFileName(std::move(FileName)) { FStore.LoadFromFile(FFileName); }

// Reads take the store's lock but not FSaveLock, so they do not wait for a file being written.
bool TFileRegistry::KeyExists(TRegRoot Root, std::string_view Key) const { return FStore.KeyExists(Root, Key); }

std::optional<std::string> TFileRegistry::ReadString(TRegRoot Root, std::string_view Key, std::string_view Name) const {
  return FStore.ReadString(Root, Key, Name);
}

bool TFileRegistry::ValueExists(TRegRoot Root, std::string_view Key, std::string_view Name) const {
  return FStore.ValueExists(Root, Key, Name);
}

bool TFileRegistry::WriteString(TRegRoot Root, std::string_view Key, std::string_view Name, std::string_view Value,
                                TRegStringKind Kind) {
  // Covers both the change and its save, so an older state cannot be written over a newer one. The
  // order is FSaveLock first, then the store's own lock inside each call.
  std::lock_guard Guard(FSaveLock);
  if (!FStore.WriteString(Root, Key, Name, Value, Kind)) return false;
  FStore.SaveToFile(FFileName);
  return true;
}

bool TFileRegistry::WriteInteger(TRegRoot Root, std::string_view Key, std::string_view Name, std::int32_t Value) {
  std::lock_guard Guard(FSaveLock);
  if (!FStore.WriteInteger(Root, Key, Name, Value)) return false;
  FStore.SaveToFile(FFileName);
  return true;
}

bool TFileRegistry::DeleteValue(TRegRoot Root, std::string_view Key, std::string_view Name) {
  std::lock_guard Guard(FSaveLock);
  // Nothing was deleted, so the file is left untouched.
  if (!FStore.DeleteValue(Root, Key, Name)) return false;
  FStore.SaveToFile(FFileName);
  return true;
}

bool TFileRegistry::DeleteEmptyKey(TRegRoot Root, std::string_view Key) {
  std::lock_guard Guard(FSaveLock);
  if (!FStore.DeleteEmptyKey(Root, Key)) return false;
  FStore.SaveToFile(FFileName);
  return true;
}

void TFileRegistry::BroadcastSettingChange(std::string_view Area, int TimeoutMs) {
  FStore.BroadcastSettingChange(Area, TimeoutMs);
}

std::string RegistryFileName() {
  // The std::string supplies the closing zero that getenv needs and a string_view does not
  // promise. A variable that is set but empty counts as unset.
  if (const char* File = std::getenv(std::string(RegistryFileVariable).c_str()); File && *File) return File;
  return Sys::UserDataFolder() + "/zeth/registry.json";
}

IRegistry& Registry() { return *CurrentRegistry(); }

void SetRegistry(std::shared_ptr<IRegistry> Value) {
  // The old store goes with its last owner, so a reference obtained earlier from Registry() must
  // not be used after this unless someone still holds that store.
  CurrentRegistry() = Value ? std::move(Value) : std::make_shared<TMemoryRegistry>();
}

bool ReadRegString(TRegRoot Root, std::string_view Key, std::string_view Name, std::string& Value) {
  std::optional<std::string> Found = Registry().ReadString(Root, Key, Name);
  Value = Found ? std::move(*Found) : std::string();
  // Still correct after the move above: moving the text out does not empty the optional.
  return Found.has_value();
}

bool ReadRegString(std::string_view Key, std::string_view Name, std::string& Value) {
  // The second read runs only if the first finds nothing, and it sets Value afresh. An empty
  // string stored for the user counts as found and hides the machine's value.
  return ReadRegString(HKEY_CURRENT_USER, Key, Name, Value) || ReadRegString(HKEY_LOCAL_MACHINE, Key, Name, Value);
}

bool ReadRegStringLogged(TRegRoot Root, std::string_view Key, std::string_view Name, std::string& Value) {
  const auto& Logger = TLogManager::GetLogger();
  const std::string RootHex = RootText(Root);
  // The monitor needs a name: as a temporary it would end the section at once, and the result line
  // would not be indented. It also closes the section when the read throws.
  auto Section = Logger->Method("Reading string value: %s\\%s (%s)", LogArgs(Key, Name, RootHex));
  const bool Found = ReadRegString(Root, Key, Name, Value);
  Logger->Log("Returned value: %s", LogArgs(Value));
  return Found;
}

bool RegKeyExists(TRegRoot Root, std::string_view Key) { return Registry().KeyExists(Root, Key); }

bool RegValueExists(TRegRoot Root, std::string_view Key, std::string_view Name) {
  return Registry().ValueExists(Root, Key, Name);
}

void WriteRegString(TRegRoot Root, std::string_view Key, std::string_view Name, std::string_view Value) {
  const std::string RootHex = RootText(Root);
  TLogManager::GetLogger()->Log("Writing string value: %s\\%s : %s (%s)", LogArgs(Key, Name, Value, RootHex));
  Registry().WriteString(Root, Key, Name, Value, TRegStringKind::Plain);
}

void WriteRegInteger(TRegRoot Root, std::string_view Key, std::string_view Name, std::int32_t Value) {
  const std::string RootHex = RootText(Root);
  TLogManager::GetLogger()->Log("Writing Integer value: %s\\%s : %d (%s)", LogArgs(Key, Name, Value, RootHex));
  Registry().WriteInteger(Root, Key, Name, Value);
}

bool DeleteRegValue(TRegRoot Root, std::string_view Key, std::string_view Name) {
  const std::string RootHex = RootText(Root);
  // Logged before the attempt, so the line appears even when there is nothing to delete;
  // DeleteEmptyRegKey logs only after success.
  TLogManager::GetLogger()->Log("Deleting registry value: %s\\%s (%s)", LogArgs(Key, Name, RootHex));
  return Registry().DeleteValue(Root, Key, Name);
}

std::vector<std::string> MissingRegKeys(TRegRoot Root, std::string_view Key) {
  Key = NormalizeKey(Key);
  std::vector<std::string> Missing;
  // With only "Software" stored, "Software\Vendor\App" is tested at End 8, 15 and npos, giving
  // "Software\Vendor" and then the full key. At npos substr takes the whole key, and the return
  // comes before End + 1 is computed. An empty key gives an empty list.
  for (std::size_t End = Key.find('\\');; End = Key.find('\\', End + 1)) {
    const std::string_view Path = Key.substr(0, End);
    if (!Path.empty() && !RegKeyExists(Root, Path)) Missing.emplace_back(Path);
    if (End == std::string_view::npos) return Missing;
  }
}

bool DeleteEmptyRegKey(TRegRoot Root, std::string_view Key) {
  if (!Registry().DeleteEmptyKey(Root, Key)) return false;
  const std::string RootHex = RootText(Root);
  TLogManager::GetLogger()->Log("Deleted empty registry key: %s (%s)", LogArgs(Key, RootHex));
  return true;
}

}  // namespace Pelk
