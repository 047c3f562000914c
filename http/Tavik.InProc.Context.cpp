/*
 * Turns a client request into a server request by copying method, URI and headers, while the body
 * stays in the client's memory. The stream walks that memory with a borrowed pointer, so the
 * client request must stay alive during dispatching. DetachClientRequest ends both borrows, after
 * which reads return 0.
 */
#include "http/Tavik.InProc.Context.h"

#include <algorithm>
#include <cstring>

namespace Tavik {

std::int64_t TInProcHttpServerRequestStream::ReadBuffer(void* Buffer, std::int64_t Count) {
  if (!FClientRequest) return 0;
  // With 10 bytes in the body and 8 read, a request for 4 takes 2 and the next takes 0.
  const std::int64_t Take = std::min(Count, FClientRequest->ContentLength() - FTotalRead);
  if (Take <= 0) return 0;
  std::memcpy(Buffer, FSourceBuffer, size_t(Take));
  FSourceBuffer += Take;
  FTotalRead += Take;
  return Take;
}

TInProcHttpContext::TInProcHttpContext(const THttpRequest& ClientRequest)
    : FClientRequest(&ClientRequest), FResponse(*this) {
  FRequest.SetMethod(ClientRequest.Method().empty() ? std::string("GET") : ClientRequest.Method());
  // The client parsed the same text already; copying skips a second parse.
  if (ClientRequest.AsUri())
    FRequest.SetUri(std::make_unique<TUri>(*ClientRequest.AsUri()));
  else
    FRequest.SetRawUri(ClientRequest.Uri());
  for (const THttpHeaderInfo& Header : ClientRequest.Headers().AllHeaders())
    FRequest.Headers().SetValue(Header.Name(), Header.Value());
  auto Stream = std::make_unique<TInProcHttpServerRequestStream>(ClientRequest);
  // Fetched before the move, which leaves Stream empty.
  FRequestStream = Stream.get();
  FRequest.SetContentStream(std::move(Stream));
}

void TInProcHttpContext::DetachClientRequest() noexcept {
  FClientRequest = nullptr;
  FRequestStream->DetachClientRequest();
}

}  // namespace Tavik
