// Compiling a library's packages with the IDE's own command-line tools: the settings of one
// compilation, how the installer derives them for a package, configuration and platform,
// and the two compilers (MSBuild on the .dproj project; dcc32 for the three oldest IDE
// versions). Both run through a batch file that sets up the IDE's environment first.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/Sys.Exceptions.h"
#include "tools/installer/Pelk.Config.h"
#include "tools/installer/Pelk.IDETypes.h"
#include "tools/installer/Pelk.Nullable.h"

namespace Pelk {

enum class TBuildMode : std::uint8_t {
  BuildAll,  // rebuild everything
  Compile,   // make only what changed
};

enum class TSearchPathMode : std::uint8_t {
  ProjectSettings,  // keep the unit search path the project or the IDE defines
  DelphiLib,        // use the IDE's library folders
};

class TCompilationSettings {
 public:
  virtual ~TCompilationSettings() = default;
  // The class name, for messages.
  [[nodiscard]] virtual std::string_view ClassName() const noexcept { return "TCompilationSettings"; }

  [[nodiscard]] TBuildMode BuildMode() const noexcept { return FBuildMode; }
  void SetBuildMode(TBuildMode Value) noexcept { FBuildMode = Value; }
  [[nodiscard]] TDelphiPlatformType TargetPlatform() const noexcept { return FTargetPlatform; }
  void SetTargetPlatform(TDelphiPlatformType Value) noexcept { FTargetPlatform = Value; }
  [[nodiscard]] const Nullable<std::string>& ExtraSearchPath() const noexcept { return FExtraSearchPath; }
  void SetExtraSearchPath(Nullable<std::string> Value) { FExtraSearchPath = std::move(Value); }
  [[nodiscard]] const Nullable<std::string>& Defines() const noexcept { return FConditionalDefines; }
  void SetDefines(Nullable<std::string> Value) { FConditionalDefines = std::move(Value); }
  [[nodiscard]] TSearchPathMode SearchPathMode() const noexcept { return FSearchPathMode; }
  void SetSearchPathMode(TSearchPathMode Value) noexcept { FSearchPathMode = Value; }
  [[nodiscard]] const Nullable<bool>& WarningsAsErrors() const noexcept { return FWarningsAsErrors; }
  void SetWarningsAsErrors(Nullable<bool> Value) { FWarningsAsErrors = std::move(Value); }
  [[nodiscard]] const Nullable<std::string>& TargetConfig() const noexcept { return FTargetConfig; }
  void SetTargetConfig(Nullable<std::string> Value) { FTargetConfig = std::move(Value); }

 private:
  TBuildMode FBuildMode = TBuildMode::BuildAll;
  TDelphiPlatformType FTargetPlatform = TDelphiPlatformType::Win32;
  Nullable<std::string> FExtraSearchPath;     // ";" list
  Nullable<std::string> FConditionalDefines;  // ";" list
  TSearchPathMode FSearchPathMode = TSearchPathMode::ProjectSettings;
  Nullable<bool> FWarningsAsErrors;
  Nullable<std::string> FTargetConfig;  // the build configuration name
};

class TBuildToolCompilationSettings final : public TCompilationSettings {
 public:
  [[nodiscard]] std::string_view ClassName() const noexcept override { return "TBuildToolCompilationSettings"; }
};

// dcc32 is told every output folder (relative ones are under the project's folder).
class TDCC32CompilationSettings final : public TCompilationSettings {
 public:
  [[nodiscard]] std::string_view ClassName() const noexcept override { return "TDCC32CompilationSettings"; }

  [[nodiscard]] const Nullable<std::string>& BplOutputDir() const noexcept { return FBplOutputDir; }
  void SetBplOutputDir(Nullable<std::string> Value) { FBplOutputDir = std::move(Value); }
  [[nodiscard]] const Nullable<std::string>& DcpOutputDir() const noexcept { return FDcpOutputDir; }
  void SetDcpOutputDir(Nullable<std::string> Value) { FDcpOutputDir = std::move(Value); }
  [[nodiscard]] const Nullable<std::string>& DcuOutputDir() const noexcept { return FDcuOutputDir; }
  void SetDcuOutputDir(Nullable<std::string> Value) { FDcuOutputDir = std::move(Value); }
  [[nodiscard]] const Nullable<std::string>& HppOutputDir() const noexcept { return FHppOutputDir; }
  void SetHppOutputDir(Nullable<std::string> Value) { FHppOutputDir = std::move(Value); }
  [[nodiscard]] const Nullable<std::string>& ObjOutputDir() const noexcept { return FObjOutputDir; }
  void SetObjOutputDir(Nullable<std::string> Value) { FObjOutputDir = std::move(Value); }

 private:
  Nullable<std::string> FBplOutputDir;
  Nullable<std::string> FDcpOutputDir;
  Nullable<std::string> FDcuOutputDir;
  Nullable<std::string> FHppOutputDir;
  Nullable<std::string> FObjOutputDir;
};

// MSBuild on the project, after the IDE's rsvars.bat.
class TBuildToolCompiler {
 public:
  TBuildToolCompiler() = delete;
  static void Build(std::string_view ProjectFile, TDelphiVersion Version,
                    const TBuildToolCompilationSettings& Settings);
  static void Build(std::string_view ProjectFile, TDelphiVersion Version);
  // MSBuild's switches (shell text, values quoted), logged.
  [[nodiscard]] static std::string BuildMsBuildParameters(TDelphiVersion Version, const TCompilationSettings& Settings);
};

// The IDE's dcc32 on the .dpk project, after rsvars.bat for every version but Delphi 7.
class TDcc32Compiler {
 public:
  TDcc32Compiler() = delete;
  static void Build(std::string_view ProjectFile, TDelphiVersion Version, const TDCC32CompilationSettings& Settings);
  // dcc32's switches (shell text, every item quoted). The target configuration must be set.
  [[nodiscard]] static std::string BuildDcc32Parameters(TDelphiVersion Version,
                                                        const TDCC32CompilationSettings& Settings);
};

SYS_DECLARE_EXCEPTION_MSG(ECompilationSettingsNotSupported, Sys::Exception,
                          "Compilation settings \"%s\" not supported");

// The settings for compiling Package of Library in AConfig for APlatform: MSBuild from
// Delphi 2010 on, dcc32 before; the unit search path holds the unit output folders of the
// library's dependencies and of the library itself.
[[nodiscard]] std::unique_ptr<TCompilationSettings> CreateCompilationSettings(const TLibraryConfig& Library,
                                                                              const TPackageConfig& Package,
                                                                              TDelphiVersion Version,
                                                                              std::string_view AConfig,
                                                                              TDelphiPlatformType APlatform);
// Compiles with the compiler the settings are made for; ECompilationSettingsNotSupported
// for other settings. A failing compiler raises the command error after its output was logged.
void CompileProject(std::string_view ProjectFile, TDelphiVersion Version, const TCompilationSettings& Settings);

}  // namespace Pelk
