// The object manager's record of the entities it knows: one entry per entity with its
// owner, the key of its id within its hierarchy and the snapshot of its database values.
// Entries are found by object or by hierarchy and id, and kept in the order they were
// added. What the manager does with them (loading, writing, the journal) is its own.
//
// Loading ten thousand rows adds ten thousand entries, and dropping the manager frees
// them all, so the record is built for that: entries live in chunks that are reused, the
// two indexes are open-addressed tables of pointers, integer ids are keyed by their value
// without text, a snapshot keeps the fields of built-in types as bytes inside its entry
// when they fit, and entries join the index by object only when an object is first looked
// up (a load that is dropped again never asks).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "orm/core/Corvane.Mapping.Metadata.h"
#include "platform/Sys.Rtti.h"
#include "platform/Sys.Variant.h"

namespace Corvane {

// An id as the identity map compares it: an integer by its value, anything else by its
// text, with GUIDs in their braced upper-case form and the parts of a composite id joined
// by U+001F. Text that is the decimal form of an integer is that integer, so an id read
// as 7 and one given as "7" name the same entity.
class TIdKey {
 public:
  TIdKey() = default;
  [[nodiscard]] static TIdKey Of(const Sys::Variant& Id);
  // The key of an integer id: the same as Of gives for any integer Variant of that value.
  [[nodiscard]] static TIdKey OfInteger(std::int64_t Id) noexcept {
    TIdKey Key;
    Key.FIsInteger = true;
    Key.FInteger = Id;
    return Key;
  }
  [[nodiscard]] std::size_t Hash() const noexcept;
  friend bool operator==(const TIdKey& A, const TIdKey& B) noexcept {
    return A.FIsInteger == B.FIsInteger && (A.FIsInteger ? A.FInteger == B.FInteger : A.FText == B.FText);
  }

 private:
  bool FIsInteger = false;
  std::int64_t FInteger = 0;  // when FIsInteger
  std::string FText;          // when not
};

// The database values of an entity's columns at its last read or write, or none yet. A
// TSnapshotLayout takes and reads it. The bytes of the fields it keeps live inside the
// snapshot up to InlineBytes (a dozen scalar columns and a few short texts), on the heap
// beyond, so that taking the snapshot of a loaded row allocates nothing.
class TSnapshot {
 public:
  static constexpr std::size_t InlineBytes = 96;

  TSnapshot() noexcept {}  // NOLINT: FInline stays unset until bytes are written
  TSnapshot(const TSnapshot& Other);
  TSnapshot(TSnapshot&& Other) noexcept;
  TSnapshot& operator=(const TSnapshot& Other);
  TSnapshot& operator=(TSnapshot&& Other) noexcept;
  ~TSnapshot() = default;

  [[nodiscard]] bool IsTaken() const noexcept { return FTaken; }
  // Not taken again; frees what it kept.
  void Clear() noexcept;

 private:
  friend class TSnapshotLayout;
  // Room for Bytes bytes, inline when they fit; what was kept before is gone.
  [[nodiscard]] char* Reserve(std::size_t Bytes);
  [[nodiscard]] const char* Bytes() const noexcept { return FHeap != nullptr ? FHeap.get() : FInline; }

  bool FTaken = false;
  std::uint32_t FSize = 0;            // bytes kept, in FInline or FHeap
  std::unique_ptr<char[]> FHeap;      // the bytes when more than InlineBytes; null otherwise
  std::vector<Sys::Variant> FOthers;  // the values of the columns not kept as bytes, in column order
  char FInline[InlineBytes];          // the fields kept as bytes, in column order (text: length, then bytes)
};

// How the snapshots of one class keep its columns: a field of a built-in scalar type or
// text as its bytes, read back as TMappingExplorer::GetMemberDbValue gives it; any other
// column as the Variant the manager gives for it. Every entity it takes is of that class
// exactly (not a descendant): it finds the fields where it found them in the first one.
class TSnapshotLayout {
 public:
  // One member per column, in the manager's column order: the field whose bytes are kept,
  // or nullptr for a column kept as a Variant.
  explicit TSnapshotLayout(const std::vector<const TRttiOptimization*>& Fields);

  // Takes a snapshot of Entity into Into, replacing what it held; OtherValue(Index) gives
  // the value of column Index where the layout keeps a Variant. When OtherValue fails,
  // Into is left not taken.
  template <class F>
  void Take(TSnapshot& Into, const Sys::TObject* Entity, F&& OtherValue) const {
    Into.FTaken = false;
    Into.FOthers.clear();
    if (FOtherCount > 0) {
      Into.FOthers.reserve(FOtherCount);
      for (std::size_t I = 0; I < FColumns.size(); ++I)
        if (FColumns[I].Field == nullptr) Into.FOthers.push_back(OtherValue(I));
    }
    TakeBytes(Into, Entity);
    Into.FTaken = true;
  }
  template <class F>
  [[nodiscard]] TSnapshot Take(const Sys::TObject* Entity, F&& OtherValue) const {
    TSnapshot Result;
    Take(Result, Entity, std::forward<F>(OtherValue));
    return Result;
  }
  // The values of a snapshot in column order; none for a snapshot not taken.
  [[nodiscard]] std::vector<Sys::Variant> Values(const TSnapshot& Snapshot) const;
  // The value of column Index where the layout keeps a Variant; nullptr for a column kept
  // as bytes or a snapshot not taken.
  [[nodiscard]] Sys::Variant* OtherValue(TSnapshot& Snapshot, std::size_t Index) const;

 private:
  struct TColumnStep {
    const TRttiOptimization* Field = nullptr;  // null: kept as a Variant
    TRttiOptimization::TDirectKind Kind = TRttiOptimization::TDirectKind::None;
    std::uint8_t Size = 0;    // the field's bytes; 0 for text (a length, then the bytes)
    std::uint32_t Other = 0;  // for a Variant column: its place among the Variants
  };
  // Copies the fields kept as bytes into Into; TakeLarge when they need the heap.
  void TakeBytes(TSnapshot& Into, const Sys::TObject* Entity) const;
  void TakeLarge(TSnapshot& Into, const Sys::TObject* Entity) const;
  // Learns from Entity where the fields lie.
  void Place(const Sys::TObject* Entity) const;

  std::vector<TColumnStep> FColumns;
  std::size_t FFixedBytes = 0;  // the bytes of the fixed-width fields and the text lengths
  std::size_t FOtherCount = 0;
  // Where each field kept as bytes lies in an entity, in the order of FColumns' fields, and
  // which of them hold text; learnt from the first entity taken.
  mutable std::vector<std::ptrdiff_t> FOffsets;
  mutable std::vector<std::ptrdiff_t> FTextOffsets;
  mutable bool FPlaced = false;
};

// One entity the manager knows.
struct TIdentityEntry {
  Sys::TObject* Object = nullptr;
  std::unique_ptr<Sys::TObject> Owned;  // null when the entity is only tracked
  Sys::TClass Hierarchy = nullptr;      // the top mapped class of the entity's hierarchy
  TIdKey Key;
  TSnapshot Snapshot;

 private:
  friend class TIdentityMap;
  std::size_t FKeyHash = 0;
  bool FKeyed = false;                  // the key finds this entry (a later entry with the same key takes over)
  bool FIndexed = false;                // the index by object holds this entry
  TIdentityEntry* FPrevious = nullptr;  // in the order added
  TIdentityEntry* FNext = nullptr;
};

// Not thread-safe: one per object manager.
class TIdentityMap {
 public:
  TIdentityMap() = default;
  ~TIdentityMap();
  TIdentityMap(const TIdentityMap&) = delete;
  TIdentityMap& operator=(const TIdentityMap&) = delete;

  [[nodiscard]] std::size_t Count() const noexcept { return FCount; }
  [[nodiscard]] TIdentityEntry* Find(const Sys::TObject* Object) const noexcept;
  [[nodiscard]] TIdentityEntry* Find(Sys::TClass Hierarchy, const TIdKey& Key) const noexcept;
  // A new entry for an object that has none; the key now finds it. The entry neither owns
  // the object nor has a snapshot yet.
  TIdentityEntry& Add(Sys::TObject* Object, Sys::TClass Hierarchy, TIdKey Key);
  // Takes the entry out and hands over the object it owned (null when only tracked).
  std::unique_ptr<Sys::TObject> Remove(TIdentityEntry& Entry) noexcept;
  // The objects, in the order they were added.
  [[nodiscard]] std::vector<Sys::TObject*> Objects() const;
  // Takes every entry out, then frees the owned objects, the last added first.
  void Clear() noexcept;
  // The same for a map about to go: the entries are not made ready for use again.
  void FreeObjects() noexcept;

 private:
  // An open-addressed table (linear probing) of entries by a hash; the entries hold the keys.
  class TIndex {
   public:
    template <class F>
    [[nodiscard]] TIdentityEntry* Find(std::size_t Hash, F&& Matches) const noexcept {
      if (FSlots.empty()) return nullptr;
      for (std::size_t At = Hash & FMask;; At = (At + 1) & FMask) {
        const TSlot& Slot = FSlots[At];
        if (Slot.Entry == nullptr) return nullptr;
        if (Slot.Hash == Hash && Matches(*Slot.Entry)) return Slot.Entry;
      }
    }
    void Insert(std::size_t Hash, TIdentityEntry* Entry);
    // Puts Entry in the place of the entry that Matches, which it returns, or adds it and
    // returns nullptr. Only growing the table may fail, before anything changed.
    template <class F>
    TIdentityEntry* InsertOrReplace(std::size_t Hash, TIdentityEntry* Entry, F&& Matches) {
      if ((FCount + 1) * 4 > FSlots.size() * 3) Grow(FCount + 1);
      std::size_t At = Hash & FMask;
      for (; FSlots[At].Entry != nullptr; At = (At + 1) & FMask) {
        TSlot& Slot = FSlots[At];
        if (Slot.Hash == Hash && Matches(*Slot.Entry)) return std::exchange(Slot.Entry, Entry);
      }
      FSlots[At] = {Hash, Entry};
      ++FCount;
      return nullptr;
    }
    void Erase(std::size_t Hash, const TIdentityEntry* Entry) noexcept;
    void Clear() noexcept;
    // Room for Count entries without growing again.
    void Reserve(std::size_t Count);

   private:
    struct TSlot {
      std::size_t Hash = 0;
      TIdentityEntry* Entry = nullptr;  // null: free
    };
    [[nodiscard]] std::size_t SlotOf(std::size_t Hash, const TIdentityEntry* Entry) const noexcept;
    void Grow(std::size_t Count);
    std::vector<TSlot> FSlots;  // a power of two long, at most three quarters full
    std::size_t FMask = 0;
    std::size_t FCount = 0;
  };

  [[nodiscard]] TIdentityEntry* NewEntry();
  // Empties the indexes and the order; returns the entry added last, which still links
  // to the ones before.
  TIdentityEntry* Unlink() noexcept;
  // Returns an entry to its first state; it is handed out again after the others.
  static void Reset(TIdentityEntry& Entry) noexcept;
  // Puts the entries added since the last look-up by object into that index; false when
  // the index could not grow (they stay out, and Find searches them one by one).
  bool IndexObjects() const noexcept;

  static constexpr std::size_t ChunkEntries = 256;
  // Room for entries, made one by one as they are first handed out, so that a new chunk
  // is written once (when its entries are used), not also when it is allocated.
  class TChunk {
   public:
    TChunk() noexcept {}  // NOLINT: the room stays unwritten
    TChunk(const TChunk&) = delete;
    TChunk& operator=(const TChunk&) = delete;
    ~TChunk();
    // Entry I, made when it is the first not made yet.
    [[nodiscard]] TIdentityEntry* Entry(std::size_t I);

   private:
    std::size_t FMade = 0;  // entries made so far, from the first
    alignas(TIdentityEntry) std::byte FRoom[ChunkEntries * sizeof(TIdentityEntry)];
  };
  std::vector<std::unique_ptr<TChunk>> FChunks;
  std::size_t FChunk = 0;              // the chunk entries are handed out from
  std::size_t FUnusedFrom = 0;         // its entries from here on were never used since the last Clear
  std::vector<TIdentityEntry*> FFree;  // entries removed since, to be used again first
  mutable TIndex FByObject;            // entries from FUnindexed on are not in it yet
  TIndex FByKey;
  TIdentityEntry* FFirst = nullptr;
  TIdentityEntry* FLast = nullptr;
  mutable TIdentityEntry* FUnindexed = nullptr;  // the first entry the index by object misses; the later ones too
  std::size_t FCount = 0;
  mutable const TIdentityEntry* FLastFound = nullptr;  // rows ask for one entity several times in a row
};

}  // namespace Corvane
