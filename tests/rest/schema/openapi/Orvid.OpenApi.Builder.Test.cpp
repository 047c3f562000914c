/*
 * Runs the OpenAPI builder over sample REST models and checks the documents it makes. Describe
 * builds a document and returns it as parsed JSON that keeps the order of members, so whole
 * operations can be compared with literal JSON. The tests go from entity sets and their key paths
 * to actions, models with several schemas, the exclude flags and a type that cannot be described.
 * The last one bypasses Describe, fills in the title and version, and hands the written documents
 * to a Python validator together with two faulty ones it must reject.
 */
#include "rest/schema/openapi/Orvid.OpenApi.Builder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "rest/schema/Orvid.JSchema.Generators.h"
#include "rest/schema/openapi/OpenAPI.Utils.h"
#include "rest/schema/openapi/OpenApiSample.h"

namespace {

using namespace Orvid;
using namespace OpenApiSample;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

class OpenApiBuilder : public ::testing::Test {
 protected:
  // Runs before each test, but the registration itself happens once per process, because
  // Register() is guarded by a once_flag.
  void SetUp() override { Register(); }

  // Each call uses a builder and a document of its own, so no test sees another's changes. The
  // result is an ordered_json: its objects keep their members in order, and comparing two of them
  // compares that order too.
  static ordered_json Describe(const TOrvidCorvaneModel& Model, bool ExcludeOperations = false,
                               bool ExcludeEntities = false) {
    TOpenApiBuilder Builder(Model);
    Builder.SetExcludeOperations(ExcludeOperations);
    Builder.SetExcludeEntities(ExcludeEntities);
    // The document is owned by a temporary that lives until the end of this statement. That is
    // long enough, since Parse returns a JSON value that no longer refers to it.
    return Parse(*Builder.GetDocument());
  }
};

const char* const Ok = "Successful response";

TEST_F(OpenApiBuilder, EntitySetGetsTwoPathsWithSixOperations) {
  const ordered_json Doc = Describe(RestJsonSample::RestModel());
  // Media types and tags live on the operations only.
  EXPECT_THAT(Keys(Doc), ElementsAre("swagger", "info", "paths", "definitions"));
  // On a const JSON value operator[] inserts nothing, and nlohmann/json requires the key to exist.
  // Where a path may be absent, test it with contains() first, as other tests here do.
  const ordered_json& Collection = Doc["paths"]["/Customer"];
  const ordered_json& Entity = Doc["paths"]["/Customer({Id})"];
  EXPECT_THAT(Keys(Collection), ElementsAre("get", "post"));
  // The order is that in which a path item writes its methods: delete comes before patch.
  EXPECT_THAT(Keys(Entity), ElementsAre("get", "put", "delete", "patch"));
  const struct {
    // The rows refer into Doc instead of copying from it, so Doc has to outlive the table.
    const ordered_json& Operation;
    const char* Id;
    std::vector<std::string> Statuses;
  } Cases[] = {
      {Collection["get"], "ListCustomer", {"200"}},        {Collection["post"], "CreateCustomer", {"201"}},
      {Entity["get"], "RetrieveCustomer", {"200", "404"}}, {Entity["put"], "UpdateCustomer", {"200"}},
      {Entity["patch"], "MergeCustomer", {"200"}},         {Entity["delete"], "DeleteCustomer", {"204"}},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Id);
    EXPECT_EQ(C.Operation["tags"], ordered_json::array({"Customer"}));
    EXPECT_EQ(C.Operation["operationId"], C.Id);
    EXPECT_EQ(Keys(C.Operation["responses"]), C.Statuses);
  }

  // The rows of a list are not the top level of the answer: they sit in "value", the one required
  // member, while "@orvid.count" may be missing. There is no "consumes", as the operation takes no
  // body.
  const ordered_json List = ordered_json::parse(R"({"tags":["Customer"],"operationId":"ListCustomer",
      "produces":["application/json"],"parameters":[
        {"in":"query","name":"$filter","type":"string"},{"in":"query","name":"$orderby","type":"string"},
        {"in":"query","name":"$top","type":"integer"},{"in":"query","name":"$skip","type":"integer"},
        {"in":"query","name":"$expand","type":"string"}],
      "responses":{"200":{"description":"Successful response",
        "schema":{"type":"object","properties":{"@orvid.count":{"type":"integer"},
          "value":{"$ref":"#/definitions/Sys.Collections.TList<OrmSample.TCustomer>"}},"required":["value"]}}}})");
  EXPECT_EQ(Collection["get"], List) << "the list as the server sends it: in the member value";
  // A brace list made of pairs that start with a string becomes an object in nlohmann/json, so
  // this is one object with a "$ref" member, not an array.
  const ordered_json Customer = {{"$ref", "#/definitions/OrmSample.TCustomer"}};
  EXPECT_EQ(Collection["post"]["consumes"], ordered_json::array({"application/json"}));
  EXPECT_EQ(Collection["post"]["parameters"], ordered_json::parse(R"([{"in":"body","name":"body","required":true,
                "schema":{"$ref":"#/definitions/OrmSample.TCustomer"}}])"));
  EXPECT_EQ(Collection["post"]["responses"]["201"]["schema"], Customer);
  const ordered_json Key = ordered_json::parse(R"([{"in":"path","name":"Id","required":true,"type":"integer"}])");
  // Only the first parameter is compared here, because put and patch have the body after the key.
  // For get and delete the key is the whole list, which the next two checks confirm.
  for (const char* Method : {"get", "put", "patch", "delete"})
    EXPECT_EQ(Entity[Method]["parameters"][0], Key[0]) << Method;
  EXPECT_EQ(Entity["get"]["parameters"], Key);
  EXPECT_EQ(Entity["delete"]["parameters"], Key);
  EXPECT_EQ(Entity["get"]["responses"]["200"]["schema"], Customer);
  // The comparison covers the whole response, so it also shows that the 404 answer has no schema.
  EXPECT_EQ(Entity["get"]["responses"]["404"], ordered_json({{"description", "Entity not found"}}));
  EXPECT_EQ(Entity["put"]["parameters"].size(), 2u) << "the key, then the body";
  EXPECT_EQ(Entity["put"]["parameters"][1]["schema"], Customer);
  // A delete neither takes nor returns a body, so it names no media types at all.
  EXPECT_FALSE(Entity["delete"].contains("consumes") || Entity["delete"].contains("produces"));
  EXPECT_EQ(Entity["delete"]["responses"]["204"], ordered_json({{"description", Ok}}));

  // One shared definition per class; the list of customers refers to it.
  const ordered_json& Definitions = Doc["definitions"];
  // The schema of the list operation leads here, and the items lead on to the customer's own
  // definition, so the class is written out once however many places use it.
  EXPECT_EQ(Definitions["Sys.Collections.TList<OrmSample.TCustomer>"],
            ordered_json({{"type", "array"}, {"items", Customer}}));
  EXPECT_EQ(Definitions["OrmSample.TCustomer"]["x-keys"], ordered_json::array({"Id"}));
  // OpenAPI 2.0 marks what may be null with its extension, a reference wrapped in allOf.
  EXPECT_EQ(Definitions["OrmSample.TCustomer"]["properties"]["Country"],
            ordered_json::parse(R"({"allOf":[{"$ref":"#/definitions/OrmSample.TCountry"}],"x-nullable":true})"));
  // Here the mark sits directly on the property. Only a reference needs the allOf around it,
  // because members beside a "$ref" are ignored by JSON Reference rules.
  EXPECT_EQ(Definitions["OrmSample.TCustomer"]["properties"]["Email"]["x-nullable"], true);
  // The reference under Country needs a target, so a class reached only through a property must
  // get a definition too.
  EXPECT_TRUE(Definitions.contains("OrmSample.TCountry"));
}

// A key property held by another entity type than the set's own is named after that
// type: a key through an association, and a key declared on a base type.
TEST_F(OpenApiBuilder, KeyPathsNameEveryPartOfTheFlattenedKey) {
  const ordered_json Sample = Describe(RestJsonSample::RestModel());
  // In this model the key of OrderItem is Order and Line. Order is an association whose target has
  // the key Id, so that part becomes Order_Id; Line belongs to the item itself and keeps its name.
  // The path is then "/OrderItem({Order_Id}, {Line})".
  const ordered_json Keyed = Describe(KeyedModel());
  const struct {
    const char* Why;
    const ordered_json& Doc;
    // The path is compared as a map key, character by character, so the comma and the space
    // between two key parts belong to the expected text.
    const char* Path;
    std::vector<std::pair<std::string, std::string>> Parts;  // name, type
  } Cases[] = {
      {"composite key", Sample, "/Stock({Warehouse}, {Product})", {{"Warehouse", "integer"}, {"Product", "string"}}},
      {"key on the base type", Sample, "/VipCustomer({Customer_Id})", {{"Customer_Id", "integer"}}},
      {"joined subclass", Sample, "/OnlineOrder({ShopOrder_Id})", {{"ShopOrder_Id", "integer"}}},
      {"GUID key", Sample, "/OrderItem({Id})", {{"Id", "string"}}},
      {"key through an association",
       Keyed,
       "/OrderItem({Order_Id}, {Line})",
       {{"Order_Id", "integer"}, {"Line", "integer"}}},
      {"own single key", Keyed, "/Order({Id})", {{"Id", "integer"}}},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Why);
    // Stops before the path is used as a key below, and prints the paths that do exist, which
    // shows how a wrong one was spelled.
    ASSERT_TRUE(C.Doc["paths"].contains(C.Path)) << C.Doc["paths"].dump();
    const ordered_json& Item = C.Doc["paths"][C.Path];
    for (const char* Method : {"get", "put", "patch", "delete"}) {
      SCOPED_TRACE(Method);
      const ordered_json& Params = Item[Method]["parameters"];
      // At least as many, not exactly as many: put and patch add a body after the key parts. Being
      // an ASSERT, it also keeps the loop below within the array.
      ASSERT_GE(Params.size(), C.Parts.size());
      for (size_t I = 0; I < C.Parts.size(); ++I) {
        EXPECT_EQ(Params[I]["in"], "path");
        // The parameter's name has to match the placeholder in the path, and the parts come in the
        // same order as there.
        EXPECT_EQ(Params[I]["name"], C.Parts[I].first);
        EXPECT_EQ(Params[I]["type"], C.Parts[I].second);
        // OpenAPI 2.0 demands this of every path parameter.
        EXPECT_EQ(Params[I]["required"], true);
      }
    }
  }
}

TEST_F(OpenApiBuilder, CalcAddTakesAnObjectAndAnswersItsValue) {
  const ordered_json Doc = Describe(ContractsModel());
  EXPECT_EQ(Doc["paths"]["/Calc/Add"], ordered_json::parse(R"({"post":{"tags":["Calc"],"operationId":"ICalc.Add",
      "consumes":["application/json"],"produces":["application/json"],"parameters":[
        {"in":"body","name":"body","required":true,"schema":{"type":"object",
          "properties":{"A":{"type":"integer"},"B":{"type":"integer"}},"required":["A","B"]}}],
      "responses":{"200":{"description":"Successful response",
        "schema":{"type":"object","properties":{"value":{"type":"integer"}}}}}}})"));
}

// Each row is a whole operation: what it takes and what it answers.
TEST_F(OpenApiBuilder, ActionsDescribeTheirInputAndOutput) {
  // ContractsModel supplies both kinds of action tested here: Calc and Customers come from the
  // registered interfaces, Files is added by hand. That is why the operationIds of Files, such as
  // "Files.Upload", have no leading I.
  const ordered_json Doc = Describe(ContractsModel());
  // The names in an answer depend on what else goes out. Scale returns one number, called "value".
  // Split returns a number and also hands back Rest, so its own result is called "result". Halve
  // returns nothing itself, so its answer holds just Half.
  const struct {
    // The reason is printed with a failed row; without it the rows could not be told apart, as
    // they all fail at the same check.
    const char* Why;
    // For the Files rows: Upload declares a parameter "Data" that is no input, but the stream flag
    // decides and the document shows one form field, "Input". In Search, "Since" is the parameter
    // with its input flag cleared, and the one without "required".
    const char* Path;
    const char* Method;
    // The text is parsed before it is compared, so its line breaks and indentation do not matter,
    // but the order of its members does.
    const char* Operation;
  } Cases[] = {
      {"no parameters and no result: only 204", "/Calc/Reset", "post",
       R"({"tags":["Calc"],"operationId":"ICalc.Reset","parameters":[],
           "responses":{"204":{"description":"Successful response"}}})"},
      {"GET parameters come from the query", "/Calc/Scale", "get",
       R"({"tags":["Calc"],"operationId":"ICalc.Scale","produces":["application/json"],"parameters":[
           {"in":"query","name":"Value","required":true,"type":"number"},
           {"in":"query","name":"Times","required":true,"type":"integer"}],
           "responses":{"200":{"description":"Successful response",
             "schema":{"type":"object","properties":{"value":{"type":"number"}}}}}})"},
      {"a var parameter goes both ways; the result is then \"result\"", "/Calc/Split", "post",
       R"({"tags":["Calc"],"operationId":"ICalc.Split","consumes":["application/json"],
           "produces":["application/json"],"parameters":[{"in":"body","name":"body","required":true,
             "schema":{"type":"object","properties":{"Total":{"type":"integer"},"Rest":{"type":"integer"}},
                       "required":["Total","Rest"]}}],
           "responses":{"200":{"description":"Successful response","schema":{"type":"object",
             "properties":{"result":{"type":"integer"},"Rest":{"type":"integer"}}}}}})"},
      {"an out parameter is answered, never sent", "/Calc/Halve", "post",
       R"({"tags":["Calc"],"operationId":"ICalc.Halve","consumes":["application/json"],
           "produces":["application/json"],"parameters":[{"in":"body","name":"body","required":true,
             "schema":{"type":"object","properties":{"Total":{"type":"integer"}},"required":["Total"]}}],
           "responses":{"200":{"description":"Successful response","schema":{"type":"object",
             "properties":{"Half":{"type":"integer"}}}}}})"},
      {"a single object is the result itself", "/Customers/Find", "get",
       R"({"tags":["Customers"],"operationId":"ICustomers.Find","produces":["application/json"],"parameters":[
           {"in":"query","name":"Id","required":true,"type":"integer"}],
           "responses":{"200":{"description":"Successful response",
             "schema":{"$ref":"#/definitions/OrmSample.TCustomer"}}}})"},
      // The payload writer sends a list of objects bare, as the mapping explorer counts
      // only lists of values as value lists; the document says the same.
      {"a list of objects is the result itself", "/Customers/All", "get",
       R"({"tags":["Customers"],"operationId":"ICustomers.All","produces":["application/json"],"parameters":[],
           "responses":{"200":{"description":"Successful response",
             "schema":{"$ref":"#/definitions/Sys.Collections.TObjectList<OrmSample.TCustomer>"}}}})"},
      {"a list of values is an object's value", "/Calc/Digits", "post",
       R"({"tags":["Calc"],"operationId":"ICalc.Digits","consumes":["application/json"],
           "produces":["application/json"],"parameters":[{"in":"body","name":"body","required":true,
             "schema":{"type":"object","properties":{"Value":{"type":"integer"}},"required":["Value"]}}],
           "responses":{"200":{"description":"Successful response","schema":{"type":"object","properties":{
             "value":{"$ref":"#/definitions/Sys.Collections.TList<System.Integer>"}}}}}})"},
      {"a single object parameter is the body itself", "/Customers/Save", "post",
       R"({"tags":["Customers"],"operationId":"ICustomers.Save","consumes":["application/json"],"parameters":[
           {"in":"body","name":"body","required":true,"schema":{"$ref":"#/definitions/OrmSample.TCustomer"}}],
           "responses":{"204":{"description":"Successful response"}}})"},
      {"an object among other parameters is a property", "/Customers/Plant", "post",
       R"({"tags":["Customers"],"operationId":"ICustomers.Plant","consumes":["application/json"],"parameters":[
           {"in":"body","name":"body","required":true,"schema":{"type":"object","properties":{
             "Tree":{"$ref":"#/definitions/OpenApiSample.TNode"},"Depth":{"type":"integer"}},
             "required":["Tree","Depth"]}}],
           "responses":{"204":{"description":"Successful response"}}})"},
      {"stream input is a file upload", "/Files/Upload", "post",
       R"({"tags":["Files"],"operationId":"Files.Upload","consumes":["multipart/form-data"],"parameters":[
           {"in":"formData","name":"Input","type":"file"}],
           "responses":{"204":{"description":"Successful response"}}})"},
      {"stream output is a file", "/Files/Download", "get",
       R"({"tags":["Files"],"operationId":"Files.Download","parameters":[],
           "responses":{"200":{"description":"Successful response","schema":{"type":"file"}}}})"},
      {"criteria rows are a list of plain objects, sent as an entity list is", "/Files/Query", "get",
       R"({"tags":["Files"],"operationId":"Files.Query","parameters":[],
           "responses":{"200":{"description":"Successful response","schema":{"type":"object","properties":{
             "@orvid.count":{"type":"integer"},"value":{"$ref":"#/definitions/Sys.Collections.TList<System.TObject>"}},
             "required":["value"]}}}})"},
      {"URL parameters that are objects travel as text; arrays of scalars stay arrays", "/Files/Search", "get",
       R"({"tags":["Files"],"operationId":"Files.Search","parameters":[
           {"in":"query","name":"Like","required":true,"type":"string"},
           {"in":"query","name":"Among","required":true,"type":"string"},
           {"in":"query","name":"Ids","required":true,"type":"array","items":{"type":"integer"}},
           {"in":"query","name":"Since","type":"string","format":"date-time"}],
           "responses":{"204":{"description":"Successful response"}}})"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Why);
    EXPECT_EQ(Doc["paths"][C.Path][C.Method], ordered_json::parse(C.Operation));
  }
  // Definitions that the references above point at.
  EXPECT_EQ(Doc["definitions"]["Sys.Collections.TList<System.Integer>"],
            ordered_json::parse(R"({"type":"array","items":{"type":"integer"}})"));
  // A criteria result has no class to refer to, so its rows are described in place as plain
  // objects instead of through a "$ref".
  EXPECT_EQ(Doc["definitions"]["Sys.Collections.TList<System.TObject>"],
            ordered_json::parse(R"({"type":"array","items":{"type":"object"}})"));
  // The registered field is FChildren; the property name loses the leading F.
  EXPECT_EQ(Doc["definitions"]["OpenApiSample.TNode"]["properties"]["Children"],
            ordered_json::parse(R"({"$ref":"#/definitions/Sys.Collections.TObjectList<OpenApiSample.TNode>"})"));
  // The node refers to the list and the list refers back to the node. Because each is written once
  // as a definition, describing the pair comes to an end.
  EXPECT_EQ(Doc["definitions"]["Sys.Collections.TObjectList<OpenApiSample.TNode>"]["items"],
            ordered_json::parse(R"({"$ref":"#/definitions/OpenApiSample.TNode"})"))
      << "a type that contains itself ends in a reference";
}

TEST_F(OpenApiBuilder, ActionsSharingAPathKeepEveryMethod) {
  const ordered_json Doc = Describe(ContractsModel());
  // DropItem ends up on this path through its path segment attribute, which gives it the segment
  // "Item". Two actions then meet in one path item, and the second must add its method without
  // wiping out the first.
  const ordered_json& Item = Doc["paths"]["/Customers/Item"];
  EXPECT_THAT(Keys(Item), ElementsAre("get", "delete"));
  EXPECT_EQ(Item["get"]["operationId"], "ICustomers.Item");
  EXPECT_EQ(Item["delete"]["operationId"], "ICustomers.DropItem");
  // A method no operation of a path item stands for is left out, path and all.
  EXPECT_FALSE(Doc["paths"].contains("/Files/Echo"));
}

// The model has two schemas: the entity sets are described in each schema's pass, and
// the second pass leaves them as the first did.
TEST_F(OpenApiBuilder, EverySchemaIsDescribed) {
  // The test rests on there being two schemas: with a single one there would be no second pass to
  // go wrong, and the counts below would hold for no reason.
  ASSERT_EQ(ContractsModel().Schemas().Count(), 2);
  const ordered_json Doc = Describe(ContractsModel());
  EXPECT_TRUE(Doc["paths"].contains("/Extra/Ping"));
  // Passes that added to the operations instead of starting them anew would double these counts:
  // 10 instead of 5 for the list, 2 instead of 1 for create, 4 instead of 2 for update.
  EXPECT_EQ(Doc["paths"]["/Customer"]["get"]["parameters"].size(), 5u);
  EXPECT_EQ(Doc["paths"]["/Customer"]["post"]["parameters"].size(), 1u);
  EXPECT_EQ(Doc["paths"]["/Customer({Id})"]["put"]["parameters"].size(), 2u);
}

TEST_F(OpenApiBuilder, ExcludeFlagsChooseWhatIsDescribed) {
  const struct {
    // The first two columns go into the builder, the last two say what must then be found. Each
    // flag removes its own kind of path and leaves the other alone.
    bool ExcludeOperations, ExcludeEntities, HasActions, HasSets;
  } Cases[] = {
      {false, false, true, true}, {true, false, false, true}, {false, true, true, false}, {true, true, false, false}};
  for (const auto& C : Cases) {
    // A gtest Message prints a bool as a word, so the second row shows up as "truefalse".
    SCOPED_TRACE(testing::Message() << C.ExcludeOperations << C.ExcludeEntities);
    const ordered_json Doc = Describe(ContractsModel(), C.ExcludeOperations, C.ExcludeEntities);
    EXPECT_EQ(Doc["paths"].contains("/Calc/Add"), C.HasActions);
    EXPECT_EQ(Doc["paths"].contains("/Extra/Ping"), C.HasActions);
    EXPECT_EQ(Doc["paths"].contains("/Customer"), C.HasSets);
    if (!C.HasActions && !C.HasSets) {
      // The "paths" member stays, as an empty object, even when nothing is described; OpenAPI 2.0
      // requires it.
      EXPECT_EQ(Doc["paths"], ordered_json::object());
    }
  }
}

TEST_F(OpenApiBuilder, EachCallBuildsANewDocument) {
  TOpenApiBuilder Builder(KeyedModel());
  // Both documents are kept alive together. If the first were freed before the second was built,
  // the second could land at the same address and the comparison of pointers would mean nothing.
  const std::unique_ptr<OpenAPI::TDocument> First = Builder.GetDocument();
  const std::unique_ptr<OpenAPI::TDocument> Second = Builder.GetDocument();
  EXPECT_NE(First.get(), Second.get());
  // The same text twice also shows that the builder carries nothing over from one call to the
  // next.
  EXPECT_EQ(ToJson(*First), ToJson(*Second));
}

TEST_F(OpenApiBuilder, TypeWithoutGeneratorFailsTheWholeDocument) {
  // Written as try and catch because the message is checked as well as the type. In this model an
  // action that can be described comes before the one that cannot, so the builder has already done
  // some work when it throws.
  try {
    (void)TOpenApiBuilder(BrokenModel()).GetDocument();
    // Reached only if GetDocument() returned. FAIL() records the failure and leaves the test
    // without throwing, so the handler below does not see it.
    FAIL() << "no error";
  } catch (const EJsonGeneratorNotFound& E) {
    // The message has to name the type, in quotes, so that the class at fault can be found from
    // the error alone.
    EXPECT_THAT(E.what(), HasSubstr("\"TSpot\""));
  }
}

// Every document is checked by an independent OpenAPI 2.0 validator.
TEST_F(OpenApiBuilder, DocumentsPassAnIndependentValidator) {
  // The module name is part of the search: a Python without this package is no use here, and the
  // test is then skipped, not failed.
  const auto Python = SchemaValidation::FindPython("swagger_spec_validator");
  if (!Python)
    GTEST_SKIP() << "python3 with swagger_spec_validator is not installed (scripts/install-deps.sh installs it)";
  SchemaValidation::TSchemaFolder Folder;
  const auto Add = [&](const char* Name, const TOrvidCorvaneModel& Model, bool ExcludeOperations = false,
                       bool ExcludeEntities = false) {
    // Describe cannot serve here, as it returns finished JSON, while the title and version must be
    // set on the document before it is written.
    TOpenApiBuilder Builder(Model);
    Builder.SetExcludeOperations(ExcludeOperations);
    Builder.SetExcludeEntities(ExcludeEntities);
    const std::unique_ptr<OpenAPI::TDocument> Document = Builder.GetDocument();
    Document->Info().SetTitle("Server API");  // the service sets these; the validator wants them
    Document->Info().SetVersion("1.0");
    Folder.Add(Name, ToJson(*Document));
  };
  Add("orm-sample", RestJsonSample::RestModel());
  Add("contracts", ContractsModel());
  // With entities left out, the document still has to be valid by its actions alone: each "$ref"
  // they use needs its definition.
  Add("contracts-operations", ContractsModel(), false, true);
  Add("keyed", KeyedModel());
  // Both flags set gives a document without a single path, which must still be valid.
  Add("nothing", KeyedModel(), true, true);
  {
    OpenAPI::TDocument Shared;
    Shared.Info().SetTitle("Shared");
    Shared.Info().SetVersion("1");
    // Local to this block, and the document is given its address, so the JSON is written before
    // the block ends.
    OpenAPI::TParameters Parameters;
    Parameters.Add("top", new OpenAPI::TParameter("$top", OpenAPI::TLocation::Query,
                                                  OpenAPI::TOpenAPIUtils::NewIntegerSchema(""), "", false));
    Shared.SetParameters(&Parameters);
    Folder.Add("document-parameters", ToJson(Shared));
  }
  // The validator must see the faults the builder avoids: a query parameter without type
  // (an object schema there) and document parameters written as an array.
  Folder.Add("object-query-parameter",
             R"({"swagger":"2.0","info":{"title":"t","version":"1"},"paths":{"/a":{"get":{"parameters":[)"
             R"({"in":"query","name":"q"}],"responses":{"204":{"description":"x"}}}}}})");
  Folder.Add("parameter-array", R"({"swagger":"2.0","info":{"title":"t","version":"1"},"paths":{},)"
                                R"("parameters":[{"in":"query","name":"a","type":"string"}]})");

  const auto Run = SchemaValidation::RunPython(*Python, OpenApiValidatorScript(), Folder.Files());
  // A failing run is the expected outcome, because two of the files are faulty on purpose. An exit
  // code of 0 would mean that the validator had let them through.
  EXPECT_EQ(Run.ExitCode, 1) << Run.Output;
  // Six good documents and two faulty ones make "checked 8, failed 2". A good document that failed
  // would raise the second number to 3, and the line break in the pattern keeps "failed 2" from
  // matching a longer number such as 20.
  EXPECT_THAT(Run.Output, HasSubstr("checked " + std::to_string(Folder.Files().size()) + ", failed 2\n")) << Run.Output;
  // With the count fixed at two, finding both faulty files named in the output leaves no failure
  // for the others.
  EXPECT_THAT(Run.Output, HasSubstr("object-query-parameter.json: "));
  // The text of the error is checked too, so the file counts as rejected for its array and not for
  // some other fault. The single quotes are Python's way of printing the value.
  EXPECT_THAT(Run.Output, HasSubstr("parameter-array.json: [{'in': 'query', 'name': 'a', 'type': 'string'}] is not of "
                                    "type 'object'"));
}

}  // namespace
