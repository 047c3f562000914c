// ws2_32.dll binding; the C library's functions are registered as that library here.
#include "tools/httpsysconfig/Tavik.Win.Socket.h"

#include <arpa/inet.h>
#include <netdb.h>

#include <cstring>

#include "platform/Sys.Exceptions.h"
#include "tools/httpsysconfig/Tavik.Win.Library.h"

namespace Zeth {

// Converts between address text and socket records through two function pointers bound by name at
// run time. The C library's functions are registered under the library name during static
// initialization, and LoadWinSocket later looks them up there and fills the pointers. IpToSockAddr
// and SockAddrToIp call LoadWinSocket themselves, so callers need no set-up step. WinSocketLib and
// the two pointers form the shared state that UnloadWinSocket resets.
TGetNameInfoW GetNameInfoW = nullptr;
TInetPtonW InetPtonW = nullptr;

namespace {

HMODULE WinSocketLib = 0;
TWSAData WSAData;

// Must keep exactly the signature of TGetNameInfoW: the address travels as a TProcAddress and is
// cast back, so the compiler cannot notice a mismatch.
int SystemGetNameInfo(const sockaddr* Address, socklen_t AddressLength, char* Host, socklen_t HostLength, char* Service,
                      socklen_t ServiceLength, int Flags) {
  return ::getnameinfo(Address, AddressLength, Host, HostLength, Service, ServiceLength, Flags);
}

int SystemInetPton(int Family, const char* Text, void* Address) { return ::inet_pton(Family, Text, Address); }

// POSIX sockets need no start-up: the call only reports the version granted.
int WSAStartup(std::uint16_t Version, TWSAData& Data) {
  Data.wVersion = Version;
  Data.wHighVersion = WINSOCK_VERSION_2_2;
  return 0;
}

int WSACleanup() { return 0; }

const bool SystemSocketLibraryRegistered = [] {
  RegisterLibrary("ws2_32.dll", {{"GetNameInfoW", reinterpret_cast<TProcAddress>(&SystemGetNameInfo)},
                                 {"InetPtonW", reinterpret_cast<TProcAddress>(&SystemInetPton)}});
  return true;
}();

TProcAddress GetWinSocketProc(std::string_view Name) {
  TProcAddress Proc = GetProcAddress(WinSocketLib, Name);
  Sys::Assert(Proc != nullptr, "ws2_32.dll - Could not find method: " + std::string(Name));
  return Proc;
}

// Its destructor unloads the library at program end; if nothing was loaded, UnloadWinSocket
// returns at once.
struct TWinSocketShutdown {
  ~TWinSocketShutdown() { UnloadWinSocket(); }
} WinSocketShutdown;

}  // namespace

bool LoadWinSocket() {
  (void)SystemSocketLibraryRegistered;
  if (WinSocketLib != 0) return true;
  // The handle is stored before binding because GetWinSocketProc reads it.
  WinSocketLib = SafeLoadLibrary("ws2_32.dll");
  if (WinSocketLib == 0) return false;
  GetNameInfoW = reinterpret_cast<TGetNameInfoW>(GetWinSocketProc("GetNameInfoW"));
  InetPtonW = reinterpret_cast<TInetPtonW>(GetWinSocketProc("InetPtonW"));
  return true;
}

bool InitWinSocket() {
  const bool Loaded = LoadWinSocket();
  if (Loaded) WSAStartup(WINSOCK_VERSION_2_2, WSAData);
  return Loaded;
}

void UnloadWinSocket() {
  if (WinSocketLib == 0) return;
  WSACleanup();
  FreeLibrary(WinSocketLib);
  // Zero makes the next LoadWinSocket load and bind again instead of returning early.
  WinSocketLib = 0;
  GetNameInfoW = nullptr;
  InetPtonW = nullptr;
}

bool IpToSockAddr(std::string_view Ip, std::int32_t Port, sockaddr_in& Address) {
  // A port that does not fit 16 bits would silently bind another port.
  if (Port < 0 || Port > 0xFFFF || !LoadWinSocket()) return false;
  // The entry point reads up to the first NUL: text after one would go unseen.
  if (Ip.find('\0') != std::string_view::npos) return false;
  const std::string Text(Ip);  // the entry point wants a terminated text
  // inet_pton returns 1 on success, 0 for malformed text and -1 for an unsupported family.
  // Returning here leaves family and port unwritten.
  if (InetPtonW(AF_INET_FAMILY, Text.c_str(), &Address.sin_addr) <= 0) return false;
  Address.sin_family = AF_INET_FAMILY;
  // The record keeps the port in network byte order: 443 is 0x01BB, stored as the bytes 01 BB.
  Address.sin_port = htons(static_cast<std::uint16_t>(Port));
  return true;
}

std::string SockAddrToIp(const sockaddr* Address) {
  if (Address == nullptr || !LoadWinSocket()) return {};
  // Any other family leaves the length at 0; getnameinfo then fails and the result is empty.
  socklen_t Length = 0;
  if (Address->sa_family == AF_INET_FAMILY)
    Length = sizeof(sockaddr_in);
  else if (Address->sa_family == AF_INET6_FAMILY)
    Length = sizeof(sockaddr_in6);
  char Host[NI_MAXHOST_CHARS] = {};
  char Service[NI_MAXSERV_CHARS] = {};
  if (GetNameInfoW(Address, Length, Host, NI_MAXHOST_CHARS, Service, NI_MAXSERV_CHARS, NI_NUMERIC_HOST_AND_SERVICE) !=
      0)
    return {};
  return Host;
}

std::uint16_t SockAddrToPort(const sockaddr* Address) {
  if (Address == nullptr) return 0;
  if (Address->sa_family == AF_INET_FAMILY) return ntohs(reinterpret_cast<const sockaddr_in*>(Address)->sin_port);
  if (Address->sa_family == AF_INET6_FAMILY) return ntohs(reinterpret_cast<const sockaddr_in6*>(Address)->sin6_port);
  return 0;
}

}  // namespace Zeth
