#include "rest/schema/openapi/Orvid.OpenApi.Service.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "Orvid.Demo.Model.h"
#include "Orvid.Demo.Service.h"
#include "http/LoopbackHost.h"
#include "http/Tavik.Http.Client.h"
#include "orm/drivers/Corvane.Drivers.PostgreSQL.h"
#include "orm/drivers/Corvane.Drivers.SQLite.h"
#include "platform/Sys.Text.h"
#include "rest/schema/Orvid.JSchema.Generators.h"
#include "rest/schema/openapi/OpenApiSample.h"
#include "rest/server/Orvid.Corvane.ConnectionPool.h"
#include "rest/server/Orvid.Server.Module.h"

namespace {

using namespace Orvid;
using namespace OpenApiSample;
using ::testing::ElementsAre;

std::string ReadAll(Sys::TStream& Stream) {
  std::string Text(static_cast<size_t>(Stream.Size() - Stream.Position()), '\0');
  Stream.ReadBuffer(Text.data(), static_cast<std::int64_t>(Text.size()));
  return Text;
}

ordered_json Answer(const TOrvidCorvaneModel& Model, const char* RequestUri, const char* BaseUri,
                    bool ExcludeEntities = false, bool ExcludeOperations = false) {
  const auto Stream =
      CreateSwaggerDocument(Model, Tavik::TUri(RequestUri), Tavik::TUri(BaseUri), ExcludeEntities, ExcludeOperations);
  EXPECT_EQ(Stream->Position(), 0) << "ready to be sent";
  return ordered_json::parse(ReadAll(*Stream));
}

// The ORM sample's model under a title and version of its own.
const TOrvidCorvaneModel& TitledModel() {
  static TOrvidCorvaneModel Model(OrmSample::Explorer());
  static std::once_flag Once;
  std::call_once(Once, [] {
    TOrvidModelBuilder::BuildModel(Model);
    Model.SetTitle("Shop API");
    Model.SetVersion("2.3");
  });
  return Model;
}

TEST(OpenApiService, DocumentOfTheRequestedServer) {
  Register();
  const ordered_json Doc =
      Answer(TitledModel(), "http://shop.example:8080/api/openapi/swagger.json", "http://shop.example:8080/api");
  EXPECT_THAT(Keys(Doc), ElementsAre("swagger", "info", "host", "basePath", "paths", "definitions"));
  EXPECT_EQ(Doc["swagger"], "2.0");
  EXPECT_EQ(Doc["info"], ordered_json({{"version", "2.3"}, {"title", "Shop API"}}));
  EXPECT_EQ(Doc["host"], "shop.example:8080");
  EXPECT_EQ(Doc["basePath"], "/api");
  const std::vector<std::string> Paths = Keys(Doc["paths"]);
  EXPECT_GT(Paths.size(), 10u);
  EXPECT_TRUE(std::is_sorted(Paths.begin(), Paths.end())) << Doc["paths"].dump();
  EXPECT_TRUE(Doc["paths"].contains("/Stock({Warehouse}, {Product})"));

  const ordered_json Defaults = Answer(ContractsModel(), "http://h/openapi/swagger.json", "http://h/");
  EXPECT_EQ(Defaults["info"], ordered_json({{"version", "1.0"}, {"title", "Server API"}}));
  EXPECT_EQ(Defaults["basePath"], "/");
}

// The host is what a client puts in its requests: never the user information, the port
// only when it is not the scheme's own. An IPv6 literal cannot be an OpenAPI 2.0 host:
// clients then use the host that served the document.
TEST(OpenApiService, HostComesFromTheRequestUri) {
  Register();
  const struct {
    const char* Uri;
    const char* Host;
  } Cases[] = {
      {"http://h/x", "h"},
      {"http://h:80/x", "h"},
      {"https://h:443/x", "h"},
      {"https://h:80/x", "h:80"},
      {"http://h:8443/x", "h:8443"},
      {"http://admin:secret@h:2001/x", "h:2001"},
      {"http://[::1]:9000/x", nullptr},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Uri);
    const ordered_json Doc = Answer(KeyedModel(), C.Uri, "http://h/x", true, true);
    if (C.Host != nullptr)
      EXPECT_EQ(Doc["host"], C.Host);
    else
      EXPECT_FALSE(Doc.contains("host"));
  }
}

TEST(OpenApiService, ExcludingBothLeavesNoPaths) {
  Register();
  const ordered_json Doc = Answer(ContractsModel(), "http://h/openapi/swagger.json", "http://h/", true, true);
  EXPECT_EQ(Doc["paths"], ordered_json::object());
  EXPECT_FALSE(Doc.contains("definitions"));
  const ordered_json Operations = Answer(ContractsModel(), "http://h/openapi/swagger.json", "http://h/", true, false);
  EXPECT_TRUE(Operations["paths"].contains("/Calc/Add"));
  EXPECT_FALSE(Operations["paths"].contains("/Customer"));
}

// What the service answers, host and base path included, passes the independent validator.
TEST(OpenApiService, AnswersPassAnIndependentValidator) {
  Register();
  const auto Python = SchemaValidation::FindPython("swagger_spec_validator");
  if (!Python)
    GTEST_SKIP() << "python3 with swagger_spec_validator is not installed (scripts/install-deps.sh installs it)";
  SchemaValidation::TSchemaFolder Folder;
  Folder.Add("shop", Answer(TitledModel(), "http://admin:secret@shop.example:8080/api/openapi/swagger.json",
                            "http://shop.example:8080/api")
                         .dump());
  Folder.Add("contracts", Answer(ContractsModel(), "https://[::1]/openapi/swagger.json", "https://[::1]/").dump());
  const auto Run = SchemaValidation::RunPython(*Python, OpenApiValidatorScript(), Folder.Files());
  EXPECT_EQ(Run.ExitCode, 0) << Run.Output;
  EXPECT_THAT(Run.Output, ::testing::HasSubstr("checked 2, failed 0\n")) << Run.Output;
}

TEST(OpenApiService, TypeWithoutGeneratorAnswersNoDocument) {
  Register();
  EXPECT_THROW((void)CreateSwaggerDocument(BrokenModel(), Tavik::TUri("http://h/openapi/swagger.json"),
                                           Tavik::TUri("http://h/"), false, false),
               EJsonGeneratorNotFound);
}

// ---- Served by the demo ----

struct TReply {
  int Status = 0;
  std::string ContentType;
  std::string Body;
};

// The demo's model, its service contract and the OpenAPI service over a seeded SQLite
// file, behind the libmicrohttpd host, reached over a real socket.
class DemoServerTest : public testing::Test {
 protected:
  void SetUp() override {
    static std::once_flag Once;
    std::call_once(Once, [] {
      Demo::RegisterDemoModel();
      Demo::RegisterDemoService();
      RegisterOpenApiService();
    });
    FFile = testing::TempDir() + "demo-" + std::to_string(::getpid()) + ".sqlite";
    RemoveFile();
    auto Pool = std::make_shared<TDBConnectionPool>(2, [this] { return Connect(); });
    ASSERT_TRUE(Demo::PrepareDatabase(*Pool->GetConnection()));
    Loopback.Host.Dispatcher().AddModule(std::make_unique<TOrvidServerModule>("/api", Pool));
    Loopback.Start();
  }
  void TearDown() override {
    Loopback.Host.Stop();
    RemoveFile();
  }
  // The file with its journals: a write-ahead log outlives a file removed under its
  // connections, and a new file of the same name would take it up.
  void RemoveFile() const {
    for (const char* Suffix : {"", "-journal", "-wal", "-shm"}) std::remove((FFile + Suffix).c_str());
  }

  // One connection of the server's pool.
  virtual std::shared_ptr<Corvane::IDBConnection> Connect() {
    auto Connection = std::make_shared<Corvane::TSQLiteConnection>(FFile);
    Connection->Connect();
    return Connection;
  }

  TReply Send(const std::string& Method, const std::string& Path, const std::string& Body = {}) {
    auto Request = FClient.CreateRequest();
    Request->SetRawMethod(Method);
    Request->SetUri(Loopback.Url("/api/" + Path));
    if (!Body.empty()) Request->SetContent(Sys::TBytes(Body.begin(), Body.end()));
    const auto Response = FClient.Send(*Request);
    const std::string* ContentType = Response->Headers().Find("content-type");
    return {Response->StatusCode(), ContentType != nullptr ? *ContentType : std::string(), Response->ContentAsString()};
  }

  // Real answers of the demo against the documents that describe them (defined below).
  void CheckAnswersAgainstTheirDocuments();

  Tavik::Testing::TLoopbackHost Loopback;

 private:
  std::string FFile;
  Tavik::THttpClient FClient;
};

// The same on PostgreSQL, in a schema of its own; skipped without TRELK_PG_CONNECTION.
class DemoServerOnPostgreSQL : public DemoServerTest {
 protected:
  void SetUp() override {
    const char* Cs = std::getenv("TRELK_PG_CONNECTION");
    if (Cs == nullptr) GTEST_SKIP() << "TRELK_PG_CONNECTION is not set (scripts/services.sh)";
    FConnectionString = Cs;
    FSchema = "openapi_demo_" + std::to_string(::getpid());
    Exec(Plain(), "DROP SCHEMA IF EXISTS " + FSchema + " CASCADE");
    Exec(Plain(), "CREATE SCHEMA " + FSchema);
    DemoServerTest::SetUp();
  }
  void TearDown() override {
    DemoServerTest::TearDown();
    if (!FSchema.empty()) Exec(Plain(), "DROP SCHEMA IF EXISTS " + FSchema + " CASCADE");
  }
  std::shared_ptr<Corvane::IDBConnection> Connect() override {
    auto Connection = Plain();
    Exec(Connection, "SET search_path TO " + FSchema);
    return Connection;
  }

 private:
  std::shared_ptr<Corvane::IDBConnection> Plain() const {
    auto Connection = std::make_shared<Corvane::TPostgreSQLConnection>(FConnectionString);
    Connection->Connect();
    return Connection;
  }
  static void Exec(const std::shared_ptr<Corvane::IDBConnection>& Connection, const std::string& Sql) {
    auto Statement = Connection->CreateStatement();
    Statement->SetSqlText(Sql);
    (void)Statement->ExecuteStatement();
  }

  std::string FConnectionString;
  std::string FSchema;  // empty when skipped
};

TEST_F(DemoServerTest, DemoServiceOperations) {
  const struct {
    const char* Method;
    const char* Path;
    const char* Body;
    int Status;
    const char* Answer;
  } Cases[] = {
      {"GET", "DemoService/Add?A=2&B=3", "", 200, R"({"value": 5})"},
      {"GET", "DemoService/Add?A=2147483647&B=1", "", 400, nullptr},  // no wrap-around
      {"POST", "DemoService/Add?A=2&B=3", "", 405, ""},
      {"POST", "DemoService/Echo", R"({"Text": "x"})", 200, R"({"value": "x"})"},
      {"POST", "DemoService/Echo", "", 400, nullptr},  // Text has no default
      {"POST", "DemoService/Ping", "", 204, ""},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(std::string(C.Method) + " " + C.Path);
    const TReply Reply = Send(C.Method, C.Path, C.Body);
    EXPECT_EQ(Reply.Status, C.Status) << Reply.Body;
    if (C.Answer == nullptr) continue;
    if (C.Answer[0] == '{')
      EXPECT_EQ(ordered_json::parse(Reply.Body), ordered_json::parse(C.Answer)) << Reply.Body;
    else
      EXPECT_EQ(Reply.Body, C.Answer);
  }
}

TEST_F(DemoServerTest, OpenApiDocumentOfTheDemo) {
  const TReply Reply = Send("GET", "openapi/swagger.json");
  ASSERT_EQ(Reply.Status, 200) << Reply.Body;
  EXPECT_EQ(Reply.ContentType, "application/json");
  const ordered_json Document = ordered_json::parse(Reply.Body);
  EXPECT_EQ(Document["swagger"], "2.0");
  EXPECT_EQ(Document["basePath"], "/api");
  EXPECT_EQ(Document["host"], Loopback.Url("").substr(std::string("http://").size()));
  const std::vector<std::string> Paths = Keys(Document["paths"]);
  EXPECT_TRUE(std::is_sorted(Paths.begin(), Paths.end()));
  for (const char* Path : {"/Customer", "/Customer({Id})", "/DemoService/Add", "/openapi/swagger.json"}) {
    SCOPED_TRACE(Path);
    EXPECT_NE(std::find(Paths.begin(), Paths.end(), Path), Paths.end());
  }
  EXPECT_EQ(Document["paths"]["/DemoService/Add"]["get"]["parameters"][0]["in"], "query");

  const ordered_json OnlyOperations =
      ordered_json::parse(Send("GET", "openapi/swagger.json?ExcludeEntities=true").Body);
  for (const std::string& Path : Keys(OnlyOperations["paths"])) {
    SCOPED_TRACE(Path);
    EXPECT_TRUE(Path.starts_with("/DemoService/") || Path.starts_with("/openapi/"));
  }
  EXPECT_EQ(Send("GET", "openapi/swagger.json?ExcludeEntities=maybe").Status, 400);
}

// The document the demo serves passes the independent OpenAPI 2.0 validator, and an entity
// set's schema the independent JSON Schema validator.
TEST_F(DemoServerTest, DocumentsPassIndependentValidators) {
  const auto OpenApiPython = SchemaValidation::FindPython("swagger_spec_validator");
  const auto SchemaPython = SchemaValidation::FindPython("jsonschema");
  if (!OpenApiPython || !SchemaPython)
    GTEST_SKIP() << "python3 with swagger_spec_validator and jsonschema is not installed (scripts/install-deps.sh)";
  const TReply Document = Send("GET", "openapi/swagger.json");
  const TReply Schema = Send("GET", "Customer/$schema");
  ASSERT_EQ(Document.Status, 200) << Document.Body;
  ASSERT_EQ(Schema.Status, 200) << Schema.Body;

  SchemaValidation::TSchemaFolder Documents;
  Documents.Add("demo", Document.Body);
  const auto OpenApiRun = SchemaValidation::RunPython(*OpenApiPython, OpenApiValidatorScript(), Documents.Files());
  EXPECT_EQ(OpenApiRun.ExitCode, 0) << OpenApiRun.Output;
  EXPECT_THAT(OpenApiRun.Output, ::testing::HasSubstr("checked 1, failed 0\n")) << OpenApiRun.Output;

  SchemaValidation::TSchemaFolder Schemas;
  Schemas.Add("customer", Schema.Body);
  const auto SchemaRun =
      SchemaValidation::RunPython(*SchemaPython, SchemaValidation::ValidatorScript(), Schemas.Files());
  EXPECT_EQ(SchemaRun.ExitCode, 0) << SchemaRun.Output;
  EXPECT_THAT(SchemaRun.Output, ::testing::HasSubstr("checked 1, failed 0\n")) << SchemaRun.Output;
}

// Real answers of the demo, read by an independent validator with the OpenAPI document
// and the entity sets' JSON Schemas that the same server serves: what a client generated
// from them expects. Answers spoilt on purpose must be refused, so that the check is not
// passing by accident.
void DemoServerTest::CheckAnswersAgainstTheirDocuments() {
  const auto Python = SchemaValidation::FindPython("jsonschema");
  if (!Python) GTEST_SKIP() << "python3 with jsonschema is not installed (scripts/install-deps.sh)";
  ordered_json Spec;
  Spec["document"] = ordered_json::parse(Send("GET", "openapi/swagger.json").Body);
  for (const char* Set : {"Customer", "Invoice", "Country"})
    Spec["schemas"][Set] = ordered_json::parse(Send("GET", std::string(Set) + "/$schema").Body);

  const struct {
    const char* Name;
    const char* Method;
    const char* Path;
    const char* Body;
    const char* Template;  // the path in the document
    int Status;
    const char* Set;  // the entity set whose JSON Schema the entities match; empty: none
  } Cases[] = {
      {"a customer with every value", "GET", "Customer(1)", "", "/Customer({Id})", 200, "Customer"},
      {"a customer without city and birthday", "GET", "Customer(3)", "", "/Customer({Id})", 200, "Customer"},
      {"a customer with its country", "GET", "Customer(1)?$expand=Country", "", "/Customer({Id})", 200, "Customer"},
      {"customers with their invoices", "GET", "Customer?$expand=Invoices", "", "/Customer", 200, "Customer"},
      {"a page of customers and their count", "GET", "Customer?$top=2&$inlinecount=allpages", "", "/Customer", 200,
       "Customer"},
      {"invoices with their customers", "GET", "Invoice?$expand=Customer", "", "/Invoice", 200, "Invoice"},
      {"countries", "GET", "Country", "", "/Country", 200, "Country"},
      {"a new customer without country", "POST", "Customer", R"({"Name":"Ida New"})", "/Customer", 201, "Customer"},
      {"a customer replaced", "PUT", "Customer(2)", R"({"Id":2,"Name":"Bob Baker","Birthday":"1985-12-01"})",
       "/Customer({Id})", 200, "Customer"},
      {"a customer merged", "PATCH", "Customer(2)", R"({"City":null})", "/Customer({Id})", 200, "Customer"},
      {"a sum", "GET", "DemoService/Add?A=2&B=3", "", "/DemoService/Add", 200, ""},
      {"an echo", "POST", "DemoService/Echo", R"({"Text":"x"})", "/DemoService/Echo", 200, ""},
  };
  ordered_json Answers = ordered_json::array();
  const auto Answer = [](const std::string& Name, const char* Template, const char* Method, int Status, const char* Set,
                         ordered_json Body) {
    return ordered_json{{"name", Name},
                        {"path", Template},
                        {"method", Sys::LowerCase(Method)},
                        {"status", std::to_string(Status)},
                        {"set", Set},
                        {"body", std::move(Body)}};
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    const TReply Reply = Send(C.Method, C.Path, C.Body);
    ASSERT_EQ(Reply.Status, C.Status) << Reply.Body;
    Answers.push_back(Answer(C.Name, C.Template, C.Method, C.Status, C.Set, ordered_json::parse(Reply.Body)));
  }

  // One spoilt answer per thing the documents must get right.
  ordered_json Customer = Answers[0]["body"];
  ordered_json List = Answers[3]["body"];
  const auto Spoilt = [&](const std::string& Why, const char* Template, const char* Set, ordered_json Body) {
    ordered_json Item = Answer("spoilt: " + Why, Template, "GET", 200, Set, std::move(Body));
    Item["expect"] = "fail";
    Answers.push_back(std::move(Item));
  };
  ordered_json DateTimeBirthday = Customer;
  DateTimeBirthday["Birthday"] = "1990-05-17T00:00:00.000";
  Spoilt("a date sent as a date-time", "/Customer({Id})", "", DateTimeBirthday);
  ordered_json NullName = Customer;
  NullName["Name"] = nullptr;
  Spoilt("a null that is not allowed", "/Customer({Id})", "Customer", NullName);
  ordered_json ObjectInvoices = List["value"][0];
  ObjectInvoices["Invoices"] = ordered_json::object();
  Spoilt("a list sent as an object", "/Customer({Id})", "", ObjectInvoices);
  Spoilt("a list without its value member", "/Customer", "", List["value"]);

  Spec["answers"] = std::move(Answers);
  SchemaValidation::TSchemaFolder Folder;
  Folder.Add("answers", Spec.dump());
  const auto Run = SchemaValidation::RunPython(
      *Python, std::string(TRELK_SOURCE_DIR) + "/tests/rest/schema/openapi/validate_answers.py", Folder.Files());
  EXPECT_EQ(Run.ExitCode, 0) << Run.Output;
  EXPECT_THAT(Run.Output, ::testing::HasSubstr("checked 16, failed 0\n")) << Run.Output;
}

TEST_F(DemoServerTest, AnswersMatchTheDocumentsThatDescribeThem) { CheckAnswersAgainstTheirDocuments(); }

TEST_F(DemoServerOnPostgreSQL, AnswersMatchTheDocumentsThatDescribeThem) { CheckAnswersAgainstTheirDocuments(); }

}  // namespace
