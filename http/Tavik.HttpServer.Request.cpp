/*
 * Holds one HTTP request for a handler and works out its derived values from the raw parts on
 * demand. The URI is parsed from its raw text once and kept until that text changes. The body is
 * pulled from the content stream on the first GetContent call, and either the bytes or the failure
 * is remembered, so the size limit has to be set before that call. Header length and protocol
 * texts go through strict free functions that the response side shares.
 */
#include "http/Tavik.HttpServer.Request.h"

#include <algorithm>
#include <charconv>

namespace Tavik {
namespace {

constexpr std::int64_t BodyReadStep = 4096;               // growth step without a length
constexpr std::int64_t MaxInitialBodyBuffer = 64 * 1024;  // first allocation for a declared length

constexpr std::string_view RequestSeekError = "Http request stream cannot change position.";

}  // namespace

std::int64_t ParseContentLength(std::string_view Text) noexcept {
  // std::from_chars accepts a leading minus, so "-5" has to be turned away here.
  if (Text.empty() || Text.front() < '0' || Text.front() > '9') return -1;
  std::int64_t Value = -1;
  const auto [End, Ec] = std::from_chars(Text.data(), Text.data() + Text.size(), Value);
  // "12a" stops at the letter and leaves End short of the text's end; 9223372036854775808 is one
  // too large and sets Ec.
  if (Ec != std::errc() || End != Text.data() + Text.size()) return -1;
  return Value;
}

std::int64_t THttpRequestStream::Read(void* Buffer, std::int64_t Count) {
  if (Count <= 0) return 0;
  const std::int64_t Got = ReadBuffer(Buffer, Count);
  FStreamSize += Got;
  return Got;
}

std::int64_t THttpRequestStream::Seek(std::int64_t Offset, Sys::TSeekOrigin Origin) {
  return SeekNowhere(Offset, Origin, FStreamSize, RequestSeekError);
}

std::int64_t THttpRequestStream::Size() {
  const std::int64_t Length = GetContentLength();
  // Without a declared length the size is only what was read so far, so it grows with each read.
  return Length == -1 ? FStreamSize : Length;
}

void THttpServerRequest::SetRawUri(std::string Value) {
  FRawUri = std::move(Value);
  // Destroys the parsed URI, so a reference obtained earlier from GetUri dangles after this.
  FUri.reset();
}

void THttpServerRequest::SetUri(std::unique_ptr<TUri> Parsed) {
  Sys::Assert(Parsed != nullptr, "SetUri needs a parsed URI");
  // The text must be taken before the move below, which leaves Parsed null.
  FRawUri = Parsed->OriginalUri();
  FUri = std::move(Parsed);
}

const TUri& THttpServerRequest::GetUri() {
  if (!FUri) FUri = std::make_unique<TUri>(FRawUri);
  return *FUri;
}

std::int64_t THttpServerRequest::GetContentLength() const {
  const std::string* Value = FHeaders.Find("content-length");
  return Value ? ParseContentLength(*Value) : -1;
}

// Reads the body without trusting the declared length for the allocation: the
// buffer grows as bytes arrive and is cut to what was read.
const Sys::TBytes& THttpServerRequest::GetContent() {
  // The stream may be partly consumed after a failure, so a retry could miss the start of the
  // body; later calls get the first error instead.
  if (FContentError) std::rethrow_exception(FContentError);
  if (FContentLoaded) return FContent;
  try {
    LoadContent();
  } catch (...) {
    // A failed load must not read as an empty body later on.
    FContentError = std::current_exception();
    throw;
  }
  FContentLoaded = true;
  return FContent;
}

void THttpServerRequest::LoadContent() {
  const std::int64_t Declared = GetContentLength();
  if (Declared == 0 || !FContentStream) return;
  const std::int64_t Max = std::max<std::int64_t>(FMaxContentLength, 0);
  // An undeclared length is -1 and passes here; the read loop enforces the limit for it.
  if (Declared > Max) throw EHttpRequestTooLarge(Max);

  const bool Known = Declared > 0;
  const std::int64_t Limit = Known ? Declared : Max;
  Sys::TBytes Buffer(size_t(std::min(Limit, Known ? MaxInitialBodyBuffer : BodyReadStep)));
  std::int64_t Got = 0;
  for (;;) {
    if (Got == std::int64_t(Buffer.size())) {
      if (Got == Limit) {
        std::uint8_t Probe;
        // An undeclared body that fills the limit exactly is still allowed, so one more byte is
        // asked for to tell it from a longer one. With a limit of 0 this happens before anything
        // else is read.
        if (!Known && FContentStream->Read(&Probe, 1) > 0) throw EHttpRequestTooLarge(Max);
        break;
      }
      // Doubles the buffer, by at least one step and never past the limit: 4096, 8192, 16384
      // without a length, or 65536 and then 100000 for a declared 100000.
      Buffer.resize(size_t(std::min(Limit, Got + std::max(Got, BodyReadStep))));
    }
    const std::int64_t Read = FContentStream->Read(Buffer.data() + Got, std::int64_t(Buffer.size()) - Got);
    if (Read <= 0) break;
    Got += Read;
  }
  Buffer.resize(size_t(Got));
  FContent = std::move(Buffer);
}

THttpMethod THttpServerRequest::GetMethodType() const noexcept {
  static constexpr std::pair<std::string_view, THttpMethod> Methods[] = {
      {"GET", THttpMethod::Get},        {"POST", THttpMethod::Post}, {"PUT", THttpMethod::Put},
      {"DELETE", THttpMethod::Delete},  {"HEAD", THttpMethod::Head}, {"PATCH", THttpMethod::Patch},
      {"OPTIONS", THttpMethod::Options}};
  // The comparison is case-sensitive, so "get" yields Other.
  for (const auto& [Text, Method] : Methods)
    if (FMethod == Text) return Method;
  return THttpMethod::Other;
}

int HttpMajorVersion(std::string_view Protocol) noexcept {
  return Protocol == "HTTP/1.1" || Protocol == "HTTP/1.0" ? 1 : -1;
}

int HttpMinorVersion(std::string_view Protocol) noexcept {
  if (Protocol == "HTTP/1.1") return 1;
  return Protocol == "HTTP/1.0" ? 0 : -1;
}

int THttpServerRequest::MajorVersion() const noexcept { return HttpMajorVersion(FProtocol); }
int THttpServerRequest::MinorVersion() const noexcept { return HttpMinorVersion(FProtocol); }

std::string THttpServerRequest::GetRemoteIp() const { return FExtraInfo ? FExtraInfo->GetRemoteIp() : std::string(); }

}  // namespace Tavik
