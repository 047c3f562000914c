// Run-time type helper over Sys.Rtti.
#include "core/Trelk.Rtti.Utils.h"

#include <algorithm>

namespace Trelk {

namespace {

// Answers questions about types known only at run time, working partly from reflection descriptors
// and partly from the text of type names. Member access finds a descriptor by name, then tests
// whether it is a field or a property and lets it read or write the instance. The wrapper and list
// queries walk from type to type, through a wrapped field or up the base types, until a name stops
// matching or starts to. The generic-name functions share one parser, and their class overloads
// first choose which class name to parse. The only state is the reflection context.
constexpr std::string_view ListPrefix = "TList<";
constexpr std::string_view ObjectListPrefix = "TObjectList<";

// The text between Prefix and the final ">" when Name has that form.
bool TryStripGeneric(std::string_view Name, std::string_view Prefix, std::string_view& Inner) {
  // Both tests passing means Name is longer than Prefix, because neither list prefix ends in ">",
  // so the length below cannot wrap. "TList<U.T>" has 10 characters and the prefix 6, which leaves
  // 10 - 6 - 1 = 3 for "U.T". Inner is a view into Name's text and must not outlive it.
  if (!Name.starts_with(Prefix) || !Name.ends_with('>')) return false;
  Inner = Name.substr(Prefix.size(), Name.size() - Prefix.size() - 1);
  return true;
}

// Instance is an object (TObject pointer) or a record address; the member's own access
// adjusts it. Members other than fields and properties are a programming error.
template <class TInstance>
Sys::TValue ReadMember(const Sys::TRttiMember& Member, TInstance* Instance) {
  // Instance keeps its static type here, object pointer or untyped address, and that type selects
  // the overload of the descriptor's accessor. An object passed as a plain void pointer is
  // therefore handled as a record address.
  if (auto* Field = dynamic_cast<const Sys::TRttiField*>(&Member)) return Field->GetValue(Instance);
  if (auto* Prop = dynamic_cast<const Sys::TRttiProperty*>(&Member)) return Prop->GetValue(Instance);
  Sys::Assert(false, "ReadMember: the member is neither a field nor a property");
  return {};
}

template <class TInstance>
void WriteMember(const Sys::TRttiMember& Member, TInstance* Instance, const Sys::TValue& Value) {
  if (auto* Field = dynamic_cast<const Sys::TRttiField*>(&Member)) return Field->SetValue(Instance, Value);
  if (auto* Prop = dynamic_cast<const Sys::TRttiProperty*>(&Member)) return Prop->SetValue(Instance, Value);
  Sys::Assert(false, "WriteMember: the member is neither a field nor a property");
}

}  // namespace

TRttiUtils& TRttiUtils::GetInstance() {
  static TRttiUtils Instance;
  return Instance;
}

const Sys::TRttiMember* TRttiUtils::FindMember(Sys::TClass Clazz, std::string_view MemberName) const {
  const Sys::TRttiType* Type = GetType(Clazz);
  if (Type == nullptr) return nullptr;
  // Fields are tried first, so a field hides a property of the same name.
  if (const Sys::TRttiField* Field = Type->GetField(MemberName)) return Field;
  return Type->GetProperty(MemberName);
}

const Sys::TRttiMember& TRttiUtils::GetMember(Sys::TClass Clazz, std::string_view MemberName) const {
  const Sys::TRttiMember* Member = FindMember(Clazz, MemberName);
  // A null class also ends here when it has no descriptor, and the message then carries an empty
  // class name.
  if (Member == nullptr) throw ERttiMemberNotFound(MemberName, Clazz ? Clazz->Name() : std::string());
  return *Member;
}

TMemberKind TRttiUtils::GetMemberKind(const Sys::TRttiMember& Member) const {
  if (dynamic_cast<const Sys::TRttiField*>(&Member)) return TMemberKind::Field;
  if (dynamic_cast<const Sys::TRttiProperty*>(&Member)) return TMemberKind::Prop;
  // Unlike ReadMember and WriteMember, which assert, the two kind and type queries report a
  // foreign member by an exception the caller can catch.
  throw ERttiMemberNotFieldOrProperty("Unexpected member type.");
}

const Sys::TRttiType* TRttiUtils::GetMemberRttiType(const Sys::TRttiMember& Member) const {
  if (auto* Field = dynamic_cast<const Sys::TRttiField*>(&Member)) return Field->FieldType();
  if (auto* Prop = dynamic_cast<const Sys::TRttiProperty*>(&Member)) return Prop->PropertyType();
  throw ERttiMemberNotFieldOrProperty(Sys::Format("Unexpected member type: %s.", Member.ClassName()));
}

Sys::TValue TRttiUtils::GetValue(const Sys::TRttiMember& Member, const Sys::TObject* Instance) const {
  return ReadMember(Member, Instance);
}

Sys::TValue TRttiUtils::GetValue(const Sys::TRttiMember& Member, const void* Instance) const {
  return ReadMember(Member, Instance);
}

void TRttiUtils::SetValue(const Sys::TRttiMember& Member, Sys::TObject* Instance, const Sys::TValue& Value) const {
  WriteMember(Member, Instance, Value);
}

void TRttiUtils::SetValue(const Sys::TRttiMember& Member, void* Instance, const Sys::TValue& Value) const {
  WriteMember(Member, Instance, Value);
}

Sys::TCustomAttribute* TRttiUtils::GetAttribute(const Sys::TRttiObject& ARttiObj,
                                                TCustomAttributeClass AAttributeClass) const {
  return ARttiObj.GetAttribute(AAttributeClass);
}

bool TRttiUtils::IsString(const Sys::TValue& AValue) const noexcept {
  const Sys::TTypeKind Kind = AValue.Kind();
  return Kind == Sys::TTypeKind::String || Kind == Sys::TTypeKind::Char;
}

bool TRttiUtils::IsNullable(const Sys::TRttiType* RttiType) const noexcept {
  return RttiType != nullptr && RttiType->IsRecord() && RttiType->QualifiedName().find("Nullable") != std::string::npos;
}

bool TRttiUtils::IsProxy(const Sys::TRttiType* RttiType) const noexcept {
  return RttiType != nullptr && RttiType->IsRecord() && RttiType->Name().find("Proxy") != std::string::npos;
}

const Sys::TRttiType* TRttiUtils::GetRealType(const Sys::TRttiType* RttiType) const noexcept {
  // Each round removes one wrapper, so a nullable around a proxy around an integer takes two
  // rounds. Both tests answer false for null, which makes a null argument come back as null.
  while (IsNullable(RttiType) || IsProxy(RttiType)) {
    const Sys::TRttiField* Value = RttiType->GetField("FValue");
    // Leaving the loop here keeps RttiType on the last wrapper that could not be opened, so the
    // result does not turn into null halfway.
    if (Value == nullptr || Value->FieldType() == nullptr) break;
    RttiType = Value->FieldType();
  }
  return RttiType;
}

const Sys::TRttiType* TRttiUtils::GetSurroundedType(const Sys::TRttiType* RttiType) const {
  Sys::Assert(RttiType != nullptr, "GetSurroundedType needs a type");
  for (const Sys::TRttiType* Type = RttiType;;) {
    const std::string& Name = Type->ToString();
    std::string_view Inner;
    // Two prefixes are needed because the match is anchored at the start: "TObjectList<X>" does
    // not begin with "TList<". Inner points into Name and is used before the next round replaces
    // it.
    if (TryStripGeneric(Name, ListPrefix, Inner) || TryStripGeneric(Name, ObjectListPrefix, Inner))
      return FContext.FindType(Inner);
    // The name did not match, so the walk goes up one level; a class derived from TList<X> is
    // resolved through its ancestor. The error below names the topmost type reached, not the one
    // passed in.
    const Sys::TRttiType* Base = Type->AsInstance()->BaseType();
    if (Base == nullptr) throw ECannotGetSurroundedType(Name);
    Type = Base;
  }
}

Sys::TClass TRttiUtils::GetSurroundedClass(Sys::TClass ListClass) const {
  const Sys::TRttiType* Element = GetSurroundedType(GetType(ListClass));
  // An unknown element type arrives as null and is reported as "nil"; the null test must come
  // before IsInstance.
  if (Element == nullptr || !Element->IsInstance())
    throw ERttiUtilsException(
        Sys::Format("Invalid surrounded type: \"%s\".", Element ? Element->ToString() : std::string("nil")));
  return Element->AsInstance();
}

// Without a "<", find gives npos and substr keeps the whole name, so a class that is not generic
// serves as its own prefix.
std::string TRttiUtils::GenericTypePrefix(std::string_view Name) { return std::string(Name.substr(0, Name.find('<'))); }

std::vector<std::string> TRttiUtils::ExtractGenericParameters(std::string_view TypeName) const {
  std::vector<std::string> Result;
  const size_t Open = TypeName.find('<');
  if (Open == std::string_view::npos) return Result;
  for (size_t Start = Open + 1;;) {
    // Depth counts only brackets opened inside the current argument, so a comma or ">" at depth 0
    // belongs to the outer list. In "TDictionary<System.string,TList<U.T>>" the first argument
    // ends at the comma at index 25; the second starts at 26, passes the inner ">" at 35 and ends
    // at the outer one at 36.
    int Depth = 0;
    size_t End = Start;
    for (; End < TypeName.size(); ++End) {
      const char C = TypeName[End];
      if (C == '<') {
        ++Depth;
      } else if (C == ',' && Depth == 0) {
        break;
      } else if (C == '>') {
        if (Depth == 0) break;
        --Depth;
      }
    }
    Result.emplace_back(TypeName.substr(Start, End - Start));
    // The argument is stored before this test, so "TList<>" gives one empty string, and text that
    // ends without its ">" still gives its last argument.
    if (End + 1 >= TypeName.size()) return Result;
    Start = End + 1;
  }
}

Sys::TClass TRttiUtils::ReachGenericClass(Sys::TClass Clazz) noexcept {
  if (Clazz == nullptr || Clazz->Name().find('<') != std::string::npos) return Clazz;
  // Goes up one level only. The parent may be null, which the callers turn into an empty result,
  // or may have no "<", for which the parser returns nothing.
  return Clazz->Parent();
}

std::vector<std::string> TRttiUtils::ExtractGenericParameters(Sys::TClass Clazz) const {
  const Sys::TClass Generic = ReachGenericClass(Clazz);
  if (Generic == nullptr) return {};
  return ExtractGenericParameters(Generic->Name());
}

std::vector<const Sys::TRttiType*> TRttiUtils::ExtractGenericTypes(std::string_view TypeName) const {
  std::vector<const Sys::TRttiType*> Result;
  // Unknown names are kept as null entries so that positions still match the argument indexes.
  for (const std::string& Param : ExtractGenericParameters(TypeName)) Result.push_back(FContext.FindType(Param));
  return Result;
}

std::vector<const Sys::TRttiType*> TRttiUtils::ExtractGenericTypes(Sys::TClass Clazz) const {
  const Sys::TClass Generic = ReachGenericClass(Clazz);
  if (Generic == nullptr) return {};
  return ExtractGenericTypes(Generic->Name());
}

bool TRttiUtils::IsGenericOf(const Sys::TRttiType* RttiType, std::string_view Name) const {
  const bool Qualified = Name.find('.') != std::string_view::npos;
  for (const Sys::TRttiType* Type = RttiType; Type != nullptr; Type = Type->BaseType())
    if ((Qualified ? Type->QualifiedName() : Type->Name()).starts_with(Name)) return true;
  return false;
}

bool TRttiUtils::IsGenericOf(const Sys::TRttiType* RttiType, Sys::TClass TargetClass) const {
  Sys::Assert(TargetClass != nullptr, "IsGenericOf needs a target class");
  // Cutting at the "<" drops the arguments, so any instantiation of the same generic matches:
  // "U.TList<A>" is searched for as "U.TList".
  return IsGenericOf(RttiType, GenericTypePrefix(TargetClass->QualifiedName()));
}

bool TRttiUtils::IsGenericOf(Sys::TClass InspectedClass, Sys::TClass TargetClass) const {
  Sys::Assert(TargetClass != nullptr, "IsGenericOf needs a target class");
  const std::string Prefix = GenericTypePrefix(TargetClass->QualifiedName());
  for (Sys::TClass Class = InspectedClass; Class != nullptr; Class = Class->Parent())
    if (Class->QualifiedName().starts_with(Prefix)) return true;
  return false;
}

std::string TRttiUtils::ReplaceGenericParam(std::string_view ATypeName, int AParamIndex,
                                            std::string_view AParamTypeName) const {
  std::string Result(ATypeName);
  const auto Params = ExtractGenericParameters(ATypeName);
  if (AParamIndex < 0 || static_cast<size_t>(AParamIndex) >= Params.size()) return Result;
  // Old refers to a string owned by Params, not to Result, so it stays valid while Result is being
  // edited.
  const std::string& Old = Params[static_cast<size_t>(AParamIndex)];
  const size_t Pos = Result.find(Old);
  if (Pos != std::string::npos) Result.replace(Pos, Old.size(), AParamTypeName);
  return Result;
}

}  // namespace Trelk
