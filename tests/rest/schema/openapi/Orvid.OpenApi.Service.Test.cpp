#include "rest/schema/openapi/Orvid.OpenApi.Service.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "rest/schema/Orvid.JSchema.Generators.h"
#include "rest/schema/openapi/OpenApiSample.h"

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

}  // namespace
