// TBaseAutomapping: the contract of the mapping source that derives a class's mapping
// from naming conventions (Corvane.Mapping.AutoMapping). Every result is new metadata
// that the caller (the explorer) owns.
#pragma once

#include <memory>
#include <vector>

#include "orm/core/Corvane.Mapping.Metadata.h"

namespace Corvane {

class TMappingExplorer;

class TBaseAutomapping {
 public:
  // Borrows the explorer, which outlives it.
  explicit TBaseAutomapping(TMappingExplorer& Explorer) noexcept : FExplorer(Explorer) {}
  virtual ~TBaseAutomapping() = default;

  [[nodiscard]] virtual std::unique_ptr<TMetaTable> AutoGetTable(Sys::TClass Clazz) = 0;
  [[nodiscard]] virtual std::unique_ptr<TMetaId> AutoGetId(Sys::TClass Clazz) = 0;
  [[nodiscard]] virtual std::vector<std::unique_ptr<TColumn>> AutoGetColumnsFromMember(
      const Sys::TRttiMember& Member) = 0;
  [[nodiscard]] virtual std::unique_ptr<TAssociation> AutoGetAssociationByMember(const Sys::TRttiMember& Member) = 0;
  [[nodiscard]] virtual std::unique_ptr<TEnumeration> AutoGetEnumeration(const Sys::TRttiType& RttiType) = 0;
  [[nodiscard]] virtual std::unique_ptr<TSequence> AutoGetSequence(Sys::TClass Clazz) = 0;

 protected:
  [[nodiscard]] TMappingExplorer& Explorer() const noexcept { return FExplorer; }

 private:
  TMappingExplorer& FExplorer;
};

}  // namespace Corvane
