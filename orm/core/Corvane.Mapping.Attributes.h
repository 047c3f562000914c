// Mapping vocabulary of the ORM core: the enumerations of the mapping model and the
// attributes that applications attach to entity classes and members through the
// reflection layer. The metadata built from them lives in Corvane.Mapping.Metadata.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/Sys.Sets.h"
#include "platform/Sys.Value.h"

namespace Corvane {

using Sys::TEnumSet;

// What an operation on an entity carries along its association.
enum class TCascadeType : std::uint8_t { SaveUpdate, Merge, Remove, RemoveOrphan, Refresh, Flush, Evict, Replicate };
using TCascadeTypes = TEnumSet<TCascadeType>;

// Properties of a mapped column. An id column found by convention gets Unique and NoUpdate.
enum class TColumnProp : std::uint8_t { Unique, Required, NoInsert, NoUpdate, Lazy };
using TColumnProps = TEnumSet<TColumnProp>;

// How an association is loaded.
enum class TFetchType : std::uint8_t { Lazy, Eager };

// How an enumeration is stored: one character per member, the ordinal, or the member's text.
enum class TEnumMappingType : std::uint8_t { Char, Integer, String };

// How a class hierarchy is laid out in tables.
enum class TInheritanceStrategy : std::uint8_t { SingleTable, JoinedTables };

// Type of the discriminator column of a single-table hierarchy.
enum class TDiscriminatorType : std::uint8_t { String, Integer };

// The identifier generators an Id mapping can name.
enum class TIdGenerator : std::uint8_t { None, IdentityOrSequence, Guid, SmartGuid };

// ---------------------------------------------------------------------------------
// Mapping attributes. Applications attach them when they register their classes with the
// reflection layer (see docs/architecture.md for a whole sample):
//
//   Sys::RegisterClass<TCustomer>("Demo.TCustomer")
//       .Attr<Entity>().Attr<Table>("CUSTOMERS").Attr<Id>("FId", TIdGenerator::IdentityOrSequence)
//       .Field<&TCustomer::FId>("FId").Attr<Column>("ID", TColumnProps{TColumnProp::Required})
//       .Field<&TCustomer::FName>("FName").Attr<Column>("NAME", TColumnProps{}, 60);
//
// Texts naming several columns or members ("NAME, CITY") are comma separated.

// The class is a mapped entity.
class Entity : public Sys::TCustomAttribute {};

// Map the class (Full mode: every class) by naming conventions where attributes are missing.
class Automapping : public Sys::TCustomAttribute {};

class Table : public Sys::TCustomAttribute {
 public:
  explicit Table(std::string Name, std::string Schema = {}) : FName(std::move(Name)), FSchema(std::move(Schema)) {}
  [[nodiscard]] const std::string& Name() const noexcept { return FName; }
  [[nodiscard]] const std::string& Schema() const noexcept { return FSchema; }

 private:
  std::string FName, FSchema;
};

class Column : public Sys::TCustomAttribute {
 public:
  explicit Column(std::string Name, TColumnProps Properties = {}, std::int32_t Length = 0, std::int32_t Precision = 0,
                  std::int32_t Scale = 0)
      : FName(std::move(Name)), FProperties(Properties), FLength(Length), FPrecision(Precision), FScale(Scale) {}
  [[nodiscard]] const std::string& Name() const noexcept { return FName; }
  [[nodiscard]] TColumnProps Properties() const noexcept { return FProperties; }
  [[nodiscard]] std::int32_t Length() const noexcept { return FLength; }  // 0: the type's default
  [[nodiscard]] std::int32_t Precision() const noexcept { return FPrecision; }
  [[nodiscard]] std::int32_t Scale() const noexcept { return FScale; }

 private:
  std::string FName;
  TColumnProps FProperties;
  std::int32_t FLength, FPrecision, FScale;
};

// On the class: the member(s) holding the id and how new ids are made.
class Id : public Sys::TCustomAttribute {
 public:
  explicit Id(std::string MemberName, TIdGenerator Generator = TIdGenerator::None)
      : FMemberName(std::move(MemberName)), FGenerator(Generator) {}
  [[nodiscard]] const std::string& MemberName() const noexcept { return FMemberName; }
  [[nodiscard]] TIdGenerator Generator() const noexcept { return FGenerator; }

 private:
  std::string FMemberName;
  TIdGenerator FGenerator;
};

class Sequence : public Sys::TCustomAttribute {
 public:
  explicit Sequence(std::string Name, std::int32_t InitialValue = 1, std::int32_t Increment = 1)
      : FName(std::move(Name)), FInitialValue(InitialValue), FIncrement(Increment) {}
  [[nodiscard]] const std::string& Name() const noexcept { return FName; }
  [[nodiscard]] std::int32_t InitialValue() const noexcept { return FInitialValue; }
  [[nodiscard]] std::int32_t Increment() const noexcept { return FIncrement; }

 private:
  std::string FName;
  std::int32_t FInitialValue, FIncrement;
};

// A reference to one entity; its columns are the member's JoinColumn attributes.
class Association : public Sys::TCustomAttribute {
 public:
  explicit Association(TFetchType Fetch = TFetchType::Eager, TCascadeTypes Cascade = {}, bool Required = false)
      : FFetch(Fetch), FCascade(Cascade), FRequired(Required) {}
  [[nodiscard]] TFetchType Fetch() const noexcept { return FFetch; }
  [[nodiscard]] TCascadeTypes Cascade() const noexcept { return FCascade; }
  [[nodiscard]] bool Required() const noexcept { return FRequired; }

 private:
  TFetchType FFetch;
  TCascadeTypes FCascade;
  bool FRequired;
};

// A list of entities; its columns are ForeignJoinColumn attributes, or the columns that
// MappedBy (a member of the element class) maps.
class ManyValuedAssociation : public Sys::TCustomAttribute {
 public:
  explicit ManyValuedAssociation(TFetchType Fetch = TFetchType::Lazy, TCascadeTypes Cascade = {},
                                 std::string MappedBy = {})
      : FFetch(Fetch), FCascade(Cascade), FMappedBy(std::move(MappedBy)) {}
  [[nodiscard]] TFetchType Fetch() const noexcept { return FFetch; }
  [[nodiscard]] TCascadeTypes Cascade() const noexcept { return FCascade; }
  [[nodiscard]] const std::string& MappedBy() const noexcept { return FMappedBy; }

 private:
  TFetchType FFetch;
  TCascadeTypes FCascade;
  std::string FMappedBy;
};

// A foreign-key column: in the member's own table (JoinColumn) or in the table of the
// list's elements (ForeignJoinColumn). An empty referenced name means the target's only key.
class JoinColumnBase : public Sys::TCustomAttribute {
 public:
  explicit JoinColumnBase(std::string Name, TColumnProps Properties = {}, std::string ReferencedColumnName = {})
      : FName(std::move(Name)), FProperties(Properties), FReferencedColumnName(std::move(ReferencedColumnName)) {}
  [[nodiscard]] const std::string& Name() const noexcept { return FName; }
  [[nodiscard]] TColumnProps Properties() const noexcept { return FProperties; }
  [[nodiscard]] const std::string& ReferencedColumnName() const noexcept { return FReferencedColumnName; }

 private:
  std::string FName;
  TColumnProps FProperties;
  std::string FReferencedColumnName;
};
class JoinColumn : public JoinColumnBase {
 public:
  using JoinColumnBase::JoinColumnBase;
};
class ForeignJoinColumn : public JoinColumnBase {
 public:
  using JoinColumnBase::JoinColumnBase;
};
// In a joined-tables hierarchy: a key column of the sub-class's table, pointing at the
// parent's key column.
class PrimaryJoinColumn : public JoinColumnBase {
 public:
  using JoinColumnBase::JoinColumnBase;
};

class Inheritance : public Sys::TCustomAttribute {
 public:
  explicit Inheritance(TInheritanceStrategy Strategy) : FStrategy(Strategy) {}
  [[nodiscard]] TInheritanceStrategy Strategy() const noexcept { return FStrategy; }

 private:
  TInheritanceStrategy FStrategy;
};

class DiscriminatorColumn : public Sys::TCustomAttribute {
 public:
  explicit DiscriminatorColumn(std::string Name, TDiscriminatorType Type = TDiscriminatorType::String,
                               std::int32_t Length = 0)
      : FName(std::move(Name)), FType(Type), FLength(Length) {}
  [[nodiscard]] const std::string& Name() const noexcept { return FName; }
  [[nodiscard]] TDiscriminatorType DiscriminatorType() const noexcept { return FType; }
  [[nodiscard]] std::int32_t Length() const noexcept { return FLength; }

 private:
  std::string FName;
  TDiscriminatorType FType;
  std::int32_t FLength;
};

class DiscriminatorValue : public Sys::TCustomAttribute {
 public:
  explicit DiscriminatorValue(std::string Value) : FValue(Sys::TValue::From(Value)) {}
  explicit DiscriminatorValue(std::int32_t Value) : FValue(Sys::TValue::From(Value)) {}
  [[nodiscard]] const Sys::TValue& Value() const noexcept { return FValue; }

 private:
  Sys::TValue FValue;
};

// On an enumeration type: how its values are stored; MappedValues (comma separated)
// gives the stored text of each member in order, for Char and String storage.
class Enumeration : public Sys::TCustomAttribute {
 public:
  explicit Enumeration(TEnumMappingType MappedType, std::string MappedValues = {})
      : FMappedType(MappedType), FMappedValues(std::move(MappedValues)) {}
  [[nodiscard]] TEnumMappingType MappedType() const noexcept { return FMappedType; }
  [[nodiscard]] const std::string& MappedValues() const noexcept { return FMappedValues; }

 private:
  TEnumMappingType FMappedType;
  std::string FMappedValues;
};

// The member is not persisted.
class Transient : public Sys::TCustomAttribute {};

// Free text describing a class or member.
class Description : public Sys::TCustomAttribute {
 public:
  explicit Description(std::string Text) : FText(std::move(Text)) {}
  [[nodiscard]] const std::string& Text() const noexcept { return FText; }

 private:
  std::string FText;
};

// On a list member: the order of the loaded items, "Member[ DESC], ..." (members of the
// element class, dotted for members of its associations).
class OrderBy : public Sys::TCustomAttribute {
 public:
  explicit OrderBy(std::string MemberNames) : FMemberNames(std::move(MemberNames)) {}
  [[nodiscard]] const std::string& MemberNames() const noexcept { return FMemberNames; }

 private:
  std::string FMemberNames;
};

// On the class, repeatable: columns whose values are unique together.
class UniqueKey : public Sys::TCustomAttribute {
 public:
  explicit UniqueKey(std::string Columns) : FColumns(std::move(Columns)) {}
  [[nodiscard]] const std::string& Columns() const noexcept { return FColumns; }

 private:
  std::string FColumns;
};

// On the class, repeatable: a database index.
class DBIndex : public Sys::TCustomAttribute {
 public:
  DBIndex(std::string Name, std::string Columns, bool Unique = false)
      : FName(std::move(Name)), FColumns(std::move(Columns)), FUnique(Unique) {}
  [[nodiscard]] const std::string& Name() const noexcept { return FName; }
  [[nodiscard]] const std::string& Columns() const noexcept { return FColumns; }
  [[nodiscard]] bool Unique() const noexcept { return FUnique; }

 private:
  std::string FName, FColumns;
  bool FUnique;
};

// On an association member: the name of the foreign key its columns make.
class ForeignKey : public Sys::TCustomAttribute {
 public:
  explicit ForeignKey(std::string Name) : FName(std::move(Name)) {}
  [[nodiscard]] const std::string& Name() const noexcept { return FName; }

 private:
  std::string FName;
};

// On the class, repeatable: the models the class belongs to; a class without it belongs
// to the model "Default".
class Model : public Sys::TCustomAttribute {
 public:
  explicit Model(std::string Name) : FName(std::move(Name)) {}
  [[nodiscard]] const std::string& Name() const noexcept { return FName; }

 private:
  std::string FName;
};

// Attaches attribute A to registered type T; enumerations, which have no registration
// builder, get their Enumeration or Automapping attribute this way during start-up:
//   AttachTypeAttribute<TOrderStatus, Enumeration>(TEnumMappingType::Char, "O, P, S");
template <class T, class A, class... Args>
void AttachTypeAttribute(Args&&... Arguments) {
  const Sys::PTypeInfo Type = Sys::TypeInfo<T>();
  if (Type == nullptr) throw Sys::ETypeNotRegistered(typeid(T).name());
  Sys::Detail::TRttiBuild::AddAttribute(const_cast<Sys::TRttiType&>(*Type),
                                        std::make_unique<A>(std::forward<Args>(Arguments)...));
}

}  // namespace Corvane
