#include "tools/installer/Pelk.DelphiUtils.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "platform/Sys.Text.h"

namespace fs = std::filesystem;

namespace Pelk {

namespace {

constexpr std::string_view PathValueName = "PATH";
constexpr int BroadcastTimeoutMs = 5000;

bool ContainsText(const std::vector<std::string>& Entries, std::string_view Item) {
  return std::ranges::any_of(Entries, [Item](const std::string& E) { return Sys::SameText(E, Item); });
}

void AppendEntry(std::string& List, std::string_view Entry) {
  if (!List.empty()) List += ';';
  List += Entry;
}

// The executable of process Pid by its path and, where that is hidden, by its name.
bool ProcessMatches(const fs::path& ProcDir, std::string_view ExeName) {
  std::error_code Error;
  const fs::path Exe = fs::read_symlink(ProcDir / "exe", Error);
  if (!Error) return Sys::SameText(Exe.string(), ExeName) || Sys::SameText(Exe.filename().string(), ExeName);
  std::ifstream Comm(ProcDir / "comm");
  std::string Name;
  return std::getline(Comm, Name) && Sys::SameText(Name, ExeName);
}

}  // namespace

std::vector<std::string> SplitPathList(std::string_view S) {
  std::vector<std::string> Entries;
  if (S.empty()) return Entries;
  for (;;) {
    const std::size_t Sep = S.find(';');
    Entries.emplace_back(S.substr(0, Sep));
    if (Sep == std::string_view::npos) return Entries;
    S.remove_prefix(Sep + 1);
  }
}

std::string MergePathLists(std::string_view A, std::string_view B) {
  const std::vector<std::string> Existing = SplitPathList(A);
  std::string Result(A);
  for (const std::string& Entry : SplitPathList(B))
    if (!ContainsText(Existing, Entry)) AppendEntry(Result, Entry);
  return Result;
}

std::string SubtractPathLists(std::string_view A, std::string_view B) {
  const std::vector<std::string> Removed = SplitPathList(B);
  std::string Result;
  bool First = true;
  for (const std::string& Entry : SplitPathList(A)) {
    if (ContainsText(Removed, Entry)) continue;
    if (!First) Result += ';';
    Result += Entry;
    First = false;
  }
  return Result;
}

bool PathListContains(std::string_view List, std::string_view Item) {
  return std::ranges::any_of(SplitPathList(List),
                             [Item](const std::string& E) { return Sys::SameText(Sys::Trim(E), Item); });
}

std::string ReadEnvironmentValue(std::string_view Name, TRegRoot Root) {
  std::string Value;
  (void)ReadRegString(Root, EnvironmentKey, Name, Value);
  return Value;
}

void WriteEnvironmentValue(std::string_view Name, std::string_view Value) {
  IRegistry& Store = Registry();
  Store.WriteString(HKEY_LOCAL_MACHINE, EnvironmentKey, Name, Value, TRegStringKind::Expandable);
  Store.BroadcastSettingChange("Environment", BroadcastTimeoutMs);
}

void AddToWindowsPath(std::string_view Dir) {
  Dir = Sys::Trim(Dir);
  std::string Path = ReadEnvironmentValue(PathValueName, HKEY_LOCAL_MACHINE);
  if (PathListContains(Path, Dir)) return;
  if (!Path.empty() && Path.back() != ';') Path += ';';
  Path += Dir;
  WriteEnvironmentValue(PathValueName, Path);
}

void RemoveFromWindowsPath(std::string_view Dir) {
  Dir = Sys::Trim(Dir);
  std::string Path = ReadEnvironmentValue(PathValueName, HKEY_LOCAL_MACHINE);
  if (Path.empty()) return;  // no entries
  std::size_t Start = 0;
  for (;;) {
    const std::size_t Sep = Path.find(';', Start);
    const std::size_t End = Sep == std::string::npos ? Path.size() : Sep;
    if (Sys::SameText(Sys::Trim(std::string_view(Path).substr(Start, End - Start)), Dir)) {
      // A later entry goes with the ";" in front of it; the first one alone.
      if (Start == 0)
        Path.erase(0, End);
      else
        Path.erase(Start - 1, End - Start + 1);
      WriteEnvironmentValue(PathValueName, Path);
      return;
    }
    if (Sep == std::string::npos) return;
    Start = Sep + 1;
  }
}

bool IsProcessRunning(std::string_view ExeName) {
  std::error_code Error;
  for (const fs::directory_entry& Entry : fs::directory_iterator("/proc", Error)) {
    const std::string Pid = Entry.path().filename().string();
    if (Pid.empty() || !std::ranges::all_of(Pid, [](char C) { return C >= '0' && C <= '9'; })) continue;
    if (ProcessMatches(Entry.path(), ExeName)) return true;
  }
  return false;
}

}  // namespace Pelk
