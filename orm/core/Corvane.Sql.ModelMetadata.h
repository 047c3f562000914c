// The database schema of a mapped model: tables, columns, keys, indexes and sequences
// read from a mapping explorer and laid out for one dialect, ready for
// TDatabaseMetadata's create and drop scripts.
#pragma once

#include "orm/core/Corvane.Mapping.Explorer.h"
#include "orm/core/Corvane.Sql.Generator.h"
#include "orm/core/Corvane.Sql.Metadata.h"

namespace Corvane {

// One table per mapped table (a single-table hierarchy shares its root's, with the
// discriminator column and every sub-class column optional), joined-tables sub-classes
// keyed by their primary join columns and referring to their parent's table, foreign
// keys for single-valued associations and for lists without a mapped-by member, unique
// keys and indexes as mapped. Ids made by the identity-or-sequence generator become a
// sequence where the dialect has sequences and the class names one, else an identity
// column where the dialect has them.
[[nodiscard]] TDatabaseMetadata BuildDatabaseMetadata(TMappingExplorer& Explorer, const ISQLGenerator& Generator);

}  // namespace Corvane
