// What running a service operation needs besides the request handler: the parameter set
// of one call, and the ownership walk that tells which objects of a call another object
// owns (and so must not be freed on their own). Binding, invoking and answering are the
// ORM-backed request handler's (Orvid.Server.Module).
#pragma once

#include <map>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "rest/model/Orvid.Service.Common.h"

namespace Orvid {

// The values of one call by parameter name, compared without regard to case (names are
// kept lower-cased). One per call, on the request's thread. Object values are borrowed:
// who frees them is the handler's clean-up.
class TOrvidActionParams final : public IOrvidActionParams {
 public:
  // Empty when no value is stored under Name.
  [[nodiscard]] Sys::TValue GetValue(std::string_view Name) const override;
  // Replaces an earlier value under the same name.
  void SetValue(std::string_view Name, const Sys::TValue& Value) override;
  [[nodiscard]] bool HasValue(std::string_view Name) const override;
  // The stored names, lower-cased, in alphabetical order.
  [[nodiscard]] std::vector<std::string> ParamNames() const override;

 private:
  std::map<std::string, Sys::TValue, std::less<>> FParams;  // by lower-cased name
};

// Every object that one of Roots owns, directly or through what it owns in turn: the
// object of an owning field (std::unique_ptr), the items of a list that owns its items.
// A root is in the result only when another root owns it. Objects of unregistered
// classes own nothing as far as the walk can tell.
[[nodiscard]] std::unordered_set<const Sys::TObject*> CollectOwnedObjects(std::span<Sys::TObject* const> Roots);

}  // namespace Orvid
