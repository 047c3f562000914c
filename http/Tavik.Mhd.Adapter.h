// The web-broker adapter over one libmicrohttpd connection: hands the request the daemon
// read to the pipeline and queues the pipeline's answer on the connection. The daemon
// itself and the body collection live in Tavik.Mhd.Server.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "http/Tavik.WebBroker.Context.h"
#include "platform/Sys.Exceptions.h"

struct MHD_Connection;

namespace Tavik {

SYS_DECLARE_EXCEPTION_MSG(EMhdResponseError, Sys::Exception, "Cannot queue the HTTP response: %s");

// One per request, used on the daemon thread that serves it. Borrows the connection,
// which outlives the adapter (the daemon frees it only after the handler returned).
class TMhdWebBrokerAdapter final : public IWebBrokerAdapter {
 public:
  TMhdWebBrokerAdapter(MHD_Connection* Connection, std::string Method, std::string RawUrl, std::string Host,
                       Sys::TBytes Body);

  std::string GetMethod() override { return FMethod; }
  std::string GetUrl() override { return FRawUrl; }
  Sys::TBytes GetContent() override { return std::move(FBody); }
  std::string GetHost() override { return FHost; }
  void ReadHeaders(THttpHeaders& Headers) override;
  void SetContentLength(std::int64_t Length) override { FContentLength = Length; }
  void SetContentStream(Sys::TStream& Stream) override { FContentStream = &Stream; }
  void SetStatusCode(std::int32_t Code) override { FStatusCode = Code; }
  void SetStatusText(const std::string& Reason) override { FStatusText = Reason; }
  void SetHeader(const std::string& Name, const std::string& Value) override;
  void SetContentType(const std::string& ContentType) override { FContentType = ContentType; }
  // Queues the answer on the connection; raises EMhdResponseError when the daemon refuses.
  void SendResponse() override;

  // True once SendResponse queued the answer; the host sends one itself otherwise.
  [[nodiscard]] bool Sent() const noexcept { return FSent; }
  [[nodiscard]] std::int32_t StatusCode() const noexcept { return FStatusCode; }

 private:
  // A malloc'ed byte buffer, the form in which the daemon takes a body over.
  class TMallocBuffer {
   public:
    TMallocBuffer() = default;
    TMallocBuffer(TMallocBuffer&& Other) noexcept
        : FData(std::exchange(Other.FData, nullptr)),
          FSize(std::exchange(Other.FSize, 0)),
          FCapacity(std::exchange(Other.FCapacity, 0)) {}
    TMallocBuffer& operator=(TMallocBuffer&&) = delete;
    ~TMallocBuffer() { std::free(FData); }

    void Reserve(std::size_t Capacity);  // raises std::bad_alloc
    [[nodiscard]] std::uint8_t* Data() const noexcept { return FData; }
    [[nodiscard]] std::uint8_t* End() const noexcept { return FData + FSize; }
    [[nodiscard]] std::size_t Size() const noexcept { return FSize; }
    [[nodiscard]] std::size_t Free() const noexcept { return FCapacity - FSize; }
    // Counts N more bytes written at End(); grows the buffer when it became full.
    void Grow(std::size_t N);
    // The caller takes the buffer (to free with std::free).
    [[nodiscard]] std::uint8_t* Release() noexcept {
      FSize = FCapacity = 0;
      return std::exchange(FData, nullptr);
    }

   private:
    std::uint8_t* FData = nullptr;
    std::size_t FSize = 0;
    std::size_t FCapacity = 0;
  };

  [[nodiscard]] TMallocBuffer TakeBody();

  MHD_Connection* FConnection;  // borrowed, see class comment
  std::string FMethod;
  std::string FRawUrl;  // path and query exactly as on the request line
  std::string FHost;
  Sys::TBytes FBody;  // request body; handed over by GetContent
  std::int32_t FStatusCode = 200;
  std::string FStatusText;  // the daemon writes its own reason phrase
  std::vector<std::pair<std::string, std::string>> FHeaders;
  std::string FContentType;
  std::int64_t FContentLength = -1;        // declared by the pipeline; -1 none
  Sys::TStream* FContentStream = nullptr;  // borrowed body, valid during SendResponse
  bool FChunked = false;                   // the buffered body carries chunk framing
  bool FSent = false;
};

}  // namespace Tavik
