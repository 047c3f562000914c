/*
 * Checks how entity links are split into set, key and property, which entity classes a link may
 * name where a given class is expected, and what the plain proxy and blob descriptions report. The
 * links are parsed against the shared sample model without a database.
 */
#include "rest/model/Orvid.Json.Solver.h"

#include <gtest/gtest.h>

#include "rest/model/RestJsonSample.h"

namespace {

using namespace Orvid;
using namespace OrmSample;
using namespace RestJsonSample;

// What solvers start from: links as the writer makes them, decoded segment by segment.
TEST(OrvidJsonLinks, ParseIntoSetKeyAndProperty) {
  (void)RestModel();  // the sample classes
  // A compound key becomes a variant array: Stock(8,'a/b') gives 8 and a/b. The path is split
  // before decoding, so %2F inside a key does not start a property name. A GUID is bare in the
  // link but has braces in the id.
  const struct {
    const char* Why;
    const char* Link;
    Sys::TClass Clazz;
    Sys::Variant Id;
    const char* PropName;
  } Cases[] = {
      {"a reference", "Customer%283%29", ClassOf<TCustomer>(), Sys::Variant(3), ""},
      {"an association, not encoded", "VipCustomer(3)/Country", ClassOf<TVipCustomer>(), Sys::Variant(3), "Country"},
      {"an escaped slash stays in its key", "Stock%288%2C%27a%2Fb%27%29/Quantity", ClassOf<TStock>(),
       Sys::VarArrayOf({Sys::Variant(8), Sys::Variant("a/b")}), "Quantity"},
      {"a GUID key", "OrderItem(0F8FAD5B-D9CB-469F-A165-70867728950E)", ClassOf<TOrderItem>(),
       Sys::Variant("{0F8FAD5B-D9CB-469F-A165-70867728950E}"), ""},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Why);
    const TOrvidEntityLink Link = ParseEntityLink(RestModel(), C.Link);
    EXPECT_EQ(Link.Clazz, C.Clazz);
    EXPECT_EQ(Link.EntitySet, RestModel().DefaultEntitySet(RestModel().GetEntityTypeByClass(C.Clazz)));
    EXPECT_EQ(Link.Id, C.Id);
    EXPECT_EQ(Link.PropName, C.PropName);
  }
  // The entity lines: a reference may name a derived set, an association link a set of
  // the owner's line in either direction.
  EXPECT_EQ(ParseReferenceLink(RestModel(), "VipCustomer(3)", ClassOf<TCustomer>()).Clazz, ClassOf<TVipCustomer>());
  // The property is matched without regard to case, so items in the call accepts Items in the
  // link.
  EXPECT_NO_THROW((void)ParsePropertyLink(RestModel(), "OnlineOrder(1)/Items", ClassOf<TShopOrder>(), "items"));
  EXPECT_NO_THROW((void)ParsePropertyLink(RestModel(), "ShopOrder(1)/Items", ClassOf<TOnlineOrder>(), "Items"));
  // The reverse of the reference above fails, since a plain customer cannot stand where a VIP
  // customer is required.
  EXPECT_THROW((void)ParseReferenceLink(RestModel(), "Customer(3)", ClassOf<TVipCustomer>()), EEntityLinkTypeMismatch);
}

// Both kinds of description leave key and names empty, even though they were made from a real
// member.
TEST(OrvidJsonLinks, PlainInfosNameNoOwner) {
  const auto& Member = RestModel().GetNavPropInfo(*Type("Country")->FindNavigationProperty("Customers"));
  const TPlainProxyInfo Proxy(Member, Corvane::TProxyType::List);
  EXPECT_EQ(Proxy.ProxyType(), Corvane::TProxyType::List);
  EXPECT_EQ(Proxy.ClassName(), "");
  EXPECT_EQ(Proxy.MemberName(), "");
  EXPECT_TRUE(Proxy.Key().IsNull());
  const TPlainBlobInfo Blob(Member);
  EXPECT_TRUE(Blob.Key().IsNull());
  EXPECT_EQ(Blob.MemberName(), "");
}

}  // namespace
