// TAttributeStrategy: the mapping strategy that reads the mapping attributes of
// Corvane.Mapping.Attributes from the reflection layer. Join columns are resolved against
// the target's key columns through the explorer.
#pragma once

#include "orm/foundation/Corvane.Mapping.Strategy.h"

namespace Corvane {

// Declares the strategy that answers the explorer's questions about one class or member at a time
// from its attributes. It caches nothing: each call builds its result anew and passes ownership to
// the caller, which keeps it. Since loading join columns, ids and order entries calls back into
// the explorer, that explorer must cope with nested requests.
class TMappingExplorer;

class TAttributeStrategy final : public TMappingStrategy {
 public:
  // Borrows the explorer, which outlives it.
  explicit TAttributeStrategy(TMappingExplorer& Explorer) noexcept : FExplorer(Explorer) {}

  bool HasAutomapping(const Sys::TRttiType& RttiType) override;
  bool HasTransient(const Sys::TRttiMember& Member) override;
  std::unique_ptr<TAssociation> LoadAssociationByMember(const Sys::TRttiMember& Member) override;
  std::vector<std::unique_ptr<TColumn>> LoadColumnsFromMember(const Sys::TRttiMember& Member) override;
  std::string LoadDescription(const Sys::TRttiObject& Member) override;
  std::unique_ptr<TColumn> LoadDiscriminatorColumn(const Sys::TRttiType& RttiType) override;
  Sys::TValue LoadDiscriminatorValue(const Sys::TRttiType& RttiType) override;
  std::unique_ptr<TEnumeration> LoadEnumeration(const Sys::TRttiType& RttiType) override;
  std::unique_ptr<TMetaInheritance> LoadInheritance(const Sys::TRttiType& RttiType) override;
  std::unique_ptr<TMetaId> LoadMetaId(const Sys::TRttiType& RttiType) override;
  Sys::TValue LoadUnsavedValue(const Sys::TRttiType& RttiType) override;
  std::vector<std::unique_ptr<TColumn>> LoadPrimaryJoinColumns(const Sys::TRttiType& RttiType) override;
  std::unique_ptr<TSequence> LoadSequence(const Sys::TRttiType& RttiType) override;
  std::unique_ptr<TMetaTable> LoadTable(const Sys::TRttiType& RttiType) override;
  std::vector<TUniqueConstraint> LoadUniqueConstraints(const Sys::TRttiType& RttiType) override;
  std::vector<TDBIndex> LoadDBIndexes(const Sys::TRttiType& RttiType) override;
  std::string LoadForeignKeyName(const Sys::TRttiMember& Member) override;
  void LoadOrderBy(TAssociation& A) override;

 private:
  // Not owned. The constructor only binds the reference, so the explorer can create its strategy
  // while it is itself still being constructed; a call through it at that point would come too
  // early.
  TMappingExplorer& FExplorer;
};

}  // namespace Corvane
