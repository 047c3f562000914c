// The portable core of the Apple engine over a fake URL loader: what reaches the loader,
// the answer read back, and the errors built from platform error objects.
#include "http/Tavik.Mac.HttpEngine.h"

#include <gtest/gtest.h>

#include <cstring>

namespace Tavik {
namespace {

class TFakeData final : public IMacData {
 public:
  explicit TFakeData(std::string Bytes) : FBytes(std::move(Bytes)) {}
  std::int64_t Length() const override { return static_cast<std::int64_t>(FBytes.size()); }
  // A failed ASSERT_LE returns at once, so a range past the end is reported and not copied.
  void GetBytes(std::int64_t Position, std::int64_t Count, void* Buffer) const override {
    ASSERT_LE(Position + Count, Length());
    std::memcpy(Buffer, FBytes.data() + Position, static_cast<std::size_t>(Count));
  }
  std::string FBytes;
};

// Keeps the last request and answers with a prepared result.
class TFakeLoader final : public IMacUrlLoader {
 public:
  TMacUrlRequest LastRequest;
  // Kept only to compare addresses; the bytes belong to the request that was sent.
  const std::uint8_t* WrappedBytes = nullptr;
  // When false, CreateDataNoCopy returns null, as if the platform could not build the object.
  bool CanWrap = true;
  TMacLoadResult Answer;

  // Records the address it was given before anything else. The fake may copy the bytes because the
  // test looks at that address, not at the data object.
  std::shared_ptr<IMacData> CreateDataNoCopy(const std::uint8_t* Bytes, std::int64_t Length) override {
    WrappedBytes = Bytes;
    if (!CanWrap) return nullptr;
    return std::make_shared<TFakeData>(
        std::string(reinterpret_cast<const char*>(Bytes), static_cast<std::size_t>(Length)));
  }
  TMacLoadResult SendSynchronousRequest(const TMacUrlRequest& Request) override {
    LastRequest = Request;
    return Answer;
  }
};

// Builds a complete answer with data and response but no error; tests remove parts from it to get
// the failing cases.
TMacLoadResult Ok(std::string Body, std::int32_t Status = 200,
                  std::vector<std::pair<std::string, std::string>> Headers = {}) {
  TMacLoadResult Result;
  Result.Data = std::make_shared<TFakeData>(std::move(Body));
  Result.Response = TMacUrlResponse{Status, -1, std::move(Headers)};
  return Result;
}

class TMacEngineFixture : public ::testing::Test {
 protected:
  // The request is stored in the fixture and not in a local, so its content buffer still exists
  // when the test compares addresses after the call.
  std::unique_ptr<THttpResponse> Send(std::string Method, Sys::TBytes Body = {}, std::int32_t Timeout = 60000) {
    Request = Engine.CreateRequest();
    Request->SetUri("https://example.test/api");
    Request->SetRawMethod(Method);
    Request->SetContent(std::move(Body));
    Request->SetTimeout(Timeout);
    return Engine.Send(*Request);
  }
  // Must stay declared above Engine: members are initialized in declaration order, and Engine is
  // built from this pointer.
  std::shared_ptr<TFakeLoader> Loader = std::make_shared<TFakeLoader>();
  TMacHttpEngine Engine{Loader};
  std::unique_ptr<THttpRequest> Request;
};

TEST_F(TMacEngineFixture, RequestMapping) {
  // The loader needs an answer with data and a response before any send, or Send raises.
  Loader->Answer = Ok("");
  (void)Send("patch", Sys::TBytes{'a', 'b'}, 1500);
  const TMacUrlRequest& Sent = Loader->LastRequest;
  EXPECT_EQ(Sent.Url, "https://example.test/api");
  // The method is sent in upper case under its own name, though it was given as patch.
  EXPECT_EQ(Sent.HttpMethod, "PATCH");  // no tunnel
  // The request counts in milliseconds and the loader in seconds, so 1500 becomes 1.5.
  EXPECT_DOUBLE_EQ(Sent.TimeoutInterval, 1.5);
  ASSERT_TRUE(Sent.HttpBody);
  EXPECT_EQ(Loader->WrappedBytes, Request->ContentBuffer()) << "the body is wrapped, not copied";
  // The content-type field goes out even when no type was set, with an empty value.
  EXPECT_EQ(Sent.HeaderFields, (std::vector<std::pair<std::string, std::string>>{{"content-type", ""}}));

  (void)Send("GET");
  // An empty body must give no data object at all, not one of length zero.
  EXPECT_FALSE(Loader->LastRequest.HttpBody);

  // A body that cannot be wrapped has to raise; otherwise the POST would go out without its
  // content.
  Loader->CanWrap = false;
  try {
    (void)Send("POST", Sys::TBytes{'x'});
    FAIL();
  } catch (const EHttpEngineException& E) {
    EXPECT_STREQ(E.what(), "HttpEngine Error.\nCould not create Http body internal data object.");
  }
}

TEST_F(TMacEngineFixture, AnswerReadBack) {
  Loader->Answer = Ok(std::string(250, 'z'), 418, {{"Content-Type", "text/plain"}, {"X-A", "1"}});
  auto Response = Send("GET");
  EXPECT_EQ(Response->StatusCode(), 418);
  EXPECT_EQ(Response->StatusReason(), "");  // not in the framework's table
  EXPECT_EQ(Response->ContentType(), "text/plain");
  // The header arrived as X-A and is found as x-a, so lookup ignores case.
  EXPECT_EQ(Response->Headers().Get("x-a"), "1");
  Sys::TStream& Body = Response->ContentAsStream();
  char Buffer[100];
  std::vector<std::int64_t> Pieces;
  for (int I = 0; I < 4; ++I) Pieces.push_back(Body.Read(Buffer, sizeof Buffer));
  // 250 bytes read through a buffer of 100 give two full pieces and one of 50; the 0 that follows
  // marks the end and is not an error.
  EXPECT_EQ(Pieces, (std::vector<std::int64_t>{100, 100, 50, 0}));
}

TEST(MacHttpEngine, ErrorMessages) {
  // The two empty fields are the failure reason and the recovery suggestion; each gets a line in
  // the message only when present.
  TMacError Timeout{-1001, "The request timed out.", std::nullopt, std::nullopt, "NSURLErrorDomain"};
  EXPECT_EQ(NSErrorMessage(Timeout), "The request timed out. (-1001)\nDomain: NSURLErrorDomain");
  // Without a description the code stands alone, where otherwise it follows the text in brackets.
  EXPECT_EQ(NSErrorMessage(TMacError{7}), "Error code: 7");
  TMacError Full{3, "D", "F", "R", "X"};
  EXPECT_EQ(NSErrorMessage(Full), "D (3)\nFailure reason: F\nRecovery suggestion: R\nDomain: X");
}

TEST_F(TMacEngineFixture, MissingDataOrResponse) {
  struct TCase {
    const char* Why;
    TMacLoadResult Answer;
    const char* Expected;
    // Picks the expected class: data is checked before the response, so an answer lacking both is
    // reported as missing data.
    bool NoData;
  };
  TMacLoadResult NoResponse = Ok("");
  NoResponse.Response.reset();
  TMacLoadResult NoDataWithError;
  // The platform's error, when there is one, replaces the general text, but the exception class
  // stays the same.
  NoDataWithError.Error = TMacError{-1004, "Could not connect."};
  const TCase Cases[] = {
      {"no data, no error", TMacLoadResult{}, "HttpEngine Error.\nResponse data not received", true},
      {"no data, an error", NoDataWithError, "HttpEngine Error.\nCould not connect. (-1004)", true},
      {"data but no response", NoResponse, "HttpEngine Error.\nResponse object not received", false},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Why);
    Loader->Answer = C.Answer;
    try {
      (void)Send("GET");
      // Unlike FAIL, this does not leave the test, so the remaining cases still run.
      ADD_FAILURE() << "must raise";
    } catch (const EHttpEngineException& E) {
      EXPECT_STREQ(E.what(), C.Expected);
      EXPECT_EQ(E.ClassName(), C.NoData ? "EMacHttpNoDataException" : "EMacHttpNoResponseException");
    }
  }
}

}  // namespace
}  // namespace Tavik
