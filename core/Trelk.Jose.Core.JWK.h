// JSON Web Key: a key object holding the raw key bytes (a shared secret, or a PEM public
// key for the RSA algorithms). The token verifier (Trelk.Jose.Builder) reads it.
#pragma once

#include "core/Trelk.Jose.Core.h"

namespace Trelk {

class TJWK : public TJOSEBase {
 public:
  explicit TJWK(TJOSEBytes AKey) : FKey(std::move(AKey)) {}
  [[nodiscard]] const TJOSEBytes& Key() const noexcept { return FKey; }

 private:
  TJOSEBytes FKey;  // the key bytes as given
};

}  // namespace Trelk
