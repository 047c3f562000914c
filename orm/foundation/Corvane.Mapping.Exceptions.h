// Errors of the mapping layer: wrong mapping attributes on an entity class, and database
// values that cannot be put into an object. Each builds its exact message itself.
#pragma once

#include <string>
#include <string_view>

#include "orm/core/Corvane.Exceptions.h"
#include "platform/Sys.Value.h"

namespace Corvane {

// A forward declaration is enough because only pointers to TColumn appear here; code that calls
// its members has to include the metadata header.
class TColumn;

// The class name of a class reference, for messages.
[[nodiscard]] std::string ClassNameOf(Sys::TClass AClass);

// The mapping name goes in square brackets, followed by the class that lacks it.
class EMappingNotFound : public EOPFBaseException {
  SYS_EXCEPTION_CLASS(EMappingNotFound, EOPFBaseException)
  // An empty class is named "nil" in double quotes.
  EMappingNotFound(std::string_view MappingName, Sys::TClass AClass);
};

// Plain placeholders are filled in argument order, so "TOrder" and "FCustomer" end the message
// with "on TOrder.FCustomer."
SYS_DECLARE_EXCEPTION_MSG(EInvalidAssociation, EOPFBaseException, "Invalid association attribute on %s.%s.");
// Constructors take the class name first; the message names the member or column first.
SYS_DECLARE_EXCEPTION_MSG(EColumnNotFound, EOPFBaseException, "Column \"%1:s\" not found on class \"%0:s\".");
// The indexes turn the arguments round: "TCustomer" and "FName" give: Property "FName" not found
// on class "TCustomer".
SYS_DECLARE_EXCEPTION_MSG(EPropertyNotFound, EOPFBaseException, "Property \"%1:s\" not found on class \"%0:s\".");
SYS_DECLARE_EXCEPTION_MSG(EColumnNotFoundForAttribute, EOPFBaseException,
                          "No column found on attribute/property \"%1:s\" of class \"%0:s\".");
SYS_DECLARE_EXCEPTION_MSG(
    EMultipleColumnsFoundForAttribute, EOPFBaseException,
    "Mixed Column, JoinColumn and/or ForeignJoinColumn used in member \"%1:s\" of class \"%0:s\".");
SYS_DECLARE_EXCEPTION_MSG(ETooManyJoinColumns, EOPFBaseException,
                          "Too many JoinColumn or ForeignJoinColumn attributes in member \"%1:s\" of class \"%0:s\".");
// Names the class alone, because no member is involved; its two neighbours above also need the
// member.
SYS_DECLARE_EXCEPTION_MSG(ETooManyPrimaryJoinColumns, EOPFBaseException,
                          "Too many PrimaryJoinColumn attributes in class \"%s\".");

// Takes the discriminator as a variant and quotes its text, so an empty text still shows as a pair
// of quotes.
class EInvalidDiscriminatorValue : public EOPFBaseException {
  SYS_EXCEPTION_CLASS(EInvalidDiscriminatorValue, EOPFBaseException)
  explicit EInvalidDiscriminatorValue(const Sys::Variant& DiscrValue);
};

SYS_DECLARE_EXCEPTION_MSG(EUnexpectedDiscriminatorType, EOPFBaseException, "Unexpected discriminator type: \"%s\"");
// The value that was read comes first, the enum type second.
SYS_DECLARE_EXCEPTION_MSG(EUnexpectedEnumValue, EOPFBaseException,
                          "Enum value \"%s\" read from DB is unexpected for enum type %s.");
// Here the column name is the first argument and the class the second, the reverse of the errors
// with indexed placeholders above. Swapped arguments would produce a well-formed but misleading
// message.
SYS_DECLARE_EXCEPTION_MSG(EInvalidUniqueColumnName, EOPFBaseException,
                          "Invalid column name \"%s\" defined in unique constraint on class %s.");
// Same argument order as the unique constraint error: referenced column, then class.
SYS_DECLARE_EXCEPTION_MSG(EInvalidReferencedColumnName, EOPFBaseException,
                          "Invalid referenced column name \"%s\" defined in join column on class %s.");
SYS_DECLARE_EXCEPTION_MSG(EUnexpectedFieldType, EOPFBaseException, "Unexpected field type: %s.");
SYS_DECLARE_EXCEPTION_MSG(EInvalidEntity, EOPFBaseException,
                          "Class %s is not a valid Entity. [Entity] attribute missing.");

// Errors whose message names a class given by reference.
#define CORVANE_DECLARE_CLASS_EXCEPTION(Name, Template)                                                  \
  class Name : public EOPFBaseException {                                                                \
    SYS_EXCEPTION_CLASS(Name, EOPFBaseException)                                                         \
    explicit Name(Sys::TClass AClass) : EOPFBaseException(Sys::Format(Template, ClassNameOf(AClass))) {} \
  }

// The template goes to Sys::Format with the class name as its one argument, so it must hold a
// single %s. A null class leaves a gap in the sentence instead of failing.
CORVANE_DECLARE_CLASS_EXCEPTION(EClassNotRegistered, "Class %s is not registered. Register it in the MappedEntities.");
CORVANE_DECLARE_CLASS_EXCEPTION(EInvalidIdType, "Invalid Id type for class %s");
CORVANE_DECLARE_CLASS_EXCEPTION(ECannotSetIdMissingFinder, "Cannot set id on entity of type %s: missing Finder object");

// Derives from EOPFBaseException, whereas EMappingInternalError below derives from
// EOPFInternalError, so choose the handler type accordingly.
CORVANE_DECLARE_INTERNAL_ERROR(EInvalidEnumMapping, EOPFBaseException);
CORVANE_DECLARE_INTERNAL_ERROR(EMappingInternalError, EOPFInternalError);

// The one argument is the enumeration's name; the adjacent literals join into a single template,
// which is why the second ends with a space.
SYS_DECLARE_EXCEPTION_MSG(
    EEnumerationNotMapped, EOPFBaseException,
    "Enumeration \"%s\" not mapped. Please use either [Enumeration] or [Automapping] attribute, or set AutoMappingMode "
    "to Full in global configuration");
// The member name comes first and the class second, as in the OrderBy error that follows.
SYS_DECLARE_EXCEPTION_MSG(EInvalidIdMemberName, EOPFBaseException,
                          "Invalid member name \"%s\" defined in Id attribute on class %s.");
SYS_DECLARE_EXCEPTION_MSG(EInvalidOrderByMemberName, EOPFBaseException,
                          "Invalid member name \"%s\" defined in OrderBy attribute on class %s.");

// A database value that could not be put into an object. Keeps the class, the value and
// the column (borrowed) for whoever handles it.
class EConvertFailBase : public EOPFBaseException {
  SYS_EXCEPTION_CLASS(EConvertFailBase, EOPFBaseException)
  [[nodiscard]] Sys::TClass EntityClass() const noexcept { return FClass; }
  // The reference points into the exception object, so copy the value if it is needed after the
  // handler ends.
  [[nodiscard]] const Sys::Variant& Value() const noexcept { return FValue; }
  // May be null, since the constructor accepts an error without a column; check before use. The
  // column must still exist when a handler follows the pointer.
  [[nodiscard]] const TColumn* Column() const noexcept { return FColumn; }

 protected:
  // Protected, so that only derived errors can be raised, each supplying its own lead sentence.
  // The constructor adds the line break after Lead, so Lead must not end with one.
  EConvertFailBase(std::string_view Lead, Sys::TClass Clazz, const TColumn* Column, const Sys::Variant& AValue);

 private:
  Sys::TClass FClass;
  // Held by value, so the exception does not depend on the lifetime of the variant passed in.
  Sys::Variant FValue;
  const TColumn* FColumn;  // not owned
};

// Differs from EDBToObjectConvertFail only in type and lead sentence; a handler for
// EConvertFailBase catches both and can read class, column and value from either.
class EIdValueConvertFail : public EConvertFailBase {
  SYS_EXCEPTION_CLASS(EIdValueConvertFail, EConvertFailBase)
  EIdValueConvertFail(Sys::TClass Clazz, const TColumn* Column, const Sys::Variant& AValue)
      : EConvertFailBase("Could not check/convert Id for null values. ", Clazz, Column, AValue) {}
};

class EDBToObjectConvertFail : public EConvertFailBase {
  SYS_EXCEPTION_CLASS(EDBToObjectConvertFail, EConvertFailBase)
  EDBToObjectConvertFail(Sys::TClass Clazz, const TColumn* Column, const Sys::Variant& AValue)
      : EConvertFailBase("Could not convert database value to object member. ", Clazz, Column, AValue) {}
};

// Class TCustomer with property "Extra" ends the message with "TCustomer.Extra"; a null class
// leaves ".Extra".
class EDynamicColumnNotSpecified : public EOPFBaseException {
  SYS_EXCEPTION_CLASS(EDynamicColumnNotSpecified, EOPFBaseException)
  EDynamicColumnNotSpecified(Sys::TClass Clazz, std::string_view PropName)
      : EOPFBaseException(Sys::Format("Column not specified in dynamic property %s.%s", ClassNameOf(Clazz), PropName)) {
  }
};

// Names the association member whose MappedBy is wrong, so class TOrder and "FItems" read as
// "TOrder.FItems member".
class EInvalidMappedByReference : public EOPFBaseException {
  SYS_EXCEPTION_CLASS(EInvalidMappedByReference, EOPFBaseException)
  EInvalidMappedByReference(Sys::TClass Clazz, std::string_view AttributeName)
      : EOPFBaseException(Sys::Format("Invalid MappedBy parameter in ManyValuedAssociation on %s.%s member",
                                      ClassNameOf(Clazz), AttributeName)) {}
};

// Version attribute errors name the declaring type and the member.
#define CORVANE_DECLARE_VERSION_EXCEPTION(ExceptionName, Tail)                                        \
  class ExceptionName : public EOPFBaseException {                                                    \
    SYS_EXCEPTION_CLASS(ExceptionName, EOPFBaseException)                                             \
    explicit ExceptionName(const Sys::TRttiMember& AMember)                                           \
        : EOPFBaseException(Sys::Format("Invalid Version attribute in class member \"%s.%s\". " Tail, \
                                        AMember.Parent() ? AMember.Parent()->Name() : std::string(),  \
                                        AMember.Name())) {}                                           \
  }

// Tail is joined to the template at compile time, so it must be a string literal, and a percent
// sign in it would be read as a placeholder. A member without a parent type is shown as
// ".FVersion".
CORVANE_DECLARE_VERSION_EXCEPTION(EVersionInDynamicProperty, "Dynamic properties are not supported.");
CORVANE_DECLARE_VERSION_EXCEPTION(EVersionInInheritedClass, "Only base class of hierarchy can have Version attribute.");
CORVANE_DECLARE_VERSION_EXCEPTION(EVersionDuplicated, "Class already has another Version attribute.");

}  // namespace Corvane
