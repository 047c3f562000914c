// Portable core of the Apple client engine.
#include "http/Tavik.Mac.HttpEngine.h"

#include <algorithm>

#include "http/Tavik.Utils.h"
#include "platform/Sys.Format.h"

namespace Tavik {

std::string NSErrorMessage(const TMacError& Error) {
  // Code 7 gives "Offline (7)" with the description "Offline", else "Error code: 7".
  std::string Result = Error.LocalizedDescription ? Sys::Format("%s (%d)", *Error.LocalizedDescription, Error.Code)
                                                  : Sys::Format("Error code: %d", Error.Code);
  if (Error.LocalizedFailureReason) Result += "\nFailure reason: " + *Error.LocalizedFailureReason;
  if (Error.LocalizedRecoverySuggestion) Result += "\nRecovery suggestion: " + *Error.LocalizedRecoverySuggestion;
  if (Error.Domain) Result += "\nDomain: " + *Error.Domain;
  return Result;
}

std::int64_t TMacHttpResponseStream::HttpRead(void* Buffer, std::int64_t Count) {
  const IMacData* Data = FResponse.FNData.get();
  // The stream keeps no offset of its own: ContentSize() is where the next read starts, so it must
  // advance by the bytes returned here.
  const std::int64_t Position = ContentSize();
  const std::int64_t Length = Data != nullptr ? Data->Length() : 0;
  if (Position >= Length || Count <= 0) return 0;
  // Clamping keeps the range inside the data, as GetBytes requires: at position 8 of 10, a Count
  // of 4 copies 2.
  const std::int64_t N = std::min(Count, Length - Position);
  Data->GetBytes(Position, N, Buffer);
  return N;
}

std::int64_t TMacHttpResponse::GetContentLength() {
  // A separate flag marks the value as loaded because -1 is itself a valid result, the one for a
  // chunked body.
  if (!FContentLengthLoaded) {
    FContentLength = GetChunked() ? -1 : FNResponse.ExpectedContentLength;
    FContentLengthLoaded = true;
  }
  return FContentLength;
}

std::string TMacHttpResponse::GetStatusReason() {
  return std::string(TTavikUtils::GetStatusReason(FNResponse.StatusCode));
}

void TMacHttpResponse::UpdateHeaders(THttpHeaders& Headers) {
  // Cleared first so that fields from an earlier update don't remain beside the new ones.
  Headers.Clear();
  for (const auto& [Name, Value] : FNResponse.HeaderFields) Headers.AddValue(Name, Value);
}

std::unique_ptr<THttpResponse> TMacHttpEngine::DoSend(THttpRequest& Request) {
  TMacUrlRequest Platform;
  Platform.Url = Request.Uri();
  Platform.HttpMethod = Request.Method();
  // Milliseconds become seconds, and the floating-point divisor keeps the fraction: 1500 gives
  // 1.5.
  Platform.TimeoutInterval = Request.Timeout() / 1000.0;
  if (Request.ContentLength() >= 1) {
    // The body is handed over without a copy; the request outlives the send.
    Platform.HttpBody = FLoader->CreateDataNoCopy(Request.ContentBuffer(), Request.ContentLength());
    if (!Platform.HttpBody) throw EHttpEngineException("Could not create Http body internal data object.");
  }
  for (const THttpHeaderInfo& Header : Request.Headers().AllHeaders())
    Platform.HeaderFields.emplace_back(Header.Name(), Header.Value());
  // Runs for requests without a body too, so the loader finds a content-type field in every
  // request, if only an empty one.
  if (!Request.Headers().Exists("content-type")) Platform.HeaderFields.emplace_back("content-type", "");

  TMacLoadResult Result = FLoader->SendSynchronousRequest(Platform);
  // Data is checked before the response, so when both are missing the no-data exception is thrown.
  // The error only supplies the message for a missing part; a status such as 404 comes back as a
  // normal response.
  if (!Result.Data) throw EMacHttpNoDataException(Result.Error);
  if (!Result.Response) throw EMacHttpNoResponseException(Result.Error);
  return std::make_unique<TMacHttpResponse>(std::move(*Result.Response), std::move(Result.Data));
}

}  // namespace Tavik
