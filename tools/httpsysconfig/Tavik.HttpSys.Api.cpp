// httpapi.dll binding: lazy load, binding by name in a fixed order, and the result check.
#include "tools/httpsysconfig/Tavik.HttpSys.Api.h"

#include <array>
#include <initializer_list>
#include <span>

namespace Zeth {

// SetAllProcs is the one place here that writes the entry points, filling all 32 from one array.
// After a completed load they are all bound, after an unload all null.
THttpInitialize HttpInitialize = nullptr;
THttpTerminate HttpTerminate = nullptr;
THttpSetServiceConfiguration HttpSetServiceConfiguration = nullptr;
THttpDeleteServiceConfiguration HttpDeleteServiceConfiguration = nullptr;
THttpQueryServiceConfiguration HttpQueryServiceConfiguration = nullptr;
// No initializer is needed: variables of static storage start out zeroed, so these are null before
// the first load like the typed ones above.
TProcAddress HttpCreateHttpHandle, HttpCreateRequestQueue, HttpCloseRequestQueue, HttpSetRequestQueueProperty,
    HttpQueryRequestQueueProperty, HttpShutdownRequestQueue, HttpReceiveClientCertificate, HttpCreateServerSession,
    HttpCloseServerSession, HttpSetServerSessionProperty, HttpAddUrl, HttpRemoveUrl, HttpCreateUrlGroup,
    HttpCloseUrlGroup, HttpAddUrlToUrlGroup, HttpRemoveUrlFromUrlGroup, HttpSetUrlGroupProperty, HttpReceiveHttpRequest,
    HttpReceiveRequestEntityBody, HttpSendHttpResponse, HttpSendResponseEntityBody, HttpWaitForDisconnect,
    HttpCancelHttpRequest, HttpWaitForDemandStart, HttpFlushResponseCache, HttpAddFragmentToCache,
    HttpReadFragmentFromCache;

// The position in this table ties a name to its pointer: 0 and 1 are HttpInitialize and
// HttpTerminate, 2 to 28 go to ServerSlots, and 29 to 31 are the set, delete and query functions
// of the configuration. A name that moves must move together with its slot or its index in
// SetAllProcs, otherwise an address lands under the wrong pointer.
const std::string_view HttpApiProcNames[32] = {"HttpInitialize",
                                               "HttpTerminate",
                                               "HttpCreateHttpHandle",
                                               "HttpCreateRequestQueue",
                                               "HttpCloseRequestQueue",
                                               "HttpSetRequestQueueProperty",
                                               "HttpQueryRequestQueueProperty",
                                               "HttpShutdownRequestQueue",
                                               "HttpReceiveClientCertificate",
                                               "HttpCreateServerSession",
                                               "HttpCloseServerSession",
                                               "HttpSetServerSessionProperty",
                                               "HttpAddUrl",
                                               "HttpRemoveUrl",
                                               "HttpCreateUrlGroup",
                                               "HttpCloseUrlGroup",
                                               "HttpAddUrlToUrlGroup",
                                               "HttpRemoveUrlFromUrlGroup",
                                               "HttpSetUrlGroupProperty",
                                               "HttpReceiveHttpRequest",
                                               "HttpReceiveRequestEntityBody",
                                               "HttpSendHttpResponse",
                                               "HttpSendResponseEntityBody",
                                               "HttpWaitForDisconnect",
                                               "HttpCancelHttpRequest",
                                               "HttpWaitForDemandStart",
                                               "HttpFlushResponseCache",
                                               "HttpAddFragmentToCache",
                                               "HttpReadFragmentFromCache",
                                               "HttpSetServiceConfiguration",
                                               "HttpDeleteServiceConfiguration",
                                               "HttpQueryServiceConfiguration"};

// The index is the HTTP_VERB value: 0 to 2 name no verb, OPTIONS is 3, GET is 4 and SEARCH is 19.
// HttpVerbMaximum, 20, has an entry too, hence the + 1 in the size.
const std::string_view HttpVerbNames[HttpVerbMaximum + 1] = {
    "",      "",     "",     "OPTIONS",  "GET",       "HEAD",  "POST", "PUT",    "DELETE", "TRACE", "CONNECT",
    "TRACK", "MOVE", "COPY", "PROPFIND", "PROPPATCH", "MKCOL", "LOCK", "UNLOCK", "SEARCH", ""};

namespace {

using THeaderNames = std::array<std::string_view, HttpHeaderMaximum + 1>;

// The table of one direction: the headers both share (ids 0 to 19), then its own.
constexpr THeaderNames HeaderNames(std::initializer_list<std::string_view> Own) {
  // Only the first 20 of the 42 entries are listed; the rest start as empty views and stay so
  // wherever the direction has no header of its own.
  THeaderNames Names{"Cache-Control",
                     "Connection",
                     "Date",
                     "Keep-Alive",
                     "Pragma",
                     "Trailer",
                     "Transfer-Encoding",
                     "Upgrade",
                     "Via",
                     "Warning",
                     "Allow",
                     "Content-Length",
                     "Content-Type",
                     "Content-Encoding",
                     "Content-Language",
                     "Content-Location",
                     "Content-MD5",
                     "Content-Range",
                     "Expires",
                     "Last-Modified"};
  // Id 20 is where the directions part: HttpHeaderAccept and HttpHeaderAcceptRanges share that
  // value. The 21 request names fill 20 to 40, the 10 response names fill 20 to 29.
  std::size_t I = HttpHeaderAccept;
  // The order of the names alone decides their ids. One left out in the middle would shift each
  // later name down by one and still compile.
  for (std::string_view Name : Own) Names[I++] = Name;
  return Names;
}

}  // namespace

// constinit: the tables are made while compiling, so a name too many does not compile.
constinit const THeaderNames HttpRequestHeaderNames = HeaderNames({"Accept",
                                                                   "Accept-Charset",
                                                                   "Accept-Encoding",
                                                                   "Accept-Language",
                                                                   "Authorization",
                                                                   "Cookie",
                                                                   "Expect",
                                                                   "From",
                                                                   "Host",
                                                                   "If-Match",
                                                                   "If-Modified-Since",
                                                                   "If-None-Match",
                                                                   "If-Range",
                                                                   "If-Unmodified-Since",
                                                                   "Max-Forwards",
                                                                   "Proxy-Authorization",
                                                                   "Referer",
                                                                   "Range",
                                                                   "TE",
                                                                   "Translate",
                                                                   "User-Agent"});

// The same id can mean another header here than in the request table: 28 is "Host" there and
// "Vary" here. A lookup has to pick the table by direction first.
constinit const THeaderNames HttpResponseHeaderNames =
    HeaderNames({"Accept-Ranges", "Age", "ETag", "Location", "Proxy-Authenticate", "Retry-After", "Server",
                 "Set-Cookie", "Vary", "WWW-Authenticate"});

namespace {

// Doubles as the loaded flag: LoadHttpApi returns at once when it is set, UnloadHttpApi when it is
// zero, so repeating either call changes nothing.
HMODULE HttpApiLib = 0;

// The untyped slots in the order of HttpApiProcNames (indexes 2 to 28).
TProcAddress* const ServerSlots[] = {&HttpCreateHttpHandle,
                                     &HttpCreateRequestQueue,
                                     &HttpCloseRequestQueue,
                                     &HttpSetRequestQueueProperty,
                                     &HttpQueryRequestQueueProperty,
                                     &HttpShutdownRequestQueue,
                                     &HttpReceiveClientCertificate,
                                     &HttpCreateServerSession,
                                     &HttpCloseServerSession,
                                     &HttpSetServerSessionProperty,
                                     &HttpAddUrl,
                                     &HttpRemoveUrl,
                                     &HttpCreateUrlGroup,
                                     &HttpCloseUrlGroup,
                                     &HttpAddUrlToUrlGroup,
                                     &HttpRemoveUrlFromUrlGroup,
                                     &HttpSetUrlGroupProperty,
                                     &HttpReceiveHttpRequest,
                                     &HttpReceiveRequestEntityBody,
                                     &HttpSendHttpResponse,
                                     &HttpSendResponseEntityBody,
                                     &HttpWaitForDisconnect,
                                     &HttpCancelHttpRequest,
                                     &HttpWaitForDemandStart,
                                     &HttpFlushResponseCache,
                                     &HttpAddFragmentToCache,
                                     &HttpReadFragmentFromCache};
// 27 is what remains of the 32 names without the two in front and the three at the end. One slot
// more would take the address at index 29, which belongs to HttpSetServiceConfiguration. The count
// is checked here, the order is not.
static_assert(std::size(ServerSlots) == 27);

// Writes the whole binding in one go, for LoadHttpApi with the addresses found and for
// UnloadHttpApi with nulls. The fixed extent makes an array of any other size fail to compile.
void SetAllProcs(std::span<const TProcAddress, 32> Procs) {
  // The casts only attach the signatures declared in the header; they convert nothing and check
  // nothing, so those signatures have to match the exports.
  HttpInitialize = reinterpret_cast<THttpInitialize>(Procs[0]);
  HttpTerminate = reinterpret_cast<THttpTerminate>(Procs[1]);
  // The + 2 skips HttpInitialize and HttpTerminate: slot 0 takes index 2, HttpCreateHttpHandle,
  // and slot 26 takes index 28, HttpReadFragmentFromCache.
  for (std::size_t I = 0; I < std::size(ServerSlots); ++I) *ServerSlots[I] = Procs[I + 2];
  HttpSetServiceConfiguration = reinterpret_cast<THttpSetServiceConfiguration>(Procs[29]);
  HttpDeleteServiceConfiguration = reinterpret_cast<THttpDeleteServiceConfiguration>(Procs[30]);
  HttpQueryServiceConfiguration = reinterpret_cast<THttpQueryServiceConfiguration>(Procs[31]);
}

// Exists for its destructor, which runs with the other static objects at normal program exit. A
// library that was never loaded, or is already freed, makes it do nothing.
struct THttpApiShutdown {
  ~THttpApiShutdown() { UnloadHttpApi(); }
} HttpApiShutdown;

// The system message table for the codes the configuration functions return.
struct TErrorText {
  std::uint32_t Code;
  std::string_view Text;
};
// The codes are distinct, so the order of the entries does not matter to the search in
// SysErrorMessage. Codes written as plain numbers have no constant in the header.
constexpr TErrorText ErrorTexts[] = {
    {NO_ERROR, "The operation completed successfully."},
    {ERROR_FILE_NOT_FOUND, "The system cannot find the file specified."},
    {ERROR_ACCESS_DENIED, "Access is denied."},
    {6, "The handle is invalid."},
    {8, "Not enough memory resources are available to process this command."},
    {ERROR_INVALID_PARAMETER, "The parameter is incorrect."},
    {ERROR_INSUFFICIENT_BUFFER, "The data area passed to a system call is too small."},
    {123, "The filename, directory name, or volume label syntax is incorrect."},
    {ERROR_ALREADY_EXISTS, "Cannot create a file when that file already exists."},
    {ERROR_NO_MORE_ITEMS, "No more data is available."},
    {1336, "The access control list (ACL) structure is invalid."},
    {1338, "The security descriptor structure is invalid."},
};

}  // namespace

// Works in two stages: the addresses are gathered in a local array and reach the global pointers
// only after the last lookup has succeeded. A missing library is an ordinary false for the caller
// to report, while a failed lookup leaves as an exception with the library freed again.
bool LoadHttpApi() {
  if (HttpApiLib != 0) return true;
  // The handle must be in the global before the lookups start, because GetHttpApiProc reads it
  // from there.
  HttpApiLib = SafeLoadLibrary("httpapi.dll");
  if (HttpApiLib == 0) return false;
  TProcAddress Procs[32];
  try {
    for (std::size_t I = 0; I < 32; ++I) Procs[I] = GetHttpApiProc(HttpApiProcNames[I]);
  } catch (...) {
    // Half a binding must not pass for a loaded library on the next call.
    UnloadHttpApi();
    // Passed on unchanged, so the caller still learns which export was not found. As the handle is
    // zero again, a later call starts a fresh load.
    throw;
  }
  SetAllProcs(Procs);
  return true;
}

// Serves three callers' needs: an explicit unload, program exit, and the rollback of a failed
// LoadHttpApi. It does not call HttpTerminate, so whoever initialized the API has to terminate it
// before this runs.
void UnloadHttpApi() {
  if (HttpApiLib == 0) return;
  FreeLibrary(HttpApiLib);
  // Without this the next LoadHttpApi would return true while the entry points are null.
  HttpApiLib = 0;
  TProcAddress None[32] = {};
  SetAllProcs(None);
}

// Needs the handle in HttpApiLib, so it is of use only once LoadHttpApi has loaded the library.
TProcAddress GetHttpApiProc(std::string_view Name) {
  TProcAddress Proc = GetProcAddress(HttpApiLib, Name);
  Sys::Assert(Proc != nullptr, "httpapi.dll - Could not find method: " + std::string(Name));
  return Proc;
}

// Turns a result code into an exception: code 5 gives "HTTP Server API Error.", a line break and
// "Access is denied." Codes that are an answer and no failure, such as ERROR_NO_MORE_ITEMS at the
// end of a list, must be sorted out by the caller first.
void CheckHttpApi(std::uint32_t ResultCode) {
  if (ResultCode == NO_ERROR) return;
  throw EHttpApiException("HTTP Server API Error.\r\n" + SysErrorMessage(ResultCode));
}

// Searches ErrorTexts and does not ask the operating system. For a code outside the table
// CheckHttpApi still throws, but its message ends after the heading line.
std::string SysErrorMessage(std::uint32_t ErrorCode) {
  for (const auto& E : ErrorTexts)
    if (E.Code == ErrorCode) return std::string(E.Text);
  return {};
}

}  // namespace Zeth
