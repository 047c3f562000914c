// Creation settings and their checks; the server creator with its identifier map.
#include "design/wizard/Zeth.ServerWizard.Creation.h"

#include <algorithm>
#include <charconv>
#include <cstdint>

#include "design/wizard/Zeth.ServerWizard.Configuration.h"
#include "design/wizard/Zeth.ServerWizard.Creation.Module.h"
#include "design/wizard/Zeth.ServerWizard.Creation.Project.h"
#include "design/wizard/Zeth.ServerWizard.ToolsAPI.Utils.h"
#include "platform/Sys.Exceptions.h"
#include "platform/Sys.Format.h"
#include "platform/Sys.Text.h"

namespace Zeth {
namespace {

// Code snippets of the placeholders; "\r\n" ends a line of the generated unit.
constexpr std::string_view STavikModuleCreationParameters =
    "procedure(const C: THttpServerContext) \r\n"
    "    begin \r\n"
    "      C.Response.StatusCode := 200; \r\n"
    "      C.Response.ContentType := 'text/html'; \r\n"
    "      C.Response.Close(TEncoding.UTF8.GetBytes('<h1>Hello, World!</h1><br/>Implement your server response "
    "here.')); \r\n"
    "    end";
constexpr std::string_view SOrvidModuleCreationParameters = "{CONNMODULE_CLASSNAME}.CreatePool(20)";
constexpr std::string_view SDalvetModuleCreationParameters = "{CONNMODULE_CLASSNAME}.CreateFactory";
constexpr std::string_view SOrvidServerUses = " \r\n  ConnectionModule, \r\n  Orvid.Server.Module,";
constexpr std::string_view SDalvetServerUses = " \r\n  ConnectionModule, \r\n  Dalvet.Server.Module,";
constexpr std::string_view SOrvidPoolDeclaration =
    " \r\n    class function CreatePool(APoolSize: Integer): IDBConnectionPool;";
constexpr std::string_view SOrvidPoolImplementation =
    "class function {CONNMODULE_CLASSNAME}.CreatePool(APoolSize: Integer): IDBConnectionPool;\r\n"
    "begin\r\n"
    "  Result := TDBConnectionPool.Create(APoolSize, CreateFactory);\r\n"
    "end;";
constexpr std::string_view SOrvidImplementationUses = " \r\n  Orvid.Corvane.ConnectionPool,";
constexpr std::string_view SCreateSQLiteConnection =
    "begin \r\n"
    "  Result := {TDATABASEDRIVERTYPE}.Create(ParamStr(0) + '.db'); \r\n"
    "end;";
constexpr std::string_view SCreateConnection =
    "var \r\n"
    "  DataModule: {CONNMODULE_CLASSNAME}; \r\n"
    "begin \r\n"
    "  DataModule := {CONNMODULE_CLASSNAME}.Create(nil); \r\n"
    "  Result := {TDATABASEDRIVERTYPE}.Create(DataModule.Connection, '{SQLDIALECT}', DataModule); \r\n"
    "end;";

constexpr std::string_view SDialectNotIdentifier = "SQL dialect must be a valid identifier";
constexpr std::string_view SNoProjectKind = "One or more project kinds must be selected (eg, VCL.)";
constexpr std::string_view SSettingsErrors = "There were one or more errors:";
constexpr std::string_view SProjectFailed = "There was an error creating the %s project.";

[[noreturn]] void RaiseUnknownServerKind(TServerKind Kind) {
  throw Sys::Exception("Unknown server kind: " + std::to_string(static_cast<int>(Kind)));
}

// The port as an Integer: optional leading blanks and one sign, then decimal digits only.
// Port is left alone unless the whole text parses.
bool TryParsePort(std::string_view Text, std::int32_t& Port) noexcept {
  while (!Text.empty() && Text.front() == ' ') Text.remove_prefix(1);
  const bool Negative = !Text.empty() && Text.front() == '-';
  if (!Text.empty() && (Text.front() == '+' || Text.front() == '-')) Text.remove_prefix(1);
  if (Text.empty() || Text.front() < '0' || Text.front() > '9') return false;
  std::int64_t Value = 0;
  const auto [End, Error] = std::from_chars(Text.data(), Text.data() + Text.size(), Value);
  if (Error != std::errc() || End != Text.data() + Text.size()) return false;
  if (Negative) Value = -Value;
  if (Value < INT32_MIN || Value > INT32_MAX) return false;
  Port = static_cast<std::int32_t>(Value);
  return true;
}

// Words of the generated units' language that cannot name anything, in lower case, each
// between blanks; a dialect is a unit name's last part, so it must not be one of them.
constexpr std::string_view ReservedWords =
    " and array as asm begin case class const constructor destructor dispinterface div do downto else end except"
    " exports file finalization finally for function goto if implementation in inherited initialization inline"
    " interface is label library mod nil not object of or packed procedure program property raise record repeat"
    " resourcestring set shl shr string then threadvar to try type unit until uses var while with xor ";

// Whether Text can stand where the generated code needs an identifier: a letter or "_",
// then letters, digits and "_" (ASCII), and no reserved word.
bool IsIdentifier(std::string_view Text) {
  const auto Letter = [](char C) { return (C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z') || C == '_'; };
  if (Text.empty() || !Letter(Text.front())) return false;
  if (!std::ranges::all_of(Text, [&](char C) { return Letter(C) || (C >= '0' && C <= '9'); })) return false;
  std::string Word = " ";
  for (char C : Text) Word += Sys::AsciiLower(C);
  return ReservedWords.find(Word + ' ') == std::string_view::npos;
}

std::string_view ModuleTypeOf(TServerKind Kind) noexcept {
  switch (Kind) {
    case TServerKind::skTavik: return "TAnonymousServerModule";
    case TServerKind::skOrvid: return "TOrvidServerModule";
    case TServerKind::skDalvet: return "TDalvetModule";
    case TServerKind::skStandAloneConnModule: return "TConnectionModule";
  }
  return {};
}

std::string_view ModuleCreationParametersOf(TServerKind Kind) {
  switch (Kind) {
    case TServerKind::skTavik: return STavikModuleCreationParameters;
    case TServerKind::skOrvid: return SOrvidModuleCreationParameters;
    case TServerKind::skDalvet: return SDalvetModuleCreationParameters;
    case TServerKind::skStandAloneConnModule: return "ERROR";  // no server unit is made for it
  }
  RaiseUnknownServerKind(Kind);
}

std::string_view ServerUsesOf(TServerKind Kind) {
  switch (Kind) {
    case TServerKind::skTavik: return {};
    case TServerKind::skOrvid: return SOrvidServerUses;
    case TServerKind::skDalvet: return SDalvetServerUses;
    case TServerKind::skStandAloneConnModule: return "ERROR";
  }
  RaiseUnknownServerKind(Kind);
}

}  // namespace

// --- TProjectCreationSettings ---

TProjectCreationSettings::TProjectCreationSettings(TServerKind ForDefault) : FServerPort("2001"), FServerHostname("+") {
  switch (ForDefault) {
    case TServerKind::skTavik: FServerPath = "zeth/tavik"; break;
    case TServerKind::skOrvid: FServerPath = "zeth/orvid"; break;
    case TServerKind::skDalvet: FServerPath = "zeth/dalvet"; break;
    case TServerKind::skStandAloneConnModule: FServerPath = "zeth/unused"; break;
  }
}

std::string TProjectCreationSettings::GetServerPath() const {
  if (!FServerPath.empty() && FServerPath.front() == '/') return FServerPath.substr(1);
  return FServerPath;
}

std::string TProjectCreationSettings::GetConnectionModuleComponentType() const {
  return GetComponentTypeForDatabaseID(FDatabaseDriver);
}

void TProjectCreationSettings::AddError(std::string& ErrorText, std::string_view Message) {
  if (!ErrorText.empty()) ErrorText += "\n\r";
  ErrorText += Message;
}

bool TProjectCreationSettings::Valid(TServerKind ServerKind, std::string& ErrorText) const {
  bool Result = true;
  const auto Check = [&](bool Passed, std::string_view Message) {
    if (Passed) return;
    AddError(ErrorText, Message);
    Result = false;
  };
  std::int32_t Port = 0;  // a port that does not parse counts as 0
  Check(TryParsePort(FServerPort, Port), "Server port must be numeric");
  Check(Port <= 65535, "Server port must be less than 65536");
  Check(!Sys::Trim(FServerHostname).empty(), "Hostname must not be empty");
  Check(!Sys::Trim(FServerPath).empty(), "Server path must not be empty");
  if (ServerKind == TServerKind::skTavik) return Result;
  Check(!Sys::Trim(FDatabaseDriver).empty(), "Database driver must not be empty");
  Check(!Sys::Trim(FDatabaseDriverType).empty(), "Database driver type must not be empty");
  Check(!Sys::Trim(FDatabaseDriverUses).empty(), "Database driver uses clause must not be empty");
  const std::string_view Dialect = Sys::Trim(FSQLDialect);
  Check(!Dialect.empty(), "SQL dialect must not be empty");
  const bool HasBlank = Dialect.find(' ') != std::string_view::npos;
  Check(!HasBlank, "SQL dialect must not contain spaces");
  // The dialect completes unit and class names of the generated code: anything else there
  // (a quote, a tab, a line break, ";", "}") would make a project that does not compile.
  Check(Dialect.empty() || HasBlank || IsIdentifier(Dialect), SDialectNotIdentifier);
  return Result;
}

// --- TServerCreator ---

TServerCreator::TServerCreator(TServerKind ServerKind, const TProjectCreationSettings& Settings, TProjectKinds Kinds)
    : FServerKind(ServerKind), FKinds(Kinds), FSettings(Settings) {}

bool TServerCreator::SettingsValid(std::string& ErrorText) const {
  bool Result = true;
  if (FKinds.IsEmpty()) {
    ErrorText = SNoProjectKind;
    Result = false;
  }
  return FSettings.Valid(FServerKind, ErrorText) && Result;
}

void TServerCreator::InitIdentifierMap() {
  const auto& S = FSettings;
  const bool Orvid = FServerKind == TServerKind::skOrvid;
  const std::string DriverUses = GetUsesForDatabaseUIName(S.FDatabaseDriver);
  // Valid judged the dialect trimmed, so that is the form the code gets.
  const std::string Dialect(Sys::Trim(S.FSQLDialect));
  const std::string ModuleName = DriverUses + Dialect + "Connection";
  auto& Map = FIdentiferMap;
  Map.Clear();
  // What the user typed goes in as text, never read for placeholders; host, port, path and
  // dialect stand inside string literals of the generated code. The code snippets are
  // templates whose own placeholders are filled.
  Map.Add("{SERVER_HOST_NAME}", PascalStringContent(S.FServerHostname));
  Map.Add("{SERVER_PORT}", PascalStringContent(S.FServerPort));
  Map.Add("{SERVER_PATH}", PascalStringContent(S.GetServerPath()));
  Map.Add("{TMODULETYPE}", std::string(ModuleTypeOf(FServerKind)));
  Map.AddTemplate("{MODULECREATIONPARAMETERS}", std::string(ModuleCreationParametersOf(FServerKind)));
  Map.AddTemplate("{SERVER_USES}", std::string(ServerUsesOf(FServerKind)));
  Map.Add("{SQLDIALECT}", PascalStringContent(Dialect));
  Map.Add("{SQLDIALECTUSES}", Dialect);
  Map.Add("{DATABASEDRIVERUSES}", DriverUses);
  Map.Add("{TDATABASEDRIVERTYPE}", S.FDatabaseDriverType);
  Map.AddTemplate("{ORVIDPOOLDECLARATION}", Orvid ? std::string(SOrvidPoolDeclaration) : std::string());
  Map.AddTemplate("{ORVIDPOOLIMPLEMENTATION}", Orvid ? std::string(SOrvidPoolImplementation) : std::string());
  Map.AddTemplate("{ORVIDIMPLEMENTATIONUSES}", Orvid ? std::string(SOrvidImplementationUses) : std::string());
  Map.Add("{CONNMODULE_VARNAME}", ModuleName);
  Map.Add("{CONNMODULE_CLASSNAME}", "T" + ModuleName);
  // A plain HTTP server may have no driver at all (its settings are valid without one); it
  // makes no connection module, so there is no component class to look up.
  Map.Add("{CONNECTIONMODULE_CREATE_COMP_TYPE}",
          Sys::Trim(S.FDatabaseDriver).empty() ? std::string() : S.GetConnectionModuleComponentType());
  Map.AddTemplate(
      "{CREATE_CONNECTION}",
      std::string(Sys::SameText(S.FDatabaseDriver, "SQLite") ? SCreateSQLiteConnection : SCreateConnection));
}

std::shared_ptr<IOTAFile> TServerCreator::InternalCreateServer() {
  return std::make_shared<TFileFromResource>("SERVER", &FIdentiferMap);
}

std::shared_ptr<IOTAProject> TServerCreator::InternalCreateProject(TProjectKind Kind,
                                                                   const std::shared_ptr<IOTAFile>& ServerUnit) {
  const auto Creator = CreateProjectCreator(FServerKind, Kind, ServerUnit, FSettings, FIdentiferMap);
  return std::dynamic_pointer_cast<IOTAProject>(ModuleServices()->CreateModule(Creator));
}

void TServerCreator::CreateConnectionModuleOnly() {
  const auto Modules = ModuleServices();
  const auto Active = Modules->GetActiveProject();
  if (const auto Existing = GetExistingModule("ConnectionModule")) {
    FixClassGroup(Existing);
    if (Active)
      Active->AddFile(Existing->GetFileName(), true);
    else
      Existing->Show();
    return;
  }
  Modules->CreateModule(NewConnectionModuleCreator(Active, FIdentiferMap));
}

bool TServerCreator::CreateServers() {
  std::string ErrorText;
  if (!SettingsValid(ErrorText)) {
    ShowErrorBox(std::string(SSettingsErrors) + "\n\r" + ErrorText);
    return false;
  }
  InitIdentifierMap();
  std::shared_ptr<IOTAProject> FirstProject;
  if (FServerKind == TServerKind::skStandAloneConnModule) {
    InitIdentifierMap();
    CreateConnectionModuleOnly();
  } else {
    const auto ServerUnit = InternalCreateServer();
    for (TProjectKind Kind : AllProjectKinds) {
      if (!FKinds.Contains(Kind)) continue;
      try {
        InitIdentifierMap();
        const auto Project = InternalCreateProject(Kind, ServerUnit);
        if (!FirstProject) FirstProject = Project;
      } catch (const std::exception&) {
        ShowErrorBox(Sys::Format(SProjectFailed, ProjectKindToString(Kind)));
      }
    }
  }
  for (TProjectKind Kind : AllProjectKinds)
    if (FKinds.Contains(Kind))
      if (const auto Connection = GetExistingModule("ConnectionModule")) Connection->Show();
  if (const auto Group = ModuleServices()->MainProjectGroup(); Group && FirstProject)
    Group->SetActiveProject(FirstProject);
  return true;
}

}  // namespace Zeth
