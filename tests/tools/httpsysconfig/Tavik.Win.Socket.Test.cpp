/*
 * Checks the conversion between address text with a port and socket address structures, in both
 * directions, and the loading of the two entry points. Going in, only IPv4 text is accepted;
 * coming back, IPv6 addresses are converted too. The last test runs through load, unload and load
 * again, and the pointers must follow that order.
 */
#include "tools/httpsysconfig/Tavik.Win.Socket.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>

namespace Zeth {
namespace {

TEST(WinSocket, IpToSockAddrAcceptsOnlyIpv4TextAndPortsThatFit) {
  using namespace std::string_view_literals;
  struct TCase {
    std::string_view Ip;
    std::int32_t Port;
    bool Expected;
    const char* Why;
  } Cases[] = {
      {"127.0.0.1", 443, true, "plain IPv4"},
      {"0.0.0.0", 65535, true, "any address, highest port"},
      {"::1", 443, false, "IPv6 text is refused"},
      {"256.1.1.1", 443, false, "octet out of range"},
      {"1.2.3", 443, false, "short form is not accepted"},
      {"", 443, false, "empty text"},
      {"10.0.0.1 ", 443, false, "trailing blank"},
      {"10.0.0.1\0garbage"sv, 443, false, "a NUL would end the text early"},
      {"127.0.0.1", 65536, false, "port does not fit 16 bits"},
      {"127.0.0.1", -1, false, "negative port"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Why);
    sockaddr_in Address;
    // The fill pattern shows whether a refused call wrote anything: an untouched 16-bit field
    // reads 0xABAB. A zeroed structure could not tell an unset port from port 0.
    std::memset(&Address, 0xAB, sizeof(Address));
    ASSERT_EQ(IpToSockAddr(C.Ip, C.Port, Address), C.Expected);
    if (C.Expected) {
      EXPECT_EQ(Address.sin_family, AF_INET);
      // The port is stored in network byte order, so 443 (0x01BB) has to be swapped back on a
      // little-endian machine before comparing.
      EXPECT_EQ(ntohs(Address.sin_port), C.Port);
      char Text[INET_ADDRSTRLEN];
      EXPECT_EQ(inet_ntop(AF_INET, &Address.sin_addr, Text, sizeof(Text)), C.Ip);
    } else {
      EXPECT_EQ(Address.sin_port, 0xABAB) << "port must stay unset";
      EXPECT_EQ(Address.sin_family, 0xABAB) << "family must stay unset";
    }
  }
}

TEST(WinSocket, AddressesConvertBackToNumericTextAndHostOrderPort) {
  sockaddr_in V4{};
  ASSERT_TRUE(IpToSockAddr("192.168.1.20", 8443, V4));
  EXPECT_EQ(SockAddrToIp(reinterpret_cast<sockaddr*>(&V4)), "192.168.1.20");
  EXPECT_EQ(SockAddrToPort(reinterpret_cast<sockaddr*>(&V4)), 8443);

  sockaddr_in6 V6{};
  V6.sin6_family = AF_INET6;
  V6.sin6_port = htons(9443);
  ASSERT_EQ(inet_pton(AF_INET6, "fe80::1:2", &V6.sin6_addr), 1);
  EXPECT_EQ(SockAddrToIp(reinterpret_cast<sockaddr*>(&V6)), "fe80::1:2");
  EXPECT_EQ(SockAddrToPort(reinterpret_cast<sockaddr*>(&V6)), 9443);

  // A family that is neither IPv4 nor IPv6 gives empty text and port 0, not an error.
  sockaddr_storage Other{};
  Other.ss_family = AF_UNIX;
  EXPECT_EQ(SockAddrToIp(reinterpret_cast<sockaddr*>(&Other)), "");
  EXPECT_EQ(SockAddrToPort(reinterpret_cast<sockaddr*>(&Other)), 0);
}

TEST(WinSocket, InitBindsBothEntryPoints) {
  ASSERT_TRUE(InitWinSocket());
  EXPECT_NE(GetNameInfoW, nullptr);
  EXPECT_NE(InetPtonW, nullptr);
  // Unloading must reset the pointer to null, so that a stale entry point cannot be called
  // afterwards.
  UnloadWinSocket();
  EXPECT_EQ(InetPtonW, nullptr);
  EXPECT_TRUE(LoadWinSocket()) << "loads again after shutdown";
}

}  // namespace
}  // namespace Zeth
