// Shared by the server module tests: the query sample database behind a REST server module,
// reached the way a client reaches it, through the HTTP client: in process (the "local"
// scheme) or over a real socket behind the libmicrohttpd host.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>

#include "QuerySampleModel.h"
#include "http/Tavik.Http.Client.h"
#include "http/Tavik.InProc.Server.h"
#include "http/Tavik.Mhd.Server.h"
#include "rest/server/Orvid.Server.Module.h"

namespace RestHost {

using Headers = std::map<std::string, std::string>;

// What the client received.
struct TAnswer {
  int Status = 0;
  Tavik::THttpHeaders Headers;
  std::string Body;

  [[nodiscard]] nlohmann::ordered_json Json() const { return nlohmann::ordered_json::parse(Body); }
  // The code of a JSON error body.
  [[nodiscard]] std::string ErrorCode() const { return Json()["error"]["code"].get<std::string>(); }
  [[nodiscard]] std::string ErrorMessage() const { return Json()["error"]["message"].get<std::string>(); }
  // The "Id" of every entity of a collection body, in order.
  [[nodiscard]] std::vector<int> Ids() const {
    std::vector<int> Result;
    const nlohmann::ordered_json Body = Json();
    for (const auto& Item : Body["value"]) Result.push_back(Item["Id"].get<int>());
    return Result;
  }
};

inline TAnswer Send(Tavik::THttpClient& Client, const std::string& Url, const std::string& Method = "GET",
                    const Headers& RequestHeaders = {}, const std::string& Body = {}) {
  auto Request = Client.CreateRequest();
  Request->SetRawMethod(Method);
  Request->SetUri(Url);
  for (const auto& [Name, Value] : RequestHeaders) Request->Headers().SetValue(Name, Value);
  if (!Body.empty()) Request->SetContent(Sys::TBytes(Body.begin(), Body.end()));
  auto Response = Client.Send(*Request);
  TAnswer Answer;
  Answer.Status = Response->StatusCode();
  Answer.Body = Response->ContentAsString();
  for (const Tavik::THttpHeaderInfo& H : Response->Headers().AllHeaders()) Answer.Headers.SetValue(H.Name(), H.Value());
  return Answer;
}

// A server module whose requests are served by a handler of the test's own class.
template <class THandler>
class TModuleWith final : public Orvid::TOrvidServerModule {
 public:
  using TOrvidServerModule::TOrvidServerModule;
  std::unique_ptr<Orvid::TOrvidRequestHandler> CreateHandler(Tavik::THttpServerContext& Context) override {
    return std::make_unique<THandler>(*this, Context);
  }
};

// A module over the seeded sample database, registered with an in-process server of the
// test's own; Get and Send reach it under "local://<server>/api".
class RestServerTest : public testing::TestWithParam<QuerySample::TBackend> {
 protected:
  void SetUp() override {
    Connection = QuerySample::OpenQueryDatabase(GetParam());
    if (Connection == nullptr) GTEST_SKIP() << "TRELK_PG_CONNECTION not set";
  }
  void TearDown() override {
    if (FServerName.empty()) return;
    Tavik::TInProcHttpServer::Remove(FServerName);
  }

  // The module, made on first use (set it up before the first request).
  Orvid::TOrvidServerModule& Module() {
    if (FModule == nullptr) Serve(std::make_unique<Orvid::TOrvidServerModule>(BaseUrl(), Connection, &Q.Model));
    return *FModule;
  }
  // Registers a module of the test's choice (a derived one).
  void Serve(std::unique_ptr<Orvid::TOrvidServerModule> Module) {
    FModule = Module.get();
    const testing::TestInfo* Test = testing::UnitTest::GetInstance()->current_test_info();
    FServerName = "rest-" + std::to_string(std::hash<std::string>()(std::string(Test->name())));
    Tavik::TInProcHttpServer::Get(FServerName).Dispatcher().AddModule(std::move(Module));
  }
  [[nodiscard]] std::string BaseUrl() const { return "http://localhost/api"; }

  TAnswer Get(const std::string& Path, const Headers& RequestHeaders = {}) { return Send("GET", Path, RequestHeaders); }
  TAnswer Send(const std::string& Method, const std::string& Path, const Headers& RequestHeaders = {},
               const std::string& Body = {}) {
    return SendWith(Client, Method, Path, RequestHeaders, Body);
  }
  // Through another client (one per thread).
  TAnswer SendWith(Tavik::THttpClient& Through, const std::string& Method, const std::string& Path,
                   const Headers& RequestHeaders = {}, const std::string& Body = {}) {
    (void)Module();
    return RestHost::Send(Through, "local://" + FServerName + "/api/" + Path, Method, RequestHeaders, Body);
  }

  QuerySample::TQueryModel Q;
  std::shared_ptr<Corvane::IDBConnection> Connection;
  Tavik::THttpClient Client;

 private:
  Orvid::TOrvidServerModule* FModule = nullptr;  // owned by the in-process server's dispatcher
  std::string FServerName;
};

}  // namespace RestHost
