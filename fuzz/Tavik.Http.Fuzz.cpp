// libFuzzer target: outside input through the HTTP framework's parsers and the platform's
// text conversions. The first byte picks the entry; the rest is the input. Each entry may
// end in the unit's own documented errors, never in a crash, a sanitizer report or text
// that is not UTF-8 where UTF-8 is promised.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "http/Tavik.Http.Headers.h"
#include "http/Tavik.Http.InProcEngine.h"
#include "http/Tavik.HttpServer.Module.h"
#include "http/Tavik.Middleware.BasicAuth.h"
#include "http/Tavik.Middleware.Compress.h"
#include "http/Tavik.Module.Static.h"
#include "http/Tavik.Uri.h"
#include "http/Tavik.Utils.h"
#include "http/Tavik.WebBroker.Server.h"
#include "platform/Sys.DateTime.h"
#include "platform/Sys.Decimal.h"
#include "platform/Sys.Format.h"
#include "platform/Sys.Streams.h"
#include "platform/Sys.Text.h"
#include "platform/Sys.Variant.h"

namespace {

using namespace Tavik;

// Feeds one fuzz input to one parser, conversion or the whole request pipeline, and aborts through
// Check when a promised property does not hold. The entry point picks the function from the first
// byte and passes on the rest as text. Errors that count as a proper answer to bad input are
// caught where they arise; other exceptions escape and end the run as a finding. The pipeline
// wraps the text in a host adapter and dispatches it to a server that is built once and shared by
// later inputs.
void Check(bool Condition) {
  if (!Condition) std::abort();
}

void FuzzUri(std::string_view Text) {
  try {
    // Bad input is refused here, so the checks below see only addresses the constructor accepted.
    const TUri Uri(Text);
    (void)Uri.Authority();
    for (const std::string& Segment : Uri.Segments()) Check(Sys::IsValidUtf8(Segment));
    Check(Sys::IsValidUtf8(Uri.Path()) && Sys::IsValidUtf8(Uri.Query()) && Sys::IsValidUtf8(Uri.Fragment()));
    Check(Uri.Port() >= 0 && Uri.Port() <= 65535);
    TUriSegmentStack Stack(Uri.Segments());
    while (Stack.Count() > 0) (void)Stack.Pop();
  } catch (const UriBadFormatException&) {
  }
}

void FuzzPercent(std::string_view Text) {
  // Plain ASCII can hide bad bytes: "%FF" decodes to a byte that UTF-8 never uses, so the result
  // is checked and not the input.
  Check(Sys::IsValidUtf8(TTavikUtils::PercentDecode(Text)));
  for (const TQueryParam& Param : TTavikUtils::GetQueryParams(Text))
    Check(Sys::IsValidUtf8(Param.Key) && Sys::IsValidUtf8(Param.Value));
  double Time = 0;
  (void)TTavikUtils::TryDayTimeDurationToDateTime(Text, Time);
  std::string Name, Annotation;
  TTavikUtils::GetNameAndAnnotation(Text, Name, Annotation);
}

void FuzzChunked(std::string_view Text) {
  Sys::TStringStream Source(Text);
  THttpChunkedReader Reader(Source);
  char Buffer[64];
  try {
    for (int Round = 0; Round < 100000; ++Round) {
      // The size asked for runs from 1 to 64 and starts over (round 0 asks for 1 byte, round 63
      // for 64, round 64 for 1), so reads end at many different places within a chunk. The round
      // limit bounds the time spent on one input.
      const std::int64_t Got = Reader.Read(Buffer, 1 + Round % int(sizeof Buffer));
      Check(Got >= 0 && Got <= int(sizeof Buffer));
      if (Got == 0) break;
    }
  } catch (const EChunkedException&) {
  }
}

void FuzzHeaders(std::string_view Text) {
  THttpHeaders Headers;
  try {
    Headers.SetRawWideHeaders(Text);
  } catch (const EHttpHeaderInvalid&) {
    return;
  }
  THttpHeaders Again;
  // Outside the try on purpose: headers that were accepted must be written in a form that is
  // accepted again, so an error here is a finding.
  Again.SetRawWideHeaders(Headers.GetRawWideHeaders());
  for (const THttpHeaderInfo& Header : Headers.AllHeaders()) Check(Again.Get(Header.Name()) == Header.Value());
}

void FuzzAccept(std::string_view Text) {
  static const std::string Types[] = {"application/json", "text/html", "text/plain", "*/*"};
  static const std::string Codings[] = {"gzip", "deflate", "identity"};
  (void)TTavikUtils::AcceptsType(Text, Types);
  (void)TTavikUtils::AcceptsEncoding(Text, Codings);
}

// Holds the UTF-8 and UTF-16 helpers against each other on text that may be malformed.
void FuzzUtf8(std::string_view Text) {
  const std::string Clean = Sys::SanitizeUtf8(Text);
  Check(Sys::IsValidUtf8(Clean));
  const std::u16string Wide = Sys::Utf8ToUtf16(Text);
  // Compared with the repaired text, not the input: both routes must replace malformed bytes in
  // the same way.
  Check(Sys::Utf16ToUtf8(Wide) == Clean);
  // The length is counted in UTF-16 units, so a character of four UTF-8 bytes counts as two.
  Check(Sys::Utf16Length(Text) == Wide.size());
  // The middle index may fall inside a surrogate pair, so only the upper bound of the offset is
  // checked.
  Check(Sys::Utf8OffsetOfUtf16Index(Text, Wide.size() / 2) <= Text.size());
  const auto* Bytes = reinterpret_cast<const std::uint8_t*>(Text.data());
  // The same bytes are now read as UTF-16 units. An odd length leaves half a unit at the end, and
  // the parity also sets the flag, so both of its values get used.
  Check(Sys::IsValidUtf8(Sys::Utf16BytesToUtf8({Bytes, Text.size()}, Text.size() % 2 == 0)));
}

void FuzzVariantText(std::string_view Text) {
  const Sys::Variant V{std::string(Text)};
  static const Sys::TVarType Kinds[] = {Sys::varShortInt, Sys::varSmallint, Sys::varInteger,     Sys::varInt64,
                                        Sys::varByte,     Sys::varWord,     Sys::varUInt32,      Sys::varUInt64,
                                        Sys::varSingle,   Sys::varDouble,   Sys::varCurrency,    Sys::varDate,
                                        Sys::varBoolean,  Sys::varFMTBcd,   Sys::varSQLTimeStamp};
  // Each kind the text converts to is then converted to all 15 kinds, itself included.
  for (const Sys::TVarType Kind : Kinds) {
    try {
      const Sys::Variant Converted = Sys::VarAsType(V, Kind);
      (void)(Converted == V);
      (void)Converted.AsString();
      for (const Sys::TVarType Other : Kinds) {
        // Has its own try so that one refused conversion does not end the tries for the remaining
        // kinds.
        try {
          (void)Sys::VarAsType(Converted, Other);
        } catch (const Sys::Exception&) {
        }
      }
    } catch (const Sys::Exception&) {
    }
  }
}

void FuzzDecimal(std::string_view Text) {
  Sys::TBcd Bcd;
  if (Sys::TBcd::TryParse(Text, Bcd)) {
    // The printed form must parse again to an equal number; Parse is not guarded, so its refusal
    // is a finding too.
    Check(Sys::TBcd::Parse(Bcd.ToString()) == Bcd);
    (void)Bcd.ToDouble();
    // Each narrowing has its own try: a number too large for 64 bits must still reach the currency
    // conversion.
    try {
      (void)Bcd.ToInt64();
    } catch (const Sys::EConvertError&) {
    }
    try {
      (void)Bcd.ToCurrency();
    } catch (const Sys::EConvertError&) {
    }
  }
  Sys::Currency Money;
  // Compares the scaled integers, so the round trip must be exact.
  if (Sys::Currency::TryParse(Text, Money)) Check(Sys::Currency::Parse(Money.ToString()).Scaled == Money.Scaled);
}

double DoubleOf(std::string_view Text) {
  double Value = 0;
  // Copies at most 8 bytes; a shorter text leaves the other bytes of the zero in place. Any bit
  // pattern can result, NaN and the infinities included.
  std::memcpy(&Value, Text.data(), std::min(Text.size(), sizeof Value));
  return Value;
}

void FuzzDates(std::string_view Text) {
  const double Value = DoubleOf(Text);
  // The first 8 bytes are the number and the rest is the pattern: 12 bytes give a pattern of 4.
  // With 8 or fewer, the fixed pattern is used. The two calls that follow stand outside any try,
  // so they must take every number without an exception.
  const std::string_view Pattern = Text.size() > 8 ? Text.substr(8) : std::string_view("yyyy-mm-dd hh:nn:ss.zzz");
  (void)Sys::FormatDateTime(Pattern, Value);
  (void)Sys::DateTimeToSQLTimeStamp(Value);
  try {
    (void)Sys::Variant(Sys::TDateTime(Value)).AsString();
    (void)Sys::Variant(Value).AsString();
    (void)Sys::Variant(Value).AsInt64();
  } catch (const Sys::Exception&) {
  }
  try {
    (void)TTavikUtils::DateTimeToJson(Value);
  } catch (const Sys::EConvertError&) {
  }
  try {
    (void)TTavikUtils::DateTimeToDayTimeDuration(Value);
  } catch (const Sys::EConvertError&) {
  }
  try {
    (void)Sys::TBcd::FromDouble(Value);
    (void)Sys::Currency::FromDouble(Value);
  } catch (const Sys::EConvertError&) {
  }
}

void FuzzFormat(std::string_view Text) {
  const double Value = DoubleOf(Text);
  const std::string_view Template = Text.size() > 8 ? Text.substr(8) : std::string_view("%s");
  // Templates are the program's own: widths and precisions of millions only cost memory.
  int Run = 0;
  // Counts digits in a row and starts over at any other character: "%999d" goes through, "%1000d"
  // is dropped at its fourth digit.
  for (const char C : Template)
    if ((Run = C >= '0' && C <= '9' ? Run + 1 : 0) > 3) return;
  // The arguments are fixed while the template is not, so a mismatch between them is expected and
  // ends in EConvertError.
  try {
    (void)Sys::Format(Template, Value, std::int64_t(-12345), "text", Value, std::uint32_t(7), 'c');
  } catch (const Sys::EConvertError&) {
  }
}

// A host adapter over the fuzz input: method, target, host and headers on the first lines,
// the body after an empty line.
class TFuzzAdapter final : public IWebBrokerAdapter {
 public:
  explicit TFuzzAdapter(std::string_view Text) {
    // Cuts the next line off the front of Text. The last line may lack its line feed; it then
    // takes all that is left, and further calls return empty strings, so short input yields empty
    // fields.
    auto Line = [&Text]() {
      const size_t End = Text.find('\n');
      const std::string_view Result = Text.substr(0, End);
      Text = End == std::string_view::npos ? std::string_view() : Text.substr(End + 1);
      return std::string(Result);
    };
    FMethod = Line();
    FUrl = Line();
    FHost = Line();
    std::string Raw;
    // Stops at the first empty line or at the end of the input. For "GET", "/echo", "h", "a: b",
    // an empty line and "xyz", the raw headers are "a: b" with its line end, and "xyz" stays in
    // Text as the body.
    for (std::string Header = Line(); !Header.empty(); Header = Line()) Raw += Header + "\r\n";
    FRawHeaders = Raw;
    FBody.assign(Text.begin(), Text.end());
  }
  std::string GetMethod() override { return FMethod; }
  std::string GetUrl() override { return FUrl; }
  // Moves the body out, so it can be fetched only once.
  Sys::TBytes GetContent() override { return std::move(FBody); }
  std::string GetHost() override { return FHost; }
  // A malformed header block is swallowed here, so the request still goes on to be dispatched.
  void ReadHeaders(THttpHeaders& Headers) override {
    try {
      Headers.SetRawWideHeaders(FRawHeaders);
    } catch (const EHttpHeaderInvalid&) {
    }
  }
  void SetContentLength(std::int64_t) override {}
  // Keeps only a pointer: the stream must live until SendResponse has read it.
  void SetContentStream(Sys::TStream& Stream) override { FStream = &Stream; }
  void SetStatusCode(std::int32_t Code) override { FStatus = Code; }
  void SetStatusText(const std::string&) override {}
  void SetHeader(const std::string& Name, const std::string& Value) override {
    // A line break in a name or value would start a new header line in the response.
    Check(Name.find_first_of("\r\n") == std::string::npos && Value.find_first_of("\r\n") == std::string::npos);
    if (Name == "transfer-encoding") FChunked = true;
  }
  void SetContentType(const std::string&) override {}
  void SendResponse() override {
    // A request may be answered only once.
    Check(!FSent);
    FSent = true;
    // Reads a chunked body to its end, which runs the code that produces it. The header and the
    // stream must both have been set before this call.
    if (FStream && FChunked) {
      THttpChunkedReader Reader(*FStream);
      char Buffer[4096];
      while (Reader.Read(Buffer, sizeof Buffer) > 0) {
      }
    }
  }
  bool Sent() const { return FSent; }

 private:
  std::string FMethod, FUrl, FHost, FRawHeaders;
  Sys::TBytes FBody;
  Sys::TStream* FStream = nullptr;
  std::int32_t FStatus = 0;
  bool FChunked = false;
  bool FSent = false;
};

// Lays out the static module's folder under the system's temporary directory, with one file beside
// it that is not part of the served root. Existing files are overwritten, so repeated runs start
// from the same contents.
std::filesystem::path MakeRoot() {
  const std::filesystem::path Root = std::filesystem::temp_directory_path() / "tavik-http-fuzz" / "www";
  std::filesystem::create_directories(Root / "sub");
  std::ofstream(Root / "index.html") << "<p>home</p>";
  std::ofstream(Root / "sub" / "a.txt") << std::string(3000, 'a');
  std::ofstream(Root.parent_path() / "secret.txt") << "secret";
  return Root;
}

// Built on the first pipeline input and never destroyed, which avoids any question of destruction
// order at exit. The static pointer keeps it reachable for leak checking.
TWebBrokerServer& Server() {
  static TWebBrokerServer* Instance = [] {
    auto* S = new TWebBrokerServer;
    auto Static = std::make_unique<TStaticModule>("/static", MakeRoot().string());
    Static->AddMiddleware(std::make_shared<TCompressMiddleware>());
    S->Dispatcher().AddModule(std::move(Static));
    auto Echo = std::make_unique<TAnonymousServerModule>("/echo", [](THttpServerContext& Context) {
      THttpServerRequest& Request = Context.Request();
      const Sys::TBytes& Body = Request.Content();
      // The answer repeats the path, query, parameters and body, so input from each of them also
      // passes through the response side.
      std::string Text = Request.Uri().Path() + Request.Uri().Query();
      for (const TQueryParam& Param : TTavikUtils::GetQueryParams(Request.Uri().OriginalQuery()))
        Text += Param.Key + Param.Value;
      Text.append(Body.begin(), Body.end());
      Context.Response().SetContentType(TTavikUtils::AcceptsType(Request.Headers().Get("accept"),
                                                                 std::vector<std::string>{"text/plain", "text/html"}));
      Context.Response().Content().WriteBuffer(Text.data(), std::int64_t(Text.size()));
    });
    // Bodies are limited to 65536 bytes.
    Echo->SetMaxRequestContentLength(1 << 16);
    // The callback sets no identity, whatever the credentials are.
    Echo->AddMiddleware(std::make_shared<TBasicAuthMiddleware>(
        [](const std::string& User, const std::string&, std::shared_ptr<IUserIdentity>&) { (void)User; }, "fuzz"));
    Echo->AddMiddleware(std::make_shared<TCompressMiddleware>());
    // Ownership passes to the dispatcher and Echo is null afterwards, so its limit and middleware
    // are set before this.
    S->Dispatcher().AddModule(std::move(Echo));
    return S;
  }();
  return *Instance;
}

void FuzzPipeline(std::string_view Text) {
  // A new adapter for each input keeps the sent flag and the stream pointer from carrying over to
  // the next.
  auto Adapter = std::make_shared<TFuzzAdapter>(Text);
  try {
    Server().DispatchRequest(Adapter);
  } catch (const Sys::Exception&) {
    // Only when even the error answer could not be sent: the host answers 500 then.
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  // Without a first byte there is no entry to pick.
  if (Size == 0) return 0;
  // A view into the caller's buffer, valid only during this call.
  const std::string_view Text(reinterpret_cast<const char*>(Data) + 1, Size - 1);
  switch (Data[0] % 12) {
    case 0: FuzzUri(Text); break;
    case 1: FuzzPercent(Text); break;
    case 2: FuzzChunked(Text); break;
    case 3: FuzzHeaders(Text); break;
    case 4: FuzzAccept(Text); break;
    case 5: FuzzUtf8(Text); break;
    case 6: FuzzVariantText(Text); break;
    case 7: FuzzDecimal(Text); break;
    case 8: FuzzDates(Text); break;
    case 9: FuzzFormat(Text); break;
    // Takes remainders 10 and 11, so the pipeline gets twice the share of first bytes of a single
    // case.
    default: FuzzPipeline(Text); break;
  }
  return 0;
}
