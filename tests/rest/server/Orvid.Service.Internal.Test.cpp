/*
 * Tests how service operations run behind the REST server, from the parameter set and the
 * ownership walk up to whole requests. One implementation class is registered for a contract, the
 * contract joins a model built once per process, and a module on a freshly seeded database serves
 * it. The tests send requests through a client and check status, body and, by a count of living
 * line objects, what the clean-up freed. Each request test runs for both backends over both
 * transports. Registrations and model are shared by the whole process, while server and database
 * belong to one test.
 */
#include "rest/server/Orvid.Service.Internal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "RestServerHost.h"
#include "http/LoopbackHost.h"
#include "orm/criteria/Corvane.Criteria.Expression.h"
#include "orm/criteria/Corvane.Criteria.Projections.h"
#include "rest/model/Orvid.Corvane.ModelBuilder.h"
#include "rest/model/Orvid.Service.Common.h"

namespace {

using namespace Orvid;
using QuerySample::TBackend;
using RestHost::TAnswer;

// ---- The parameter set and the ownership walk ----

TEST(OrvidActionParams, NamesIgnoreCase) {
  TOrvidActionParams Params;
  Params.SetValue("Count", Sys::TValue::From(std::int32_t{1}));
  Params.SetValue("COUNT", Sys::TValue::From(std::int32_t{2}));  // the same parameter
  Params.SetValue("Text", Sys::TValue::From(std::string("x")));
  EXPECT_TRUE(Params.HasValue("count"));
  EXPECT_FALSE(Params.HasValue("Missing"));
  // The value set last wins: 1 was stored under Count, 2 under COUNT, and a third spelling reads
  // 2.
  EXPECT_EQ(Params.GetValue("cOuNt").AsInteger(), 2);
  // Asking for an unknown name gives an empty value, not an exception, so callers can read first
  // and test afterwards.
  EXPECT_TRUE(Params.GetValue("Missing").IsEmpty());
  // Names come back in lower case, whatever spelling was set, and three SetValue calls leave two
  // of them.
  EXPECT_EQ(Params.ParamNames(), (std::vector<std::string>{"count", "text"}));
}

// Plain objects a service makes and hands back; Alive counts the ones not yet freed.
class TLine : public Sys::TObject {
  SYS_CLASS(TLine)
 public:
  // The text constructor delegates to this one, so a line is counted once whichever constructor
  // makes it.
  TLine() { ++Alive; }
  explicit TLine(std::string Text) : TLine() { FText = std::move(Text); }
  ~TLine() override { --Alive; }
  // A generated copy constructor would not count up, yet the copy's destructor would count down,
  // and Alive would drift below the true number.
  TLine(const TLine&) = delete;
  TLine& operator=(const TLine&) = delete;
  std::string FText;
  // Atomic, because over a socket the host may make and free lines on another thread than the one
  // that reads the count.
  static inline std::atomic<int> Alive = 0;
};

// Owns its lines; its favourite is one of them, borrowed.
class TBasket : public Sys::TObject {
  SYS_CLASS(TBasket)
 public:
  std::string FName;
  // The unique_ptr makes this an owning field, and a list made without an argument owns its items,
  // so deleting a basket frees the list and every line in it.
  std::unique_ptr<Sys::TObjectList<TLine>> FLines = std::make_unique<Sys::TObjectList<TLine>>();
  TLine* FFavourite = nullptr;
};

// Called both by the test of the walk and by RegisterContracts, in whichever order the tests run,
// hence the once flag.
void RegisterPlainTypes() {
  static std::once_flag Once;
  std::call_once(Once, [] {
    Sys::RegisterClass<TLine>("ServiceOps.TLine").Field<&TLine::FText>("FText");
    Sys::RegisterClass<TBasket>("ServiceOps.TBasket")
        .Field<&TBasket::FName>("FName")
        .Field<&TBasket::FLines>("FLines")
        .Field<&TBasket::FFavourite>("FFavourite");
  });
}

TEST(CollectOwnedObjects, FollowsOwningFieldsAndListsOnly) {
  RegisterPlainTypes();
  TBasket Basket;
  Basket.FLines->Add(new TLine("a"));
  Basket.FLines->Add(new TLine("b"));
  TLine* First = (*Basket.FLines)[0];
  // Lives on the stack, so code that took it for an owned object and deleted it would crash.
  TLine Outside("c");
  Basket.FFavourite = &Outside;  // borrowed: not the basket's
  // Built with false, the list leaves its items alone. First already belongs to the basket's list,
  // and a second owner would free it twice at the end of the test.
  Sys::TObjectList<TLine> Borrowing(false);
  Borrowing.Add(First);

  // First stands before the basket that owns it, so the walk must report it as owned although it
  // has already met it as a root.
  Sys::TObject* Roots[] = {First, &Basket, &Borrowing, &Outside};
  const auto Owned = CollectOwnedObjects(Roots);
  EXPECT_TRUE(Owned.contains(Basket.FLines.get())) << "an owning field";
  EXPECT_TRUE(Owned.contains(First)) << "the item of an owning list, also when it is a root itself";
  EXPECT_TRUE(Owned.contains((*Basket.FLines)[1]));
  EXPECT_FALSE(Owned.contains(&Outside)) << "a borrowed pointer owns nothing";
  EXPECT_FALSE(Owned.contains(&Basket));
  EXPECT_FALSE(Owned.contains(&Borrowing));
  // The three are the basket's list and its two lines. First counts once, though it is a root and
  // sits in both lists.
  EXPECT_EQ(Owned.size(), 3u) << "a list that does not own its items owns nothing";
}

// ---- Operations run by the request handler ----

// Every shape of operation the handler tells apart, over the query sample's entities.
class IServiceOps {
 public:
  virtual ~IServiceOps() = default;
  virtual std::int32_t Add(std::int32_t A, std::int32_t B) = 0;  // GET
  virtual std::string Greet(const std::string& Name, const std::string& Greeting) = 0;
  virtual QuerySample::TCustomer* FindCustomer(std::int32_t Id) = 0;   // GET; the manager's
  virtual Sys::TObjectList<QuerySample::TCountry>* NoCountries() = 0;  // GET
  virtual void Ping() = 0;
  virtual std::unique_ptr<Sys::TStream> Bytes(std::int32_t Count) = 0;         // GET
  virtual std::string BodyText(Sys::TStream* Body) = 0;                        // the raw body
  virtual std::int32_t Split(const std::string& Text, std::string& Head) = 0;  // Head: out
  virtual void Fail() = 0;
  virtual Corvane::TCriteria* Customers(bool Active) = 0;          // GET
  virtual Corvane::TCriteria* Names() = 0;                         // GET; projected rows
  virtual TBasket* Basket() = 0;                                   // GET; owns its lines
  virtual Sys::TObjectList<TLine>* Lines(std::int32_t Count) = 0;  // GET; owns its lines
  virtual TLine* Cached() = 0;                                     // GET; kept
  virtual TLine* Echo(TLine* Line) = 0;                            // the argument back
};

// A contract whose implementation nobody registers.
class IUnbound {
 public:
  virtual ~IUnbound() = default;
  virtual void Ping() = 0;
};

// A contract the tests bind to a class that does not implement it.
class IMisbound {
 public:
  virtual ~IMisbound() = default;
  virtual void Ping() = 0;
};

// The line Cached hands out; it outlives every request.
std::unique_ptr<TLine>& Cache() {
  // One slot shared by the implementation, which fills it, and the fixture, which empties it
  // around each test.
  static std::unique_ptr<TLine> Line;
  return Line;
}

// Relies on the context of the running operation, so it may be called only from code that an
// operation executes, not from a test body.
Corvane::TObjectManager& Manager() { return TOrvidOperationContext::Current()->Manager(); }

// Results made with new or released from a unique_ptr pass to the caller, which frees them once
// the answer is written. FindCustomer and Cached are the exceptions: their results keep another
// owner, the manager or the cache.
class TServiceOps : public Sys::TObject, public IServiceOps {
  SYS_CLASS(TServiceOps)
 public:
  std::int32_t Add(std::int32_t A, std::int32_t B) override { return A + B; }
  std::string Greet(const std::string& Name, const std::string& Greeting) override { return Greeting + " " + Name; }
  QuerySample::TCustomer* FindCustomer(std::int32_t Id) override {
    // An id without a row gives nullptr, which the handler turns into a 404, as the case with id
    // 99 checks.
    return Manager().Find<QuerySample::TCustomer>(Sys::Variant(Id));
  }
  Sys::TObjectList<QuerySample::TCountry>* NoCountries() override {
    return new Sys::TObjectList<QuerySample::TCountry>();
  }
  void Ping() override {}
  std::unique_ptr<Sys::TStream> Bytes(std::int32_t Count) override {
    auto Stream = std::make_unique<Sys::TBytesStream>();
    // Writes one digit a round and starts again after 9, so Count 10 gives 0123456789. Count 0
    // writes nothing, and the empty stream is answered with 204.
    for (std::int32_t I = 0; I < Count; ++I) Stream->WriteText(std::string(1, static_cast<char>('0' + I % 10)));
    return Stream;
  }
  std::string BodyText(Sys::TStream* Body) override {
    std::string Text(static_cast<std::size_t>(Body->Size()), '\0');
    // Reads from the start wherever the position stands on arrival, since the text above was sized
    // for the whole stream.
    Body->SetPosition(0);
    Body->ReadBuffer(Text.data(), Body->Size());
    return Text;
  }
  std::int32_t Split(const std::string& Text, std::string& Head) override {
    // For "to be or" the head is "to". Without a space, find returns npos and substr takes the
    // whole text.
    Head = Text.substr(0, Text.find(' '));
    // Counts spaces and adds one: "to be or" has two spaces and gives 3. Two spaces in a row count
    // twice, and an empty text still gives 1.
    return static_cast<std::int32_t>(std::count(Text.begin(), Text.end(), ' ') + 1);
  }
  // The number becomes the status of the answer and the text its error message; both are checked
  // below.
  void Fail() override { throw EOrvidHttpException(409, "Refused by the service"); }
  Corvane::TCriteria* Customers(bool Active) override {
    auto Criteria = Manager().CreateCriteria(QuerySample::ClassOf<QuerySample::TCustomer>());
    // The condition names the mapped field FActive, not the REST property Active. The query
    // options of the URL come on top of it later.
    Criteria->Add(Corvane::TExpression::Eq(Corvane::TProjections::Prop("FActive"), Sys::Variant(Active)));
    // Released only when complete, so an exception while the condition is added still frees the
    // criteria.
    return Criteria.release();
  }
  Corvane::TCriteria* Names() override {
    auto Criteria = Manager().CreateCriteria(QuerySample::ClassOf<QuerySample::TCustomer>());
    // With a projection the rows hold one value each and are no customer entities, so the manager
    // does not keep them.
    Criteria->SetProjections(Corvane::TProjections::Prop("FName"));
    return Criteria.release();
  }
  TBasket* Basket() override {
    auto Made = std::make_unique<TBasket>();
    Made->FName = "week";
    Made->FLines->Add(new TLine("bread"));
    Made->FLines->Add(new TLine("milk"));
    // The second line, "milk", is now reachable through the list and through this pointer, but
    // only the list may free it.
    Made->FFavourite = (*Made->FLines)[1];
    return Made.release();
  }
  Sys::TObjectList<TLine>* Lines(std::int32_t Count) override {
    auto List = std::make_unique<Sys::TObjectList<TLine>>();
    for (std::int32_t I = 0; I < Count; ++I) List->Add(new TLine("line " + std::to_string(I)));
    return List.release();
  }
  TLine* Cached() override {
    // Made on the first call after the fixture emptied the slot, and reused from then on.
    if (!Cache()) Cache() = std::make_unique<TLine>("kept");
    // Without this the handler would free the result as the request's own and leave the cache
    // pointing at a dead line. It is set on every call, also when the line already exists, because
    // it goes to the handler of the current request.
    TOrvidOperationContext::Current()->Handler().SetActionResultDestruction(TActionResultDestruction::None);
    return Cache().get();
  }
  // Argument and result are the same object, so clean-up meets it twice and has to free it once.
  TLine* Echo(TLine* Line) override { return Line; }
};

void RegisterContracts() {
  static std::once_flag Once;
  std::call_once(Once, [] {
    QuerySample::Register();
    RegisterPlainTypes();
    // An attribute belongs to the entry before it: HttpGet marks the method just named, and
    // methods without it answer to POST. The names in braces follow the order of the C++
    // parameters and are the ones requests use; Sys::Out marks a parameter that is returned
    // instead of read.
    Sys::RegisterInterface<IServiceOps>("ServiceOps.IServiceOps")
        .Attr<Corvane::Model>(QuerySample::ModelName)
        .Attr<ServiceContractAttribute>()
        .Method<&IServiceOps::Add>("Add", {"A", "B"})
        .Attr<HttpGetAttribute>()
        .Method<&IServiceOps::Greet>("Greet", {"Name", "Greeting"})
        .Method<&IServiceOps::FindCustomer>("FindCustomer", {"Id"})
        .Attr<HttpGetAttribute>()
        .Method<&IServiceOps::NoCountries>("NoCountries")
        .Attr<HttpGetAttribute>()
        .Method<&IServiceOps::Ping>("Ping")
        .Method<&IServiceOps::Bytes>("Bytes", {"Count"})
        .Attr<HttpGetAttribute>()
        .Method<&IServiceOps::BodyText>("BodyText", {"Body"})
        .Method<&IServiceOps::Split>("Split", {"Text", Sys::Out("Head")})
        .Method<&IServiceOps::Fail>("Fail")
        .Method<&IServiceOps::Customers>("Customers", {"Active"})
        .Attr<HttpGetAttribute>()
        .Method<&IServiceOps::Names>("Names")
        .Attr<HttpGetAttribute>()
        .Method<&IServiceOps::Basket>("Basket")
        .Attr<HttpGetAttribute>()
        .Method<&IServiceOps::Lines>("Lines", {"Count"})
        .Attr<HttpGetAttribute>()
        .Method<&IServiceOps::Cached>("Cached")
        .Attr<HttpGetAttribute>()
        .Method<&IServiceOps::Echo>("Echo", {"Line"});
    // No class declares that it implements this contract. It still joins the model, so a call
    // finds the operation and fails only when the implementation is looked for.
    Sys::RegisterInterface<IUnbound>("ServiceOps.IUnbound")
        .Attr<Corvane::Model>(QuerySample::ModelName)
        .Attr<ServiceContractAttribute>()
        .Method<&IUnbound::Ping>("Ping");
    Sys::RegisterInterface<IMisbound>("ServiceOps.IMisbound")
        .Attr<Corvane::Model>(QuerySample::ModelName)
        .Attr<ServiceContractAttribute>()
        .Method<&IMisbound::Ping>("Ping");
    // Implements ties the class to its contract, so the fixture needs no explicit binding for it
    // as it does for IMisbound.
    Sys::RegisterClass<TServiceOps>("ServiceOps.TServiceOps")
        .Attr<ServiceImplementationAttribute>()
        .Implements<IServiceOps>();
  });
}

// The query sample's entity sets and the contracts above, as the model builder makes them.
TOrvidCorvaneModel& OpsModel() {
  static TOrvidCorvaneModel Model(QuerySample::Explorer());
  static std::once_flag Once;
  std::call_once(Once, [] {
    // The contracts must be registered before BuildModel looks for them, or their paths would be
    // missing from the model.
    RegisterContracts();
    TOrvidModelBuilder::BuildModel(Model);
  });
  return Model;
}

enum class TTransport { InProcess, Http };

// The seeded sample database behind a module with the contracts, reached through the HTTP
// client in process (the "local" scheme) or over a socket behind the libmicrohttpd host.
class ServiceOperationTest : public testing::TestWithParam<std::tuple<TBackend, TTransport>> {
 protected:
  void SetUp() override {
    Connection = QuerySample::OpenQueryDatabase(std::get<0>(GetParam()));
    // The skip leaves SetUp at once and the test body does not run, but TearDown does. It
    // therefore checks what was started before it stops anything.
    if (Connection == nullptr) GTEST_SKIP() << "TRELK_PG_CONNECTION not set";
    TLine::Alive = 0;
    Cache().reset();
    const bool Http = std::get<1>(GetParam()) == TTransport::Http;
    auto Module = std::make_unique<TOrvidServerModule>(Http ? "/api" : "http://localhost/api", Connection, &OpsModel());
    // The binding is accepted here although TLine does not implement IMisbound; the mismatch shows
    // only when an operation is called, as CannotRetrieveServiceInterface.
    Module->AddImplementationForInterface(Sys::TypeInfo<TLine>()->AsInstance(), Sys::TypeInfo<IMisbound>());
    if (Http) {
      // The module joins the dispatcher before the host starts, so the first request already finds
      // it.
      Loopback.Host.Dispatcher().AddModule(std::move(Module));
      Loopback.Start();
      FRoot = Loopback.Url("/api/");
      FStarted = true;
    } else {
      // Two fixtures alive at the same time have different addresses, so their servers cannot
      // share a name.
      FServerName = "service-ops-" + std::to_string(reinterpret_cast<std::uintptr_t>(this));
      Tavik::TInProcHttpServer::Get(FServerName).Dispatcher().AddModule(std::move(Module));
      // Like the socket root it ends in /api/, so the tests use the same relative paths on both
      // transports.
      FRoot = "local://" + FServerName + "/api/";
    }
  }
  void TearDown() override {
    // Serving ends before the cache is emptied below, so no request can still be using the cached
    // line.
    if (FStarted) Loopback.Host.Stop();
    // The in-process servers are kept by name outside the fixture. One left behind could meet a
    // later fixture that happens to get the same address and hence the same name.
    if (!FServerName.empty()) Tavik::TInProcHttpServer::Remove(FServerName);
    Cache().reset();
  }

  // Path is taken as written, query string included, so callers percent-encode it themselves.
  TAnswer Send(const std::string& Method, const std::string& Path, const std::string& Body = {},
               const RestHost::Headers& Headers = {}) {
    return RestHost::Send(Client, FRoot + Path, Method, Headers, Body);
  }

  // Declared before the host and the client and so destroyed after them. For SQLite the database
  // itself lives in this connection.
  std::shared_ptr<Corvane::IDBConnection> Connection;
  Tavik::Testing::TLoopbackHost Loopback;
  Tavik::THttpClient Client;

 private:
  std::string FRoot;
  // Stays empty over a socket, which tells TearDown that there is no in-process server to remove.
  std::string FServerName;
  bool FStarted = false;
};

TEST_P(ServiceOperationTest, AnswersByShapeOfOperation) {
  const struct {
    const char* Why;
    const char* Method;
    const char* Path;
    const char* Body;
    int Status;
    const char* Answer;  // the body: JSON compared as JSON, else exactly ("" for none); nullptr: not compared
  } Cases[] = {
      {"URL parameters; an unknown one is ignored", "GET", "ServiceOps/Add?A=2&B=3&C=9", "", 200, R"({"value": 5})"},
      {"parameters named without regard to case", "GET", "ServiceOps/Add?a=-2&b=3", "", 200, R"({"value": 1})"},
      {"a missing URL parameter", "GET", "ServiceOps/Add?A=2", "", 400, nullptr},
      {"a URL value of the wrong type is the client's mistake", "GET", "ServiceOps/Add?A=x&B=1", "", 400, nullptr},
      {"malformed bytes in a URL value", "GET", "ServiceOps/Add?A=%FF&B=1", "", 400, nullptr},
      {"body parameters", "POST", "ServiceOps/Greet", R"({"Name": "Ann", "Greeting": "Hi"})", 200,
       R"({"value": "Hi Ann"})"},
      {"a body that is no JSON", "POST", "ServiceOps/Greet", "{\"Name\": ", 400, nullptr},
      {"a parameter given twice", "POST", "ServiceOps/Greet", R"({"Name": "A", "name": "B", "Greeting": "x"})", 400,
       nullptr},
      {"a single entity the manager holds, bare", "GET", "ServiceOps/FindCustomer?Id=3", "", 200, nullptr},
      {"a single entity that is nil", "GET", "ServiceOps/FindCustomer?Id=99", "", 404, nullptr},
      {"an empty list of entities is an empty array, not a 404", "GET", "ServiceOps/NoCountries", "", 200, "[]"},
      {"a procedure without output parameters", "POST", "ServiceOps/Ping", "", 204, ""},
      {"a stream of zero bytes", "GET", "ServiceOps/Bytes?Count=0", "", 204, ""},
      {"a stream of ten bytes", "GET", "ServiceOps/Bytes?Count=10", "", 200, "0123456789"},
      {"the raw body as a stream, whatever its content", "POST", "ServiceOps/BodyText", "not {json", 200,
       R"({"value": "not {json"})"},
      {"a function with an output parameter", "POST", "ServiceOps/Split", R"({"Text": "to be or"})", 200,
       R"({"result": 3, "Head": "to"})"},
      {"the implementation's own HTTP error", "POST", "ServiceOps/Fail", "", 409, nullptr},
      {"a contract nobody implements", "POST", "Unbound/Ping", "", 500, nullptr},
      {"an implementation class that is not the contract's", "POST", "Misbound/Ping", "", 500, nullptr},
      {"an operation of another method", "PUT", "ServiceOps/Ping", "", 405, ""},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Why);
    const TAnswer Answer = Send(C.Method, C.Path, C.Body);
    EXPECT_EQ(Answer.Status, C.Status) << Answer.Body;
    if (C.Answer == nullptr) continue;
    // JSON is compared parsed, so spacing does not matter, but ordered_json also compares the
    // order of members: result has to come before Head. An expected empty body starts with the
    // terminating zero and so takes the plain comparison.
    if (C.Answer[0] == '{' || C.Answer[0] == '[')
      EXPECT_EQ(Answer.Json(), nlohmann::ordered_json::parse(C.Answer)) << Answer.Body;
    else
      EXPECT_EQ(Answer.Body, C.Answer);
  }
  // Ping carries no HttpGet attribute, so POST is its one method, and OPTIONS is listed beside it.
  EXPECT_EQ(Send("PUT", "ServiceOps/Ping", "").Headers.Get("allow"), "OPTIONS,POST") << "what a 405 allows";
}

TEST_P(ServiceOperationTest, ErrorsNameWhatIsMissing) {
  const TAnswer Missing = Send("POST", "ServiceOps/Greet", R"({"Name": "Ann"})");
  EXPECT_EQ(Missing.Status, 400);
  EXPECT_EQ(Missing.ErrorMessage(), "Missing value for parameter \"Greeting\"");
  // Both contracts answer 500, so it is the error code that tells a missing implementation from an
  // unsuitable one.
  EXPECT_EQ(Send("POST", "Unbound/Ping").ErrorCode(), "MissingServiceImplementation");
  EXPECT_EQ(Send("POST", "Misbound/Ping").ErrorCode(), "CannotRetrieveServiceInterface");
  const TAnswer Refused = Send("POST", "ServiceOps/Fail");
  EXPECT_EQ(Refused.ErrorMessage(), "Refused by the service");

  const TAnswer Found = Send("GET", "ServiceOps/FindCustomer?Id=3");
  ASSERT_EQ(Found.Status, 200) << Found.Body;
  EXPECT_EQ(Found.Json()["Name"], "Carla");
  const TAnswer Bytes = Send("GET", "ServiceOps/Bytes?Count=10");
  EXPECT_EQ(Bytes.Headers.Get("content-length"), "10");
}

TEST_P(ServiceOperationTest, CriteriaResultTakesTheQueryOptions) {
  // Active customers: Ana 4.5, Carla 5.0, Dieter 2.5, fritz 1.0.
  const TAnswer Page = Send("GET",
                            "ServiceOps/Customers?Active=true&$filter=Rating%20ge%202&$orderby=Name%20desc"
                            "&$top=2&$skip=1&$inlinecount=allpages");
  ASSERT_EQ(Page.Status, 200) << Page.Body;
  // Rating 2 or more keeps Ana, Carla and Dieter and drops fritz. By name descending they are
  // Dieter, Carla, Ana; skipping one and taking two leaves ids 3 and 1.
  EXPECT_EQ(Page.Ids(), (std::vector<int>{3, 1}));
  EXPECT_EQ(Page.Json()["@orvid.count"], 3) << "every row the criteria and the filter match";

  const TAnswer Inactive = Send("GET", "ServiceOps/Customers?Active=false");
  EXPECT_EQ(Inactive.Ids(), (std::vector<int>{2, 5})) << "the operation's own parameter is no filter of the handler";
  // A customer has no property Nope, and a filter on an unknown name is the client's mistake.
  EXPECT_EQ(Send("GET", "ServiceOps/Customers?Active=true&$filter=Nope%20eq%201").Status, 400);

  // Projected rows are the request's and go with it (the sanitizer build sees a leak).
  const TAnswer Names = Send("GET", "ServiceOps/Names?$orderby=Name");
  ASSERT_EQ(Names.Status, 200) << Names.Body;
  // Names sets no condition, so all six seeded customers come back, active or not.
  EXPECT_EQ(Names.Json()["value"].size(), 6u);
}

// Clean-up frees exactly what the request made and nothing else owns: Alive counts the
// lines left, and the sanitizer build reports any double free or leak.
TEST_P(ServiceOperationTest, CleanUpFreesWhatNothingElseOwns) {
  const TAnswer Basket = Send("GET", "ServiceOps/Basket");
  ASSERT_EQ(Basket.Status, 200) << Basket.Body;
  EXPECT_EQ(Basket.Json()["Lines"].size(), 2u);
  EXPECT_EQ(TLine::Alive, 0) << "lines owned by the basket go with it, once";

  const TAnswer Lines = Send("GET", "ServiceOps/Lines?Count=3");
  ASSERT_EQ(Lines.Status, 200) << Lines.Body;
  EXPECT_EQ(Lines.Json().size(), 3u) << "a list of objects is written bare";
  EXPECT_EQ(TLine::Alive, 0) << "an owning list frees its items, nothing frees them again";

  // The body is the line itself, not an object with a member Line: a single object parameter takes
  // the whole body.
  const TAnswer Echo = Send("POST", "ServiceOps/Echo", R"({"Text": "back"})");
  ASSERT_EQ(Echo.Status, 200) << Echo.Body;
  EXPECT_EQ(Echo.Json()["Text"], "back");
  EXPECT_EQ(TLine::Alive, 0) << "an argument returned as the result is freed once";

  // The second round is given the line made in the first. Had clean-up freed it, this round would
  // read a dead object.
  for (int Round = 0; Round < 2; ++Round) {
    const TAnswer Kept = Send("GET", "ServiceOps/Cached");
    ASSERT_EQ(Kept.Status, 200) << Kept.Body;
    EXPECT_EQ(Kept.Json()["Text"], "kept");
  }
  EXPECT_EQ(TLine::Alive, 1) << "the implementation keeps its cached result";

  EXPECT_EQ(Send("GET", "ServiceOps/FindCustomer?Id=1").Status, 200);
  EXPECT_EQ(Send("GET", "ServiceOps/FindCustomer?Id=1").Status, 200) << "the manager's entity stays the manager's";
  // Text is read first, so a line already exists when the unknown Nope makes the body fail. The 1
  // expected below is the cached line alone.
  EXPECT_EQ(Send("POST", "ServiceOps/Echo", R"({"Text": "a", "Nope": 1})").Status, 400);
  EXPECT_EQ(TLine::Alive, 1) << "an argument read before the body failed is freed too";
}

// Test names must be unique, so the transport is appended to the backend's name. BackendName takes
// the parameter info of a backend alone, which is rebuilt here from the first element of the pair.
std::string CaseName(const testing::TestParamInfo<std::tuple<TBackend, TTransport>>& Info) {
  return QuerySample::BackendName(testing::TestParamInfo<TBackend>(std::get<0>(Info.param), Info.index)) +
         (std::get<1>(Info.param) == TTransport::Http ? "Http" : "InProcess");
}

// Two backends times two transports make four runs of each test.
INSTANTIATE_TEST_SUITE_P(Backends, ServiceOperationTest,
                         testing::Combine(testing::Values(TBackend::SQLite, TBackend::PostgreSQL),
                                          testing::Values(TTransport::InProcess, TTransport::Http)),
                         CaseName);

}  // namespace
