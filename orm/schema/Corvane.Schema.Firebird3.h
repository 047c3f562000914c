// The Firebird 3 schema importer, registered as "Firebird3": the ORM core's Firebird
// retriever with its Firebird 3 switch on, so identity columns read as auto-generated.
#pragma once

#include <memory>

#include "orm/core/Corvane.Schema.Firebird.h"

namespace Corvane {

class TFirebird3SchemaRetriever : public TFirebirdSchemaRetriever {
 public:
  TFirebird3SchemaRetriever(std::shared_ptr<IDBConnection> AConnection, TDatabaseMetadata& ADatabase)
      : TFirebirdSchemaRetriever(std::move(AConnection), ADatabase) {
    FFirebird3 = true;
  }
  [[nodiscard]] bool Firebird3() const noexcept { return FFirebird3; }
};

class TFirebird3SchemaImporter : public TRetrieverImporter<TFirebird3SchemaRetriever> {};

// Registers a TFirebird3SchemaImporter as "Firebird3"; call once during start-up.
void RegisterFirebird3SchemaImporter();

}  // namespace Corvane
