// What the client tests share: the demo model with service contracts of the tests' own
// (registered in the default model before it is first built), and a client aimed at a
// server.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "DemoServer.h"
#include "rest/server/Orvid.Client.h"
#include "platform/Sys.Streams.h"
#include "rest/model/Orvid.Service.Common.h"

namespace ClientTesting {

using TCustomerList = Sys::TList<Demo::TCustomer*>;

// Answered by scripted servers: no server implements it.
class ITestService {
 public:
  virtual ~ITestService() = default;
  virtual std::int32_t Add(std::int32_t A, std::int32_t B) = 0;        // GET: arguments in the query
  virtual std::string Echo(const std::string& Text) = 0;               // POST: {"Text": ...}
  virtual void Ping() = 0;                                             // POST without a body
  virtual Demo::TCustomer* Find(std::int32_t Id) = 0;                  // GET: one object, bare
  virtual void Store(Demo::TCustomer* Customer) = 0;                   // POST: the entity is the body
  virtual void Split(const std::string& Text, std::string& Head) = 0;  // POST: "Head" comes back
  virtual TCustomerList* Search(const std::string& City) = 0;          // GET: a list under "value"
};

SYS_PROXY_BEGIN(TTestServiceProxy, ITestService)
SYS_PROXY_METHOD(std::int32_t, Add, (std::int32_t, std::int32_t))
SYS_PROXY_METHOD(std::string, Echo, (const std::string&))
SYS_PROXY_METHOD(void, Ping, ())
SYS_PROXY_METHOD(Demo::TCustomer*, Find, (std::int32_t))
SYS_PROXY_METHOD(void, Store, (Demo::TCustomer*))
SYS_PROXY_METHOD(void, Split, (const std::string&, std::string&))
SYS_PROXY_METHOD(TCustomerList*, Search, (const std::string&))
SYS_PROXY_END()

// Served by the tests' own implementation: operations on the raw bytes of a request and an
// answer.
class IStreamService {
 public:
  virtual ~IStreamService() = default;
  virtual std::unique_ptr<Sys::TStream> Reverse(Sys::TStream* Body) = 0;  // POST: 204 when Body is empty
  virtual std::int32_t Length(Sys::TStream* Body) = 0;                    // POST: {"value": n}
  virtual std::unique_ptr<Sys::TStream> Missing() = 0;                    // GET: always 404
};

SYS_PROXY_BEGIN(TStreamServiceProxy, IStreamService)
SYS_PROXY_METHOD(std::unique_ptr<Sys::TStream>, Reverse, (Sys::TStream*))
SYS_PROXY_METHOD(std::int32_t, Length, (Sys::TStream*))
SYS_PROXY_METHOD(std::unique_ptr<Sys::TStream>, Missing, ())
SYS_PROXY_END()

class TStreamService : public Sys::TObject, public IStreamService {
  SYS_CLASS(TStreamService)
 public:
  std::unique_ptr<Sys::TStream> Reverse(Sys::TStream* Body) override {
    Sys::TBytesStream Copy;
    Copy.CopyFrom(*Body, 0);
    Sys::TBytes Bytes = Copy.TakeBytes();
    std::reverse(Bytes.begin(), Bytes.end());
    return std::make_unique<Sys::TBytesStream>(std::move(Bytes));
  }
  std::int32_t Length(Sys::TStream* Body) override { return static_cast<std::int32_t>(Body->Size()); }
  std::unique_ptr<Sys::TStream> Missing() override { throw Orvid::EOrvidHttpException(404, "Nothing here"); }
};

// Interfaces that GetServiceInterface refuses.
class INoGuid {
 public:
  virtual ~INoGuid() = default;
  virtual void Ping() = 0;
};
class INotAContract {
 public:
  virtual ~INotAContract() = default;
  virtual void Ping() = 0;
};
class INoProxy {
 public:
  virtual ~INoProxy() = default;
  virtual void Ping() = 0;
};

inline void RegisterClientSample() {
  static std::once_flag Once;
  std::call_once(Once, [] {
    RegisterDemoModelOnce();
    using namespace Orvid;
    Sys::RegisterInterface<ITestService>("Tests.Client.ITestService", "{6C1E2A57-0D3B-4F1E-9A61-2B7D0C4E8F10}")
        .Attr<ServiceContractAttribute>()
        .Method<&ITestService::Add>("Add", {"A", "B"})
        .Attr<HttpGetAttribute>()
        .Method<&ITestService::Echo>("Echo", {"Text"})
        .Method<&ITestService::Ping>("Ping")
        .Method<&ITestService::Find>("Find", {"Id"})
        .Attr<HttpGetAttribute>()
        .Method<&ITestService::Store>("Store", {"Customer"})
        .Method<&ITestService::Split>("Split", {"Text", Sys::Out("Head")})
        .Method<&ITestService::Search>("Search", {"City"})
        .Attr<HttpGetAttribute>()
        .Proxy<TTestServiceProxy>();
    Sys::RegisterInterface<IStreamService>("Tests.Client.IStreamService", "{F06AB32C-4662-41C6-AE60-7F0CF2BF7402}")
        .Attr<ServiceContractAttribute>()
        .Method<&IStreamService::Reverse>("Reverse", {"Body"})
        .Attr<HttpPostAttribute>()
        .Method<&IStreamService::Length>("Length", {"Body"})
        .Attr<HttpPostAttribute>()
        .Method<&IStreamService::Missing>("Missing")
        .Attr<HttpGetAttribute>()
        .Proxy<TStreamServiceProxy>();
    Sys::RegisterClass<TStreamService>("Tests.Client.TStreamService")
        .Attr<ServiceImplementationAttribute>()
        .Implements<IStreamService>();
    Sys::RegisterInterface<INoGuid>("Tests.Client.INoGuid")
        .Attr<ServiceContractAttribute>()
        .Method<&INoGuid::Ping>("Ping");
    Sys::RegisterInterface<INotAContract>("Tests.Client.INotAContract", "{1D0E6B2F-54A8-4C11-8E0B-6A93F1D27C44}")
        .Method<&INotAContract::Ping>("Ping");
    Sys::RegisterInterface<INoProxy>("Tests.Client.INoProxy", "{9B4F0E21-6C7D-4A38-B5E2-0F1A3C5D7E99}")
        .Attr<ServiceContractAttribute>()
        .Method<&INoProxy::Ping>("Ping");
  });
}

// A client of the default model aimed at Url.
inline std::unique_ptr<Orvid::TOrvidClient> ClientFor(const std::string& Url) {
  RegisterClientSample();
  auto Client = std::make_unique<Orvid::TOrvidClient>();
  Client->SetUri(Url);
  return Client;
}

}  // namespace ClientTesting
