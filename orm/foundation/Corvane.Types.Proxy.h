// Declarations of lazily loaded associations: the proxy kinds, the description of one
// proxy and the controller that loads it. The object manager makes the controllers;
// the REST server's JSON layer implements them for its clients.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>

#include "platform/Sys.Rtti.h"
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
  [[nodiscard]] virtual std::string ClassName() const = 0;  // class that declares the member
  [[nodiscard]] virtual std::string MemberName() const = 0;
  [[nodiscard]] virtual Sys::Variant Key() const = 0;  // id of the owner (or of the target)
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

// The part of every proxy that does not depend on the target type: the controller that
// loads the value on first access. A proxy without a controller holds its value.
class TProxyState {
 public:
  [[nodiscard]] bool Loaded() const noexcept { return FController == nullptr; }
  [[nodiscard]] const std::shared_ptr<IProxyController>& Controller() const noexcept { return FController; }
  // Loads through the controller, which is then dropped; the loaded object. A loaded
  // list is owned by the proxy.
  [[nodiscard]] Sys::TObject* LoadNow();
  // The value loads through Value on first access; nullptr marks the value loaded.
  void SetController(std::shared_ptr<IProxyController> Value) noexcept { FController = std::move(Value); }
  // The proxy owns List, which its value holds, from now on; no load is pending.
  void AdoptList(Sys::TObject* List) noexcept {
    FOwned.reset(List);
    FController.reset();
  }

 protected:
  std::shared_ptr<IProxyController> FController;
  std::shared_ptr<Sys::TObject> FOwned;  // a loaded list, which the proxy owns
};

// Proxy records are registered with their one field "FValue"; the mapping reaches the
// state of the record types registered through RegisterProxy only.
void AddProxyRecordType(Sys::PTypeInfo Type);
[[nodiscard]] bool IsProxyRecordType(Sys::PTypeInfo Type) noexcept;

// A lazily loaded association to one entity, or to a list of entities (which the proxy
// then owns): T is the entity or list pointer type. The object
// manager sets a controller when it reads the owner; the first Get loads the target.
// The mapping reaches the state through the record's address, so TProxyState must stay
// the only base.
template <class T>
struct Proxy : TProxyState {
  static_assert(std::is_pointer_v<T>, "a proxy holds an entity pointer");
  T FValue{};

  T Get() {
    if (FController) FValue = static_cast<T>(LoadNow());
    return FValue;
  }
  // Not for lists, which the proxy loads and owns itself.
  void Set(T Value) {
    FValue = Value;
    FController.reset();
    FOwned.reset();
  }
  T operator->() { return Get(); }
};

// Registers Proxy<T> under QualifiedName, e.g. Sys::GenericTypeName("Shop.Proxy", {...}).
template <class T>
void RegisterProxy(std::string_view QualifiedName) {
  Sys::RegisterRecord<Proxy<T>>(QualifiedName).template Field<&Proxy<T>::FValue>("FValue");
  AddProxyRecordType(Sys::TypeInfo<Proxy<T>>());
}

}  // namespace Corvane
