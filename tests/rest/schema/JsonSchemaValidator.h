// Runs an independent JSON Schema validator over generated schemas: validate_schemas.py
// (beside this file) under a python3 that has the jsonschema module, Debian's interpreter
// first. Each schema is written to a file of its own in a fresh temporary folder.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace SchemaValidation {

// The path is the validator's own, never outside input; quoted for the shell anyway.
inline std::string ShellQuote(const std::string& Text) {
  std::string Quoted = "'";
  for (char C : Text) Quoted += C == '\'' ? std::string("'\\''") : std::string(1, C);
  return Quoted + "'";
}

// A python3 that can import Module, or nothing.
inline std::optional<std::string> FindPython(const std::string& Module) {
  for (const char* Candidate : {"/usr/bin/python3", "python3"}) {
    const std::string Command = std::string(Candidate) + " -c " + ShellQuote("import " + Module) + " >/dev/null 2>&1";
    if (std::system(Command.c_str()) == 0) return std::string(Candidate);
  }
  return std::nullopt;
}

struct TRun {
  int ExitCode = -1;
  std::string Output;  // standard output and error
};

inline TRun RunPython(const std::string& Python, const std::string& Script, const std::vector<std::string>& Args) {
  std::string Command = Python + " -W ignore " + ShellQuote(Script);
  for (const std::string& Arg : Args) Command += " " + ShellQuote(Arg);
  Command += " 2>&1";
  TRun Run;
  FILE* Pipe = ::popen(Command.c_str(), "r");
  if (Pipe == nullptr) return Run;
  char Buffer[4096];
  size_t Read;
  while ((Read = std::fread(Buffer, 1, sizeof Buffer, Pipe)) > 0) Run.Output.append(Buffer, Read);
  const int Status = ::pclose(Pipe);
  Run.ExitCode = WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
  return Run;
}

// A temporary folder of schema files, removed with the object.
class TSchemaFolder {
 public:
  TSchemaFolder()
      : FPath(std::filesystem::temp_directory_path() / ("trelk-schemas-" + std::to_string(::getpid()) + "-" +
                                                        std::to_string(reinterpret_cast<std::uintptr_t>(this)))) {
    std::filesystem::create_directories(FPath);
  }
  ~TSchemaFolder() {
    std::error_code Ignored;
    std::filesystem::remove_all(FPath, Ignored);
  }
  TSchemaFolder(const TSchemaFolder&) = delete;
  TSchemaFolder& operator=(const TSchemaFolder&) = delete;

  // Writes Json under a file name made of Name's letters, digits, dots and dashes.
  void Add(const std::string& Name, const std::string& Json) {
    std::string File;
    for (char C : Name) File += std::isalnum(static_cast<unsigned char>(C)) || C == '.' || C == '-' ? C : '_';
    File = std::to_string(FFiles.size()) + "-" + File + ".json";
    std::ofstream(FPath / File, std::ios::binary) << Json;
    FFiles.push_back((FPath / File).string());
  }
  [[nodiscard]] const std::vector<std::string>& Files() const noexcept { return FFiles; }

 private:
  std::filesystem::path FPath;
  std::vector<std::string> FFiles;
};

inline std::string ValidatorScript() {
  return std::string(TRELK_SOURCE_DIR) + "/tests/rest/schema/validate_schemas.py";
}

}  // namespace SchemaValidation
