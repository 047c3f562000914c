// JSON documents in memory: a tree of TJElement nodes (TJArray, TJObject, TJPrimitive,
// TJNull) with typed casts, deep copies and a bridge to nlohmann::ordered_json, the
// platform's JSON value type. Text is read and written by Trelk.Json.Reader/Writer.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "platform/Sys.Exceptions.h"

namespace Trelk {

class TJArray;
class TJObject;
class TJPrimitive;
class TJNull;
class TJsonReader;

// A cast to the wrong kind: filled with the element's class name and the target type
// ("Boolean", "string", "Double", "Integer", "Int64" or a class name).
SYS_DECLARE_EXCEPTION_MSG(EInvalidJsonCast, Sys::Exception, "JSON: Cannot read %s as a %s value");

// Iterates an owning vector of unique_ptr, handing out references to the elements.
template <class T, class It>
class TOwnedIterator {
 public:
  explicit TOwnedIterator(It Position) : FPosition(Position) {}
  T& operator*() const { return **FPosition; }
  T* operator->() const { return FPosition->get(); }
  TOwnedIterator& operator++() {
    ++FPosition;
    return *this;
  }
  bool operator==(const TOwnedIterator&) const = default;

 private:
  It FPosition;
};

// A node of a JSON tree. Is tests and casts give typed access; a cast to the wrong kind
// raises EInvalidJsonCast. Not copyable: Clone makes a deep copy. A tree belongs to one
// thread at a time.
class TJElement {
 public:
  virtual ~TJElement() = default;
  TJElement(const TJElement&) = delete;
  TJElement& operator=(const TJElement&) = delete;

  // "TJArray", "TJObject", "TJPrimitive" or "TJNull".
  [[nodiscard]] virtual std::string_view ClassName() const = 0;
  // A deep copy that the caller owns.
  [[nodiscard]] virtual std::unique_ptr<TJElement> Clone() const = 0;

  [[nodiscard]] bool IsArray() const noexcept;
  [[nodiscard]] bool IsObject() const noexcept;
  [[nodiscard]] bool IsPrimitive() const noexcept;
  [[nodiscard]] bool IsNull() const noexcept;
  [[nodiscard]] TJArray& AsArray();
  [[nodiscard]] const TJArray& AsArray() const;
  [[nodiscard]] TJObject& AsObject();
  [[nodiscard]] const TJObject& AsObject() const;
  [[nodiscard]] TJPrimitive& AsPrimitive();
  [[nodiscard]] const TJPrimitive& AsPrimitive() const;
  [[nodiscard]] TJNull& AsNull();
  [[nodiscard]] const TJNull& AsNull() const;

  // Values of primitives; every other element raises EInvalidJsonCast.
  [[nodiscard]] virtual bool AsBoolean() const;
  [[nodiscard]] virtual std::string AsString() const;
  [[nodiscard]] virtual double AsDouble() const;
  [[nodiscard]] virtual std::int32_t AsInteger() const;
  [[nodiscard]] virtual std::int64_t AsInt64() const;
  [[nodiscard]] virtual bool IsBoolean() const { return false; }
  [[nodiscard]] virtual bool IsString() const { return false; }
  [[nodiscard]] virtual bool IsDouble() const { return false; }
  [[nodiscard]] virtual bool IsInteger() const { return false; }
  [[nodiscard]] virtual bool IsInt64() const { return false; }

  // A platform value equal to this element. Numbers keep the kind they hold: an Int64
  // beyond 2^53 keeps all its digits.
  [[nodiscard]] nlohmann::ordered_json ToJSONValue() const;
  // A new tree equal to Value; nullptr for a kind JSON has no text for (binary data).
  // Numbers: integers become Int64 primitives (unsigned ones beyond Int64, Double),
  // floats Double primitives. A repeated member name keeps the position of its first
  // occurrence and the value of its last.
  [[nodiscard]] static std::unique_ptr<TJElement> FromJSONValue(const nlohmann::ordered_json& Value);

  // The next value of Reader as a new tree (numbers become Int64 or Double primitives).
  // Depth is bounded by the reader; malformed text raises the reader's errors.
  [[nodiscard]] static std::unique_ptr<TJElement> ReadFrom(TJsonReader& Reader);
  // The one value Text holds (UTF-8 or UTF-16, as the reader detects); anything after it
  // raises TJsonReader::EMultipleRootNotAllowed, empty text TJsonReader::EExpectedValue.
  [[nodiscard]] static std::unique_ptr<TJElement> Parse(std::string_view Text);

 protected:
  TJElement() = default;
};

// An ordered list of owned elements.
class TJArray : public TJElement {
 public:
  using iterator = TOwnedIterator<TJElement, std::vector<std::unique_ptr<TJElement>>::const_iterator>;

  TJArray() = default;
  [[nodiscard]] std::string_view ClassName() const override { return "TJArray"; }
  [[nodiscard]] std::unique_ptr<TJElement> Clone() const override;

  // Takes ownership; nullptr appends a new TJNull.
  void Add(std::unique_ptr<TJElement> Element);
  void Add(std::string_view Value);
  void Add(const char* Value) { Add(std::string_view(Value)); }
  void Add(std::int32_t Value);
  void Add(std::int64_t Value);
  void Add(double Value);
  void Add(bool Value);
  // Removes and frees the element at Index; EArgumentOutOfRangeException outside the list.
  void Delete(std::int32_t Index);
  // Borrowed; EArgumentOutOfRangeException outside the list.
  [[nodiscard]] TJElement& GetItem(std::int32_t Index) const;
  [[nodiscard]] TJElement& operator[](std::int32_t Index) const { return GetItem(Index); }
  // Stores Element at Index and frees the element it replaces; nullptr stores a TJNull.
  void SetItem(std::int32_t Index, std::unique_ptr<TJElement> Element);
  [[nodiscard]] std::int32_t Count() const noexcept { return static_cast<std::int32_t>(FItems.size()); }
  [[nodiscard]] std::int32_t Length() const noexcept { return Count(); }
  [[nodiscard]] iterator begin() const { return iterator(FItems.begin()); }
  [[nodiscard]] iterator end() const { return iterator(FItems.end()); }

 private:
  void CheckIndex(std::int32_t Index) const;

  std::vector<std::unique_ptr<TJElement>> FItems;
};

// A member of an object: a name and the value it owns (never null).
class TJMember {
 public:
  // A nullptr value is stored as a new TJNull.
  TJMember(std::string AName, std::unique_ptr<TJElement> AValue);
  TJMember(const TJMember&) = delete;
  TJMember& operator=(const TJMember&) = delete;

  [[nodiscard]] const std::string& Name() const noexcept { return FName; }
  [[nodiscard]] TJElement& Value() const noexcept { return *FValue; }

 private:
  std::string FName;
  std::unique_ptr<TJElement> FValue;
};

// The owning member list of a TJObject, in insertion order.
class TJMemberList {
 public:
  using iterator = TOwnedIterator<TJMember, std::vector<std::unique_ptr<TJMember>>::const_iterator>;

  [[nodiscard]] std::int32_t Count() const noexcept { return static_cast<std::int32_t>(FItems.size()); }
  // Borrowed; EArgumentOutOfRangeException outside the list.
  [[nodiscard]] TJMember& operator[](std::int32_t Index) const;
  [[nodiscard]] iterator begin() const { return iterator(FItems.begin()); }
  [[nodiscard]] iterator end() const { return iterator(FItems.end()); }

 private:
  friend class TJObject;
  std::vector<std::unique_ptr<TJMember>> FItems;
};

// Named members in insertion order; names are distinct (compared exactly, case
// included): adding an existing name replaces that member in place.
class TJObject : public TJElement {
 public:
  using iterator = TJMemberList::iterator;

  TJObject() = default;
  [[nodiscard]] std::string_view ClassName() const override { return "TJObject"; }
  [[nodiscard]] std::unique_ptr<TJElement> Clone() const override;

  // Takes ownership; nullptr stores a new TJNull. A member of the same name is freed
  // and replaced at its position; otherwise the member is appended.
  void Add(std::string_view Name, std::unique_ptr<TJElement> Value);
  void Add(std::string_view Name, std::string_view Value);
  void Add(std::string_view Name, const char* Value) { Add(Name, std::string_view(Value)); }
  void Add(std::string_view Name, std::int32_t Value);
  void Add(std::string_view Name, std::int64_t Value);
  void Add(std::string_view Name, double Value);
  void Add(std::string_view Name, bool Value);
  // Frees the member of that name; nothing happens when there is none.
  void Remove(std::string_view Name);
  // The value of the member of that name (borrowed), nullptr when there is none.
  [[nodiscard]] TJElement* Get(std::string_view Name) const;
  [[nodiscard]] bool Contains(std::string_view Name) const { return IndexOf(Name) >= 0; }
  [[nodiscard]] bool hasOwnProperty(std::string_view Name) const { return Contains(Name); }
  [[nodiscard]] static std::vector<std::string> keys(const TJObject& obj);
  [[nodiscard]] const TJMemberList& Members() const noexcept { return FMembers; }
  [[nodiscard]] iterator begin() const { return FMembers.begin(); }
  [[nodiscard]] iterator end() const { return FMembers.end(); }

 private:
  // Objects with more members than this find names through FIndex.
  static constexpr std::size_t IndexThreshold = 16;

  // Position of the member of that name, -1 when there is none.
  [[nodiscard]] std::int32_t IndexOf(std::string_view Name) const;
  void BuildIndex() const;
  [[nodiscard]] std::int32_t Count() const noexcept { return FMembers.Count(); }

  TJMemberList FMembers;
  // Name to position, so that building a large object (a hostile document may hold
  // millions of members) is not quadratic. Empty until a look-up in an object of more
  // than IndexThreshold members, then complete; cleared by Remove. The views point
  // into the members' names, which the members keep alive.
  mutable std::unordered_map<std::string_view, std::int32_t> FIndex;
};

// A Boolean, Double, Integer (32-bit), Int64 or String value, fixed at construction.
// Typed reads of another kind go through the value's text (AsString) and raise
// Sys::EConvertError when it does not convert; numbers use the invariant text.
class TJPrimitive : public TJElement {
 public:
  explicit TJPrimitive(bool Value) : FValue(Value) {}
  explicit TJPrimitive(double Value) : FValue(Value) {}
  explicit TJPrimitive(std::int32_t Value) : FValue(Value) {}
  explicit TJPrimitive(std::int64_t Value) : FValue(Value) {}
  explicit TJPrimitive(std::string Value) : FValue(std::move(Value)) {}
  explicit TJPrimitive(std::string_view Value) : FValue(std::string(Value)) {}
  explicit TJPrimitive(const char* Value) : FValue(std::string(Value)) {}

  [[nodiscard]] std::string_view ClassName() const override { return "TJPrimitive"; }
  [[nodiscard]] std::unique_ptr<TJElement> Clone() const override;

  // "True" or "False", the decimal text of an integer, the general text of a double
  // (15 digits), or the string itself.
  [[nodiscard]] std::string AsString() const override;
  [[nodiscard]] bool AsBoolean() const override;
  [[nodiscard]] double AsDouble() const override;
  // An Int64 is narrowed to its low 32 bits.
  [[nodiscard]] std::int32_t AsInteger() const override;
  [[nodiscard]] std::int64_t AsInt64() const override;
  [[nodiscard]] bool IsBoolean() const override { return Holds<bool>(); }
  [[nodiscard]] bool IsString() const override { return Holds<std::string>(); }
  // Every number answers IsDouble; integers also answer IsInteger and IsInt64.
  [[nodiscard]] bool IsDouble() const override { return IsInt64() || Holds<double>(); }
  [[nodiscard]] bool IsInteger() const override { return IsInt64(); }
  [[nodiscard]] bool IsInt64() const override { return Holds<std::int32_t>() || Holds<std::int64_t>(); }

  // The kind actually held.
  using TValue = std::variant<bool, double, std::int32_t, std::int64_t, std::string>;
  [[nodiscard]] const TValue& Value() const noexcept { return FValue; }

 private:
  template <class T>
  [[nodiscard]] bool Holds() const noexcept {
    return std::holds_alternative<T>(FValue);
  }

  TValue FValue;
};

class TJNull : public TJElement {
 public:
  TJNull() = default;
  [[nodiscard]] std::string_view ClassName() const override { return "TJNull"; }
  [[nodiscard]] std::unique_ptr<TJElement> Clone() const override { return std::make_unique<TJNull>(); }
};

}  // namespace Trelk
