// Mapping vocabulary of the ORM core: the enumerations of the mapping model and the
// attributes that applications attach to entity classes and members through the
// reflection layer. The metadata built from them lives in Corvane.Mapping.Metadata.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <type_traits>

namespace Corvane {

// A set of enumeration members held in one bit mask; bit n stands for ordinal n.
template <class E, class TBits = std::uint8_t>
  requires std::is_enum_v<E>
class TEnumSet {
 public:
  constexpr TEnumSet() noexcept = default;
  constexpr TEnumSet(std::initializer_list<E> Members) noexcept {
    for (E M : Members) Include(M);
  }
  [[nodiscard]] static constexpr TEnumSet FromBits(TBits Bits) noexcept {
    TEnumSet S;
    S.FBits = Bits;
    return S;
  }
  [[nodiscard]] constexpr TBits Bits() const noexcept { return FBits; }
  [[nodiscard]] constexpr bool Contains(E M) const noexcept { return (FBits & Bit(M)) != 0; }
  [[nodiscard]] constexpr bool IsEmpty() const noexcept { return FBits == 0; }
  constexpr TEnumSet& Include(E M) noexcept {
    FBits = static_cast<TBits>(FBits | Bit(M));
    return *this;
  }
  constexpr TEnumSet& Exclude(E M) noexcept {
    FBits = static_cast<TBits>(FBits & ~Bit(M));
    return *this;
  }
  friend constexpr bool operator==(TEnumSet, TEnumSet) noexcept = default;

 private:
  static constexpr TBits Bit(E M) noexcept { return static_cast<TBits>(TBits{1} << static_cast<unsigned>(M)); }
  TBits FBits = 0;
};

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

}  // namespace Corvane
