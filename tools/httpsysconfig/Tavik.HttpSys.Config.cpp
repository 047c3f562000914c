// URL reservations and SSL bindings through the configuration functions of the HTTP Server API.
#include "tools/httpsysconfig/Tavik.HttpSys.Config.h"

#include <unistd.h>

#include "platform/Sys.Format.h"
#include "platform/Sys.Text.h"
#include "tools/httpsysconfig/Tavik.Win.CertStore.h"
#include "tools/httpsysconfig/Tavik.Win.Socket.h"

namespace Zeth {
namespace {

// Text as the API's records hold it: UTF-16 and terminated. The API reads up to the first
// NUL, so a text holding one would stand for a shorter one; it is refused as the API refuses
// a parameter it cannot take, before anything is sent.
std::u16string TerminatedText(std::string_view Text) {
  // The code is not NO_ERROR, so this call always throws and the conversion below sees only texts
  // without a NUL.
  if (Text.find('\0') != std::string_view::npos) CheckHttpApi(ERROR_INVALID_PARAMETER);
  // No terminator is appended because std::u16string keeps one behind its last character, which
  // callers reach through data().
  return Sys::Utf8ToUtf16(Text);
}

// A null pointer in a record reads as an empty text.
std::string TextAt(const char16_t* Text) { return Text == nullptr ? std::string() : Sys::Utf16ToUtf8(Text); }

// Views the front of the buffer as a record without copying, so the result is valid only while the
// buffer's storage is. A buffer may be longer than the record, but not shorter.
template <class TRecord>
const TRecord* RecordAt(const TBytes& Buffer) {
  Sys::Assert(Buffer.size() >= sizeof(TRecord), "Configuration record is shorter than its header");
  return reinterpret_cast<const TRecord*>(Buffer.data());
}

// One "next" enumeration of a configuration list: size query, then the record itself.
template <class TQuery, class TInfo>
void LoadList(HTTP_SERVICE_CONFIG_ID ConfigId, std::vector<std::unique_ptr<TInfo>>& List) {
  // The index is the API's position in the list, and ERROR_NO_MORE_ITEMS is the regular way out.
  // With two entries, tokens 0 and 1 yield records and the size query for token 2 ends the loop.
  for (std::uint32_t Index = 0;; ++Index) {
    TQuery Query;
    Query.QueryDesc = HttpServiceConfigQueryNext;
    Query.dwToken = Index;
    std::uint32_t Size = 0;
    // With no buffer and length 0 the API can only report the size it needs. For an existing entry
    // it answers ERROR_INSUFFICIENT_BUFFER, which is the expected result here and must not reach
    // CheckHttpApi.
    std::uint32_t Result =
        HttpQueryServiceConfiguration(nullptr, ConfigId, &Query, sizeof(Query), nullptr, 0, &Size, nullptr);
    if (Result == ERROR_NO_MORE_ITEMS) return;
    if (Result != ERROR_INSUFFICIENT_BUFFER) CheckHttpApi(Result);
    TBytes Buffer(Size);
    CheckHttpApi(
        HttpQueryServiceConfiguration(nullptr, ConfigId, &Query, sizeof(Query), Buffer.data(), Size, &Size, nullptr));
    // The new object takes over the buffer, since its accessors go on reading the record inside
    // it.
    List.push_back(std::make_unique<TInfo>(std::move(Buffer)));
  }
}

// Converts the address ahead of any API call, so one that cannot be parsed ends in an exception
// and nothing is sent.
sockaddr_in CheckedSockAddr(std::string_view IpAddress, std::int32_t Port) {
  sockaddr_in Address{};
  if (IpToSockAddr(IpAddress, Port, Address)) return Address;
  // A NUL would end the message where it is shown, hiding why the text was refused.
  std::string Shown;
  // Each NUL becomes the three UTF-8 bytes of U+FFFD, the replacement character; all other bytes
  // are kept.
  for (char C : IpAddress) Shown += C == '\0' ? std::string_view("\xEF\xBF\xBD") : std::string_view(&C, 1);
  throw Sys::Exception(Sys::Format("Invalid IP: %s", Shown));
}

// Builds an SDDL text in which each chosen account adds one entry allowing generic execute.
// Everyone with LocalService gives "D:(A;;GX;;;WD)(A;;GX;;;LS)"; an empty set gives just "D:", a
// list that grants nobody access.
std::string SecurityDescriptorOf(TSidTypes SidTypes) {
  std::string Descriptor = "D:";
  auto Add = [&](TSidType Kind, std::string_view Account) {
    if (SidTypes.Contains(Kind)) Descriptor += Sys::Format("(A;;GX;;;%s)", Account);
  };
  Add(TSidType::Everyone, "WD");
  // Tested here as well as in Add because arguments are evaluated before the call; this way the
  // SID is looked up only when it is wanted.
  if (SidTypes.Contains(TSidType::CurrentUser)) Add(TSidType::CurrentUser, GetCurrentUserSid());
  Add(TSidType::LocalService, "LS");
  Add(TSidType::NetworkService, "NS");
  return Descriptor;
}

}  // namespace

// The record is taken from the member FBuffer, as the parameter has been moved from by then. This
// needs FBuffer declared before FInfo, because members are initialized in declaration order.
TUrlAclInfo::TUrlAclInfo(TBytes Buffer)
    : FBuffer(std::move(Buffer)), FInfo(RecordAt<HTTP_SERVICE_CONFIG_URLACL_SET>(FBuffer)) {}

std::string TUrlAclInfo::UrlPrefix() const { return TextAt(FInfo->KeyDesc.pUrlPrefix); }

std::string TUrlAclInfo::SecurityDescriptor() const { return TextAt(FInfo->ParamDesc.pStringSecurityDescriptor); }

TSslCertInfo::TSslCertInfo(TBytes Buffer)
    : FBuffer(std::move(Buffer)), FInfo(RecordAt<HTTP_SERVICE_CONFIG_SSL_SET>(FBuffer)) {}

std::string TSslCertInfo::Ip() const { return SockAddrToIp(FInfo->KeyDesc.pIpPort); }

std::uint16_t TSslCertInfo::Port() const { return SockAddrToPort(FInfo->KeyDesc.pIpPort); }

// The hash is raw bytes with a separate length, not a terminated text. The result is a copy and
// may outlive this object; a null pointer gives an empty one.
TBytes TSslCertInfo::Thumbprint() const {
  const auto* Hash = static_cast<const std::uint8_t*>(FInfo->ParamDesc.pSslHash);
  if (Hash == nullptr) return {};
  return TBytes(Hash, Hash + FInfo->ParamDesc.SslHashLength);
}

std::string TSslCertInfo::ThumbprintText() const { return HashToHex(Thumbprint()); }

Sys::TGUID TSslCertInfo::AppId() const { return FInfo->ParamDesc.AppId; }

std::string TSslCertInfo::CertificateStoreName() const {
  if (FInfo->ParamDesc.pSslCertStoreName == nullptr) return "My";
  return TextAt(FInfo->ParamDesc.pSslCertStoreName);
}

// LoadHttpApi must come before HttpInitialize, which is a null pointer until then. If a step
// throws, the destructor does not run, so HttpTerminate is only called after a successful
// HttpInitialize.
THttpSysServerConfig::THttpSysServerConfig() {
  InitWinSocket();
  if (!LoadHttpApi()) throw EHttpApiException("httpapi.dll - Could not load library");
  CheckHttpApi(HttpInitialize(HTTPAPI_VERSION_1, HTTP_INITIALIZE_CONFIG, nullptr));
}

// HttpTerminate takes the same flag as HttpInitialize did. Its pointer is null if UnloadHttpApi
// ran first, and the call is then skipped.
THttpSysServerConfig::~THttpSysServerConfig() {
  FReservations.clear();
  FSslList.clear();
  // A destructor cannot report a failure; terminating is all that is left to do.
  if (HttpTerminate != nullptr) HttpTerminate(HTTP_INITIALIZE_CONFIG, nullptr);
}

// Loads on first use and then answers from memory. ReserveUrl and RemoveUrl leave this list alone,
// so their effect shows only after RefreshReservations, which destroys the old entries; pointers
// to them must not be kept across it.
const std::vector<std::unique_ptr<TUrlAclInfo>>& THttpSysServerConfig::Reservations() {
  if (!FListLoaded) LoadReservations();
  return FReservations;
}

const std::vector<std::unique_ptr<TSslCertInfo>>& THttpSysServerConfig::SslCerts() {
  if (!FSslListLoaded) LoadSslCerts();
  return FSslList;
}

void THttpSysServerConfig::RefreshReservations() { LoadReservations(); }

void THttpSysServerConfig::RefreshSslCerts() { LoadSslCerts(); }

void THttpSysServerConfig::LoadReservations() {
  FReservations.clear();
  // From here on Reservations no longer loads by itself, even if the enumeration below throws;
  // RefreshReservations loads whatever the flag says.
  FListLoaded = true;
  LoadList<HTTP_SERVICE_CONFIG_URLACL_QUERY>(HttpServiceConfigUrlAclInfo, FReservations);
}

void THttpSysServerConfig::LoadSslCerts() {
  FSslList.clear();
  FSslListLoaded = true;
  LoadList<HTTP_SERVICE_CONFIG_SSL_QUERY>(HttpServiceConfigSSLCertInfo, FSslList);
}

void THttpSysServerConfig::ReserveUrl(std::string_view AUrlPrefix, std::string_view SecurityDescriptor) {
  std::u16string Prefix = TerminatedText(NormalizeUrlPrefix(AUrlPrefix));
  std::u16string Descriptor = TerminatedText(SecurityDescriptor);
  // The record only points at the texts, so Prefix and Descriptor have to stay alive until the
  // call returns.
  HTTP_SERVICE_CONFIG_URLACL_SET Set;
  Set.KeyDesc.pUrlPrefix = Prefix.data();
  Set.ParamDesc.pStringSecurityDescriptor = Descriptor.data();
  CheckHttpApi(HttpSetServiceConfiguration(nullptr, HttpServiceConfigUrlAclInfo, &Set, sizeof(Set), nullptr));
}

void THttpSysServerConfig::ReserveUrl(std::string_view AUrlPrefix, TSidTypes SidTypes) {
  ReserveUrl(AUrlPrefix, SecurityDescriptorOf(SidTypes));
}

void THttpSysServerConfig::RemoveUrl(std::string_view AUrlPrefix) {
  std::u16string Prefix = TerminatedText(NormalizeUrlPrefix(AUrlPrefix));
  // A reservation is identified by its prefix alone; the descriptor stays null.
  HTTP_SERVICE_CONFIG_URLACL_SET Set;
  Set.KeyDesc.pUrlPrefix = Prefix.data();
  CheckHttpApi(HttpDeleteServiceConfiguration(nullptr, HttpServiceConfigUrlAclInfo, &Set, sizeof(Set), nullptr));
}

// Uses a size query as the test for existence: no buffer is offered, so a reservation that exists
// answers ERROR_INSUFFICIENT_BUFFER, and its content is never read.
bool THttpSysServerConfig::IsUrlReserved(std::string_view AUrlPrefix) {
  std::u16string Prefix = TerminatedText(NormalizeUrlPrefix(AUrlPrefix));
  HTTP_SERVICE_CONFIG_URLACL_QUERY Query;
  Query.QueryDesc = HttpServiceConfigQueryExact;
  Query.KeyDesc.pUrlPrefix = Prefix.data();
  Query.dwToken = 0;
  std::uint32_t Size = 0;
  const std::uint32_t Result = HttpQueryServiceConfiguration(nullptr, HttpServiceConfigUrlAclInfo, &Query,
                                                             sizeof(Query), nullptr, 0, &Size, nullptr);
  if (Result == ERROR_FILE_NOT_FOUND) return false;
  if (Result == ERROR_INSUFFICIENT_BUFFER || Result == NO_ERROR) return true;
  // Throws for each code that gets this far, NO_ERROR having been handled above; the return after
  // it only completes the function.
  CheckHttpApi(Result);
  return false;
}

void THttpSysServerConfig::AddSslCert(std::string_view IpAddress, std::int32_t Port, const Sys::TGUID& AppId,
                                      const TBytes& Hash, std::string_view StoreName) {
  sockaddr_in Address = CheckedSockAddr(IpAddress, Port);
  TBytes HashCopy = Hash;  // the record's hash pointer is not const
  std::u16string Store = TerminatedText(StoreName);
  HTTP_SERVICE_CONFIG_SSL_SET Set;
  // The API takes a general sockaddr pointer. Address, HashCopy and Store are locals that must
  // outlive the call, as the record holds only pointers to them.
  Set.KeyDesc.pIpPort = reinterpret_cast<sockaddr*>(&Address);
  Set.ParamDesc.SslHashLength = static_cast<std::uint32_t>(HashCopy.size());
  Set.ParamDesc.pSslHash = HashCopy.data();
  Set.ParamDesc.AppId = AppId;
  Set.ParamDesc.pSslCertStoreName = Store.data();
  CheckHttpApi(HttpSetServiceConfiguration(nullptr, HttpServiceConfigSSLCertInfo, &Set, sizeof(Set), nullptr));
}

void THttpSysServerConfig::RemoveSsl(std::string_view IpAddress, std::int32_t Port) {
  sockaddr_in Address = CheckedSockAddr(IpAddress, Port);
  // Address and port are the whole key of a binding, so hash and store name are left unset.
  HTTP_SERVICE_CONFIG_SSL_SET Set;
  Set.KeyDesc.pIpPort = reinterpret_cast<sockaddr*>(&Address);
  CheckHttpApi(HttpDeleteServiceConfiguration(nullptr, HttpServiceConfigSSLCertInfo, &Set, sizeof(Set), nullptr));
}

std::string THttpSysServerConfig::NormalizeUrlPrefix(std::string_view AUrlPrefix) {
  if (AUrlPrefix.empty()) return "/";
  std::string Prefix(AUrlPrefix);
  if (Prefix.back() != '/') Prefix += '/';
  return Prefix;
}

// User id 1000 gives "S-1-22-1-1000", which SecurityDescriptorOf puts into the entry for the
// current user.
std::string GetCurrentUserSid() {
  // The process's effective user is the identity its access checks use. Accounts of this
  // platform map to SIDs under the Unix-user authority S-1-22-1.
  return "S-1-22-1-" + std::to_string(::geteuid());
}

}  // namespace Zeth
