// The mapping metadata of the ORM core: what a class's table, id, columns, associations,
// enumerations and sequences are. Built by the mapping strategies and automatic mapping,
// owned by TMappingExplorer, read by the SQL generators, the select command and the
// REST model builder. Immutable once the explorer hands it out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orm/core/Corvane.Mapping.Attributes.h"
#include "orm/foundation/Corvane.Id.IdentifierGenerator.h"
#include "platform/Sys.FieldType.h"
#include "platform/Sys.Value.h"

namespace Corvane {

enum class TMemberKind : std::uint8_t { Field, Prop };

// Wrapper records are recognised by name: a record whose qualified name holds "Nullable"
// is a nullable value, one whose simple name holds "Proxy" a lazy proxy; both keep the
// wrapped value in the field "FValue".
[[nodiscard]] bool IsNullableType(const Sys::TRttiType* Type) noexcept;
[[nodiscard]] bool IsProxyType(const Sys::TRttiType* Type) noexcept;
// A container of dynamic properties (a record or class whose simple name holds
// "DynamicProperties"); the mapping treats it as an ordinary member, callers that cannot
// carry one (replication) refuse it.
[[nodiscard]] bool IsDynamicPropertiesType(const Sys::TRttiType* Type) noexcept;
// The type with every nullable and proxy wrapper removed.
[[nodiscard]] const Sys::TRttiType* RealTypeOf(const Sys::TRttiType* Type) noexcept;
// The declared type of a field or property; nullptr for any other member.
[[nodiscard]] const Sys::TRttiType* MemberTypeOf(const Sys::TRttiMember& Member) noexcept;
// The real type of a member being mapped. A member of a type never registered (also one
// wrapped in a nullable or a proxy) raises EUnexpectedFieldType naming the member.
[[nodiscard]] const Sys::TRttiType& MappedRealType(const Sys::TRttiMember& Member);
// The element class of a registered list class of objects; nullptr for anything else.
[[nodiscard]] Sys::TClass ListElementClass(const Sys::TRttiType* Type) noexcept;
// A member of a class by name (ASCII case-insensitive, inherited members included): the
// field first, then the property; nullptr when neither exists.
[[nodiscard]] const Sys::TRttiMember* FindMember(Sys::TClass Clazz, std::string_view Name) noexcept;

// Member values as the explorer hands them out keep their nullable and proxy records.
// UnwrapMemberValue gives what the records wrap, or an empty value for a nullable without
// a value. WrapMemberValue gives the value of a member declared as Type that holds Real:
// Real wrapped in the records Type declares (an empty Real gives a nullable without a
// value); a proxy record that can own a list takes the list over and reports it to
// OnListAdopted. A wrapper record without its fields raises EArgumentException.
[[nodiscard]] Sys::TValue UnwrapMemberValue(Sys::TValue Value);
[[nodiscard]] Sys::TValue WrapMemberValue(const Sys::TRttiType* Type, const Sys::TValue& Real,
                                          const std::function<void(Sys::TObject*)>& OnListAdopted = {});

// The ORM's cached facts of one mapped member (field or property). Borrows the member.
class TRttiOptimization {
 public:
  explicit TRttiOptimization(const Sys::TRttiMember& Member);

  [[nodiscard]] const Sys::TRttiMember& Member() const noexcept { return *FMember; }
  [[nodiscard]] const std::string& GetMemberName() const noexcept { return FMember->Name(); }
  [[nodiscard]] TMemberKind GetMemberKind() const noexcept { return FKind; }
  [[nodiscard]] const Sys::TRttiType* GetMemberType() const noexcept { return FMemberType; }
  // The declared type with nullable and proxy wrappers removed.
  [[nodiscard]] const Sys::TRttiType* GetRealType() const noexcept { return FRealType; }
  // The class of the real type, or nullptr for a value member.
  [[nodiscard]] Sys::TClass GetMemberClass() const noexcept;
  // The element class of a list member, or nullptr.
  [[nodiscard]] Sys::TClass GetSurroundedClass() const noexcept { return ListElementClass(FRealType); }
  [[nodiscard]] bool GetIsProxy() const noexcept { return IsProxyType(FMemberType); }
  [[nodiscard]] bool GetIsNullable() const noexcept { return IsNullableType(FMemberType); }
  // The class that declares the member.
  [[nodiscard]] Sys::TClass DeclaringClass() const noexcept;

  // The member's value as declared (a nullable or proxy record stays wrapped).
  [[nodiscard]] Sys::TValue GetValue(const Sys::TObject* Instance) const;
  void SetValue(Sys::TObject* Instance, const Sys::TValue& Value) const;

  // The built-in scalar type a field member holds, for moving values between the field
  // and a Variant without a TValue; None for properties and every other type.
  enum class TDirectKind : std::uint8_t {
    None,
    Boolean,
    ShortInt,
    Byte,
    SmallInt,
    Word,
    Integer,
    Cardinal,
    Int64,
    UInt64,
    Single,
    Double,
    Currency,
    DateTime,
    Date,
    Time,
    String
  };
  [[nodiscard]] TDirectKind GetDirectKind() const noexcept { return FDirectKind; }
  // The field's storage in Instance; only for a member whose direct kind is not None.
  [[nodiscard]] void* FieldAddress(Sys::TObject* Instance) const noexcept {
    return static_cast<const Sys::TRttiField*>(FMember)->FieldAddress(Instance);
  }
  [[nodiscard]] const void* FieldAddress(const Sys::TObject* Instance) const noexcept {
    return static_cast<const Sys::TRttiField*>(FMember)->FieldAddress(Instance);
  }
  // How far the field lies from the start of Instance: the same for every object of the
  // same most-derived class, so that code filling many objects of one class asks once and
  // then finds the field with FieldAt.
  [[nodiscard]] std::ptrdiff_t FieldOffset(const Sys::TObject* Instance) const noexcept {
    return static_cast<const char*>(FieldAddress(Instance)) - reinterpret_cast<const char*>(Instance);
  }
  [[nodiscard]] static void* FieldAt(Sys::TObject* Instance, std::ptrdiff_t Offset) noexcept {
    return reinterpret_cast<char*>(Instance) + Offset;
  }
  [[nodiscard]] static const void* FieldAt(const Sys::TObject* Instance, std::ptrdiff_t Offset) noexcept {
    return reinterpret_cast<const char*>(Instance) + Offset;
  }
  // The database value of a field of that kind stored at Address (aligned for its type),
  // as TUtils::ValueToVariant gives it for the field's TValue.
  [[nodiscard]] static Sys::Variant DirectDbValue(const void* Address, TDirectKind Kind);
  // The integer stored at Address for the kinds whose DirectDbValue is an integer Variant
  // of up to 64 signed bits (the integer kinds but UInt64); nothing for the others.
  [[nodiscard]] static std::optional<std::int64_t> DirectInteger(const void* Address, TDirectKind Kind) noexcept;
  // The bytes a field of that kind takes; 0 for None and String.
  [[nodiscard]] static std::size_t DirectSize(TDirectKind Kind) noexcept;

  [[nodiscard]] std::unique_ptr<TRttiOptimization> Clone() const { return std::make_unique<TRttiOptimization>(*this); }

 private:
  const Sys::TRttiMember* FMember;
  TMemberKind FKind;
  const Sys::TRttiType* FMemberType;
  const Sys::TRttiType* FRealType;
  TDirectKind FDirectKind = TDirectKind::None;
};

// A mapped column. Join columns point at the key column of the other table.
class TColumn {
 public:
  TColumn() = default;
  TColumn(const TColumn& Other);
  TColumn& operator=(const TColumn&) = delete;

  [[nodiscard]] const std::string& Name() const noexcept { return FName; }
  void SetName(std::string Value) { FName = std::move(Value); }
  [[nodiscard]] TColumnProps Properties() const noexcept { return FProperties; }
  void SetProperties(TColumnProps Value) noexcept { FProperties = Value; }
  [[nodiscard]] bool IsRequired() const noexcept { return FProperties.Contains(TColumnProp::Required); }
  void SetRequired(bool Value) noexcept {
    Value ? FProperties.Include(TColumnProp::Required) : FProperties.Exclude(TColumnProp::Required);
  }
  [[nodiscard]] Sys::TFieldType FieldType() const noexcept { return FFieldType; }
  void SetFieldType(Sys::TFieldType Value) noexcept { FFieldType = Value; }
  [[nodiscard]] std::int32_t Length() const noexcept { return FLength; }
  void SetLength(std::int32_t Value) noexcept { FLength = Value; }
  [[nodiscard]] std::int32_t Precision() const noexcept { return FPrecision; }
  void SetPrecision(std::int32_t Value) noexcept { FPrecision = Value; }
  [[nodiscard]] std::int32_t Scale() const noexcept { return FScale; }
  void SetScale(std::int32_t Value) noexcept { FScale = Value; }
  // Copies field type, length, precision and scale from another column.
  void CopyTypeFrom(const TColumn& Other) noexcept;

  // The entity class whose member this column maps.
  [[nodiscard]] Sys::TClass DeclaringClass() const noexcept { return FDeclaringClass; }
  void SetDeclaringClass(Sys::TClass Value) noexcept { FDeclaringClass = Value; }
  // For a join column: the class whose key it holds; nullptr for a plain column.
  [[nodiscard]] Sys::TClass ForeignClass() const noexcept { return FForeignClass; }
  void SetForeignClass(Sys::TClass Value) noexcept { FForeignClass = Value; }
  // The key column of the other table this join column points at (borrowed).
  [[nodiscard]] const TColumn* ReferencedColumn() const noexcept { return FReferencedColumn; }
  void SetReferencedColumn(const TColumn* Value) noexcept { FReferencedColumn = Value; }
  // True when the column lies in the table of a list's elements (the detail side).
  [[nodiscard]] bool IsDetailTable() const noexcept { return FIsDetailTable; }
  void SetIsDetailTable(bool Value) noexcept { FIsDetailTable = Value; }
  // For a detail-side column: the element class whose table holds it.
  [[nodiscard]] Sys::TClass DetailClass() const noexcept { return FDetailClass; }
  void SetDetailClass(Sys::TClass Value) noexcept { FDetailClass = Value; }
  // True for a foreign-key column made by convention (automatic mapping).
  [[nodiscard]] bool IsGeneratedForeignKey() const noexcept { return FGeneratedForeignKey; }
  void SetGeneratedForeignKey(bool Value) noexcept { FGeneratedForeignKey = Value; }
  // Selection: a join column is left out of the plain select list unless ForceSelect;
  // NoSelect keeps any column out of it.
  [[nodiscard]] bool ForceSelect() const noexcept { return FForceSelect; }
  void SetForceSelect(bool Value) noexcept { FForceSelect = Value; }
  [[nodiscard]] bool NoSelect() const noexcept { return FNoSelect; }
  void SetNoSelect(bool Value) noexcept { FNoSelect = Value; }
  // True for the discriminator column of a single-table hierarchy (no member).
  [[nodiscard]] bool IsDiscriminator() const noexcept { return FIsDiscriminator; }
  void SetIsDiscriminator(bool Value) noexcept { FIsDiscriminator = Value; }

  // The member this column maps; nullptr for the discriminator column.
  [[nodiscard]] const TRttiOptimization* Optimization() const noexcept { return FOptimization.get(); }
  void SetOptimization(const TRttiOptimization& Value) { FOptimization = Value.Clone(); }
  [[nodiscard]] std::string MemberName() const {
    return FOptimization ? FOptimization->GetMemberName() : std::string();
  }

  [[nodiscard]] std::unique_ptr<TColumn> Clone() const { return std::make_unique<TColumn>(*this); }

 private:
  std::string FName;
  TColumnProps FProperties;
  Sys::TFieldType FFieldType = Sys::ftUnknown;
  std::int32_t FLength = 0;     // characters of text columns
  std::int32_t FPrecision = 0;  // digits of decimal columns
  std::int32_t FScale = 0;
  Sys::TClass FDeclaringClass = nullptr;
  Sys::TClass FForeignClass = nullptr;
  const TColumn* FReferencedColumn = nullptr;
  bool FIsDetailTable = false;
  Sys::TClass FDetailClass = nullptr;
  bool FGeneratedForeignKey = false;
  bool FForceSelect = false;
  bool FNoSelect = false;
  bool FIsDiscriminator = false;
  std::unique_ptr<TRttiOptimization> FOptimization;
};

class TAssociation;

// One ORDER BY entry of a list association: a column of the element class (or of an
// entity reached through AssociationChain), ascending unless Descending.
struct TOrderByInfo {
  const TColumn* Column = nullptr;
  bool Descending = false;
  std::vector<const TAssociation*> AssociationChain;
};

enum class TAssociationKind : std::uint8_t { SingleValued, ManyValued };

// A mapped association: a reference to one entity, or a list of entities.
class TAssociation {
 public:
  [[nodiscard]] const std::string& MemberName() const noexcept { return FMemberName; }
  void SetMemberName(std::string Value) { FMemberName = std::move(Value); }
  [[nodiscard]] Sys::TClass TargetClass() const noexcept { return FTargetClass; }
  void SetTargetClass(Sys::TClass Value) noexcept { FTargetClass = Value; }
  [[nodiscard]] TAssociationKind Kind() const noexcept { return FKind; }
  [[nodiscard]] bool IsManyValued() const noexcept { return FKind == TAssociationKind::ManyValued; }
  void SetKind(TAssociationKind Value) noexcept { FKind = Value; }
  [[nodiscard]] TCascadeTypes Cascade() const noexcept { return FCascade; }
  void SetCascade(TCascadeTypes Value) noexcept { FCascade = Value; }
  [[nodiscard]] bool Lazy() const noexcept { return FLazy; }
  void SetLazy(bool Value) noexcept { FLazy = Value; }
  [[nodiscard]] bool Required() const noexcept { return FRequired; }
  void SetRequired(bool Value) noexcept { FRequired = Value; }
  // The member of the element class whose columns a list shares, or "".
  [[nodiscard]] const std::string& MappedBy() const noexcept { return FMappedBy; }
  void SetMappedBy(std::string Value) { FMappedBy = std::move(Value); }
  [[nodiscard]] const std::string& ForeignKeyName() const noexcept { return FForeignKeyName; }
  void SetForeignKeyName(std::string Value) { FForeignKeyName = std::move(Value); }
  // The columns that join the two tables, borrowed from the explorer.
  [[nodiscard]] const std::vector<const TColumn*>& JoinColumns() const noexcept { return FJoinColumns; }
  void SetJoinColumns(std::vector<const TColumn*> Value) { FJoinColumns = std::move(Value); }
  [[nodiscard]] const std::vector<TOrderByInfo>& OrderBy() const noexcept { return FOrderBy; }
  void SetOrderBy(std::vector<TOrderByInfo> Value) { FOrderBy = std::move(Value); }
  [[nodiscard]] const TRttiOptimization* Optimization() const noexcept { return FOptimization.get(); }
  void SetOptimization(const TRttiOptimization& Value) { FOptimization = Value.Clone(); }

 private:
  std::string FMemberName;
  Sys::TClass FTargetClass = nullptr;
  TAssociationKind FKind = TAssociationKind::SingleValued;
  TCascadeTypes FCascade;
  bool FLazy = false;
  bool FRequired = false;
  std::string FMappedBy;
  std::string FForeignKeyName;
  std::vector<const TColumn*> FJoinColumns;
  std::vector<TOrderByInfo> FOrderBy;
  std::unique_ptr<TRttiOptimization> FOptimization;
};

struct TMetaTable {
  std::string Name;
  std::string Schema;  // "" for the connection's default
};

// The id of a class: its columns (borrowed from the explorer), the members holding it
// and the class of the generator that makes new ids.
struct TMetaId {
  std::vector<const TColumn*> Columns;
  std::vector<std::unique_ptr<TRttiOptimization>> IdMembers;
  TIdentifierGeneratorClass GeneratorClass = nullptr;
};

// How an enumeration type is stored.
class TEnumeration {
 public:
  TEnumeration(const Sys::TRttiEnumerationType* OrdinalType, TEnumMappingType MappedType,
               std::vector<std::string> MappedValues = {});
  [[nodiscard]] const Sys::TRttiEnumerationType* OrdinalType() const noexcept { return FOrdinalType; }
  [[nodiscard]] TEnumMappingType MappedType() const noexcept { return FMappedType; }
  // Stored text per member for Char and String storage (member names when none given).
  [[nodiscard]] const std::vector<std::string>& MappedValues() const noexcept { return FMappedValues; }
  // The database value of a member, and back (EUnexpectedEnumValue for an unknown one).
  [[nodiscard]] Sys::Variant OrdinalToDbValue(std::int64_t Ordinal) const;
  [[nodiscard]] std::int64_t DbValueToOrdinal(const Sys::Variant& Value) const;

 private:
  const Sys::TRttiEnumerationType* FOrdinalType;
  TEnumMappingType FMappedType;
  std::vector<std::string> FMappedValues;
};

struct TSequence {
  std::string SequenceName;
  std::int32_t InitialValue = 1;
  std::int32_t Increment = 1;
};

struct TMetaInheritance {
  TInheritanceStrategy Strategy = TInheritanceStrategy::SingleTable;
};

struct TUniqueConstraint {
  std::vector<std::string> FieldNames;  // column names
};

struct TDBIndex {
  std::string Name;
  std::vector<std::string> FieldNames;  // column names
  bool Unique = false;
};

}  // namespace Corvane
