// The process-wide run-time type helper: member lookup and access, attributes, the real
// type behind nullable and proxy wrapper records, the element type of generic list
// classes and the parsing of generic type names. Reflection itself is Sys.Rtti's.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/Sys.Value.h"

namespace Trelk {

enum class TMemberKind : std::uint8_t { Field, Prop };

// Class reference of a custom-attribute class.
using TCustomAttributeClass = Sys::TClass;

SYS_DECLARE_EXCEPTION(ERttiUtilsException, Sys::Exception);
SYS_DECLARE_EXCEPTION_MSG(ERttiMemberNotFound, ERttiUtilsException, "Member \"%s\" not found on class \"%s\".");
SYS_DECLARE_EXCEPTION(ERttiMemberNotFieldOrProperty, ERttiUtilsException);
SYS_DECLARE_EXCEPTION_MSG(ECannotGetSurroundedType, ERttiUtilsException,
                          "Cannot get surrounded type of type \"%0:s\". Type \"%0:s\" must be a generic type.");

// Shared by every thread; holds nothing mutable after creation. The descriptors it hands
// out belong to the reflection registry and live as long as the program.
class TRttiUtils {
 public:
  // Created on first use; first use from two threads at once is safe.
  [[nodiscard]] static TRttiUtils& GetInstance();

  TRttiUtils(const TRttiUtils&) = delete;
  TRttiUtils& operator=(const TRttiUtils&) = delete;

  [[nodiscard]] const Sys::TRttiType* GetType(Sys::TClass Clazz) const { return FContext.GetType(Clazz); }

  // A field of that name (inherited ones included) or else a property; nullptr when
  // neither exists.
  [[nodiscard]] const Sys::TRttiMember* FindMember(Sys::TClass Clazz, std::string_view MemberName) const;
  // As FindMember; ERttiMemberNotFound when there is none.
  [[nodiscard]] const Sys::TRttiMember& GetMember(Sys::TClass Clazz, std::string_view MemberName) const;
  [[nodiscard]] TMemberKind GetMemberKind(const Sys::TRttiMember& Member) const;
  [[nodiscard]] const Sys::TRttiType* GetMemberRttiType(const Sys::TRttiMember& Member) const;
  // Instance is the object, or a pointer to the record that holds the member.
  [[nodiscard]] Sys::TValue GetValue(const Sys::TRttiMember& Member, const Sys::TObject* Instance) const;
  [[nodiscard]] Sys::TValue GetValue(const Sys::TRttiMember& Member, const void* Instance) const;
  void SetValue(const Sys::TRttiMember& Member, Sys::TObject* Instance, const Sys::TValue& Value) const;
  void SetValue(const Sys::TRttiMember& Member, void* Instance, const Sys::TValue& Value) const;

  // The first attribute of ARttiObj whose class is AAttributeClass or inherits from it.
  [[nodiscard]] Sys::TCustomAttribute* GetAttribute(const Sys::TRttiObject& ARttiObj,
                                                    TCustomAttributeClass AAttributeClass) const;
  template <class T>
  [[nodiscard]] bool TryGetAttribute(const Sys::TRttiObject& ARttiObj, T*& Attr) const {
    Attr = ARttiObj.GetAttribute<T>();
    return Attr != nullptr;
  }

  [[nodiscard]] bool IsString(const Sys::TValue& AValue) const noexcept;
  // A record whose qualified name contains "Nullable" / whose simple name contains "Proxy".
  [[nodiscard]] bool IsNullable(const Sys::TRttiType* RttiType) const noexcept;
  [[nodiscard]] bool IsProxy(const Sys::TRttiType* RttiType) const noexcept;
  // The type behind any depth of nullable and proxy wrappers (their field "FValue"); a
  // wrapper without that field is its own real type.
  [[nodiscard]] const Sys::TRttiType* GetRealType(const Sys::TRttiType* RttiType) const noexcept;

  // The element type of the first TList<X> or TObjectList<X> in the class's ancestry;
  // nullptr when the registry knows no X. ECannotGetSurroundedType when there is none;
  // Sys::EInvalidCast when the walk reaches a type that is no class.
  [[nodiscard]] const Sys::TRttiType* GetSurroundedType(const Sys::TRttiType* RttiType) const;
  // ERttiUtilsException "Invalid surrounded type" when the element is not a class (or unknown).
  [[nodiscard]] Sys::TClass GetSurroundedClass(Sys::TClass ListClass) const;

  // Top-level argument texts of a generic name: "TDictionary<System.string,TList<U.T>>"
  // gives "System.string" and "TList<U.T>". No blanks are trimmed.
  [[nodiscard]] std::vector<std::string> ExtractGenericParameters(std::string_view TypeName) const;
  // The class's own name when it holds "<", else its parent's.
  [[nodiscard]] std::vector<std::string> ExtractGenericParameters(Sys::TClass Clazz) const;
  // The argument types looked up by qualified name; nullptr entries for unknown names.
  [[nodiscard]] std::vector<const Sys::TRttiType*> ExtractGenericTypes(std::string_view TypeName) const;
  [[nodiscard]] std::vector<const Sys::TRttiType*> ExtractGenericTypes(Sys::TClass Clazz) const;
  // Whether the type or an ancestor has a name starting with Name (qualified names when
  // Name holds a ".", simple names otherwise).
  [[nodiscard]] bool IsGenericOf(const Sys::TRttiType* RttiType, std::string_view Name) const;
  [[nodiscard]] bool IsGenericOf(const Sys::TRttiType* RttiType, Sys::TClass TargetClass) const;
  // Whether the class or an ancestor is an instance of TargetClass's generic class.
  [[nodiscard]] bool IsGenericOf(Sys::TClass InspectedClass, Sys::TClass TargetClass) const;
  // Replaces the first occurrence, anywhere in the name, of the text of argument
  // AParamIndex; an index outside the arguments leaves the name unchanged.
  [[nodiscard]] std::string ReplaceGenericParam(std::string_view ATypeName, int AParamIndex,
                                                std::string_view AParamTypeName) const;

 private:
  TRttiUtils() = default;

  [[nodiscard]] static std::string GenericTypePrefix(std::string_view Name);
  [[nodiscard]] static Sys::TClass ReachGenericClass(Sys::TClass Clazz) noexcept;

  Sys::TRttiContext FContext;
};

}  // namespace Trelk
