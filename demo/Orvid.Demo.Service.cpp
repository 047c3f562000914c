/*
 * Implements the checked addition of the demo contract and registers contract and class with their
 * HTTP verbs.
 */
#include "Orvid.Demo.Service.h"

#include <mutex>

#include "rest/model/Orvid.Service.Common.h"

namespace Demo {

std::int32_t TDemoService::Add(std::int32_t A, std::int32_t B) {
  std::int32_t Sum = 0;
  // Signed overflow is undefined in C++, so the sum is checked: 2147483647 + 1 answers status 400.
  if (__builtin_add_overflow(A, B, &Sum))
    throw Orvid::EOrvidHttpException(400, "The sum does not fit a 32-bit integer");
  return Sum;
}

void RegisterDemoService() {
  static std::once_flag Once;
  // Repeated or concurrent calls register the types once.
  std::call_once(Once, [] {
    using namespace Orvid;
    // Parameter names are given in the order of the method's arguments.
    Sys::RegisterInterface<IDemoService>("Demo.IDemoService")
        .Attr<ServiceContractAttribute>()
        .Method<&IDemoService::Add>("Add", {"A", "B"})
        .Attr<HttpGetAttribute>()
        .Method<&IDemoService::Echo>("Echo", {"Text"})
        .Attr<HttpPostAttribute>()
        .Method<&IDemoService::Ping>("Ping")
        .Attr<HttpPostAttribute>();
    Sys::RegisterClass<TDemoService>("Demo.TDemoService")
        .Attr<ServiceImplementationAttribute>()
        .Implements<IDemoService>();
  });
}

}  // namespace Demo
