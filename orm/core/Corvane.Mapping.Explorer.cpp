// The mapping explorer: caches of metadata built on demand from the attribute strategy
// and automatic mapping, and member value conversion.
#include "orm/core/Corvane.Mapping.Explorer.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "orm/core/Corvane.Mapping.AttributeStrategy.h"
#include "orm/foundation/Corvane.Global.Config.h"
#include "orm/foundation/Corvane.Global.Utils.h"
#include "orm/foundation/Corvane.Mapping.AutoMapping.h"
#include "orm/foundation/Corvane.Mapping.Exceptions.h"
#include "platform/Sys.Text.h"

namespace Corvane {

// Answers questions about the mapping of one model's classes and moves values between members and
// the database. Metadata is built on first request, from attributes first and from conventions if
// the class is automapped, and stays in caches that own it while callers get plain pointers.
// Building one piece often asks for another, so the lock is recursive and built flags are set
// before the work starts. Values take a direct path, straight to the field's address, where the
// member's kind allows it; the rest, and values a direct store refuses, go through TValue.
struct TMappingExplorer::TMemberMeta {
  // A transient member never gets columns or an association, whatever its other attributes say.
  bool Transient = false;
  // Tells "not asked yet" from "asked, and there are none", which an empty vector alone could not.
  bool ColumnsBuilt = false;
  std::vector<std::unique_ptr<TColumn>> Columns;
  // Needed for the same reason: a null Association is also the valid answer for a member that has
  // none.
  bool AssociationBuilt = false;
  std::unique_ptr<TAssociation> Association;
  // Built together with the entry. GetClassStateMembers hands out pointers to it, so it must not
  // be replaced later.
  std::unique_ptr<TRttiOptimization> Optimization;
};

// What is known about one class alone. Inherited answers, such as the table, id or strategy of an
// ancestor, are not copied in here but found by walking up the mapped parents.
struct TMappingExplorer::TClassMeta {
  std::unique_ptr<TMetaTable> Table;  // own table; a single-table sub-class has none
  // Set once loading has begun; Id may stay null afterwards, and GetId then goes on to the mapped
  // parent.
  bool IdBuilt = false;
  std::unique_ptr<TMetaId> Id;
  std::unique_ptr<TSequence> Sequence;
  // Null when the class itself has no Inheritance attribute, even if an ancestor has one.
  std::unique_ptr<TMetaInheritance> Inheritance;
  std::unique_ptr<TColumn> Discriminator;
  Sys::TValue DiscriminatorValue;
  bool PrimaryJoinBuilt = false;
  std::vector<std::unique_ptr<TColumn>> PrimaryJoinColumns;
  // Decided once, when the entry is made; a later change of the global mapping mode does not reach
  // classes already cached.
  bool Automapped = false;
};

namespace {

using TGuard = std::lock_guard<std::recursive_mutex>;

// The caller gets pointers into the cache and owns nothing; they are valid as long as the explorer
// lives.
std::vector<const TColumn*> Borrow(const std::vector<std::unique_ptr<TColumn>>& Columns) {
  std::vector<const TColumn*> Result;
  Result.reserve(Columns.size());
  for (const auto& C : Columns) Result.push_back(C.get());
  return Result;
}

// The model explorers made by Get, by lower-cased name; they live until the process ends.
struct TModelRegistry {
  // Guards Models alone. It is separate from each explorer's own lock.
  std::mutex Lock;
  std::map<std::string, std::unique_ptr<TMappingExplorer>> Models;
};

// Get and the constructor may run on several threads, so the counter is atomic. The first explorer
// gets 1, which leaves 0 free to mean "none" in GetId's per-thread memory.
std::atomic<std::uint64_t> GExplorerSerial{0};

TModelRegistry& Registry() {
  // A local static is created at first use, thread-safely, so Get also works when called from the
  // start-up code of other units.
  static TModelRegistry Instance;
  return Instance;
}

bool IsStringType(const Sys::TRttiType* Type) { return Type->TypeKind() == Sys::TTypeKind::String; }

// Reads the FHasValue and FValue fields of a nullable record held in Value.
bool UnwrapNullable(const Sys::TValue& Value, Sys::TValue& Inner) {
  // Returns false and leaves Inner untouched when the record holds no value or lacks one of the
  // two fields. Callers then treat the value as Null.
  const Sys::TRttiType* Type = Value.TypeInfo();
  const void* Data = Value.GetReferenceToRawData();
  const Sys::TRttiField* Has = Type->GetField("FHasValue");
  const Sys::TRttiField* Field = Type->GetField("FValue");
  if (Data == nullptr || Has == nullptr || Field == nullptr || !Has->GetValue(Data).AsBoolean()) return false;
  Inner = Field->GetValue(Data);
  return true;
}

using TDirectKind = TRttiOptimization::TDirectKind;

template <class T>
void StoreScalar(void* Address, T Value) noexcept {
  // Copies exactly sizeof(T) bytes, so T must have the width of the field; its signedness does not
  // matter for the bits.
  std::memcpy(Address, &Value, sizeof(T));
}

template <class T>
bool StoreInRange(void* Address, std::int64_t Value) noexcept {
  // For example 300 does not fit a Byte field and -1 does not fit a Word field; both return false
  // with the field unchanged.
  if (!Sys::Detail::InRange<T>(Value)) return false;  // the general path raises the range error
  StoreScalar(Address, static_cast<T>(Value));
  return true;
}

// An integer into a field of a signed or unsigned integer kind up to 64 bits wide (not
// UInt64); false, the field untouched, when it does not fit.
bool StoreBoundedInteger(void* Address, TDirectKind Kind, std::int64_t Value) noexcept {
  switch (Kind) {
    case TDirectKind::ShortInt: return StoreInRange<std::int8_t>(Address, Value);
    case TDirectKind::Byte: return StoreInRange<std::uint8_t>(Address, Value);
    case TDirectKind::SmallInt: return StoreInRange<std::int16_t>(Address, Value);
    case TDirectKind::Word: return StoreInRange<std::uint16_t>(Address, Value);
    case TDirectKind::Integer: return StoreInRange<std::int32_t>(Address, Value);
    case TDirectKind::Cardinal: return StoreInRange<std::uint32_t>(Address, Value);
    // Each std::int64_t fits, so no range check is needed.
    case TDirectKind::Int64: StoreScalar(Address, Value); return true;
    default: return false;
  }
}

// Stores a database value that is not Null as DbValueToMemberValue and the field's setter
// would; false, leaving the field alone, when the value is out of the field's range.
bool StoreDirect(void* Address, TDirectKind Kind, const Sys::Variant& Value) {
  // The kind must be the one found for this very field, because each branch casts the address to
  // that type without a check.
  switch (Kind) {
    case TDirectKind::Boolean: *static_cast<bool*>(Address) = Value.AsBoolean(); return true;
    case TDirectKind::ShortInt:
    case TDirectKind::Byte:
    case TDirectKind::SmallInt:
    case TDirectKind::Word:
    case TDirectKind::Integer:
    case TDirectKind::Cardinal:
    // The value is read as 64 bits first and only then checked against the field's width, so that
    // a large number is refused and not cut off.
    case TDirectKind::Int64: return StoreBoundedInteger(Address, Kind, Value.AsInt64());
    case TDirectKind::UInt64: StoreScalar(Address, Value.AsUInt64()); return true;
    case TDirectKind::Single: *static_cast<float*>(Address) = static_cast<float>(Value.AsDouble()); return true;
    case TDirectKind::Double: *static_cast<double*>(Address) = Value.AsDouble(); return true;
    case TDirectKind::Currency: *static_cast<Sys::Currency*>(Address) = Value.AsCurrency(); return true;
    case TDirectKind::DateTime:
      *static_cast<Sys::TDateTime*>(Address) = Sys::TDateTime(Value.AsDateTime().Value);
      return true;
    case TDirectKind::Date: *static_cast<Sys::TDate*>(Address) = Sys::TDate(Value.AsDateTime().Value); return true;
    case TDirectKind::Time: *static_cast<Sys::TTime*>(Address) = Sys::TTime(Value.AsDateTime().Value); return true;
    case TDirectKind::String:
      // Text the variant already holds is assigned straight from it; other values, such as
      // numbers, are converted to text first.
      if (const std::string* Text = Value.TextPtr())
        *static_cast<std::string*>(Address) = *Text;
      else
        *static_cast<std::string*>(Address) = Value.AsString();
      return true;
    case TDirectKind::None: break;
  }
  return false;
}

// The zero of the field's type, as TValue::Default gives it.
void StoreDefault(void* Address, TDirectKind Kind) {
  // Signed and unsigned kinds of one width share a branch, since zero has the same bits in both.
  switch (Kind) {
    case TDirectKind::Boolean: *static_cast<bool*>(Address) = false; return;
    case TDirectKind::ShortInt:
    case TDirectKind::Byte: StoreScalar<std::uint8_t>(Address, 0); return;
    case TDirectKind::SmallInt:
    case TDirectKind::Word: StoreScalar<std::uint16_t>(Address, 0); return;
    case TDirectKind::Integer:
    case TDirectKind::Cardinal: StoreScalar<std::uint32_t>(Address, 0); return;
    case TDirectKind::Int64:
    case TDirectKind::UInt64: StoreScalar<std::uint64_t>(Address, 0); return;
    case TDirectKind::Single: *static_cast<float*>(Address) = 0; return;
    case TDirectKind::Double: *static_cast<double*>(Address) = 0; return;
    case TDirectKind::Currency: *static_cast<Sys::Currency*>(Address) = Sys::Currency(); return;
    case TDirectKind::DateTime: *static_cast<Sys::TDateTime*>(Address) = Sys::TDateTime(); return;
    case TDirectKind::Date: *static_cast<Sys::TDate*>(Address) = Sys::TDate(); return;
    case TDirectKind::Time: *static_cast<Sys::TTime*>(Address) = Sys::TTime(); return;
    case TDirectKind::String: static_cast<std::string*>(Address)->clear(); return;
    case TDirectKind::None: return;
  }
}

// The stores of one view kind into one field kind, for TMemberViewStore.
// V is the view's value: a float, or an integer taken as a float.
template <class T, class V>
bool StoreAsFloat(void* Address, V Value) noexcept {
  *static_cast<T*>(Address) = T(static_cast<double>(Value));  // a date serial into a date type too
  return true;
}

// Any number but 0 counts as true, so -1 and 2 are both true.
bool StoreNonZero(void* Address, std::int64_t Value) noexcept {
  *static_cast<bool*>(Address) = Value != 0;
  return true;
}

// Read as a Boolean from a 32-bit integer; a wider one raises on the general path.
bool StoreBooleanOf32Bits(void* Address, std::int64_t Value) noexcept {
  // 4294967296 would be true by the test below but lies outside 32 bits, so it is refused here and
  // left to the general path.
  if (!Sys::Detail::InRange<std::int32_t>(Value)) return false;
  return StoreNonZero(Address, Value);
}

bool StoreUnsigned(void* Address, std::int64_t Value) noexcept {
  // A negative number has no unsigned counterpart; casting -1 would store the largest 64-bit
  // value.
  if (Value < 0) return false;
  StoreScalar(Address, static_cast<std::uint64_t>(Value));
  return true;
}

template <class V>
using TStore = bool (*)(void*, V) noexcept;
using TIntegerStore = TStore<std::int64_t>;

// A float (or a date serial), or an integer taken as a float, into a float or date field, as
// StoreDirect stores it.
template <class V>
TStore<V> FloatFieldStore(TDirectKind Kind) noexcept {
  // A null result means that there is no direct store for this pairing, for instance for Currency,
  // String and integer fields.
  switch (Kind) {
    case TDirectKind::Single: return &StoreAsFloat<float, V>;
    case TDirectKind::Double: return &StoreAsFloat<double, V>;
    case TDirectKind::DateTime: return &StoreAsFloat<Sys::TDateTime, V>;
    case TDirectKind::Date: return &StoreAsFloat<Sys::TDate, V>;
    case TDirectKind::Time: return &StoreAsFloat<Sys::TTime, V>;
    default: return nullptr;
  }
}

// An integer column value, as ReadFieldValue and StoreDirect together store it.
TIntegerStore IntegerStore(TDirectKind Kind, Sys::TFieldType FieldType) noexcept {
  // An integer from a Boolean column is stored directly in Boolean fields only; other kinds get no
  // direct store.
  if (FieldType == Sys::ftBoolean) return Kind == TDirectKind::Boolean ? &StoreBooleanOf32Bits : nullptr;
  // Field types that are converted on read keep a direct store only for float and date fields.
  // This test must precede the switch, which would otherwise pick integer stores for them.
  if (IsConvertedOnRead(FieldType)) return FloatFieldStore<std::int64_t>(Kind);
  switch (Kind) {
    case TDirectKind::Boolean: return &StoreNonZero;
    case TDirectKind::ShortInt: return &StoreInRange<std::int8_t>;
    case TDirectKind::Byte: return &StoreInRange<std::uint8_t>;
    case TDirectKind::SmallInt: return &StoreInRange<std::int16_t>;
    case TDirectKind::Word: return &StoreInRange<std::uint16_t>;
    case TDirectKind::Integer: return &StoreInRange<std::int32_t>;
    case TDirectKind::Cardinal: return &StoreInRange<std::uint32_t>;
    // The range check always passes for this width; it is used so that the function fits the
    // common signature.
    case TDirectKind::Int64: return &StoreInRange<std::int64_t>;
    case TDirectKind::UInt64: return &StoreUnsigned;
    // What is left are the float and date kinds; Currency and String fall through to a null result
    // there.
    default: return FloatFieldStore<std::int64_t>(Kind);
  }
}

}  // namespace

// ---------------------------------------------------------------------------------

bool TMappedClasses::BelongsToModel(const Sys::TRttiType* Type, std::string_view ModelName) {
  // A class can carry several Model attributes and belongs to each model named. HasModel remembers
  // that there was at least one, because only a class with none belongs to the default model: a
  // class marked "Sales" alone is not in "Default".
  bool HasModel = false;
  for (const auto& Attr : Type->GetAttributes()) {
    const auto* M = dynamic_cast<const Model*>(Attr.get());
    if (M == nullptr) continue;
    if (Sys::SameText(M->Name(), ModelName)) return true;
    HasModel = true;
  }
  return !HasModel && Sys::SameText(ModelName, TMappingExplorer::DefaultModelName);
}

std::vector<Sys::TClass> TMappedClasses::ClassesOf(std::string_view ModelName) {
  std::vector<Sys::TClass> Result;
  for (const Sys::TRttiType* Type : Sys::TRttiContext().GetTypes()) {
    // Both attributes qualify a class, so one with Automapping but no Entity is part of the model
    // too.
    if (!Type->IsInstance() || !(Type->HasAttribute<Entity>() || Type->HasAttribute<Automapping>())) continue;
    const auto Clazz = static_cast<Sys::TClass>(Type);
    if (BelongsToModel(Clazz, ModelName)) Result.push_back(Clazz);
  }
  return Result;
}

// ---------------------------------------------------------------------------------

TMappingExplorer::TMappingExplorer(std::vector<Sys::TClass> Classes, std::string ModelName)
    : FSerial(++GExplorerSerial),
      FModelName(std::move(ModelName)),
      FClasses(std::move(Classes)),
      FObjectFactory(std::make_shared<Trelk::TObjectFactory>()),
      FStrategy(std::make_unique<TAttributeStrategy>(*this)),
      FAutomapping(std::make_unique<TAutomapping>(*this)) {}

// Defined here and not in the header because destroying the caches needs the full TClassMeta and
// TMemberMeta, which are known only in this unit.
TMappingExplorer::~TMappingExplorer() = default;

TMappingExplorer& TMappingExplorer::Get(std::string_view ModelName) {
  TModelRegistry& R = Registry();
  // Held while the explorer is constructed, so two threads asking for a new model get the same
  // one. The mutex is not recursive: nothing in the construction may call Get.
  std::lock_guard Guard(R.Lock);
  // The key is lower-cased, so "Sales" and "SALES" share one explorer; its model name keeps the
  // spelling of the first call.
  auto& Slot = R.Models[Sys::LowerCase(ModelName)];
  if (!Slot) Slot = std::make_unique<TMappingExplorer>(TMappedClasses::ClassesOf(ModelName), std::string(ModelName));
  return *Slot;
}

bool TMappingExplorer::Contains(Sys::TClass Clazz) const {
  return std::find(FClasses.begin(), FClasses.end(), Clazz) != FClasses.end();
}

// Direct means direct among the mapped classes. If A and C are in the model and the B between them
// is not, C counts as a direct sub-class of A.
std::vector<Sys::TClass> TMappingExplorer::GetDirectSubClasses(Sys::TClass Clazz) const {
  std::vector<Sys::TClass> Result;
  for (Sys::TClass C : FClasses)
    if (MappedParent(C) == Clazz) Result.push_back(C);
  return Result;
}

std::unique_ptr<Sys::TObject> TMappingExplorer::CreateInstance(Sys::TClass Clazz) const {
  return FObjectFactory->CreateInstance(Clazz);
}

Sys::TClass TMappingExplorer::MappedParent(Sys::TClass Clazz) const {
  // Skips ancestors outside the model, so callers can walk the mapped hierarchy by repeating this
  // call until it gives null.
  for (Sys::TClass P = Clazz->Parent(); P != nullptr; P = P->Parent())
    if (Contains(P)) return P;
  return nullptr;
}

// Only what the class itself declares, fields before properties. This order becomes the order of
// columns, associations and state members in the lists built from it.
std::vector<const Sys::TRttiMember*> TMappingExplorer::DeclaredMembers(Sys::TClass Clazz) const {
  std::vector<const Sys::TRttiMember*> Result;
  for (const auto& F : Clazz->GetDeclaredFields()) Result.push_back(F.get());
  for (const auto& P : Clazz->GetDeclaredProperties()) Result.push_back(P.get());
  return Result;
}

TMappingExplorer::TClassMeta& TMappingExplorer::ClassMeta(Sys::TClass Clazz) {
  TGuard Guard(FLock);
  // The entry is made empty first. If one of the loads below throws, it stays empty and the next
  // call starts again.
  auto& Slot = FClassCache[Clazz];
  if (Slot) return *Slot;
  auto Meta = std::make_unique<TClassMeta>();
  const TAutomappingMode Mode = TGlobalConfigs::GetInstance().AutoMappingMode();
  Meta->Automapped =
      Mode == TAutomappingMode::Full || (Mode == TAutomappingMode::ByClass && FStrategy->HasAutomapping(*Clazz));
  Meta->Inheritance = FStrategy->LoadInheritance(*Clazz);
  Meta->Discriminator = FStrategy->LoadDiscriminatorColumn(*Clazz);
  Meta->DiscriminatorValue = FStrategy->LoadDiscriminatorValue(*Clazz);
  Meta->Table = FStrategy->LoadTable(*Clazz);
  Meta->Sequence = FStrategy->LoadSequence(*Clazz);
  TClassMeta& Result = *Meta;
  // The entry must be in the cache before the table is decided: HasInheritance and
  // GetInheritanceStrategy call ClassMeta for this same class and would recurse without end if
  // they found the slot empty.
  Slot = std::move(Meta);
  // Conventions fill what the attributes leave open; a single-table sub-class shares its root's table.
  if (Result.Automapped && !Result.Table &&
      !(HasInheritance(Clazz, true) && InheritanceRoot(Clazz) != Clazz &&
        GetInheritanceStrategy(Clazz) == TInheritanceStrategy::SingleTable))
    Result.Table = FAutomapping->AutoGetTable(Clazz);
  return Result;
}

TMappingExplorer::TMemberMeta& TMappingExplorer::MemberMeta(const Sys::TRttiMember& Member) {
  TGuard Guard(FLock);
  // Keyed by the address of the member's reflection object, so the same object must be used for a
  // member each time; an equal copy would get an entry of its own.
  auto& Slot = FMemberCache[&Member];
  if (!Slot) {
    Slot = std::make_unique<TMemberMeta>();
    // Columns and association are not loaded here but on their own first request, since they may
    // depend on other members and classes.
    Slot->Transient = FStrategy->HasTransient(Member);
    Slot->Optimization = std::make_unique<TRttiOptimization>(Member);
  }
  return *Slot;
}

bool TMappingExplorer::IsAutomapped(Sys::TClass Clazz) { return ClassMeta(Clazz).Automapped; }

Sys::TClass TMappingExplorer::InheritanceRoot(Sys::TClass Clazz) {
  // The topmost mapped ancestor, or the class itself. It is found by ancestry alone; an
  // Inheritance attribute is not required.
  Sys::TClass Root = Clazz;
  for (Sys::TClass P = MappedParent(Clazz); P != nullptr; P = MappedParent(P)) Root = P;
  return Root;
}

const TMetaTable* TMappingExplorer::GetTable(Sys::TClass Clazz) {
  TGuard Guard(FLock);
  for (Sys::TClass C = Clazz; C != nullptr; C = MappedParent(C)) {
    // The nearest table wins. A single-table sub-class without its own entry thus gets its root's
    // table.
    if (const TMetaTable* T = ClassMeta(C).Table.get()) return T;
    // With joined tables each class needs a table of its own, so a missing one gives null and is
    // not replaced by the parent's. A hierarchy without an Inheritance attribute counts as single
    // table and does go on to the parent.
    if (GetInheritanceStrategy(C) != TInheritanceStrategy::SingleTable) break;
  }
  return nullptr;
}

const TMetaId* TMappingExplorer::GetId(Sys::TClass Clazz) {
  // Asked for with every row read or written: each thread keeps its last answer, which
  // never changes once given. Explorers are told apart by serial, not by address.
  thread_local struct {
    std::uint64_t Explorer = 0;
    Sys::TClass Class = nullptr;
    const TMetaId* Id = nullptr;
  } Last;
  // Answered without taking the lock, which is possible because Last belongs to this thread alone.
  // The initial Explorer of 0 matches no explorer, as serials start at 1.
  if (Last.Explorer == FSerial && Last.Class == Clazz) return Last.Id;
  const TMetaId* Result = nullptr;
  {
    TGuard Guard(FLock);
    // The nearest class with an id decides, so sub-classes share the id of the ancestor that
    // declares it.
    for (Sys::TClass C = Clazz; C != nullptr && Result == nullptr; C = MappedParent(C)) {
      TClassMeta& Meta = ClassMeta(C);
      if (!Meta.IdBuilt) {
        // Set before the load, because loading an id asks for the columns of its members, which
        // can lead back to this class. The nested request then finds no id here yet instead of
        // recursing.
        Meta.IdBuilt = true;
        Meta.Id = FStrategy->LoadMetaId(*C);
        if (!Meta.Id && Meta.Automapped) Meta.Id = FAutomapping->AutoGetId(C);
      }
      Result = Meta.Id.get();
    }
  }
  Last = {FSerial, Clazz, Result};
  return Result;
}

std::vector<const TColumn*> TMappingExplorer::GetIdColumns(Sys::TClass Clazz) {
  // The vector is a copy, but the columns in it stay owned by the member cache.
  const TMetaId* Id = GetId(Clazz);
  return Id != nullptr ? Id->Columns : std::vector<const TColumn*>{};
}

std::vector<const TColumn*> TMappingExplorer::GetPrimaryJoinColumns(Sys::TClass Clazz) {
  TGuard Guard(FLock);
  TClassMeta& Meta = ClassMeta(Clazz);
  if (!Meta.PrimaryJoinBuilt) {
    // Set first for the same reason as in GetId: a nested request sees an empty list and does not
    // start the load again.
    Meta.PrimaryJoinBuilt = true;
    Meta.PrimaryJoinColumns = FStrategy->LoadPrimaryJoinColumns(*Clazz);
  }
  return Borrow(Meta.PrimaryJoinColumns);
}

const TSequence* TMappingExplorer::GetSequence(Sys::TClass Clazz) {
  TGuard Guard(FLock);
  TClassMeta& Meta = ClassMeta(Clazz);
  // Conventions make a sequence only for the topmost mapped class. Sub-classes fall through to
  // their parent's, so the whole hierarchy draws its ids from one sequence unless a class names
  // its own.
  if (!Meta.Sequence && Meta.Automapped && MappedParent(Clazz) == nullptr)
    Meta.Sequence = FAutomapping->AutoGetSequence(Clazz);
  if (Meta.Sequence) return Meta.Sequence.get();
  const Sys::TClass Parent = MappedParent(Clazz);
  return Parent != nullptr ? GetSequence(Parent) : nullptr;
}

// With CheckAncestors false, only an attribute on the class itself counts.
bool TMappingExplorer::HasInheritance(Sys::TClass Clazz, bool CheckAncestors) {
  if (ClassMeta(Clazz).Inheritance) return true;
  if (!CheckAncestors) return false;
  for (Sys::TClass P = MappedParent(Clazz); P != nullptr; P = MappedParent(P))
    if (ClassMeta(P).Inheritance) return true;
  return false;
}

TInheritanceStrategy TMappingExplorer::GetInheritanceStrategy(Sys::TClass Clazz) {
  // The nearest attribute decides, starting with the class itself. SingleTable is also the answer
  // when there is none, so ask HasInheritance to learn whether the class has inheritance mapped at
  // all.
  for (Sys::TClass C = Clazz; C != nullptr; C = MappedParent(C))
    if (const TMetaInheritance* I = ClassMeta(C).Inheritance.get()) return I->Strategy;
  return TInheritanceStrategy::SingleTable;
}

const TColumn* TMappingExplorer::GetDiscriminatorColumn(Sys::TClass Clazz) {
  // Usually declared once at the root of a hierarchy, hence the walk up to the nearest one.
  for (Sys::TClass C = Clazz; C != nullptr; C = MappedParent(C))
    if (const TColumn* D = ClassMeta(C).Discriminator.get()) return D;
  return nullptr;
}

// Unlike the column, the value is not inherited: each class must have its own to be told apart,
// and one without it gives an empty value.
Sys::TValue TMappingExplorer::GetDiscriminatorValue(Sys::TClass Clazz) { return ClassMeta(Clazz).DiscriminatorValue; }

std::vector<TUniqueConstraint> TMappingExplorer::GetUniqueConstraints(Sys::TClass Clazz) {
  // Built anew with each call and not cached. A column name the class does not know makes the call
  // throw.
  return FStrategy->LoadUniqueConstraints(*Clazz);
}

std::vector<TDBIndex> TMappingExplorer::GetDBIndexes(Sys::TClass Clazz) { return FStrategy->LoadDBIndexes(*Clazz); }

std::vector<const TColumn*> TMappingExplorer::GetColumnsFromMember(const Sys::TRttiMember& Member) {
  TGuard Guard(FLock);
  TMemberMeta& Meta = MemberMeta(Member);
  if (!Meta.ColumnsBuilt) {
    Meta.ColumnsBuilt = true;  // first, so that a member referring to itself stops here
    if (!Meta.Transient) {
      auto Columns = FStrategy->LoadColumnsFromMember(Member);
      const Sys::TRttiType* Parent = Member.Parent();
      // Conventions step in only if the attributes gave no column and the declaring class is
      // automapped; one attribute column is enough to keep them out.
      if (Columns.empty() && Parent != nullptr && Parent->IsInstance() &&
          IsAutomapped(static_cast<Sys::TClass>(Parent)))
        Columns = FAutomapping->AutoGetColumnsFromMember(Member);
      Meta.Columns = std::move(Columns);
    }
  }
  return Borrow(Meta.Columns);
}

const TAssociation* TMappingExplorer::GetAssociationByMember(const Sys::TRttiMember& Member) {
  TGuard Guard(FLock);
  TMemberMeta& Meta = MemberMeta(Member);
  if (!Meta.AssociationBuilt) {
    // Set before loading, so an OrderBy path that leads back to this association meets null and is
    // refused instead of recursing.
    Meta.AssociationBuilt = true;
    if (!Meta.Transient) {
      auto A = FStrategy->LoadAssociationByMember(Member);
      const Sys::TRttiType* Parent = Member.Parent();
      if (!A && Parent != nullptr && Parent->IsInstance() && IsAutomapped(static_cast<Sys::TClass>(Parent)))
        A = FAutomapping->AutoGetAssociationByMember(Member);
      // Runs for associations found by convention too, since their member may still have an
      // OrderBy attribute. It comes last because it needs the target class and optimization.
      if (A) FStrategy->LoadOrderBy(*A);
      Meta.Association = std::move(A);
    }
  }
  return Meta.Association.get();
}

std::vector<const TColumn*> TMappingExplorer::GetColumns(Sys::TClass Clazz, bool IncludeParents, bool IncludeDetail) {
  TGuard Guard(FLock);
  std::vector<const TColumn*> Result;
  // Ancestors go first, down from the root, so a sub-class's columns follow the inherited ones.
  if (IncludeParents)
    if (const Sys::TClass Parent = MappedParent(Clazz)) Result = GetColumns(Parent, true, IncludeDetail);
  for (const Sys::TRttiMember* Member : DeclaredMembers(Clazz))
    for (const TColumn* C : GetColumnsFromMember(*Member))
      if (IncludeDetail || !C->IsDetailTable()) Result.push_back(C);
  return Result;
}

const TColumn* TMappingExplorer::GetColumnByPropertyName(Sys::TClass Clazz, std::string_view PropertyName) {
  // An unknown member and a member without columns raise the same error. For a member with several
  // join columns, only the first is returned.
  const Sys::TRttiMember* Member = FindMember(Clazz, PropertyName);
  const std::vector<const TColumn*> Columns = Member ? GetColumnsFromMember(*Member) : std::vector<const TColumn*>{};
  if (Columns.empty()) throw EPropertyNotFound(Clazz->Name(), PropertyName);
  return Columns.front();
}

const TColumn* TMappingExplorer::GetColumnByName(Sys::TClass Clazz, std::string_view ColumnName) {
  // Detail columns are left out, because a name is looked up among the columns the class and its
  // ancestors hold themselves.
  for (const TColumn* C : GetColumns(Clazz, true, false))
    if (Sys::SameText(C->Name(), ColumnName)) return C;
  // The discriminator belongs to no member, so GetColumns does not contain it and it needs a test
  // of its own.
  if (const TColumn* D = GetDiscriminatorColumn(Clazz); D != nullptr && Sys::SameText(D->Name(), ColumnName)) return D;
  throw EColumnNotFound(Clazz->Name(), ColumnName);
}

std::vector<const TAssociation*> TMappingExplorer::GetAssociations(Sys::TClass Clazz, bool IncludeParents,
                                                                   bool IncludeManyValued) {
  TGuard Guard(FLock);
  std::vector<const TAssociation*> Result;
  // As in GetColumns, the ancestors' associations come first.
  if (IncludeParents)
    if (const Sys::TClass Parent = MappedParent(Clazz)) Result = GetAssociations(Parent, true, IncludeManyValued);
  for (const Sys::TRttiMember* Member : DeclaredMembers(Clazz))
    if (const TAssociation* A = GetAssociationByMember(*Member);
        A != nullptr && (IncludeManyValued || !A->IsManyValued()))
      Result.push_back(A);
  return Result;
}

const TAssociation* TMappingExplorer::GetAssociationByPropertyName(Sys::TClass Clazz, std::string_view PropertyName) {
  const Sys::TRttiMember* Member = FindMember(Clazz, PropertyName);
  const TAssociation* A = Member ? GetAssociationByMember(*Member) : nullptr;
  // A member that exists but is no association raises the same error as an unknown one, so the
  // result is never null.
  if (A == nullptr) throw EPropertyNotFound(Clazz->Name(), PropertyName);
  return A;
}

std::vector<const TRttiOptimization*> TMappingExplorer::GetClassStateMembers(Sys::TClass Clazz, bool IncludeParents,
                                                                             bool IncludeTransient) {
  TGuard Guard(FLock);
  std::vector<const TRttiOptimization*> Result;
  if (IncludeParents)
    if (const Sys::TClass Parent = MappedParent(Clazz)) Result = GetClassStateMembers(Parent, true, IncludeTransient);
  for (const Sys::TRttiMember* Member : DeclaredMembers(Clazz)) {
    TMemberMeta& Meta = MemberMeta(*Member);
    // Both questions are needed: a member is part of the state if it has columns, an association,
    // or both.
    const bool Mapped = !GetColumnsFromMember(*Member).empty() || GetAssociationByMember(*Member) != nullptr;
    // A member that is neither mapped nor marked transient is left out even with IncludeTransient.
    if (Mapped || (IncludeTransient && Meta.Transient)) Result.push_back(Meta.Optimization.get());
  }
  return Result;
}

std::string TMappingExplorer::GetMemberDescription(const Sys::TRttiObject& Member) {
  return FStrategy->LoadDescription(Member);
}

std::unique_ptr<TRttiOptimization> TMappingExplorer::GetOptimization(const Sys::TRttiMember& Member) const {
  // A new object for each call, owned by the caller and independent of the one in the member
  // cache.
  return std::make_unique<TRttiOptimization>(Member);
}

bool TMappingExplorer::IsTransient(const Sys::TRttiMember& Member) { return MemberMeta(Member).Transient; }

const TEnumeration* TMappingExplorer::GetEnumeration(const Sys::TRttiType* EnumType) {
  TGuard Guard(FLock);
  auto& Slot = FEnumerations[EnumType];
  if (!Slot) {
    Slot = FStrategy->LoadEnumeration(*EnumType);
    // The attribute on the enumeration counts in any mapping mode, while ClassMeta heeds a class's
    // attribute in ByClass mode only.
    const bool Auto = TGlobalConfigs::GetInstance().AutoMappingMode() == TAutomappingMode::Full ||
                      FStrategy->HasAutomapping(*EnumType);
    if (!Slot && Auto && EnumType->IsEnumeration()) Slot = FAutomapping->AutoGetEnumeration(*EnumType);
    if (!Slot) {
      // The empty entry is removed before throwing, and as nothing else is kept, a mapping
      // attached later is found by the next call. Callers can rely on a result that is not null.
      FEnumerations.erase(EnumType);
      throw EEnumerationNotMapped(EnumType->Name());
    }
  }
  return Slot.get();
}

bool TMappingExplorer::IsObjectList(const Sys::TRttiType* Type) const noexcept {
  return ListElementClass(Type) != nullptr;
}

bool TMappingExplorer::IsValueList(const Sys::TRttiType* Type) const noexcept {
  if (Type == nullptr || !Type->IsInstance()) return false;
  // Lists of plain values, such as integers, as opposed to IsObjectList, whose elements are
  // classes.
  const Sys::TRttiType* Element = static_cast<Sys::TClass>(Type)->ListElementType();
  return Element != nullptr && !Element->IsInstance();
}

std::shared_ptr<Trelk::IObjectList> TMappingExplorer::AsObjectList(Sys::TObject* List) const {
  if (List == nullptr || !IsObjectList(List->ClassType())) return nullptr;
  return Trelk::AsObjectList(*List);
}

bool TMappingExplorer::IsDynamicContainer(const Sys::TRttiType* Type) const noexcept {
  // TBytes is a dynamic array by type but is treated as one value: ResolveFieldType stores it as a
  // blob.
  return Type != nullptr && Type->IsDynamicArray() && Type != Sys::TypeInfo<Sys::TBytes>();
}

Sys::TFieldType TMappingExplorer::ResolveFieldType(const Sys::TRttiType* Type, std::int32_t) {
  Type = RealTypeOf(Type);
  if (Type == nullptr) return Sys::ftUnknown;
  using Sys::TTypeKind;
  // Types with a meaning of their own are tested by identity first; the switch further down sees
  // only the kind and would give them a general field type.
  if (Type == Sys::TypeInfo<Sys::TDateTime>()) return Sys::ftDateTime;
  if (Type == Sys::TypeInfo<Sys::TDate>()) return Sys::ftDate;
  if (Type == Sys::TypeInfo<Sys::TTime>()) return Sys::ftTime;
  if (Type == Sys::TypeInfo<Sys::TGUID>()) return Sys::ftGuid;
  if (Type == Sys::TypeInfo<Sys::TBytes>() || Type->Name() == "TBlob") return Sys::ftBlob;
  switch (Type->TypeKind()) {
    case TTypeKind::String: return Sys::ftWideString;
    case TTypeKind::Char: return Sys::ftFixedChar;
    case TTypeKind::Boolean: return Sys::ftBoolean;
    case TTypeKind::Currency: return Sys::ftCurrency;
    case TTypeKind::Variant: return Sys::ftVariant;
    case TTypeKind::Int64: return Sys::ftLargeint;
    case TTypeKind::Integer:
      switch (Type->AsOrdinal()->OrdType()) {
        case Sys::TOrdType::SByte: return Sys::ftShortint;
        case Sys::TOrdType::UByte: return Sys::ftByte;
        case Sys::TOrdType::SWord: return Sys::ftSmallint;
        case Sys::TOrdType::UWord: return Sys::ftWord;
        case Sys::TOrdType::ULong: return Sys::ftLongWord;
        default: return Sys::ftInteger;
      }
    case TTypeKind::Float:
      switch (Type->AsFloat()->FloatType()) {
        case Sys::TFloatType::Single: return Sys::ftSingle;
        case Sys::TFloatType::Extended: return Sys::ftExtended;
        default: return Sys::ftFloat;
      }
    case TTypeKind::Enumeration:
      // The stored form decides, not the enumeration's own size. An enumeration without a mapping
      // throws here.
      switch (GetEnumeration(Type)->MappedType()) {
        case TEnumMappingType::Char: return Sys::ftFixedChar;
        case TEnumMappingType::Integer: return Sys::ftInteger;
        case TEnumMappingType::String: return Sys::ftString;
      }
      return Sys::ftString;
    default: return Sys::ftUnknown;
  }
}

void TMappingExplorer::ResolveColumnType(TColumn& Column, const Sys::TRttiType* Type) {
  Type = RealTypeOf(Type);
  // Sets the type and default sizes only; LoadColumnsFromMember applies the attribute's sizes
  // afterwards and so overrides them.
  Column.SetFieldType(ResolveFieldType(Type));
  const TGlobalConfigs& Config = TGlobalConfigs::GetInstance();
  if (IsStringType(Type)) {
    Column.SetLength(Config.DefaultStringColWidth());
  } else if (Type->IsEnumeration()) {
    const TEnumeration* E = GetEnumeration(Type);
    if (E->MappedType() == TEnumMappingType::Char) Column.SetLength(1);
    if (E->MappedType() == TEnumMappingType::String) {
      std::size_t Longest = 0;
      // The longest text is measured in UTF-16 units and not in bytes. For "Open" and "Closed" the
      // tight length is 6.
      for (const std::string& V : E->MappedValues()) Longest = std::max(Longest, Sys::Utf16Length(V));
      Column.SetLength(Config.TightStringEnumLength() ? static_cast<std::int32_t>(Longest)
                                                      : Config.DefaultStringColWidth());
    }
  } else if (Column.FieldType() == Sys::ftCurrency) {
    // Four decimals out of 18 digits, which leaves 14 before the decimal point.
    Column.SetPrecision(18);
    Column.SetScale(4);
  }
}

// ---------------------------------------------------------------------------------
// Values.

// The state of a proxy record registered through RegisterProxy (a Proxy<T>, whose only
// base is TProxyState); nullptr for other proxy records, which always hold their value.
static const TProxyState* ProxyStateOf(const Sys::TValue& Record) {
  if (!IsProxyRecordType(Record.TypeInfo())) return nullptr;
  // Reads the start of the record as its base, so TProxyState has to stay the first thing in a
  // proxy record.
  return static_cast<const TProxyState*>(Record.GetReferenceToRawData());
}

bool TMappingExplorer::IsProxyLoaded(const Sys::TObject* Instance, const TRttiOptimization& Member) const {
  // No controller means that nothing is pending, so a member that is no proxy counts as loaded
  // too.
  return GetProxyController(Instance, Member) == nullptr;
}

bool TMappingExplorer::HasUnloadedProxy(const Sys::TObject* Instance) {
  // Looks at inherited members as well and stops at the first pending one; nothing is loaded by
  // asking.
  for (const TRttiOptimization* Member : GetClassStateMembers(Instance->ClassType(), true, false))
    if (Member->GetIsProxy() && !IsProxyLoaded(Instance, *Member)) return true;
  return false;
}

void TMappingExplorer::ForceProxyLoad(Sys::TObject* Instance, const TRttiOptimization& Member) const {
  // Makes repeated calls harmless: once loaded, or for a plain member, there is nothing to do.
  if (GetProxyController(Instance, Member) == nullptr) return;
  Sys::TValue Record = Member.GetValue(Instance);
  // The load works on the record held in Record. The value found is put into its FValue field, and
  // only the last line stores the finished record in the member.
  Sys::TObject* Value = static_cast<TProxyState*>(Record.GetMutableRawData())->LoadNow();
  Member.GetMemberType()->GetField("FValue")->SetValue(
      Record.GetMutableRawData(),
      Value != nullptr ? Sys::TValue::From(Value) : Sys::TValue::Default(Member.GetRealType()));
  Member.SetValue(Instance, Record);
}

std::shared_ptr<IProxyController> TMappingExplorer::GetProxyController(const Sys::TObject* Instance,
                                                                       const TRttiOptimization& Member) const {
  if (!Member.GetIsProxy()) return nullptr;
  const Sys::TValue Record = Member.GetValue(Instance);
  // State points into the local Record, so the controller is taken out as a shared pointer before
  // Record goes.
  const TProxyState* State = ProxyStateOf(Record);
  return State != nullptr ? State->Controller() : nullptr;
}

void TMappingExplorer::SetProxyController(Sys::TObject* Instance, const TRttiOptimization& Member,
                                          std::shared_ptr<IProxyController> Controller) const {
  // The cast below is valid only for proxy records with a TProxyState base, so all other members
  // are refused first.
  if (!Member.GetIsProxy() || !IsProxyRecordType(Member.GetMemberType()))
    throw Sys::EArgumentException("Member " + Member.GetMemberName() + " holds no proxy that loads on access");
  // Starts from an empty record, so a value the member held before is dropped and the next access
  // goes to the new controller.
  Sys::TValue Record = Sys::TValue::Default(Member.GetMemberType());
  static_cast<TProxyState*>(Record.GetMutableRawData())->SetController(std::move(Controller));
  Member.SetValue(Instance, Record);
}

bool TMappingExplorer::IsBlob(const TRttiOptimization& Member) const noexcept {
  return Member.GetRealType() == Sys::TypeInfo<TBlob>();
}

bool TMappingExplorer::IsLazyBlob(const TColumn& Column) const noexcept {
  // A column without a member, such as a discriminator, has no optimization, so this must be
  // tested first.
  return Column.Optimization() != nullptr && IsBlob(*Column.Optimization()) &&
         Column.Properties().Contains(TColumnProp::Lazy);
}

void TMappingExplorer::SetBlobController(Sys::TObject* Instance, const TRttiOptimization& Member,
                                         std::shared_ptr<IBlobController> Controller) const {
  // IsBlob looks at the real type. The second test also asks that the member itself is a TBlob and
  // no wrapper around one, because a bare TBlob is stored below.
  if (!IsBlob(Member) || Member.GetMemberType() != Sys::TypeInfo<TBlob>())
    throw Sys::EArgumentException("Member " + Member.GetMemberName() + " is no blob");
  TBlob Blob;
  Blob.SetController(std::move(Controller));
  Member.SetValue(Instance, Sys::TValue::From(Blob));
}

std::shared_ptr<IProxyInfo> TMappingExplorer::GetProxyInfo(const Sys::TObject* Instance,
                                                           const TRttiOptimization& Member) const {
  const std::shared_ptr<IProxyController> Controller = GetProxyController(Instance, Member);
  // Null when the member is no proxy or is already loaded, since there is no controller left to
  // ask.
  return Controller != nullptr ? Controller->ProxyInfo() : nullptr;
}

Sys::TValue TMappingExplorer::GetMemberValue(const Sys::TObject* Instance, const TRttiOptimization& Member) const {
  // Gives the member as it stands, including a proxy or nullable record around the value;
  // GetMemberDbValue is the one that converts.
  return Member.GetValue(Instance);
}

void TMappingExplorer::SetMemberValue(Sys::TObject* Instance, const TRttiOptimization& Member,
                                      const Sys::TValue& Value) const {
  Member.SetValue(Instance, Value);
}

Sys::Variant TMappingExplorer::MemberScalarValueToDb(const TColumn& Column, const Sys::TValue& Value) {
  if (Value.IsObject()) {
    // An entity given for a join column: the key column it points at.
    const Sys::Variant Id = GetIdValue(Value.AsObject());
    // A single id is the foreign key value itself. For a composite id, the referenced column picks
    // the part: with id columns ORDER_ID and LINE_NO and the id (7, 3), a join column that refers
    // to LINE_NO gets 3.
    if (!Id.IsArray()) return Id;
    const std::vector<const TColumn*> Keys = GetIdColumns(Value.AsObject()->ClassType());
    for (std::size_t I = 0; I < Keys.size(); ++I)
      if (Keys[I] == Column.ReferencedColumn()) return Id.GetElement(static_cast<int>(I));
    return Id.GetElement(0);
  }
  const TRttiOptimization* Member = Column.Optimization();
  // The member's declared type is preferred over the value's, because an enumeration given as text
  // can only be recognised from the member.
  return MemberScalarValueToDb(Member != nullptr ? Member->GetMemberType() : Value.TypeInfo(), Value);
}

Sys::Variant TMappingExplorer::MemberScalarValueToDb(const Sys::TRttiType* Type, const Sys::TValue& Value) {
  if (Value.IsEmpty()) return Sys::Null();
  // Must come before the other tests, which look at the type of the value itself. The inner value
  // is converted under its own type.
  if (IsNullableType(Value.TypeInfo())) {
    Sys::TValue Inner;
    if (!UnwrapNullable(Value, Inner)) return Sys::Null();
    return MemberScalarValueToDb(Inner.TypeInfo(), Inner);
  }
  const Sys::TRttiType* Real = RealTypeOf(Type);
  if (Value.TypeInfo() == Sys::TypeInfo<TBlob>()) {
    auto Blob = Value.AsType<TBlob>();
    if (!Blob.Available() || Blob.IsNull()) return Sys::Null();
    return Sys::Variant(Blob.AsBytes());
  }
  if (Real != nullptr && Real->IsEnumeration()) {
    const TEnumeration* E = GetEnumeration(Real);
    // A string here is the name of an enumeration member, not its stored text, so it is turned
    // into the ordinal before the mapping is applied.
    if (Value.Kind() == Sys::TTypeKind::String) return E->OrdinalToDbValue(Sys::GetEnumValue(Real, Value.AsString()));
    return E->OrdinalToDbValue(Value.AsOrdinal());
  }
  return TUtils::ValueToVariant(Value);
}

Sys::TValue TMappingExplorer::DbValueToMemberValue(const Sys::Variant& Value, const Sys::TRttiType* Type) {
  if (IsNullableType(Type)) {
    Sys::TValue Result = Sys::TValue::Default(Type);
    // The default record has no value set, which is how a nullable member represents Null.
    if (Value.IsNull() || Value.IsEmpty()) return Result;
    const Sys::TRttiField* Field = Type->GetField("FValue");
    void* Data = Result.GetMutableRawData();
    // The inner value is converted by the same rules, and FHasValue is set afterwards; without
    // that flag UnwrapNullable would read the record as Null.
    Field->SetValue(Data, DbValueToMemberValue(Value, Field->FieldType()));
    Type->GetField("FHasValue")->SetValue(Data, Sys::TValue::From(true));
    return Result;
  }
  if (Type == Sys::TypeInfo<TBlob>())
    return Sys::TValue::From(Value.IsNull() || Value.IsEmpty() ? TBlob() : TBlob(Value.AsBytes()));
  // Null has no counterpart in a plain member, so an Integer member gets 0 and a string member the
  // empty text. Nullable and blob types, which can express Null, are handled above.
  if (Value.IsNull() || Value.IsEmpty()) return Sys::TValue::Default(Type);
  // The stored value may be a character, text or number; the enumeration's mapping turns it back
  // into the ordinal.
  if (Type->IsEnumeration()) return Sys::TValue::FromOrdinal(Type, GetEnumeration(Type)->DbValueToOrdinal(Value));
  if (Type == Sys::TypeInfo<Sys::TGUID>()) return Sys::TValue::From(TUtils::VariantToGuid(Value));
  if (Type == Sys::TypeInfo<Sys::TBytes>()) return Sys::TValue::FromBytes(Value.AsBytes());
  if (Type == Sys::TypeInfo<Sys::TDateTime>()) return Sys::TValue::FromDateTime(Value.AsDateTime());
  if (Type == Sys::TypeInfo<Sys::TDate>()) return Sys::TValue::FromDate(Value.AsDateTime());
  if (Type == Sys::TypeInfo<Sys::TTime>()) return Sys::TValue::FromTime(Value.AsDateTime());
  if (Type->TypeKind() == Sys::TTypeKind::String) return Sys::TValue::From(Value.AsString());
  // A Variant value converts to any scalar member type through the Variant's own rules.
  return Sys::TValue::From(Value);
}

Sys::Variant TMappingExplorer::GetMemberDbValue(const Sys::TObject* Instance, const TRttiOptimization& Member) {
  // The short path reads the field in place and builds no TValue. Members without a direct kind,
  // such as nullables, enumerations or blobs, need the full conversion.
  if (Member.GetDirectKind() != TDirectKind::None)
    return TRttiOptimization::DirectDbValue(Member.FieldAddress(Instance), Member.GetDirectKind());
  return MemberScalarValueToDb(Member.GetMemberType(), Member.GetValue(Instance));
}

void TMappingExplorer::SetMemberDbValue(Sys::TObject* Instance, const TRttiOptimization& Member,
                                        const Sys::Variant& Value) {
  const TDirectKind Kind = Member.GetDirectKind();
  if (Kind != TDirectKind::None) {
    // Null is handled before StoreDirect, which expects a real value.
    if (Value.IsNull() || Value.IsEmpty()) return StoreDefault(Member.FieldAddress(Instance), Kind);
    // A refusal is no error yet. Writing 300 to a Byte field returns false here, and the general
    // path below then raises the range error.
    if (StoreDirect(Member.FieldAddress(Instance), Kind, Value)) return;
  }
  // The general path, which also raises the conversion error of an out-of-range value.
  Member.SetValue(Instance, DbValueToMemberValue(Value, Member.GetMemberType()));
}

bool TMappingExplorer::TrySetMemberDbView(Sys::TObject* Instance, const TRttiOptimization& Member,
                                          Sys::TFieldType FieldType, const TDBFieldView& View) {
  // A false result means that nothing was stored directly and the caller has to use
  // SetMemberDbValue. The store depends only on the member and field type, so for many rows one
  // TMemberViewStore can be kept and reused.
  return TMemberViewStore(Member, FieldType).Store(Instance, View);
}

// ---------------------------------------------------------------------------------

TMemberViewStore::TMemberViewStore(const TRttiOptimization& AMember, Sys::TFieldType FieldType) noexcept
    : FMember(&AMember), FKind(AMember.GetDirectKind()) {
  // Without a direct kind no store is chosen, and each value of the member takes the general path.
  if (FKind == TDirectKind::None) return;
  // The choice by kind and field type is made once here, so storing a value is only a call through
  // the pointer.
  FInteger = IntegerStore(FKind, FieldType);
  // A float read as a Boolean is rounded first: the general path does that.
  FFloat = FieldType != Sys::ftBoolean ? FloatFieldStore<double>(FKind) : nullptr;
  // Text goes straight into string fields only, and only if the column's type needs no conversion
  // on read.
  FText = FKind == TDirectKind::String && !IsConvertedOnRead(FieldType);
}

// Makes the file-local StoreDefault available to the class, so both paths give the same value for
// Null.
void TMemberViewStore::StoreNull(void* Address, TDirectKind Kind) noexcept { StoreDefault(Address, Kind); }

Sys::Variant TMappingExplorer::GetIdValue(const Sys::TObject* Entity) {
  const TMetaId* Id = Entity != nullptr ? GetId(Entity->ClassType()) : nullptr;
  // No entity, no mapped id and an id without members all give Null, so callers need no test for
  // null first.
  if (Id == nullptr || Id->IdMembers.empty()) return Sys::Null();
  // A single id is returned bare and not as an array of one; callers tell the two forms apart with
  // IsArray.
  if (Id->IdMembers.size() == 1) return GetMemberDbValue(Entity, *Id->IdMembers.front());
  std::vector<Sys::Variant> Values;
  for (const auto& Member : Id->IdMembers) Values.push_back(GetMemberDbValue(Entity, *Member));
  return Sys::VarArrayOf(std::span<const Sys::Variant>(Values));
}

void TMappingExplorer::SetIdValue(Sys::TObject* Entity, const Sys::Variant& Value) {
  const TMetaId* Id = GetId(Entity->ClassType());
  if (Id == nullptr) throw EInvalidIdType(Entity->ClassType());
  const bool Composite = Id->IdMembers.size() > 1;
  // The count must match exactly, and it is checked before the first member is written, so a wrong
  // array leaves the entity unchanged.
  if (Composite && (!Value.IsArray() || Value.ElementCount() != static_cast<int>(Id->IdMembers.size())))
    throw EInvalidIdType(Entity->ClassType());
  for (std::size_t I = 0; I < Id->IdMembers.size(); ++I) {
    const TRttiOptimization& Member = *Id->IdMembers[I];
    // Counts from the array's own lower bound: with bounds 1 to 2, the first member takes element
    // 1 and the second element 2.
    const Sys::Variant Part = Composite ? Value.GetElement(Value.LowBound() + static_cast<int>(I)) : Value;
    SetMemberDbValue(Entity, Member, Part);
  }
}

bool TMappingExplorer::HasIdValue(const Sys::TObject* Entity) {
  const Sys::Variant Id = GetIdValue(Entity);
  auto Present = [](const Sys::Variant& V) {
    // Null, an empty text and the number 0 count as no id, since 0 and the empty text are what an
    // unset member holds.
    if (V.IsNull() || V.IsEmpty()) return false;
    if (const std::string* Text = V.TextPtr()) return !Text->empty();
    if (Sys::VarIsNumeric(V)) return V.AsDouble() != 0;
    return true;
  };
  if (!Id.IsArray()) return Present(Id);
  // A composite id is present only if all its parts are: (7, 0) is not, while (7, "A") is.
  for (int I = Id.LowBound(); I <= Id.HighBound(); ++I)
    if (!Present(Id.GetElement(I))) return false;
  return true;
}

}  // namespace Corvane
