// Marker attributes by which an entity class adjusts the entity type the model builder
// derives from it. The builder (Orvid.Corvane.ModelBuilder) reads them.
#pragma once

#include "platform/Sys.Rtti.h"

namespace Orvid {

// On a field or property of an entity class: the member becomes a property of the entity
// type even when the mapping does not treat it as state (a transient field, say).
class OrvidPropertyAttribute : public Sys::TCustomAttribute {};

// On a mapped member: the member is left out of the entity type.
class OrvidExcludePropertyAttribute : public Sys::TCustomAttribute {};

}  // namespace Orvid
