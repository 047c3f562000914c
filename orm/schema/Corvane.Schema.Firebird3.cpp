/*
 * Adds one shared importer to the process-wide schema importer register under the name
 * "Firebird3".
 */
#include "orm/schema/Corvane.Schema.Firebird3.h"

#include "orm/core/Corvane.Schema.Register.h"

namespace Corvane {

void RegisterFirebird3SchemaImporter() {
  TSchemaImporterRegister::GetInstance().RegisterImporter("Firebird3", std::make_shared<TFirebird3SchemaImporter>());
}

}  // namespace Corvane
