#include "orm/core/Corvane.IdentityMap.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <functional>
#include <limits>
#include <new>
#include <string_view>

#include "platform/Sys.Guid.h"

namespace Corvane {

namespace {

// Spreads every bit of a 64-bit value over the low bits the tables index by.
std::size_t Mix(std::uint64_t Value) noexcept {
  Value ^= Value >> 33;
  Value *= 0xff51afd7ed558ccdULL;
  Value ^= Value >> 33;
  Value *= 0xc4ceb9fe1a85ec53ULL;
  Value ^= Value >> 33;
  return static_cast<std::size_t>(Value);
}

std::size_t PointerHash(const void* Pointer) noexcept { return Mix(reinterpret_cast<std::uintptr_t>(Pointer)); }

// Where the index by key looks for a hierarchy's id: two values mixed on their own, so
// their exclusive or is as spread as either.
std::size_t KeyHash(Sys::TClass Hierarchy, const TIdKey& Key) noexcept { return Key.Hash() ^ PointerHash(Hierarchy); }

bool IsIntegerKind(Sys::TVarType Type) noexcept {
  switch (Type) {
    case Sys::varShortInt:
    case Sys::varSmallint:
    case Sys::varInteger:
    case Sys::varInt64:
    case Sys::varByte:
    case Sys::varWord:
    case Sys::varUInt32: return true;
    default: return false;
  }
}

// The text of one id value; GUIDs, braced or not, in the braced upper-case form.
std::string IdPartText(const Sys::Variant& V) {
  std::string Text = Sys::VarToStr(V);
  if (Text.size() == 36 && Text[8] == '-') Text = "{" + Text + "}";
  if (Text.size() == 38 && Text.front() == '{') {
    Sys::TGUID G;
    if (Sys::TGUID::TryParse(Text, G)) return G.ToString();
  }
  return Text;
}

// True when Text is exactly how an integer's text reads ("-12", "0"; not "012", "-0", "+1").
bool TryIntegerText(std::string_view Text, std::int64_t& Value) noexcept {
  const std::size_t Digits = !Text.empty() && Text.front() == '-' ? 1 : 0;
  if (Text.size() == Digits) return false;
  if (Text[Digits] == '0' && (Text.size() > Digits + 1 || Digits == 1)) return false;
  const auto [End, Error] = std::from_chars(Text.data(), Text.data() + Text.size(), Value);
  return Error == std::errc() && End == Text.data() + Text.size();
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Keys.

TIdKey TIdKey::Of(const Sys::Variant& Id) {
  TIdKey Key;
  if (IsIntegerKind(Id.VarType())) {
    Key.FIsInteger = true;
    Key.FInteger = Id.AsInt64();
    return Key;
  }
  if (Id.IsArray()) {
    for (int I = Id.LowBound(); I <= Id.HighBound(); ++I) {
      if (I > Id.LowBound()) Key.FText += '\x1f';
      Key.FText += IdPartText(Id.GetElement(I));
    }
    return Key;
  }
  Key.FText = IdPartText(Id);
  if (TryIntegerText(Key.FText, Key.FInteger)) {
    Key.FIsInteger = true;
    Key.FText.clear();
  }
  return Key;
}

std::size_t TIdKey::Hash() const noexcept {
  if (FIsInteger) return Mix(static_cast<std::uint64_t>(FInteger));
  return Mix(std::hash<std::string_view>()(FText));
}

// ---------------------------------------------------------------------------------------
// Snapshots.

namespace {

using TDirectKind = TRttiOptimization::TDirectKind;

using TTextLength = std::uint32_t;  // before the bytes of a text field

}  // namespace

TSnapshot::TSnapshot(const TSnapshot& Other) : FTaken(Other.FTaken), FOthers(Other.FOthers) {
  std::memcpy(Reserve(Other.FSize), Other.Bytes(), Other.FSize);
}

TSnapshot::TSnapshot(TSnapshot&& Other) noexcept
    : FTaken(Other.FTaken), FSize(Other.FSize), FHeap(std::move(Other.FHeap)), FOthers(std::move(Other.FOthers)) {
  if (FHeap == nullptr) std::memcpy(FInline, Other.FInline, FSize);
  Other.FTaken = false;
  Other.FSize = 0;
}

TSnapshot& TSnapshot::operator=(const TSnapshot& Other) {
  if (this != &Other) *this = TSnapshot(Other);
  return *this;
}

TSnapshot& TSnapshot::operator=(TSnapshot&& Other) noexcept {
  if (this == &Other) return *this;
  FTaken = std::exchange(Other.FTaken, false);
  FSize = std::exchange(Other.FSize, 0);
  FHeap = std::move(Other.FHeap);
  FOthers = std::move(Other.FOthers);
  if (FHeap == nullptr) std::memcpy(FInline, Other.FInline, FSize);
  return *this;
}

void TSnapshot::Clear() noexcept {
  FTaken = false;
  FSize = 0;
  FHeap.reset();
  FOthers.clear();
}

char* TSnapshot::Reserve(std::size_t Bytes) {
  Sys::Assert(Bytes <= std::numeric_limits<std::uint32_t>::max(), "snapshot too large");
  if (Bytes <= InlineBytes) {
    FHeap.reset();
    FSize = static_cast<std::uint32_t>(Bytes);
    return FInline;
  }
  FHeap = std::make_unique_for_overwrite<char[]>(Bytes);
  FSize = static_cast<std::uint32_t>(Bytes);
  return FHeap.get();
}

TSnapshotLayout::TSnapshotLayout(const std::vector<const TRttiOptimization*>& Fields) {
  FColumns.reserve(Fields.size());
  for (const TRttiOptimization* Field : Fields) {
    TColumnStep Step;
    if (Field == nullptr) {
      Step.Other = static_cast<std::uint32_t>(FOtherCount++);
      FColumns.push_back(Step);
      continue;
    }
    Step.Field = Field;
    Step.Kind = Field->GetDirectKind();
    Sys::Assert(Step.Kind != TDirectKind::None, "snapshot field without direct access");
    const std::size_t Size = TRttiOptimization::DirectSize(Step.Kind);
    Step.Size = static_cast<std::uint8_t>(Size);
    FFixedBytes += Size != 0 ? Size : sizeof(TTextLength);
    FColumns.push_back(Step);
  }
}

void TSnapshotLayout::Place(const Sys::TObject* Entity) const {
  FOffsets.clear();
  FTextOffsets.clear();
  for (const TColumnStep& Step : FColumns) {
    if (Step.Field == nullptr) continue;
    FOffsets.push_back(Step.Field->FieldOffset(Entity));
    if (Step.Kind == TDirectKind::String) FTextOffsets.push_back(FOffsets.back());
  }
  FPlaced = true;
}

namespace {

// Copies Size bytes of a fixed-width field (0: text, its length and then its bytes) from
// Address to Out; returns the end.
[[gnu::always_inline]] inline char* CopyField(char* Out, std::size_t Size, const void* Address) noexcept {
  switch (Size) {  // the usual widths as single moves
    case 1: std::memcpy(Out, Address, 1); return Out + 1;
    case 2: std::memcpy(Out, Address, 2); return Out + 2;
    case 4: std::memcpy(Out, Address, 4); return Out + 4;
    case 8: std::memcpy(Out, Address, 8); return Out + 8;
    case 0: break;
    default: std::memcpy(Out, Address, Size); return Out + Size;
  }
  const std::string& Text = *static_cast<const std::string*>(Address);
  const auto Length = static_cast<TTextLength>(Text.size());  // the caller checked the length
  std::memcpy(Out, &Length, sizeof Length);
  std::memcpy(Out + sizeof Length, Text.data(), Text.size());
  return Out + sizeof Length + Text.size();
}

}  // namespace

void TSnapshotLayout::TakeBytes(TSnapshot& Into, const Sys::TObject* Entity) const {
  if (!FPlaced) Place(Entity);
  // Straight into the inline room while the fields fit, which they mostly do; otherwise
  // once more into room of the size the texts need.
  Into.FHeap.reset();
  char* Out = Into.FInline;
  const char* const Limit = Into.FInline + TSnapshot::InlineBytes;
  const std::ptrdiff_t* Offset = FOffsets.data();
  for (const TColumnStep& Step : FColumns) {
    if (Step.Field == nullptr) continue;
    const void* Address = TRttiOptimization::FieldAt(Entity, *Offset++);
    const std::size_t Need =
        Step.Size != 0 ? Step.Size : sizeof(TTextLength) + static_cast<const std::string*>(Address)->size();
    if (Need > static_cast<std::size_t>(Limit - Out)) {
      TakeLarge(Into, Entity);
      return;
    }
    Out = CopyField(Out, Step.Size, Address);
  }
  Into.FSize = static_cast<std::uint32_t>(Out - Into.FInline);
}

void TSnapshotLayout::TakeLarge(TSnapshot& Into, const Sys::TObject* Entity) const {
  std::size_t Bytes = FFixedBytes;
  for (const std::ptrdiff_t Offset : FTextOffsets) {
    const std::size_t Length = static_cast<const std::string*>(TRttiOptimization::FieldAt(Entity, Offset))->size();
    Sys::Assert(Length <= std::numeric_limits<TTextLength>::max(), "text field too long for a snapshot");
    Bytes += Length;
  }
  char* Out = Into.Reserve(Bytes);
  const std::ptrdiff_t* Offset = FOffsets.data();
  for (const TColumnStep& Step : FColumns)
    if (Step.Field != nullptr) Out = CopyField(Out, Step.Size, TRttiOptimization::FieldAt(Entity, *Offset++));
}

std::vector<Sys::Variant> TSnapshotLayout::Values(const TSnapshot& Snapshot) const {
  std::vector<Sys::Variant> Result;
  if (!Snapshot.FTaken) return Result;
  Result.reserve(FColumns.size());
  const char* At = Snapshot.Bytes();
  for (const TColumnStep& Step : FColumns) {
    if (Step.Field == nullptr) {
      Result.push_back(Snapshot.FOthers[Step.Other]);
      continue;
    }
    if (Step.Kind == TDirectKind::String) {
      TTextLength Length;
      std::memcpy(&Length, At, sizeof Length);
      At += sizeof Length;
      Result.emplace_back(std::string(At, Length));
      At += Length;
      continue;
    }
    alignas(std::max_align_t) char Aligned[sizeof(std::max_align_t)];  // every direct kind fits
    std::memcpy(Aligned, At, Step.Size);
    At += Step.Size;
    Result.push_back(TRttiOptimization::DirectDbValue(Aligned, Step.Kind));
  }
  return Result;
}

Sys::Variant* TSnapshotLayout::OtherValue(TSnapshot& Snapshot, std::size_t Index) const {
  if (!Snapshot.FTaken || Index >= FColumns.size() || FColumns[Index].Field != nullptr) return nullptr;
  return &Snapshot.FOthers[FColumns[Index].Other];
}

// ---------------------------------------------------------------------------------------
// The indexes.

void TIdentityMap::TIndex::Insert(std::size_t Hash, TIdentityEntry* Entry) {
  (void)InsertOrReplace(Hash, Entry, [](const TIdentityEntry&) { return false; });
}

std::size_t TIdentityMap::TIndex::SlotOf(std::size_t Hash, const TIdentityEntry* Entry) const noexcept {
  if (FSlots.empty()) return FSlots.size();
  for (std::size_t At = Hash & FMask;; At = (At + 1) & FMask) {
    if (FSlots[At].Entry == nullptr) return FSlots.size();
    if (FSlots[At].Entry == Entry) return At;
  }
}

void TIdentityMap::TIndex::Erase(std::size_t Hash, const TIdentityEntry* Entry) noexcept {
  std::size_t Hole = SlotOf(Hash, Entry);
  if (Hole >= FSlots.size()) return;
  // Shift later members of the run back into the hole, so that no search stops early.
  for (std::size_t At = (Hole + 1) & FMask; FSlots[At].Entry != nullptr; At = (At + 1) & FMask) {
    const std::size_t Home = FSlots[At].Hash & FMask;
    // The slot stays where it is when its home lies cyclically within (Hole, At].
    const bool Stays = Hole <= At ? Hole < Home && Home <= At : Hole < Home || Home <= At;
    if (Stays) continue;
    FSlots[Hole] = FSlots[At];
    Hole = At;
  }
  FSlots[Hole] = {};
  --FCount;
}

void TIdentityMap::TIndex::Clear() noexcept {
  FSlots.clear();
  FMask = 0;
  FCount = 0;
}

void TIdentityMap::TIndex::Reserve(std::size_t Count) {
  if (Count * 4 > FSlots.size() * 3) Grow(Count);
}

void TIdentityMap::TIndex::Grow(std::size_t Count) {
  std::size_t Size = FSlots.empty() ? 64 : FSlots.size() * 2;
  while (Count * 4 > Size * 3) Size *= 2;
  std::vector<TSlot> Old(Size);
  Old.swap(FSlots);
  FMask = FSlots.size() - 1;
  for (const TSlot& Slot : Old) {
    if (Slot.Entry == nullptr) continue;
    std::size_t At = Slot.Hash & FMask;
    while (FSlots[At].Entry != nullptr) At = (At + 1) & FMask;
    FSlots[At] = Slot;
  }
}

// ---------------------------------------------------------------------------------------
// The map.

TIdentityMap::~TIdentityMap() { FreeObjects(); }

TIdentityEntry* TIdentityMap::Unlink() noexcept {
  // Nothing is found any more before the first object is freed: a destructor may reach
  // other entities (the elements of its lists) and must not find them here.
  TIdentityEntry* Last = FLast;
  FByObject.Clear();
  FByKey.Clear();
  FFirst = FLast = FUnindexed = nullptr;
  FCount = 0;
  FLastFound = nullptr;
  return Last;
}

void TIdentityMap::FreeObjects() noexcept {
  for (TIdentityEntry* Entry = Unlink(); Entry != nullptr; Entry = Entry->FPrevious) Entry->Owned.reset();
}

bool TIdentityMap::IndexObjects() const noexcept {
  if (FUnindexed == nullptr) return true;
  try {
    FByObject.Reserve(FCount);  // every entry, once those pending are in; the only step that may fail
  } catch (...) {
    return false;
  }
  for (TIdentityEntry* Entry = FUnindexed; Entry != nullptr; Entry = Entry->FNext) {
    FByObject.Insert(PointerHash(Entry->Object), Entry);  // cannot grow now
    Entry->FIndexed = true;
  }
  FUnindexed = nullptr;
  return true;
}

TIdentityEntry* TIdentityMap::Find(const Sys::TObject* Object) const noexcept {
  if (Object == nullptr) return nullptr;
  if (FLastFound != nullptr && FLastFound->Object == Object) return const_cast<TIdentityEntry*>(FLastFound);
  const bool Indexed = IndexObjects();
  TIdentityEntry* Found =
      FByObject.Find(PointerHash(Object), [Object](const TIdentityEntry& E) { return E.Object == Object; });
  if (!Indexed)
    for (TIdentityEntry* Entry = FUnindexed; Found == nullptr && Entry != nullptr; Entry = Entry->FNext)
      if (Entry->Object == Object) Found = Entry;
  if (Found != nullptr) FLastFound = Found;
  return Found;
}

TIdentityEntry* TIdentityMap::Find(Sys::TClass Hierarchy, const TIdKey& Key) const noexcept {
  const std::size_t Hash = KeyHash(Hierarchy, Key);
  return FByKey.Find(Hash, [&](const TIdentityEntry& E) { return E.Hierarchy == Hierarchy && E.Key == Key; });
}

TIdentityEntry* TIdentityMap::NewEntry() {
  if (!FFree.empty()) {
    TIdentityEntry* Entry = FFree.back();
    FFree.pop_back();
    return Entry;
  }
  if (FUnusedFrom == ChunkEntries && FChunk + 1 < FChunks.size()) {
    ++FChunk;  // a chunk used before the last Clear
    FUnusedFrom = 0;
  }
  if (FChunks.empty() || FUnusedFrom == ChunkEntries) {
    // Room for every entry in the free list, so that removing never allocates; grown in
    // steps that double, while it holds only the entries given back so far.
    const std::size_t Entries = (FChunks.size() + 1) * ChunkEntries;
    if (FFree.capacity() < Entries) FFree.reserve(std::max(FFree.capacity() * 2, Entries));
    FChunks.push_back(std::make_unique<TChunk>());
    FChunk = FChunks.size() - 1;
    FUnusedFrom = 0;
  }
  return FChunks[FChunk]->Entry(FUnusedFrom++);
}

TIdentityMap::TChunk::~TChunk() {
  for (std::size_t I = 0; I < FMade; ++I) std::launder(reinterpret_cast<TIdentityEntry*>(FRoom) + I)->~TIdentityEntry();
}

TIdentityEntry* TIdentityMap::TChunk::Entry(std::size_t I) {
  Sys::Assert(I < ChunkEntries && I <= FMade, "chunk entries are made in order");
  if (I == FMade) {
    new (FRoom + I * sizeof(TIdentityEntry)) TIdentityEntry();
    ++FMade;
  }
  return std::launder(reinterpret_cast<TIdentityEntry*>(FRoom) + I);
}

void TIdentityMap::Reset(TIdentityEntry& Entry) noexcept {
  Entry.Owned.reset();
  Entry.Object = nullptr;
  Entry.Hierarchy = nullptr;
  Entry.Key = TIdKey();
  Entry.Snapshot.Clear();
  Entry.FKeyed = false;
  Entry.FIndexed = false;
  Entry.FPrevious = Entry.FNext = nullptr;
}

TIdentityEntry& TIdentityMap::Add(Sys::TObject* Object, Sys::TClass Hierarchy, TIdKey Key) {
  Sys::Assert(Object != nullptr, "no entity for the identity map");  // the caller knows it has no entry
  const std::size_t Hash = KeyHash(Hierarchy, Key);
  TIdentityEntry* Entry = NewEntry();
  TIdentityEntry* Previous = nullptr;
  try {
    // One walk along the key's run: the entry takes the place of one with the same key.
    Previous = FByKey.InsertOrReplace(
        Hash, Entry, [&](const TIdentityEntry& E) { return E.Hierarchy == Hierarchy && E.Key == Key; });
  } catch (...) {
    FFree.push_back(Entry);
    throw;
  }
  if (Previous != nullptr) Previous->FKeyed = false;
  Entry->Object = Object;
  Entry->Hierarchy = Hierarchy;
  Entry->Key = std::move(Key);
  Entry->FKeyHash = Hash;
  Entry->FKeyed = true;
  Entry->FPrevious = FLast;
  (FLast != nullptr ? FLast->FNext : FFirst) = Entry;
  FLast = Entry;
  if (FUnindexed == nullptr) FUnindexed = Entry;  // indexed by object when first looked up
  ++FCount;
  FLastFound = Entry;
  return *Entry;
}

std::unique_ptr<Sys::TObject> TIdentityMap::Remove(TIdentityEntry& Entry) noexcept {
  if (Entry.FIndexed) FByObject.Erase(PointerHash(Entry.Object), &Entry);
  if (Entry.FKeyed) FByKey.Erase(Entry.FKeyHash, &Entry);
  if (FUnindexed == &Entry) FUnindexed = Entry.FNext;
  (Entry.FPrevious != nullptr ? Entry.FPrevious->FNext : FFirst) = Entry.FNext;
  (Entry.FNext != nullptr ? Entry.FNext->FPrevious : FLast) = Entry.FPrevious;
  --FCount;
  if (FLastFound == &Entry) FLastFound = nullptr;
  std::unique_ptr<Sys::TObject> Owned = std::move(Entry.Owned);
  Reset(Entry);
  FFree.push_back(&Entry);  // room was reserved when its chunk was made
  return Owned;
}

std::vector<Sys::TObject*> TIdentityMap::Objects() const {
  std::vector<Sys::TObject*> Result;
  Result.reserve(FCount);
  for (const TIdentityEntry* Entry = FFirst; Entry != nullptr; Entry = Entry->FNext) Result.push_back(Entry->Object);
  return Result;
}

void TIdentityMap::Clear() noexcept {
  for (TIdentityEntry* Entry = Unlink(); Entry != nullptr;) {
    TIdentityEntry* Previous = Entry->FPrevious;
    Reset(*Entry);  // frees what it owned; list elements go with their lists
    Entry = Previous;
  }
  // Every entry is unused again: handed out from the first chunk on.
  FFree.clear();
  FChunk = 0;
  FUnusedFrom = 0;
}

}  // namespace Corvane
