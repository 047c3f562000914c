// The logger that forwards to one listener, and the monitor of a Method section.
#pragma once

#include <memory>

#include "tools/installer/Pelk.Log.Logger.h"

namespace Pelk {

// Made with std::make_shared (its sections hold it). One thread at a time.
class TLoggerImpl final : public IMutableLogger, public std::enable_shared_from_this<TLoggerImpl> {
 public:
  explicit TLoggerImpl(std::shared_ptr<ILogListener> AListener = nullptr) : FListener(std::move(AListener)) {}

  void Start() override;
  void Log(std::string_view S) override;
  void Log(std::string_view S, TLogArgs Args) override;
  std::shared_ptr<ILogMethodMonitor> Method(std::string_view S) override;
  std::shared_ptr<ILogMethodMonitor> Method(std::string_view S, TLogArgs Args) override;
  void Enter(std::string_view S) override;
  void Enter(std::string_view S, TLogArgs Args) override;
  void Leave() override;

  [[nodiscard]] std::shared_ptr<ILogListener> Listener() const override { return FListener; }
  void SetListener(std::shared_ptr<ILogListener> Value) override { FListener = std::move(Value); }

 private:
  std::shared_ptr<ILogListener> FListener;
};

// Ends its logger's section (Leave) when destroyed.
class TLogMethodMonitor final : public ILogMethodMonitor {
 public:
  explicit TLogMethodMonitor(std::shared_ptr<ILogger> ALogger) : FLogger(std::move(ALogger)) {}
  ~TLogMethodMonitor() override;
  TLogMethodMonitor(const TLogMethodMonitor&) = delete;
  TLogMethodMonitor& operator=(const TLogMethodMonitor&) = delete;

 private:
  std::shared_ptr<ILogger> FLogger;
};

}  // namespace Pelk
