// The store behind the in-memory httpapi.dll.
#include "tools/httpsysconfig/Tavik.HttpSys.MemoryApi.h"

#include <netinet/in.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "tools/httpsysconfig/Tavik.Win.Library.h"

namespace Zeth {
namespace {

// Keeps URL reservations and SSL bindings in one process-wide `Store` and answers the HTTP Server
// API's configuration calls from it. Install empties the store and registers the function table;
// callers then reach SetConfig, DeleteConfig and QueryConfig through the loaded library. Changes
// are checked, then copied into the store's vectors, so nothing there points into caller memory.
// Queries go through Query, which picks an entry by index or key, and through WriteUrlAcl or
// WriteSsl, which lay it out as one self-contained record in the caller's buffer. The store has no
// lock, so its users must stay on one thread.
struct TUrlAcl {
  std::u16string Prefix, Sddl;
};

// One certificate binding, keyed by its address and port. Address is zero-filled, and
// AddressLength says how many of its bytes count. Store stays nullopt when no store name was
// given, and a query then returns a null name pointer.
struct TSslBinding {
  sockaddr_storage Address{};
  socklen_t AddressLength = 0;
  std::vector<std::uint8_t> Hash;
  Sys::TGUID AppId;
  std::optional<std::u16string> Store;
};

// State shared by the functions below. Assigning a fresh TStore resets the lists, the access
// switch and the session count together.
struct TStore {
  std::vector<TUrlAcl> UrlAcls;
  std::vector<TSslBinding> Ssl;
  bool AccessDenied = false;
  int Sessions = 0;
} Store;

// Returns 0 for a null address or a family other than IPv4 and IPv6; SetConfig and SameAddress
// both use that 0 to refuse the address.
socklen_t AddressLength(const sockaddr* A) {
  if (A == nullptr) return 0;
  if (A->sa_family == AF_INET) return sizeof(sockaddr_in);
  if (A->sa_family == AF_INET6) return sizeof(sockaddr_in6);
  return 0;
}

// Compares the raw bytes of the whole socket address, so family and port count along with the
// host, and so does padding: callers must zero the structure before filling it in. The length test
// comes first, which keeps memcmp away from a null A.
bool SameAddress(const TSslBinding& B, const sockaddr* A) {
  const socklen_t Length = AddressLength(A);
  return Length != 0 && Length == B.AddressLength && std::memcmp(&B.Address, A, Length) == 0;
}

// The version is checked before the count changes, so a refused call opens no session. Two
// accepted calls with the config flag and one such Terminate leave Sessions at 1.
std::uint32_t Initialize(HTTPAPI_VERSION Version, std::uint32_t Flags, void*) {
  if (Version.HttpApiMajorVersion != 1 || Version.HttpApiMinorVersion != 0) return ERROR_INVALID_PARAMETER;
  if (Flags & HTTP_INITIALIZE_CONFIG) ++Store.Sessions;
  return NO_ERROR;
}

std::uint32_t Terminate(std::uint32_t Flags, void*) {
  if (Flags & HTTP_INITIALIZE_CONFIG) --Store.Sessions;
  return NO_ERROR;
}

// Adds an entry and does not overwrite: a key already present gives ERROR_ALREADY_EXISTS, so
// replacing one takes a DeleteConfig first. The access switch is tested before the arguments, and
// Length must equal the size of the set record that belongs to Id.
std::uint32_t SetConfig(void*, HTTP_SERVICE_CONFIG_ID Id, void* Info, std::uint32_t Length, void*) {
  if (Store.AccessDenied) return ERROR_ACCESS_DENIED;
  if (Id == HttpServiceConfigUrlAclInfo && Length == sizeof(HTTP_SERVICE_CONFIG_URLACL_SET)) {
    const auto* Set = static_cast<const HTTP_SERVICE_CONFIG_URLACL_SET*>(Info);
    const char16_t* Sddl = Set->ParamDesc.pStringSecurityDescriptor;
    // Just the "D:" at the start is checked here; the rest of the descriptor is stored as given.
    // The null tests must come first, because building a string view from a null pointer is
    // undefined.
    if (Set->KeyDesc.pUrlPrefix == nullptr || Sddl == nullptr || std::u16string_view(Sddl).substr(0, 2) != u"D:")
      return ERROR_INVALID_PARAMETER;
    for (const auto& E : Store.UrlAcls)
      if (E.Prefix == Set->KeyDesc.pUrlPrefix) return ERROR_ALREADY_EXISTS;
    Store.UrlAcls.push_back({Set->KeyDesc.pUrlPrefix, Sddl});
    return NO_ERROR;
  }
  if (Id == HttpServiceConfigSSLCertInfo && Length == sizeof(HTTP_SERVICE_CONFIG_SSL_SET)) {
    const auto* Set = static_cast<const HTTP_SERVICE_CONFIG_SSL_SET*>(Info);
    const socklen_t AddrLength = AddressLength(Set->KeyDesc.pIpPort);
    const auto& P = Set->ParamDesc;
    if (AddrLength == 0 || P.pSslHash == nullptr || P.SslHashLength == 0) return ERROR_INVALID_PARAMETER;
    for (const auto& B : Store.Ssl)
      if (SameAddress(B, Set->KeyDesc.pIpPort)) return ERROR_ALREADY_EXISTS;
    TSslBinding B;
    std::memcpy(&B.Address, Set->KeyDesc.pIpPort, AddrLength);
    B.AddressLength = AddrLength;
    const auto* Hash = static_cast<const std::uint8_t*>(P.pSslHash);
    // The hash is copied because the caller's pointer need not outlive this call.
    B.Hash.assign(Hash, Hash + P.SslHashLength);
    B.AppId = P.AppId;
    // A null and an empty store name are both kept as nullopt, so they read back the same way.
    if (P.pSslCertStoreName != nullptr && *P.pSslCertStoreName != 0) B.Store = P.pSslCertStoreName;
    Store.Ssl.push_back(std::move(B));
    return NO_ERROR;
  }
  return ERROR_INVALID_PARAMETER;
}

// Finds the entry by the key part of the set record and ignores the parameter part. A key that is
// not stored gives ERROR_FILE_NOT_FOUND.
std::uint32_t DeleteConfig(void*, HTTP_SERVICE_CONFIG_ID Id, void* Info, std::uint32_t Length, void*) {
  if (Store.AccessDenied) return ERROR_ACCESS_DENIED;
  if (Id == HttpServiceConfigUrlAclInfo && Length == sizeof(HTTP_SERVICE_CONFIG_URLACL_SET)) {
    const auto* Set = static_cast<const HTTP_SERVICE_CONFIG_URLACL_SET*>(Info);
    if (Set->KeyDesc.pUrlPrefix == nullptr) return ERROR_INVALID_PARAMETER;
    for (auto It = Store.UrlAcls.begin(); It != Store.UrlAcls.end(); ++It)
      if (It->Prefix == Set->KeyDesc.pUrlPrefix) {
        // Erasing invalidates the iterator, so the function returns at once; SetConfig's duplicate
        // check means there is no second match to look for.
        Store.UrlAcls.erase(It);
        return NO_ERROR;
      }
    return ERROR_FILE_NOT_FOUND;
  }
  if (Id == HttpServiceConfigSSLCertInfo && Length == sizeof(HTTP_SERVICE_CONFIG_SSL_SET)) {
    const auto* Set = static_cast<const HTTP_SERVICE_CONFIG_SSL_SET*>(Info);
    for (auto It = Store.Ssl.begin(); It != Store.Ssl.end(); ++It)
      if (SameAddress(*It, Set->KeyDesc.pIpPort)) {
        Store.Ssl.erase(It);
        return NO_ERROR;
      }
    return ERROR_FILE_NOT_FOUND;
  }
  return ERROR_INVALID_PARAMETER;
}

// Lays out a returned record: the set record first, then the data its pointers point to.
class TRecordWriter {
 public:
  explicit TRecordWriter(std::size_t HeaderSize) : FSize(HeaderSize) {}
  // Reserves Count bytes aligned to Align; returns their offset.
  std::size_t Reserve(std::size_t Count, std::size_t Align) {
    // Rounds the end of the record up to the next multiple of Align, which must not be 0. With
    // FSize 33 and Align 8, (33 + 7) / 8 * 8 gives offset 40.
    FSize = (FSize + Align - 1) / Align * Align;
    const std::size_t Offset = FSize;
    FSize += Count;
    return Offset;
  }
  [[nodiscard]] std::size_t Size() const { return FSize; }

 private:
  std::size_t FSize;
};

// The offsets are worked out before anything is written, so a call without a buffer can still
// report the size. Each text takes (length + 1) * 2 bytes, the extra unit being the terminator.
std::uint32_t WriteUrlAcl(const TUrlAcl& E, void* Out, std::uint32_t OutLength, std::uint32_t* ReturnLength) {
  TRecordWriter W(sizeof(HTTP_SERVICE_CONFIG_URLACL_SET));
  const std::size_t PrefixAt = W.Reserve((E.Prefix.size() + 1) * 2, 2);
  const std::size_t SddlAt = W.Reserve((E.Sddl.size() + 1) * 2, 2);
  // Set before the buffer is tested: a caller can pass a null buffer, read the needed size,
  // allocate it and call again.
  if (ReturnLength != nullptr) *ReturnLength = static_cast<std::uint32_t>(W.Size());
  if (Out == nullptr || OutLength < W.Size()) return ERROR_INSUFFICIENT_BUFFER;
  auto* Base = static_cast<std::uint8_t*>(Out);
  std::memcpy(Base + PrefixAt, E.Prefix.c_str(), (E.Prefix.size() + 1) * 2);
  std::memcpy(Base + SddlAt, E.Sddl.c_str(), (E.Sddl.size() + 1) * 2);
  // The set record sits at offset 0, so the buffer's start can be read as the record. Its pointers
  // lead into the same buffer and hold just as long as that memory stays in place.
  auto* Set = new (Out) HTTP_SERVICE_CONFIG_URLACL_SET;
  Set->KeyDesc.pUrlPrefix = reinterpret_cast<char16_t*>(Base + PrefixAt);
  Set->ParamDesc.pStringSecurityDescriptor = reinterpret_cast<char16_t*>(Base + SddlAt);
  return NO_ERROR;
}

std::uint32_t WriteSsl(const TSslBinding& B, void* Out, std::uint32_t OutLength, std::uint32_t* ReturnLength) {
  TRecordWriter W(sizeof(HTTP_SERVICE_CONFIG_SSL_SET));
  const std::size_t AddressAt = W.Reserve(B.AddressLength, alignof(sockaddr_storage));
  const std::size_t HashAt = W.Reserve(B.Hash.size(), 1);
  // Offset 0 belongs to the set record, so here it means no name was laid out; the later steps
  // test B.Store, not this offset.
  const std::size_t StoreAt = B.Store ? W.Reserve((B.Store->size() + 1) * 2, 2) : 0;
  if (ReturnLength != nullptr) *ReturnLength = static_cast<std::uint32_t>(W.Size());
  if (Out == nullptr || OutLength < W.Size()) return ERROR_INSUFFICIENT_BUFFER;
  auto* Base = static_cast<std::uint8_t*>(Out);
  std::memcpy(Base + AddressAt, &B.Address, B.AddressLength);
  std::memcpy(Base + HashAt, B.Hash.data(), B.Hash.size());
  if (B.Store) std::memcpy(Base + StoreAt, B.Store->c_str(), (B.Store->size() + 1) * 2);
  auto* Set = new (Out) HTTP_SERVICE_CONFIG_SSL_SET;
  Set->KeyDesc.pIpPort = reinterpret_cast<sockaddr*>(Base + AddressAt);
  Set->ParamDesc.SslHashLength = static_cast<std::uint32_t>(B.Hash.size());
  Set->ParamDesc.pSslHash = Base + HashAt;
  Set->ParamDesc.AppId = B.AppId;
  Set->ParamDesc.pSslCertStoreName = B.Store ? reinterpret_cast<char16_t*>(Base + StoreAt) : nullptr;
  return NO_ERROR;
}

// Next treats Token as an index: with two entries, tokens 0 and 1 return records and 2 ends the
// walk with ERROR_NO_MORE_ITEMS. Deleting an entry moves the later ones down by one, so a walk
// that deletes as it goes would skip entries. Exact ignores Token and returns the first entry that
// Match accepts.
template <class TEntry, class TMatch, class TWrite>
std::uint32_t Query(const std::vector<TEntry>& List, HTTP_SERVICE_CONFIG_QUERY_TYPE Kind, std::uint32_t Token,
                    TMatch Match, TWrite Write, void* Out, std::uint32_t OutLength, std::uint32_t* ReturnLength) {
  if (Kind == HttpServiceConfigQueryNext) {
    if (Token >= List.size()) return ERROR_NO_MORE_ITEMS;
    return Write(List[Token], Out, OutLength, ReturnLength);
  }
  if (Kind != HttpServiceConfigQueryExact) return ERROR_INVALID_PARAMETER;
  for (const auto& E : List)
    if (Match(E)) return Write(E, Out, OutLength, ReturnLength);
  return ERROR_FILE_NOT_FOUND;
}

// Reading does not look at AccessDenied, so lists stay readable while changes are refused.
// InLength must be the size of the query record, not of the set record.
std::uint32_t QueryConfig(void*, HTTP_SERVICE_CONFIG_ID Id, void* In, std::uint32_t InLength, void* Out,
                          std::uint32_t OutLength, std::uint32_t* ReturnLength, void*) {
  if (Id == HttpServiceConfigUrlAclInfo && InLength == sizeof(HTTP_SERVICE_CONFIG_URLACL_QUERY)) {
    const auto* Q = static_cast<const HTTP_SERVICE_CONFIG_URLACL_QUERY*>(In);
    // The null test keeps a missing prefix out of the string comparison; an exact query without a
    // prefix ends in ERROR_FILE_NOT_FOUND.
    auto Match = [&](const TUrlAcl& E) { return Q->KeyDesc.pUrlPrefix && E.Prefix == Q->KeyDesc.pUrlPrefix; };
    return Query(Store.UrlAcls, Q->QueryDesc, Q->dwToken, Match, WriteUrlAcl, Out, OutLength, ReturnLength);
  }
  if (Id == HttpServiceConfigSSLCertInfo && InLength == sizeof(HTTP_SERVICE_CONFIG_SSL_QUERY)) {
    const auto* Q = static_cast<const HTTP_SERVICE_CONFIG_SSL_QUERY*>(In);
    auto Match = [&](const TSslBinding& B) { return SameAddress(B, Q->KeyDesc.pIpPort); };
    return Query(Store.Ssl, Q->QueryDesc, Q->dwToken, Match, WriteSsl, Out, OutLength, ReturnLength);
  }
  return ERROR_INVALID_PARAMETER;
}

// Every server-side export: the configuration tool never calls them.
std::uint32_t NotSupported() { return 50; }

}  // namespace

// The order matters: the names are first filled with NotSupported, then the five configuration
// functions replace their entries, and MissingExport is erased last so that nothing puts it back.
// The name is matched exactly.
void TMemoryHttpApi::Install(std::string_view MissingExport) {
  Store = TStore{};
  TLibraryExports Exports;
  for (std::string_view Name : HttpApiProcNames)
    Exports[std::string(Name)] = reinterpret_cast<TProcAddress>(&NotSupported);
  Exports["HttpInitialize"] = reinterpret_cast<TProcAddress>(&Initialize);
  Exports["HttpTerminate"] = reinterpret_cast<TProcAddress>(&Terminate);
  Exports["HttpSetServiceConfiguration"] = reinterpret_cast<TProcAddress>(&SetConfig);
  Exports["HttpDeleteServiceConfiguration"] = reinterpret_cast<TProcAddress>(&DeleteConfig);
  Exports["HttpQueryServiceConfiguration"] = reinterpret_cast<TProcAddress>(&QueryConfig);
  if (!MissingExport.empty()) Exports.erase(std::string(MissingExport));
  // Handles already loaded keep their old exports, so the binding has to let go of its library
  // before the new table can take effect.
  UnloadHttpApi();
  RegisterLibrary("httpapi.dll", std::move(Exports));
}

// Clearing the store also drops the access switch and the session count, so nothing carries over
// to a later Install.
void TMemoryHttpApi::Uninstall() {
  UnloadHttpApi();
  UnregisterLibrary("httpapi.dll");
  Store = TStore{};
}

void TMemoryHttpApi::SetAccessDenied(bool Denied) { Store.AccessDenied = Denied; }

int TMemoryHttpApi::OpenConfigSessions() { return Store.Sessions; }

}  // namespace Zeth
