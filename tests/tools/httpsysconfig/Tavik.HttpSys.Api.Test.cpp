#include "tools/httpsysconfig/Tavik.HttpSys.Api.h"

#include <gtest/gtest.h>

#include "tools/httpsysconfig/Tavik.HttpSys.MemoryApi.h"

namespace Zeth {
namespace {

class HttpApi : public ::testing::Test {
 protected:
  void TearDown() override { TMemoryHttpApi::Uninstall(); }
};

TEST_F(HttpApi, MissingLibraryLoadsNothingAndRaisesNothing) {
  TMemoryHttpApi::Uninstall();
  EXPECT_FALSE(LoadHttpApi());
  EXPECT_EQ(HttpInitialize, nullptr);
}

TEST_F(HttpApi, LoadBindsEveryEntryPointOnce) {
  TMemoryHttpApi::Install();
  ASSERT_TRUE(LoadHttpApi());
  EXPECT_NE(HttpInitialize, nullptr);
  EXPECT_NE(HttpQueryServiceConfiguration, nullptr);
  EXPECT_NE(HttpReadFragmentFromCache, nullptr);
  for (std::string_view Name : HttpApiProcNames) EXPECT_NE(GetHttpApiProc(Name), nullptr) << Name;
  EXPECT_TRUE(LoadHttpApi());
}

TEST_F(HttpApi, MissingEntryPointIsAnAssertionAndLeavesNothingHalfBound) {
  TMemoryHttpApi::Install("HttpAddUrl");
  try {
    (void)LoadHttpApi();
    FAIL() << "expected an assertion failure";
  } catch (const Sys::EAssertionFailed& E) {
    EXPECT_STREQ(E.what(), "httpapi.dll - Could not find method: HttpAddUrl");
  }
  EXPECT_EQ(HttpInitialize, nullptr);
  TMemoryHttpApi::Install();
  EXPECT_TRUE(LoadHttpApi()) << "a complete library loads after the failed one";
  EXPECT_NE(HttpAddUrl, nullptr);
}

TEST(CheckHttpApiTest, SuccessPassesAndFailuresCarryTheSystemText) {
  EXPECT_NO_THROW(CheckHttpApi(NO_ERROR));
  struct TCase {
    std::uint32_t Code;
    const char* Message;
  } Cases[] = {
      {ERROR_ACCESS_DENIED, "HTTP Server API Error.\r\nAccess is denied."},
      {ERROR_ALREADY_EXISTS, "HTTP Server API Error.\r\nCannot create a file when that file already exists."},
      {99999, "HTTP Server API Error.\r\n"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Code);
    try {
      CheckHttpApi(C.Code);
      ADD_FAILURE() << "expected EHttpApiException";
    } catch (const EHttpApiException& E) {
      EXPECT_EQ(E.Message(), C.Message);
      EXPECT_EQ(E.ClassName(), "EHttpApiException");
    }
  }
}

}  // namespace
}  // namespace Zeth
