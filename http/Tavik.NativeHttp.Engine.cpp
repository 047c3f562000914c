// The libcurl client engine: method tunnel, header and body mapping, time-outs, and the
// collection of status, headers and body.
#include "http/Tavik.NativeHttp.Engine.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "platform/Sys.ByteBlocks.h"
#include "platform/Sys.Text.h"

namespace Tavik {

namespace {

using TClock = std::chrono::steady_clock;

// Verbs every peer understands; anything else may be tunnelled through POST.
bool IsPlainMethod(std::string_view Method) {
  // The comparison is case-sensitive, so DoSend passes the method upper-cased.
  static constexpr std::string_view Plain[] = {"GET", "POST", "PUT", "DELETE", "HEAD", "OPTIONS", "TRACE"};
  return std::find(std::begin(Plain), std::end(Plain), Method) != std::end(Plain);
}

// Methods that go out without a body unless the request has one.
bool IsBodilessMethod(std::string_view Method) {
  return Method == "GET" || Method == "DELETE" || Method == "OPTIONS" || Method == "HEAD";
}

// libcurl initialises its global state once, before the first handle.
void EnsureCurlInitialised() {
  // A function-local static runs its initialiser once even when several threads arrive together.
  // The result is kept, so a failed start makes each later call assert as well.
  static const CURLcode Code = curl_global_init(CURL_GLOBAL_DEFAULT);
  Sys::Assert(Code == CURLE_OK, "libcurl could not be initialised");
}

struct TSlistDeleter {
  void operator()(curl_slist* List) const noexcept { curl_slist_free_all(List); }
};
using TSlistPtr = std::unique_ptr<curl_slist, TSlistDeleter>;

// curl_slist_append returns the head of the list, normally the same pointer List already holds.
// List therefore lets go before the reset, which would otherwise free the list it is about to own.
// On a null result the old list is untouched and List still frees it.
void Append(TSlistPtr& List, const std::string& Line) {
  curl_slist* Next = curl_slist_append(List.get(), Line.c_str());
  if (Next == nullptr) throw std::bad_alloc();
  (void)List.release();
  List.reset(Next);
}

// "name: value"; libcurl's form for a header with an empty value is "name;".
std::string HeaderLine(std::string_view Name, std::string_view Value) {
  std::string Line(Name);
  // "name:" with nothing after it would tell libcurl to leave the header out instead of sending it
  // empty.
  if (Value.empty()) return Line + ";";
  Line += ": ";
  Line += Value;
  return Line;
}

// Everything one transfer needs in its callbacks.
struct TTransfer {
  // Borrowed: DoSend's shared pointer keeps the data alive for the whole transfer.
  TNativeResponseData* Data;
  std::int64_t TimeoutMs;           // longest silence allowed; <= 0 waits forever
  TClock::time_point LastActivity;  // last time bytes moved
  curl_off_t LastDown = 0;
  curl_off_t LastUp = 0;
  // A callback sets one of these flags before it aborts, since libcurl's own result code does not
  // tell DoSend the reason.
  bool TimedOut = false;
  bool TooLarge = false;
};

// libcurl hands over one complete header line per call and takes any result other than its length
// as a failure. Exceptions must not pass through its C frames, so they end here as a 0. The blank
// line closing a header block has no colon and is simply accepted.
std::size_t OnHeader(char* Buffer, std::size_t Size, std::size_t Count, void* User) {
  auto& T = *static_cast<TTransfer*>(User);
  const std::size_t Length = Size * Count;
  std::string_view Line(Buffer, Length);
  while (!Line.empty() && (Line.back() == '\n' || Line.back() == '\r')) Line.remove_suffix(1);
  try {
    if (Line.starts_with("HTTP/")) {
      // A new status line (after 100 Continue, say) starts the header block again.
      T.Data->Headers.clear();
      const std::size_t Space = Line.find(' ');
      // For "HTTP/1.1 404 Not Found", Space is 8 and Reason is 12, which leaves "Not Found".
      // "HTTP/1.1 200" has no second space, so the text is empty.
      const std::size_t Reason = Space == std::string_view::npos ? Line.size() : Line.find(' ', Space + 1);
      T.Data->StatusText = Reason == std::string_view::npos ? "" : std::string(Sys::Trim(Line.substr(Reason + 1)));
      return Length;
    }
    const std::size_t Colon = Line.find(':');
    if (Colon != std::string_view::npos && Colon > 0)
      T.Data->Headers.emplace_back(std::string(Line.substr(0, Colon)), std::string(Sys::Trim(Line.substr(Colon + 1))));
  } catch (...) {
    return 0;  // aborts the transfer
  }
  return Length;
}

std::size_t OnBody(char* Buffer, std::size_t Size, std::size_t Count, void* User) {
  auto& T = *static_cast<TTransfer*>(User);
  const std::size_t Length = Size * Count;
  TNativeResponseData& Data = *T.Data;
  // Compares with the room left; BodySize never passes the limit, so the difference cannot go
  // negative. With 1073741800 bytes stored, a piece of 24 still fits into the 1073741824 allowed
  // and one of 25 aborts the transfer.
  if (Length > static_cast<std::size_t>(TNativeHttpEngine::MaxResponseBytes - Data.BodySize)) {
    T.TooLarge = true;
    return 0;
  }
  try {
    Sys::AppendToBlocks(Data.Body, TNativeResponseData::BodyBlockBytes, reinterpret_cast<const std::uint8_t*>(Buffer),
                        Length);
    Data.BodySize += static_cast<std::int64_t>(Length);
  } catch (...) {
    return 0;
  }
  return Length;
}

// The response time-out is a limit on silence: waiting for the answer, or for the next
// bytes of it, not on the length of the whole transfer.
int OnProgress(void* User, curl_off_t, curl_off_t DownNow, curl_off_t, curl_off_t UpNow) {
  auto& T = *static_cast<TTransfer*>(User);
  const TClock::time_point Now = TClock::now();
  // Movement in either direction restarts the clock, so a slow upload does not count as silence.
  if (DownNow != T.LastDown || UpNow != T.LastUp) {
    T.LastDown = DownNow;
    T.LastUp = UpNow;
    T.LastActivity = Now;
    return 0;
  }
  // With 5000 ms, bytes arriving every 4 seconds keep a transfer going indefinitely, while a gap
  // of more than 5 seconds ends it. libcurl calls in about once a second when idle, so the end may
  // come slightly late. A non-zero result aborts the transfer.
  if (T.TimeoutMs > 0 && Now - T.LastActivity > std::chrono::milliseconds(T.TimeoutMs)) {
    T.TimedOut = true;
    return 1;
  }
  return 0;
}

// Scheme, host and port of the request: what error messages name. User information and
// the path with its query may carry secrets and stay out.
std::string Destination(const TUri& Uri) {
  return Uri.Scheme() + "://" + Uri.Host() + ":" + std::to_string(Uri.Port());
}

// curl_easy_setopt is variadic and converts nothing, so V must be exactly the type the option
// reads: long for plain numbers and switches, curl_off_t for the _LARGE ones. Hence the 1L and the
// casts at the calls.
template <class V>
void SetOption(CURL* Handle, CURLoption Option, V Value) {
  const CURLcode Code = curl_easy_setopt(Handle, Option, Value);
  Sys::Assert(Code == CURLE_OK, curl_easy_strerror(Code));
}

}  // namespace

std::int64_t TNativeHttpResponseStream::HttpRead(void* Buffer, std::int64_t Count) {
  // Also keeps a negative Count from becoming a huge size in the cast below.
  if (Count <= 0) return 0;
  return static_cast<std::int64_t>(Sys::ReadBlocks(FNativeResponse->Body, FReadBlock, FReadOffset,
                                                   static_cast<std::uint8_t*>(Buffer),
                                                   static_cast<std::size_t>(Count)));
}

// FContent is built from the member, because the parameter has already been moved from. This
// relies on FNativeResponse being declared before FContent.
TNativeHttpResponse::TNativeHttpResponse(std::shared_ptr<const TNativeResponseData> NativeResponse)
    : FNativeResponse(std::move(NativeResponse)), FContent(FNativeResponse) {}

// A chunked answer reports -1 whatever length was recorded. The result is worked out once and then
// kept.
std::int64_t TNativeHttpResponse::GetContentLength() {
  if (!FContentLengthLoaded) {
    FContentLength = GetChunked() ? -1 : FNativeResponse->ContentLength;
    FContentLengthLoaded = true;
  }
  return FContentLength;
}

void TNativeHttpResponse::UpdateHeaders(THttpHeaders& Headers) {
  Headers.Clear();
  for (const auto& [Name, Value] : FNativeResponse->Headers) Headers.AddValue(Name, Value);
}

void TNativeHttpEngine::TCurlCleanup::operator()(void* Handle) const noexcept {
  curl_easy_cleanup(static_cast<CURL*>(Handle));
}

TNativeHttpEngine::TNativeHttpEngine() {
  EnsureCurlInitialised();
  FClient.reset(curl_easy_init());
  if (FClient == nullptr) throw std::bad_alloc();
}

TNativeHttpEngine::~TNativeHttpEngine() = default;

std::unique_ptr<THttpRequest> TNativeHttpEngine::DoCreateRequest() { return std::make_unique<THttpRequest>(); }

// Translates the request into options on the shared handle, runs the transfer to its end and turns
// the outcome into a response or one of the three exceptions. Redirects are not followed, so a 3xx
// answer is returned like any other.
std::unique_ptr<THttpResponse> TNativeHttpEngine::DoSend(THttpRequest& Request) {
  CURL* Handle = static_cast<CURL*>(FClient.get());
  curl_easy_reset(Handle);  // options only; the connection cache stays

  const std::string& Url = Request.Uri();
  const std::string Target = Destination(*Request.AsUri());
  std::string Method = Request.Method();
  TSlistPtr Headers;
  // PATCH goes out as POST with "x-http-method-override: PATCH". Upper-casing serves the test
  // only; the header carries the method as the request spelled it.
  if (!Method.empty() && FTunnelUnsupportedMethods && !IsPlainMethod(Sys::UpperCase(Method))) {
    Append(Headers, HeaderLine("x-http-method-override", Method));
    Method = "POST";
  }
  if (Method.empty()) Method = "GET";

  bool HasExpect = false;
  for (const THttpHeaderInfo& Header : Request.Headers().AllHeaders()) {
    Append(Headers, HeaderLine(Header.Name(), Header.Value()));
    HasExpect = HasExpect || Header.Name() == "expect";
  }
  // The semicolon form sends an empty field, which stops libcurl from adding its own form content
  // type to a body. The colon form used for Expect removes the field.
  if (!Request.Headers().Exists("content-type")) Append(Headers, "content-type;");
  if (!HasExpect) Append(Headers, "Expect:");  // no 100-continue round trip

  SetOption(Handle, CURLOPT_URL, Url.c_str());
  SetOption(Handle, CURLOPT_PROTOCOLS_STR, "http,https");
  SetOption(Handle, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  // Keeps libcurl from using signals for its time-outs, which would affect the whole process.
  SetOption(Handle, CURLOPT_NOSIGNAL, 1L);
  // libcurl stores the pointer without copying the list, so Headers must outlive the transfer.
  SetOption(Handle, CURLOPT_HTTPHEADER, Headers.get());

  // Judged by the request's own method, not the tunnelled one. A DELETE without content sends no
  // body, while an empty PUT sends one of length 0.
  const bool SendBody = Request.ContentLength() > 0 || !IsBodilessMethod(Request.Method());
  // NOBODY also tells libcurl not to wait for an answer body, which merely renaming the verb to
  // HEAD would not do.
  if (Method == "HEAD") {
    SetOption(Handle, CURLOPT_NOBODY, 1L);
  } else if (Method == "GET" && !SendBody) {
    SetOption(Handle, CURLOPT_HTTPGET, 1L);
  } else {
    // Changes only the verb. A GET with content comes here too, because setting POSTFIELDS would
    // otherwise turn it into a POST.
    SetOption(Handle, CURLOPT_CUSTOMREQUEST, Method.c_str());
  }
  // libcurl reads the body from the request's own bytes, which live until Send returns.
  static const char Empty[1] = {};
  if (SendBody && Method != "HEAD") {
    const auto* Body = Request.ContentBuffer();
    // Without an explicit size libcurl would measure the body with strlen and stop at its first
    // zero byte. A null POSTFIELDS would make it ask a read callback for the data, hence Empty.
    SetOption(Handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(Request.ContentLength()));
    SetOption(Handle, CURLOPT_POSTFIELDS, Body != nullptr ? reinterpret_cast<const char*>(Body) : Empty);
  }

  const std::int32_t Timeout = Request.Timeout();
  // Limits the connection phase; without a positive time-out libcurl's default limit for
  // connecting applies.
  if (Timeout > 0) SetOption(Handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(Timeout));

  auto Data = std::make_shared<TNativeResponseData>();
  TTransfer Transfer{Data.get(), Timeout, TClock::now()};
  SetOption(Handle, CURLOPT_HEADERFUNCTION, &OnHeader);
  SetOption(Handle, CURLOPT_HEADERDATA, &Transfer);
  SetOption(Handle, CURLOPT_WRITEFUNCTION, &OnBody);
  SetOption(Handle, CURLOPT_WRITEDATA, &Transfer);
  SetOption(Handle, CURLOPT_XFERINFOFUNCTION, &OnProgress);
  SetOption(Handle, CURLOPT_XFERINFODATA, &Transfer);
  // The progress callback is off by default, and without it the limit on silence would never be
  // checked.
  SetOption(Handle, CURLOPT_NOPROGRESS, 0L);

  char ErrorText[CURL_ERROR_SIZE] = {};
  SetOption(Handle, CURLOPT_ERRORBUFFER, ErrorText);
  const CURLcode Code = curl_easy_perform(Handle);
  // The handle outlives this call but ErrorText and Headers do not, so both pointers are withdrawn
  // before anything below can throw.
  curl_easy_setopt(Handle, CURLOPT_ERRORBUFFER, nullptr);
  curl_easy_setopt(Handle, CURLOPT_HTTPHEADER, nullptr);
  // The flags come before the general test because an abort from a callback also leaves Code as an
  // error. CURLE_OPERATION_TIMEDOUT covers the connection limit.
  if (Transfer.TimedOut || Code == CURLE_OPERATION_TIMEDOUT) throw ENativeHttpTimeoutException(Target, Timeout);
  if (Transfer.TooLarge) throw ENativeHttpResponseTooLarge(Target, MaxResponseBytes);
  if (Code != CURLE_OK) throw ENativeHttpException(Target, ErrorText[0] != '\0' ? ErrorText : curl_easy_strerror(Code));

  long Status = 0;
  curl_easy_getinfo(Handle, CURLINFO_RESPONSE_CODE, &Status);
  Data->StatusCode = static_cast<std::int32_t>(Status);
  curl_off_t Declared = -1;
  if (curl_easy_getinfo(Handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &Declared) == CURLE_OK)
    Data->ContentLength = Declared;
  return std::make_unique<TNativeHttpResponse>(std::move(Data));
}

}  // namespace Tavik
