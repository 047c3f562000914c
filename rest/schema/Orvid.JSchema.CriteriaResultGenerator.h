// The schema of a result row of a projected criteria query: an object whose members are
// the query's projections, known only when it runs.
#pragma once

#include "orm/criteria/Corvane.Criteria.Base.h"
#include "rest/schema/Orvid.JSchema.Generators.h"

namespace Orvid {

// {"type":"object"}
class TJSchemaCriteriaResultGenerator final : public TJSchemaGenericGenerator<Corvane::TCriteriaResult, TObjectSchema> {
};

}  // namespace Orvid
