/*
 * Builds a throwaway machine for installer tests: IDE folders with shell scripts as compilers,
 * library source trees and an in-memory registry that describes both. The constructor swaps
 * process-wide state (registry, TMPDIR, IDE information, Windows version) and the destructor
 * resets it, so only one machine should live at a time. The project files written by AddLibrary
 * are what the scripts later read to learn output folders and required packages. Each script run
 * adds a line to a record that ToolCalls parses, while Snapshot and StateDifference show what an
 * installer run changed.
 */
#include "Pelk.StandInIDE.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "tools/installer/Pelk.CommandLine.h"
#include "tools/installer/Pelk.DelphiUtils.h"
#include "tools/installer/Pelk.Uninstaller.h"

namespace fs = std::filesystem;

namespace PelkTest {

namespace {

using namespace Pelk;
using enum TDelphiPlatformType;

// Running the tools fills these two folders, so Snapshot skips them; otherwise each build would
// show up as a change to the machine.
constexpr std::string_view RecordsFolder = "records";
constexpr std::string_view TempSubFolder = "tmp";

// The IDE folders have a space in their names, so paths must be quoted before they go into a shell
// script.
std::string Q(std::string_view Text) { return TCommandLine::QuoteArgument(Text); }

void WriteFile(const fs::path& File, std::string_view Text, bool Executable = false) {
  fs::create_directories(File.parent_path());
  std::ofstream(File, std::ios::binary | std::ios::trunc) << Text;
  if (Executable) fs::permissions(File, fs::perms::owner_all, fs::perm_options::add);
}

// The qualified name matters: a plain ReadFile would find this overload again, because a string
// converts to a path, and recurse without end.
std::string ReadFile(const fs::path& File) { return PelkTest::ReadFile(File.string()); }

// The body of the stand-in compilers. They take the command line of their real models,
// refuse a project that is missing, marked to fail (<name>.fail beside it) or that needs a
// package whose .dcp is not on the unit search path, and write what a real build writes.
constexpr std::string_view ToolBody = R"sh(
{ printf '%s\t%s' "$MODE" "$PWD"; for a in "$@"; do printf '\t%s' "$a"; done; printf '\n'; } >> "$CALLS"
set -f
project=; target=Build; config=Release; platform=Win32; unitpath=; bdscommon=$BDSCOMMONDIR
bpl=; dcp=; dcu=; suffix=; requires=
for a in "$@"; do
  case $MODE:$a in
    msbuild:/target:*) target=${a#/target:} ;;
    msbuild:/p:config=*) config=${a#/p:config=} ;;
    msbuild:/p:Platform=*) platform=${a#/p:Platform=} ;;
    msbuild:/p:UnitSearchPath=*) unitpath=${a#/p:UnitSearchPath=} ;;
    msbuild:/p:BDSCOMMONDIR=*) bdscommon=${a#/p:BDSCOMMONDIR=} ;;
    msbuild:/nologo|msbuild:/p:*) ;;
    dcc32:-DDEBUG*) config=Debug ;;
    dcc32:-DRELEASE*) config=Release ;;
    dcc32:-U*) unitpath=${a#-U} ;;
    dcc32:-LE*) bpl=${a#-LE} ;;
    dcc32:-LN*) dcp=${a#-LN} ;;
    dcc32:-N0*) dcu=${a#-N0} ;;
    dcc32:-NH*|dcc32:-NO*|dcc32:-NB*) ;;
    dcc32:-N*) dcu=${a#-N} ;;
    dcc32:-*) ;;
    *) project=$a ;;
  esac
done
echo "Stand-in $MODE for the IDE"
if [ "$target" = BPLFOLDER ]; then
  grep -q 'Target Name="BPLFOLDER"' "$project" || { echo "error: $project is no folder probe"; exit 3; }
  case $platform in
    Win32) echo "Folder:{$bdscommon/Bpl}" ;;
    Win64|OSX32) echo "Folder:{$bdscommon/Bpl/$platform}" ;;
    *) echo "Folder:{}" ;;
  esac
  exit 0
fi
[ -f "$project" ] || { echo "error: project not found: $project"; exit 1; }
dir=${project%/*}
base=${project##*/}
name=${base%.*}
[ -e "$dir/$name.fail" ] && { echo "$base(1): error E2003: failure requested by the test"; exit 1; }
expand() {
  s=$1
  while :; do
    case $s in
      *'$(Platform)'*) s=${s%%'$(Platform)'*}$platform${s#*'$(Platform)'} ;;
      *'$(Config)'*) s=${s%%'$(Config)'*}$config${s#*'$(Config)'} ;;
      *) break ;;
    esac
  done
  printf '%s' "$s"
}
value() { v=${1#*>}; printf '%s' "${v%%<*}"; }
while IFS= read -r line; do
  case $MODE:$line in
    msbuild:*'<DllSuffix>'*) suffix=$(value "$line") ;;
    msbuild:*'<DCC_BplOutput>'*) bpl=$dir/$(expand "$(value "$line")") ;;
    msbuild:*'<DCC_DcuOutput>'*) dcu=$dir/$(expand "$(value "$line")") ;;
    msbuild:*'<DCC_DcpOutput>'*) dcp=$dir/$(expand "$(value "$line")") ;;
    msbuild:*'<DCCReference Include="'*) r=${line#*Include=\"}; requires="$requires ${r%%.dcp*}" ;;
    dcc32:*'{$LIBSUFFIX '*) s=${line#*\'}; suffix=${s%%\'*} ;;
    dcc32:'requires '*) r=${line#requires }; r=${r%;}; requires=$(printf '%s' "$r" | tr ',' ' ') ;;
  esac
done < "$project"
for r in $requires; do
  found=
  IFS=';'
  for d in $unitpath; do [ -f "$d/$r.dcp" ] && found=1; done
  unset IFS
  [ -n "$found" ] || { echo "$base(1): Fatal: F1026 File not found: '$r.dcp'"; exit 1; }
done
mkdir -p "$dcu" "$dcp" || exit 1
echo unit > "$dcu/$name.Main.dcu"
echo dcp > "$dcp/$name.dcp"
pkg=
case $platform in
  Win32) pkg=$name$suffix.bpl; echo bpi > "$dcp/$name.bpi"; echo lib > "$dcp/$name.lib" ;;
  Win64) pkg=$name$suffix.bpl; echo bpi > "$dcp/$name.bpi"; echo lib > "$dcp/$name.a" ;;
  OSX32) pkg=bpl$name$suffix.dylib; echo bpi > "$dcp/$name.bpi"; echo lib > "$dcp/$name.a" ;;
  Linux64) pkg=bpl$name$suffix.so; echo bpi > "$dcp/$name.bpi"; echo lib > "$dcp/lib$name.a"; echo obj > "$dcu/$name.Main.o" ;;
  iOSSimulator) ;;
  *) echo lib > "$dcp/lib$name.a"; echo obj > "$dcu/$name.Main.o" ;;
esac
if [ -n "$pkg" ]; then
  mkdir -p "$bpl" || exit 1
  echo "package $name $config" > "$bpl/$pkg"
  case $platform in OSX32|Linux64) echo symbols > "$bpl/${pkg%.*}.rsm" ;; esac
fi
echo "Build succeeded: $name ($platform, $config)"
)sh";

// The packages a package project needs: the run-time library, the packages of the
// libraries it depends on, and, for a design-time package, the IDE's design-time package
// and the run-time packages of its own library.
std::vector<std::string> RequiredPackages(const TLibraryConfig& Library, const TPackageConfig& Package) {
  // The names end up as the .dcp files a script looks for. A package that is not Runtime returns
  // early, without the packages of other libraries: those are demanded by the run-time packages of
  // its own library.
  std::vector<std::string> Required{"rtl"};
  if (Package.PackageType() != TPackageType::Runtime) {
    Required.emplace_back("designide");
    for (const auto& Own : Library.Packages())
      if (Own->PackageType() == TPackageType::Runtime) Required.push_back(Own->PackageName());
    return Required;
  }
  for (const auto& Dependency : Library.Dependencies())
    for (const auto& Other : Dependency->Dependency().Packages())
      if (Other->PackageType() == TPackageType::Runtime) Required.push_back(Other->PackageName());
  return Required;
}

// The msbuild script reads this text line by line with shell patterns instead of an XML parser, so
// each element must stay on a line of its own with its tag spelled as here. It takes what lies
// between the first ">" and the next "<", replaces $(Platform) and $(Config), and puts the
// project's folder in front of the output folders.
std::string DprojText(TDelphiVersion Version, const TLibraryConfig& Library, const TPackageConfig& Package) {
  std::string Text = "<Project>\n  <PropertyGroup>\n";
  Text += "    <DllSuffix>" + std::string(PackageSuffixes[Version]) + "</DllSuffix>\n";
  Text += "    <DCC_BplOutput>" + Package.BplOutputDir() + "</DCC_BplOutput>\n";
  Text += "    <DCC_DcuOutput>" + Package.DcuOutputDir() + "</DCC_DcuOutput>\n";
  Text += "    <DCC_DcpOutput>" + Package.DcpOutputDir() + "</DCC_DcpOutput>\n";
  Text += "  </PropertyGroup>\n  <ItemGroup>\n";
  for (const std::string& Name : RequiredPackages(Library, Package))
    Text += "    <DCCReference Include=\"" + Name + ".dcp\"/>\n";
  return Text + "  </ItemGroup>\n</Project>\n";
}

// The dcc32 script takes the suffix from between the quotes and the packages from a line that
// begins with "requires ". That list must therefore start at column 0 and stay on one line:
// "requires rtl, designide;" gives the two names rtl and designide.
std::string DpkText(TDelphiVersion Version, const TLibraryConfig& Library, const TPackageConfig& Package) {
  std::string Requires;
  for (const std::string& Name : RequiredPackages(Library, Package)) Requires += (Requires.empty() ? "" : ", ") + Name;
  return "package " + Package.PackageName() + ";\n{$LIBSUFFIX '" + std::string(PackageSuffixes[Version]) +
         "'}\nrequires " + Requires + ";\ncontains " + Package.PackageName() + ".Main;\nend.\n";
}

// A file's content as a snapshot shows it: short text as it is, anything else by size and hash.
std::string ContentText(const std::string& Content) {
  // The cast makes bytes from 0x80 up count as text, so short UTF-8 files are shown as they are;
  // as signed values they would fall below the space. The hash used for other content is only
  // comparable within one run of the program.
  const bool Text = Content.size() <= 200 && std::ranges::all_of(Content, [](char C) {
                      return static_cast<unsigned char>(C) >= ' ' || C == '\n' || C == '\r' || C == '\t';
                    });
  if (Text) return Content;
  return "<" + std::to_string(Content.size()) + " bytes, hash " + std::to_string(std::hash<std::string>{}(Content)) +
         ">";
}

void SetValue(TMemoryRegistry& Registry, TRegRoot Root, const std::string& Key, std::string_view Name,
              std::string_view Value) {
  Registry.WriteString(Root, Key, Name, Value, TRegStringKind::Plain);
}

}  // namespace

TStandInMachine::TStandInMachine(std::string_view FolderName, TWebFramework WebFramework)
    : FRegistry(std::make_shared<TMemoryRegistry>()) {
  static std::atomic<int> Counter{0};
  // This must come before TMPDIR is changed below, since temp_directory_path reads it. Process id
  // and counter keep machines apart, and a folder left by an earlier process with the same id is
  // removed first.
  const fs::path Base =
      fs::temp_directory_path() / ("pelk-standin-" + std::to_string(::getpid()) + "-" + std::to_string(Counter++));
  fs::remove_all(Base);
  FFolder = (Base / std::string(FolderName)).string();
  fs::create_directories(fs::path(FFolder) / RecordsFolder);
  fs::create_directories(fs::path(FFolder) / TempSubFolder);
  // The flag tells an unset TMPDIR from an empty one, so the destructor can restore either. The
  // text is copied because the setenv below may invalidate the pointer.
  if (const char* Old = std::getenv("TMPDIR")) {
    FHadTempDir = true;
    FOldTempDir = Old;
  }
  ::setenv("TMPDIR", TempFolder().c_str(), 1);
  // TDelphiInfo is shared by the whole process, so it is reset whenever the registry behind it
  // changes, here and in the destructor.
  SetRegistry(FRegistry);
  TDelphiInfo::Reset();
  SetWindowsMajorVersion(10);
  // SetValue stores the Plain kind only, so this Expandable value is written directly.
  FRegistry->WriteString(HKEY_LOCAL_MACHINE, EnvironmentKey, "Path", "/usr/local/bin;/opt/tools",
                         TRegStringKind::Expandable);
  if (WebFramework == TWebFramework::Installed)
    SetValue(*FRegistry, HKEY_CURRENT_USER, std::string(WebComponentsKey), "Zeth Quillon Core",
             "Software\\Zethwerk\\Zeth Quillon");
}

TStandInMachine::~TStandInMachine() {
  SetRegistry(nullptr);
  TDelphiInfo::Reset();
  SetWindowsMajorVersion(10);
  if (FHadTempDir)
    ::setenv("TMPDIR", FOldTempDir.c_str(), 1);
  else
    ::unsetenv("TMPDIR");
  // The parent is the unique folder made by the constructor, with FolderName inside it. The
  // overload with an error code keeps a failed removal from throwing out of the destructor.
  std::error_code Error;
  fs::remove_all(fs::path(FFolder).parent_path(), Error);
}

std::string TStandInMachine::TempFolder() const { return (fs::path(FFolder) / TempSubFolder).string(); }

const TStandInIDE& TStandInMachine::AddIDE(TDelphiVersion Version, const TStandInIDEOptions& Options) {
  auto IDE = std::make_unique<TStandInIDE>();
  IDE->Version = Version;
  const fs::path Root = fs::path(FFolder) / ("IDE " + std::string(IDEDisplayNames[Version]));
  IDE->RootDir = Root.string();
  IDE->BdsCommonDir = (Root / "common").string();
  const fs::path Framework = Root / "framework";
  // The scripts of all IDEs on this machine append to this one file, so the order of calls across
  // IDEs is kept.
  const std::string Calls = (fs::path(FFolder) / RecordsFolder / "calls").string();

  // To a shell the first line is a comment that shows the common folder unquoted. The assignments
  // after it are quoted and exported, so a compiler started from the same shell finds BDSCOMMONDIR
  // in its environment.
  WriteFile(Root / "bin" / "rsvars.bat", "# BDSCOMMONDIR=" + IDE->BdsCommonDir + "\nBDS=" + Q(IDE->RootDir) +
                                             "; export BDS\nBDSCOMMONDIR=" + Q(IDE->BdsCommonDir) +
                                             "; export BDSCOMMONDIR\nFrameworkDir=" + Q(Framework.string()) +
                                             "; export FrameworkDir\n");
  const std::string Header = "#!/bin/sh\nCALLS=" + Q(Calls) + "\n";
  // Both tools share one script, and MODE decides which arguments and project lines it heeds. Only
  // msbuild reads a platform from its arguments, so dcc32 builds for Win32. A call is recorded
  // before any check, so failed builds are in the record too.
  WriteFile(Root / "bin" / "dcc32.exe", Header + "MODE=dcc32\n" + std::string(ToolBody), true);
  WriteFile(Framework / "msbuild.exe", Header + "MODE=msbuild\n" + std::string(ToolBody), true);

  // The run-time library's packages for every platform the IDE targets.
  const TDelphiIDEInfo& Info = TDelphiInfo::Instance().GetIDE(Version);
  for (std::size_t P = 0; P < DelphiPlatformCount; ++P) {
    const auto Plat = static_cast<TDelphiPlatformType>(P);
    if (!IDEPlatforms[Version].Contains(Plat)) continue;
    const std::string Id(GetPlatformId(Version, Plat));
    // Up to d2010 the library folders carry no platform name; later versions have
    // lib/<platform>/release and lib/<platform>/debug.
    const fs::path Release = Version <= TDelphiVersion::d2010 ? Root / "lib" : Root / "lib" / Id / "release";
    const fs::path Debug = Version <= TDelphiVersion::d2010 ? Root / "lib" / "debug" : Root / "lib" / Id / "debug";
    for (const fs::path& Lib : {Release, Debug}) {
      // Each generated project requires rtl, and the scripts look for its .dcp on the unit search
      // path. A build that is not given one of these folders stops with "File not found".
      WriteFile(Lib / "rtl.dcp", "rtl " + Id);
      // Design-time packages require designide, which these folders offer for Win32 only.
      if (Plat == Win32) WriteFile(Lib / "designide.dcp", "designide");
    }
  }
  if (Version == TDelphiVersion::d7) {
    fs::create_directories(Root / "Projects" / "Bpl");
  } else {
    // These are the folders the msbuild script names when asked for BPLFOLDER: Bpl itself for
    // Win32, and Bpl/Win64 or Bpl/OSX32 below it.
    fs::create_directories(fs::path(IDE->BdsCommonDir) / "Bpl" / "Win64");
    fs::create_directories(fs::path(IDE->BdsCommonDir) / "Bpl" / "OSX32");
  }
  WriteFile(Root / "sdk" / "android" / "zipalign", "zipalign");
  WriteFile(Root / "sdk" / "android" / "adb", "adb");

  // The registry as the IDE's installer leaves it.
  const std::string Base(IDERegistryKeys[Version]);
  // The stored value ends in a slash that IDE->RootDir lacks, so code that compares or joins the
  // two has to allow for it.
  SetValue(*FRegistry, HKEY_LOCAL_MACHINE, Base, "rootdir", IDE->RootDir + "/");
  if (Version != TDelphiVersion::d7) {
    SetValue(*FRegistry, HKEY_LOCAL_MACHINE, Base + "\\Personalities", "Delphi.Win32", "Delphi");
    if (Options.CBuilder) SetValue(*FRegistry, HKEY_LOCAL_MACHINE, Base + "\\Personalities", "BCB", "C++Builder");
  }
  SetValue(*FRegistry, HKEY_CURRENT_USER, Base + "\\Known Packages", "$(BDS)\\bin\\dclstd.bpl", "Standard Components");
  SetValue(*FRegistry, HKEY_CURRENT_USER, Base + "\\Globals", "PersonalityVersion", "1");
  // Without this value the common folder is named only in rsvars.bat, which lets a test cover both
  // sources.
  if (Options.BdsCommonDirInRegistry)
    SetValue(*FRegistry, HKEY_CURRENT_USER, Base + "\\Environment Variables", "BDSCOMMONDIR", IDE->BdsCommonDir);
  for (std::size_t P = 0; P < DelphiPlatformCount; ++P) {
    const auto Plat = static_cast<TDelphiPlatformType>(P);
    if (!IDEPlatforms[Version].Contains(Plat)) continue;
    const TDelphiIDEPlatformInfo& PlatInfo = Info.Plats(Plat);
    const std::string Library = PlatInfo.IDEPathKey(TIDEPathType::DelphiSearchPath);
    SetValue(*FRegistry, HKEY_CURRENT_USER, Library, "Search Path",
             "$(BDSLIB)\\$(Platform)\\release;$(BDSUSERDIR)\\Imports");
    SetValue(*FRegistry, HKEY_CURRENT_USER, Library, "Browsing Path", "$(BDS)\\source\\rtl\\common");
    SetValue(*FRegistry, HKEY_CURRENT_USER, Library, "Debug DCU Path", "$(BDSLIB)\\$(Platform)\\debug");
    // The C++ paths need both the option and a platform that supports C++Builder; the Delphi paths
    // above are written in either case.
    if (!Options.CBuilder || !PlatInfo.SupportsCBuilder()) continue;
    const std::string Cpp = PlatInfo.IDEPathKey(TIDEPathType::CppLibraryPath);
    SetValue(*FRegistry, HKEY_CURRENT_USER, Cpp, "LibraryPath", "$(BDSLIB)\\$(Platform)\\release");
    SetValue(*FRegistry, HKEY_CURRENT_USER, Cpp, "IncludePath", "$(BDS)\\include");
    SetValue(*FRegistry, HKEY_CURRENT_USER, Cpp, "BrowsingPath", "$(BDS)\\source\\cpprtl");
  }
  const std::string Sdks = Base + "\\PlatformSDKs";
  // The default names the subkey that holds the SDK's details, so both strings must match. The
  // option has no effect for an IDE version that does not target the platform; the same holds for
  // Linux64 below.
  if (Options.AndroidSDK && IDEPlatforms[Version].Contains(Android)) {
    SetValue(*FRegistry, HKEY_CURRENT_USER, Sdks, "Default_Android", "AndroidSDK 25");
    SetValue(*FRegistry, HKEY_CURRENT_USER, Sdks + "\\AndroidSDK 25", "SDKZipAlignPath",
             (Root / "sdk" / "android" / "zipalign").string());
    SetValue(*FRegistry, HKEY_CURRENT_USER, Sdks + "\\AndroidSDK 25", "SDKAdbPath",
             (Root / "sdk" / "android" / "adb").string());
  }
  if (Options.Linux64SDK && IDEPlatforms[Version].Contains(Linux64)) {
    SetValue(*FRegistry, HKEY_CURRENT_USER, Sdks, "Default_Linux64", "ubuntu16.04.sdk");
    SetValue(*FRegistry, HKEY_CURRENT_USER, Sdks + "\\ubuntu16.04.sdk", "SystemRoot",
             (Root / "sdk" / "linux").string());
  }
  // The IDE lives on the heap, so the returned reference stays valid when FIDEs grows.
  FIDEs.push_back(std::move(IDE));
  return *FIDEs.back();
}

std::string TStandInMachine::AddLibrary(const TLibraryConfig& Library, std::string_view SubFolder) {
  const fs::path Root = fs::path(FFolder) / (SubFolder.empty() ? Library.GetDisplayName() : std::string(SubFolder));
  WriteFile(Root / "setup" / "readme.txt", "Run the installer from here.");
  // Each source folder gets a unit, a form and a resource file named after its last part:
  // Source/Core would hold Core.Main.pas, Core.Main.dfm and Core.res.
  for (const std::string& Folder : SplitPathList(MergePathLists(Library.BrowsingPath(), Library.ExtraSearchPath()))) {
    const std::string Unit = fs::path(Folder).filename().string();
    WriteFile(Root / Folder / (Unit + ".Main.pas"), "unit " + Unit + ".Main;");
    WriteFile(Root / Folder / (Unit + ".Main.dfm"), "object Form: TForm end");
    WriteFile(Root / Folder / (Unit + ".res"), "resources");
  }
  for (std::size_t V = 0; V < DelphiVersionCount; ++V) {
    const auto Version = static_cast<TDelphiVersion>(V);
    if (!Library.SupportedVersions().Contains(Version)) continue;
    for (const auto& Package : Library.Packages()) {
      const fs::path Project = Package->PackageFileName(Version, Root.string());
      // Versions after d7 get a project file and those before d2010 a .dpk, so the versions
      // between them have both, and d7 has the .dpk alone.
      if (Version != TDelphiVersion::d7) WriteFile(Project, DprojText(Version, Library, *Package));
      if (Version < TDelphiVersion::d2010)
        WriteFile(fs::path(Project).replace_extension(".dpk"), DpkText(Version, Library, *Package));
    }
  }
  const std::string Key = Library.InstallRegistryKey();
  SetValue(*FRegistry, HKEY_CURRENT_USER, Key, "InstallDir", Root.string());
  SetValue(*FRegistry, HKEY_CURRENT_USER, Key, "Version", Library.Version().ToString());
  return Root.string();
}

std::string TStandInMachine::MakeCompilationFail(const TLibraryConfig& Library, std::string_view PackageName,
                                                 TDelphiVersion Version) const {
  // The script refuses a project when a .fail file with the same base name lies beside it. The
  // package object serves only to work out the project's path, and the library's InstallInfo must
  // already point at the folder AddLibrary filled. Deleting the returned file lets the package
  // compile again.
  const fs::path Marker = fs::path(TPackageConfig(std::string(PackageName), TPackageType::Runtime)
                                       .PackageFileName(Version, Library.InstallInfo().RootDir))
                              .replace_extension(".fail");
  WriteFile(Marker, "");
  return Marker.string();
}

std::vector<std::vector<std::string>> TStandInMachine::ToolCalls() const {
  std::vector<std::vector<std::string>> Calls;
  // Before the first tool run the record does not exist; ReadFile then returns empty text and the
  // result has no calls.
  std::istringstream Lines(ReadFile(fs::path(FFolder) / RecordsFolder / "calls"));
  for (std::string Line; std::getline(Lines, Line);) {
    std::vector<std::string>& Call = Calls.emplace_back();
    std::size_t Start = 0;
    // Fields are split at tabs, so arguments keep their spaces: mode first, then the working
    // folder, then the arguments. The push after the loop adds the last field, even when it is
    // empty.
    for (std::size_t Tab; (Tab = Line.find('\t', Start)) != std::string::npos; Start = Tab + 1)
      Call.push_back(Line.substr(Start, Tab - Start));
    Call.push_back(Line.substr(Start));
  }
  return Calls;
}

std::vector<std::string> TStandInMachine::Snapshot() const {
  std::vector<std::string> Lines;
  const fs::path Root(FFolder);
  for (auto It = fs::recursive_directory_iterator(Root); It != fs::recursive_directory_iterator(); ++It) {
    const fs::path Relative = It->path().lexically_relative(Root);
    if (Relative == RecordsFolder || Relative == TempSubFolder) {
      It.disable_recursion_pending();
      continue;
    }
    // Links are tested first because is_directory follows them and would report a link to a folder
    // as a folder.
    if (It->is_symlink())
      Lines.push_back("link " + Relative.string() + " -> " + fs::read_symlink(It->path()).string());
    else if (It->is_directory())
      Lines.push_back("dir  " + Relative.string());
    else
      Lines.push_back("file " + Relative.string() + " = " + ContentText(ReadFile(It->path())));
  }
  // Directory iteration has no fixed order, so the file lines are sorted; the registry lines
  // follow in the order of Dump.
  std::sort(Lines.begin(), Lines.end());
  // ForceEnvOptionsUpdate is left out, so writing it does not count as a change.
  for (std::string& Line : FRegistry->Dump())
    if (Line.find(" : ForceEnvOptionsUpdate = ") == std::string::npos) Lines.push_back(std::move(Line));
  return Lines;
}

// A file that cannot be opened gives empty text, the same as an empty file.
std::string ReadFile(const std::string& File) {
  std::ifstream In(File, std::ios::binary);
  std::ostringstream Text;
  Text << In.rdbuf();
  return Text.str();
}

void WriteFile(const std::string& File, std::string_view Text) { WriteFile(fs::path(File), Text, false); }

std::vector<std::string> StateDifference(const std::vector<std::string>& Before,
                                         const std::vector<std::string>& After) {
  std::vector<std::string> Difference;
  // Lines are compared whole, so a changed file appears twice, with its new content under "+" and
  // its old content under "-". All additions come before the removals.
  for (const std::string& Line : After)
    if (std::find(Before.begin(), Before.end(), Line) == Before.end()) Difference.push_back("+ " + Line);
  for (const std::string& Line : Before)
    if (std::find(After.begin(), After.end(), Line) == After.end()) Difference.push_back("- " + Line);
  return Difference;
}

}  // namespace PelkTest
