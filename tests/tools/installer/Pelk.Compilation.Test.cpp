/*
 * Checks how compiler settings become command lines and what happens when those are run. The
 * parameter tests split the built text with a real shell and compare the resulting words, so
 * quoting is tested along with content. The later tests derive settings from a library and a
 * package with CreateCompilationSettings, pass them to CompileProject and then inspect the
 * recorded tool calls, the files produced and the log. TStandInMachine supplies the IDE folders,
 * libraries and registry, so it has to be created before anything that looks them up.
 */
#include "tools/installer/Pelk.Compilation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "Pelk.RecordingLog.h"
#include "Pelk.StandInIDE.h"
#include "tools/installer/Pelk.CommandLine.h"
#include "tools/installer/Pelk.DelphiUtils.h"
#include "tools/installer/Pelk.Libraries.h"

using namespace Pelk;
namespace fs = std::filesystem;
using Words = std::vector<std::string>;
using enum TDelphiVersion;
using enum TDelphiPlatformType;

namespace {

// The arguments a program gets from ShellText, as this platform's shell splits it.
Words ShellWords(std::string_view ShellText) {
  std::string Output;
  // The shell's printf repeats its format for each argument, which puts one argument on each line.
  // An argument that contains a newline would come back as two words, and empty text gives one
  // empty word.
  TCommandLine::Execute("printf '%s\\n' " + std::string(ShellText), {},
                        [&](std::string_view Chunk) { Output += Chunk; });
  Words Result;
  // Each word ends at a newline, so text after the last newline is dropped.
  for (std::size_t Start = 0, End; (End = Output.find('\n', Start)) != std::string::npos; Start = End + 1)
    Result.push_back(Output.substr(Start, End - Start));
  return Result;
}

bool Has(const Words& List, std::string_view Word) { return std::ranges::find(List, Word) != List.end(); }

// A library for the oldest IDE versions, which compile with dcc32.
std::unique_ptr<TLibraryConfig> OldLibrary() {
  // The package keeps its default output folders, and the expected paths in the tests below rely
  // on those defaults.
  auto Lib = std::make_unique<TLibraryConfig>("oldlib");
  Lib->SetInstallRegistryIdent("Old Library");
  Lib->SetSupportedVersions({d7, d2007, d2009});
  // Supported platforms are kept per version, so each version needs its own entry.
  for (const auto V : {d7, d2007, d2009}) Lib->SetSupportedPlatforms(V, {Win32});
  Lib->SetBrowsingPath("source");
  Lib->AddPackage(std::make_unique<TPackageConfig>("oldpkg", TPackageType::Runtime));
  return Lib;
}

}  // namespace

TEST(Nullable, NullValuesAndEquality) {
  EXPECT_TRUE(Nullable<std::string>().IsNull());
  EXPECT_EQ(Nullable<std::string>("").Value(), "") << "an empty text is a value";
  try {
    (void)Nullable<bool>().Value();
    FAIL() << "no error";
  } catch (const ENullConvertError& E) {
    // The message names the requested type, so this text belongs to Nullable<bool> alone.
    EXPECT_EQ(E.Message(), "Nullable: Cannot convert SNull into Boolean");
  }
  EXPECT_THROW((void)Nullable<std::string>().Value(), ENullConvertError);
  EXPECT_EQ(Nullable<std::string>(), Nullable<std::string>());
  EXPECT_EQ(Nullable<std::string>("a"), Nullable<std::string>("a"));
  EXPECT_FALSE(Nullable<std::string>("a") == Nullable<std::string>("b"));
  // Null and empty text have to stay distinct: null means "not set", which the parameter builders
  // treat differently from a value.
  EXPECT_FALSE(Nullable<std::string>("") == Nullable<std::string>());
}

TEST(MSBuildParameters, ConfigurationPathsDefinesAndWarnings) {
  PelkTest::TStandInMachine Machine;
  const std::string Root = Machine.AddIDE(dTokyo).RootDir;
  TBuildToolCompilationSettings Settings;
  Settings.SetTargetConfig(std::string("Debug"));
  Settings.SetSearchPathMode(TSearchPathMode::DelphiLib);
  Settings.SetExtraSearchPath(std::string("/x y;/z"));
  // The debug folder comes before the release folder because the configuration is Debug, and the
  // extra path comes last. The space in "/x y" shows that the value is quoted: without quotes the
  // shell would split it into two words.
  const std::string Path = Root + "/lib/Win32/debug;" + Root + "/lib/Win32/release;/x y;/z";
  EXPECT_EQ(ShellWords(TBuildToolCompiler::BuildMsBuildParameters(dTokyo, Settings)),
            (Words{"/target:Build", "/nologo", "/p:config=Debug", "/p:Platform=Win32", "/p:UnitSearchPath=" + Path,
                   "/p:IncludePath=" + Path, "/p:ILINK_LibraryPath=" + Path}));

  struct {
    Nullable<std::string> Config, Defines;
    const char* DefineWord;  // "" for none
    const char* Why;
  } Cases[] = {
      {std::string("release"), std::string("X"), "/p:DCC_Define=RELEASE;X;$(DCC_Define)", "Release in any case"},
      {std::string("Beta"), std::string("X"), "/p:DCC_Define=X;$(DCC_Define)", "another configuration"},
      {std::string("Debug"), {}, "", "no defines, no property"},
      {{}, std::string("A;B"), "/p:DCC_Define=RELEASE;A;B;$(DCC_Define)", "the default configuration"},
  };
  // The platform is Linux64 and the search path mode is left at its default, so only the
  // configuration and the defines vary. "release" adds RELEASE in front of X, "Beta" adds nothing,
  // and a null configuration counts as RELEASE.
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Why);
    TBuildToolCompilationSettings S;
    S.SetTargetConfig(C.Config);
    S.SetDefines(C.Defines);
    S.SetTargetPlatform(Linux64);
    const Words W = ShellWords(TBuildToolCompiler::BuildMsBuildParameters(dTokyo, S));
    // Target, nologo, config and platform make four words; a define property is the fifth.
    EXPECT_EQ(W.size(), *C.DefineWord ? 5u : 4u) << "project settings and no extra path: no path properties";
    EXPECT_EQ(W[3], "/p:Platform=Linux64");
    if (*C.DefineWord) {
      EXPECT_EQ(W[4], C.DefineWord);
    }
  }

  // With no search path mode set, the extra folder is appended to the project's own
  // $(UnitSearchPath). That reference has to reach MSBuild literally, and a shell would run an
  // unquoted "$(...)" as a command.
  TBuildToolCompilationSettings Make;
  Make.SetBuildMode(TBuildMode::Compile);
  Make.SetWarningsAsErrors(true);
  Make.SetExtraSearchPath(std::string("/x"));
  // Created just before the call, so that entries 0 and 1 come from this build of the parameters.
  PelkTest::TRecordingLog Log;
  EXPECT_EQ(ShellWords(TBuildToolCompiler::BuildMsBuildParameters(dTokyo, Make)),
            (Words{"/target:Make", "/nologo", "/p:config=RELEASE", "/p:Platform=Win32",
                   "/p:UnitSearchPath=$(UnitSearchPath);/x", "/p:IncludePath=$(UnitSearchPath);/x",
                   "/p:ILINK_LibraryPath=$(UnitSearchPath);/x", "/p:DCC_Warnings=error"}));
  EXPECT_EQ(Log.Lines()[0], "Building MSBuild command line parameters");
  EXPECT_EQ(Log.Lines()[1], "  TargetConfig not specified. Using \"RELEASE\" as default target config");
}

TEST(Dcc32Parameters, SwitchesPerVersion) {
  PelkTest::TStandInMachine Machine;
  const std::string Seven = Machine.AddIDE(d7).RootDir;
  const std::string Nine = Machine.AddIDE(d2009).RootDir;
  TDCC32CompilationSettings Settings;
  Settings.SetTargetConfig(std::string("debug"));
  Settings.SetDefines(std::string("X"));
  Settings.SetSearchPathMode(TSearchPathMode::DelphiLib);
  Settings.SetExtraSearchPath(std::string("/dep"));
  Settings.SetBplOutputDir(std::string("/out/bpl"));
  Settings.SetDcpOutputDir(std::string("/out/dcp"));
  Settings.SetDcuOutputDir(std::string("/out/dcu"));
  Settings.SetHppOutputDir(std::string("/out/hpp"));
  Settings.SetObjOutputDir(std::string("/out/obj"));
  const Words W = ShellWords(TDcc32Compiler::BuildDcc32Parameters(d2009, Settings));
  // These words come first and depend on neither version nor settings; both command lines below
  // are cut after Fixed.size() words to compare the rest. The two entries with ";" or "$" also
  // need quoting to arrive as single words.
  const Words Fixed{"-$A+",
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
  // This has to stop the test on failure, because the iterator ranges below would otherwise run
  // past the end of W.
  ASSERT_GT(W.size(), Fixed.size());
  EXPECT_EQ(Words(W.begin(), W.begin() + static_cast<std::ptrdiff_t>(Fixed.size())), Fixed);
  // For a debug configuration, lib/debug goes before lib, so debug units are found first. The same
  // list is passed to four switches: -U, -O, -I and -R.
  const std::string Path = Nine + "/lib/debug;" + Nine + "/lib;/dep";
  EXPECT_EQ(Words(W.begin() + static_cast<std::ptrdiff_t>(Fixed.size()), W.end()),
            (Words{"-B", "-DDEBUG;X", "-W+", "-H+", "-U" + Path, "-O" + Path, "-I" + Path, "-R" + Path, "-LE/out/bpl",
                   "-LN/out/dcp", "-NB/out/dcp", "-N0/out/dcu", "-NH/out/hpp", "-NO/out/obj", "-Z", "-JL"}));

  // Delphi 7: the IDE's own search path with $(DELPHI) filled in, "-N", no "-JL".
  TDCC32CompilationSettings Old;
  // Compile mode drops "-B", and warnings as errors turns "-W+" into "-W^". The output folders
  // left null produce no switches at all.
  Old.SetTargetConfig(std::string("Release"));
  Old.SetBuildMode(TBuildMode::Compile);
  Old.SetWarningsAsErrors(true);
  Old.SetDcuOutputDir(std::string("/out/dcu"));
  // The two spellings of the macro check that it is replaced in any case. No search path mode is
  // set on Old, which is why the registry value is used.
  Machine.Registry().WriteString(HKEY_CURRENT_USER, "Software\\Borland\\Delphi\\7.0\\Library", "Search Path",
                                 "$(DELPHI)/Lib;$(delphi)/Imports", TRegStringKind::Plain);
  const Words O = ShellWords(TDcc32Compiler::BuildDcc32Parameters(d7, Old));
  const Words Tail(O.begin() + static_cast<std::ptrdiff_t>(Fixed.size()), O.end());
  const std::string SevenPath = Seven + "/Lib;" + Seven + "/Imports";
  EXPECT_EQ(Tail, (Words{"-DRELEASE", "-W^", "-H+", "-U" + SevenPath, "-O" + SevenPath, "-I" + SevenPath,
                         "-R" + SevenPath, "-N/out/dcu", "-Z"}));

  TDCC32CompilationSettings NoConfig;
  // There is no fallback here: a null configuration raises, whereas the MSBuild builder logs a
  // notice and uses RELEASE.
  EXPECT_THROW((void)TDcc32Compiler::BuildDcc32Parameters(d2009, NoConfig), ENullConvertError);
}

TEST(Compilation, SettingsPerVersionWithTheDependenciesUnitFolders) {
  PelkTest::TStandInMachine Machine;
  // Orm lists Core as a dependency, so Core has to be installed on the machine too for its folders
  // to appear in the search path.
  const TLibraryConfig& Core = *GetLibraries().Find("zethtrelk");
  const TLibraryConfig& Orm = *GetLibraries().Find("zethcorvane");
  const std::string CoreRoot = Machine.AddLibrary(Core);
  const std::string OrmRoot = Machine.AddLibrary(Orm);

  // In the expected path the dependency's folders come before the library's own. Segments such as
  // "/./" and "/../" remain because the package's relative output folders are joined to the
  // package folder without being simplified.
  const auto Settings = CreateCompilationSettings(Orm, *Orm.Packages()[0], dTokyo, "Debug", Linux64);
  ASSERT_EQ(Settings->ClassName(), "TBuildToolCompilationSettings");
  EXPECT_EQ(Settings->SearchPathMode(), TSearchPathMode::DelphiLib);
  EXPECT_EQ(Settings->TargetConfig().Value(), "Debug");
  EXPECT_EQ(Settings->TargetPlatform(), Linux64);
  EXPECT_TRUE(Settings->Defines().IsNull());
  EXPECT_EQ(Settings->BuildMode(), TBuildMode::BuildAll);
  // Every package, whatever it supports; on Linux64 the package folders too.
  EXPECT_EQ(Settings->ExtraSearchPath().Value(),
            CoreRoot + "/packages/dtokyo/./Linux64/Debug;" + CoreRoot + "/packages/dtokyo/../bpl/Linux64;" + OrmRoot +
                "/packages/dtokyo/./Linux64/Debug;" + OrmRoot + "/packages/dtokyo/../bpl/Linux64");

  auto Old = OldLibrary();
  const std::string OldRoot = Machine.AddLibrary(*Old);
  // For Win32 the extra search path holds only the unit folder, without the bpl folder that
  // Linux64 adds.
  const auto Dcc = CreateCompilationSettings(*Old, *Old->Packages()[0], d2009, "Release", Win32);
  const auto* DccSettings = dynamic_cast<const TDCC32CompilationSettings*>(Dcc.get());
  // The pointer is null if another settings class was chosen, and the lines below dereference it.
  ASSERT_NE(DccSettings, nullptr);
  const std::string Units = OldRoot + "/packages/d2009/./Win32/Release";
  EXPECT_EQ(DccSettings->BplOutputDir().Value(), OldRoot + "/packages/d2009/../bpl/Win32");
  // Units, dcp, obj and hpp files share one folder; only the bpl goes elsewhere.
  for (const auto* Dir : {&DccSettings->DcuOutputDir(), &DccSettings->DcpOutputDir(), &DccSettings->ObjOutputDir(),
                          &DccSettings->HppOutputDir()})
    EXPECT_EQ(Dir->Value(), Units);
  EXPECT_EQ(DccSettings->ExtraSearchPath().Value(), Units);

  // The base class belongs to neither compiler, so CompileProject has to refuse it instead of
  // guessing; the project path need not exist.
  const TCompilationSettings Plain;
  try {
    CompileProject("/p.dproj", dTokyo, Plain);
    FAIL() << "no error";
  } catch (const ECompilationSettingsNotSupported& E) {
    EXPECT_EQ(E.Message(), "Compilation settings \"TCompilationSettings\" not supported");
  }
}

TEST(Compilation, Dcc32CompilesThePackageSourceInItsFolder) {
  PelkTest::TStandInMachine Machine;
  // Both references are read again at the end of the test, so the second AddIDE must not
  // invalidate the first.
  const auto& Nine = Machine.AddIDE(d2009);
  const auto& Seven = Machine.AddIDE(d7);
  auto Old = OldLibrary();
  const std::string Root = Machine.AddLibrary(*Old);
  const TPackageConfig& Package = *Old->Packages()[0];

  PelkTest::TRecordingLog Log;
  CompileProject(Package.PackageFileName(d2009, Root), d2009,
                 *CreateCompilationSettings(*Old, Package, d2009, "Release", Win32));
  CompileProject(Package.PackageFileName(d7, Root), d7, *CreateCompilationSettings(*Old, Package, d7, "Debug", Win32));
  const auto Calls = Machine.ToolCalls();
  // In each recorded call, entry 0 is the tool, entry 1 its working folder, and the arguments
  // start at entry 2. The count is asserted because both entries are indexed below.
  ASSERT_EQ(Calls.size(), 2u);
  EXPECT_EQ(Calls[0][0], "dcc32");
  EXPECT_EQ(Calls[0][1], Root + "/packages/d2009");
  EXPECT_EQ(Calls[0][2], Root + "/packages/d2009/oldpkg.dpk") << "the .dproj's package source";
  // "packages/d2009/../bpl" resolves to "packages/bpl", a folder shared between versions, so the
  // file name carries the suffix 120 for d2009.
  EXPECT_TRUE(fs::exists(Root + "/packages/bpl/Win32/oldpkg120.bpl"));
  EXPECT_TRUE(fs::exists(Root + "/packages/d2009/Win32/Release/oldpkg.Main.dcu"));
  EXPECT_TRUE(fs::exists(Root + "/packages/d7/Win32/Debug/oldpkg.dcp"));
  // Delphi 7 takes the unit folder with "-N", where the newer version uses "-N0".
  EXPECT_TRUE(Has(Calls[1], "-N" + Root + "/packages/d7/./Win32/Debug"));
  EXPECT_FALSE(Has(Calls[1], "-JL"));

  const auto& Lines = Log.Lines();
  // Returns the entry that follows the Nth "Batch file built", counted from 0, or an empty string
  // if there are too few. Seen goes up only on matching entries, because the && skips the
  // increment otherwise.
  const auto Batch = [&](std::size_t Nth) {
    std::size_t Seen = 0;
    for (std::size_t I = 0; I + 1 < Lines.size(); ++I)
      if (Lines[I].ends_with("Batch file built") && Seen++ == Nth) return Lines[I + 1];
    return std::string();
  };
  // Only the first line is indented, since the whole script is one log entry. The leading "." runs
  // rsvars.bat in the same shell, so the variables it sets reach the compiler, and "$@" passes the
  // parameters on unsplit.
  EXPECT_EQ(Batch(0), "  . " + TCommandLine::QuoteArgument(Nine.RootDir + "/bin/rsvars.bat") + "\n" +
                          TCommandLine::QuoteArgument(Nine.RootDir + "/bin/dcc32.exe") + " \"$@\"\n");
  EXPECT_EQ(Batch(1), "  " + TCommandLine::QuoteArgument(Seven.RootDir + "/bin/dcc32.exe") + " \"$@\"\n")
      << "Delphi 7 has no rsvars.bat";
}

TEST(Compilation, AFailingBuildRaisesAfterItsOutputWasLoggedAndLeavesNoBatch) {
  // The machine's folder name contains spaces and shell operators, so each path built from it has
  // to be quoted to survive.
  PelkTest::TStandInMachine Machine("a;b & c | d % e");
  Machine.AddIDE(dTokyo);
  const TLibraryConfig& Core = *GetLibraries().Find("zethtrelk");
  const std::string Root = Machine.AddLibrary(Core);
  Machine.MakeCompilationFail(Core, "zethtrelk", dTokyo);
  PelkTest::TRecordingLog Log;
  const TPackageConfig& Package = *Core.Packages()[0];
  try {
    CompileProject(Package.PackageFileName(dTokyo, Root), dTokyo,
                   *CreateCompilationSettings(Core, Package, dTokyo, "Release", Win32));
    FAIL() << "no error";
  } catch (const Sys::Exception& E) {
    EXPECT_EQ(E.Message(), "Could not execute command line. Exit code: 1");
  }
  EXPECT_TRUE(std::ranges::any_of(Log.Lines(), [](const std::string& Line) {
    return Line.find("zethtrelk.dproj(1): error E2003") != std::string::npos;
  }));
  // The batch file has to be removed while the exception travels out of CompileProject, not just
  // after a successful run.
  EXPECT_TRUE(fs::is_empty(Machine.TempFolder()));
  // ";", "&", "|" and "%" in the folder ran nothing: the project arrived whole.
  const auto Calls = Machine.ToolCalls();
  // Exactly one call: the build isn't tried again after the failure.
  ASSERT_EQ(Calls.size(), 1u);
  EXPECT_EQ(Calls[0][2], Package.PackageFileName(dTokyo, Root));
}
