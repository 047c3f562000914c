/*
 * Describes the log entry and node classes to reflection, maps them to their tables and registers
 * the replication service, in one pass guarded by a once flag. In each chain, attributes ahead of
 * the first Field belong to the class, later ones to the field just named.
 */
#include "replication/Mirel.Entities.h"

#include <mutex>

#include "orm/core/Corvane.Mapping.Attributes.h"
#include "replication/Mirel.Service.h"

namespace Mirel {

void RegisterReplicationTypes() {
  static std::once_flag Once;
  // Concurrent callers wait here until the first pass ends. If the pass throws, the flag stays
  // unset and the next call repeats it from the top.
  std::call_once(Once, [] {
    using namespace Corvane;
    using enum TColumnProp;
    // Names stand in ordinal order: ItemAdd = 3 is the fourth text.
    Sys::RegisterEnumeration<TMirelChangeKind>("Mirel.Entities.TMirelChangeKind",
                                               {"Insert", "Update", "Delete", "ItemAdd", "ItemRemove"});
    // Rows hold the ordinal, a Delete as 2, so renumbering the kinds would change what stored
    // entries mean.
    AttachTypeAttribute<TMirelChangeKind, Enumeration>(TEnumMappingType::Integer);
    const std::string ModelName(MirelModelName);
    // The member pointers reach private fields, which compiles because this function is a friend
    // of the class.
    Sys::RegisterClass<TMirelLog>("Mirel.Entities.TMirelLog")
        .Attr<Entity>()
        .Attr<Model>(ModelName)
        .Attr<Table>("MIREL_LOG")
        .Attr<Id>("FId", TIdGenerator::IdentityOrSequence)
        .Attr<Sequence>("MIREL_LOG_SEQ")  // where the dialect has sequences; an identity column elsewhere
        .Field<&TMirelLog::FId>("FId")
        .Attr<Column>("ID", TColumnProps{Required, NoUpdate})
        .Field<&TMirelLog::FChangeDate>("FChangeDate")
        .Attr<Column>("CHANGE_DATE", TColumnProps{Required})
        .Field<&TMirelLog::FChangeKind>("FChangeKind")
        .Attr<Column>("CHANGE_KIND", TColumnProps{Required})
        .Field<&TMirelLog::FMark>("FMark")
        .Attr<Column>("MARK", TColumnProps{Required})
        .Field<&TMirelLog::FEntityJson>("FEntityJson")
        .Attr<Column>("ENTITY_JSON")
        .Field<&TMirelLog::FMasterIdJson>("FMasterIdJson")
        .Attr<Column>("MASTER_ID_JSON")
        .Field<&TMirelLog::FMasterMember>("FMasterMember")
        .Attr<Column>("MASTER_MEMBER", TColumnProps{}, 255)
        .Field<&TMirelLog::FEntityClass>("FEntityClass")
        .Attr<Column>("ENTITY_CLASS", TColumnProps{}, 255)
        .Field<&TMirelLog::FEntityId>("FEntityId")
        .Attr<Column>("ENTITY_ID", TColumnProps{}, 255)
        .Field<&TMirelLog::FChangedColumns>("FChangedColumns")
        .Attr<Column>("CHANGED_COLUMNS");
    // No generator: the node's identifier must be set before saving.
    Sys::RegisterClass<TMirelNode>("Mirel.Entities.TMirelNode")
        .Attr<Entity>()
        .Attr<Model>(ModelName)
        .Attr<Table>("MIREL_NODE")
        .Attr<Id>("FNodeId", TIdGenerator::None)
        .Field<&TMirelNode::FNodeId>("FNodeId")
        .Attr<Column>("NODE_ID", TColumnProps{Required, NoUpdate}, 100)
        .Field<&TMirelNode::FIsSelf>("FIsSelf")
        .Attr<Column>("IS_SELF", TColumnProps{Required});
    RegisterReplicationService();
  });
}

}  // namespace Mirel
