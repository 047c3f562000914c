/*
 * Checks the attributes that describe a service method and the errors raised for unusable service
 * types. Message texts and error codes are compared literally, so rewording either one breaks
 * these tests.
 */
#include "rest/model/Orvid.Service.Common.h"

#include <gtest/gtest.h>

namespace {

using namespace Orvid;

TEST(OrvidServiceCommon, AttributesAndErrors) {
  const HttpGetAttribute Get;
  const HttpPutAttribute Put;
  const HttpDeleteAttribute Delete;
  const HttpPostAttribute Post;
  const HttpMethodAttribute* Methods[] = {&Get, &Put, &Delete, &Post};
  const char* Texts[] = {"GET", "PUT", "DELETE", "POST"};
  // The verb is read through base pointers, which shows that each subclass supplies its own. Both
  // arrays must keep the same order.
  for (int I = 0; I < 4; ++I) EXPECT_EQ(Methods[I]->HttpMethod(), Texts[I]);
  EXPECT_EQ(URIPathSegmentAttribute("orders").Segment(), "orders");
  EXPECT_TRUE(XDefaultAttribute(true).Value() == Sys::Variant(true));

  const EOrvidInvalidServiceType NotInterface("TCustomer");
  EXPECT_EQ(NotInterface.Message(), "Cannot retrieve service client. Type \"TCustomer\" is not an interface type.");
  // The code is the class name without its EOrvid prefix.
  EXPECT_EQ(NotInterface.ErrorCode(), "InvalidServiceType");
  EXPECT_TRUE(NotInterface.Is<EOrvidServiceException>());
  const EOrvidServiceInterfaceWithoutGuid NoGuid("IOrders");
  EXPECT_EQ(NoGuid.Message(), "Cannot retrieve service client. Interface type \"IOrders\" does not have a GUID.");
  EXPECT_TRUE(NoGuid.Is<EOrvidException>());
}

}  // namespace
