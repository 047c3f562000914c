// The authenticated user that authentication middleware attach to a server
// request: an identity whose only content is a set of named claims. Claim values
// are scalars or JSON elements of the core library's document model.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>

#include "platform/Sys.Exceptions.h"

namespace Trelk {
class TJElement;
}

namespace Tavik {

SYS_DECLARE_EXCEPTION_MSG(EEmptyClaimName, Sys::Exception, "Claim name cannot be empty");
SYS_DECLARE_EXCEPTION(EClaimValueInvalidCast, Sys::Exception);

// One named claim; its value is empty or exactly one of Boolean, 64-bit integer,
// double, string or an owned JSON element (an object or array).
class TUserClaim {
 public:
  using TData =
      std::variant<std::monostate, bool, std::int64_t, double, std::string, std::shared_ptr<const Trelk::TJElement>>;

  explicit TUserClaim(std::string AName);
  TUserClaim(const TUserClaim&) = delete;
  TUserClaim& operator=(const TUserClaim&) = delete;
  ~TUserClaim();

  const std::string& Name() const noexcept { return FName; }
  const TData& Data() const noexcept { return FIntData; }
  void SetData(TData Value) { FIntData = std::move(Value); }
  // Stores a scalar element by kind; an object or array is kept as the value.
  void SetJElement(std::unique_ptr<Trelk::TJElement> Value);

  void SetAsString(std::string Value) { SetData(std::move(Value)); }
  void SetAsBoolean(bool Value) { SetData(Value); }
  void SetAsInt64(std::int64_t Value) { SetData(Value); }
  void SetAsDouble(double Value) { SetData(Value); }
  // Whole seconds since 1970-01-01 00:00:00 (the date-time taken as UTC).
  void SetAsEpoch(double Value);

  // Reading across kinds: empty reads as "", False or 0; an integer also reads as
  // a double and as text; other combinations raise EInvalidCast.
  [[nodiscard]] std::string AsString() const;
  [[nodiscard]] bool AsBoolean() const;
  [[nodiscard]] std::int64_t AsInt64() const;
  [[nodiscard]] double AsDouble() const;
  // 0 gives the date-time 0; n gives 1970-01-01 00:00:00 plus n seconds.
  [[nodiscard]] double AsEpoch() const;
  // The held element, borrowed; EInvalidCast when the value holds none.
  [[nodiscard]] const Trelk::TJElement& AsJson() const;

 private:
  std::string FName;  // never empty
  TData FIntData;
};

// Owns its claims, keyed by exact (case-sensitive) name.
class TUserClaims {
 public:
  TUserClaims() = default;
  TUserClaims(const TUserClaims&) = delete;
  TUserClaims& operator=(const TUserClaims&) = delete;

  // Stores the claim under its name, freeing a claim it replaces; returns it.
  TUserClaim& AddOrSet(std::unique_ptr<TUserClaim> Claim);
  TUserClaim& AddOrSet(std::string_view Name);
  TUserClaim& AddOrSet(std::string_view Name, std::string Value);
  [[nodiscard]] bool Exists(std::string_view Name) const { return Find(Name) != nullptr; }
  // Borrowed; nullptr when absent.
  [[nodiscard]] TUserClaim* Find(std::string_view Name) const;
  void Remove(std::string_view Name);
  // Raises Sys::EListError for a missing name.
  [[nodiscard]] TUserClaim& GetItem(std::string_view Name) const;
  TUserClaim& operator[](std::string_view Name) const { return GetItem(Name); }
  [[nodiscard]] size_t Count() const noexcept { return FClaims.size(); }

 private:
  struct THash {
    using is_transparent = void;
    size_t operator()(std::string_view S) const noexcept { return std::hash<std::string_view>()(S); }
  };
  using TMap = std::unordered_map<std::string, std::unique_ptr<TUserClaim>, THash, std::equal_to<>>;

 public:
  // Enumerates the claims (in no particular order) as TUserClaim&.
  class TEnumerator {
   public:
    explicit TEnumerator(TMap::const_iterator Position) : FPosition(Position) {}
    TUserClaim& operator*() const { return *FPosition->second; }
    TEnumerator& operator++() {
      ++FPosition;
      return *this;
    }
    bool operator==(const TEnumerator&) const = default;

   private:
    TMap::const_iterator FPosition;
  };
  TEnumerator begin() const { return TEnumerator(FClaims.begin()); }
  TEnumerator end() const { return TEnumerator(FClaims.end()); }

 private:
  TMap FClaims;
};

class IUserIdentity {
 public:
  virtual ~IUserIdentity() = default;
  [[nodiscard]] virtual TUserClaims& Claims() = 0;
};

// Reference-counted through std::shared_ptr<IUserIdentity>; one request holds it.
class TUserIdentity final : public IUserIdentity {
 public:
  TUserClaims& Claims() override { return FClaims; }

 private:
  TUserClaims FClaims;
};

}  // namespace Tavik
