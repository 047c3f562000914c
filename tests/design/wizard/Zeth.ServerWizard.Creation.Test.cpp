/*
 * Checks the wizard that generates Delphi server projects, from the typed settings through the
 * filled templates to the modules made in the IDE. The first tests validate
 * TProjectCreationSettings, then read the identifier map of a TServerCreator and the template text
 * after InitIdentifierMap has filled that map. The ServerCreation tests call CreateServers
 * instead, against a FakeIDE::TIDE that records projects, modules, components and added files,
 * while a handler collects the error texts. IDE services, error handler and projects folder
 * variable are process-wide, so the fixture sets them before each test and resets them after it.
 */
#include "design/wizard/Zeth.ServerWizard.Creation.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "FakeIDE.h"
#include "design/wizard/Zeth.ServerWizard.Configuration.h"
#include "platform/Sys.Exceptions.h"

using namespace Zeth;

namespace {

// The driver type and the unit for the uses clause are looked up from the same UI name, so the
// three driver fields agree with each other. Port, host and path keep the constructor's defaults;
// a test that needs other values overwrites them in the returned object.
TProjectCreationSettings SettingsFor(TServerKind Kind, std::string_view Driver = "FireDac",
                                     std::string_view Dialect = "MSSQL") {
  TProjectCreationSettings S(Kind);
  S.FDatabaseDriver = Driver;
  S.FDatabaseDriverType = GetDataBaseDriverTypeFromUI(Driver);
  S.FDatabaseDriverUses = GetUsesForDatabaseUIName(Driver);
  S.FSQLDialect = Dialect;
  return S;
}

// The template's text filled from the creator's map.
std::string Filled(const TServerCreator& Creator, const char* Resource) {
  // The resource file gets a pointer to the creator's own map, so InitIdentifierMap has to run
  // before this call; with an empty map the placeholders would stay in the text.
  return TFileFromResource(Resource, &Creator.IdentifierMap()).GetSource();
}

// True when Text holds "{" + upper-case letters and underscores + "}".
bool HasPlaceholder(const std::string& Text) {
  // Each search resumes one character after the last opening brace, so a brace inside a failed
  // match still gets its turn: in {{A} the first brace fails and the second one matches. A
  // directive such as {$APPTYPE CONSOLE} does not count, because the dollar sign ends the run at
  // once.
  for (std::size_t Open = Text.find('{'); Open != std::string::npos; Open = Text.find('{', Open + 1)) {
    std::size_t I = Open + 1;
    while (I < Text.size() && ((Text[I] >= 'A' && Text[I] <= 'Z') || Text[I] == '_')) ++I;
    // The run must hold at least one character, so {} is no placeholder, and a run that reaches
    // the end of the text unclosed does not count either. Lower-case names are not matched here,
    // although the replacement itself ignores case.
    if (I > Open + 1 && I < Text.size() && Text[I] == '}') return true;
  }
  return false;
}

}  // namespace

// The default path depends on the server kind. Even skStandAloneConnModule gets a non-empty one,
// which matters because Valid checks the path for that kind too.
TEST(WizardSettings, DefaultsAndServerPath) {
  const TProjectCreationSettings Orvid(TServerKind::skOrvid);
  EXPECT_EQ(Orvid.FServerPort, "2001");
  EXPECT_EQ(Orvid.FServerHostname, "+");
  EXPECT_EQ(Orvid.FServerPath, "zeth/orvid");
  EXPECT_EQ(Orvid.FDatabaseDriver, "");
  EXPECT_EQ(TProjectCreationSettings(TServerKind::skStandAloneConnModule).FServerPath, "zeth/unused");

  // GetServerPath drops one leading slash and nothing else: //api keeps its second slash and api/
  // its trailing one. A path that is just a slash therefore becomes empty.
  const struct {
    const char* Path;
    const char* Expected;
  } Paths[] = {{"/api", "api"}, {"//api", "/api"}, {"api/", "api/"}, {"", ""}, {"/", ""}};
  for (const auto& P : Paths) {
    SCOPED_TRACE(P.Path);
    TProjectCreationSettings S(TServerKind::skTavik);
    S.FServerPath = P.Path;
    EXPECT_EQ(S.GetServerPath(), P.Expected);
  }
}

// Valid does not stop at the first failure; it collects messages in a fixed order: port, host,
// path, then the database fields. For skTavik the database fields are left out, so an empty driver
// and dialect pass, while skDalvet without a driver reports three messages.
TEST(WizardSettings, ValidRunsEveryCheckAndAppendsItsMessages) {
  // A port has to convert as a whole: 80x fails as not numeric, and so does 99999999999, which is
  // too large for a 32-bit integer. 65536 does convert and then fails the range check, hence its
  // different message.
  const struct {
    TServerKind Kind;
    const char* Port;
    const char* Host;
    const char* Path;
    bool NoDatabase;  // clear driver, type and unit word
    const char* Dialect;
    const char* Expected;  // the error text; empty: valid
  } Cases[] = {
      {TServerKind::skOrvid, "65535", "+", "p", false, "MSSQL", ""},
      {TServerKind::skOrvid, "0", "+", "p", false, "MSSQL", ""},
      {TServerKind::skOrvid, "-80", "+", "p", false, "MSSQL", ""},
      {TServerKind::skOrvid, "65536", "+", "p", false, "MSSQL", "Server port must be less than 65536"},
      {TServerKind::skOrvid, "http", "+", "p", false, "MSSQL", "Server port must be numeric"},
      {TServerKind::skOrvid, "99999999999", "+", "p", false, "MSSQL", "Server port must be numeric"},
      {TServerKind::skOrvid, "80x", "+", "p", false, "MSSQL", "Server port must be numeric"},
      {TServerKind::skOrvid, "80", "  ", "p", false, "MSSQL", "Hostname must not be empty"},
      {TServerKind::skOrvid, "80", "+", " ", false, "MSSQL", "Server path must not be empty"},
      {TServerKind::skTavik, "80", "+", "p", true, "", ""},
      {TServerKind::skDalvet, "80", "+", "p", true, "MSSQL",
       "Database driver must not be empty\n\rDatabase driver type must not be empty\n\r"
       "Database driver uses clause must not be empty"},
      {TServerKind::skOrvid, "80", "+", "p", false, " MSSQL ", ""},
      {TServerKind::skOrvid, "80", "+", "p", false, "MS SQL", "SQL dialect must not contain spaces"},
      {TServerKind::skOrvid, "80", "+", "p", false, "", "SQL dialect must not be empty"},
      {TServerKind::skStandAloneConnModule, "x", "", "", false, "",
       "Server port must be numeric\n\rHostname must not be empty\n\rServer path must not be empty\n\r"
       "SQL dialect must not be empty"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(std::string(C.Port) + " / " + C.Host + " / " + C.Path + " / " + C.Dialect);
    auto S = SettingsFor(C.Kind, "FireDac", C.Dialect);
    S.FServerPort = C.Port;
    S.FServerHostname = C.Host;
    S.FServerPath = C.Path;
    // The three fields are cleared together but reported one by one, so the skDalvet case proves
    // that type and uses clause have checks of their own and do not hang on the driver name.
    if (C.NoDatabase) S.FDatabaseDriver = S.FDatabaseDriverType = S.FDatabaseDriverUses = "";
    std::string Errors;
    // The expected text doubles as the expected result: Valid has to return true exactly in the
    // cases that produce no message.
    EXPECT_EQ(S.Valid(C.Kind, Errors), std::string(C.Expected).empty());
    EXPECT_EQ(Errors, C.Expected);
  }
}

// The separator goes in front of a new message, and only when the string already holds text, so a
// single message has no break before or after it. Valid follows the same rule, so a caller may
// pass in a string that already holds messages of its own.
TEST(WizardSettings, AddErrorSeparatesWithLfCrAndValidAppends) {
  std::string Errors;
  TProjectCreationSettings::AddError(Errors, "one");
  EXPECT_EQ(Errors, "one");
  TProjectCreationSettings::AddError(Errors, "two");
  EXPECT_EQ(Errors, "one\n\rtwo");

  TProjectCreationSettings S(TServerKind::skTavik);
  S.FServerPort = "";
  std::string Earlier = "earlier";
  EXPECT_FALSE(S.Valid(TServerKind::skTavik, Earlier));
  EXPECT_EQ(Earlier, "earlier\n\rServer port must be numeric");
}

// Iterating the map yields the keys in the order they were added, so the expected vector pins the
// filling order as well as the 17 names.
TEST(WizardIdentifierMap, FilledFromTheSettingsInOrder) {
  const auto S = SettingsFor(TServerKind::skOrvid, "FireDac", "MSSQL");
  TServerCreator Creator(TServerKind::skOrvid, S, {TProjectKind::pkVCL});
  Creator.InitIdentifierMap();
  std::vector<std::string> Keys;
  for (const auto& [Key, Value] : Creator.IdentifierMap()) Keys.push_back(Key);
  EXPECT_EQ(Keys, (std::vector<std::string>{
                      "{SERVER_HOST_NAME}", "{SERVER_PORT}", "{SERVER_PATH}", "{TMODULETYPE}",
                      "{MODULECREATIONPARAMETERS}", "{SERVER_USES}", "{SQLDIALECT}", "{SQLDIALECTUSES}",
                      "{DATABASEDRIVERUSES}", "{TDATABASEDRIVERTYPE}", "{ORVIDPOOLDECLARATION}",
                      "{ORVIDPOOLIMPLEMENTATION}", "{ORVIDIMPLEMENTATIONUSES}", "{CONNMODULE_VARNAME}",
                      "{CONNMODULE_CLASSNAME}", "{CONNECTIONMODULE_CREATE_COMP_TYPE}", "{CREATE_CONNECTION}"}));
  const auto& Map = Creator.IdentifierMap();
  // The names are put together from parts: FireDac + MSSQL + Connection gives the variable, and a
  // T in front of it gives the class. Unit, form and server code use the same two values, so a
  // change in how they are built shows up in the template tests as well.
  EXPECT_EQ(Map.Items("{CONNMODULE_VARNAME}"), "FireDacMSSQLConnection");
  EXPECT_EQ(Map.Items("{CONNMODULE_CLASSNAME}"), "TFireDacMSSQLConnection");
  EXPECT_EQ(Map.Items("{CONNECTIONMODULE_CREATE_COMP_TYPE}"), "TFDConnection");
  // The stored value still holds a placeholder, and the key for it comes later in the map. It is
  // resolved when a template is filled, where the server unit receives
  // TFireDacMSSQLConnection.CreatePool(20).
  EXPECT_EQ(Map.Items("{MODULECREATIONPARAMETERS}"), "{CONNMODULE_CLASSNAME}.CreatePool(20)");

  // Filling again starts from an empty map, so no key is added twice.
  EXPECT_NO_THROW(Creator.InitIdentifierMap());
  EXPECT_EQ(Creator.IdentifierMap().Count(), Keys.size());

  // The constructor accepts a kind outside the enumeration; the exception comes from filling the
  // map, which is why the construction stands outside the try block. ADD_FAILURE covers the run in
  // which nothing is thrown.
  TServerCreator Unknown(static_cast<TServerKind>(7), S, {TProjectKind::pkVCL});
  try {
    Unknown.InitIdentifierMap();
    ADD_FAILURE() << "an unknown server kind filled the map";
  } catch (const Sys::Exception& E) {
    EXPECT_EQ(E.Message(), "Unknown server kind: 7");
  }
}

// The kind decides the second constructor argument: skTavik gets an anonymous method as its
// handler, skOrvid a connection pool of size 20 and ConnectionModule in the uses clause. The
// searched fragments include trailing blanks and CR LF, so a change to a template's white space
// fails the test.
TEST(WizardTemplates, ServerUnitOfEachKind) {
  auto S = SettingsFor(TServerKind::skTavik);
  S.FServerPath = "/api";
  TServerCreator Tavik(TServerKind::skTavik, S, {TProjectKind::pkVCL});
  Tavik.InitIdentifierMap();
  const std::string Plain = Filled(Tavik, "SERVER");
  EXPECT_NE(Plain.find("uses\r\n  System.SysUtils,\r\n  Tavik.HttpSys.Server,"), std::string::npos) << Plain;
  EXPECT_NE(Plain.find("TAnonymousServerModule.Create(\r\n      'http://+:2001/api',\r\n"
                       "      procedure(const C: THttpServerContext) \r\n    begin \r\n"),
            std::string::npos)
      << Plain;
  EXPECT_FALSE(HasPlaceholder(Plain));

  const auto OrvidSettings = SettingsFor(TServerKind::skOrvid);
  TServerCreator Orvid(TServerKind::skOrvid, OrvidSettings, {TProjectKind::pkVCL});
  Orvid.InitIdentifierMap();
  const std::string Rest = Filled(Orvid, "SERVER");
  EXPECT_NE(Rest.find("uses \r\n  ConnectionModule, \r\n  Orvid.Server.Module,\r\n  System.SysUtils,"),
            std::string::npos);
  EXPECT_NE(Rest.find("'http://+:2001/zeth/orvid',\r\n      TFireDacMSSQLConnection.CreatePool(20)\r\n"),
            std::string::npos)
      << Rest;
  EXPECT_FALSE(HasPlaceholder(Rest));
}

// Whatever the user types into host, port or path, the literal it lands in stays closed and
// no typed text is taken for a placeholder.
TEST(WizardTemplates, TypedTextStaysInsideItsLiterals) {
  // Host, port and path share one Pascal literal. The host spells a real key, yet it must survive
  // although the map holds 8080 for that key. In the path the leading slash goes, the quote is
  // doubled, and the tab closes the literal, stands as #9 and opens it again:
  // it''s'#9'{server_path}.
  auto S = SettingsFor(TServerKind::skOrvid, "FireDac", "MySql");
  S.FServerHostname = "{SERVER_PORT}";
  S.FServerPort = "8080";
  S.FServerPath = "/it's\t{server_path}";
  TServerCreator Creator(TServerKind::skOrvid, S, {TProjectKind::pkVCL});
  Creator.InitIdentifierMap();
  const std::string Server = Filled(Creator, "SERVER");
  EXPECT_NE(Server.find("      'http://{SERVER_PORT}:8080/it''s'#9'{server_path}',\r\n"
                        "      TFireDacMySqlConnection.CreatePool(20)\r\n"),
            std::string::npos)
      << Server;
  // The settings themselves keep the text as typed.
  EXPECT_EQ(S.FServerPath, "/it's\t{server_path}");
}

// The dialect completes unit and class names of the generated code, so only an identifier
// passes; blanks and line breaks around it are trimmed, as the check trims them.
TEST(WizardSettings, TheDialectMustBeAnIdentifier) {
  // A refused dialect gets exactly one message: MS SQL breaks the identifier rule too, but just
  // the blank is reported. In the case with the control character the hex escape ends at the S,
  // which is no hex digit; a following letter from A to F would become part of the escape.
  const struct {
    const char* Dialect;
    const char* Expected;  // the error text; empty: valid
    const char* Why;
  } Cases[] = {
      {"My'Sql", "SQL dialect must be a valid identifier", "a quote ends the unit name"},
      {"My\tSql", "SQL dialect must be a valid identifier", "a tab inside"},
      {"My\r\nSql", "SQL dialect must be a valid identifier", "a line break inside"},
      {"MSSQL;", "SQL dialect must be a valid identifier", "ends the uses clause"},
      {"MS}SQL", "SQL dialect must be a valid identifier", "ends a comment"},
      {"MS\x01SQL", "SQL dialect must be a valid identifier", "a control character"},
      {"2SQL", "SQL dialect must be a valid identifier", "a leading digit"},
      {"Corvane.MSSQL", "SQL dialect must be a valid identifier", "a dot"},
      {"caf\xC3\xA9", "SQL dialect must be a valid identifier", "beyond ASCII"},
      {"Begin", "SQL dialect must be a valid identifier", "a reserved word, in any case"},
      {"MS SQL", "SQL dialect must not contain spaces", "a blank says only that"},
      {"\tMSSQL\r\n", "", "trimmed like blanks"},
      {" MSSQL ", "", "blanks around it"},
      {"_Sql2", "", "underscore and digits"},
      {"Beginning", "", "a reserved word's prefix"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Why);
    // The kind has to be one whose database fields are checked. With skTavik even an empty dialect
    // passes, so these cases would prove nothing.
    const auto S = SettingsFor(TServerKind::skDalvet, "FireDac", C.Dialect);
    std::string Errors;
    EXPECT_EQ(S.Valid(TServerKind::skDalvet, Errors), std::string(C.Expected).empty());
    EXPECT_EQ(Errors, C.Expected);
  }
}

// Driver and dialect shape the connection code, while the server kind decides whether a pool is
// added. With SQLite the adapter is built from a file name, the program's own path plus .db. With
// FireDac the data module is created first, and its Connection component, the dialect and the
// module itself go to the adapter.
TEST(WizardTemplates, ConnectionModuleOfEachKindAndDriver) {
  // SQLite: the adapter is made directly, whatever order the map is filled in.
  const auto LiteSettings = SettingsFor(TServerKind::skDalvet, "SQLite", "SQLite");
  TServerCreator Lite(TServerKind::skDalvet, LiteSettings, {TProjectKind::pkVCL});
  Lite.InitIdentifierMap();
  const std::string LiteUnit = Filled(Lite, "CONNECTIONMODULEUNIT");
  EXPECT_NE(LiteUnit.find("class function TSQLiteSQLiteConnection.CreateConnection: IDBConnection;\r\nbegin \r\n"
                          "  Result := TSQLiteNativeConnectionAdapter.Create(ParamStr(0) + '.db'); \r\nend;"),
            std::string::npos)
      << LiteUnit;
  EXPECT_FALSE(HasPlaceholder(LiteUnit));
  // Not REST: an indented empty line where the pool declaration would stand, and only the
  // driver base unit in the implementation's uses clause.
  EXPECT_NE(LiteUnit.find("CreateFactory: IDBConnectionFactory;\r\n    \r\n  end;"), std::string::npos);
  EXPECT_NE(LiteUnit.find("uses\r\n  Corvane.Drivers.Base;"), std::string::npos);
  // The word is searched for in the whole unit, so for this kind neither the declaration of the
  // pool function nor its implementation may be left.
  EXPECT_EQ(LiteUnit.find("CreatePool"), std::string::npos);

  const auto RestSettings = SettingsFor(TServerKind::skOrvid, "FireDac", "MSSQL");
  TServerCreator Rest(TServerKind::skOrvid, RestSettings, {TProjectKind::pkVCL});
  Rest.InitIdentifierMap();
  const std::string RestUnit = Filled(Rest, "CONNECTIONMODULEUNIT");
  EXPECT_FALSE(HasPlaceholder(RestUnit));
  // The fragments run through the unit from top to bottom: uses clause, class header, pool
  // declaration, implementation uses, the body that makes the connection, and the pool function.
  // EXPECT keeps the loop going, so one missing fragment does not hide the next.
  for (const char* Expected : {
           "  Corvane.SQL.MSSQL,\r\n  Corvane.Schema.MSSQL,\r\n  Corvane.Drivers.FireDac,\r\n",
           "TFireDacMSSQLConnection = class(TDataModule)",
           "    class function CreatePool(APoolSize: Integer): IDBConnectionPool;\r\n  end;",
           "uses \r\n  Orvid.Corvane.ConnectionPool,\r\n  Corvane.Drivers.Base;",
           "  DataModule := TFireDacMSSQLConnection.Create(nil); \r\n"
           "  Result := TFireDacConnectionAdapter.Create(DataModule.Connection, 'MSSQL', DataModule); \r\n",
           "class function TFireDacMSSQLConnection.CreatePool(APoolSize: Integer): IDBConnectionPool;\r\nbegin\r\n"
           "  Result := TDBConnectionPool.Create(APoolSize, CreateFactory);\r\nend;",
       }) {
    EXPECT_NE(RestUnit.find(Expected), std::string::npos) << Expected << "\n---\n" << RestUnit;
  }
  // Compared as a whole, because Delphi ties a form file to its class by name: the object and
  // class names here have to equal those declared in the unit.
  EXPECT_EQ(Filled(Rest, "CONNECTIONMODULEFORM"),
            "object FireDacMSSQLConnection: TFireDacMSSQLConnection\r\n  OldCreateOrder = True\r\n"
            "  Height = 198\r\n  Width = 282\r\nend\r\n");
}

// ---------------------------------------------------------------------------------------
// Server creation against a recording IDE.

class ServerCreation : public ::testing::Test {
 protected:
  // The handler stores the texts so that a test can compare them. The projects folder is given
  // without a trailing backslash, and the wizard has to supply it, as the expected
  // C:\Users\dev\Projects\VCL_Orvid_Server.dpr shows.
  void SetUp() override {
    IDE = std::make_shared<FakeIDE::TIDE>();
    SetBorlandIDEServices(IDE);
    SetErrorBoxHandler([this](std::string_view Text) { ErrorBoxes.emplace_back(Text); });
    setenv("BDSPROJECTSDIR", "C:\\Users\\dev\\Projects", 1);
  }
  // Dropping the handler is essential: it captured a pointer to this fixture, which gtest destroys
  // after the test.
  void TearDown() override {
    SetBorlandIDEServices(nullptr);
    SetErrorBoxHandler(nullptr);
    unsetenv("BDSPROJECTSDIR");
  }
  // Builds a fresh creator for each call, so what carries over between two calls of one test is
  // the state of the IDE, such as open modules and groups. The result is false when the settings
  // are refused; it is true once creation goes ahead, even if a single project or component then
  // fails.
  bool Create(TServerKind Kind, const TProjectCreationSettings& Settings, TProjectKinds Kinds) {
    TServerCreator Creator(Kind, Settings, Kinds);
    return Creator.CreateServers();
  }

  std::shared_ptr<FakeIDE::TIDE> IDE;
  // Holds the texts in the order shown. It is not cleared between two Create calls of one test,
  // but gtest builds a new fixture, and so an empty list, for each test.
  std::vector<std::string> ErrorBoxes;
};

// The empty set of project kinds and the bad port are both reported, so the check of the kinds
// does not cut off Valid. One box carries both messages under a heading, the kinds first.
TEST_F(ServerCreation, InvalidSettingsShowOneBoxAndCreateNothing) {
  auto S = SettingsFor(TServerKind::skOrvid);
  S.FServerPort = "port";
  EXPECT_FALSE(Create(TServerKind::skOrvid, S, {}));
  ASSERT_EQ(ErrorBoxes.size(), 1u);
  EXPECT_EQ(ErrorBoxes[0],
            "There were one or more errors:\n\rOne or more project kinds must be selected (eg, VCL.)"
            "\n\rServer port must be numeric");
  EXPECT_TRUE(IDE->Modules.empty());
}

// A dialect that is no identifier is refused before anything is made; one typed with blanks
// around it makes the names of the dialect itself.
TEST_F(ServerCreation, TheDialectGoesIntoTheCodeOnlyAsAnIdentifier) {
  // The quote would cut a unit name short in the generated uses clause. As the refusal comes
  // before any module exists, the second call below starts from an empty IDE.
  EXPECT_FALSE(
      Create(TServerKind::skOrvid, SettingsFor(TServerKind::skOrvid, "FireDac", "My'Sql"), {TProjectKind::pkConsole}));
  EXPECT_EQ(ErrorBoxes,
            (std::vector<std::string>{"There were one or more errors:\n\rSQL dialect must be a valid identifier"}));
  EXPECT_TRUE(IDE->Modules.empty());

  // The trimmed dialect has to reach each place that uses it: unit names, class name, string
  // literal, form and server unit. A blank left over in one of them would split an identifier such
  // as TFireDacMSSQLConnection.
  ASSERT_TRUE(Create(TServerKind::skOrvid, SettingsFor(TServerKind::skOrvid, "FireDac", " MSSQL\t"),
                     {TProjectKind::pkConsole}));
  const auto Connection = IDE->Find("ConnectionModule.pas");
  ASSERT_TRUE(Connection);
  for (const char* Expected :
       {"  Corvane.SQL.MSSQL,\r\n  Corvane.Schema.MSSQL,\r\n", "TFireDacMSSQLConnection = class(TDataModule)",
        "TFireDacConnectionAdapter.Create(DataModule.Connection, 'MSSQL', DataModule);"})
    EXPECT_NE(Connection->Source.find(Expected), std::string::npos) << Expected << "\n---\n" << Connection->Source;
  EXPECT_NE(Connection->Form.find("object FireDacMSSQLConnection: TFireDacMSSQLConnection"), std::string::npos);
  EXPECT_NE(IDE->Find("Server.pas")->Source.find("TFireDacMSSQLConnection.CreatePool(20)"), std::string::npos);
}

TEST_F(ServerCreation, TwoRestProjectsShareTheServerUnitAndConnectionModule) {
  ASSERT_TRUE(
      Create(TServerKind::skOrvid, SettingsFor(TServerKind::skOrvid), {TProjectKind::pkVCL, TProjectKind::pkConsole}));
  EXPECT_TRUE(ErrorBoxes.empty());

  // No group was open: the first project goes to the projects folder under its plain name,
  // and the files after it to that project's folder.
  const auto Vcl = IDE->Project("VCL_Orvid_Server");
  const auto Console = IDE->Project("Console_Orvid_Server");
  // The checks below dereference both pointers, so a missing project has to end the test here.
  ASSERT_TRUE(Vcl && Console);
  EXPECT_EQ(Vcl->FileName, "C:\\Users\\dev\\Projects\\VCL_Orvid_Server.dpr");
  EXPECT_EQ(Vcl->FrameworkType, "VCL");
  EXPECT_EQ(Console->FrameworkType, "None");
  EXPECT_EQ(Vcl->Personality, "Delphi.Personality");
  EXPECT_NE(Vcl->Source.find("program VCL_Orvid_Server;\r\n"), std::string::npos);
  EXPECT_NE(Console->Source.find("program Console_Orvid_Server;\r\n\r\n{$APPTYPE CONSOLE}"), std::string::npos);

  // The VCL project made the three modules; the Console project got the open two by file.
  const std::string Folder = "C:\\Users\\dev\\Projects\\";
  EXPECT_EQ(Vcl->Created, (std::vector<std::string>{Folder + "Server.pas", Folder + "ConnectionModule.pas",
                                                    Folder + "MainForm.pas"}));
  EXPECT_TRUE(Vcl->AddedFiles.empty());
  EXPECT_TRUE(Console->Created.empty());
  EXPECT_EQ(Console->AddedFiles,
            (std::vector<std::string>{Folder + "Server.pas", Folder + "ConnectionModule.pas (uses)"}));

  const auto Server = IDE->Find("Server.pas");
  EXPECT_NE(Server->Source.find("TOrvidServerModule.Create("), std::string::npos);
  EXPECT_FALSE(HasPlaceholder(Server->Source));
  const auto Connection = IDE->Find("ConnectionModule.pas");
  EXPECT_EQ(Connection->AncestorName, "TDataModule");
  EXPECT_NE(Connection->Form.find("object FireDacMSSQLConnection: TFireDacMSSQLConnection"), std::string::npos);
  // One component, although two kinds were chosen: the second project reuses the open module, and
  // placing the component again would leave two of them in the form.
  ASSERT_EQ(Connection->FormEditor->Components.size(), 1u);
  EXPECT_EQ(Connection->FormEditor->Placements, (std::vector<std::string>{"TFDConnection at 16,8 32x32"}));
  EXPECT_EQ(Connection->FormEditor->Components[0]->Props, (std::vector<std::string>{"Name=Connection"}));
  EXPECT_EQ(Connection->ShowCount, 2);  // shown once per chosen kind
  const auto Form = IDE->Find("MainForm.pas");
  EXPECT_EQ(Form->AncestorName, "TForm");
  EXPECT_NE(Form->Form.find("object fmServer: TfmServer"), std::string::npos);

  // The first project made becomes the active one, not the last. The cast turns the fake's project
  // into the interface pointer that the group holds, so the two can be compared.
  EXPECT_EQ(IDE->Group->Active, std::static_pointer_cast<IOTAProject>(Vcl));
}

TEST_F(ServerCreation, ProjectNamesAreMadeUniqueInTheOpenGroup) {
  // The comparison of names ignores case and folder. VCL_Orvid_Server is taken, and
  // vcl_orvid_server2 in the subfolder takes the 2, so 3 is the first number free.
  IDE->OpenGroup({"C:\\Work\\VCL_Orvid_Server.dpr", "C:\\Work\\Sub\\vcl_orvid_server2.dpr"});
  ASSERT_TRUE(Create(TServerKind::skOrvid, SettingsFor(TServerKind::skOrvid), {TProjectKind::pkVCL}));
  const auto Made = IDE->Project("VCL_Orvid_Server3");
  ASSERT_TRUE(Made);
  EXPECT_EQ(Made->FileName, "C:\\Work\\VCL_Orvid_Server3.dpr");  // the active project's folder
  EXPECT_EQ(IDE->Group->Active, std::static_pointer_cast<IOTAProject>(Made));
}

TEST_F(ServerCreation, PlainHttpServerHasNoConnectionModule) {
  TProjectCreationSettings S(TServerKind::skTavik);  // no driver at all is valid here
  ASSERT_TRUE(Create(TServerKind::skTavik, S, {TProjectKind::pkFMX}));
  EXPECT_TRUE(ErrorBoxes.empty());
  const auto Fmx = IDE->Project("FMX_Tavik_Server");
  ASSERT_TRUE(Fmx);
  // These are the server unit and the main form. The FMX form has a unit name of its own, so it
  // cannot be confused with the VCL project's MainForm.pas.
  EXPECT_EQ(Fmx->Created.size(), 2u);
  EXPECT_EQ(IDE->Find("ConnectionModule.pas"), nullptr);
  const auto Form = IDE->Find("MainFormFMX.pas");
  ASSERT_TRUE(Form);
  EXPECT_TRUE(Form->FormEditor->Placements.empty());
  EXPECT_NE(Form->Form.find("Text = 'Server not running'"), std::string::npos);
}

TEST_F(ServerCreation, ServiceAndSQLiteModules) {
  // The service kind gets ServiceModule.pas, whose class descends from TService, and its project
  // is marked with the VCL framework although pkVCL was not chosen.
  ASSERT_TRUE(
      Create(TServerKind::skDalvet, SettingsFor(TServerKind::skDalvet, "SQLite", "SQLite"), {TProjectKind::pkService}));
  EXPECT_TRUE(ErrorBoxes.empty());  // SQLite places no component, so there is nothing to fail
  EXPECT_TRUE(IDE->Find("ConnectionModule.pas")->FormEditor->Placements.empty());
  const auto Service = IDE->Find("ServiceModule.pas");
  ASSERT_TRUE(Service);
  EXPECT_EQ(Service->AncestorName, "TService");
  EXPECT_NE(Service->Source.find("THelloServer = class(TService)"), std::string::npos);
  EXPECT_EQ(IDE->Project("Service_Dalvet_Server")->FrameworkType, "VCL");
}

TEST_F(ServerCreation, AComponentClassTheIdeLacksShowsAnErrorBox) {
  // With no component class known, TFDConnection cannot be placed on the data module. That costs
  // just the component: the box names the class, and CreateServers still returns true.
  IDE->KnownComponents.clear();
  ASSERT_TRUE(Create(TServerKind::skOrvid, SettingsFor(TServerKind::skOrvid), {TProjectKind::pkConsole}));
  EXPECT_EQ(ErrorBoxes, (std::vector<std::string>{
                            "Unable to create component TFDConnection. The required library may not be installed."}));
  EXPECT_NE(IDE->Find("ConnectionModule.pas"), nullptr);  // the module stays
}

TEST_F(ServerCreation, AFailingProjectKindDoesNotStopTheOthers) {
  // The hook throws while the VCL project is being made and lets the other framework types
  // through. The creator has to catch the exception, show a box that names the kind rather than
  // the exception's text, and go on with the next kind.
  IDE->BeforeProject = [](IOTAProjectCreator160& C) {
    if (C.GetFrameworkType() == "VCL") throw Sys::Exception("no VCL today");
  };
  ASSERT_TRUE(Create(TServerKind::skOrvid, SettingsFor(TServerKind::skOrvid),
                     {TProjectKind::pkVCL, TProjectKind::pkFMX, TProjectKind::pkConsole}));
  EXPECT_EQ(ErrorBoxes, (std::vector<std::string>{"There was an error creating the VCL project."}));
  ASSERT_TRUE(IDE->Project("FMX_Orvid_Server") && IDE->Project("Console_Orvid_Server"));
  // The active project is the first one really made. With VCL failed, that is FMX and not Console,
  // the last.
  EXPECT_EQ(IDE->Group->Active, std::static_pointer_cast<IOTAProject>(IDE->Project("FMX_Orvid_Server")));
}

TEST_F(ServerCreation, ConnectionModuleAlone) {
  // Into the active project.
  const auto Group = IDE->OpenGroup({"C:\\Work\\App.dpr"});
  // The group holds its projects through the IDE interface; the cast gives access to the lists
  // that the fake records.
  const auto App = std::dynamic_pointer_cast<FakeIDE::TProject>(Group->Active);
  // The UI name with its blanks and parentheses cannot stand in an identifier, so the class name
  // uses a short form of it: T + IBExpress + Firebird + Connection.
  ASSERT_TRUE(Create(TServerKind::skStandAloneConnModule,
                     SettingsFor(TServerKind::skStandAloneConnModule, "Interbase Express (IBX)", "Firebird"),
                     {TProjectKind::pkVCL}));
  EXPECT_EQ(App->Created, (std::vector<std::string>{"C:\\Work\\ConnectionModule.pas"}));
  const auto Module = IDE->Find("ConnectionModule.pas");
  EXPECT_EQ(Module->FormEditor->Placements, (std::vector<std::string>{"TIBDatabase at 16,8 32x32"}));
  EXPECT_NE(Module->Source.find("TIBExpressFirebirdConnection = class(TDataModule)"), std::string::npos);

  // Once open, it is added by file, with its class group made neutral.
  const auto Other = IDE->OpenGroup({"C:\\Other\\Tool.dpr"});
  // Bound by reference, so the check at the end sees what the wizard wrote into this editor. A
  // dynamic_cast to a reference throws when the type is wrong, which fails the test instead of
  // reading a null pointer.
  auto& Editor = dynamic_cast<FakeIDE::TSourceEditor&>(*Module->Editors[0]);
  Editor.Buffer = "{%CLASSGROUP 'Vcl.Controls.TControl'}";
  // This call asks for FireDac and MSSQL, but a ConnectionModule is already open, so the existing
  // file from C:\Work is added to the other project, whatever driver it was made for.
  ASSERT_TRUE(Create(TServerKind::skStandAloneConnModule,
                     SettingsFor(TServerKind::skStandAloneConnModule, "FireDac", "MSSQL"), {TProjectKind::pkVCL}));
  EXPECT_EQ(std::dynamic_pointer_cast<FakeIDE::TProject>(Other->Active)->AddedFiles,
            (std::vector<std::string>{"C:\\Work\\ConnectionModule.pas (uses)"}));
  EXPECT_EQ(Editor.Buffer, "{%CLASSGROUP 'System.Classes.TPersistent'}");
}
