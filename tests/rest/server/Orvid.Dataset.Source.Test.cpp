// The REST object source paging the demo server's customers as a dataset would, and a
// scripted server that does not page at all.
#include "rest/server/Orvid.Dataset.Source.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ClientSample.h"
#include "ScriptedServer.h"

namespace {

using namespace ClientTesting;
using Demo::TCustomer;
using Orvid::TOrvidClient;
using Orvid::TOrvidObjectSource;

// The list a dataset keeps its objects in.
struct TRows {
  Sys::TList<Sys::TObject*> List;
  std::shared_ptr<Trelk::IObjectList> Adapter = Trelk::AsObjectList(List);
};

// Fetches as a dataset scrolling to the end does; the number of pages that brought rows.
int FetchAll(TOrvidObjectSource& Source, TRows& Rows) {
  int Pages = 0;
  while (Source.Fetching())
    if (Source.FetchMore(*Rows.Adapter)) ++Pages;
  return Pages;
}

// The query of every request the source made, in order.
std::vector<std::string> Queries(const Orvid::TOrvidClient&, const std::vector<std::string>& Urls) {
  std::vector<std::string> Result;
  for (const std::string& Url : Urls) {
    const std::size_t Mark = Url.find('?');
    Result.push_back(Mark == std::string::npos ? std::string() : Url.substr(Mark + 1));
  }
  return Result;
}

class OrvidObjectSource : public testing::Test {
 protected:
  void SetUp() override {
    RegisterClientSample();
    Server = std::make_unique<TDemoServer>(OpenSQLite());
    Client = ClientFor(Server->ApiUrl());
    Client->HttpClient().SetOnSendingRequest([this](Tavik::THttpRequest& R) { Sent.push_back(R.Uri()); });
  }

  std::unique_ptr<TDemoServer> Server;
  std::unique_ptr<Orvid::TOrvidClient> Client;
  std::vector<std::string> Sent;
};

TEST_F(OrvidObjectSource, PagesWithSkipAndTopUntilAShortPage) {
  TOrvidObjectSource Source(*Client, TOrvidClient::ClassOf<TCustomer>(), "$orderby=Id", 3);
  TRows Rows;
  EXPECT_EQ(FetchAll(Source, Rows), 3);
  ASSERT_EQ(Rows.List.Count(), 8);
  for (std::int32_t I = 0; I < 8; ++I) EXPECT_EQ(static_cast<TCustomer*>(Rows.List[I])->FId, I + 1);
  EXPECT_EQ(Queries(*Client, Sent), (std::vector<std::string>{"$orderby=Id&$top=3", "$orderby=Id&$skip=3&$top=3",
                                                              "$orderby=Id&$skip=6&$top=3"}));
  EXPECT_EQ(Source.ObjectClass(), TOrvidClient::ClassOf<TCustomer>());
}

TEST_F(OrvidObjectSource, AFullLastPageTakesOneMoreEmptyRequest) {
  TOrvidObjectSource Source(*Client, TOrvidClient::ClassOf<TCustomer>(), "", 4);
  TRows Rows;
  EXPECT_TRUE(Source.FetchMore(*Rows.Adapter));
  EXPECT_TRUE(Source.FetchMore(*Rows.Adapter));
  EXPECT_TRUE(Source.Fetching());
  EXPECT_FALSE(Source.FetchMore(*Rows.Adapter));
  EXPECT_FALSE(Source.Fetching());
  EXPECT_EQ(Rows.List.Count(), 8);
  EXPECT_EQ(Queries(*Client, Sent), (std::vector<std::string>{"$top=4", "$skip=4&$top=4", "$skip=8&$top=4"}));
}

TEST_F(OrvidObjectSource, PageSizeZeroFetchesEverythingAtOnce) {
  TOrvidObjectSource Source(*Client, TOrvidClient::ClassOf<TCustomer>(), "$filter=City%20eq%20'Berlin'", 0);
  TRows Rows;
  EXPECT_EQ(FetchAll(Source, Rows), 1);
  EXPECT_EQ(Rows.List.Count(), 2);
  EXPECT_EQ(Queries(*Client, Sent), (std::vector<std::string>{"$filter=City%20eq%20'Berlin'"}));
}

TEST_F(OrvidObjectSource, RecordCountUsesTheBaseQueryOnly) {
  TOrvidObjectSource Source(*Client, TOrvidClient::ClassOf<TCustomer>(), "$filter=City%20eq%20'Berlin'", 1);
  TRows Rows;
  ASSERT_TRUE(Source.FetchMore(*Rows.Adapter));
  EXPECT_TRUE(Source.CanRetrieveRecordCount());
  EXPECT_EQ(Source.RetrieveRecordCount(), 2);
  EXPECT_EQ(Sent.back(), Server->ApiUrl() + "/Customer/$count?$filter=City%20eq%20'Berlin'");
}

// A server that answers every page with the same full page (3 rows, as asked), or with
// more rows than asked (5), ends the source once a page brings nothing new; no entity is
// delivered twice.
TEST(OrvidObjectSourceAgainstAServerThatDoesNotPage, StopsWhenPagesRepeat) {
  RegisterClientSample();
  for (const int Rows : {3, 5}) {
    SCOPED_TRACE(Rows);
    std::string Page = R"({"value":[)";
    for (int I = 1; I <= Rows; ++I)
      Page += (I > 1 ? "," : "") + std::string(R"({"$id":"1","Id":)") + std::to_string(I) + R"(,"Name":"N"})";
    Page += "]}";
    TScriptedServer Server([&](const TRawRequest&) { return JsonAnswer(Page); });
    auto Client = ClientFor(Server.BaseUrl() + "/api");
    TOrvidObjectSource Source(*Client, TOrvidClient::ClassOf<TCustomer>(), "", 3);
    TRows Fetched;
    EXPECT_EQ(FetchAll(Source, Fetched), 1);
    EXPECT_EQ(Fetched.List.Count(), Rows);
    EXPECT_EQ(Server.Requests().size(), 2u);
  }
}

}  // namespace
