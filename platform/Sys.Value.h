// TValue: a value together with its run-time type (a TRttiType descriptor). Scalars
// live inline (no allocation); text, records, arrays, variants and interfaces live in
// a shared immutable box; objects are borrowed pointers. The descriptors and the
// registration API are Sys.Rtti's: this header brings both, since TValue's templates
// need the descriptors. The declaration itself is in Sys.Value.Decl.h, the template
// members in Sys.Value.Templates.h; neither is included on its own.
#pragma once

#include "platform/Sys.Value.Decl.h"
#include "platform/Sys.Rtti.h"
