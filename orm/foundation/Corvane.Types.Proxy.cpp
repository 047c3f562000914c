#include "orm/foundation/Corvane.Types.Proxy.h"

#include <mutex>
#include <set>

namespace Corvane {

namespace {
std::mutex ProxyTypesLock;
std::set<Sys::PTypeInfo>& ProxyTypes() {
  static std::set<Sys::PTypeInfo> Types;
  return Types;
}
}  // namespace

void AddProxyRecordType(Sys::PTypeInfo Type) {
  const std::lock_guard Guard(ProxyTypesLock);
  ProxyTypes().insert(Type);
}

bool IsProxyRecordType(Sys::PTypeInfo Type) noexcept {
  const std::lock_guard Guard(ProxyTypesLock);
  return ProxyTypes().contains(Type);
}

Sys::TObject* TProxyState::LoadNow() {
  // Dropped before the call returns, so a controller that fails leaves the proxy unloaded.
  std::shared_ptr<IProxyController> Controller = FController;
  Sys::TObject* Value = Controller->LoadProxyValue();
  if (Controller->ProxyInfo()->ProxyType() == TProxyType::List) FOwned.reset(Value);
  FController.reset();
  Controller->AfterLoad();
  return Value;
}

}  // namespace Corvane
