// The object manager's record of the entities it knows: one entry per entity with its
// owner, the key of its id within its hierarchy and the snapshot of its database values.
// Entries are found by object or by hierarchy and id, and kept in the order they were
// added. What the manager does with them (loading, writing, the journal) is its own.
//
// Loading ten thousand rows adds ten thousand entries, and dropping the manager frees
// them all, so the record is built for that: entries live in chunks that are reused, the
// two indexes are open-addressed tables of pointers, integer ids are keyed by their value
// without text, and a snapshot keeps the fields of built-in types as bytes.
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
  [[nodiscard]] std::size_t Hash() const noexcept;
  friend bool operator==(const TIdKey& A, const TIdKey& B) noexcept = default;

 private:
  bool FIsInteger = false;
  std::int64_t FInteger = 0;  // when FIsInteger
  std::string FText;          // when not
};

// The database values of an entity's columns at its last read or write, or none yet. A
// TSnapshotLayout takes and reads it.
class TSnapshot {
 public:
  [[nodiscard]] bool IsTaken() const noexcept { return FTaken; }

 private:
  friend class TSnapshotLayout;
  bool FTaken = false;
  std::string FBytes;                 // the fields kept as bytes, in column order (text: length, then bytes)
  std::vector<Sys::Variant> FOthers;  // the values of the other columns, in column order
};

// How the snapshots of one class keep its columns: a field of a built-in scalar type or
// text as its bytes, read back as TMappingExplorer::GetMemberDbValue gives it; any other
// column as the Variant the manager gives for it.
class TSnapshotLayout {
 public:
  // One member per column, in the manager's column order: the field whose bytes are kept,
  // or nullptr for a column kept as a Variant.
  explicit TSnapshotLayout(std::vector<const TRttiOptimization*> Fields);

  // Takes a snapshot of Entity; OtherValue(Index) gives the value of column Index where
  // the layout keeps a Variant.
  template <class F>
  [[nodiscard]] TSnapshot Take(const Sys::TObject* Entity, F&& OtherValue) const {
    TSnapshot Result;
    Result.FTaken = true;
    Result.FBytes.resize(BytesOf(Entity));  // one allocation; the fields are copied in place
    char* Out = Result.FBytes.data();
    if (FOtherCount > 0) Result.FOthers.reserve(FOtherCount);
    for (std::size_t I = 0; I < FFields.size(); ++I) {
      if (FFields[I] == nullptr)
        Result.FOthers.push_back(OtherValue(I));
      else
        Out = CopyField(Out, Entity, *FFields[I]);
    }
    return Result;
  }
  // The values of a snapshot in column order; none for a snapshot not taken.
  [[nodiscard]] std::vector<Sys::Variant> Values(const TSnapshot& Snapshot) const;
  // The value of column Index where the layout keeps a Variant; nullptr for a column kept
  // as bytes or a snapshot not taken.
  [[nodiscard]] Sys::Variant* OtherValue(TSnapshot& Snapshot, std::size_t Index) const;

 private:
  // The bytes a snapshot of Entity takes.
  [[nodiscard]] std::size_t BytesOf(const Sys::TObject* Entity) const;
  // Copies the field's bytes to Out; returns the end.
  static char* CopyField(char* Out, const Sys::TObject* Entity, const TRttiOptimization& Field) noexcept;

  std::vector<const TRttiOptimization*> FFields;
  std::vector<const TRttiOptimization*> FTextFields;  // those of FFields that hold text
  std::size_t FFixedBytes = 0;                        // the bytes of the fixed-width fields and the text lengths
  std::size_t FOtherCount = 0;
};

// One entity the manager knows.
struct TIdentityEntry {
  std::unique_ptr<Sys::TObject> Owned;  // null when the entity is only tracked
  Sys::TObject* Object = nullptr;
  Sys::TClass Hierarchy = nullptr;  // the top mapped class of the entity's hierarchy
  TIdKey Key;
  TSnapshot Snapshot;

 private:
  friend class TIdentityMap;
  std::size_t FKeyHash = 0;
  bool FKeyed = false;                  // the key finds this entry (a later entry with the same key takes over)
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
      if ((FCount + 1) * 4 > FSlots.size() * 3) Grow();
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

   private:
    struct TSlot {
      std::size_t Hash = 0;
      TIdentityEntry* Entry = nullptr;  // null: free
    };
    [[nodiscard]] std::size_t SlotOf(std::size_t Hash, const TIdentityEntry* Entry) const noexcept;
    void Grow();
    std::vector<TSlot> FSlots;  // a power of two long, at most three quarters full
    std::size_t FMask = 0;
    std::size_t FCount = 0;
  };

  [[nodiscard]] TIdentityEntry* NewEntry();
  void Recycle(TIdentityEntry* Entry) noexcept;

  static constexpr std::size_t ChunkEntries = 256;
  std::vector<std::unique_ptr<TIdentityEntry[]>> FChunks;
  std::vector<TIdentityEntry*> FFree;  // entries given back, to be used again first
  std::size_t FUnusedFrom = 0;         // the last chunk's entries from here on were never used
  TIndex FByObject;
  TIndex FByKey;
  TIdentityEntry* FFirst = nullptr;
  TIdentityEntry* FLast = nullptr;
  std::size_t FCount = 0;
  mutable const TIdentityEntry* FLastFound = nullptr;  // rows ask for one entity several times in a row
};

}  // namespace Corvane
