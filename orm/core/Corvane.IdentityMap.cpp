#include "orm/core/Corvane.IdentityMap.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <functional>
#include <limits>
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

TSnapshotLayout::TSnapshotLayout(std::vector<const TRttiOptimization*> Fields) : FFields(std::move(Fields)) {
  for (const TRttiOptimization* Field : FFields) {
    if (Field == nullptr) {
      ++FOtherCount;
      continue;
    }
    Sys::Assert(Field->GetDirectKind() != TDirectKind::None, "snapshot field without direct access");
    const std::size_t Size = TRttiOptimization::DirectSize(Field->GetDirectKind());
    FFixedBytes += Size != 0 ? Size : sizeof(TTextLength);
    if (Field->GetDirectKind() == TDirectKind::String) FTextFields.push_back(Field);
  }
}

std::size_t TSnapshotLayout::BytesOf(const Sys::TObject* Entity) const {
  std::size_t Bytes = FFixedBytes;
  for (const TRttiOptimization* Field : FTextFields) {
    const std::size_t Length = static_cast<const std::string*>(Field->FieldAddress(Entity))->size();
    Sys::Assert(Length <= std::numeric_limits<TTextLength>::max(), "text field too long for a snapshot");
    Bytes += Length;
  }
  return Bytes;
}

char* TSnapshotLayout::CopyField(char* Out, const Sys::TObject* Entity, const TRttiOptimization& Field) noexcept {
  const void* Address = Field.FieldAddress(Entity);
  if (Field.GetDirectKind() != TDirectKind::String) {
    const std::size_t Size = TRttiOptimization::DirectSize(Field.GetDirectKind());
    std::memcpy(Out, Address, Size);
    return Out + Size;
  }
  const std::string& Text = *static_cast<const std::string*>(Address);
  const auto Length = static_cast<TTextLength>(Text.size());  // BytesOf checked the length
  std::memcpy(Out, &Length, sizeof Length);
  std::memcpy(Out + sizeof Length, Text.data(), Text.size());
  return Out + sizeof Length + Text.size();
}

std::vector<Sys::Variant> TSnapshotLayout::Values(const TSnapshot& Snapshot) const {
  std::vector<Sys::Variant> Result;
  if (!Snapshot.FTaken) return Result;
  Result.reserve(FFields.size());
  const char* At = Snapshot.FBytes.data();
  std::size_t Other = 0;
  for (const TRttiOptimization* Field : FFields) {
    if (Field == nullptr) {
      Result.push_back(Snapshot.FOthers[Other++]);
      continue;
    }
    const TDirectKind Kind = Field->GetDirectKind();
    if (Kind == TDirectKind::String) {
      TTextLength Length;
      std::memcpy(&Length, At, sizeof Length);
      At += sizeof Length;
      Result.emplace_back(std::string(At, Length));
      At += Length;
      continue;
    }
    const std::size_t Size = TRttiOptimization::DirectSize(Kind);
    alignas(std::max_align_t) char Aligned[sizeof(std::max_align_t)];  // every direct kind fits
    std::memcpy(Aligned, At, Size);
    At += Size;
    Result.push_back(TRttiOptimization::DirectDbValue(Aligned, Kind));
  }
  return Result;
}

Sys::Variant* TSnapshotLayout::OtherValue(TSnapshot& Snapshot, std::size_t Index) const {
  if (!Snapshot.FTaken || Index >= FFields.size() || FFields[Index] != nullptr) return nullptr;
  std::size_t Other = 0;
  for (std::size_t I = 0; I < Index; ++I)
    if (FFields[I] == nullptr) ++Other;
  return &Snapshot.FOthers[Other];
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

void TIdentityMap::TIndex::Grow() {
  std::vector<TSlot> Old(FSlots.empty() ? 64 : FSlots.size() * 2);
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

TIdentityMap::~TIdentityMap() { Clear(); }

TIdentityEntry* TIdentityMap::Find(const Sys::TObject* Object) const noexcept {
  if (Object == nullptr) return nullptr;
  if (FLastFound != nullptr && FLastFound->Object == Object) return const_cast<TIdentityEntry*>(FLastFound);
  TIdentityEntry* Found =
      FByObject.Find(PointerHash(Object), [Object](const TIdentityEntry& E) { return E.Object == Object; });
  if (Found != nullptr) FLastFound = Found;
  return Found;
}

TIdentityEntry* TIdentityMap::Find(Sys::TClass Hierarchy, const TIdKey& Key) const noexcept {
  const std::size_t Hash = Mix(Key.Hash() ^ PointerHash(Hierarchy));
  return FByKey.Find(Hash, [&](const TIdentityEntry& E) { return E.Hierarchy == Hierarchy && E.Key == Key; });
}

TIdentityEntry* TIdentityMap::NewEntry() {
  if (!FFree.empty()) {
    TIdentityEntry* Entry = FFree.back();
    FFree.pop_back();
    return Entry;
  }
  if (FChunks.empty() || FUnusedFrom == ChunkEntries) {
    // Room for every entry in the free list, so that recycling never allocates; grown in
    // steps that double, while it holds only the entries given back so far.
    const std::size_t Entries = (FChunks.size() + 1) * ChunkEntries;
    if (FFree.capacity() < Entries) FFree.reserve(std::max(FFree.capacity() * 2, Entries));
    FChunks.push_back(std::make_unique<TIdentityEntry[]>(ChunkEntries));
    FUnusedFrom = 0;
  }
  return &FChunks.back()[FUnusedFrom++];
}

void TIdentityMap::Recycle(TIdentityEntry* Entry) noexcept {
  Entry->Owned.reset();
  Entry->Object = nullptr;
  Entry->Hierarchy = nullptr;
  Entry->Key = TIdKey();
  Entry->Snapshot = TSnapshot();
  Entry->FKeyed = false;
  Entry->FPrevious = Entry->FNext = nullptr;
  FFree.push_back(Entry);  // room was reserved when its chunk was made
}

TIdentityEntry& TIdentityMap::Add(Sys::TObject* Object, Sys::TClass Hierarchy, TIdKey Key) {
  Sys::Assert(Object != nullptr, "no entity for the identity map");  // the caller knows it has no entry
  const std::size_t KeyHash = Mix(Key.Hash() ^ PointerHash(Hierarchy));
  TIdentityEntry* Entry = NewEntry();
  TIdentityEntry* Previous = nullptr;
  try {
    FByObject.Insert(PointerHash(Object), Entry);
    // One walk along the key's run: the entry takes the place of one with the same key.
    Previous = FByKey.InsertOrReplace(
        KeyHash, Entry, [&](const TIdentityEntry& E) { return E.Hierarchy == Hierarchy && E.Key == Key; });
  } catch (...) {
    FByObject.Erase(PointerHash(Object), Entry);
    FFree.push_back(Entry);
    throw;
  }
  if (Previous != nullptr) Previous->FKeyed = false;
  Entry->Object = Object;
  Entry->Hierarchy = Hierarchy;
  Entry->Key = std::move(Key);
  Entry->FKeyHash = KeyHash;
  Entry->FKeyed = true;
  Entry->FPrevious = FLast;
  (FLast != nullptr ? FLast->FNext : FFirst) = Entry;
  FLast = Entry;
  ++FCount;
  FLastFound = Entry;
  return *Entry;
}

std::unique_ptr<Sys::TObject> TIdentityMap::Remove(TIdentityEntry& Entry) noexcept {
  FByObject.Erase(PointerHash(Entry.Object), &Entry);
  if (Entry.FKeyed) FByKey.Erase(Entry.FKeyHash, &Entry);
  (Entry.FPrevious != nullptr ? Entry.FPrevious->FNext : FFirst) = Entry.FNext;
  (Entry.FNext != nullptr ? Entry.FNext->FPrevious : FLast) = Entry.FPrevious;
  --FCount;
  if (FLastFound == &Entry) FLastFound = nullptr;
  std::unique_ptr<Sys::TObject> Owned = std::move(Entry.Owned);
  Recycle(&Entry);
  return Owned;
}

std::vector<Sys::TObject*> TIdentityMap::Objects() const {
  std::vector<Sys::TObject*> Result;
  Result.reserve(FCount);
  for (const TIdentityEntry* Entry = FFirst; Entry != nullptr; Entry = Entry->FNext) Result.push_back(Entry->Object);
  return Result;
}

void TIdentityMap::Clear() noexcept {
  // Nothing is found any more before the first object is freed: a destructor may reach
  // other entities (the elements of its lists) and must not find them here.
  TIdentityEntry* Last = FLast;
  FByObject.Clear();
  FByKey.Clear();
  FFirst = FLast = nullptr;
  FCount = 0;
  FLastFound = nullptr;
  for (TIdentityEntry* Entry = Last; Entry != nullptr;) {
    TIdentityEntry* Previous = Entry->FPrevious;
    Recycle(Entry);  // frees what it owned; list elements go with their lists
    Entry = Previous;
  }
}

}  // namespace Corvane
