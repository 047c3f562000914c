// Compression middleware: gzip or deflate response bodies through zlib, chosen from the
// client's Accept-Encoding. The response's framing and the chunk writer stay with the
// server response; this unit only swaps in a compressing body writer.
#pragma once

#include <cstdint>
#include <memory>

#include "http/Tavik.Compression.Stream.h"
#include "http/Tavik.HttpServer.Module.h"

namespace Tavik {

class THttpServerResponse;

// The middleware interface with its threshold; it carries the middleware base so that
// it converts to IHttpServerMiddleware without a second copy of that interface.
class ICompressMiddleware : public THttpServerMiddleware {
 public:
  [[nodiscard]] virtual std::int32_t GetThreshold() const = 0;
  virtual void SetThreshold(std::int32_t Value) = 0;
};

enum class TCompressEncoding { Gzip, Deflate };

// Shared by every request of its module; per-request state lives in the writer and the
// header procedure it installs. Threshold is set before serving starts.
class TCompressMiddleware : public ICompressMiddleware {
 public:
  static constexpr std::int32_t DefaultThreshold = 1024;

  TCompressMiddleware() = default;

  // True when the body is worth compressing: no length or one of at least Threshold
  // bytes, not already encoded, and a status that may carry a body at all.
  [[nodiscard]] bool ShouldCompressBasedOnResponse(THttpServerResponse& Response) const;
  [[nodiscard]] std::int32_t GetThreshold() const override { return FThreshold; }
  void SetThreshold(std::int32_t Value) override { FThreshold = Value; }

 protected:
  void ProcessRequest(THttpServerContext& Context, const THttpServerProc& Next) override;

 private:
  std::int32_t FThreshold = DefaultThreshold;  // bytes; a known length below it passes through
};

}  // namespace Tavik
