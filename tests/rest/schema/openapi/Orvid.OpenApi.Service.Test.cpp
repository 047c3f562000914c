#include "rest/schema/openapi/Orvid.OpenApi.Service.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "Orvid.Demo.Model.h"
#include "Orvid.Demo.Service.h"
#include "http/LoopbackHost.h"
#include "http/Tavik.Http.Client.h"
#include "orm/drivers/Corvane.Drivers.SQLite.h"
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
    std::remove(FFile.c_str());
    auto Pool = std::make_shared<TDBConnectionPool>(2, [this] {
      auto Connection = std::make_shared<Corvane::TSQLiteConnection>(FFile);
      Connection->Connect();
      return std::shared_ptr<Corvane::IDBConnection>(Connection);
    });
    ASSERT_TRUE(Demo::PrepareDatabase(*Pool->GetConnection()));
    Loopback.Host.Dispatcher().AddModule(std::make_unique<TOrvidServerModule>("/api", Pool));
    Loopback.Start();
  }
  void TearDown() override {
    Loopback.Host.Stop();
    std::remove(FFile.c_str());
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

  Tavik::Testing::TLoopbackHost Loopback;

 private:
  std::string FFile;
  Tavik::THttpClient FClient;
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

}  // namespace
