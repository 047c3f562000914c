// The InterBase schema importer, registered as "Interbase": InterBase databases are
// imported exactly as Firebird ones, by the ORM core's Firebird importer.
#pragma once

#include "orm/core/Corvane.Schema.Firebird.h"

namespace Corvane {

class TInterbaseSchemaImporter : public TFirebirdSchemaImporter {};

// Registers a TInterbaseSchemaImporter as "Interbase"; call once during start-up.
void RegisterInterbaseSchemaImporter();

}  // namespace Corvane
