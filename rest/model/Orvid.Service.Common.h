// What an application uses to publish service operations: the attributes that mark
// contract interfaces, their methods and parameters, the registration call, the parameter
// set of one call, and the service errors. The model side (controllers, actions,
// parameter definitions) is Orvid.Model.Classes'.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Sys.Value.h"
#include "rest/model/Orvid.Sys.Exceptions.h"

namespace Orvid {

// On an interface: the interface is a service contract.
class ServiceContractAttribute : public Sys::TCustomAttribute {};

// On a class: the class implements a service contract.
class ServiceImplementationAttribute : public Sys::TCustomAttribute {};

// On an interface method: the HTTP method of its action.
class HttpMethodAttribute : public Sys::TCustomAttribute {
 public:
  [[nodiscard]] virtual std::string HttpMethod() const = 0;
};

class HttpGetAttribute : public HttpMethodAttribute {
 public:
  [[nodiscard]] std::string HttpMethod() const override { return "GET"; }
};

class HttpPutAttribute : public HttpMethodAttribute {
 public:
  [[nodiscard]] std::string HttpMethod() const override { return "PUT"; }
};

class HttpDeleteAttribute : public HttpMethodAttribute {
 public:
  [[nodiscard]] std::string HttpMethod() const override { return "DELETE"; }
};

class HttpPostAttribute : public HttpMethodAttribute {
 public:
  [[nodiscard]] std::string HttpMethod() const override { return "POST"; }
};

// On an interface: replaces the controller name; on a method: the action name.
class URIPathSegmentAttribute : public Sys::TCustomAttribute {
 public:
  explicit URIPathSegmentAttribute(std::string ASegment) : FSegment(std::move(ASegment)) {}
  [[nodiscard]] const std::string& Segment() const noexcept { return FSegment; }

 private:
  std::string FSegment;
};

// On a parameter: its default value.
class XDefaultAttribute : public Sys::TCustomAttribute {
 public:
  explicit XDefaultAttribute(bool AValue) : FValue(AValue) {}
  [[nodiscard]] const Sys::Variant& Value() const noexcept { return FValue; }

 private:
  Sys::Variant FValue;
};

// The named parameters of one operation call. Request processing implements it.
class IOrvidActionParams {
 public:
  virtual ~IOrvidActionParams() = default;
  [[nodiscard]] virtual Sys::TValue GetValue(std::string_view Name) const = 0;
  virtual void SetValue(std::string_view Name, const Sys::TValue& Value) = 0;
  [[nodiscard]] virtual bool HasValue(std::string_view Name) const = 0;
  [[nodiscard]] virtual std::vector<std::string> ParamNames() const = 0;
};

SYS_DECLARE_EXCEPTION(EOrvidServiceException, EOrvidException);
SYS_DECLARE_EXCEPTION_MSG(EOrvidInvalidServiceType, EOrvidServiceException,
                          "Cannot retrieve service client. Type \"%s\" is not an interface type.");
SYS_DECLARE_EXCEPTION_MSG(EOrvidServiceInterfaceWithoutGuid, EOrvidServiceException,
                          "Cannot retrieve service client. Interface type \"%s\" does not have a GUID.");

// Name a contract interface or an implementation class in the program. Reflection here
// knows every type registered with it, so these only document the intent.
inline void RegisterServiceType(Sys::PTypeInfo) noexcept {}
inline void RegisterServiceType(Sys::TClass) noexcept {}

}  // namespace Orvid
