/*
 * Builds ORM projections from query values and works out the kind of each value so that mismatches
 * raise before any SQL runs. Kinds come from property types, literal classes and a fixed table of
 * method signatures. A method call is first checked against that table, then against the dialect
 * if a generator is set, and only then are its arguments visited. Each value node leaves one
 * projection on the visitor's stack, which a call pops again to make its own arguments. Nodes that
 * are conditions, arithmetic or unresolved members raise instead.
 */
#include "rest/server/Orvid.Criteria.ProjectionVisitor.h"

#include <algorithm>
#include <array>
#include <limits>
#include <string_view>

#include "orm/criteria/Corvane.Criteria.Projections.h"
#include "rest/model/Orvid.Model.Classes.h"
#include "rest/server/Orvid.Query.Exceptions.h"

namespace Orvid {

using Corvane::TProjections;
using Corvane::TSimpleProjection;
using K = TQueryValueKind;

namespace {

// ---- Kinds ----

K KindOfType(TXTypeKind Type) {
  // Integer widths share one kind, as do Double and Currency, so the checks tell Integer from
  // Number but not Int16 from Int64.
  switch (Type) {
    case TXTypeKind::xtText: return K::Text;
    case TXTypeKind::xtInt16:
    case TXTypeKind::xtInt32:
    case TXTypeKind::xtInt64:
    case TXTypeKind::xtByte:
    case TXTypeKind::xtSByte: return K::Integer;
    case TXTypeKind::xtDouble:
    case TXTypeKind::xtCurrency: return K::Number;
    case TXTypeKind::xtBoolean: return K::Boolean;
    case TXTypeKind::xtDateTime:
    case TXTypeKind::xtDate:
    case TXTypeKind::xtTime: return K::DateTime;
    case TXTypeKind::xtGuid: return K::Guid;
    case TXTypeKind::xtBinary:
    case TXTypeKind::xtStream: return K::Binary;
    default: return K::Unknown;  // enumerations, variants: their stored form is the mapping's
  }
}

// The argument kinds a known method takes, one bit per kind, and the kind of its result.
using TKindSet = std::uint16_t;
// The bit position is the enumerator's value: Text is 2 and gives 4, Integer is 3 and gives 8,
// Binary is 8 and gives 256. The last kind, Entities, is 10, so the set fits in 16 bits; a kind
// numbered 16 or more would be lost in the cast.
constexpr TKindSet Of(K Kind) { return static_cast<TKindSet>(1u << static_cast<unsigned>(Kind)); }
constexpr TKindSet TextArg = Of(K::Text);
constexpr TKindSet DateArg = Of(K::DateTime);
constexpr TKindSet IntArg = Of(K::Integer);

// One row of the method table. An unused argument slot is 0, which the check reads as accepting
// anything.
struct TMethodSignature {
  std::string_view Name;
  std::array<TKindSet, 3> Arguments;  // 0: not checked
  K Result;
  // Bit I set: argument I is a position or a count, from 0 to the largest 32-bit integer.
  // Outside that the databases disagree (SQLite counts a negative position from the end)
  // or refuse (PostgreSQL, a negative length).
  std::uint8_t Counts = 0;
};

// The name must match exactly, in lower case. The table is static, so the returned pointer stays
// valid; nullptr means the method is not known here, which callers treat as nothing to check.
const TMethodSignature* FindSignature(std::string_view Name) {
  static const TMethodSignature Signatures[] = {
      {"startswith", {TextArg, TextArg, {}}, K::Boolean},
      {"endswith", {TextArg, TextArg, {}}, K::Boolean},
      {"contains", {TextArg, TextArg, {}}, K::Boolean},
      {"year", {DateArg, {}, {}}, K::Integer},
      {"month", {DateArg, {}, {}}, K::Integer},
      {"day", {DateArg, {}, {}}, K::Integer},
      {"hour", {DateArg, {}, {}}, K::Integer},
      {"minute", {DateArg, {}, {}}, K::Integer},
      {"second", {DateArg, {}, {}}, K::Integer},
      {"concat", {TextArg, TextArg, {}}, K::Text},
      {"upper", {TextArg, {}, {}}, K::Text},
      {"lower", {TextArg, {}, {}}, K::Text},
      {"length", {TextArg, {}, {}}, K::Integer},
      {"bytelength", {TextArg | Of(K::Binary), {}, {}}, K::Integer},
      {"substring", {TextArg, IntArg, IntArg}, K::Text, 0b110},
      {"position", {TextArg, TextArg, {}}, K::Integer},
  };
  for (const TMethodSignature& S : Signatures)
    if (S.Name == Name) return &S;
  return nullptr;
}

TQueryOperand Literal(K Kind, const char* TypeName) {
  return TQueryOperand{Kind, Sys::Format("a %s literal", TypeName), nullptr, true};
}

}  // namespace

// Finds the kind by trying the node classes in turn. A node that none of the casts recognizes,
// such as a logical or arithmetic one, gets the default operand, whose Unknown kind passes the
// argument checks.
TQueryOperand DescribeOperand(const TQueryExpression& Expr) {
  if (const auto* Member = dynamic_cast<const TResolvedMemberExpression*>(&Expr)) {
    const TOrvidProperty* Prop = Member->Prop();
    if (Prop == nullptr) return {};
    if (!Prop->IsSimple()) {
      const auto* Target = static_cast<const TOrvidNavigationProperty*>(Prop)->Target();
      // A navigation property without a target counts as a single reference, not as a collection.
      const bool Many = Target != nullptr && Target->GetIsCollection();
      return TQueryOperand{Many ? K::Entities : K::Entity, Sys::Format("navigation property \"%s\"", Prop->Name()),
                           nullptr, false};
    }
    const auto* Simple = static_cast<const TOrvidSimpleProperty*>(Prop);
    const std::string TypeName = Simple->PropertyType() != nullptr ? Simple->PropertyType()->Name() : std::string("?");
    return TQueryOperand{KindOfType(Simple->TypeKind()), Sys::Format("property \"%s\" (%s)", Prop->Name(), TypeName),
                         Simple, false};
  }
  // Parentheses are looked through at any depth, so ((5)) is described as an Int32 literal and
  // keeps its IsLiteral flag.
  if (const auto* Inner = dynamic_cast<const TParenthesisExpression*>(&Expr))
    return DescribeOperand(Inner->Expression());
  if (const auto* Call = dynamic_cast<const TMethodCallExpression*>(&Expr)) {
    // The result kind comes from the signature, so year(...) is an Integer wherever it is nested.
    // A method outside the table gives Unknown and is left to the database.
    const TMethodSignature* Signature = FindSignature(Call->Method().SQLFunctionName());
    return TQueryOperand{Signature != nullptr ? Signature->Result : K::Unknown,
                         Sys::Format("the result of \"%s\"", Call->Method().SQLFunctionName()), nullptr, false};
  }
  if (dynamic_cast<const TNullLiteralExpression*>(&Expr)) return TQueryOperand{K::Null, "null", nullptr, true};
  if (dynamic_cast<const TStringLiteralExpression*>(&Expr)) return Literal(K::Text, "String");
  if (dynamic_cast<const TIntegerLiteralExpression*>(&Expr)) return Literal(K::Integer, "Int32");
  if (dynamic_cast<const TInt64LiteralExpression*>(&Expr)) return Literal(K::Integer, "Int64");
  if (dynamic_cast<const TDoubleLiteralExpression*>(&Expr)) return Literal(K::Number, "Double");
  if (dynamic_cast<const TBooleanLiteralExpression*>(&Expr)) return Literal(K::Boolean, "Boolean");
  if (dynamic_cast<const TDateTimeLiteralExpression*>(&Expr)) return Literal(K::DateTime, "DateTime");
  if (dynamic_cast<const TGuidLiteralExpression*>(&Expr)) return Literal(K::Guid, "Guid");
  return {};
}

// Value is written only when the result is true. An Int32 literal is widened, so the caller can
// compare both widths against the same limits.
bool TryIntegerLiteral(const TQueryExpression& Expr, std::int64_t& Value) {
  if (const auto* Inner = dynamic_cast<const TParenthesisExpression*>(&Expr))
    return TryIntegerLiteral(Inner->Expression(), Value);
  if (const auto* I32 = dynamic_cast<const TIntegerLiteralExpression*>(&Expr)) {
    Value = I32->Value();
    return true;
  }
  if (const auto* I64 = dynamic_cast<const TInt64LiteralExpression*>(&Expr)) {
    Value = I64->Value();
    return true;
  }
  return false;
}

// Goes through the arguments in call order and raises on the first that does not fit. Only this
// call's direct arguments are looked at; a nested call is judged by its result kind here, and its
// own arguments are checked when it is visited.
void CheckMethodArguments(const TMethodCallExpression& Call) {
  const TMethodSignature* Signature = FindSignature(Call.Method().SQLFunctionName());
  if (Signature == nullptr) return;
  const auto& Arguments = Call.Arguments();
  // Bounded by both lengths: a call with fewer arguments leaves the remaining slots unused, and
  // arguments beyond the three slots are not checked.
  for (std::size_t I = 0; I < Arguments.size() && I < Signature->Arguments.size(); ++I) {
    const TKindSet Accepted = Signature->Arguments[I];
    const TQueryOperand Operand = DescribeOperand(*Arguments[I]);
    // An unknown kind gives no ground to refuse, and null is let through for every argument. This
    // must come before the bit test, because no signature has the bits of Unknown or Null set.
    if (Operand.Kind == K::Unknown || Operand.Kind == K::Null || Accepted == 0) continue;
    const bool Fits = (Accepted & Of(Operand.Kind)) != 0;
    if (!Fits)
      throw EQueryTypeMismatch(Sys::Format("Argument %d of method \"%s\" cannot be %s", static_cast<int>(I + 1),
                                           Call.Method().SQLFunctionName(), Operand.Description));
    std::int64_t Value = 0;
    // For substring, Counts is 0b110: argument 0 gives 6 & 1 = 0 and is skipped, while arguments 1
    // and 2 give 2 and 4 and are checked. A literal of 2147483647 passes and 2147483648 raises.
    // Only literals can be judged; a property or a nested call used as a position passes.
    if ((Signature->Counts & (1u << I)) != 0 && TryIntegerLiteral(*Arguments[I], Value) &&
        (Value < 0 || Value > std::numeric_limits<std::int32_t>::max()))
      throw EQueryTypeMismatch(Sys::Format("Argument %d of method \"%s\" cannot be %s: it counts characters",
                                           static_cast<int>(I + 1), Call.Method().SQLFunctionName(),
                                           std::to_string(Value)));
  }
}

// Takes the deepest argument and adds one for the call itself. For upper(concat(a, b)) the columns
// give 0, concat 1 and upper 2; a call without arguments gives 1.
std::int32_t ProjectionDepth(const Corvane::TProjection& Projection) {
  const auto* Call = dynamic_cast<const Corvane::TSQLFunctionProjection*>(&Projection);
  if (Call == nullptr) return 0;
  std::int32_t Deepest = 0;
  for (const auto& Argument : Call->Args()) Deepest = std::max(Deepest, ProjectionDepth(*Argument));
  return Deepest + 1;
}

// ---- TQueryProjectionVisitor ----

void TQueryProjectionVisitor::NullLiteral(TNullLiteralExpression&) {
  Push(std::make_unique<Corvane::TNullProjection>());
}

void TQueryProjectionVisitor::StringLiteral(TStringLiteralExpression& Expr) { Push(TProjections::Value(Expr.Value())); }

void TQueryProjectionVisitor::DateTimeLiteral(TDateTimeLiteralExpression& Expr) {
  Push(TProjections::Value(Expr.Value()));
}

void TQueryProjectionVisitor::GuidLiteral(TGuidLiteralExpression& Expr) { Push(TProjections::Value(Expr.Value())); }

void TQueryProjectionVisitor::DoubleLiteral(TDoubleLiteralExpression& Expr) { Push(TProjections::Value(Expr.Value())); }

void TQueryProjectionVisitor::IntegerLiteral(TIntegerLiteralExpression& Expr) {
  Push(TProjections::Value(Expr.Value()));
}

void TQueryProjectionVisitor::Int64Literal(TInt64LiteralExpression& Expr) { Push(TProjections::Value(Expr.Value())); }

void TQueryProjectionVisitor::BooleanLiteral(TBooleanLiteralExpression& Expr) {
  Push(TProjections::Value(Expr.Value()));
}

void TQueryProjectionVisitor::ResolvedMember(TResolvedMemberExpression& Expr) {
  Push(TProjections::Prop(Expr.FullName()));
}

// Pushes nothing of its own: the inner expression leaves its single projection on the stack, so
// the parentheses vanish from the result.
void TQueryProjectionVisitor::Parenthesis(TParenthesisExpression& Expr) { Expr.Expression().Accept(*this); }

// The result owns the projections, and the stack is left as it was before the call.
std::vector<std::unique_ptr<TSimpleProjection>> TQueryProjectionVisitor::ProjectArguments(TMethodCallExpression& Call) {
  // Both checks run before the first argument is visited, so a call refused here has pushed
  // nothing.
  CheckMethodArguments(Call);
  const std::string& Name = Call.Method().SQLFunctionName();
  if (FSQLGenerator != nullptr && FSQLGenerator->FindSQLFunction(Name) == nullptr) throw EQueryUnsupportedMethod(Name);
  const auto& Arguments = Call.Arguments();
  // Visited from last to first because the stack hands back the latest push first. For
  // substring(a, b, c) the pushes are c, b, a, and the pops below then yield a, b, c. This relies
  // on each argument leaving exactly one projection.
  for (auto It = Arguments.rbegin(); It != Arguments.rend(); ++It) (*It)->Accept(*this);
  std::vector<std::unique_ptr<TSimpleProjection>> Result;
  Result.reserve(Arguments.size());
  for (std::size_t I = 0; I < Arguments.size(); ++I) Result.push_back(Pop());
  return Result;
}

void TQueryProjectionVisitor::MethodCall(TMethodCallExpression& Expr) {
  auto Arguments = ProjectArguments(Expr);
  Push(std::make_unique<Corvane::TSQLFunctionProjection>(Expr.Method().SQLFunctionName(), nullptr,
                                                         std::move(Arguments)));
}

// Value projections are built from resolved members only, so a plain member path arriving here
// raises like the condition and arithmetic nodes below.
void TQueryProjectionVisitor::Member(TMemberExpression& Expr) { throw EQueryUnsupportedProjection(Expr); }
void TQueryProjectionVisitor::Logical(TLogicalExpression& Expr) { throw EQueryUnsupportedProjection(Expr); }
void TQueryProjectionVisitor::Comparison(TComparisonExpression& Expr) { throw EQueryUnsupportedProjection(Expr); }
void TQueryProjectionVisitor::Arithmetic(TArithmeticExpression& Expr) { throw EQueryUnsupportedProjection(Expr); }
void TQueryProjectionVisitor::ArithmeticUnary(TArithmeticUnaryExpression& Expr) {
  throw EQueryUnsupportedProjection(Expr);
}
void TQueryProjectionVisitor::BooleanUnary(TBooleanUnaryExpression& Expr) { throw EQueryUnsupportedProjection(Expr); }

}  // namespace Orvid
