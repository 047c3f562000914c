// The default object factory over the reflection registry.
#include "core/Trelk.Rtti.ObjectFactory.h"

namespace Trelk {

std::unique_ptr<Sys::TObject> TObjectFactory::CreateInstanceWithRtti(Sys::TClass AClass) {
  return AClass ? AClass->CreateInstance() : nullptr;
}

}  // namespace Trelk
