// The REST client against the demo model's server over real sockets (SQLite, and
// PostgreSQL when the services run), and against scripted servers for what a real server
// does not send: broken, mistyped and unexpected answers, and the exact requests of
// writes and service operations.
#include "rest/server/Orvid.Client.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ClientSample.h"
#include "ScriptedServer.h"
#include "http/Tavik.Utils.h"
#include "orm/foundation/Corvane.Global.Config.h"
#include "rest/model/Orvid.Corvane.ModelBuilder.h"

namespace {

using namespace ClientTesting;
using Demo::TCountry;
using Demo::TCustomer;
using Demo::TInvoice;
using Orvid::EOrvidClientRequestException;
using Orvid::EOrvidGetRequestException;
using Orvid::EOrvidOperationRequestException;
using Orvid::TOrvidClient;

std::vector<std::string> NamesOf(const TCustomerList& List) {
  std::vector<std::string> Names;
  for (const TCustomer* Customer : List) Names.push_back(Customer->FName);
  return Names;
}

// What a request error carried (a copy of the exception would lose its class).
struct TRequestError {
  std::string ClassName;
  std::int32_t StatusCode = 0;
  std::string ErrorCode, ErrorMessage, What;
};

template <class F>
TRequestError RequestErrorOf(F&& Call) {
  try {
    Call();
  } catch (const EOrvidClientRequestException& E) {
    return {std::string(E.ClassName()), E.StatusCode(), E.ErrorCode(), E.ErrorMessage(), E.what()};
  }
  ADD_FAILURE() << "no request error";
  return {};
}

// ---- Against the demo server ----

class OrvidClientOnDemo : public testing::Test {
 protected:
  void SetUp() override { RegisterClientSample(); }
};

TEST_F(OrvidClientOnDemo, GetReadsTheEntityAndItsEagerAssociation) {
  TDemoServer Server(OpenSQLite());
  auto Client = ClientFor(Server.ApiUrl());
  TCustomer* Bob = Client->Get<TCustomer>(Sys::TValue::From<std::int32_t>(2));
  ASSERT_NE(Bob, nullptr);
  EXPECT_EQ(Bob->FId, 2);
  EXPECT_EQ(Bob->FName, "Bob Baker");
  ASSERT_TRUE(Bob->FCity.HasValue());
  EXPECT_EQ(Bob->FCity.Value(), "Berlin");
  ASSERT_NE(Bob->FCountry, nullptr);
  EXPECT_EQ(Bob->FCountry->FName, "Germany");
  EXPECT_TRUE(Client->ReturnedEntities().Contains(Bob));

  // A key the server does not have is no error.
  EXPECT_EQ(Client->Get<TCustomer>(Sys::TValue::From<std::int32_t>(999)), nullptr);
}

TEST_F(OrvidClientOnDemo, ListAppliesTheQueryAndLeavesTheItemsToTheClient) {
  TDemoServer Server(OpenSQLite());
  auto Client = ClientFor(Server.ApiUrl());
  auto Berlin = Client->List<TCustomer>("$filter=City%20eq%20'Berlin'&$orderby=Name%20desc");
  EXPECT_EQ(NamesOf(*Berlin), (std::vector<std::string>{"Dieter Roth", "Bob Baker"}));
  TCustomer* Dieter = (*Berlin)[0];
  Berlin.reset();  // the list owns none of them
  EXPECT_EQ(Dieter->FName, "Dieter Roth");

  auto All = Client->List(TOrvidClient::ClassOf<TCustomer>());
  ASSERT_EQ(All->Count(), 8);
  for (Sys::TObject* Item : *All) EXPECT_TRUE(Item->InheritsFrom(TOrvidClient::ClassOf<TCustomer>()));
  EXPECT_EQ(Client->List<TCustomer>("$filter=Name%20eq%20'Nobody'")->Count(), 0);
}

TEST_F(OrvidClientOnDemo, CountsWithAndWithoutQuery) {
  TDemoServer Server(OpenSQLite());
  auto Client = ClientFor(Server.ApiUrl());
  std::vector<std::string> Sent;
  Client->HttpClient().SetOnSendingRequest([&](Tavik::THttpRequest& R) { Sent.push_back(R.Uri()); });
  EXPECT_EQ(Client->Count<TCustomer>(), 8);
  EXPECT_EQ(Client->Count<TCustomer>("$filter=City%20eq%20'Berlin'"), 2);
  EXPECT_EQ(Client->Count<TInvoice>(), 24);
  EXPECT_EQ(Sent.front(), Server.ApiUrl() + "/Customer/$count");
}

TEST_F(OrvidClientOnDemo, LazyListLoadsThroughTheClientOnFirstUse) {
  TDemoServer Server(OpenSQLite());
  auto Client = ClientFor(Server.ApiUrl());
  std::vector<std::string> Sent;
  Client->HttpClient().SetOnSendingRequest([&](Tavik::THttpRequest& R) { Sent.push_back(R.Uri()); });
  TCustomer* Ana = Client->Get<TCustomer>(Sys::TValue::From<std::int32_t>(1));
  ASSERT_NE(Ana, nullptr);
  ASSERT_EQ(Sent.size(), 1u);
  Sys::TObjectList<TInvoice>* Invoices = Ana->FInvoices.Get();
  ASSERT_NE(Invoices, nullptr);
  ASSERT_EQ(Invoices->Count(), 3);
  EXPECT_EQ(Sent.size(), 2u);
  for (const TInvoice* Invoice : *Invoices) EXPECT_GT(Invoice->FTotal.Scaled, 0);
}

TEST_F(OrvidClientOnDemo, ServerErrorsCarryStatusCodeAndMessage) {
  TDemoServer Server(OpenSQLite());
  auto Client = ClientFor(Server.ApiUrl());
  const TRequestError E = RequestErrorOf([&] { (void)Client->List<TCustomer>("$filter=Nope%20eq%201"); });
  EXPECT_TRUE(E.ClassName == "EOrvidGetRequestException");
  EXPECT_EQ(E.StatusCode, 400);
  EXPECT_FALSE(E.ErrorCode.empty());
  EXPECT_FALSE(E.ErrorMessage.empty());
  EXPECT_EQ(E.What, "Orvid server request error.\nUri: " + Server.ApiUrl() +
                        "/Customer?$filter=Nope%20eq%201\nStatus code: 400\nError Code: " + E.ErrorCode + "\n" +
                        E.ErrorMessage);
}

TEST_F(OrvidClientOnDemo, BasicCredentialsAreSentOnlyWhenCompleteAndNeverShown) {
  const std::string Password = "s3cret-Pa55";
  TDemoServer Server(OpenSQLite(), [&](Orvid::TOrvidServerModule& Module) {
    Module.SetUserName("reader");
    Module.SetPassword(Password);
  });
  auto Client = ClientFor(Server.ApiUrl());
  EXPECT_EQ(RequestErrorOf([&] { (void)Client->Count<TCustomer>(); }).StatusCode, 401);

  Client->SetUserName("reader");  // no password: nothing is sent
  EXPECT_EQ(RequestErrorOf([&] { (void)Client->Count<TCustomer>(); }).StatusCode, 401);

  Client->SetPassword(Password);
  EXPECT_EQ(Client->Count<TCustomer>(), 8);

  const std::string Wrong = "wrong-Pa55";
  Client->SetPassword(Wrong);
  const std::string Encoded = Tavik::TTavikUtils::BasicAuthHeaderValue("reader", Wrong);
  const TRequestError E = RequestErrorOf([&] { (void)Client->Count<TCustomer>(); });
  EXPECT_EQ(E.StatusCode, 401);
  for (const std::string& Secret : {Wrong, Encoded, Encoded.substr(6)})
    EXPECT_EQ(E.What.find(Secret), std::string::npos) << E.What;
}

TEST_F(OrvidClientOnDemo, OwnershipNoneLeavesTheObjectsToTheApplication) {
  TDemoServer Server(OpenSQLite());
  auto Client = ClientFor(Server.ApiUrl());
  Client->SetReturnedInstancesOwnership(Orvid::TInstanceOwnership::None);
  TCustomer* Eve = Client->Get<TCustomer>(Sys::TValue::From<std::int32_t>(5));
  ASSERT_NE(Eve, nullptr);
  std::vector<Sys::TObject*> Returned(Client->ReturnedEntities().begin(), Client->ReturnedEntities().end());
  ASSERT_EQ(Returned.size(), 2u);  // the customer and the country read with it
  Client.reset();
  EXPECT_EQ(Eve->FName, "Eve O'Neil");  // still alive (the sanitizer would tell)
  for (Sys::TObject* Obj : Returned) delete Obj;
}

TEST_F(OrvidClientOnDemo, ReferencesBeyondTheFetchDepthAreLeftUnresolved) {
  TDemoServer Server(OpenSQLite());
  Corvane::TGlobalConfigs& Configs = Corvane::TGlobalConfigs::GetInstance();
  const std::int32_t Saved = Configs.MaxEagerFetchDepth();
  Configs.SetMaxEagerFetchDepth(0);
  auto Client = ClientFor(Server.ApiUrl());
  Configs.SetMaxEagerFetchDepth(Saved);
  std::vector<std::string> Depths;
  Client->HttpClient().SetOnSendingRequest(
      [&](Tavik::THttpRequest& R) { Depths.push_back(R.Headers().Get("Orvid-ExpandLevel")); });
  TCustomer* Bob = Client->Get<TCustomer>(Sys::TValue::From<std::int32_t>(2));
  ASSERT_NE(Bob, nullptr);
  EXPECT_EQ(Bob->FCountry, nullptr);  // sent as a link, not fetched
  EXPECT_EQ(Depths, std::vector<std::string>{"0"});
}

TEST_F(OrvidClientOnDemo, WritesRoundTripThroughTheServer) {
  TDemoServer Server(OpenSQLite());
  auto Client = ClientFor(Server.ApiUrl());
  TCountry* Spain = Client->Get<TCountry>(Sys::TValue::From<std::int32_t>(3));
  ASSERT_NE(Spain, nullptr);
  TCustomer Ivo;
  Ivo.FName = "Ivo Petrov";
  Ivo.FCity = std::string("Sofia");
  Ivo.FCountry = Spain;
  Client->Post(&Ivo);
  ASSERT_EQ(Ivo.FId, 9);  // the key the location named
  const auto Read = [&] { return Client->Get<TCustomer>(Sys::TValue::From(Ivo.FId)); };
  TCustomer* Stored = Read();
  ASSERT_NE(Stored, nullptr);
  EXPECT_EQ(Stored->FName, "Ivo Petrov");
  ASSERT_NE(Stored->FCountry, nullptr);
  EXPECT_EQ(Stored->FCountry->FName, "Spain");

  Ivo.FCity = std::string("Plovdiv");
  Client->Put(&Ivo);
  EXPECT_EQ(Read()->FCity.Value(), "Plovdiv");
  Ivo.FName = "Ivo P.";
  Client->Merge(&Ivo);
  EXPECT_EQ(Read()->FName, "Ivo P.");
  Client->Delete(&Ivo);
  EXPECT_EQ(Read(), nullptr);
  EXPECT_EQ(Client->Count<TCustomer>(), 8);
}

TEST_F(OrvidClientOnDemo, AWriteTheDatabaseRefusesLeavesNothingBehind) {
  TDemoServer Server(OpenSQLite());
  auto Client = ClientFor(Server.ApiUrl());
  TCountry Duplicate;
  Duplicate.FId = 1;  // France's key
  Duplicate.FName = "Atlantis";
  const TRequestError E = RequestErrorOf([&] { Client->Post(&Duplicate); });
  EXPECT_EQ(E.ClassName, "EOrvidGetRequestException");
  EXPECT_EQ(E.StatusCode, 409);
  EXPECT_EQ(E.ErrorCode, "ConstraintViolation");
  EXPECT_EQ(Client->Count<TCountry>("$filter=Name%20eq%20'Atlantis'"), 0);
  EXPECT_EQ(Client->Get<TCountry>(Sys::TValue::From<std::int32_t>(1))->FName, "France");
}

TEST_F(OrvidClientOnDemo, ReadsFromPostgreSQL) {
  const auto Connection = OpenPostgreSQL();
  if (Connection == nullptr) GTEST_SKIP() << "TRELK_PG_CONNECTION not set";
  TDemoServer Server(Connection);
  auto Client = ClientFor(Server.ApiUrl());
  EXPECT_EQ(Client->Count<TCustomer>("$filter=City%20eq%20'Berlin'"), 2);
  EXPECT_EQ(NamesOf(*Client->List<TCustomer>("$orderby=Name&$top=2")),
            (std::vector<std::string>{"Ana Lima", "Bob Baker"}));
  TCustomer* Franco = Client->Get<TCustomer>(Sys::TValue::From<std::int32_t>(6));
  ASSERT_NE(Franco, nullptr);
  ASSERT_NE(Franco->FCountry, nullptr);
  EXPECT_EQ(Franco->FCountry->FName, "Italy");
  EXPECT_EQ(Franco->FInvoices.Get()->Count(), 3);
}

TEST_F(OrvidClientOnDemo, TheDemoServiceAnswersThroughItsProxy) {
  TDemoServer Server(OpenSQLite());
  auto Client = ClientFor(Server.ApiUrl());
  auto Service = Client->GetService<Demo::IDemoService>();
  ASSERT_NE(Service, nullptr);
  EXPECT_EQ(Service->Add(2, 3), 5);    // GET, the arguments in the query
  EXPECT_EQ(Service->Echo("x"), "x");  // POST, {"Text": "x"}
  EXPECT_EQ(Service->Echo("a&b=c?"), "a&b=c?");
  EXPECT_NO_THROW(Service->Ping());  // 204: nothing to read
  // The server's own refusal keeps its status and message.
  const TRequestError E = RequestErrorOf([&] { (void)Service->Add(2147483647, 1); });
  EXPECT_EQ(E.ClassName, "EOrvidOperationRequestException");
  EXPECT_EQ(E.StatusCode, 400);
  EXPECT_EQ(E.ErrorMessage, "The sum does not fit a 32-bit integer");
}

TEST_F(OrvidClientOnDemo, AMethodTheClientsModelLacksIsNeverSent) {
  TDemoServer Server(OpenSQLite());
  Orvid::TOrvidCorvaneModel Model;
  Orvid::TOrvidModelBuilder::BuildModel(Model);
  Orvid::TOrvidController* Controller = Model.FindControllerByInterface(Sys::TypeInfo<Demo::IDemoService>());
  ASSERT_NE(Controller, nullptr);
  Controller->Actions().Remove(Controller->FindActionFromRttiMethod("Echo"));
  TOrvidClient Client(&Model);
  Client.SetUri(Server.ApiUrl());
  auto Service = Client.GetService<Demo::IDemoService>();
  // The server would echo; the client stops before asking it.
  EXPECT_THROW((void)Service->Echo("x"), Orvid::EOrvidOperationNotFound);
  EXPECT_EQ(Service->Add(2, 3), 5);
}

TEST_F(OrvidClientOnDemo, StreamsAreTheRawBodiesOfOperations) {
  TDemoServer Server(OpenSQLite());
  auto Client = ClientFor(Server.ApiUrl());
  auto Service = Client->GetService<IStreamService>();
  const Sys::TBytes Bytes{'a', 0x00, 0xFF, '{', '\n', 'z'};
  Sys::TBytesStream Body(Bytes);
  Body.SetPosition(Body.Size());  // sent whole all the same
  const std::unique_ptr<Sys::TStream> Reversed = Service->Reverse(&Body);
  ASSERT_NE(Reversed, nullptr);
  Sys::TBytesStream Read;
  Read.CopyFrom(*Reversed, 0);
  EXPECT_EQ(Read.Bytes(), Sys::TBytes(Bytes.rbegin(), Bytes.rend()));
  EXPECT_EQ(Service->Length(&Body), 6);

  // Nothing sent: the server answers 204 and the caller gets a stream all the same, empty.
  Sys::TBytesStream Empty;
  EXPECT_EQ(Service->Length(&Empty), 0);
  const std::unique_ptr<Sys::TStream> None = Service->Reverse(&Empty);
  ASSERT_NE(None, nullptr);
  EXPECT_EQ(None->Size(), 0);

  const TRequestError E = RequestErrorOf([&] { (void)Service->Missing(); });
  EXPECT_EQ(E.ClassName, "EOrvidOperationRequestException");
  EXPECT_EQ(E.StatusCode, 404);
  EXPECT_EQ(E.ErrorMessage, "Nothing here");
  EXPECT_THROW((void)Service->Length(nullptr), Orvid::EOrvidClientException);
}

// ---- Answers a client must not take ----

struct TBadAnswerCase {
  const char* Why;
  std::string Answer;
};

// A body of status 200 that is not what was asked for is the client's error, with the
// status, never a crash or an empty result.
TEST(OrvidClientAnswers, BrokenListAnswersAreRequestErrors) {
  const std::vector<TBadAnswerCase> Cases = {
      {"truncated JSON", JsonAnswer(R"({"value":[{"$id":"1","Id":1,"Na)")},
      {"not JSON at all", JsonAnswer("<html>busy</html>")},
      {"wrong content type", Answer(200, "OK", "text/html", R"({"value":[]})")},
      {"no content type", Answer(200, "OK", "", R"({"value":[]})")},
      {"text after the value", JsonAnswer(R"({"value":[]} {"value":[]})")},
      {"an array, not an object", JsonAnswer("[]")},
      {"no value member", JsonAnswer(R"({"@orvid.count":3})")},
      {"value is null", JsonAnswer(R"({"value":null})")},
      {"value given twice", JsonAnswer(R"({"value":[],"value":[]})")},
      {"an item that is no object", JsonAnswer(R"({"value":[1]})")},
      {"an item of another entity type",
       JsonAnswer(R"({"value":[{"$id":"1","@orvid.type":"Orvid.Default.Country","Id":1}]})")},
      {"an item of a class outside the model", JsonAnswer(R"({"value":[{"$id":"1","@orvid.type":"Sys.TObject"}]})")},
      {"a member the entity lacks", JsonAnswer(R"({"value":[{"$id":"1","Id":1,"Salary":5}]})")},
      {"a value of the wrong kind", JsonAnswer(R"({"value":[{"$id":"1","Id":"one"}]})")},
      {"a link outside the model", JsonAnswer(R"J({"value":[{"$id":"1","Id":1,"Country@orvid.ref":"Secret(1)"}]})J")},
  };
  for (const TBadAnswerCase& Case : Cases) {
    SCOPED_TRACE(Case.Why);
    TScriptedServer Server([&](const TRawRequest&) { return Case.Answer; });
    auto Client = ClientFor(Server.BaseUrl() + "/api");
    const TRequestError E = RequestErrorOf([&] { (void)Client->List<TCustomer>(); });
    EXPECT_TRUE(E.ClassName == "EOrvidGetRequestException");
    EXPECT_EQ(E.StatusCode, 200);
    EXPECT_EQ(E.ErrorMessage.rfind("Invalid answer: ", 0), 0u) << E.ErrorMessage;
    EXPECT_EQ(Server.Requests().size(), 1u);  // and no link was followed
  }
}

TEST(OrvidClientAnswers, BrokenEntityAndCountAnswersAreRequestErrors) {
  const std::vector<TBadAnswerCase> GetCases = {
      {"null for an entity", JsonAnswer("null")},
      {"empty body", JsonAnswer("")},
      {"another entity type", JsonAnswer(R"({"$id":"1","@orvid.type":"Orvid.Default.Invoice","Id":1})")},
  };
  for (const TBadAnswerCase& Case : GetCases) {
    SCOPED_TRACE(Case.Why);
    TScriptedServer Server([&](const TRawRequest&) { return Case.Answer; });
    auto Client = ClientFor(Server.BaseUrl() + "/api");
    const auto E = RequestErrorOf([&] { (void)Client->Get<TCustomer>(Sys::TValue::From<std::int32_t>(1)); });
    EXPECT_EQ(E.StatusCode, 200);
    EXPECT_EQ(E.ErrorMessage.rfind("Invalid answer: ", 0), 0u) << E.ErrorMessage;
  }
  for (const char* Body : {"", "eight", "-3", "12x", "99999999999"}) {
    SCOPED_TRACE(Body);
    TScriptedServer Server([&](const TRawRequest&) { return Answer(200, "OK", "text/plain", Body); });
    auto Client = ClientFor(Server.BaseUrl() + "/api");
    const auto E = RequestErrorOf([&] { (void)Client->Count<TCustomer>(); });
    EXPECT_TRUE(E.ClassName == "EOrvidGetRequestException");
    EXPECT_EQ(E.StatusCode, 200);
  }
}

// Statuses the operation does not accept, with error bodies readable or not.
TEST(OrvidClientAnswers, ErrorStatusesKeepWhatTheServerSaid) {
  struct TCase {
    const char* Why;
    std::string Answer;
    std::int32_t Status;
    std::string Code, Message;
  };
  const std::vector<TCase> Cases = {
      {"JSON error body", JsonAnswer(R"({"error":{"code":"Boom","message":"It broke"}})", 500, "Internal Server Error"),
       500, "Boom", "It broke"},
      {"plain text body", Answer(503, "Busy Now", "text/plain", "try later"), 503, "", "Busy Now"},
      {"JSON with a charset is not read",
       Answer(400, "Bad Request", "application/json; charset=utf-8", R"({"error":{"code":"X","message":"Y"}})"), 400,
       "", "Bad Request"},
      {"broken JSON error body", JsonAnswer(R"({"error":{"code":"Bo)", 502, "Bad Gateway"), 502, "", "Bad Gateway"},
      {"a list answered 404", JsonAnswer(R"({"error":{"code":"NotFound","message":"gone"}})", 404, "Not Found"), 404,
       "NotFound", "gone"},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Why);
    TScriptedServer Server([&](const TRawRequest&) { return Case.Answer; });
    auto Client = ClientFor(Server.BaseUrl() + "/api");
    const auto E = RequestErrorOf([&] { (void)Client->List<TCustomer>(); });
    EXPECT_EQ(E.StatusCode, Case.Status);
    EXPECT_EQ(E.ErrorCode, Case.Code);
    EXPECT_EQ(E.ErrorMessage, Case.Message);
  }
}

TEST(OrvidClientAnswers, MessagesNeverShowCredentials) {
  TScriptedServer Server([](const TRawRequest&) { return JsonAnswer("{", 500, "Internal Server Error"); });
  const std::string Url = Server.BaseUrl();
  auto Client = ClientFor("http://intruder:url-secret@" + Url.substr(7) + "/api");
  Client->SetUserName("admin");
  Client->SetPassword("header-secret");
  std::vector<std::string> Messages;
  Messages.push_back(RequestErrorOf([&] { (void)Client->List<TCustomer>(); }).What);
  for (const char* Uri : {"http://admin:url-secret@127.0.0.1:1/api",         // nothing listens there
                          "http://admin:url-secret@127.0.0.1:99999/api"}) {  // no port
    Client->SetUri(Uri);
    try {
      (void)Client->Count<TCustomer>();
      ADD_FAILURE() << "no error";
    } catch (const Sys::Exception& E) {
      Messages.push_back(E.what());
    }
  }
  ASSERT_EQ(Server.Requests().size(), 1u);
  EXPECT_EQ(Server.Requests()[0].Header("authorization"),
            Tavik::TTavikUtils::BasicAuthHeaderValue("admin", "header-secret"));
  for (const std::string& Message : Messages)
    for (const char* Secret : {"url-secret", "header-secret", "intruder"})
      EXPECT_EQ(Message.find(Secret), std::string::npos) << Message;
}

// ---- Requests of writes, against a server that answers as the REST server does ----

TEST(OrvidClientWrites, PostSendsTheEntityAndTakesTheKeyOfTheLocation) {
  TScriptedServer Server([](const TRawRequest&) {
    return Answer(201, "Created", "application/json", "{}", "Location: http://elsewhere/api/Customer(42)\r\n");
  });
  auto Client = ClientFor(Server.BaseUrl() + "/api");
  TCustomer Customer;
  Customer.FName = "Ivo Petrov";
  Client->Post(&Customer);
  EXPECT_EQ(Customer.FId, 42);
  const TRawRequest Sent = Server.Requests().at(0);
  EXPECT_EQ(Sent.Method, "POST");
  EXPECT_EQ(Sent.Target, "/api/Customer");
  EXPECT_EQ(Sent.Header("orvid-expandlevel"), std::to_string(Client->MaxEagerFetchDepth()));
  EXPECT_EQ(Sent.Header("content-type"), "");  // the engine sends it empty
  EXPECT_FALSE(Sent.Has("authorization"));
  EXPECT_NE(Sent.Body.find(R"("Name":"Ivo Petrov")"), std::string::npos) << Sent.Body;
  EXPECT_EQ(Sent.Body.find('\n'), std::string::npos);  // compact
}

TEST(OrvidClientWrites, LocationHeadersAreChecked) {
  struct TCase {
    const char* Why;
    std::string Extra;       // the location header line, if any
    const char* ErrorClass;  // what Post raises
  };
  const std::vector<TCase> Cases = {
      {"no location", "", "EOrvidMissingLocationHeader"},
      {"no path segment", "Location: http://host\r\n", "EOrvidInvalidLocationHeader"},
      {"not a URL", "Location: http://host:99999/x\r\n", "EOrvidInvalidLocationHeader"},
      {"no entity set", "Location: http://host/api/Secret(1)\r\n", "EReferenceEntitySetNotFound"},
      {"no key", "Location: http://host/api/Customer\r\n", "EReferenceInvalidFormat"},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Why);
    TScriptedServer Server([&](const TRawRequest&) { return Answer(201, "Created", "", "", Case.Extra); });
    auto Client = ClientFor(Server.BaseUrl() + "/api");
    TCustomer Customer;
    try {
      Client->Post(&Customer);
      ADD_FAILURE() << "accepted";
    } catch (const Sys::Exception& E) {
      EXPECT_EQ(E.ClassName(), Case.ErrorClass) << E.what();
    }
    EXPECT_EQ(Customer.FId, 0);
  }
}

TEST(OrvidClientWrites, EachWriteAcceptsOnlyItsStatuses) {
  struct TCase {
    const char* Why;
    void (TOrvidClient::*Write)(Sys::TObject*);
    int Status;
    bool Accepted;
    const char* Method;  // as it reaches the server
  };
  const std::vector<TCase> Cases = {
      {"put 200", &TOrvidClient::Put, 200, true, "PUT"},
      {"put 204", &TOrvidClient::Put, 204, false, "PUT"},
      {"merge 200 ignores the location", &TOrvidClient::Merge, 200, true, "POST"},
      {"merge 201 needs a location", &TOrvidClient::Merge, 201, false, "POST"},
      {"delete 204", &TOrvidClient::Delete, 204, true, "DELETE"},
      {"delete 200", &TOrvidClient::Delete, 200, false, "DELETE"},
      {"post 200", &TOrvidClient::Post, 200, false, "POST"},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Why);
    TScriptedServer Server([&](const TRawRequest&) { return Answer(Case.Status, "Whatever", "", ""); });
    auto Client = ClientFor(Server.BaseUrl() + "/api");
    TCustomer Customer;
    Customer.FId = 5;
    Customer.FName = "Eve";
    bool Accepted = true;
    try {
      (Client.get()->*Case.Write)(&Customer);
    } catch (const Sys::Exception&) {
      Accepted = false;
    }
    EXPECT_EQ(Accepted, Case.Accepted);
    const TRawRequest Sent = Server.Requests().at(0);
    EXPECT_EQ(Sent.Method, Case.Method);
    if (Case.Write != &TOrvidClient::Post) {
      EXPECT_EQ(Sent.Target, "/api/Customer%285%29");
    }
    if (Case.Write == &TOrvidClient::Merge) {
      EXPECT_EQ(Sent.Header("x-http-method-override"), "MERGE");
    }
    EXPECT_EQ(Sent.Body.empty(), Case.Write == &TOrvidClient::Delete);
  }
}

// ---- Service contract proxies ----

std::shared_ptr<ITestService> ServiceOf(TOrvidClient& Client) { return Client.GetService<ITestService>(); }

TEST(OrvidClientProxies, CallsBecomeTheRequestsOfTheirOperations) {
  TScriptedServer Server([](const TRawRequest& R) -> std::string {
    if (R.Target.starts_with("/api/TestService/Add")) return JsonAnswer(R"({"value":5})");
    if (R.Target.starts_with("/api/TestService/Echo")) return JsonAnswer(R"({"value":"hi back"})");
    if (R.Target.starts_with("/api/TestService/Split"))
      return JsonAnswer(R"({"Head":"a","Text":"ignored","Other":[1,2]})");
    if (R.Target.starts_with("/api/TestService/Search"))
      return JsonAnswer(R"([{"$id":"1","Id":7,"Name":"Greta Stein"}])");  // a list of objects is bare
    return Answer(204, "No Content", "", "");
  });
  auto Client = ClientFor(Server.BaseUrl() + "/api");
  auto Service = ServiceOf(*Client);
  EXPECT_EQ(Service->Add(2, 3), 5);
  EXPECT_EQ(Service->Echo("hi & bye"), "hi back");
  Service->Ping();
  std::string Head = "unchanged";
  Service->Split("a,b", Head);
  EXPECT_EQ(Head, "a");
  TCustomer Customer;
  Customer.FId = 3;
  Customer.FName = "Carla Diaz";
  Service->Store(&Customer);
  const TCustomerList* Found = Service->Search("Munich");  // the client's, as every object read
  ASSERT_NE(Found, nullptr);
  ASSERT_EQ(Found->Count(), 1);
  EXPECT_EQ((*Found)[0]->FName, "Greta Stein");

  const std::vector<TRawRequest> Sent = Server.Requests();
  ASSERT_EQ(Sent.size(), 6u);
  EXPECT_EQ(Sent[0].Method, "GET");
  EXPECT_EQ(Sent[0].Target, "/api/TestService/Add?A=2&B=3");
  EXPECT_TRUE(Sent[0].Body.empty());
  EXPECT_EQ(Sent[1].Method, "POST");
  EXPECT_EQ(Sent[1].Body, R"({"Text":"hi & bye"})");
  EXPECT_EQ(Sent[2].Target, "/api/TestService/Ping");
  EXPECT_TRUE(Sent[2].Body.empty());
  EXPECT_EQ(Sent[3].Body, R"({"Text":"a,b","Head":"unchanged"})");  // every body parameter
  EXPECT_EQ(Sent[4].Body.front(), '{');                             // the entity itself, not wrapped
  EXPECT_NE(Sent[4].Body.find(R"("Name":"Carla Diaz")"), std::string::npos) << Sent[4].Body;
  EXPECT_EQ(Sent[4].Body.find(R"("Customer")"), std::string::npos) << Sent[4].Body;
  EXPECT_EQ(Sent[5].Target, "/api/TestService/Search?City=%27Munich%27");
  for (const TRawRequest& R : Sent)
    EXPECT_EQ(R.Header("orvid-expandlevel"), std::to_string(Client->MaxEagerFetchDepth()));
}

TEST(OrvidClientProxies, AnswersAreReadAsTheOperationSays) {
  // A single object comes bare and 404 means none; a wrapped result answered 404 fails;
  // a procedure never reads its body.
  std::string FindAnswer;
  TScriptedServer Server([&](const TRawRequest& R) -> std::string {
    if (R.Target.starts_with("/api/TestService/Find")) return FindAnswer;
    if (R.Target.starts_with("/api/TestService/Add")) return JsonAnswer("{}", 404, "Not Found");
    return JsonAnswer("this is never read");
  });
  auto Client = ClientFor(Server.BaseUrl() + "/api");
  auto Service = ServiceOf(*Client);
  FindAnswer = JsonAnswer(R"({"$id":"1","Id":4,"Name":"Dieter Roth"})");
  TCustomer* Dieter = Service->Find(4);
  ASSERT_NE(Dieter, nullptr);
  EXPECT_EQ(Dieter->FName, "Dieter Roth");
  FindAnswer = JsonAnswer("{}", 404, "Not Found");
  EXPECT_EQ(Service->Find(5), nullptr);
  FindAnswer = JsonAnswer(R"({"$id":"1","@orvid.type":"Orvid.Default.Country","Id":4})");
  EXPECT_THROW((void)Service->Find(6), EOrvidOperationRequestException);
  EXPECT_THROW((void)Service->Add(1, 2), EOrvidOperationRequestException);
  Service->Ping();
}

TEST(OrvidClientProxies, ProceduresAnsweredWithErrorsFail) {
  TScriptedServer Server([](const TRawRequest&) {
    return JsonAnswer(R"({"error":{"code":"OperationNotFound","message":"no such operation"}})", 404, "Not Found");
  });
  auto Client = ClientFor(Server.BaseUrl() + "/api");
  const auto E = RequestErrorOf([&] { ServiceOf(*Client)->Ping(); });
  EXPECT_TRUE(E.ClassName == "EOrvidOperationRequestException");
  EXPECT_EQ(E.ErrorCode, "OperationNotFound");
}

TEST(OrvidClientProxies, OnlyContractsOfTheModelGetProxies) {
  RegisterClientSample();
  TOrvidClient Client;
  struct TCase {
    const char* Why;
    Sys::PTypeInfo Type;
    const char* ErrorClass;
  };
  const std::vector<TCase> Cases = {
      {"a class", TOrvidClient::ClassOf<TCustomer>(), "EOrvidInvalidServiceType"},
      {"no type", nullptr, "EOrvidInvalidServiceType"},
      {"no GUID", Sys::TypeInfo<INoGuid>(), "EOrvidServiceInterfaceWithoutGuid"},
      {"not a contract", Sys::TypeInfo<INotAContract>(), "EOrvidInterfaceServiceNotFound"},
      {"no proxy class", Sys::TypeInfo<INoProxy>(), "EOrvidVirtualInterfaceFailed"},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Why);
    try {
      (void)Client.GetServiceInterface(Case.Type);
      ADD_FAILURE() << "a proxy was made";
    } catch (const Sys::Exception& E) {
      EXPECT_EQ(E.ClassName(), Case.ErrorClass) << E.what();
    }
  }
}

TEST(OrvidClientProxies, AMethodWithoutOperationFailsBeforeAnyRequest) {
  RegisterClientSample();
  Orvid::TOrvidCorvaneModel Model;
  Orvid::TOrvidModelBuilder::BuildModel(Model);
  Orvid::TOrvidController* Controller = Model.FindControllerByInterface(Sys::TypeInfo<ITestService>());
  ASSERT_NE(Controller, nullptr);
  Controller->Actions().Remove(Controller->FindActionFromRttiMethod("Ping"));
  TScriptedServer Server([](const TRawRequest&) { return Answer(204, "No Content", "", ""); });
  TOrvidClient Client(&Model);
  Client.SetUri(Server.BaseUrl() + "/api");
  auto Service = Client.GetService<ITestService>();
  try {
    Service->Ping();
    ADD_FAILURE() << "called";
  } catch (const Orvid::EOrvidOperationNotFound& E) {
    EXPECT_STREQ(E.what(), "Operation \"ITestService.Ping\" not found in model.");
  }
  EXPECT_TRUE(Server.Requests().empty());
}

}  // namespace
