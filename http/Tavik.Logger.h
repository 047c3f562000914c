// Logging front of the server side: forwards each message to an optional sink
// that the application plugs in, and does nothing without one.
#pragma once

#include <cstdio>
#include <memory>
#include <mutex>
#include <string_view>

namespace Tavik {

// A sink shared by several threads must be thread-safe itself.
class ILogEngine {
 public:
  virtual ~ILogEngine() = default;
  virtual void Log(std::string_view Msg) = 0;
};

// A sink that writes each message as one line to a C stream (stderr for a console
// program). Thread-safe: lines of several threads never interleave. Borrows the stream,
// which must stay open while the sink is in use.
class TFileLogEngine final : public ILogEngine {
 public:
  explicit TFileLogEngine(std::FILE* Stream) noexcept : FStream(Stream) {}
  void Log(std::string_view Msg) override;

 private:
  std::FILE* FStream;  // borrowed
  std::mutex FLock;    // one line at a time
};

// Takes no lock; adds no level, time stamp or formatting.
class TLogger {
 public:
  const std::shared_ptr<ILogEngine>& LogEngine() const noexcept { return FLogEngine; }
  void SetLogEngine(std::shared_ptr<ILogEngine> Value) noexcept { FLogEngine = std::move(Value); }
  void Log(std::string_view Msg) const {
    if (FLogEngine) FLogEngine->Log(Msg);
  }

 private:
  std::shared_ptr<ILogEngine> FLogEngine;  // none by default
};

}  // namespace Tavik
