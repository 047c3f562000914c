/*
 * Makes the InterBase importer available by name, through one shared instance in the process-wide
 * importer register.
 */
#include "orm/schema/Corvane.Schema.Interbase.h"

#include <memory>

#include "orm/core/Corvane.Schema.Register.h"

namespace Corvane {

void RegisterInterbaseSchemaImporter() {
  TSchemaImporterRegister::GetInstance().RegisterImporter("Interbase", std::make_shared<TInterbaseSchemaImporter>());
}

}  // namespace Corvane
