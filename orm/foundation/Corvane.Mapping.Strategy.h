// TMappingStrategy: the abstract source of mapping metadata that the mapping explorer
// asks for each class and member. The attribute-reading strategy of the ORM core
// (Corvane.Mapping.AttributeStrategy) implements it. Results are new objects the caller owns.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "orm/core/Corvane.Mapping.Metadata.h"

namespace Corvane {

class TMappingStrategy {
 public:
  virtual ~TMappingStrategy() = default;

  [[nodiscard]] virtual bool HasAutomapping(const Sys::TRttiType& RttiType) = 0;
  [[nodiscard]] virtual bool HasTransient(const Sys::TRttiMember& Member) = 0;
  [[nodiscard]] virtual std::unique_ptr<TAssociation> LoadAssociationByMember(const Sys::TRttiMember& Member) = 0;
  [[nodiscard]] virtual std::vector<std::unique_ptr<TColumn>> LoadColumnsFromMember(const Sys::TRttiMember& Member) = 0;
  [[nodiscard]] virtual std::string LoadDescription(const Sys::TRttiObject& Member) = 0;
  [[nodiscard]] virtual std::unique_ptr<TColumn> LoadDiscriminatorColumn(const Sys::TRttiType& RttiType) = 0;
  [[nodiscard]] virtual Sys::TValue LoadDiscriminatorValue(const Sys::TRttiType& RttiType) = 0;
  [[nodiscard]] virtual std::unique_ptr<TEnumeration> LoadEnumeration(const Sys::TRttiType& RttiType) = 0;
  [[nodiscard]] virtual std::unique_ptr<TMetaInheritance> LoadInheritance(const Sys::TRttiType& RttiType) = 0;
  [[nodiscard]] virtual std::unique_ptr<TMetaId> LoadMetaId(const Sys::TRttiType& RttiType) = 0;
  [[nodiscard]] virtual Sys::TValue LoadUnsavedValue(const Sys::TRttiType& RttiType) = 0;
  [[nodiscard]] virtual std::vector<std::unique_ptr<TColumn>> LoadPrimaryJoinColumns(
      const Sys::TRttiType& RttiType) = 0;
  [[nodiscard]] virtual std::unique_ptr<TSequence> LoadSequence(const Sys::TRttiType& RttiType) = 0;
  [[nodiscard]] virtual std::unique_ptr<TMetaTable> LoadTable(const Sys::TRttiType& RttiType) = 0;
  [[nodiscard]] virtual std::vector<TUniqueConstraint> LoadUniqueConstraints(const Sys::TRttiType& RttiType) = 0;
  [[nodiscard]] virtual std::vector<TDBIndex> LoadDBIndexes(const Sys::TRttiType& RttiType) = 0;
  [[nodiscard]] virtual std::string LoadForeignKeyName(const Sys::TRttiMember& Member) = 0;
  // Fills the association's ORDER BY entries.
  virtual void LoadOrderBy(TAssociation& A) = 0;
};

}  // namespace Corvane
