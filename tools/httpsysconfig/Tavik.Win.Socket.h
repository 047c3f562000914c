// Socket-address text conversion through entry points of ws2_32.dll bound by name at run
// time. On this platform the C library's inet_pton and getnameinfo serve as that library,
// so the address records, families and flags are the platform's own.
#pragma once

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace Zeth {

// Address families and name-info flags as the bound functions take them.
inline constexpr int AF_INET_FAMILY = AF_INET;
inline constexpr int AF_INET6_FAMILY = AF_INET6;
inline constexpr int NI_NUMERIC_HOST_AND_SERVICE = NI_NUMERICHOST | NI_NUMERICSERV;
inline constexpr std::uint32_t NI_MAXHOST_CHARS = 1025;  // host buffer of SockAddrToIp
inline constexpr std::uint32_t NI_MAXSERV_CHARS = 32;    // service buffer of SockAddrToIp
inline constexpr std::uint16_t WINSOCK_VERSION_2_2 = 514;

// Start-up data of the socket library.
struct TWSAData {
  std::uint16_t wVersion = 0;
  std::uint16_t wHighVersion = 0;
};

// Signatures of the two bound entry points (text is UTF-8).
using TGetNameInfoW = int (*)(const sockaddr* Address, socklen_t AddressLength, char* Host, socklen_t HostLength,
                              char* Service, socklen_t ServiceLength, int Flags);
using TInetPtonW = int (*)(int Family, const char* Text, void* Address);

// Bound entry points; nullptr until LoadWinSocket succeeded.
extern TGetNameInfoW GetNameInfoW;
extern TInetPtonW InetPtonW;

// True when ws2_32.dll is loaded, loading and binding it on the first call; False when
// the library is missing. A missing entry point is an assertion failure.
[[nodiscard]] bool LoadWinSocket();
// LoadWinSocket and, when it succeeds, starts the socket library with version 2.2.
bool InitWinSocket();
// What unit shutdown does: cleans up the socket library and frees ws2_32.dll when loaded.
void UnloadWinSocket();

// IPv4 text and a port to an address record; False (family and port untouched) for any
// other text and for a port outside 0..65535.
[[nodiscard]] bool IpToSockAddr(std::string_view Ip, std::int32_t Port, sockaddr_in& Address);
// The numeric host text of an IPv4 or IPv6 record; "" when it cannot be converted.
[[nodiscard]] std::string SockAddrToIp(const sockaddr* Address);
// The port of an IPv4 or IPv6 record in host byte order; 0 for any other family.
[[nodiscard]] std::uint16_t SockAddrToPort(const sockaddr* Address);

}  // namespace Zeth
