/*
 * Routes each exchange to a registered module and turns escaped exceptions into an answer.
 * DispatchRequest is the outer frame: it calls ProcessRequest, which picks the module through
 * FindModule and runs its Execute, and it hands what escapes to AnswerError. Modules are searched
 * in the order added, without a lock, so registration has to be complete before requests arrive.
 */
#include "http/Tavik.HttpServer.Dispatcher.h"

#include <cxxabi.h>

#include "platform/Sys.Format.h"
#include "platform/Sys.Text.h"

namespace Tavik {
namespace {

// Whole segments are compared, so base "/api" matches "/API/users" but not "/apis". An empty base
// matches every request, so FindModule does not reach a module registered after it.
bool LeadingSegmentsMatch(const std::vector<std::string>& Base, const std::vector<std::string>& Request) noexcept {
  if (Request.size() < Base.size()) return false;
  for (size_t I = 0; I < Base.size(); ++I)
    if (!Sys::SameText(Base[I], Request[I])) return false;
  return true;
}

}  // namespace

void THttpDispatcher::AddModule(std::unique_ptr<TUri> Uri, std::unique_ptr<TBaseHttpServerModule> Module) {
  Sys::Assert(Uri && Module, "AddModule needs a base URI and a module");
  Module->SetLogEngine(FLogger.LogEngine());
  FModules.push_back(std::make_unique<THttpServerModuleInfo>(std::move(Uri), std::move(Module)));
}

void THttpDispatcher::AddModule(std::unique_ptr<THttpServerModule> Module) {
  Sys::Assert(Module != nullptr, "AddModule needs a module");
  // The URI is cloned before the move, because Module is null afterwards.
  std::unique_ptr<TUri> Uri = Module->BaseUri().Clone();
  AddModule(std::move(Uri), std::unique_ptr<TBaseHttpServerModule>(std::move(Module)));
}

void THttpDispatcher::AddModule(std::string_view UriText, std::unique_ptr<TBaseHttpServerModule> Module) {
  AddModule(std::make_unique<TUri>(UriText), std::move(Module));
}

TBaseHttpServerModule* THttpDispatcher::FindModule(const TUri& Uri) const noexcept {
  for (const auto& Info : FModules)
    if (LeadingSegmentsMatch(Info->BaseUri().Segments(), Uri.Segments())) return &Info->Module();
  return nullptr;
}

void THttpDispatcher::ProcessRequest(THttpServerContext& Context) {
  Context.Response().SetStatusCode(400);
  const TUri* Uri = nullptr;
  // Only the URI access is guarded here: the same exception type thrown later by a module escapes
  // to DispatchRequest and is answered as an error.
  try {
    Uri = &Context.Request().Uri();
  } catch (const UriBadFormatException&) {
    return;  // a request target or Host that makes no URI is the client's mistake: 400
  }
  TBaseHttpServerModule* Module = FindModule(*Uri);
  if (!Module) {
    Context.Response().SetStatusCode(404);
    return;
  }
  Module->Execute(Context);
}

bool THttpDispatcher::AdmitRequest(THttpServerContext& Context) noexcept {
  try {
    TBaseHttpServerModule* Module = FindModule(Context.Request().Uri());
    return Module == nullptr || Module->AdmitRequest(Context);
  } catch (...) {
    return true;
  }
}

void THttpDispatcher::DispatchRequest(THttpServerContext& Context) {
  try {
    Context.Response().SetStatusCode(400);
    ProcessRequest(Context);
    // Execute closes the response itself; this covers the paths that return before reaching a
    // module, such as 400 and 404.
    if (!Context.Response().Closed()) Context.Response().Close();
  } catch (const abi::__forced_unwind&) {
    throw;  // thread cancellation must unwind
  } catch (const std::exception& E) {
    AnswerError(Context, Sys::ExceptionClassName(E), E.what());
  } catch (...) {
    AnswerError(Context, "Exception", "Unknown exception");
  }
}

void THttpDispatcher::AnswerError(THttpServerContext& Context, std::string_view ClassName, std::string_view Message) {
  // A request stopped while it ran (its client left, or the host stops) fails where it
  // next writes or waits: that is no fault of the server's, and nobody reads its answer.
  const bool Stopped = Context.Request().StopToken().stop_requested();
  if (Stopped)
    FLogger.Log(Sys::Format("Request stopped: its client left or the server stops. %s: %s", ClassName, Message));
  else
    FLogger.Log(Sys::Format("Exception on process requesting. %s: %s", ClassName, Message));
  THttpServerResponse& Response = Context.Response();
  // Once the headers are sent the status can no longer change, so the response is only closed.
  // Otherwise the handler's headers are dropped before the error's own are set.
  if (!Response.HeadersSent()) {
    Response.Headers().Clear();
    Response.SetStatusCode(Stopped ? 503 : 500);
    Response.SetContentType("text/plain");
    Response.SetContentLength(0);
    Response.SetChunked(false);
    // For class "TError" and message "boom" the text is 39 bytes, and that length replaces the 0
    // set above. A stopped request keeps the empty 503.
    if (FDetailedErrorResponse && !Stopped) {
      const std::string Text = Sys::Format("Exception Class: %s \r\nMessage: %s", ClassName, Message);
      Response.SetContentLength(std::int64_t(Text.size()));
      Response.Content().WriteBuffer(Text.data(), std::int64_t(Text.size()));
    }
  }
  if (!Response.Closed()) Response.Close();
}

}  // namespace Tavik
