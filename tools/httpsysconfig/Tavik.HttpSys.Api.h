// HTTP Server API (httpapi.dll) binding: the configuration records and constants, the entry
// points bound by name at run time, the API's exception and the check of its result codes.
// The server-side entry points, bound for the http.sys-hosted server, stay untyped here; its
// verb and known-header numbering and their names are here too.
#pragma once

#include <sys/socket.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/Sys.Exceptions.h"
#include "platform/Sys.Guid.h"
#include "tools/httpsysconfig/Tavik.Win.Library.h"

namespace Zeth {

SYS_DECLARE_EXCEPTION(EHttpApiException, Sys::Exception);

// System error codes the configuration functions answer with.
inline constexpr std::uint32_t NO_ERROR = 0;
inline constexpr std::uint32_t ERROR_FILE_NOT_FOUND = 2;
inline constexpr std::uint32_t ERROR_ACCESS_DENIED = 5;
inline constexpr std::uint32_t ERROR_INVALID_PARAMETER = 87;
inline constexpr std::uint32_t ERROR_INSUFFICIENT_BUFFER = 122;
inline constexpr std::uint32_t ERROR_ALREADY_EXISTS = 183;
inline constexpr std::uint32_t ERROR_NO_MORE_ITEMS = 259;

// HttpInitialize / HttpTerminate flags.
inline constexpr std::uint32_t HTTP_INITIALIZE_SERVER = 1;
inline constexpr std::uint32_t HTTP_INITIALIZE_CONFIG = 2;

struct HTTPAPI_VERSION {
  std::uint16_t HttpApiMajorVersion = 0;
  std::uint16_t HttpApiMinorVersion = 0;
};
inline constexpr HTTPAPI_VERSION HTTPAPI_VERSION_1{1, 0};

enum HTTP_SERVICE_CONFIG_ID : std::uint32_t {
  HttpServiceConfigIPListenList = 0,
  HttpServiceConfigSSLCertInfo = 1,
  HttpServiceConfigUrlAclInfo = 2,
};

enum HTTP_SERVICE_CONFIG_QUERY_TYPE : std::uint32_t {
  HttpServiceConfigQueryExact = 0,
  HttpServiceConfigQueryNext = 1,
};

// Verbs of a request as the server-side API numbers them; a verb it does not know is
// HttpVerbUnknown (its text stands apart in the request record).
enum HTTP_VERB : std::uint32_t {
  HttpVerbUnparsed,
  HttpVerbUnknown,
  HttpVerbInvalid,
  HttpVerbOPTIONS,
  HttpVerbGET,
  HttpVerbHEAD,
  HttpVerbPOST,
  HttpVerbPUT,
  HttpVerbDELETE,
  HttpVerbTRACE,
  HttpVerbCONNECT,
  HttpVerbTRACK,
  HttpVerbMOVE,
  HttpVerbCOPY,
  HttpVerbPROPFIND,
  HttpVerbPROPPATCH,
  HttpVerbMKCOL,
  HttpVerbLOCK,
  HttpVerbUNLOCK,
  HttpVerbSEARCH,
  HttpVerbMaximum
};

// Known headers, the index into a request's or a response's array of known headers. The
// first 20 are common to both; from 20 on the two directions number different headers.
enum HTTP_HEADER_ID : std::uint32_t {
  HttpHeaderCacheControl = 0,
  HttpHeaderConnection = 1,
  HttpHeaderDate = 2,
  HttpHeaderKeepAlive = 3,
  HttpHeaderPragma = 4,
  HttpHeaderTrailer = 5,
  HttpHeaderTransferEncoding = 6,
  HttpHeaderUpgrade = 7,
  HttpHeaderVia = 8,
  HttpHeaderWarning = 9,
  HttpHeaderAllow = 10,
  HttpHeaderContentLength = 11,
  HttpHeaderContentType = 12,
  HttpHeaderContentEncoding = 13,
  HttpHeaderContentLanguage = 14,
  HttpHeaderContentLocation = 15,
  HttpHeaderContentMd5 = 16,
  HttpHeaderContentRange = 17,
  HttpHeaderExpires = 18,
  HttpHeaderLastModified = 19,
  // Request headers.
  HttpHeaderAccept = 20,
  HttpHeaderAcceptCharset = 21,
  HttpHeaderAcceptEncoding = 22,
  HttpHeaderAcceptLanguage = 23,
  HttpHeaderAuthorization = 24,
  HttpHeaderCookie = 25,
  HttpHeaderExpect = 26,
  HttpHeaderFrom = 27,
  HttpHeaderHost = 28,
  HttpHeaderIfMatch = 29,
  HttpHeaderIfModifiedSince = 30,
  HttpHeaderIfNoneMatch = 31,
  HttpHeaderIfRange = 32,
  HttpHeaderIfUnmodifiedSince = 33,
  HttpHeaderMaxForwards = 34,
  HttpHeaderProxyAuthorization = 35,
  HttpHeaderReferer = 36,
  HttpHeaderRange = 37,
  HttpHeaderTe = 38,
  HttpHeaderTranslate = 39,
  HttpHeaderUserAgent = 40,
  HttpHeaderRequestMaximum = 41,
  // Response headers.
  HttpHeaderAcceptRanges = 20,
  HttpHeaderAge = 21,
  HttpHeaderEtag = 22,
  HttpHeaderLocation = 23,
  HttpHeaderProxyAuthenticate = 24,
  HttpHeaderRetryAfter = 25,
  HttpHeaderServer = 26,
  HttpHeaderSetCookie = 27,
  HttpHeaderVary = 28,
  HttpHeaderWwwAuthenticate = 29,
  HttpHeaderResponseMaximum = 30,
  HttpHeaderMaximum = 41
};

// Texts in the records are UTF-16 and terminated, as the API keeps them.
using PWSTR = char16_t*;

struct HTTP_SERVICE_CONFIG_URLACL_KEY {
  PWSTR pUrlPrefix = nullptr;
};
struct HTTP_SERVICE_CONFIG_URLACL_PARAM {
  PWSTR pStringSecurityDescriptor = nullptr;  // SDDL text
};
struct HTTP_SERVICE_CONFIG_URLACL_SET {
  HTTP_SERVICE_CONFIG_URLACL_KEY KeyDesc;
  HTTP_SERVICE_CONFIG_URLACL_PARAM ParamDesc;
};
struct HTTP_SERVICE_CONFIG_URLACL_QUERY {
  HTTP_SERVICE_CONFIG_QUERY_TYPE QueryDesc = HttpServiceConfigQueryExact;
  HTTP_SERVICE_CONFIG_URLACL_KEY KeyDesc;
  std::uint32_t dwToken = 0;  // index of a "next" query
};

struct HTTP_SERVICE_CONFIG_SSL_KEY {
  sockaddr* pIpPort = nullptr;  // IPv4 or IPv6 address with port
};
struct HTTP_SERVICE_CONFIG_SSL_PARAM {
  std::uint32_t SslHashLength = 0;  // bytes at pSslHash
  void* pSslHash = nullptr;
  Sys::TGUID AppId;
  PWSTR pSslCertStoreName = nullptr;  // nullptr means the "My" store
  std::uint32_t DefaultCertCheckMode = 0;
  std::uint32_t DefaultRevocationFreshnessTime = 0;
  std::uint32_t DefaultRevocationUrlRetrievalTimeout = 0;
  PWSTR pDefaultSslCtlIdentifier = nullptr;
  PWSTR pDefaultSslCtlStoreName = nullptr;
  std::uint32_t DefaultFlags = 0;
};
struct HTTP_SERVICE_CONFIG_SSL_SET {
  HTTP_SERVICE_CONFIG_SSL_KEY KeyDesc;
  HTTP_SERVICE_CONFIG_SSL_PARAM ParamDesc;
};
struct HTTP_SERVICE_CONFIG_SSL_QUERY {
  HTTP_SERVICE_CONFIG_QUERY_TYPE QueryDesc = HttpServiceConfigQueryExact;
  HTTP_SERVICE_CONFIG_SSL_KEY KeyDesc;
  std::uint32_t dwToken = 0;
};

// Signatures of the configuration entry points.
using THttpInitialize = std::uint32_t (*)(HTTPAPI_VERSION Version, std::uint32_t Flags, void* pReserved);
using THttpTerminate = std::uint32_t (*)(std::uint32_t Flags, void* pReserved);
using THttpSetServiceConfiguration = std::uint32_t (*)(void* ServiceHandle, HTTP_SERVICE_CONFIG_ID ConfigId,
                                                       void* pConfigInformation, std::uint32_t ConfigInformationLength,
                                                       void* pOverlapped);
using THttpDeleteServiceConfiguration = THttpSetServiceConfiguration;
using THttpQueryServiceConfiguration = std::uint32_t (*)(void* ServiceHandle, HTTP_SERVICE_CONFIG_ID ConfigId,
                                                         void* pInputConfigInfo, std::uint32_t InputConfigInfoLength,
                                                         void* pOutputConfigInfo, std::uint32_t OutputConfigInfoLength,
                                                         std::uint32_t* pReturnLength, void* pOverlapped);

// Bound entry points, nullptr until LoadHttpApi succeeded.
extern THttpInitialize HttpInitialize;
extern THttpTerminate HttpTerminate;
extern THttpSetServiceConfiguration HttpSetServiceConfiguration;
extern THttpDeleteServiceConfiguration HttpDeleteServiceConfiguration;
extern THttpQueryServiceConfiguration HttpQueryServiceConfiguration;
// The server-side entry points, in binding order (see HttpApiProcNames).
extern TProcAddress HttpCreateHttpHandle, HttpCreateRequestQueue, HttpCloseRequestQueue, HttpSetRequestQueueProperty,
    HttpQueryRequestQueueProperty, HttpShutdownRequestQueue, HttpReceiveClientCertificate, HttpCreateServerSession,
    HttpCloseServerSession, HttpSetServerSessionProperty, HttpAddUrl, HttpRemoveUrl, HttpCreateUrlGroup,
    HttpCloseUrlGroup, HttpAddUrlToUrlGroup, HttpRemoveUrlFromUrlGroup, HttpSetUrlGroupProperty, HttpReceiveHttpRequest,
    HttpReceiveRequestEntityBody, HttpSendHttpResponse, HttpSendResponseEntityBody, HttpWaitForDisconnect,
    HttpCancelHttpRequest, HttpWaitForDemandStart, HttpFlushResponseCache, HttpAddFragmentToCache,
    HttpReadFragmentFromCache;

// The 32 export names, in the order LoadHttpApi binds them.
extern const std::string_view HttpApiProcNames[32];

// Names for the http.sys-hosted server, indexed by the enumerations above: the verb's text
// ("" for the values that name no verb), and the name of each known header of a request
// and of a response, as written on the wire ("" past the last header of the direction).
// The configuration tool reads none of them.
extern const std::string_view HttpVerbNames[HttpVerbMaximum + 1];
extern const std::array<std::string_view, HttpHeaderMaximum + 1> HttpRequestHeaderNames;
extern const std::array<std::string_view, HttpHeaderMaximum + 1> HttpResponseHeaderNames;

// True when httpapi.dll is loaded, loading it and binding every entry point on the first
// call; False when the library is missing. A missing entry point is an assertion failure.
[[nodiscard]] bool LoadHttpApi();
// What unit shutdown does: frees httpapi.dll when loaded and clears the entry points.
void UnloadHttpApi();
// The named export of the loaded httpapi.dll; an assertion failure when there is none.
[[nodiscard]] TProcAddress GetHttpApiProc(std::string_view Name);
// Nothing for NO_ERROR; raises EHttpApiException with the system's text for any other code.
void CheckHttpApi(std::uint32_t ResultCode);

// The system's message text for an error code ("" for a code it has no text for).
[[nodiscard]] std::string SysErrorMessage(std::uint32_t ErrorCode);

}  // namespace Zeth
