// Sets of enumeration members, held as one bit mask in which bit n stands for ordinal n.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <type_traits>

namespace Sys {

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

}  // namespace Sys
