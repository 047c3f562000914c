// Declarations of lazily loaded associations: the proxy kinds, the description of one
// proxy and the controller that loads it. The object manager makes the controllers;
// the REST server's JSON layer implements them for its clients.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/Sys.Variant.h"

namespace Sys {
class TObject;
}

namespace Corvane {

// A lazy association to one object, or to a list of objects.
enum class TProxyType : std::uint8_t { Single, List };

// What a proxy points at.
class IProxyInfo {
 public:
  virtual ~IProxyInfo() = default;
  [[nodiscard]] virtual TProxyType ProxyType() const = 0;
  [[nodiscard]] virtual std::string ClassName() const = 0;   // class that declares the member
  [[nodiscard]] virtual std::string MemberName() const = 0;
  [[nodiscard]] virtual Sys::Variant Key() const = 0;        // id of the owner (or of the target)
};

// Loads the value of one proxy.
class IProxyController {
 public:
  virtual ~IProxyController() = default;
  // The loaded object or list; owned as the mapping of the member says.
  [[nodiscard]] virtual Sys::TObject* LoadProxyValue() = 0;
  [[nodiscard]] virtual std::shared_ptr<IProxyInfo> ProxyInfo() = 0;
  virtual void AfterLoad() = 0;
};

class IProxyControllerEx : public IProxyController {
 public:
  // True once the value has been loaded through this controller.
  [[nodiscard]] virtual bool IsLoaded() const = 0;
};

}  // namespace Corvane
