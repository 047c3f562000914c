// TAutomapping: derives a class's database mapping from naming conventions alone, for
// classes without mapping attributes. TCustomer maps to table CUSTOMER, FBirthDate to
// column BIRTH_DATE, FCustomer to CUSTOMER_ID, the member FID to the id.
#pragma once

#include <string>
#include <string_view>

#include "orm/core/Corvane.Mapping.AutomappingBase.h"

namespace Corvane {

class TAutomapping : public TBaseAutomapping {
 public:
  using TBaseAutomapping::TBaseAutomapping;

  [[nodiscard]] std::unique_ptr<TMetaTable> AutoGetTable(Sys::TClass Clazz) override;
  // Nullptr when the class has no member "FID".
  [[nodiscard]] std::unique_ptr<TMetaId> AutoGetId(Sys::TClass Clazz) override;
  [[nodiscard]] std::vector<std::unique_ptr<TColumn>> AutoGetColumnsFromMember(const Sys::TRttiMember& Member) override;
  [[nodiscard]] std::unique_ptr<TAssociation> AutoGetAssociationByMember(const Sys::TRttiMember& Member) override;
  [[nodiscard]] std::unique_ptr<TEnumeration> AutoGetEnumeration(const Sys::TRttiType& RttiType) override;
  [[nodiscard]] std::unique_ptr<TSequence> AutoGetSequence(Sys::TClass Clazz) override;

  // The naming conventions: OrderItem -> ORDER_ITEM, address2 -> ADDRESS_2, a leading T of
  // a class name and F of a field name dropped.
  [[nodiscard]] static std::string CamelCaseToSqlName(std::string_view Name);
  [[nodiscard]] static std::string ClassNameToSql(std::string_view Name);
  [[nodiscard]] static std::string FieldNameToSql(std::string_view Name);

 private:
  [[nodiscard]] bool IsValidMember(const Sys::TRttiMember& Member) const;
};

}  // namespace Corvane
