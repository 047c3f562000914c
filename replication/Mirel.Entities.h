// The replication core's entities: the log entry that capture writes for every change
// (TMirelLog) and the node that stands for one database taking part in replication
// (TMirelNode). Both belong to the mapping model "Zeth Mirel", which the replication
// classes register once at start-up (RegisterReplicationTypes), and live in the tables
// MIREL_LOG and MIREL_NODE of each replicated database (Mirel.Repository creates them).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/Sys.DateTime.h"
#include "platform/Sys.Exceptions.h"
#include "platform/Sys.Rtti.h"

namespace Mirel {

// The base of the replication errors.
SYS_DECLARE_EXCEPTION(EMirelException, Sys::Exception);

// The mapping model of the replication entities.
inline constexpr std::string_view MirelModelName = "Zeth Mirel";

// What a log entry records; stored as its ordinal.
enum class TMirelChangeKind : std::int32_t { Insert = 0, Update = 1, Delete = 2, ItemAdd = 3, ItemRemove = 4 };

// One captured change. Its id grows with every entry of a database, so entries are applied
// in id order. The texts hold replication JSON (Mirel.Json.Converter).
class TMirelLog : public Sys::TObject {
  SYS_CLASS(TMirelLog)
 public:
  [[nodiscard]] std::int64_t Id() const noexcept { return FId; }
  void SetId(std::int64_t Value) noexcept { FId = Value; }
  // Local date and time when the entry was built.
  [[nodiscard]] Sys::TDateTime ChangeDate() const noexcept { return FChangeDate; }
  void SetChangeDate(Sys::TDateTime Value) noexcept { FChangeDate = Value; }
  [[nodiscard]] TMirelChangeKind ChangeKind() const noexcept { return FChangeKind; }
  void SetChangeKind(TMirelChangeKind Value) noexcept { FChangeKind = Value; }
  // 1 for a captured entry; other values are the replication process's.
  [[nodiscard]] std::int32_t Mark() const noexcept { return FMark; }
  void SetMark(std::int32_t Value) noexcept { FMark = Value; }
  // The whole entity (insert, update, delete) or the item's identifier (item add, remove).
  [[nodiscard]] const std::string& EntityJson() const noexcept { return FEntityJson; }
  void SetEntityJson(std::string Value) { FEntityJson = std::move(Value); }
  // The identifier of the master (insert of a detail) or of the list owner (item add,
  // remove); empty otherwise.
  [[nodiscard]] const std::string& MasterIdJson() const noexcept { return FMasterIdJson; }
  void SetMasterIdJson(std::string Value) { FMasterIdJson = std::move(Value); }
  // The master's association member or the owner's list member; empty otherwise.
  [[nodiscard]] const std::string& MasterMember() const noexcept { return FMasterMember; }
  void SetMasterMember(std::string Value) { FMasterMember = std::move(Value); }
  // Qualified class name of the entity (of the item for item add and remove).
  [[nodiscard]] const std::string& EntityClass() const noexcept { return FEntityClass; }
  void SetEntityClass(std::string Value) { FEntityClass = std::move(Value); }
  // The entity's identifier value as text.
  [[nodiscard]] const std::string& EntityId() const noexcept { return FEntityId; }
  void SetEntityId(std::string Value) { FEntityId = std::move(Value); }
  // Updates only: a JSON array of the changed column names; empty when the change
  // carried no list.
  [[nodiscard]] const std::string& ChangedColumns() const noexcept { return FChangedColumns; }
  void SetChangedColumns(std::string Value) { FChangedColumns = std::move(Value); }

 private:
  friend void RegisterReplicationTypes();

  std::int64_t FId = 0;  // 0 until saved
  Sys::TDateTime FChangeDate;
  TMirelChangeKind FChangeKind = TMirelChangeKind::Insert;
  std::int32_t FMark = 0;
  std::string FEntityJson;
  std::string FMasterIdJson;
  std::string FMasterMember;
  std::string FEntityClass;
  std::string FEntityId;
  std::string FChangedColumns;
};

// A database that takes part in replication, known by its identifier text.
class TMirelNode : public Sys::TObject {
  SYS_CLASS(TMirelNode)
 public:
  [[nodiscard]] const std::string& NodeId() const noexcept { return FNodeId; }
  void SetNodeId(std::string Value) { FNodeId = std::move(Value); }
  // True for the node that stands for the database holding it (at most one).
  [[nodiscard]] bool IsSelf() const noexcept { return FIsSelf; }
  void SetIsSelf(bool Value) noexcept { FIsSelf = Value; }

 private:
  friend void RegisterReplicationTypes();

  std::string FNodeId;
  bool FIsSelf = false;
};

// Registers the replication entities with reflection and their mapping under the model
// "Zeth Mirel", and the replication service (Mirel.Service) for that model. Call once at
// start-up, before that model is first asked for; calling it again does nothing.
void RegisterReplicationTypes();

}  // namespace Mirel
