// The web-broker bridge over a recording adapter: how a host request becomes a context,
// and the order in which status, headers and the buffered body reach the host.
#include "http/Tavik.WebBroker.Server.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace Tavik {
namespace {

// Records every call, numbered by the interface's operation order (6 to 12).
class TRecordingAdapter final : public IWebBrokerAdapter {
 public:
  // Request side: the getters below hand these values out, so a test overwrites them before it
  // calls DispatchRequest.
  std::string Method = "GET";
  std::string Url = "/";
  std::string Host = "example.test:8080";
  std::string Body;
  // Response side: one text per call, the operation's number and, where it has one, its argument.
  // A whole answer then compares as a list of strings.
  std::vector<std::string> Calls;
  std::string SentBody;

  std::string GetMethod() override { return Method; }
  std::string GetUrl() override { return Url; }
  Sys::TBytes GetContent() override { return Sys::TBytes(Body.begin(), Body.end()); }
  std::string GetHost() override { return Host; }
  // Stored as "X-Test" and read back as "x-test" in BuildsTheRequestFromTheAdapter, so the lookup
  // has to ignore case.
  void ReadHeaders(THttpHeaders& Headers) override { Headers.SetValue("X-Test", "yes"); }
  void SetContentLength(std::int64_t Length) override { Calls.push_back("6:" + std::to_string(Length)); }
  void SetContentStream(Sys::TStream& Stream) override {
    // Logged before the read below moves the position: "7@0" shows that the stream arrives at its
    // start.
    Calls.push_back("7@" + std::to_string(Stream.Position()));
    // ReadBuffer writes straight into the string's storage, which must have its full size first.
    SentBody.resize(static_cast<std::size_t>(Stream.Size()));
    Stream.ReadBuffer(SentBody.data(), Stream.Size());
  }
  void SetStatusCode(std::int32_t Code) override { Calls.push_back("8:" + std::to_string(Code)); }
  void SetStatusText(const std::string& Reason) override { Calls.push_back("9:" + Reason); }
  // The value is left out, so the expected lists depend on header names alone.
  void SetHeader(const std::string& Name, const std::string&) override { Calls.push_back("10:" + Name); }
  void SetContentType(const std::string& ContentType) override { Calls.push_back("11:" + ContentType); }
  void SendResponse() override { Calls.push_back("12"); }
};

TEST(WebBrokerContext, FullUrl) {
  struct TCase {
    const char* Host;
    const char* Url;
    const char* Expected;
  };
  const TCase Cases[] = {
      {"h:8080", "api/x", "http://h:8080/api/x"},
      {"h:8080", "/api/x?q=%2F", "http://h:8080/api/x?q=%2F"},
      {"h", "https://other/y", "https://other/y"},
      {"h", "", "http://h"},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Url);
    EXPECT_EQ(TWebBrokerContext::FullUrl(C.Host, C.Url), C.Expected);
  }
}

TEST(WebBrokerServer, BuildsTheRequestFromTheAdapter) {
  TWebBrokerServer Server;
  // Filled by the handler through its reference and checked after DispatchRequest, so the handler
  // must have run by the time that call returns.
  std::string Seen;
  Server.Dispatcher().AddModule(std::make_unique<TAnonymousServerModule>("/api", [&Seen](THttpServerContext& Context) {
    THttpServerRequest& Request = Context.Request();
    const Sys::TBytes& Body = Request.Content();
    Seen = Request.Method() + " " + Request.RawUri() + " " + Request.Headers().Get("x-test") + " " +
           std::string(Body.begin(), Body.end());
    Context.Response().SetStatusCode(200);
  }));
  auto Adapter = std::make_shared<TRecordingAdapter>();
  Adapter->Method = "POST";
  // No leading slash: the module at "/api" must still match, and RawUri must show the joined URL.
  Adapter->Url = "api/items";
  Adapter->Body = "payload";
  Server.DispatchRequest(Adapter);
  EXPECT_EQ(Seen, "POST http://example.test:8080/api/items yes payload");
}

TEST(WebBrokerServer, AnswerOrder) {
  TWebBrokerServer Server;
  Server.Dispatcher().AddModule(std::make_unique<TAnonymousServerModule>("/body", [](THttpServerContext& Context) {
    Context.Response().SetStatusCode(200);
    Context.Response().SetContentType("text/plain");
    Context.Response().Close(Sys::TBytes(100, 'x'));
  }));

  auto WithBody = std::make_shared<TRecordingAdapter>();
  WithBody->Url = "/body";
  Server.DispatchRequest(WithBody);
  // Status, headers, content type, length, stream, then the send. The content type reaches the
  // host twice, as an ordinary header (10) and through its own operation (11).
  const std::vector<std::string> Expected = {
      "8:200", "9:OK", "10:content-type", "10:content-length", "11:text/plain", "6:100", "7@0", "12"};
  // Entries 0 and 1 are the status calls, so the two headers sit at 2 and 3. The other positions
  // are compared as recorded.
  std::vector<std::string> Sorted = WithBody->Calls;
  // Header order is the collection's own; compare the two header calls as a set.
  if (Sorted[2] == "10:content-length") std::swap(Sorted[2], Sorted[3]);
  EXPECT_EQ(Sorted, Expected);
  EXPECT_EQ(WithBody->SentBody, std::string(100, 'x'));

  auto NoModule = std::make_shared<TRecordingAdapter>();
  NoModule->Url = "/missing";
  Server.DispatchRequest(NoModule);
  // Without a module there is no body, so operations 6, 7 and 12 are absent, while the content
  // type is still set, to an empty text.
  EXPECT_EQ(NoModule->Calls, (std::vector<std::string>{"8:404", "9:Not Found", "10:content-length", "11:"}));
}

}  // namespace
}  // namespace Tavik
