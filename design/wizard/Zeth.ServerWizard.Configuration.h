// Constant tables of the wizard: which template makes which file of each project kind, the
// database drivers the generated code can use and the SQL dialects it knows, with the
// driver look-ups by the name shown to the user.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "design/wizard/Zeth.ServerWizard.Types.h"

namespace Zeth {

// One file of a project. ResourceName is the template's resource name (for a form module the
// base name, to which "UNIT" and "FORM" are appended); UnitName is the unit or module name
// without extension, empty when the file is not made.
struct TFileConfig {
  std::string_view ResourceName;
  std::string_view UnitName;
};

struct TProjectConfig {
  TFileConfig Project;
  TFileConfig Server;
  TFileConfig Form;
  TFileConfig ConnectionModule;
};

// The files of each project kind, indexed by the kind. The project file's own name is made
// when the project is created, so its unit name stays empty.
struct TFileConfigTable {
  std::array<TProjectConfig, ProjectKindCount> Items;
  [[nodiscard]] constexpr const TProjectConfig& operator[](TProjectKind Kind) const noexcept {
    return Items[static_cast<std::size_t>(Kind)];
  }
};

inline constexpr TFileConfigTable FileConfigs{{{
    {{"VCLPROJECTFILE", ""}, {"SERVER", "Server"}, {"VCLFORM", "MainForm"}, {"CONNECTIONMODULE", "ConnectionModule"}},
    {{"FMXPROJECTFILE", ""},
     {"SERVER", "Server"},
     {"FMXFORM", "MainFormFMX"},
     {"CONNECTIONMODULE", "ConnectionModule"}},
    {{"SERVICEPROJECTFILE", ""},
     {"SERVER", "Server"},
     {"SERVICEFORM", "ServiceModule"},
     {"CONNECTIONMODULE", "ConnectionModule"}},
    {{"CONSOLEPROJECTFILE", ""}, {"SERVER", "Server"}, {"", ""}, {"CONNECTIONMODULE", "ConnectionModule"}},
}}};

// A database driver the generated connection module can use.
struct TDataBaseDriverInfo {
  std::string_view UIName;               // shown in the driver list and kept in the settings
  std::string_view ConnectionType;       // component placed on the connection module; empty: none
  std::string_view TypeName;             // ORM connection adapter wrapping that component
  std::string_view UnitName;             // completes "Corvane.Drivers.<word>"; begins the module's names
  std::string_view PreferredSQLDialect;  // preselected with the driver; empty: none
};

inline constexpr std::size_t DatabaseDriverCount = 16;
// In the order of the driver list.
inline constexpr std::array<TDataBaseDriverInfo, DatabaseDriverCount> DatabaseDrivers{{
    {"Absolute Database", "TABSDatabase", "TAbsoluteDBConnectionAdapter", "AbsoluteDB", "AbsoluteDB"},
    {"AnyDac", "TADConnection", "TAnyDacConnectionAdapter", "AnyDac", ""},
    {"dbExpress", "TSQLConnection", "TDBExpressConnectionAdapter", "dbExpress", ""},
    {"dbGo (ADO)", "TADOConnection", "TDbGoConnectionAdapter", "dbGo", ""},
    {"Direct Oracle Access (DOA)", "TOracleSession", "TDoaConnectionAdapter", "Doa", "Oracle"},
    {"ElevateDB", "TEDBDatabase", "TElevateDBConnectionAdapter", "ElevateDB", "ElevateDB"},
    {"FIBPlus", "TFIBDatabase", "TFIBPlusConnectionAdapter", "FIBPlus", "Firebird"},
    {"FireDac", "TFDConnection", "TFireDacConnectionAdapter", "FireDac", ""},
    {"IBObjects (IBO)", "TIBODatabase", "TIBObjectsConnectionAdapter", "IBObjects", "Firebird"},
    {"Interbase Express (IBX)", "TIBDatabase", "TIBExpressConnectionAdapter", "IBExpress", "Firebird"},
    {"NexusDB", "TnxDatabase", "TNexusDBConnectionAdapter", "NexusDB", "NexusDB"},
    {"SQL-Direct", "TSDDatabase", "TSQLDirectConnectionAdapter", "SqlDirect", ""},
    {"SQLite", "", "TSQLiteNativeConnectionAdapter", "SQLite", "SQLite"},
    {"UniDac", "TUniConnection", "TUniDacConnectionAdapter", "UniDac", ""},
    {"Unified Interbase (UIB)", "TUIBDatabase", "TUIBConnectionAdapter", "UIB", "Firebird"},
    {"Zeth Dalvet Server", "TDalvetDatabase", "TDalvetConnectionAdapter", "Dalvet", ""},
}};

inline constexpr std::size_t SQLDialectCount = 11;
// Each completes the units "Corvane.SQL.<dialect>" and "Corvane.Schema.<dialect>" of the
// generated connection module and is the dialect text given to the adapter.
inline constexpr std::array<std::string_view, SQLDialectCount> SQLDialects{
    "AbsoluteDB", "DB2",     "ElevateDB", "Firebird",   "Interbase", "MSSQL",
    "MySql",      "NexusDB", "Oracle",    "PostgreSQL", "SQLite"};

// Look-ups by UIName, compared without regard to case; the first row in table order wins.
// The two that fail an assertion treat a name outside the table as a caller's bug.
[[nodiscard]] std::string GetDataBaseDriverTypeFromUI(std::string_view UIName);        // TypeName
[[nodiscard]] std::string GetPreferredSQLDialectForDatabase(std::string_view UIName);  // empty on a miss
[[nodiscard]] std::string GetUsesForDatabaseUIName(std::string_view UIName);           // empty on a miss
[[nodiscard]] std::string GetComponentTypeForDatabaseID(std::string_view UIName);      // ConnectionType

}  // namespace Zeth
