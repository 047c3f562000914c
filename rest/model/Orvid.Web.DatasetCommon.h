// Field definitions of a dataset derived from an entity type of the model, and the
// dataset field type of each model type. The dataset classes are Sys.DB's.
#pragma once

#include <cstdint>
#include <string>

#include "platform/Sys.DB.h"
#include "rest/model/Orvid.Model.Classes.h"

namespace Orvid {

// Appends the definitions of the entity type's fields to those the dataset has, with
// single associations expanded down to MaxLevel; a nil entity type clears them instead.
void InitFieldDefsFromEntityType(Sys::TDataSet& DataSet, const TOrvidEntityType* EntityType, std::int32_t MaxLevel);

// The fields of the properties that EntityType declares (not inherited ones): navigation
// properties first, then simple properties, each named Prefix + property name. A single
// association is a Variant field followed, while Level < MaxLevel, by its target's
// fields under "Prefix + Name + ."; a collection association a read-only DataSet field.
// Only fields at Level 0 can be required. Properties without a type are skipped.
void AddFieldDefsFromEntityType(Sys::TDataSet& DataSet, std::int32_t MaxLevel, const std::string& Prefix,
                                const TOrvidEntityType& EntityType, std::int32_t Level);

// The field type that holds values of Type: text is a Memo (WideMemo without Ansi) above
// 65535 characters and a String (WideString) otherwise; types without a field type, and
// nil, give ftUnknown.
[[nodiscard]] Sys::TFieldType OrvidTypeToFieldType(const TOrvidType* Type, std::int32_t Size, bool Ansi);

}  // namespace Orvid
