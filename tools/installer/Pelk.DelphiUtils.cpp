/*
 * Gives the installer its view of the installed IDEs and changes their settings: folders, library
 * paths, registered packages and the system PATH. TDelphiInfo owns one object per IDE version, and
 * each of these owns one object per platform, which asks its owner for the version, root folder
 * and registry keys. Most answers are read afresh from the registry, while the default bpl folder
 * is cached because finding it can mean running MSBuild. Path settings are ";" lists that are read
 * whole, merged or reduced, and written back whole. Nothing here locks that sequence, so two
 * writers at the same time can lose each other's changes.
 */
#include "tools/installer/Pelk.DelphiUtils.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include "platform/Sys.Text.h"
#include "tools/installer/Pelk.CommandLine.h"
#include "tools/installer/Pelk.FileUtils.h"
#include "tools/installer/Pelk.Log.Manager.h"

namespace fs = std::filesystem;

namespace Pelk {

namespace {

constexpr std::string_view PathValueName = "PATH";
constexpr int BroadcastTimeoutMs = 5000;
constexpr std::string_view BdsCommonDirName = "BDSCOMMONDIR";

// Holds 10 until SetWindowsMajorVersion replaces it; being atomic, it can be read and set from
// different threads.
std::atomic<int> WindowsMajor{10};

using enum TDelphiPlatformType;
using enum TDelphiVersion;

std::string_view BoolText(bool Value) { return Value ? "True" : "False"; }

// The probe project: prints where the IDE's build rules put packages of the platform
// given on the command line.
constexpr std::string_view BplFolderProbeProject =
    R"xml(<Project xmlns="http://schemas.microsoft.com/developer/msbuild/2003"><ItemGroup></ItemGroup>)xml"
    R"xml(<Import Project="$(BDS)\Bin\CodeGear.Delphi.Targets" Condition="Exists('$(BDS)\Bin\CodeGear.Delphi.Targets')"/>)xml"
    R"xml(<PropertyGroup><Zeth_BplOutput Condition="'$(DCC_BplOutput)'!=''">$(DCC_BplOutput)</Zeth_BplOutput>)xml"
    R"xml(<Zeth_BplOutput Condition="'$(DCC_BplOutput)'==''">$(CBuilderBPLOutputPath)</Zeth_BplOutput></PropertyGroup>)xml"
    R"xml(<Target Name="BPLFOLDER"><Message Text="Folder:{$(Zeth_BplOutput)}"/></Target></Project>)xml";

// The text between "Folder:{" and the first "}" after it; "" when there is none.
std::string ParseBplFolderAnswer(std::string_view Output) {
  // In "Folder:{C:/Bpl}" the opening is 8 characters long and the "}" stands at 14, so 14 - 0 - 8
  // = 6 characters are returned. "Folder:{}" gives empty text, which callers treat like no answer.
  constexpr std::string_view Opening = "Folder:{";
  const std::size_t Start = Output.find(Opening);
  if (Start == std::string_view::npos) return {};
  const std::size_t Close = Output.find('}', Start);
  if (Close == std::string_view::npos || Close < Start + 2) return {};
  return std::string(Output.substr(Start + Opening.size(), Close - Start - Opening.size()));
}

// Binary mode keeps the line ends as they are in the file, so a caller that cuts out a line must
// deal with both "\r" and "\n".
std::string ReadTextFile(const std::string& FileName) {
  std::ifstream In(FileName, std::ios::binary);
  if (!In) throw Sys::EInOutError("Cannot open file \"" + FileName + "\"");
  std::ostringstream Text;
  Text << In.rdbuf();
  return Text.str();
}

// Entries are compared without regard to case but are not trimmed, unlike in PathListContains, so
// " C:\a" and "C:\a" count as different here.
bool ContainsText(const std::vector<std::string>& Entries, std::string_view Item) {
  return std::ranges::any_of(Entries, [Item](const std::string& E) { return Sys::SameText(E, Item); });
}

void AppendEntry(std::string& List, std::string_view Entry) {
  if (!List.empty()) List += ';';
  List += Entry;
}

// The executable of process Pid by its path and, where that is hidden, by its name.
bool ProcessMatches(const fs::path& ProcDir, std::string_view ExeName) {
  // The exe link of another user's process often cannot be read; only then is the name in comm
  // used.
  std::error_code Error;
  const fs::path Exe = fs::read_symlink(ProcDir / "exe", Error);
  if (!Error) return Sys::SameText(Exe.string(), ExeName) || Sys::SameText(Exe.filename().string(), ExeName);
  // Linux cuts the name in comm to 15 characters, so a longer ExeName could not match here;
  // "delphi32.exe" and "bds.exe" fit.
  std::ifstream Comm(ProcDir / "comm");
  std::string Name;
  return std::getline(Comm, Name) && Sys::SameText(Name, ExeName);
}

}  // namespace

// Empty text gives no entries, but otherwise empty entries are kept: "a;;b" gives three and "a;"
// gives two. The list functions rely on this to write back the parts of a user's list they do not
// change.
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

// The text of A is kept unchanged and new entries go to the end: "C:\a;C:\b" merged with
// "c:\B;C:\c" gives "C:\a;C:\b;C:\c". The spelling and the search order already in place therefore
// win.
std::string MergePathLists(std::string_view A, std::string_view B) {
  const std::vector<std::string> Existing = SplitPathList(A);
  std::string Result(A);
  for (const std::string& Entry : SplitPathList(B))
    if (!ContainsText(Existing, Entry)) AppendEntry(Result, Entry);
  return Result;
}

// Every entry of A that matches one of B is dropped, and the rest keep their order: "a;B;c" minus
// "b" gives "a;c".
std::string SubtractPathLists(std::string_view A, std::string_view B) {
  const std::vector<std::string> Removed = SplitPathList(B);
  std::string Result;
  // The flag records that an entry was written even if it was empty, so ";a" keeps its leading
  // separator.
  bool First = true;
  for (const std::string& Entry : SplitPathList(A)) {
    if (ContainsText(Removed, Entry)) continue;
    if (!First) Result += ';';
    Result += Entry;
    First = false;
  }
  return Result;
}

// Only the list's entries are trimmed; Item has to arrive trimmed, as both PATH functions below
// ensure.
bool PathListContains(std::string_view List, std::string_view Item) {
  return std::ranges::any_of(SplitPathList(List),
                             [Item](const std::string& E) { return Sys::SameText(Sys::Trim(E), Item); });
}

// A failed read is not reported, so a caller cannot tell a missing variable from an empty one.
std::string ReadEnvironmentValue(std::string_view Name, TRegRoot Root) {
  std::string Value;
  (void)ReadRegString(Root, EnvironmentKey, Name, Value);
  return Value;
}

void WriteEnvironmentValue(std::string_view Name, std::string_view Value) {
  IRegistry& Store = Registry();
  // The expandable kind keeps references such as %SystemRoot% in PATH working; written as a plain
  // string they would no longer be expanded.
  Store.WriteString(HKEY_LOCAL_MACHINE, EnvironmentKey, Name, Value, TRegStringKind::Expandable);
  // Without the broadcast, programs already running, such as the desktop shell, would not learn of
  // the new value and would go on passing the old one to the programs they start.
  Store.BroadcastSettingChange("Environment", BroadcastTimeoutMs);
}

void AddToWindowsPath(std::string_view Dir) {
  Dir = Sys::Trim(Dir);
  std::string Path = ReadEnvironmentValue(PathValueName, HKEY_LOCAL_MACHINE);
  // Returning here avoids a duplicate entry as well as a needless write and broadcast.
  if (PathListContains(Path, Dir)) return;
  // A list that already ends in ";" gets no second one, which would create an empty entry: "a;"
  // plus "b" gives "a;b".
  if (!Path.empty() && Path.back() != ';') Path += ';';
  Path += Dir;
  WriteEnvironmentValue(PathValueName, Path);
}

// Cuts the entry out of the original text instead of splitting and rejoining it, so the other
// entries keep their exact spelling and blanks. The search ends at the first match, and nothing is
// written when there is none.
void RemoveFromWindowsPath(std::string_view Dir) {
  Dir = Sys::Trim(Dir);
  std::string Path = ReadEnvironmentValue(PathValueName, HKEY_LOCAL_MACHINE);
  if (Path.empty()) return;  // no entries
  std::size_t Start = 0;
  for (;;) {
    const std::size_t Sep = Path.find(';', Start);
    const std::size_t End = Sep == std::string::npos ? Path.size() : Sep;
    // To remove "b" from "a;b;c", Start is 2 and End is 3, so two characters are erased from
    // position 1 and "a;c" remains.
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

int WindowsMajorVersion() noexcept { return WindowsMajor.load(); }

void SetWindowsMajorVersion(int Value) noexcept { WindowsMajor.store(Value); }

// The text is for a POSIX shell. The "." runs rsvars in the same shell, because its variables
// would be lost in a child process. After the cd, relative file names in MSBuildArguments are
// taken from the framework folder, so project names should be absolute.
std::string MSBuildBatchText(std::string_view RsvarsFile, std::string_view MSBuildArguments) {
  // rsvars.bat sets FrameworkDir; MSBuild is run from there, as the IDE's own tools do.
  return ". " + TCommandLine::QuoteArgument(RsvarsFile) + "\ncd \"$FrameworkDir\"\n./msbuild.exe " +
         std::string(MSBuildArguments) + "\n";
}

bool IsProcessRunning(std::string_view ExeName) {
  std::error_code Error;
  // If /proc cannot be opened, the iterator is already at its end and the answer is false.
  for (const fs::directory_entry& Entry : fs::directory_iterator("/proc", Error)) {
    const std::string Pid = Entry.path().filename().string();
    // Only the folders with purely numeric names stand for processes; the other entries of /proc
    // are skipped.
    if (Pid.empty() || !std::ranges::all_of(Pid, [](char C) { return C >= '0' && C <= '9'; })) continue;
    if (ProcessMatches(Entry.path(), ExeName)) return true;
  }
  return false;
}

// ---- TDelphiIDEPlatformInfo ----

TDelphiVersion TDelphiIDEPlatformInfo::IDEVersion() const noexcept { return FOwner.Version(); }

std::string TDelphiIDEPlatformInfo::PlatformId() const { return std::string(GetPlatformId(IDEVersion(), FPlat)); }

std::string TDelphiIDEPlatformInfo::LibDir() const {
  // Up to Delphi 2010 the library folder has no level for the platform, so the result is the same
  // for any platform.
  if (IDEVersion() <= d2010) return CombinePath(FOwner.RootDir(), "lib");
  return CombinePath(CombinePath(CombinePath(FOwner.RootDir(), "lib"), PlatformId()), "release");
}

std::string TDelphiIDEPlatformInfo::DebugLibDir() const {
  if (IDEVersion() <= d2010) return CombinePath(CombinePath(FOwner.RootDir(), "lib"), "debug");
  return CombinePath(CombinePath(CombinePath(FOwner.RootDir(), "lib"), PlatformId()), "debug");
}

// With a version suffix of 160, "Core" becomes "Core160.bpl" on Win32 and "bplCore160.dylib" on
// OSX32. Platforms outside the four cases give empty text, which callers must take as "no such
// file".
std::string TDelphiIDEPlatformInfo::BinaryPackageName(std::string_view BaseName) const {
  const std::string_view Suffix = PackageSuffixes[IDEVersion()];
  switch (FPlat) {
    case Win32:
    case Win64: return Sys::Format("%s%s.bpl", BaseName, Suffix);
    case OSX32: return Sys::Format("bpl%s%s.dylib", BaseName, Suffix);
    case Linux64: return Sys::Format("bpl%s%s.so", BaseName, Suffix);
    default: return {};
  }
}

// Says what the IDE version can do for the platform, not whether C++Builder is installed;
// IsCBuilderInstalled answers that. Win64, for example, falls under the default case and so needs
// XE3 or later.
bool TDelphiIDEPlatformInfo::SupportsCBuilder() const noexcept {
  const TDelphiVersion V = IDEVersion();
  if (V == d7) return false;
  switch (FPlat) {
    case Win32: return true;
    case iOSDevice64: return V >= dxe8;
    case Linux64: return false;
    default: return V >= dxe3;
  }
}

std::string TDelphiIDEPlatformInfo::StaticLibraryName(std::string_view PackageName) const {
  if (!SupportsCBuilder()) return {};
  switch (FPlat) {
    case Win32: return Sys::Format("%s.lib", PackageName);
    case Win64:
    case OSX32: return Sys::Format("%s.a", PackageName);
    // The simulator has no library name even in versions where SupportsCBuilder is true for it.
    case iOSSimulator: return {};
    // The "lib" prefix depends on the version: "Core" gives "Core.a" up to am1 and "libCore.a"
    // after it.
    default: return Sys::Format(IDEVersion() <= am1 ? "%s.a" : "lib%s.a", PackageName);
  }
}

std::vector<std::string> TDelphiIDEPlatformInfo::BinaryExtensions(bool IncludeCBuilder) const {
  std::vector<std::string> Masks{"*.dcu"};
  if (FPlat == iOSDevice32 || FPlat == Android || FPlat == iOSDevice64 || FPlat == Linux64) Masks.emplace_back("*.o");
  // Header masks need both the caller's wish and a platform that supports C++Builder, so passing
  // true is harmless elsewhere.
  if (IncludeCBuilder && SupportsCBuilder()) Masks.emplace_back("*.hpp");
  return Masks;
}

// These are the same four platforms for which BinaryPackageName gives a name, so a new package
// platform has to be considered in both places.
bool TDelphiIDEPlatformInfo::HasBpiFile() const noexcept {
  return FPlat == Win32 || FPlat == Win64 || FPlat == OSX32 || FPlat == Linux64;
}

// The folder is stored only after a successful lookup, so a call that throws leaves the cache
// empty and the next one tries again. A stored folder lasts until TDelphiInfo::Reset replaces the
// objects. The cache is not locked.
const std::string& TDelphiIDEPlatformInfo::DefaultBplOutputFolder() {
  if (!FDefaultBplOutputFolder.empty()) return FDefaultBplOutputFolder;
  const auto& Logger = TLogManager::GetLogger();
  auto Section = Logger->Method("Retrieving Default Bpl Output Folder for %s, %s",
                                LogArgs(IDEDisplayNames[IDEVersion()], PlatformId()));
  std::string Folder;
  if (IDEVersion() == d7) {
    Folder = CombinePath(FOwner.RootDir(), "Projects/Bpl");
  } else if (IDEVersion() <= d2010) {
    Folder = CombinePath(FOwner.BdsCommonDir(), "Bpl");
  } else {
    // Later versions may set the folder per platform in their build rules, so MSBuild itself is
    // asked to evaluate them.
    Folder = QueryMSBuildBplFolder(FPlat);
    if (Folder.empty() && FPlat != Win32) {
      // When the platform has no folder of its own, the Win32 folder is used with a subfolder
      // named by BuildName(). Win32 itself has no such fallback and ends in the exception.
      Folder = QueryMSBuildBplFolder(Win32);
      if (!Folder.empty()) Folder = CombinePath(Folder, BuildName());
    }
    if (Folder.empty()) {
      Logger->Log("Could not retrieve bpl default output directory");
      throw EBplOutputFolderNotFound();
    }
  }
  FDefaultBplOutputFolder = std::move(Folder);
  return FDefaultBplOutputFolder;
}

std::string TDelphiIDEPlatformInfo::QueryMSBuildBplFolder(TDelphiPlatformType Plat) const {
  std::string Arguments =
      "/target:BPLFOLDER /p:Platform=" + TCommandLine::QuoteArgument(GetPlatformId(IDEVersion(), Plat));
  std::string CommonDir;
  // A value set in the IDE's own environment settings is passed as a command-line property, which
  // in MSBuild takes precedence over the variable set by rsvars.bat.
  if (ReadRegString(FOwner.IDEBaseKey("Environment Variables"), BdsCommonDirName, CommonDir))
    Arguments += " /p:BDSCOMMONDIR=" + TCommandLine::QuoteArgument(CommonDir);
  // The project's name is left as "$1" in the batch text and supplied when the batch is run.
  const TBatchFile Batch(MSBuildBatchText(FOwner.RsvarsFile(), "\"$1\" " + Arguments));
  const TTempFile Project(".msbuild", BplFolderProbeProject);
  const std::string Output = Batch.Run(TCommandLine::QuoteArgument(Project.FileName()));
  return ParseBplFolderAnswer(Output);
}

// Versions up to XE keep one set of paths for the IDE, and later ones have a subkey per platform.
// Empty text means that there is no such setting, as for the C++ paths of Delphi 7, and
// WriteIDEPath then does nothing.
std::string TDelphiIDEPlatformInfo::IDEPathKey(TIDEPathType PathType) const {
  const TDelphiVersion V = IDEVersion();
  const std::string RegistryName(GetPlatformRegistryName(V, FPlat));
  switch (PathType) {
    case TIDEPathType::DelphiSearchPath:
    case TIDEPathType::DelphiBrowsingPath:
    case TIDEPathType::DebugDcuPath:
      return V <= dxe ? FOwner.IDEBaseKey("\\Library") : FOwner.IDEBaseKey("\\Library\\" + RegistryName);
    default:
      if (V == d7) return {};
      return V <= dxe ? FOwner.IDEBaseKey("C++\\Paths") : FOwner.IDEBaseKey("C++\\Paths\\" + RegistryName);
  }
}

std::string TDelphiIDEPlatformInfo::GetIDEPath(TIDEPathType PathType) const {
  const std::string Key = IDEPathKey(PathType);
  std::string Value;
  (void)ReadRegStringLogged(HKEY_CURRENT_USER, Key, PathTypeValueNames[PathType], Value);
  TLogManager::GetLogger()->Log("IDE Path %s read. Value: %s", LogArgs(PathTypeDisplayNames[PathType], Value));
  return Value;
}

void TDelphiIDEPlatformInfo::WriteIDEPath(TIDEPathType PathType, std::string_view Value) const {
  const std::string Key = IDEPathKey(PathType);
  // The key is not created when it is missing, so adding or removing a path for a platform the IDE
  // has not set up is silently skipped.
  if (Key.empty() || !RegKeyExists(HKEY_CURRENT_USER, Key)) return;
  WriteRegString(HKEY_CURRENT_USER, Key, PathTypeValueNames[PathType], Value);
}

// Running this twice with the same paths adds nothing the second time, because the merge skips
// entries already in the list.
void TDelphiIDEPlatformInfo::AddIDEPath(TIDEPathType PathType, std::string_view PathToAdd) const {
  WriteIDEPath(PathType, MergePathLists(GetIDEPath(PathType), PathToAdd));
}

// Entries are matched by their text, so pass the paths as they were spelled when added; only case
// may differ.
void TDelphiIDEPlatformInfo::RemoveIDEPath(TIDEPathType PathType, std::string_view PathToRemove) const {
  WriteIDEPath(PathType, SubtractPathLists(GetIDEPath(PathType), PathToRemove));
}

// ---- TDelphiIDEInfo ----

TDelphiIDEInfo::TDelphiIDEInfo(TDelphiVersion AVersion) : FVersion(AVersion) {
  // The loop index is cast to the platform, so the array's order must stay that of the
  // enumeration.
  for (std::size_t I = 0; I < DelphiPlatformCount; ++I)
    FPlats[I] = std::make_unique<TDelphiIDEPlatformInfo>(*this, static_cast<TDelphiPlatformType>(I));
}

std::string TDelphiIDEInfo::IDEBaseKey(std::string_view SubKey) const {
  const auto& Logger = TLogManager::GetLogger();
  auto Section = Logger->Method("Building IDE base registry key with subkey \"%s", LogArgs(SubKey));
  std::string Key(IDERegistryKeys[FVersion]);
  Logger->Log("Base key value: %s", LogArgs(Key));
  if (SubKey.empty()) return Key;
  // SubKey may come with or without its leading backslash; "\Library" and "Known Packages" are
  // both joined with exactly one.
  if (SubKey.front() != '\\') Key += '\\';
  Key += SubKey;
  Logger->Log("Base key with subkey value: %s", LogArgs(Key));
  return Key;
}

std::string TDelphiIDEInfo::RootDir() const {
  std::string Dir;
  (void)ReadRegString(IDEBaseKey(), "rootdir", Dir);
  while (Dir.size() > 1 && Dir.back() == '/') Dir.pop_back();
  return Dir;
}

std::string TDelphiIDEInfo::BinDir() const { return CombinePath(RootDir(), "bin"); }

std::string TDelphiIDEInfo::RsvarsFile() const { return CombinePath(BinDir(), "rsvars.bat"); }

std::string TDelphiIDEInfo::Dcc32File() const { return CombinePath(BinDir(), "dcc32.exe"); }

bool TDelphiIDEInfo::ReadBdsCommonDirValue(std::string& Value) const {
  return ReadRegString(IDEBaseKey("Environment Variables"), BdsCommonDirName, Value);
}

// The IDE's environment setting wins; only without it is the value taken from the text of
// rsvars.bat. That file must then exist, since ReadTextFile throws if it cannot be opened.
std::string TDelphiIDEInfo::BdsCommonDir() const {
  const auto& Logger = TLogManager::GetLogger();
  auto Section = Logger->Method("Retrieving BDS Common Dir");
  std::string Dir;
  if (!ReadBdsCommonDirValue(Dir)) {
    const std::string Text = ReadTextFile(RsvarsFile());
    const std::string Marker = std::string(BdsCommonDirName) + "=";
    // The search runs on an upper-case copy so that the case of the name does not matter, but the
    // value is cut from the original. In "@SET BDSCOMMONDIR=C:\Common" the marker is found at 5
    // and is 13 long, so the value starts at 18.
    const std::size_t At = Sys::UpperCase(Text).find(Marker);
    if (At == std::string::npos) throw EBdsCommonDirNotFound();
    Dir = Text.substr(At + Marker.size());
    // Cutting at "\r" and then at "\n" handles both kinds of line end; if neither is found, the
    // rest of the text is the value.
    Dir = Dir.substr(0, Dir.find('\r'));
    Dir = Dir.substr(0, Dir.find('\n'));
  }
  Logger->Log("BDS Common Dir retrieved: %s", LogArgs(Dir));
  return Dir;
}

bool TDelphiIDEInfo::IsPersonalityInstalled(std::string_view Personality) const {
  return RegValueExists(HKEY_LOCAL_MACHINE, IDEBaseKey("\\Personalities"), Personality);
}

bool TDelphiIDEInfo::IsDelphiInstalled() const {
  const auto& Logger = TLogManager::GetLogger();
  auto Section = Logger->Method("Checking if Delphi is installed");
  // Delphi 7 is recognised by its base key alone, while later versions must list the Delphi
  // personality, because the same IDE can be installed with C++Builder only.
  const bool Result =
      FVersion == d7 ? RegKeyExists(HKEY_LOCAL_MACHINE, IDEBaseKey()) : IsPersonalityInstalled("Delphi.Win32");
  Logger->Log("Result: %s", LogArgs(BoolText(Result)));
  return Result;
}

bool TDelphiIDEInfo::IsCBuilderInstalled() const {
  const auto& Logger = TLogManager::GetLogger();
  auto Section = Logger->Method("Checking if C++Builder is installed");
  const bool Result = FVersion != d7 && IsPersonalityInstalled("BCB");
  Logger->Log("Result: %s", LogArgs(BoolText(Result)));
  return Result;
}

bool TDelphiIDEInfo::IsIDERunning() const {
  const auto& Logger = TLogManager::GetLogger();
  auto Section = Logger->Method("Checking if IDE is running");
  // Versions after Delphi 7 share one program name, so a running IDE of another such version also
  // gives true.
  const bool Result = IsProcessRunning(FVersion == d7 ? "delphi32.exe" : "bds.exe");
  Logger->Log("Result: %s", LogArgs(BoolText(Result)));
  return Result;
}

bool TDelphiIDEInfo::IsAndroidSDKInstalled() const {
  std::string Sdk;
  (void)ReadRegStringLogged(HKEY_CURRENT_USER, IDEBaseKey("\\PlatformSDKs"), "Default_Android", Sdk);
  if (Sdk.empty()) return false;
  const std::string SdkKey = IDEBaseKey("\\PlatformSDKs\\" + Sdk);
  // Both tools must be recorded for the default SDK and exist on disk; a registry entry left
  // behind by a deleted SDK is not enough.
  for (const std::string_view Tool : {"SDKZipAlignPath", "SDKAdbPath"}) {
    std::string File;
    std::error_code Error;
    if (!ReadRegString(HKEY_CURRENT_USER, SdkKey, Tool, File) || !std::filesystem::is_regular_file(File, Error))
      return false;
  }
  return true;
}

bool TDelphiIDEInfo::IsLinux64SDKInstalled() const {
  std::string Sdk;
  (void)ReadRegStringLogged(HKEY_CURRENT_USER, IDEBaseKey("\\PlatformSDKs"), "Default_Linux64", Sdk);
  if (Sdk.empty()) return false;
  // Only the presence of the SystemRoot value is tested, not the folder it names.
  return RegValueExists(HKEY_CURRENT_USER, IDEBaseKey("\\PlatformSDKs\\" + Sdk), "SystemRoot");
}

void TDelphiIDEInfo::RegisterPackage(std::string_view FileName, std::string_view Description) const {
  auto Section = TLogManager::GetLogger()->Method("Registering package %s - %s", LogArgs(FileName, Description));
  if (FileName.empty()) return;
  // The file name is the name of the value and the description its data, so registering a package
  // again replaces the description instead of adding a second entry.
  WriteRegString(HKEY_CURRENT_USER, IDEBaseKey("Known Packages"), FileName,
                 Description.empty() ? std::string_view("(Untitled)") : Description);
}

// Needs the same file name that was registered, as the value is found by it. The result of the
// deletion is ignored, so a package that is not registered causes no error.
void TDelphiIDEInfo::UnregisterPackage(std::string_view FileName) const {
  auto Section = TLogManager::GetLogger()->Method("Unregistering package %s", LogArgs(FileName));
  if (FileName.empty()) return;
  (void)DeleteRegValue(HKEY_CURRENT_USER, IDEBaseKey("Known Packages"), FileName);
}

void TDelphiIDEInfo::ForceIDEUpdate() const {
  auto Section = TLogManager::GetLogger()->Method("Forcing IDE Update in registry");
  if (FVersion == d7) return;
  WriteRegString(HKEY_CURRENT_USER, IDEBaseKey("\\Globals"), "ForceEnvOptionsUpdate", "1");
}

// ---- TDelphiInfo ----

TDelphiInfo::TDelphiInfo() {
  for (std::size_t I = 0; I < DelphiVersionCount; ++I)
    FIDEs[I] = std::make_unique<TDelphiIDEInfo>(static_cast<TDelphiVersion>(I));
}

namespace {

// Created on first use, which C++ guarantees to happen once even with several threads. The owning
// pointer is returned by reference so that Reset can replace the object.
std::unique_ptr<TDelphiInfo>& DelphiInfoInstance() {
  static std::unique_ptr<TDelphiInfo> Instance = std::make_unique<TDelphiInfo>();
  return Instance;
}

}  // namespace

TDelphiInfo& TDelphiInfo::Instance() { return *DelphiInfoInstance(); }

// Drops the cached bpl folders with the old objects. References obtained earlier from Instance,
// and the IDE and platform objects reached through them, dangle afterwards and must be fetched
// again.
void TDelphiInfo::Reset() { DelphiInfoInstance() = std::make_unique<TDelphiInfo>(); }

}  // namespace Pelk
