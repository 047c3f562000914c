/*
 * Stores a user's claims as typed values and converts them on reading. Each claim holds one
 * variant: the setters replace it whole, and the readers accept an empty value or a matching kind,
 * with a few conversions, and raise EInvalidCast otherwise. Date-times are kept as integer
 * seconds, so they share the integer's storage and reader. The collection owns its claims through
 * a map keyed by name, and the references and pointers it gives out last until that claim is
 * replaced or removed.
 */
#include "http/Tavik.Security.h"

#include <cmath>

#include "core/Trelk.Json.Classes.h"
#include "platform/Sys.Format.h"

namespace Tavik {
namespace {

constexpr double UnixEpochDay = 25569;  // 1970-01-01 as a day number
constexpr double SecsPerDay = 86400;

[[noreturn]] void InvalidCast(std::string_view Target) {
  throw Sys::EInvalidCast(Sys::Format("Claim value cannot be read as %s", Target));
}

}  // namespace

// The check reads FName because AName has already been moved from.
TUserClaim::TUserClaim(std::string AName) : FName(std::move(AName)) {
  if (FName.empty()) throw EEmptyClaimName();
}

TUserClaim::~TUserClaim() = default;

// A null pointer and a JSON null both leave the claim empty. Scalars are copied out and their
// element is freed on return; only the last branch keeps the element itself. Whole numbers stay
// integers, which matters later because AsString reads an integer but refuses a double.
void TUserClaim::SetJElement(std::unique_ptr<Trelk::TJElement> Value) {
  if (!Value || Value->IsNull()) {
    SetData(std::monostate());
  } else if (Value->IsBoolean()) {
    SetAsBoolean(Value->AsBoolean());
  } else if (Value->IsInteger() || Value->IsInt64()) {
    SetAsInt64(Value->AsInt64());
  } else if (Value->IsDouble()) {
    SetAsDouble(Value->AsDouble());
  } else if (Value->IsString()) {
    SetAsString(Value->AsString());
  } else {
    SetData(std::shared_ptr<const Trelk::TJElement>(std::move(Value)));
  }
}

void TUserClaim::SetAsEpoch(double Value) {
  // Through whole milliseconds, so that 00:00:30 is not read as 29.999... seconds.
  const double MSecs = std::round((Value - UnixEpochDay) * SecsPerDay * 1000);
  // Written as a negated comparison so that NaN fails too. The bound lies below the largest 64-bit
  // integer, about 9.22e18, which keeps the cast defined.
  if (!(std::fabs(MSecs) < 9e18)) throw Sys::EConvertError("Date-time out of range");
  SetAsInt64(static_cast<std::int64_t>(MSecs) / 1000);
}

std::string TUserClaim::AsString() const {
  return std::visit(
      [](const auto& V) -> std::string {
        using T = std::decay_t<decltype(V)>;
        if constexpr (std::is_same_v<T, std::monostate>)
          return {};
        else if constexpr (std::is_same_v<T, std::string>)
          return V;
        else if constexpr (std::is_same_v<T, std::int64_t>)
          return std::to_string(V);
        else
          InvalidCast("string");
      },
      FIntData);
}

bool TUserClaim::AsBoolean() const {
  if (std::holds_alternative<std::monostate>(FIntData)) return false;
  if (const bool* V = std::get_if<bool>(&FIntData)) return *V;
  InvalidCast("Boolean");
}

std::int64_t TUserClaim::AsInt64() const {
  if (std::holds_alternative<std::monostate>(FIntData)) return 0;
  if (const std::int64_t* V = std::get_if<std::int64_t>(&FIntData)) return *V;
  InvalidCast("Int64");
}

// Integers beyond 2^53 may lose their lowest digits here.
double TUserClaim::AsDouble() const {
  if (std::holds_alternative<std::monostate>(FIntData)) return 0;
  if (const double* V = std::get_if<double>(&FIntData)) return *V;
  if (const std::int64_t* V = std::get_if<std::int64_t>(&FIntData)) return double(*V);
  InvalidCast("Double");
}

// The reverse of SetAsEpoch: 43200 seconds give 25569.5, noon on 1970-01-01. An empty claim reads
// as 0 through AsInt64, as does a stored 0.
double TUserClaim::AsEpoch() const {
  const std::int64_t Seconds = AsInt64();
  return Seconds == 0 ? 0 : UnixEpochDay + double(Seconds) / SecsPerDay;
}

const Trelk::TJElement& TUserClaim::AsJson() const {
  if (const auto* V = std::get_if<std::shared_ptr<const Trelk::TJElement>>(&FIntData)) return **V;
  InvalidCast("JSON");
}

TUserClaim& TUserClaims::AddOrSet(std::unique_ptr<TUserClaim> Claim) {
  Sys::Assert(Claim != nullptr, "AddOrSet needs a claim");
  if (Claim->Name().empty()) throw EEmptyClaimName();
  // Finds the existing entry or creates an empty one. Moving the claim in then frees the one it
  // replaces, so earlier references to that one become invalid.
  std::unique_ptr<TUserClaim>& Slot = FClaims[Claim->Name()];
  Slot = std::move(Claim);
  return *Slot;
}

// Puts a new, empty claim in place of an existing one; the old value is not kept.
TUserClaim& TUserClaims::AddOrSet(std::string_view Name) {
  return AddOrSet(std::make_unique<TUserClaim>(std::string(Name)));
}

TUserClaim& TUserClaims::AddOrSet(std::string_view Name, std::string Value) {
  TUserClaim& Claim = AddOrSet(Name);
  Claim.SetAsString(std::move(Value));
  return Claim;
}

// The transparent hash and comparison let the map be searched by string_view without building a
// string.
TUserClaim* TUserClaims::Find(std::string_view Name) const {
  const auto It = FClaims.find(Name);
  return It == FClaims.end() ? nullptr : It->second.get();
}

void TUserClaims::Remove(std::string_view Name) {
  if (const auto It = FClaims.find(Name); It != FClaims.end()) FClaims.erase(It);
}

TUserClaim& TUserClaims::GetItem(std::string_view Name) const {
  TUserClaim* Claim = Find(Name);
  if (!Claim) throw Sys::EListError(Sys::Format("Item not found: %s", Name));
  return *Claim;
}

}  // namespace Tavik
