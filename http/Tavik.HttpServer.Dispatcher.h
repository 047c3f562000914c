// The entry point of every server host: keeps the registered modules with their
// base URIs, routes each request to the first module whose base-URI segments lead
// the request path, and answers 404 for no module and 500 for an escaped error.
#pragma once

#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "http/Tavik.HttpServer.Module.h"

namespace Tavik {

// One registration; owns its base URI and its module.
class THttpServerModuleInfo {
 public:
  THttpServerModuleInfo(std::unique_ptr<TUri> ABaseUri, std::unique_ptr<TBaseHttpServerModule> AModule)
      : FModule(std::move(AModule)), FBaseUri(std::move(ABaseUri)) {}
  TBaseHttpServerModule& Module() const noexcept { return *FModule; }
  const TUri& BaseUri() const noexcept { return *FBaseUri; }

 private:
  std::unique_ptr<TBaseHttpServerModule> FModule;
  std::unique_ptr<TUri> FBaseUri;
};

// Owned by its host. Registrations and LogEngine are set before serving; while
// serving, any number of host threads may call DispatchRequest at once.
class THttpDispatcher {
 public:
  THttpDispatcher() = default;
  THttpDispatcher(const THttpDispatcher&) = delete;
  THttpDispatcher& operator=(const THttpDispatcher&) = delete;
  virtual ~THttpDispatcher() = default;

  // Presets 400, routes, closes the response; an escaped error becomes a 500
  // text answer when nothing was sent yet.
  void DispatchRequest(THttpServerContext& Context);
  // Routing; a derived dispatcher may replace it.
  virtual void ProcessRequest(THttpServerContext& Context);
  // Asks the module a request is routed to whether it admits the request by its head
  // (TBaseHttpServerModule::AdmitRequest), before the host reads the body. A request that
  // reaches no module, whose URI does not parse, or whose module fails to judge it, is
  // admitted: its full handling answers it.
  [[nodiscard]] bool AdmitRequest(THttpServerContext& Context) noexcept;

  // The module gets the current log engine; the dispatcher takes ownership.
  void AddModule(std::unique_ptr<TUri> Uri, std::unique_ptr<TBaseHttpServerModule> Module);
  // Registers the module under a copy of its own base URI.
  void AddModule(std::unique_ptr<THttpServerModule> Module);
  void AddModule(std::string_view UriText, std::unique_ptr<TBaseHttpServerModule> Module);
  // The first registration whose base segments equal the leading segments of Uri
  // (ASCII case-insensitively); a base without segments matches everything.
  [[nodiscard]] TBaseHttpServerModule* FindModule(const TUri& Uri) const noexcept;

  [[nodiscard]] std::span<const std::unique_ptr<THttpServerModuleInfo>> ModulesInfo() const noexcept {
    return FModules;
  }
  const std::shared_ptr<ILogEngine>& LogEngine() const noexcept { return FLogger.LogEngine(); }
  // Modules added later receive it; earlier ones keep theirs.
  void SetLogEngine(std::shared_ptr<ILogEngine> Value) noexcept { FLogger.SetLogEngine(std::move(Value)); }
  // Whether a 500 answer names the exception's class and message (on by default).
  bool DetailedErrorResponse() const noexcept { return FDetailedErrorResponse; }
  void SetDetailedErrorResponse(bool Value) noexcept { FDetailedErrorResponse = Value; }

 private:
  void AnswerError(THttpServerContext& Context, std::string_view ClassName, std::string_view Message);

  std::vector<std::unique_ptr<THttpServerModuleInfo>> FModules;  // in registration order
  bool FDetailedErrorResponse = true;
  TLogger FLogger;
};

}  // namespace Tavik
