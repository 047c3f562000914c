// Name records for criteria: one property or one association of an entity class, so
// code can name them once and reuse the name in conditions, projections and aliases.
#pragma once

#include <string>
#include <utility>

namespace Corvane {

class TDictionaryAttribute {
 public:
  explicit TDictionaryAttribute(std::string APropName) : FPropName(std::move(APropName)) {}
  [[nodiscard]] const std::string& PropName() const noexcept { return FPropName; }

 private:
  std::string FPropName;
};

class TDictionaryAssociation {
 public:
  explicit TDictionaryAssociation(std::string AAssociationName) : FAssociationName(std::move(AAssociationName)) {}
  [[nodiscard]] const std::string& AssociationName() const noexcept { return FAssociationName; }

 private:
  std::string FAssociationName;
};

}  // namespace Corvane
