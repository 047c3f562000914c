/*
 * Sends HTTP requests to an Orvid server module over the sample database and checks statuses,
 * headers and bodies, with SQLite and PostgreSQL as parameters. The first group uses the fixture
 * from the host header: Serve() puts a module in place, Module() sets permissions, limits and
 * listeners on it, and Get() or Send() carry the requests. Two plain tests build handlers directly
 * to follow the operation context of a thread. The last two fixtures run the module behind a real
 * socket host with a connection pool. Model, pool and listeners have to be in place before the
 * requests that use them, and what a listener captures by reference must outlive those requests.
 */
#include "rest/server/Orvid.Server.Module.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "RestServerHost.h"
#include "http/Tavik.Utils.h"
#include "orm/criteria/Corvane.Criteria.Expression.h"
#include "orm/criteria/Corvane.Criteria.Projections.h"
#include "core/Trelk.Utils.h"
#include "http/LoopbackHost.h"
#include "http/RawClient.h"
#include "http/Tavik.Mhd.Adapter.h"
#include "http/RecordingContext.h"
#include "platform/Sys.Text.h"
#include "rest/server/Orvid.Corvane.ConnectionPool.h"
#include "rest/server/Orvid.Module.Exceptions.h"

namespace {

using namespace RestHost;
using Orvid::TEntitySetPermission;
using Orvid::TEntitySetPermissions;
using Orvid::TOrvidOperationContext;
using QuerySample::TBackend;
using Ids = std::vector<int>;

// "Name?$a=x&$b=y" with every option value percent-encoded.
std::string Url(const std::string& Path, std::initializer_list<std::pair<std::string, std::string>> Options) {
  // Option names and the path go in as written, so the caller must pass them ready for a URL. The
  // first option gets '?' and later ones '&': Customer with $top=2 and $skip=1 becomes
  // "Customer?$top=2&$skip=1". Without options the path comes back unchanged.
  std::string Result = Path;
  char Separator = '?';
  for (const auto& [Name, Value] : Options) {
    Result += Separator + Name + "=" + Tavik::TTavikUtils::PercentEncode(Value);
    Separator = '&';
  }
  return Result;
}

// First, then Count times Then.
std::string RepeatedKeys(const std::string& First, const std::string& Then, int Count) {
  // Then has to bring its own separator: ("Name desc", ",Name", 2) gives "Name desc,Name,Name". A
  // Count of 0 gives First alone.
  std::string Result = First;
  for (int I = 0; I < Count; ++I) Result += Then;
  return Result;
}

std::string BasicAuthorization(const std::string& User, const std::string& Password) {
  // The Basic scheme ends the user name at the first colon, so User must not contain one, while
  // Password may.
  const std::string Pair = User + ":" + Password;
  return "Basic " + Trelk::TTrelkUtils::EncodeBase64(Sys::TBytes(Pair.begin(), Pair.end()));
}

using ServerModuleTest = RestServerTest;

// ---- Documents ----

TEST_P(ServerModuleTest, ServiceAndModelDocumentsNeedNoConnection) {
  // Counts the calls of the pool's factory, which is how the test sees whether a request needed a
  // database connection. The factory hands out the fixture's own connection, so the pooled module
  // reads the same data.
  std::atomic<int> Made = 0;
  auto Pool = std::make_shared<Orvid::TDBConnectionPool>(1, [&] {
    ++Made;
    return Connection;
  });
  Serve(std::make_unique<Orvid::TOrvidServerModule>(BaseUrl(), Pool, &Q.Model));

  const TAnswer Service = Get("");
  EXPECT_EQ(Service.Status, 200);
  EXPECT_EQ(Service.Headers.Get("content-type"), "application/json");
  std::vector<std::string> Names;
  // Plain auto copies the array out of the document, so the loop does not depend on how long the
  // result of Json() lives.
  const auto Sets = Service.Json()["value"];
  for (const auto& Set : Sets) Names.push_back(Set["name"].get<std::string>());
  // Comparing whole vectors fixes the order of the sets as well as their names.
  EXPECT_EQ(Names, (std::vector<std::string>{"Country", "Customer", "Invoice", "Shelf", "Book"}));
  EXPECT_NE(Service.Body.find("\n    "), std::string::npos) << "bodies are indented by four spaces";

  const TAnswer Document = Get("$model");
  EXPECT_EQ(Document.Status, 200);
  EXPECT_EQ(Document.Json()["Schemas"][0]["EntityTypes"][1]["Name"], "Customer");
  // Both documents have been answered by now without the factory running. The first entity read
  // then takes the count from 0 to 1, which shows that the counter works and that connections are
  // opened on demand.
  EXPECT_EQ(Made, 0);
  EXPECT_EQ(Get("Country(1)").Status, 200);
  EXPECT_EQ(Made, 1);
}

TEST_P(ServerModuleTest, EntitySchemaNeedsItsPermission) {
  const TAnswer Schema = Get("Customer/$schema");
  ASSERT_EQ(Schema.Status, 200) << Schema.Body;
  EXPECT_EQ(Schema.Headers.Get("content-type"), "application/json");
  EXPECT_NE(Schema.Body.find("\"Name\""), std::string::npos) << Schema.Body;
  // The new set replaces the permissions that let the same request through above. List and Get
  // together do not include the right to the schema.
  Module().SetEntitySetPermissions("Customer", {TEntitySetPermission::List, TEntitySetPermission::Get});
  EXPECT_EQ(Get("Customer/$schema").Status, 403);
}

// ---- Entity sets ----

struct TListCase {
  const char* Why;
  std::string Url;
  Ids Expected;  // in answer order
};

TEST_P(ServerModuleTest, EntitySetHonoursFilterOrderAndPaging) {
  // "and" binds tighter than "or", so the precedence row reads as Berlin, or Paris with a high
  // rating; grouped the other way, the rating would also apply to the Berlin customers. Ordering
  // by Name desc gives 6,5,4,3,2,1, so skipping 1 and taking 2 leaves 5,4; paging before ordering
  // would pick others. 3000000000 lies above the 32-bit maximum of 2147483647. The last row chains
  // 1 + 2 * 2500 = 5001 comparisons, of which only those with 2 and 5 find a customer.
  const TListCase Cases[] = {
      {"no options: every customer", "Customer", {1, 2, 3, 4, 5, 6}},
      {"filter", Url("Customer", {{"$filter", "City eq 'Berlin'"}}), {2, 4}},
      {"operators and precedence",
       Url("Customer", {{"$filter", "City eq 'Berlin' or City eq 'Paris' and Rating gt 4.6"}}),
       {2, 4}},
      {"method", Url("Customer", {{"$filter", "startswith(Name, 'Ca') or length(Name) eq 3"}}), {1, 2, 3}},
      {"across a navigation property", Url("Customer", {{"$filter", "Country/Name eq 'France'"}}), {1, 5}},
      {"two keys, descending first", Url("Customer", {{"$orderby", "Active desc,Name"}}), {1, 3, 4, 6, 2, 5}},
      {"top and skip after order", Url("Customer", {{"$orderby", "Name desc"}, {"$top", "2"}, {"$skip", "1"}}), {5, 4}},
      {"order through a navigation property",
       Url("Invoice", {{"$orderby", "Customer/Name desc,Id"}}),
       {15, 13, 14, 12, 10, 11}},
      {"option names in any case", Url("Customer", {{"$FILTER", "Id le 2"}, {"$OrderBy", "Id desc"}}), {2, 1}},
      // Each database answers these as the numbers say, none refuses them.
      {"a 64-bit literal against a 32-bit key", Url("Customer", {{"$filter", "Id lt 3000000000"}}), {1, 2, 3, 4, 5, 6}},
      {"... that no key reaches", Url("Customer", {{"$filter", "Id ge 3000000000 or Id eq -3000000000"}}), {}},
      {"a sort key given again orders as it first did",
       Url("Customer", {{"$orderby", RepeatedKeys("Name desc", ",Name", 200)}}),
       {6, 5, 4, 3, 2, 1}},
      {"a list of ids as a chain of alternatives",
       Url("Customer", {{"$filter", RepeatedKeys("Id eq 0", " or Id eq 2 or Id eq 5", 2500)}}),
       {2, 5}},
  };
  for (const TListCase& C : Cases) {
    SCOPED_TRACE(C.Why);
    const TAnswer Answer = Get(C.Url);
    // ASSERT rather than EXPECT, because an error body has no list of ids to compare. It leaves
    // the whole test, so the cases after a failing one do not run.
    ASSERT_EQ(Answer.Status, 200) << Answer.Body;
    EXPECT_EQ(Answer.Ids(), C.Expected);
  }
}

// Ana has two invoices above 50: the join through the collection must not list her twice,
// nor count her twice.
TEST_P(ServerModuleTest, FilterThroughCollectionListsEachEntityOnce) {
  const TAnswer Answer = Get(Url("Customer", {{"$filter", "Invoices/Total gt 50"}, {"$inlinecount", "allpages"}}));
  ASSERT_EQ(Answer.Status, 200) << Answer.Body;
  EXPECT_EQ(Answer.Ids(), (Ids{1, 2, 4, 5}));
  EXPECT_EQ(Answer.Json()["@orvid.count"], 4);
  // The count on its own path must agree with the inline count. Counting joined rows instead of
  // customers would give at least 5, since Ana matches through two invoices.
  EXPECT_EQ(Get(Url("Customer/$count", {{"$filter", "Invoices/Total gt 50"}})).Body, "4");
}

TEST_P(ServerModuleTest, InlineCountAndCountCoverAllPages) {
  // The page holds 2 of the 6 customers, yet the count is 6: $top limits the rows listed and not
  // the rows counted, while a $filter does narrow the count, as the /$count request below shows.
  const TAnswer Page = Get(Url("Customer", {{"$inlinecount", "allpages"}, {"$top", "2"}, {"$orderby", "Id"}}));
  ASSERT_EQ(Page.Status, 200) << Page.Body;
  EXPECT_EQ(Page.Ids(), (Ids{1, 2}));
  EXPECT_EQ(Page.Json()["@orvid.count"], 6);
  // The count is left out unless the request asks for it.
  EXPECT_FALSE(Get("Customer").Json().contains("@orvid.count"));

  const TAnswer Count = Get(Url("Customer/$count", {{"$filter", "City eq 'Berlin'"}}));
  EXPECT_EQ(Count.Status, 200);
  EXPECT_EQ(Count.Headers.Get("content-type"), "text/plain");
  EXPECT_EQ(Count.Body, "2");
  // A filter that matches nothing still answers with the number 0, not with an empty body.
  EXPECT_EQ(Get(Url("Customer/$count", {{"$filter", "Id gt 100"}})).Body, "0");
}

TEST_P(ServerModuleTest, ExpandInlinesReferencesAndListsNested) {
  const TAnswer Answer = Get(Url("Customer(1)", {{"$expand", "Country,Invoices/Customer"}}));
  ASSERT_EQ(Answer.Status, 200) << Answer.Body;
  const auto Body = Answer.Json();
  EXPECT_EQ(Body["Country"]["Name"], "France");
  // Body is const, and indexing a const JSON array past its end is undefined in nlohmann::json, so
  // the size has to be settled before element 0 is read.
  ASSERT_EQ(Body["Invoices"].size(), 2u);
  EXPECT_TRUE(Body["Invoices"][0].contains("Customer")) << "the item's own navigation expanded";

  // Without $expand the associations are links.
  const auto Plain = Get("Customer(1)").Json();
  // %28 and %29 are the percent-encoded parentheses: the link is Country(1), relative to the
  // service root. An association shows up either inline or as a link, so the plain name must be
  // absent here.
  EXPECT_EQ(Plain["Country@orvid.ref"], "Country%281%29");
  EXPECT_FALSE(Plain.contains("Country"));
}

// ---- Entities and their parts ----

TEST_P(ServerModuleTest, EntityByKeyAndItsParts) {
  // SQL and the key syntax of the URL both write a quote inside a literal as two quotes. The
  // stored code is O'K, and the row below finds it only if the URL parser undoes the doubling
  // exactly once.
  QuerySample::Exec(*Connection, "INSERT INTO SHELF (ROOM, CODE) VALUES (3, 'O''K')");
  struct TCase {
    const char* Why;
    std::string Path;
    int Status;
    std::string Expected;  // a fragment of the body ("" for none)
  };
  // A null value is 204, because the property exists but has nothing to show, while an empty
  // navigation is 404. In the last row $filter is applied to the customer and not to the invoices:
  // customer 4 is not Ana, so the parent is not found and the answer is 404 rather than an empty
  // list.
  const TCase Cases[] = {
      {"single key", "Customer(2)", 200, "\"Name\": \"Bob\""},
      {"composite key by name", "Shelf(Room=1,Code='B')", 200, "\"Code\": \"B\""},
      {"composite key by position", "Shelf(2,'A')", 200, "\"Room\": 2"},
      {"doubled quote un-doubled once", "Shelf(Room=3,Code='O''K')", 200, "\"Code\": \"O'K\""},
      {"missing key", "Customer(99)", 404, "Requested entity does not exist."},
      {"property", "Customer(5)/Name", 200, "\"value\": \"Eve O'Neil\""},
      {"raw value without quotes", "Customer(4)/City/$value", 200, "Berlin"},
      {"null raw value", "Customer(3)/City/$value", 204, ""},
      {"navigation property", "Customer(2)/Country", 200, "\"Name\": \"Germany\""},
      {"empty navigation", "Customer(6)/Country", 404, "Requested entity does not exist."},
      {"collection property", "Customer(4)/Invoices", 200, "\"Id\": 13"},
      {"collection count", "Customer(4)/Invoices/$count", 200, "2"},
      {"filter the parent does not meet", Url("Customer(4)/Invoices", {{"$filter", "Name eq 'Ana'"}}), 404, ""},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Why);
    const TAnswer Answer = Get(C.Path);
    EXPECT_EQ(Answer.Status, C.Status) << Answer.Body;
    // An empty Expected skips the fragment check below, so the missing body of a 204 is asserted
    // on its own.
    if (C.Status == 204) {
      EXPECT_EQ(Answer.Body, "");
    }
    if (!C.Expected.empty()) {
      EXPECT_NE(Answer.Body.find(C.Expected), std::string::npos) << Answer.Body;
    }
  }
  // The loop looks for fragments, and "2" would also be found in "12", as Berlin would be in a
  // quoted "Berlin". Comparing the whole body pins down the raw form.
  EXPECT_EQ(Get("Customer(4)/City/$value").Body, "Berlin");
  EXPECT_EQ(Get("Customer(4)/Invoices/$count").Body, "2");
}

// ---- Client mistakes ----

TEST_P(ServerModuleTest, ClientMistakesAreClientErrorsWithJsonBodies) {
  struct TCase {
    const char* Why;
    std::string Path;
    int Status;
    const char* Code;
  };
  // Mistakes in options and keys are 400, paths that lead nowhere are 404. The row on sort keys
  // lists 17 different ones and is refused, although the ordering test gets through with 201 keys
  // made of one property: repeats of a key do not count towards the limit. The last row opens 600
  // parentheses around a valid comparison, so the nesting alone is what fails.
  const TCase Cases[] = {
      {"unknown property in $filter", Url("Customer", {{"$filter", "Nme eq 'A'"}}), 400, "QueryUnknownProperty"},
      {"unknown property in $orderby", Url("Customer", {{"$orderby", "Nme"}}), 400, "QueryUnknownProperty"},
      {"unknown property in $expand", Url("Customer(1)", {{"$expand", "Orders"}}), 400, "QueryUnknownProperty"},
      {"$expand of a simple property", Url("Customer(1)", {{"$expand", "Name"}}), 400, "QueryInvalidExpand"},
      {"a system option that does not exist", Url("Customer", {{"$select", "Name"}}), 400, "UnsupportedQuery"},
      {"wrong literal type", Url("Customer", {{"$filter", "Name eq 5"}}), 400, "QueryTypeMismatch"},
      {"a negative length, which one database refuses and another reads backwards",
       Url("Customer", {{"$filter", "substring(Name, -5, -1) eq 'a'"}}), 400, "QueryTypeMismatch"},
      {"more sort keys than the module allows",
       Url("Customer", {{"$orderby",
                         "Id,Name,City,Birthday,Active,Rating,upper(Name),lower(Name),length(Name),"
                         "upper(City),lower(City),length(City),year(Birthday),month(Birthday),"
                         "day(Birthday),Country/Name,Country/Id"}}),
       400, "QueryOrderLimit"},
      {"unknown function", Url("Customer", {{"$filter", "soundex(Name) eq 'A'"}}), 400, ""},
      {"syntax", Url("Customer", {{"$filter", "Name eq"}}), 400, ""},
      {"bad $top", Url("Customer", {{"$top", "many"}}), 400, ""},
      {"key of the wrong kind", "Customer('abc')", 400, "InvalidKey"},
      {"key that is no number", "Customer(x1)", 400, "InvalidKey"},
      {"too many key values", "Customer(1,2)", 400, "InvalidKey"},
      {"a name that is no key property", "Shelf(Room=1,Shelf='A')", 400, "InvalidKey"},
      {"too few key values", "Shelf(1)", 400, "InvalidKey"},
      {"unknown entity set", "Customers", 404, "UrlInfoError"},
      {"bad navigation path", "Customer(1)/Nowhere", 404, "UrlInfoError"},
      {"reference path", "Customer(1)/$ref", 404, "UrlInfoError"},
      {"nesting past the parser's limit",
       Url("Customer", {{"$filter", std::string(600, '(') + "Id eq 1" + std::string(600, ')')}}), 400, ""},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Why);
    const TAnswer Answer = Get(C.Path);
    EXPECT_EQ(Answer.Status, C.Status) << Answer.Body;
    ASSERT_EQ(Answer.Headers.Get("content-type"), "application/json") << Answer.Body;
    // An empty Code leaves the error code open, and such a row checks just the status, the content
    // type and the message.
    if (*C.Code != '\0') {
      EXPECT_EQ(Answer.ErrorCode(), C.Code);
    }
    // The message may be missing on a 404 but not on a 400.
    EXPECT_FALSE(Answer.ErrorMessage().empty() && C.Status != 404);
  }
}

// ---- Dispatch ----

TEST_P(ServerModuleTest, MethodsTunnellingAndMetadata) {
  // A 405 names what the resource takes (HTTP requires the header).
  struct TCase {
    const char* Method;
    const char* Path;
    const char* Allow;
  } NotAllowed[] = {
      {"HEAD", "Customer(1)", "GET,PUT,PATCH,DELETE,OPTIONS"},
      {"DELETE", "Customer", "GET,POST,OPTIONS"},
      {"PUT", "Customer(1)/Name", "GET,OPTIONS"},
      {"PATCH", "Customer(1)/Invoices", "GET,POST,OPTIONS"},
      {"POST", "Customer/$schema", "GET,OPTIONS"},
  };
  for (const TCase& C : NotAllowed) {
    SCOPED_TRACE(std::string(C.Method) + " " + C.Path);
    const TAnswer Answer = Send(C.Method, C.Path);
    EXPECT_EQ(Answer.Status, 405);
    // The header is compared as text, so the order of the methods and the commas without spaces
    // are part of what is checked.
    EXPECT_EQ(Answer.Headers.Get("allow"), C.Allow);
  }

  // The tunnelled method name is case-sensitive. "patch" is refused with a message that repeats
  // it, neither taken as PATCH nor ignored in favour of the outer POST.
  const TAnswer Lower = Send("POST", "Customer(1)", {{"x-http-method-override", "patch"}});
  EXPECT_EQ(Lower.Status, 400);
  EXPECT_EQ(Lower.ErrorMessage(), "Invalid HTTP method \"patch\" tunneled with x-http-method-override header");
  // Tunnelled as DELETE: an entity set answers DELETE with 405, a POST would create.
  EXPECT_EQ(Send("POST", "Customer", {{"x-http-method-override", "DELETE"}}).Status, 405);

  // The model is served as $model, so this name is answered as not found, and without the JSON
  // error body that other unknown paths get.
  const TAnswer Metadata = Get("$metadata");
  EXPECT_EQ(Metadata.Status, 404);
  EXPECT_EQ(Metadata.Body, "");
  // The schema lists GET alone in the cross-origin header, while a 405 on the same path names
  // GET,OPTIONS in its allow header. The two lists are checked separately and are not
  // interchangeable.
  const TAnswer SchemaOptions = Send("OPTIONS", "Customer/$schema");
  EXPECT_EQ(SchemaOptions.Status, 200);
  EXPECT_EQ(SchemaOptions.Headers.Get("access-control-allow-methods"), "GET");
  EXPECT_EQ(Send("OPTIONS", "Customer").Headers.Get("access-control-allow-methods"), "GET,POST,OPTIONS");
}

TEST_P(ServerModuleTest, RequestHeadersAndAcceptedMediaTypes) {
  struct TCase {
    const char* Why;
    std::string Path;
    Headers RequestHeaders;
    int Status;
  };
  // The two numeric headers differ on purpose in the table: a bad expand level is ignored, a bad
  // proxy depth is a client error. For Accept, one matching entry is enough, wildcards included,
  // and what matches depends on the resource: an entity is JSON, a count is plain text.
  const TCase Cases[] = {
      {"expand level that is no number falls back", "Customer(1)", {{"orvid-expand-level", "x"}}, 200},
      {"proxy depth that is no number is refused", "Customer(1)", {{"orvid-proxy-load-depth", "x"}}, 400},
      {"put mode outside its values", "Customer(1)", {{"orvid-put-mode", "replace"}}, 200},  // read only on PUT
      {"text/html only", "Customer(1)", {{"accept", "text/html"}}, 415},
      {"application/*", "Customer(1)", {{"accept", "application/*"}}, 200},
      {"*/* with a quality", "Customer(1)", {{"accept", "text/html, */*;q=0.8"}}, 200},
      {"count accepts text/*", "Customer/$count", {{"accept", "text/*"}}, 200},
      {"count refuses application/json only", "Customer/$count", {{"accept", "application/json"}}, 415},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Why);
    EXPECT_EQ(Get(C.Path, C.RequestHeaders).Status, C.Status);
  }
  // The value that went unnoticed on a GET above is refused once the method reads it. The PUT
  // carries no body, and the error still names the header.
  EXPECT_EQ(Send("PUT", "Customer(1)", {{"orvid-put-mode", "replace"}}).ErrorCode(), "InvalidHeaderValue");
}

// An expansion level asked for by a header stops at the module's ceiling: the level-2
// invoice's customer is a link when the ceiling is 1.
TEST_P(ServerModuleTest, ExpandLevelHeaderIsClampedToTheCeiling) {
  // The asked-for 1000 is cut to 1. Invoice 10 therefore shows its customer inline as the first
  // level, and that customer's country, which would be the second, stays a link.
  Module().SetMaxExpandLevel(1);
  const auto Body = Get("Invoice(10)", {{"orvid-expand-level", "1000"}}).Json();
  ASSERT_TRUE(Body.contains("Customer")) << Body.dump();
  EXPECT_TRUE(Body["Customer"].contains("Country@orvid.ref")) << Body.dump();
}

TEST_P(ServerModuleTest, MaxPageSizeHoldsWithAndWithoutTop) {
  // The smaller of $top and the module's limit decides: no $top gives 2, 100 gives 2 and 1 gives
  // 1. The inline count still covers all six customers.
  Module().SetMaxPageSize(2);
  EXPECT_EQ(Get("Customer").Ids().size(), 2u);
  EXPECT_EQ(Get(Url("Customer", {{"$top", "100"}})).Ids().size(), 2u);
  EXPECT_EQ(Get(Url("Customer", {{"$top", "1"}})).Ids().size(), 1u);
  EXPECT_EQ(Get(Url("Customer", {{"$inlinecount", "allpages"}})).Json()["@orvid.count"], 6);
}

// ---- Permissions ----

TEST_P(ServerModuleTest, PermissionsPerEntitySetIgnoreCase) {
  // The call replaces the whole permission set of Customer, whatever the case of the name. Listing
  // and creating are refused from here on, and reading by key goes on.
  Module().SetEntitySetPermissions("CUSTOMER", {TEntitySetPermission::Get});
  const TAnswer List = Get("Customer");
  EXPECT_EQ(List.Status, 403);
  EXPECT_EQ(List.Body, "");
  EXPECT_EQ(Get("Customer(1)").Status, 200);
  EXPECT_EQ(Get("Country").Status, 200) << "a set never named keeps every permission";
  EXPECT_EQ(Send("POST", "Customer").Status, 403);
}

// Reading through a navigation property needs the right a direct read would need.
TEST_P(ServerModuleTest, ReadPermissionsHoldOnEveryRoadToTheData) {
  // The two sets lose opposite rights, because a road to a single entity needs Get and a road to a
  // collection needs List. Each row below crosses one of them, except the last.
  Module().SetEntitySetPermissions("Country", {TEntitySetPermission::List});  // no Get
  Module().SetEntitySetPermissions("Invoice", {TEntitySetPermission::Get});   // no List
  struct TCase {
    const char* Why;
    std::string Path;
    int Status;
  };
  // Filtering and ordering through a forbidden set are refused although they return none of its
  // fields: which customers match, or how they are sorted, would already tell the client about the
  // hidden values. The last row passes because Customer was never restricted.
  const TCase Cases[] = {
      {"direct read by key", "Country(1)", 403},
      {"navigation property", "Customer(1)/Country", 403},
      {"collection property", "Customer(1)/Invoices", 403},
      {"$expand of a reference", Url("Customer(1)", {{"$expand", "Country"}}), 403},
      {"$expand of a list", Url("Customer", {{"$expand", "Invoices"}}), 403},
      {"$filter through it", Url("Customer", {{"$filter", "Country/Name eq 'France'"}}), 403},
      {"$filter through a list", Url("Customer", {{"$filter", "Invoices/Total gt 5"}}), 403},
      {"$orderby through it", Url("Customer", {{"$orderby", "Country/Name"}}), 403},
      {"nested $expand", Url("Invoice(10)", {{"$expand", "Customer/Country"}}), 403},
      {"allowed navigation", Url("Invoice(10)", {{"$expand", "Customer"}}), 200},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Why);
    const TAnswer Answer = Get(C.Path);
    EXPECT_EQ(Answer.Status, C.Status) << Answer.Body;
    // A direct read is refused with an empty body and has no error code to compare. Where there is
    // a body, the refusal came from a navigation and must say so.
    if (C.Status == 403 && !Answer.Body.empty()) {
      EXPECT_EQ(Answer.ErrorCode(), "NavigationForbidden");
    }
  }
  // Links and nested entities leave out what the client may not read.
  const auto Customer = Get("Customer(1)", {{"orvid-expand-level", "3"}}).Json();
  EXPECT_FALSE(Customer.contains("Country")) << Customer.dump();
  EXPECT_FALSE(Customer.contains("Country@orvid.ref")) << Customer.dump();
  EXPECT_FALSE(Customer.contains("Invoices@orvid.proxy")) << Customer.dump();
  EXPECT_EQ(Customer["Name"], "Ana");
  const auto Invoice = Get(Url("Invoice(10)", {{"$expand", "Customer"}})).Json();
  EXPECT_EQ(Invoice["Customer"]["Name"], "Ana");
  // The rule also holds one level down: the customer is inlined by permission, its country link is
  // still left out.
  EXPECT_FALSE(Invoice["Customer"].contains("Country@orvid.ref")) << Invoice.dump();
}

// ---- Authentication and cross-origin requests ----

TEST_P(ServerModuleTest, BasicAuthenticationComesFirstExceptForPreflights) {
  Module().SetUserName("admin");
  Module().SetPassword("s3cret");
  Module().SetAccessControlAllowOrigin("https://app.example");

  // With valid credentials an unknown entity set would be 404, so a 401 here shows that
  // authentication is decided first.
  const TAnswer Missing = Get("Nowhere");
  EXPECT_EQ(Missing.Status, 401) << "before the URL is examined";
  EXPECT_EQ(Missing.Headers.Get("www-authenticate"), "Basic");
  EXPECT_EQ(Missing.Body, "");
  // The password differs only in case, so this request fails if the comparison ever stops being
  // exact.
  EXPECT_EQ(Get("Customer", {{"authorization", BasicAuthorization("admin", "S3CRET")}}).Status, 401);
  EXPECT_EQ(Get("Customer", {{"authorization", BasicAuthorization("admin", "s3cret")}}).Status, 200);

  // Browsers send a preflight without credentials, so requiring them would block the real request
  // that follows. An OPTIONS request counts as a preflight here when it has an allowed origin and
  // names the method to come; the same request from another origin falls back to the 401.
  const Headers Preflight = {{"origin", "https://app.example"}, {"access-control-request-method", "GET"}};
  const TAnswer Options = Send("OPTIONS", "Customer(1)", Preflight);
  EXPECT_EQ(Options.Status, 200);
  EXPECT_EQ(Options.Headers.Get("access-control-allow-origin"), "https://app.example");
  EXPECT_EQ(
      Send("OPTIONS", "Customer(1)", {{"origin", "https://evil.example"}, {"access-control-request-method", "GET"}})
          .Status,
      401);
  EXPECT_EQ(Get("Customer(1)", {{"origin", "https://app.example"}}).Status, 401) << "only the preflight passes";
}

TEST_P(ServerModuleTest, HalfSetCredentialsAuthenticateNothing) {
  Module().SetUserName("admin");
  EXPECT_EQ(Get("Customer(1)").Status, 200);
}

TEST_P(ServerModuleTest, CrossOriginHeaders) {
  Module().SetAccessControlAllowOrigin("https://app.example");
  // The origin is matched without regard to case, and the answer carries the configured spelling,
  // not the one from the request. The requested headers are sent back as the allowed ones.
  const TAnswer Preflight = Send("OPTIONS", "Customer(1)",
                                 {{"origin", "HTTPS://APP.example"},
                                  {"access-control-request-method", "PATCH"},
                                  {"access-control-request-headers", "content-type"}});
  EXPECT_EQ(Preflight.Status, 200);
  EXPECT_EQ(Preflight.Headers.Get("access-control-allow-origin"), "https://app.example");
  EXPECT_EQ(Preflight.Headers.Get("access-control-allow-methods"), "GET,PUT,PATCH,DELETE,OPTIONS");
  EXPECT_EQ(Preflight.Headers.Get("access-control-allow-headers"), "content-type");
  // The header counts seconds: 1728000 / 86400 = 20 days.
  EXPECT_EQ(Preflight.Headers.Get("access-control-max-age"), "1728000");

  // A foreign origin is still served. What it lacks is the header, and without that the browser
  // keeps the answer from the calling script.
  const TAnswer Other = Get("Customer(1)", {{"origin", "https://other.example"}});
  EXPECT_EQ(Other.Status, 200);
  EXPECT_FALSE(Other.Headers.Exists("access-control-allow-origin"));
  // Without the header on a 404, a script could not read the error that the server reports.
  const TAnswer Failed = Get("Customer(99)", {{"origin", "https://app.example"}});
  EXPECT_EQ(Failed.Status, 404);
  EXPECT_EQ(Failed.Headers.Get("access-control-allow-origin"), "https://app.example") << "kept on errors";
}

// ---- Events, hooks and the operation context ----

TEST_P(ServerModuleTest, ListListenerRestrictsEntitiesAndCount) {
  // These pointers and InListener are counted or compared with null and never dereferenced,
  // because the objects may be gone once the request has ended.
  std::vector<Sys::TObject*> Seen;
  TOrvidOperationContext* InListener = nullptr;
  // The condition names the mapped member FActive and not the property Active that a URL would
  // use. It is added to the criteria before the query runs, so it narrows the list and the count
  // alike.
  Module().Events().OnEntityList().Subscribe(Corvane::MakeProc<Orvid::TEntityListArgs>([&](Orvid::TEntityListArgs& A) {
    InListener = TOrvidOperationContext::Current();
    A.Criteria().Add(Corvane::TExpression::Eq(Corvane::TProjections::Prop("FActive"), Sys::Variant(true)));
  }));
  Module().Events().OnEntityGet().Subscribe(
      Corvane::MakeProc<Orvid::TEntityGetArgs>([&](Orvid::TEntityGetArgs& A) { Seen.push_back(A.Entity()); }));
  // Customers 1, 3, 4 and 6 are active. The page of two holds 1 and 3, and the count is 4 rather
  // than 6, so the listener's condition reached both queries.
  const TAnswer Answer = Get(Url("Customer", {{"$inlinecount", "allpages"}, {"$top", "2"}}));
  ASSERT_EQ(Answer.Status, 200) << Answer.Body;
  EXPECT_EQ(Answer.Ids(), (Ids{1, 3}));
  EXPECT_EQ(Answer.Json()["@orvid.count"], 4);
  ASSERT_NE(InListener, nullptr);
  EXPECT_EQ(TOrvidOperationContext::Current(), nullptr) << "no context between requests";
  // Listing entities does not raise the event for a single one. Reading a property of customer 2
  // does, exactly once, and it succeeds although that customer is not active: the list listener
  // has no say over reads by key.
  EXPECT_TRUE(Seen.empty());
  EXPECT_EQ(Get("Customer(2)/Name").Status, 200);
  EXPECT_EQ(Seen.size(), 1u);
}

TEST_P(ServerModuleTest, ListenerThatRaisesIsAnsweredAsError) {
  // The status and the message of the exception go into the answer unchanged, which lets a
  // listener veto a request with an answer of its own.
  Module().Events().OnEntityGet().Subscribe(Corvane::MakeProc<Orvid::TEntityGetArgs>(
      [](Orvid::TEntityGetArgs&) { throw Orvid::EOrvidHttpException(409, "Locked"); }));
  const TAnswer Answer = Get("Customer(1)");
  EXPECT_EQ(Answer.Status, 409);
  EXPECT_EQ(Answer.ErrorMessage(), "Locked");
}

// A handler that replaces "$value" answers: the city in upper case, nothing for Berlin.
class TUpperCityHandler final : public Orvid::TOrvidRequestHandler {
 public:
  using TOrvidRequestHandler::TOrvidRequestHandler;
  void OnValueRetrieve(Corvane::TObjectManager&, Sys::TObject*, const Orvid::TOrvidSimpleProperty&,
                       Sys::TValue& Value) override {
    // The value read from the entity arrives here and can be replaced before it is written. Paris
    // leaves as PARIS; for Berlin the empty TValue is treated like a null property, so the client
    // gets 204.
    const std::string City = Value.AsString();
    Value = City == "Berlin" ? Sys::TValue() : Sys::TValue::From(Sys::UpperCase(City));
  }
};

class TUpperCityModule final : public Orvid::TOrvidServerModule {
 public:
  using TOrvidServerModule::TOrvidServerModule;
  // The module obtains its request handlers through this method, so overriding it is what brings
  // the derived handler into play. Ownership of the new handler passes to the caller.
  std::unique_ptr<Orvid::TOrvidRequestHandler> CreateHandler(Tavik::THttpServerContext& Context) override {
    return std::make_unique<TUpperCityHandler>(*this, Context);
  }
};

TEST_P(ServerModuleTest, DerivedHandlerHookReplacesRawValue) {
  // Passes a connection where other tests pass a pool; the constructors inherited by the derived
  // module take either.
  Serve(std::make_unique<TUpperCityModule>(BaseUrl(), Connection, &Q.Model));
  EXPECT_EQ(Get("Customer(1)/City/$value").Body, "PARIS");
  EXPECT_EQ(Get("Customer(2)/City/$value").Status, 204);
}

// A pool of one: a request waiting longer than the acquire time-out is told that the
// server is busy (503, and when to try again), while the first one still holds the
// connection.
TEST_P(ServerModuleTest, SingleConnectionWaitsThenFailsWithThePoolError) {
  auto Pool = std::make_shared<Orvid::TDBConnectionPool>(1, [this] { return Connection; });
  // Short enough to keep the test quick; the first request holds the connection for as long as the
  // test wants, so the second is bound to run into it.
  Pool->Pool().SetAcquireTimeout(200);
  Serve(std::make_unique<Orvid::TOrvidServerModule>(BaseUrl(), Pool, &Q.Model));
  // Holding tells the test that the first request has its connection, and Release lets that
  // request go on. Without the first flag the second request could win the connection and end up
  // in the listener.
  std::atomic<bool> Holding = false, Release = false;
  // The listener runs inside the request, while its connection is taken, so blocking here keeps
  // the pool empty. Requests made after Release is set pass straight through the loop.
  Module().Events().OnEntityGet().Subscribe(Corvane::MakeProc<Orvid::TEntityGetArgs>([&](Orvid::TEntityGetArgs&) {
    Holding = true;
    while (!Release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }));
  TAnswer First;
  std::thread Slow([&] {
    Tavik::THttpClient Own;  // a client is used by one thread at a time
    First = SendWith(Own, "GET", "Customer(1)");
  });
  while (!Holding) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // This request fails while waiting for the pool and so never gets to the listener, which would
  // hold it until Release is set.
  const TAnswer Waiting = Get("Customer(2)");
  // Has to come before the join, or the first request would spin for ever. The checks wait until
  // after the join, because leaving the test with a joinable thread would terminate the process.
  Release = true;
  Slow.join();
  EXPECT_EQ(First.Status, 200);
  EXPECT_EQ(Waiting.Status, 503);
  EXPECT_EQ(Waiting.Headers.Get("retry-after"), "1");
  EXPECT_EQ(Waiting.ErrorCode(), "ObjectPoolException");
  EXPECT_EQ(Get("Customer(2)").Status, 200) << "the connection came back";
}

TEST(OrvidOperationContext, NestedContextsRestoreTheOuterOne) {
  EXPECT_EQ(TOrvidOperationContext::Current(), nullptr);
  // The module keeps working with the model it is given by address, so the model is declared first
  // and destroyed last.
  QuerySample::TQueryModel Q;
  auto Connection = QuerySample::OpenQueryDatabase(TBackend::SQLite);
  Orvid::TOrvidServerModule Module("http://localhost/api", Connection, &Q.Model);
  Tavik::Testing::TRecordingContext Http("GET", "http://localhost/api/Customer");
  {
    // Constructing a handler makes its context the current one of this thread, and destroying it
    // puts the previous one back. The handlers must therefore end in the reverse order of their
    // creation, which the nested blocks guarantee.
    Orvid::TOrvidRequestHandler Outer(Module, Http);
    TOrvidOperationContext* OuterContext = TOrvidOperationContext::Current();
    ASSERT_NE(OuterContext, nullptr);
    EXPECT_EQ(&OuterContext->Handler(), &Outer);
    {
      Orvid::TOrvidRequestHandler Inner(Module, Http);
      EXPECT_EQ(&TOrvidOperationContext::Current()->Handler(), &Inner);
    }
    EXPECT_EQ(TOrvidOperationContext::Current(), OuterContext);
    // Must be asked before the call to Manager() below, which creates the manager. That call also
    // has the outer handler end with a manager to clean up.
    EXPECT_EQ(OuterContext->ManagerIfCreated(), nullptr) << "no manager before one is needed";
    (void)OuterContext->Manager();
  }
  EXPECT_EQ(TOrvidOperationContext::Current(), nullptr);
}

// Two requests at once on two threads: each thread sees its own request's context while
// the other's runs, and each handler frees its own at its end, with its manager and
// connection.
TEST(OrvidOperationContext, EachThreadSeesItsOwnRequest) {
  QuerySample::TQueryModel Q;
  // The process id keeps test processes that run side by side off each other's file. A file left
  // over from an earlier run is removed before the first connection opens.
  const std::string File = testing::TempDir() + "rest-context-" + std::to_string(::getpid()) + ".sqlite";
  std::remove(File.c_str());
  auto Pool = std::make_shared<Orvid::TDBConnectionPool>(
      2, [&] { return QuerySample::OpenSharedDatabase(TBackend::SQLite, File); });
  Orvid::TOrvidServerModule Module("http://localhost/api", Pool, &Q.Model);
  std::atomic<int> Arrived = 0;
  // Counts two successes a thread, one while its handler lives and one after it is gone, so two
  // threads reach 2 * 2 = 4.
  std::atomic<int> Right = 0;
  const auto Request = [&] {
    Tavik::Testing::TRecordingContext Http("GET", "http://localhost/api/Customer");
    {
      Orvid::TOrvidRequestHandler Handler(Module, Http);
      TOrvidOperationContext* Mine = TOrvidOperationContext::Current();
      if (Mine != nullptr) (void)Mine->Manager();  // takes a connection
      // Counted even when no context was found, so the other thread does not wait in vain for this
      // one.
      ++Arrived;
      // The deadline turns a partner that never arrives into a failed check instead of a hanging
      // test.
      const auto Until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (Arrived < 2 && std::chrono::steady_clock::now() < Until) std::this_thread::yield();  // both run now
      if (Mine != nullptr && &Mine->Handler() == &Handler && TOrvidOperationContext::Current() == Mine) ++Right;
    }
    if (TOrvidOperationContext::Current() == nullptr) ++Right;
  };
  std::thread First(Request);
  std::thread Second(Request);
  First.join();
  Second.join();
  EXPECT_EQ(Right, 4);
  EXPECT_EQ(TOrvidOperationContext::Current(), nullptr) << "no request runs on this thread";
  Pool->Pool().SetAcquireTimeout(0);
  // A is still held when B is taken, so the pool of two has to hand out both of its connections.
  // One kept back by a finished handler would be missing here.
  const auto A = Pool->GetConnection();
  const auto B = Pool->GetConnection();
  EXPECT_NE(A, B) << "both connections came back";
  std::remove(File.c_str());
}

// Runs each parameterized test above once for each backend. The two context tests are plain TESTs
// and use SQLite alone.
INSTANTIATE_TEST_SUITE_P(Backends, ServerModuleTest, testing::Values(TBackend::SQLite, TBackend::PostgreSQL),
                         QuerySample::BackendName);

}  // namespace

// ---- Over real sockets ----

namespace {

// The sample database in a form several connections can share (a file for SQLite, the
// test's schema on PostgreSQL), served by a module with a pool of three behind the
// libmicrohttpd host.
class ServerModuleHttpTest : public testing::TestWithParam<TBackend> {
 protected:
  void SetUp() override {
    // The skip returns before FFile is set, but googletest calls TearDown() all the same, which is
    // why that method checks for an empty name.
    if (GetParam() == TBackend::PostgreSQL && QuerySample::PostgreSQLConnectionString() == nullptr)
      GTEST_SKIP() << "TRELK_PG_CONNECTION not set";
    FFile = testing::TempDir() + "rest-http-" + std::to_string(::getpid()) + ".sqlite";
    QuerySample::RemoveSQLiteFile(FFile);
    // Tables and rows are put in place through a connection of their own before the host starts,
    // so no request can meet a half-built database.
    auto First = Open();
    QuerySample::CreateTables(*First, GetParam());
    QuerySample::Seed(*First);
    // The factory opens a new connection at each call, unlike the shared one of the first fixture,
    // so three requests can work in the database side by side. It uses this fixture, which
    // therefore has to outlive the pool's use.
    auto Pool = std::make_shared<Orvid::TDBConnectionPool>(3, [this] { return Open(); });
    Loopback.Host.SetThreadPoolSize(4);
    Loopback.Host.Dispatcher().AddModule(std::make_unique<Orvid::TOrvidServerModule>("/api", Pool, &Q.Model));
    Loopback.Start();
  }
  void TearDown() override {
    // The host stops before the file goes, so no request is still working on the database when it
    // is deleted.
    Loopback.Host.Stop();
    if (!FFile.empty()) QuerySample::RemoveSQLiteFile(FFile);
  }

  std::shared_ptr<Corvane::IDBConnection> Open() { return QuerySample::OpenSharedDatabase(GetParam(), FFile); }

  // Path must already be encoded. A test that sends from several threads passes a client for each,
  // since FClient belongs to the test's own thread.
  TAnswer Get(const std::string& Path, Tavik::THttpClient* Through = nullptr) {
    Tavik::THttpClient& Client = Through != nullptr ? *Through : FClient;
    return RestHost::Send(Client, Loopback.Url("/api/" + Path));
  }

  // Declared before Loopback and so destroyed after it: the module inside the host refers to this
  // model.
  QuerySample::TQueryModel Q;
  Tavik::Testing::TLoopbackHost Loopback;

 private:
  std::string FFile;
  Tavik::THttpClient FClient;
};

TEST_P(ServerModuleHttpTest, LongFiltersAndConcurrentRequests) {
  // The literal has 33 * 1024 = 33792 characters. No name equals it, so that half of the filter is
  // true for everyone and the Berlin customers 2 and 4 remain.
  const std::string Long(33 * 1024, 'x');
  const TAnswer Answer = Get(Url("Customer", {{"$filter", "Name ne '" + Long + "' and City eq 'Berlin'"}}));
  EXPECT_EQ(Answer.Status, 200) << Answer.Body.substr(0, 200);
  EXPECT_EQ(Answer.Ids(), (Ids{2, 4}));
  // A list of 5,000 keys, percent-encoded, fits the request line and nests shallowly.
  std::string Keys = "Id eq 5000";
  // Even numbers stay and odd ones move up by 5000, so 2 stays 2 while 3 becomes 5003. That makes
  // 5000 different keys, among which only 2, 4 and 6 belong to customers; 1, 3 and 5 must not turn
  // up.
  for (int I = 4999; I > 0; --I) Keys += " or Id eq " + std::to_string(I % 2 == 0 ? I : I + 5000);
  const std::string ListUrl = Url("Customer", {{"$filter", Keys}, {"$orderby", "Id"}});
  // Guards the test itself: a shorter URL would no longer show that long request lines are
  // accepted.
  EXPECT_GT(ListUrl.size(), 100'000u);
  const TAnswer Listed = Get(ListUrl);
  EXPECT_EQ(Listed.Status, 200) << Listed.Body.substr(0, 200);
  EXPECT_EQ(Listed.Ids(), (Ids{2, 4, 6}));

  std::atomic<int> Right = 0;
  std::vector<std::thread> Threads;
  // T is captured by value because the loop goes on changing it while the threads run. Six clients
  // share four host threads and three connections, so requests have to take turns.
  for (int T = 0; T < 6; ++T)
    Threads.emplace_back([&, T] {
      Tavik::THttpClient Own;
      for (int I = 0; I < 10; ++I) {
        // Threads start at different customers and walk round 1 to 6: thread 5 asks for 6, then 1.
        // An answer that reached the wrong client would show a different Id and be missing from
        // the 6 * 10 = 60.
        const int Id = 1 + (T + I) % 6;
        const TAnswer One = Get(Url("Customer(" + std::to_string(Id) + ")", {{"$expand", "Invoices"}}), &Own);
        if (One.Status == 200 && One.Json()["Id"] == Id) ++Right;
      }
    });
  for (std::thread& T : Threads) T.join();
  EXPECT_EQ(Right, 60);
}

// Whatever bytes a client puts into the URL, the answer is a client error with a JSON body
// (or a plain answer), never a server error, and the server keeps serving.
TEST_P(ServerModuleHttpTest, HostileBytesAreClientErrors) {
  // These are sent exactly as written. Going through Url() would encode the percent signs again
  // and turn the bad bytes into harmless text.
  const char* Paths[] = {
      "Customer?$filter=Name%20eq%20%27%FF%FE%27",  // malformed UTF-8 inside a literal
      "Customer?$filter=Name%20eq%20%27a%00b%27",   // a NUL byte
      "Customer?$filter=Name%20eq%20%27open",       // an unterminated literal
      "Customer?$filter=%",                         // a lone percent sign
      "Customer?$top=99999999999999999999",         // past 32 bits
      "Customer?$orderby=Name%20sideways",
      "Customer?$expand=Invoices/Customer/Invoices/Customer/Invoices/Customer/Invoices/Customer/Invoices/"
      "Customer/Invoices/Customer/Invoices/Customer/Invoices/Customer/Invoices/Customer/Invoices/Customer",
      "Customer(%27%FF%27)",
      "Customer(1)/%00",
      "Shelf(Room=1,Code=%27A%27,Room=2)",
      "%FF%FE",
  };
  for (const char* Path : Paths) {
    SCOPED_TRACE(Path);
    const TAnswer Answer = Get(Path);
    EXPECT_GE(Answer.Status, 200);
    EXPECT_LT(Answer.Status, 500) << Answer.Body;
  }
  EXPECT_EQ(Get("Customer(1)").Status, 200);
}

// An expanded collection reads each customer's invoices by a statement of its own. Another
// client moves invoice 10 from Ana (1) to Dieter (4) between Ana's read and Dieter's: a
// hook on the statements sends the PATCH just before Bob's (2) read, and waits for its
// answer, so the race goes the same way every run. The invoice is listed once, with the
// customer whose list read it first, and the server frees it once (the sanitizer build
// fails on an entity freed twice) and keeps serving.
TEST_P(ServerModuleHttpTest, AnInvoiceMovedDuringAnExpandIsListedOnceAndTheServerSurvives) {
  // Atomic because the statements run on the host's threads, and those of the PATCH on another
  // thread than those of the list.
  std::atomic<int> InvoiceReads = 0;
  TAnswer Patch;
  auto Hook = Corvane::MakeProc<Corvane::TSQLExecutingArgs>([&](Corvane::TSQLExecutingArgs& A) {
    const std::string& Sql = A.SQL();
    // Picks out the reads of a customer's invoices by the text of the generated SQL. If that text
    // changes, the hook never fires, Patch keeps its initial state and the status check after the
    // request reports it.
    if (!Sys::StartsText("SELECT", Sql) || Sql.find("WHERE (A.CUSTOMER_ID =") == std::string::npos) return;
    // Customers are read in the order of Id, so the first match is Ana's list and the second is
    // Bob's, before his statement has run. Testing for exactly 2 also keeps the PATCH from
    // triggering another PATCH.
    if (++InvoiceReads != 2) return;  // the PATCH's own statements come later and count past 2
    Tavik::THttpClient Own;
    // The list request stands still inside this call and keeps its connection, so the PATCH needs
    // a second host thread and a second connection. With a pool of one this would end in the
    // pool's time-out.
    Patch = RestHost::Send(Own, Loopback.Url("/api/Invoice(10)"), "PATCH", {{"Content-Type", "application/json"}},
                           R"J({"Customer@orvid.ref": "Customer(4)"})J");
  });
  auto& OnSql = QuerySample::Explorer().Events().OnSQLExecuting();
  // The hook refers to locals of this test and is attached to the shared explorer, not to the
  // module. It has to come off before the test ends, so nothing that could leave the test early
  // may stand between the two calls.
  OnSql.Subscribe(Hook);
  const TAnswer Expanded = Get(Url("Customer", {{"$expand", "Invoices"}, {"$orderby", "Id"}}));
  OnSql.Unsubscribe(Hook);

  ASSERT_EQ(Patch.Status, 200) << Patch.Body;
  ASSERT_EQ(Expanded.Status, 200) << Expanded.Body.substr(0, 300);
  std::map<int, Ids> Invoices;  // by customer
  const nlohmann::ordered_json Body = Expanded.Json();
  for (const auto& Customer : Body["value"])
    for (const auto& Invoice : Customer["Invoices"]) Invoices[Customer["Id"].get<int>()].push_back(Invoice["Id"]);
  // Customers 3 and 6 have no invoices, so the inner loop never creates an entry for them. Invoice
  // 10 must appear under 1 and nowhere else.
  EXPECT_EQ(Invoices, (std::map<int, Ids>{{1, {10, 11}}, {2, {12}}, {4, {13, 14}}, {5, {15}}}))
      << "the list that read invoice 10 first keeps it; Dieter's, read after the move, leaves it out";

  const TAnswer Dieter = Get(Url("Customer(4)", {{"$expand", "Invoices"}}));
  ASSERT_EQ(Dieter.Status, 200) << Dieter.Body;
  Ids Moved;
  const nlohmann::ordered_json DieterBody = Dieter.Json();
  for (const auto& Invoice : DieterBody["Invoices"]) Moved.push_back(Invoice["Id"]);
  // The request does not ask for an order within the expanded list, so the ids are sorted before
  // they are compared.
  std::sort(Moved.begin(), Moved.end());
  EXPECT_EQ(Moved, (Ids{10, 13, 14})) << "a later request reads the move";
}

INSTANTIATE_TEST_SUITE_P(Backends, ServerModuleHttpTest, testing::Values(TBackend::SQLite, TBackend::PostgreSQL),
                         QuerySample::BackendName);

// ---- Under load, over real sockets ----

// A one-thread host over the sample database with some thousand more customers, so that
// the customer list is a long answer (about 300 KB), served through a pool of the test's
// size. Clients that read slowly or never are raw sockets with small receive buffers.
class ServerModuleLoadTest : public testing::TestWithParam<TBackend> {
 protected:
  static constexpr int ExtraCustomers = 2000;

  void SetUp() override {
    if (GetParam() == TBackend::PostgreSQL && QuerySample::PostgreSQLConnectionString() == nullptr)
      GTEST_SKIP() << "TRELK_PG_CONNECTION not set";
    FFile = testing::TempDir() + "rest-load-" + std::to_string(::getpid()) + ".sqlite";
    QuerySample::RemoveSQLiteFile(FFile);
    auto First = Open();
    QuerySample::CreateTables(*First, GetParam());
    QuerySample::Seed(*First);
    // The recursion counts from 100 and stops at 99 + 2000 = 2099, which makes exactly 2000 rows
    // whose ids stay clear of the seeded customers. The long names give the list its size. Writing
    // true as 1 = 1 suits both databases.
    QuerySample::Exec(*First, "WITH RECURSIVE N(I) AS (SELECT 100 UNION ALL SELECT I + 1 FROM N WHERE I < " +
                                  std::to_string(99 + ExtraCustomers) +
                                  ") INSERT INTO CUSTOMER (ID, NAME, ACTIVE, RATING) SELECT I, '" +
                                  std::string(80, 'n') + "' || I, 1 = 1, 1.5 FROM N");
  }
  void TearDown() override {
    Loopback.Host.Stop();
    if (!FFile.empty()) QuerySample::RemoveSQLiteFile(FFile);
  }

  // Called once by each test before its first request, since the tests differ in pool size and
  // time-out. Until then Pool is null and the host has no port to connect to. The pool is kept as
  // a member so that a test can take connections past the server.
  void Start(std::int32_t PoolSize, std::uint32_t AcquireTimeoutMs = 10000) {
    Pool = std::make_shared<Orvid::TDBConnectionPool>(PoolSize, [this] { return Open(); });
    Pool->Pool().SetAcquireTimeout(AcquireTimeoutMs);
    // With a single daemon thread, one answer that blocked it would stall every other client,
    // which is what these tests would notice.
    Loopback.Host.SetThreadPoolSize(1);
    Loopback.Host.SetMaxConnectionsPerAddress(0);
    Loopback.Host.Dispatcher().AddModule(std::make_unique<Orvid::TOrvidServerModule>("/api", Pool, &Q.Model));
    Loopback.Start();
  }

  std::shared_ptr<Corvane::IDBConnection> Open() { return QuerySample::OpenSharedDatabase(GetParam(), FFile); }

  // A client with a receive buffer of 4 KiB that asks for the customer list.
  std::unique_ptr<Tavik::Testing::TRawClient> AskForTheList(const char* SourceAddress = nullptr) {
    auto Client = std::make_unique<Tavik::Testing::TRawClient>(Loopback.Host.Port(), SourceAddress, 4096);
    // The request is sent and nothing is read, so the caller decides how far the answer gets.
    // HTTP/1.1 keeps the connection open afterwards, so the end of the answer has to be found by
    // parsing and not by waiting for the close.
    Client->Send("GET /api/Customer HTTP/1.1\r\nHost: x\r\n\r\n");
    return Client;
  }

  // The one answer of Client, read to its end; Got holds what was read of it before.
  static Tavik::Testing::TRawAnswer ReadAnswer(Tavik::Testing::TRawClient& Client, std::string Got = {}) {
    // Got must contain the bytes the caller has already read: without the leading "H" the text
    // would not parse as an answer. The whole text is parsed again after each read.
    std::string Rest;
    std::vector<Tavik::Testing::TRawAnswer> Answers = Tavik::Testing::ParseAnswers(Got, Rest);
    // Ends with the first complete answer, when the server closes, or after 100 reads, so a
    // stalled server cannot hang the test.
    for (int Tries = 0; Tries < 100 && Answers.empty() && !Client.Closed(); ++Tries) {
      Got += Client.Read(100);
      Answers = Tavik::Testing::ParseAnswers(Got, Rest);
    }
    // An empty answer stands for none that was complete, and the caller's check of the status has
    // to catch it.
    return Answers.empty() ? Tavik::Testing::TRawAnswer{} : Answers.front();
  }

  // True when every connection of the pool can be had at once: none was lost.
  [[nodiscard]] bool PoolIsWhole(std::int32_t Size) const {
    // Leaves time for a request that is just ending to return its connection. The shorter time-out
    // stays in force afterwards, so the tests call this as their last step.
    Pool->Pool().SetAcquireTimeout(2000);
    // Holding on to each connection forces the pool to give out a different one next time. They go
    // back together when the method returns, on either path.
    std::vector<std::shared_ptr<Corvane::IDBConnection>> Held;
    try {
      for (std::int32_t I = 0; I < Size; ++I) Held.push_back(Pool->GetConnection());
    } catch (const Tavik::EObjectPoolException&) {
      return false;
    }
    return true;
  }

  // Model first, so that it outlives the host and the module that points to it.
  QuerySample::TQueryModel Q;
  Tavik::Testing::TLoopbackHost Loopback;
  std::shared_ptr<Orvid::TDBConnectionPool> Pool;

 private:
  std::string FFile;
};

// Two long answers at a time on one daemon thread, the second asked while the first is
// under way, each read to its end only later: every request gives its connection back
// (the sanitizer build also finds any context or rows left behind).
TEST_P(ServerModuleLoadTest, InterleavedLongAnswersKeepThePoolWhole) {
  Start(2);
  // A connection lost in one round would leave the pool of two short in the next, so repeating the
  // round exposes a leak that one pass could hide.
  for (int Round = 0; Round < 3; ++Round) {
    SCOPED_TRACE(Round);
    const auto First = AskForTheList();
    // One byte, the H of the status line, proves that the server has begun this answer. The rest
    // stays unread until the second request is on its way too.
    const std::string FirstGot = First->Read(5000, 1);
    ASSERT_EQ(FirstGot, "H") << "the first answer is under way";
    const auto Second = AskForTheList();
    const std::string SecondGot = Second->Read(5000, 1);
    ASSERT_EQ(SecondGot, "H");
    for (const auto& [Client, Got] : {std::pair{First.get(), FirstGot}, std::pair{Second.get(), SecondGot}}) {
      const Tavik::Testing::TRawAnswer Answer = ReadAnswer(*Client, Got);
      EXPECT_EQ(Answer.Status, 200);
      // A body below this limit would not take the path for long answers, and the test would pass
      // without testing anything.
      EXPECT_GT(Answer.Body.size(), Tavik::TMhdExchange::MaxBufferedBodyBytes) << "a long answer";
    }
  }
  EXPECT_TRUE(PoolIsWhole(2));
}

// Eight clients ask for the long list and read nothing: their answers wait for them
// without a database connection, and small requests from others are served at once.
TEST_P(ServerModuleLoadTest, ClientsThatDoNotReadHoldNoConnection) {
  Start(2);
  std::vector<std::unique_ptr<Tavik::Testing::TRawClient>> Stuck;
  for (int I = 0; I < 8; ++I) {
    const std::string Address = "127.0.1." + std::to_string(10 + I);
    Stuck.push_back(AskForTheList(Address.c_str()));
  }
  for (const auto& Client : Stuck) ASSERT_EQ(Client->Read(10000, 1), "H") << "every answer is under way";
  Tavik::THttpClient Client;
  // The eight unread answers outnumber the two connections. If they held on to them, these reads
  // would wait for the pool and run into their 2000 ms limit.
  for (int I = 0; I < 12; ++I) {
    SCOPED_TRACE(I);
    auto Request = Client.CreateRequest();
    Request->SetUri(Loopback.Url("/api/Country(1)"));
    Request->SetTimeout(2000);
    const auto Response = Client.Send(*Request);
    EXPECT_EQ(Response->StatusCode(), 200);
  }
  // Stuck is still alive here, so the pool is checked while the eight answers are still unread.
  EXPECT_TRUE(PoolIsWhole(2));
}

// Every connection is taken (the test holds the only one): a request waits the acquire
// time-out on its worker, while the daemon thread serves a request that needs no database,
// and is then told that the server is busy (503, and when to try again).
TEST_P(ServerModuleLoadTest, AnExhaustedPoolAnswersBusyWithoutBlockingOthers) {
  Start(1, 3000);
  auto Held = Pool->GetConnection();
  std::atomic<bool> Answered = false;
  TAnswer Waiting;
  std::thread Waiter([&] {
    Tavik::THttpClient Own;
    Waiting = RestHost::Send(Own, Loopback.Url("/api/Country(1)"));
    Answered = true;
  });
  // Gives the request time to reach the pool, yet stays far below the 3000 ms it will wait there,
  // so the service document is asked for in the middle of that wait.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  Tavik::THttpClient Client;
  EXPECT_EQ(RestHost::Send(Client, Loopback.Url("/api/")).Status, 200);
  EXPECT_FALSE(Answered) << "the service document came while the other request still waited";
  // Waiting is written by the other thread and may be read only after the join.
  Waiter.join();
  EXPECT_EQ(Waiting.Status, 503);
  EXPECT_EQ(Waiting.Headers.Get("retry-after"), std::to_string(Orvid::PoolRetryAfterSeconds));
  EXPECT_EQ(Waiting.ErrorCode(), "ObjectPoolException");
  // Gives the connection back. The same request now succeeds, so the time-out left no lasting
  // damage to the pool.
  Held.reset();
  EXPECT_EQ(RestHost::Send(Client, Loopback.Url("/api/Country(1)")).Status, 200);
}

INSTANTIATE_TEST_SUITE_P(Backends, ServerModuleLoadTest, testing::Values(TBackend::SQLite, TBackend::PostgreSQL),
                         QuerySample::BackendName);

}  // namespace
