// Server context, request stream and buffered response over a web-broker adapter.
#include "http/Tavik.WebBroker.Context.h"

#include <algorithm>
#include <cstring>

#include "http/Tavik.Uri.h"

namespace Tavik {

std::int64_t TWebBrokerRequestStream::ReadBuffer(void* Buffer, std::int64_t Count) {
  const std::int64_t Left = static_cast<std::int64_t>(FBytes.size()) - FPosition;
  const std::int64_t N = std::min(Count, Left);
  if (N <= 0) return 0;
  std::memcpy(Buffer, FBytes.data() + FPosition, static_cast<std::size_t>(N));
  FPosition += N;
  return N;
}

void TWebBrokerResponse::SendResponse() {
  FAdapter->SetStatusCode(StatusCode());
  FAdapter->SetStatusText(StatusReason());
  for (const THttpHeaderInfo& Header : Headers().AllHeaders()) FAdapter->SetHeader(Header.Name(), Header.Value());
  FAdapter->SetContentType(ContentType());
}

std::int32_t TWebBrokerResponse::SendBody(const void* Buffer, std::int32_t Count) {
  return static_cast<std::int32_t>(FStream.Write(Buffer, Count));
}

void TWebBrokerResponse::EndResponse() {
  FAdapter->SetContentLength(FStream.Size());
  FStream.SetPosition(0);
  FAdapter->SetContentStream(FStream);
  FAdapter->SendResponse();
}

TWebBrokerContext::TWebBrokerContext(std::shared_ptr<IWebBrokerAdapter> Adapter)
    : FAdapter(std::move(Adapter)), FResponse(FAdapter) {
  FRequest.SetMethod(FAdapter->GetMethod());
  FRequest.SetRawUri(FullUrl(FAdapter->GetHost(), FAdapter->GetUrl()));
  FAdapter->ReadHeaders(FRequest.Headers());
  FRequest.SetContentStream(std::make_unique<TWebBrokerRequestStream>(*FAdapter));
}

std::string TWebBrokerContext::FullUrl(std::string_view Host, std::string_view Url) {
  if (TUri::HasScheme(Url)) return std::string(Url);
  std::string Result = "http://";
  Result += Host;
  if (!Url.empty() && Url.front() != '/') Result += '/';
  Result += Url;
  return Result;
}

}  // namespace Tavik
