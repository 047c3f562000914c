#include "orm/schema/Corvane.Schema.Firebird3.h"

#include "orm/core/Corvane.Schema.Register.h"

namespace Corvane {

void TFirebird3SchemaImporter::GetDatabaseMetadata(const std::shared_ptr<IDBConnection>& Connection,
                                                   TDatabaseMetadata& Database) {
  Retrieve<TFirebird3SchemaRetriever>(Connection, Database);
}

void RegisterFirebird3SchemaImporter() {
  TSchemaImporterRegister::GetInstance().RegisterImporter("Firebird3", std::make_shared<TFirebird3SchemaImporter>());
}

}  // namespace Corvane
