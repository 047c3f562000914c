// Messages of the mapping errors that need more than a template.
#include "orm/foundation/Corvane.Mapping.Exceptions.h"

#include "orm/core/Corvane.Mapping.Metadata.h"
#include "orm/foundation/Corvane.Global.Utils.h"

namespace Corvane {

// A null class gives empty text, so messages built on this leave the name blank.
std::string ClassNameOf(Sys::TClass AClass) { return AClass != nullptr ? AClass->Name() : std::string(); }

// Unlike ClassNameOf, a null class shows up here: mapping "Table" with no class reads: Cannot find
// mapping [Table] on class "nil".
EMappingNotFound::EMappingNotFound(std::string_view MappingName, Sys::TClass AClass)
    : EOPFBaseException(Sys::Format("Cannot find mapping [%s] on class %s.", MappingName,
                                    AClass != nullptr ? AClass->Name() : std::string("\"nil\""))) {}

EInvalidDiscriminatorValue::EInvalidDiscriminatorValue(const Sys::Variant& DiscrValue)
    : EOPFBaseException(Sys::Format("Invalid discriminator value: \"%s\".", Sys::VarToStr(DiscrValue))) {}

namespace {

// Runs while another error is being built, so a value that cannot be turned into text must not
// throw and replace that error.
std::string DatabaseValueText(const Sys::Variant& Value) {
  try {
    return TUtils::VariantToString(Value);
  } catch (const std::exception&) {
    return "(unavailable)";
  }
}

}  // namespace

// A null column leaves the column and attribute lines blank; FValue keeps the raw value even when
// its text is "(unavailable)".
EConvertFailBase::EConvertFailBase(std::string_view Lead, Sys::TClass Clazz, const TColumn* Column,
                                   const Sys::Variant& AValue)
    : EOPFBaseException(Sys::Format(
          "%sClass name: %s\r\nColumn name: %s\r\nAttribute name: %s\r\nDatabase value: %s", std::string(Lead) + "\r\n",
          ClassNameOf(Clazz), Column != nullptr ? Column->Name() : std::string(),
          Column != nullptr ? Column->MemberName() : std::string(), DatabaseValueText(AValue))),
      FClass(Clazz),
      FValue(AValue),
      FColumn(Column) {}

}  // namespace Corvane
