// The registry of descriptors, the built-in types and the non-template parts of the
// descriptors. The registry is written during start-up (and when a dynamic-array type
// is first used) under a lock; readers take the shared side.
#include "platform/Sys.Rtti.h"

#include <cxxabi.h>

#include <cstdlib>
#include <limits>
#include <shared_mutex>
#include <typeindex>
#include <unordered_map>

#include "platform/Sys.Streams.h"
#include "platform/Sys.Text.h"

namespace Sys {
namespace Detail {
namespace {

// Together with std::equal_to<> this lets Find search with a string_view without building a
// std::string. It works because the standard gives equal strings and string_views the same hash.
struct TNameHash {
  using is_transparent = void;
  size_t operator()(std::string_view S) const noexcept { return std::hash<std::string_view>()(S); }
};

// Keeps one list in registration order and two indexes, by qualified name and by C++ type id.
// Nothing is ever removed, so a descriptor pointer handed out stays valid as long as the registry
// does.
class TRegistry {
 public:
  static TRegistry& Instance();

  TRttiType* Add(std::unique_ptr<TRttiType> Type, const std::type_info* ClassId, bool UniqueName) {
    std::unique_lock Lock(FLock);
    return AddLocked(std::move(Type), ClassId, UniqueName);
  }
  // The caller must hold the exclusive lock or be the constructor, where no other thread can see
  // the registry yet. FLock is not recursive, so taking it here would block Add.
  TRttiType* AddLocked(std::unique_ptr<TRttiType> Type, const std::type_info* ClassId, bool UniqueName) {
    TRttiType* Raw = Type.get();
    // emplace does not replace an existing entry, so on a clash the name still leads to the first
    // type.
    const auto [It, Inserted] = FByName.emplace(Raw->QualifiedName(), Raw);
    // Thrown before anything has been stored: the failed emplace added no entry, and the rejected
    // descriptor is freed with Type.
    if (!Inserted && UniqueName)
      throw ERttiError(Format("A type named \"%s\" is already registered", Raw->QualifiedName()));
    // A type whose name was taken is still owned, because its creator goes on using the pointer.
    // It is left out of FOrder, so neither GetTypes nor a look-up by name finds it.
    FOwned.push_back(std::move(Type));
    if (Inserted) FOrder.push_back(Raw);
    // The cast requires a class descriptor, so ClassId may be given for classes only. A second
    // registration of the same C++ type keeps the first entry.
    if (ClassId) FById.emplace(std::type_index(*ClassId), static_cast<TClass>(static_cast<const TRttiType*>(Raw)));
    return Raw;
  }
  // Does not take ownership, since TBuiltins already owns these descriptors. It runs from the
  // constructor and needs no lock.
  void AddBuiltin(const TRttiType* Type, const std::type_info* ClassId) {
    FByName.emplace(Type->QualifiedName(), Type);
    FOrder.push_back(Type);
    if (ClassId) FById.emplace(std::type_index(*ClassId), static_cast<TClass>(Type));
  }
  // The name must match exactly; members are compared with SameText, but types are not.
  [[nodiscard]] const TRttiType* Find(std::string_view Name) const {
    std::shared_lock Lock(FLock);
    const auto It = FByName.find(Name);
    return It == FByName.end() ? nullptr : It->second;
  }
  [[nodiscard]] TClass FindClass(const std::type_info& Id) const {
    std::shared_lock Lock(FLock);
    const auto It = FById.find(std::type_index(Id));
    return It == FById.end() ? nullptr : It->second;
  }
  // Returns a copy made under the lock. Callers can walk it without holding the lock and may call
  // back into the registry while they do.
  [[nodiscard]] std::vector<const TRttiType*> All() const {
    std::shared_lock Lock(FLock);
    return FOrder;
  }

 private:
  TRegistry();

  mutable std::shared_mutex FLock;
  std::vector<std::unique_ptr<TRttiType>> FOwned;
  std::vector<const TRttiType*> FOrder;
  std::unordered_map<std::string, const TRttiType*, TNameHash, std::equal_to<>> FByName;
  std::unordered_map<std::type_index, TClass> FById;
};

template <class T>
std::unique_ptr<TRttiOrdinalType> Ordinal(TTypeKind Kind, std::string_view Name, TOrdType Ord) {
  using L = std::numeric_limits<T>;
  // The range is kept as signed 64-bit, so the maximum of UInt64 is cut to INT64_MAX; a plain cast
  // of 18446744073709551615 would give -1. For Byte the test is false and the maximum is 255.
  const std::int64_t Max = static_cast<std::uint64_t>(L::max()) > static_cast<std::uint64_t>(INT64_MAX)
                               ? INT64_MAX
                               : static_cast<std::int64_t>(L::max());
  return TRttiBuild::New<TRttiOrdinalType>(Kind, Name, sizeof(T), OpsFor<T>(), Ord, static_cast<std::int64_t>(L::min()),
                                           Max);
}

// FloatType is passed in because T may be a date type and not only a C++ floating-point type.
template <class T>
std::unique_ptr<TRttiFloatType> Float(std::string_view Name, TFloatType FloatType) {
  return TRttiBuild::New<TRttiFloatType>(Name, sizeof(T), OpsFor<T>(), FloatType);
}

// The built-in descriptors, created once before first use.
struct TBuiltins {
  // Indexed by the TBuiltin constants; GBuiltinTypes and the registry constructor walk it by the
  // same numbers.
  std::unique_ptr<TRttiType> Types[biCount];
  TBuiltins();
};

// Serves the kinds that need nothing beyond the base descriptor, such as strings, variants and
// class references.
class TSimpleType : public TRttiType {
 public:
  TSimpleType(TTypeKind Kind, std::string_view Name, size_t Size, TTypeOps Ops) : TRttiType(Kind, Name, Size, Ops) {}
};

// Must not use the registry, whose constructor needs this table in finished form. References to
// other types are stored as TypeInfoFn addresses and are not called here, so the order of the
// entries does not matter.
TBuiltins::TBuiltins() {
  Types[biShortInt] = Ordinal<std::int8_t>(TTypeKind::Integer, "System.ShortInt", TOrdType::SByte);
  Types[biByte] = Ordinal<std::uint8_t>(TTypeKind::Integer, "System.Byte", TOrdType::UByte);
  Types[biSmallInt] = Ordinal<std::int16_t>(TTypeKind::Integer, "System.SmallInt", TOrdType::SWord);
  Types[biWord] = Ordinal<std::uint16_t>(TTypeKind::Integer, "System.Word", TOrdType::UWord);
  Types[biInteger] = Ordinal<std::int32_t>(TTypeKind::Integer, "System.Integer", TOrdType::SLong);
  Types[biCardinal] = Ordinal<std::uint32_t>(TTypeKind::Integer, "System.Cardinal", TOrdType::ULong);
  Types[biInt64] = Ordinal<std::int64_t>(TTypeKind::Int64, "System.Int64", TOrdType::SInt64);
  Types[biUInt64] = Ordinal<std::uint64_t>(TTypeKind::Int64, "System.UInt64", TOrdType::UInt64);
  Types[biBoolean] = Ordinal<bool>(TTypeKind::Boolean, "System.Boolean", TOrdType::UByte);
  Types[biChar] = Ordinal<char>(TTypeKind::Char, "System.Char", TOrdType::SByte);
  Types[biSingle] = Float<float>("System.Single", TFloatType::Single);
  Types[biDouble] = Float<double>("System.Double", TFloatType::Double);
  Types[biExtended] = Float<long double>("System.Extended", TFloatType::Extended);
  Types[biCurrency] =
      std::make_unique<TSimpleType>(TTypeKind::Currency, "System.Currency", sizeof(Currency), OpsFor<Currency>());
  Types[biDateTime] = Float<TDateTime>("System.TDateTime", TFloatType::Double);
  Types[biDate] = Float<TDate>("System.TDate", TFloatType::Double);
  Types[biTime] = Float<TTime>("System.TTime", TFloatType::Double);
  Types[biString] =
      std::make_unique<TSimpleType>(TTypeKind::String, "System.string", sizeof(std::string), OpsFor<std::string>());
  Types[biVariant] =
      std::make_unique<TSimpleType>(TTypeKind::Variant, "System.Variant", sizeof(Variant), OpsFor<Variant>());
  // Held in a local variable of its exact type, since AddField and the later move into the
  // base-class slot need the record first.
  auto Guid = TRttiBuild::NewRecord("System.TGUID", sizeof(TGUID), OpsFor<TGUID>());
  TRttiBuild::AddField<TGUID, &TGUID::D1>(*Guid, "D1", TMemberVisibility::mvPublic);
  TRttiBuild::AddField<TGUID, &TGUID::D2>(*Guid, "D2", TMemberVisibility::mvPublic);
  TRttiBuild::AddField<TGUID, &TGUID::D3>(*Guid, "D3", TMemberVisibility::mvPublic);
  Types[biGUID] = std::move(Guid);
  // Described by hand because TDynArrayProvider would call AddType and so enter the registry too
  // early. No array builder is set, so FromElements raises ENotSupportedException for this type.
  auto Bytes = TRttiBuild::NewDynArray("System.TBytes", sizeof(TBytes), OpsFor<TBytes>());
  TRttiBuild::SetArray(
      *Bytes, &TypeInfoFn<std::uint8_t>,
      [](const void* A) { return static_cast<std::int64_t>(static_cast<const TBytes*>(A)->size()); },
      [](const void* A, std::int64_t I) {
        return TValue::From((*static_cast<const TBytes*>(A))[static_cast<size_t>(I)]);
      });
  Types[biBytes] = std::move(Bytes);
  Types[biValue] = TRttiBuild::NewRecord("System.TValue", sizeof(TValue), OpsFor<TValue>());
  // The root of the class tree: no parent is set, which is what ends the loops over Parent(). The
  // size is that of the object, while the operations work on object pointers.
  auto Object = TRttiBuild::NewClass("System.TObject", sizeof(TObject), ObjectOpsFor<TObject>());
  TRttiBuild::SetFactory(*Object, []() { return std::make_unique<TObject>(); });
  Types[biObject] = std::move(Object);
  Types[biClass] =
      std::make_unique<TSimpleType>(TTypeKind::ClassRef, "System.TClass", sizeof(TClass), OpsFor<TClass>());
}

// Built on the first call, so initialisers in other source files can use it whatever their order.
// The registry constructor calls this first, so the table is destroyed after the registry that
// points into it.
const TBuiltins& Builtins() {
  static const TBuiltins Instance;
  return Instance;
}

// Calls AddLocked on the registry it is given. Going through AddType would ask for
// TRegistry::Instance() while that instance is still being constructed.
template <class T, class Parent>
void AddSystemClass(TRegistry& Registry, std::string_view Name) {
  auto Type = TRttiBuild::NewClass(Name, sizeof(T), ObjectOpsFor<T>());
  TRttiBuild::SetParent(*Type, &TypeInfoFn<Parent>);
  // Abstract classes and those that need constructor arguments get no factory, and CreateInstance
  // returns null for them.
  if constexpr (std::is_default_constructible_v<T>)
    TRttiBuild::SetFactory(*Type, []() -> std::unique_ptr<TObject> { return std::make_unique<T>(); });
  // Fills the type's slot, from which ClassOf answers without a registry look-up.
  TTypeSlot<T>::Type = Registry.AddLocked(std::move(Type), &typeid(T), true);
}

TRegistry::TRegistry() {
  const TBuiltins& B = Builtins();
  // TObject is the only built-in class, so it alone gets a type id. That lets FindClassById
  // resolve a plain TObject.
  for (int I = 0; I < biCount; ++I) AddBuiltin(B.Types[I].get(), I == biObject ? &typeid(TObject) : nullptr);
  // Parents are linked through TypeInfoFn and resolved when asked for, so the order of these lines
  // decides only the order in GetTypes.
  AddSystemClass<TCustomAttribute, TObject>(*this, "System.TCustomAttribute");
  AddSystemClass<TRttiObject, TObject>(*this, "Sys.Rtti.TRttiObject");
  AddSystemClass<TRttiType, TRttiObject>(*this, "Sys.Rtti.TRttiType");
  AddSystemClass<TRttiMember, TRttiObject>(*this, "Sys.Rtti.TRttiMember");
  AddSystemClass<TRttiField, TRttiMember>(*this, "Sys.Rtti.TRttiField");
  AddSystemClass<TRttiProperty, TRttiMember>(*this, "Sys.Rtti.TRttiProperty");
  AddSystemClass<TRttiMethod, TRttiMember>(*this, "Sys.Rtti.TRttiMethod");
  AddSystemClass<TRttiParameter, TRttiObject>(*this, "Sys.Rtti.TRttiParameter");
  AddSystemClass<TStream, TObject>(*this, "Sys.Streams.TStream");
  AddSystemClass<TMemoryStream, TStream>(*this, "Sys.Streams.TMemoryStream");
  AddSystemClass<TBytesStream, TMemoryStream>(*this, "Sys.Streams.TBytesStream");
  AddSystemClass<TStringStream, TBytesStream>(*this, "Sys.Streams.TStringStream");
  AddSystemClass<TFileStream, TStream>(*this, "Sys.Streams.TFileStream");
}

// The first call builds the whole registry, and the language guarantees that this happens once
// even when threads race for it.
TRegistry& TRegistry::Instance() {
  static TRegistry Registry;
  return Registry;
}

PTypeInfo BuiltinAt(int Index) { return Builtins().Types[Index].get(); }

}  // namespace

// The position is the TBuiltin value. Each entry goes through Builtins(), so the table is built on
// demand if this initialiser is its first user.
const PTypeInfo GBuiltinTypes[biCount] = {BuiltinAt(0),  BuiltinAt(1),  BuiltinAt(2),  BuiltinAt(3),  BuiltinAt(4),
                                          BuiltinAt(5),  BuiltinAt(6),  BuiltinAt(7),  BuiltinAt(8),  BuiltinAt(9),
                                          BuiltinAt(10), BuiltinAt(11), BuiltinAt(12), BuiltinAt(13), BuiltinAt(14),
                                          BuiltinAt(15), BuiltinAt(16), BuiltinAt(17), BuiltinAt(18), BuiltinAt(19),
                                          BuiltinAt(20), BuiltinAt(21), BuiltinAt(22), BuiltinAt(23)};
static_assert(biCount == 24, "keep GBuiltinTypes in step with TBuiltin");

std::string CppTypeName(const std::type_info& Info) {
  int Status = 0;
  // The result is allocated with malloc and must be released with free, which accepts null. If
  // demangling fails, the raw type name is used.
  char* Demangled = abi::__cxa_demangle(Info.name(), nullptr, nullptr, &Status);
  std::string Name = Status == 0 && Demangled ? Demangled : Info.name();
  std::free(Demangled);
  // Drop namespaces of the outer name (not inside template arguments).
  const size_t Angle = Name.find('<');
  // The search runs backwards from the first '<', or from the end if there is none.
  // "Shop::TList<Shop::TItem>" has Angle 11 and Colons 4; erasing six characters leaves
  // "TList<Shop::TItem>".
  const size_t Colons = Name.rfind("::", Angle);
  if (Colons != std::string::npos) Name.erase(0, Colons + 2);
  return Name;
}

void RaiseInvalidCast(PTypeInfo From, PTypeInfo To, const std::type_info& ToCpp) {
  throw EInvalidCast(Format("Invalid typecast from %s to %s", From ? From->Name() : std::string("(empty)"),
                            To ? To->Name() : CppTypeName(ToCpp)));
}

void RaiseNotRegistered(const std::type_info& Info) { throw ETypeNotRegistered(CppTypeName(Info)); }

TRttiType* AddType(std::unique_ptr<TRttiType> Type, const std::type_info* ClassId, bool UniqueName) {
  return TRegistry::Instance().Add(std::move(Type), ClassId, UniqueName);
}

TClass FindClassById(const std::type_info& Id) noexcept {
  // Building the registry or taking the lock can throw, and an exception must not leave a noexcept
  // function. Null has the same meaning as for a class that is not registered.
  try {
    return TRegistry::Instance().FindClass(Id);
  } catch (...) {
    return nullptr;
  }
}

void* CastInterface(PTypeInfo From, void* Ptr, PTypeInfo To) noexcept {
  // Equal types need no conversion, so the pointer is returned as it is, null included.
  if (From == To) return Ptr;
  // The kinds are checked before the casts below. CastTo climbs only towards ancestors, so a cast
  // to a descendant interface gives null.
  if (!From || !To || !From->IsInterface() || !To->IsInterface()) return nullptr;
  return static_cast<const TRttiInterfaceType*>(From)->CastTo(Ptr, static_cast<const TRttiInterfaceType*>(To));
}

std::string DynArrayName(PTypeInfo Element, const std::type_info& ElementCpp) {
  // Qualified names nest, so an array of arrays of Integer becomes
  // "System.TArray<System.TArray<System.Integer>>".
  return "System.TArray<" + (Element ? Element->QualifiedName() : CppTypeName(ElementCpp)) + ">";
}

std::string GenericListName(std::string_view Generic, PTypeInfo Element, const std::type_info& ElementCpp) {
  return std::string(Generic) + "<" + (Element ? Element->QualifiedName() : CppTypeName(ElementCpp)) + ">";
}

// Intf must not be null. The search uses the name alone, and SYS_PROXY_METHOD keeps the reference
// in a static, so it runs once for each proxy method. After an exception that static stays
// uninitialised and the next call searches again.
const TRttiMethod& FindProxyMethod(PTypeInfo Intf, std::string_view Name) {
  const TRttiMethod* Method = Intf->GetMethod(Name);
  if (!Method) throw ERttiError(Format("Interface %s has no registered method %s", Intf->Name(), Name));
  return *Method;
}

// Returns null for an unknown name; the caller decides whether that is an error.
TRttiParameter* TRttiBuild::FindParam(TRttiMethod& Method, std::string_view Name) noexcept {
  for (auto& Param : Method.FParams)
    if (SameText(Param->Name(), Name)) return Param.get();
  return nullptr;
}

}  // namespace Detail

// --- TObject -----------------------------------------------------------------------

TClass TObject::ClassType() const { return Detail::FindClassById(typeid(*this)); }

// A registered class answers with its registered simple name, others with their C++ name without
// namespaces.
std::string TObject::ClassName() const {
  if (TClass Class = ClassType()) return Class->Name();
  return Detail::CppTypeName(typeid(*this));
}

// An object whose class is not registered inherits from nothing as far as this answer goes, so
// even a test against TObject gives false.
bool TObject::InheritsFrom(TClass Class) const noexcept {
  const TClass Own = ClassType();
  return Own && Own->InheritsFrom(Class);
}

// Attributes derived from AttrClass match too, and the first one added wins. Only this object's
// own list is searched; attributes of a base type are not inherited.
TCustomAttribute* TRttiObject::GetAttribute(TClass AttrClass) const noexcept {
  for (const auto& Attr : FAttributes)
    if (Attr->InheritsFrom(AttrClass)) return Attr.get();
  return nullptr;
}

// --- TRttiType ---------------------------------------------------------------------

TRttiType::TRttiType(TTypeKind Kind, std::string_view QualifiedName, size_t Size, TTypeOps Ops)
    : FKind(Kind), FQualifiedName(QualifiedName), FSize(Size), FOps(Ops) {
  // The simple name starts after the last dot that comes before any generic argument.
  const size_t Angle = FQualifiedName.find('<');
  // Starting at the '<' skips dots inside the arguments. In "System.TArray<System.Integer>" Angle
  // is 13 and Dot is 6, so the name is "TArray<System.Integer>". Without a dot the whole text is
  // the name.
  const size_t Dot = FQualifiedName.rfind('.', Angle == std::string::npos ? std::string::npos : Angle);
  FName = Dot == std::string::npos ? FQualifiedName : FQualifiedName.substr(Dot + 1);
}

TRttiType::~TRttiType() = default;

// The view points into FQualifiedName and is valid as long as the descriptor.
std::string_view TRttiType::UnitName() const noexcept {
  // What precedes the simple name is the unit and its dot. For "System.Integer" that is 14 - 7 = 7
  // characters, and dropping the dot leaves "System". Without a unit both lengths are equal and
  // the result is empty.
  const size_t Length = FQualifiedName.size() - FName.size();
  return Length == 0 ? std::string_view() : std::string_view(FQualifiedName).substr(0, Length - 1);
}

// AsOrdinal casts to TRttiOrdinalType on the strength of this answer, so a kind may be listed only
// if its descriptors derive from that class.
bool TRttiType::IsOrdinal() const noexcept {
  return FKind == TTypeKind::Integer || FKind == TTypeKind::Int64 || FKind == TTypeKind::Char ||
         FKind == TTypeKind::Boolean || FKind == TTypeKind::Enumeration;
}

namespace {
// Shared by the As... methods; Wanted includes its article, as in "a class type".
[[noreturn]] void WrongKind(const TRttiType& Type, const char* Wanted) {
  throw EInvalidCast(Format("Type %s is not %s", Type.Name(), Wanted));
}
}  // namespace

const TRttiInstanceType* TRttiType::AsInstance() const {
  // The static_cast checks nothing itself. It is valid because this kind is given to descriptors
  // of the matching class, a rule that every As... method below depends on.
  if (FKind != TTypeKind::Class) WrongKind(*this, "a class type");
  return static_cast<const TRttiInstanceType*>(this);
}
const TRttiRecordType* TRttiType::AsRecord() const {
  if (FKind != TTypeKind::Record) WrongKind(*this, "a record type");
  return static_cast<const TRttiRecordType*>(this);
}
const TRttiInterfaceType* TRttiType::AsInterface() const {
  if (FKind != TTypeKind::Interface) WrongKind(*this, "an interface type");
  return static_cast<const TRttiInterfaceType*>(this);
}
const TRttiOrdinalType* TRttiType::AsOrdinal() const {
  // Enumerations pass as well, since their descriptor derives from the ordinal one.
  if (!IsOrdinal()) WrongKind(*this, "an ordinal type");
  return static_cast<const TRttiOrdinalType*>(this);
}
const TRttiEnumerationType* TRttiType::AsEnumeration() const {
  if (FKind != TTypeKind::Enumeration) WrongKind(*this, "an enumeration type");
  return static_cast<const TRttiEnumerationType*>(this);
}
const TRttiFloatType* TRttiType::AsFloat() const {
  // The date and time types count as floats here. Currency has a kind of its own and is rejected.
  if (FKind != TTypeKind::Float) WrongKind(*this, "a float type");
  return static_cast<const TRttiFloatType*>(this);
}
const TRttiDynamicArrayType* TRttiType::AsDynamicArray() const {
  if (FKind != TTypeKind::DynArray) WrongKind(*this, "a dynamic array type");
  return static_cast<const TRttiDynamicArrayType*>(this);
}

const TRttiSetType* TRttiType::AsSet() const {
  if (FKind != TTypeKind::Set) WrongKind(*this, "a set type");
  return static_cast<const TRttiSetType*>(this);
}

// Builds the lists behind GetFields, GetProperties and GetMethods on first use, once even with
// several threads. They hold what is registered at that moment; members or parents added later do
// not appear.
void TRttiType::Flatten() const {
  std::call_once(FFlatOnce, [this] {
    std::vector<const TRttiType*> Chain;
    for (const TRttiType* T = this; T; T = T->BaseType()) Chain.push_back(T);
    // Chain runs from this type up to the root, so walking it backwards puts the members of
    // ancestors first and each type's own members last.
    for (auto It = Chain.rbegin(); It != Chain.rend(); ++It) {
      for (const auto& F : (*It)->FFields) FAllFields.push_back(F.get());
      for (const auto& P : (*It)->FProperties) FAllProperties.push_back(P.get());
      for (const auto& M : (*It)->FMethods) FAllMethods.push_back(M.get());
    }
  });
}

// The span refers to the cached list and lives as long as the descriptor. A field redeclared in a
// descendant appears twice, while GetField returns the descendant's.
std::span<const TRttiField* const> TRttiType::GetFields() const {
  Flatten();
  return FAllFields;
}
std::span<const TRttiProperty* const> TRttiType::GetProperties() const {
  Flatten();
  return FAllProperties;
}
std::span<const TRttiMethod* const> TRttiType::GetMethods() const {
  Flatten();
  return FAllMethods;
}

namespace {
// Searches from the type itself towards the root, so the nearest declaration hides those of
// ancestors. It reads the declared lists and does not need Flatten. List is the accessor that
// selects fields, properties or methods.
template <class M>
const M* FindMember(const TRttiType* Type, std::string_view Name,
                    const std::vector<std::unique_ptr<M>>& (TRttiType::*List)() const noexcept) noexcept {
  for (; Type; Type = Type->BaseType())
    for (const auto& Member : (Type->*List)())
      if (SameText(Member->Name(), Name)) return Member.get();
  return nullptr;
}
}  // namespace

const TRttiField* TRttiType::GetField(std::string_view Name) const noexcept {
  return FindMember(this, Name, &TRttiType::GetDeclaredFields);
}
const TRttiProperty* TRttiType::GetProperty(std::string_view Name) const noexcept {
  return FindMember(this, Name, &TRttiType::GetDeclaredProperties);
}
const TRttiMethod* TRttiType::GetMethod(std::string_view Name) const noexcept {
  return FindMember(this, Name, &TRttiType::GetDeclaredMethods);
}

// --- kinds -------------------------------------------------------------------------

TRttiEnumerationType::TRttiEnumerationType(std::string_view QualifiedName, size_t Size, TTypeOps Ops,
                                           std::vector<std::string> Names)
    : TRttiOrdinalType(TTypeKind::Enumeration, QualifiedName, Size, Ops,
                       Size == 1   ? TOrdType::UByte
                       : Size == 2 ? TOrdType::UWord
                                   : TOrdType::ULong,
                       0, static_cast<std::int64_t>(Names.size()) - 1),
      FNames(std::move(Names)) {}

std::string_view TRttiEnumerationType::GetName(std::int64_t Ordinal) const noexcept {
  // With three names the valid ordinals are 0 to 2. Others give an empty view instead of an error,
  // as a cast can put any number into an enumeration.
  if (Ordinal < 0 || Ordinal >= static_cast<std::int64_t>(FNames.size())) return {};
  return FNames[static_cast<size_t>(Ordinal)];
}

// The inverse of GetName: the position is the ordinal. -1 means not found and cannot clash with a
// real value, since ordinals start at 0.
std::int64_t TRttiEnumerationType::GetValue(std::string_view Name) const noexcept {
  for (size_t I = 0; I < FNames.size(); ++I)
    if (SameText(FNames[I], Name)) return static_cast<std::int64_t>(I);
  return -1;
}

// Resolved on each call. Null means a root class, or a parent that has not been registered yet.
TClass TRttiInstanceType::Parent() const noexcept { return FParent ? static_cast<TClass>(FParent()) : nullptr; }

const TRttiType* TRttiInstanceType::BaseType() const noexcept { return Parent(); }

// A class counts as its own descendant. Descriptors are compared by address, and a null Ancestor
// gives false because the loop ends before C could equal it.
bool TRttiInstanceType::InheritsFrom(TClass Ancestor) const noexcept {
  for (TClass C = this; C; C = C->Parent())
    if (C == Ancestor) return true;
  return false;
}

// Null tells the caller that the class has no factory.
std::unique_ptr<TObject> TRttiInstanceType::CreateInstance() const { return FCreate ? FCreate() : nullptr; }

// Lists the class's own interfaces first, then those of its ancestors. Interfaces not registered
// yet are skipped, and one declared at two levels appears twice. Ancestors of a listed interface
// are not added.
std::vector<const TRttiInterfaceType*> TRttiInstanceType::GetImplementedInterfaces() const {
  std::vector<const TRttiInterfaceType*> Result;
  for (TClass C = this; C; C = C->Parent())
    for (const TImplemented& Entry : C->FInterfaces)
      if (PTypeInfo Intf = Entry.Interface()) Result.push_back(static_cast<const TRttiInterfaceType*>(Intf));
  return Result;
}

// Obj must be an instance of this class, because the stored Cast functions assume it. Interfaces
// declared by the most derived class are tried first.
void* TRttiInstanceType::GetInterface(TObject* Obj, const TRttiInterfaceType* Intf) const {
  if (!Obj || !Intf) return nullptr;
  for (TClass C = this; C; C = C->Parent())
    for (const TImplemented& Entry : C->FInterfaces) {
      PTypeInfo Declared = Entry.Interface();
      if (!Declared) continue;
      const auto* DeclaredIntf = static_cast<const TRttiInterfaceType*>(Declared);
      // Two conversions follow: Cast finds the declared interface within the object, then CastTo
      // climbs to the requested one. If a class declares IB, whose ancestor is IA, a request for
      // IA goes from the object to IB and then to IA.
      if (DeclaredIntf->InheritsFrom(Intf)) return DeclaredIntf->CastTo(Entry.Cast(Obj), Intf);
    }
  return nullptr;
}

// Takes ownership in either case. When the interface is not supported, an empty value is returned
// and the object is destroyed with Obj.
TValue TRttiInstanceType::ToInterface(std::unique_ptr<TObject> Obj, const TRttiInterfaceType* Intf) const {
  void* Ptr = GetInterface(Obj.get(), Intf);
  if (!Ptr) return TValue();
  std::shared_ptr<TObject> Owner(std::move(Obj));
  TValue Result;
  TValue::TInternal::Type(Result) = Intf;
  // The aliasing constructor shares ownership of the whole object but points at its interface
  // part. The object therefore lives as long as the value, and is deleted through TObject and not
  // through Ptr.
  TValue::TInternal::Box(Result) = std::shared_ptr<void>(Owner, Ptr);
  return Result;
}

// The nearest class with list information decides, so a descendant of a list class needs no
// registration of its own element type. An element type that is not registered gives null.
const TRttiType* TRttiInstanceType::ListElementType() const noexcept {
  for (TClass C = this; C; C = C->Parent())
    if (C->FListElement) return C->FListElement();
  return nullptr;
}

const TRttiInterfaceType* TRttiInterfaceType::Ancestor() const noexcept {
  return FAncestor ? static_cast<const TRttiInterfaceType*>(FAncestor()) : nullptr;
}

// An interface counts as its own descendant, and a null Other gives false.
bool TRttiInterfaceType::InheritsFrom(const TRttiInterfaceType* Other) const noexcept {
  for (const TRttiInterfaceType* I = this; I; I = I->Ancestor())
    if (I == Other) return true;
  return false;
}

// Self must be a pointer to this interface type. Null comes back if Target is not on the ancestor
// chain.
void* TRttiInterfaceType::CastTo(void* Self, const TRttiInterfaceType* Target) const noexcept {
  const TRttiInterfaceType* Current = this;
  while (Current && Self) {
    if (Current == Target) return Self;
    if (!Current->FCastToAncestor) return nullptr;
    // The pointer is converted before Current moves on, because the function belongs to the
    // interface being left. In the reverse order it would be applied to the wrong type.
    Self = Current->FCastToAncestor(Self);
    Current = Current->Ancestor();
  }
  return nullptr;
}

std::vector<TClass> TRttiInterfaceType::GetImplementingClasses() const {
  std::vector<TClass> Result;
  for (const TRttiType* Type : TRttiContext().GetTypes()) {
    if (!Type->IsInstance()) continue;
    // A class also counts when it implements only a descendant of this interface. The break keeps
    // it from being listed once per matching interface.
    for (const TRttiInterfaceType* Intf : static_cast<TClass>(Type)->GetImplementedInterfaces())
      if (Intf->InheritsFrom(this)) {
        Result.push_back(static_cast<TClass>(Type));
        break;
      }
  }
  return Result;
}

TValue TRttiInterfaceType::CreateProxy(TVirtualInvokeHandler Handler) const {
  if (!FCreateProxy) throw ENotSupportedException(Format("No proxy class is registered for interface %s", Name()));
  TValue Result;
  TValue::TInternal::Type(Result) = this;
  // The box owns the proxy, which in turn receives the handler by move, so the handler lives on
  // with the proxy.
  TValue::TInternal::Box(Result) = FCreateProxy(std::move(Handler));
  return Result;
}

TValue TRttiDynamicArrayType::FromElements(std::span<const TValue> Elements) const {
  // The builder is optional and set through SetArrayBuilder.
  if (FFromElements == nullptr) throw ENotSupportedException(Format("Arrays of type \"%s\" cannot be built", Name()));
  return FFromElements(Elements);
}

TValue TRttiDynamicArrayType::GetElement(const void* Array, std::int64_t Index) const {
  const std::int64_t Length = FLength(Array);
  // FGetElement casts the index to size_t and does not check it, so a negative index must be
  // stopped here. The valid range is 0 to Length - 1.
  if (Index < 0 || Index >= Length)
    throw EArgumentOutOfRangeException(Format("Array index %d out of range (length %d)", Index, Length));
  return FGetElement(Array, Index);
}

// --- members -----------------------------------------------------------------------

TValue TRttiProperty::GetValue(const void* Instance) const {
  // A property without a getter raises an error here instead of calling a null function.
  if (!FGet) throw EPropWriteOnly(Name());
  return FGet(Instance);
}

void TRttiProperty::SetValue(void* Instance, const TValue& Value) const {
  if (!FSet) throw EPropReadOnly(Name());
  FSet(Instance, Value);
}

// The raw form: Intf must already be the address of the interface for which the method was
// registered, and it is not checked here. The overload below finds that address from a TValue.
TValue TRttiMethod::Invoke(void* Intf, std::span<TValue> Args) const { return FInvoke(Intf, Args); }

// Accepts an interface value or an object value and reduces either to a pointer to the declaring
// interface. Other kinds leave Self null and end in EInvocationError.
TValue TRttiMethod::Invoke(const TValue& Instance, std::span<TValue> Args) const {
  const auto* Declaring = static_cast<const TRttiInterfaceType*>(Parent());
  void* Self = nullptr;
  if (Instance.Kind() == TTypeKind::Interface) {
    // The const_cast only satisfies the accessor, which takes a non-const value; the box is read,
    // not changed.
    Self = Detail::CastInterface(Instance.TypeInfo(), TValue::TInternal::Box(const_cast<TValue&>(Instance)).get(),
                                 Declaring);
  } else if (Instance.Kind() == TTypeKind::Class) {
    TObject* Obj = Instance.AsObject();
    // Uses the object's run-time class and not the declared type of the value, so interfaces added
    // by a descendant are found. A null object or an unregistered class leaves Self null.
    if (TClass Class = Obj ? Obj->ClassType() : nullptr) Self = Class->GetInterface(Obj, Declaring);
  }
  if (!Self)
    throw EInvocationError(
        Format("Cannot call %s.%s: the instance is not a %s", Declaring->Name(), Name(), Declaring->Name()));
  return FInvoke(Self, Args);
}

// --- context and helpers -----------------------------------------------------------

const TRttiType* TRttiContext::FindType(std::string_view QualifiedName) const {
  return Detail::TRegistry::Instance().Find(QualifiedName);
}

std::vector<const TRttiType*> TRttiContext::GetTypes() const { return Detail::TRegistry::Instance().All(); }

std::vector<const TRttiInterfaceType*> TRttiContext::GetInterfaceTypes() const {
  std::vector<const TRttiInterfaceType*> Result;
  for (const TRttiType* Type : GetTypes())
    if (Type->IsInterface()) Result.push_back(static_cast<const TRttiInterfaceType*>(Type));
  return Result;
}

// Looks at each class's own attributes, so a descendant of a marked class is not listed unless it
// is marked too. Attributes derived from AttrClass count.
std::vector<TClass> TRttiContext::GetClassesWithAttribute(TClass AttrClass) const {
  std::vector<TClass> Result;
  for (const TRttiType* Type : GetTypes())
    if (Type->IsInstance() && Type->GetAttribute(AttrClass)) Result.push_back(static_cast<TClass>(Type));
  return Result;
}

std::string GetTypeName(PTypeInfo Type) { return Type ? Type->Name() : std::string(); }

std::string GetEnumName(PTypeInfo Type, std::int64_t Ordinal) {
  if (!Type) return {};
  // Boolean has a plain ordinal descriptor without a name list, so its names are given here.
  // Ordinals other than 0 and 1 give an empty string.
  if (Type->TypeKind() == TTypeKind::Boolean) return Ordinal == 0 ? "False" : Ordinal == 1 ? "True" : "";
  if (!Type->IsEnumeration()) return {};
  return std::string(static_cast<const TRttiEnumerationType*>(Type)->GetName(Ordinal));
}

// The inverse of GetEnumName. -1 stands for a null type, a type without names and an unknown name
// alike.
std::int64_t GetEnumValue(PTypeInfo Type, std::string_view Name) {
  if (!Type) return -1;
  if (Type->TypeKind() == TTypeKind::Boolean) return SameText(Name, "False") ? 0 : SameText(Name, "True") ? 1 : -1;
  if (!Type->IsEnumeration()) return -1;
  return static_cast<const TRttiEnumerationType*>(Type)->GetValue(Name);
}

// Joins the qualified names with commas and no spaces, as in
// "Lib.TPair<System.Integer,System.string>". FindType compares names exactly, so the spelling
// matters. A null argument becomes "?", and an empty list gives "<>".
std::string GenericTypeName(std::string_view QualifiedGeneric, std::initializer_list<PTypeInfo> Args) {
  std::string Name(QualifiedGeneric);
  Name += '<';
  bool First = true;
  for (PTypeInfo Arg : Args) {
    if (!First) Name += ',';
    First = false;
    Name += Arg ? Arg->QualifiedName() : std::string("?");
  }
  Name += '>';
  return Name;
}

}  // namespace Sys
