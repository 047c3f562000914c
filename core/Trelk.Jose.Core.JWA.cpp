// Algorithm names of JSON Web Signatures.
#include "core/Trelk.Jose.Core.JWA.h"

#include <array>

namespace Trelk {

namespace {
// Translates algorithms to names and back through one table. An enumerator's value is its index
// here, so the order must follow TJWAEnum: HS512 is 3 and reads Names[3].
constexpr std::array<std::string_view, 7> Names = {"none", "HS256", "HS384", "HS512", "RS256", "RS384", "RS512"};
}  // namespace

std::string_view TJWAEnumHelper::AsString(TJWAEnum Value) noexcept {
  const auto Index = static_cast<size_t>(Value);
  // A value outside the table gives an empty view.
  return Index < Names.size() ? Names[Index] : std::string_view();
}

void TJWAEnumHelper::SetAsString(TJWAEnum& Value, std::string_view Name) noexcept {
  for (size_t I = 0; I < Names.size(); ++I)
    if (Names[I] == Name) {
      Value = static_cast<TJWAEnum>(I);
      return;
    }
}

}  // namespace Trelk
