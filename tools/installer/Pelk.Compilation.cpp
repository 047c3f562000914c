/*
 * Compiles Delphi projects by turning a settings object into compiler parameters and running them
 * through a temporary shell script. CreateCompilationSettings picks the kind of settings by IDE
 * version and fills in the search path from the library and its dependencies. CompileProject then
 * looks at the dynamic type of the settings to choose between MSBuild and the dcc32 compiler. Each
 * of these two has a function that only builds the parameter text and a Build that runs it; a
 * failing compiler surfaces as the exception raised by the command-line runner.
 */
#include "tools/installer/Pelk.Compilation.h"

#include <filesystem>
#include <system_error>

#include "platform/Sys.Text.h"
#include "tools/installer/Pelk.CommandLine.h"
#include "tools/installer/Pelk.DelphiUtils.h"
#include "tools/installer/Pelk.FileUtils.h"
#include "tools/installer/Pelk.Log.Manager.h"

namespace Pelk {

namespace {

using TCL = TCommandLine;

// Passed first and unchanged on each dcc32 run. An entry becomes one quoted word, so the
// semicolons and dollar signs in it reach the compiler instead of the shell.
constexpr std::string_view Dcc32FixedSwitches[] = {
    "-$A+",
    "-$B-",
    "-$C+",
    "-$D+",
    "-$G+",
    "-$H+",
    "-$I+",
    "-$J-",
    "-$K-",
    "-$L+",
    "-$M-",
    "-$N+",
    "-$O+",
    "-$P+",
    "-$Q-",
    "-$R-",
    "-$S-",
    "-$T-",
    "-$U-",
    "-$V+",
    "-$W-",
    "-$X+",
    "-$YD",
    "-$Z1",
    "-$M16384,1048576",
    "-K4194304",
    "-cg",
    "-AWinTypes=Windows;WinProcs=Windows;DbiTypes=BDE;DbiProcs=BDE;DbiErrs=BDE;",
    "-Q"};

// Ignores case. Any other configuration name, also a custom one, counts as not Debug.
bool IsDebug(std::string_view Config) { return Sys::SameText(Config, "Debug"); }

// The IDE's library folders for the configuration: the debug ones first for Debug.
std::string LibraryFolders(const TDelphiIDEPlatformInfo& Plat, std::string_view Config) {
  return IsDebug(Config) ? Plat.DebugLibDir() + ";" + Plat.LibDir() : Plat.LibDir();
}

// Adds a separator and the text, or nothing for null: "RELEASE" with "A;B" becomes "RELEASE;A;B".
// The separator is added whatever List holds, so List should already have an entry.
void AppendList(std::string& List, const Nullable<std::string>& More) {
  if (More.HasValue()) List.append(";").append(More.Value());
}

// Null means that the output folder is not set, and nothing is made. Missing parent folders are
// created too, and a folder that already exists is no error.
void CreateFolder(const std::string& ProjectFolder, const Nullable<std::string>& Dir) {
  if (Dir.IsNull()) return;
  const std::string Folder = CombinePath(ProjectFolder, Dir.Value());
  std::error_code Error;
  std::filesystem::create_directories(Folder, Error);
  if (Error) throw Sys::EInOutError(Error.message() + ": " + Folder);
}

// The unit output folders of Lib's packages under its root folder (and, on Linux64, their
// package folders), merged into Path.
void MergePackageFolders(std::string& Path, const TLibraryConfig& Lib, TDelphiVersion Version, std::string_view AConfig,
                         TDelphiPlatformType APlatform) {
  // The package file names are expanded against this root, and only their folders go into Path.
  // MergePathLists is used instead of AppendList because Path is empty on the first round and
  // would otherwise begin with ";".
  const std::string Root = Lib.InstallInfo().RootDir;
  for (const auto& Package : Lib.Packages()) {
    Path = MergePathLists(Path, ExtractFileDir(Package->ExpandedDcpFileName(Version, APlatform, Root, AConfig)));
    if (APlatform == TDelphiPlatformType::Linux64)
      Path = MergePathLists(Path, ExtractFileDir(Package->BinaryPackageFileName(Version, APlatform, Root)));
  }
}

}  // namespace

// ---- MSBuild ----

std::string TBuildToolCompiler::BuildMsBuildParameters(TDelphiVersion Version, const TCompilationSettings& Settings) {
  const auto& Logger = TLogManager::GetLogger();
  auto Section = Logger->Method("Building MSBuild command line parameters");
  std::string Config;
  if (Settings.TargetConfig().HasValue()) {
    Config = Settings.TargetConfig().Value();
  } else {
    // A missing configuration is filled in here, so the code below can use Config without
    // checking; the dcc32 side has no such default.
    Config = "RELEASE";
    Logger->Log("TargetConfig not specified. Using \"%s\" as default target config", LogArgs(Config));
  }
  const std::string_view Target = Settings.BuildMode() == TBuildMode::Compile ? "Make" : "Build";
  const auto& Plat = TDelphiInfo::Instance().GetIDE(Version).Plats(Settings.TargetPlatform());

  // Left empty when the project's own settings apply and there is no extra path; the three path
  // properties are then not passed at all. Otherwise the extra path comes last, behind the
  // project's path or the library folders.
  std::string UnitPath;
  if (Settings.SearchPathMode() == TSearchPathMode::ProjectSettings) {
    if (Settings.ExtraSearchPath().HasValue()) UnitPath = "$(UnitSearchPath);" + Settings.ExtraSearchPath().Value();
  } else {
    UnitPath = LibraryFolders(Plat, Config);
    AppendList(UnitPath, Settings.ExtraSearchPath());
  }

  // The text starts with a space and each later piece brings its own, so pieces can be appended in
  // any number.
  std::string Params = Sys::Format(" /target:%s /nologo /p:config=%s /p:Platform=%s", Target,
                                   TCL::QuoteArgument(Config), TCL::QuoteArgument(Plat.BuildName()));
  if (!UnitPath.empty()) {
    // Quoting is essential here: unquoted, the shell would take "$(UnitSearchPath)" for a command
    // to run and ";" for the end of the command.
    const std::string Quoted = TCL::QuoteArgument(UnitPath);
    Params += " /p:UnitSearchPath=" + Quoted + " /p:IncludePath=" + Quoted + " /p:ILINK_LibraryPath=" + Quoted;
  }
  if (Settings.Defines().HasValue()) {
    std::string Defines = Settings.Defines().Value();
    // Only the two standard configurations add their name as a symbol. "Debug" with the defines
    // "FOO" gives "DEBUG;FOO;$(DCC_Define)"; a configuration named "Beta" gives
    // "FOO;$(DCC_Define)". Without defines in the settings the property is not passed and no
    // symbol is added.
    if (Sys::SameText(Config, "Release") || IsDebug(Config)) Defines = Sys::UpperCase(Config) + ";" + Defines;
    Params += " /p:DCC_Define=" + TCL::QuoteArgument(Defines + ";$(DCC_Define)") + " ";
  }
  if (Settings.WarningsAsErrors().ValueOrDefault(false)) Params += " /p:DCC_Warnings=" + TCL::QuoteArgument("error");
  Logger->Log(Params);
  return Params;
}

void TBuildToolCompiler::Build(std::string_view ProjectFile, TDelphiVersion Version,
                               const TBuildToolCompilationSettings& Settings) {
  auto Section = TLogManager::GetLogger()->Method("Compiling Delphi project using MSBuild: %s", LogArgs(ProjectFile));
  // The quoted "$@" hands the script's arguments on as separate words, so a project path with
  // spaces stays whole. Batch is a named local because its file must exist until Run returns.
  const TBatchFile Batch(MSBuildBatchText(TDelphiInfo::Instance().GetIDE(Version).RsvarsFile(), "\"$@\""));
  (void)Batch.Run(TCL::QuoteArgument(ProjectFile) + " " + BuildMsBuildParameters(Version, Settings));
}

void TBuildToolCompiler::Build(std::string_view ProjectFile, TDelphiVersion Version) {
  Build(ProjectFile, Version, TBuildToolCompilationSettings());
}

// ---- dcc32 ----

std::string TDcc32Compiler::BuildDcc32Parameters(TDelphiVersion Version, const TDCC32CompilationSettings& Settings) {
  const auto& IDE = TDelphiInfo::Instance().GetIDE(Version);
  // Every item is one quoted word: "$", ";" and "^" in the switches are the compiler's.
  std::string Params;
  // Each word ends with a space, so the next can follow directly, and the finished text ends with
  // one as well.
  const auto Item = [&Params](std::string_view Text) { Params.append(TCL::QuoteArgument(Text)).append(" "); };
  // Switch and value are joined before quoting, because the compiler expects them in one word:
  // "-D" and "DEBUG;FOO" become '-DDEBUG;FOO'.
  const auto Quoted = [&Item](std::string_view Switch, std::string_view Value) {
    Item(std::string(Switch).append(Value));
  };

  for (const std::string_view Switch : Dcc32FixedSwitches) Item(Switch);
  if (Settings.BuildMode() == TBuildMode::BuildAll) Item("-B");
  // TargetConfig must be set for this compiler, since its value is read without a check. A
  // configuration other than Debug compiles with RELEASE.
  std::string Defines = IsDebug(Settings.TargetConfig().Value()) ? "DEBUG" : "RELEASE";
  AppendList(Defines, Settings.Defines());
  Quoted("-D", Defines);
  Item(Settings.WarningsAsErrors().ValueOrDefault(false) ? "-W^" : "-W+");
  Item("-H+");

  // The Win32 folders are used whatever target platform the settings name.
  const auto& Win32 = IDE.Plats(TDelphiPlatformType::Win32);
  std::string UnitPath = Settings.SearchPathMode() == TSearchPathMode::ProjectSettings
                             ? Win32.GetIDEPath(TIDEPathType::DelphiSearchPath)
                             : LibraryFolders(Win32, Settings.TargetConfig().Value());
  // For d7 the "$(DELPHI)" in the path is replaced by the IDE's root folder here; other versions
  // keep the path as it is. This must come before the switches below copy UnitPath.
  if (Version == TDelphiVersion::d7) UnitPath = Sys::ReplaceText(UnitPath, "$(DELPHI)", IDE.RootDir());
  AppendList(UnitPath, Settings.ExtraSearchPath());
  // The same list serves all four switches, so a folder added to UnitPath is searched for each
  // kind of file they cover.
  for (const std::string_view Switch : {"-U", "-O", "-I", "-R"}) Quoted(Switch, UnitPath);

  if (Settings.BplOutputDir().HasValue()) Quoted("-LE", Settings.BplOutputDir().Value());
  if (Settings.DcpOutputDir().HasValue()) {
    // Both switches get the one DCP folder.
    Quoted("-LN", Settings.DcpOutputDir().Value());
    Quoted("-NB", Settings.DcpOutputDir().Value());
  }
  // The switch for the unit output folder is spelled differently for d7 than for the later
  // versions.
  if (Settings.DcuOutputDir().HasValue())
    Quoted(Version == TDelphiVersion::d7 ? "-N" : "-N0", Settings.DcuOutputDir().Value());
  if (Settings.HppOutputDir().HasValue()) Quoted("-NH", Settings.HppOutputDir().Value());
  if (Settings.ObjOutputDir().HasValue()) Quoted("-NO", Settings.ObjOutputDir().Value());
  Item("-Z");
  if (Version != TDelphiVersion::d7) Item("-JL");
  return Params;
}

void TDcc32Compiler::Build(std::string_view ProjectFile, TDelphiVersion Version,
                           const TDCC32CompilationSettings& Settings) {
  auto Section = TLogManager::GetLogger()->Method("Compiling Delphi project using DCC32: %s", LogArgs(ProjectFile));
  const std::string ProjectFolder = ExtractFileDir(ProjectFile);
  const auto& IDE = TDelphiInfo::Instance().GetIDE(Version);
  std::string BatchText;
  // The leading dot runs the file in the same shell, so the variables it sets are still there for
  // the compiler on the next line. The script for d7 has no such step.
  if (Version != TDelphiVersion::d7) BatchText = ". " + TCL::QuoteArgument(IDE.RsvarsFile()) + "\n";
  BatchText += TCL::QuoteArgument(IDE.Dcc32File()) + " \"$@\"\n";
  // The folders are created before the compiler runs. They are resolved against the project
  // folder, which is also the working directory given to Run, so a relative folder means the same
  // place in both.
  for (const auto* Dir : {&Settings.BplOutputDir(), &Settings.DcpOutputDir(), &Settings.DcuOutputDir(),
                          &Settings.HppOutputDir(), &Settings.ObjOutputDir()})
    CreateFolder(ProjectFolder, *Dir);
  const TBatchFile Batch(BatchText);
  // Given a .dproj, the compiler is run on the .dpk of the same name beside it: "Foo.dproj"
  // becomes "Foo.dpk". Any other file name is passed as it is.
  const std::string Project =
      Sys::EndsText(".dproj", ProjectFile) ? ChangeFileExt(ProjectFile, ".dpk") : std::string(ProjectFile);
  (void)Batch.Run(TCL::QuoteArgument(Project) + " " + BuildDcc32Parameters(Version, Settings), ProjectFolder);
}

// ---- Settings ----

std::unique_ptr<TCompilationSettings> CreateCompilationSettings(const TLibraryConfig& Library,
                                                                const TPackageConfig& Package, TDelphiVersion Version,
                                                                std::string_view AConfig,
                                                                TDelphiPlatformType APlatform) {
  std::unique_ptr<TCompilationSettings> Settings;
  // Decides which compiler will run: d2010 and later get MSBuild settings, earlier versions dcc32
  // settings. Only the latter carry output folders, set here from the package.
  if (Version >= TDelphiVersion::d2010) {
    Settings = std::make_unique<TBuildToolCompilationSettings>();
  } else {
    const std::string Root = Library.InstallInfo().RootDir;
    auto Dcc = std::make_unique<TDCC32CompilationSettings>();
    Dcc->SetBplOutputDir(ExtractFileDir(Package.BinaryPackageFileName(Version, APlatform, Root)));
    // Units, DCP, object and header files of a package share this one folder; only the BPL goes
    // elsewhere.
    const std::string UnitDir = Package.ExpandedDcuOutputDir(Version, APlatform, Root, AConfig);
    Dcc->SetDcuOutputDir(UnitDir);
    Dcc->SetDcpOutputDir(UnitDir);
    Dcc->SetObjOutputDir(UnitDir);
    Dcc->SetHppOutputDir(UnitDir);
    Settings = std::move(Dcc);
  }
  // From here on the settings are common to both kinds. DelphiLib mode starts the search path from
  // the IDE's library folders, with the extra path built below added after them.
  Settings->SetSearchPathMode(TSearchPathMode::DelphiLib);
  Settings->SetTargetConfig(std::string(AConfig));
  Settings->SetTargetPlatform(APlatform);
  // Folders of the dependencies are merged first and those of the library itself last, so its
  // packages can find both the units they depend on and each other's.
  std::string Path;
  for (const auto& Dependency : Library.Dependencies())
    MergePackageFolders(Path, Dependency->Dependency(), Version, AConfig, APlatform);
  MergePackageFolders(Path, Library, Version, AConfig, APlatform);
  Settings->SetExtraSearchPath(std::move(Path));
  return Settings;
}

// The settings' dynamic type decides, not Version, so a caller must pass settings that suit the
// version, as CreateCompilationSettings makes them. A type that is neither of the two raises
// ECompilationSettingsNotSupported with its class name.
void CompileProject(std::string_view ProjectFile, TDelphiVersion Version, const TCompilationSettings& Settings) {
  if (const auto* BuildTool = dynamic_cast<const TBuildToolCompilationSettings*>(&Settings))
    TBuildToolCompiler::Build(ProjectFile, Version, *BuildTool);
  else if (const auto* Dcc = dynamic_cast<const TDCC32CompilationSettings*>(&Settings))
    TDcc32Compiler::Build(ProjectFile, Version, *Dcc);
  else
    throw ECompilationSettingsNotSupported(Settings.ClassName());
}

}  // namespace Pelk
