// Creating an object of a class known only at run time, through the parameterless
// constructor its registration recorded. Number text lives in Trelk.SysUtils.
#pragma once

#include <memory>

#include "platform/Sys.Value.h"

namespace Trelk {

// Reference-counted (held as std::shared_ptr); implementations are stateless or
// otherwise safe to share between threads.
class IObjectFactory {
 public:
  virtual ~IObjectFactory() = default;
  // A new instance of AClass that the caller owns, or nullptr when it cannot be made.
  [[nodiscard]] virtual std::unique_ptr<Sys::TObject> CreateInstance(Sys::TClass AClass) = 0;
};

// The default factory. No state; any thread may call it.
class TObjectFactory : public IObjectFactory {
 public:
  [[nodiscard]] std::unique_ptr<Sys::TObject> CreateInstance(Sys::TClass AClass) override {
    return CreateInstanceWithRtti(AClass);
  }
  // The class's registered parameterless constructor; nullptr for a class without one
  // (abstract, or constructible only with arguments) and for nullptr. An exception of
  // the constructor passes to the caller.
  [[nodiscard]] static std::unique_ptr<Sys::TObject> CreateInstanceWithRtti(Sys::TClass AClass);
};

}  // namespace Trelk
