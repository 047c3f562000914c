/*
 * Checks how the shared importer register finds, replaces and fails to find importers by dialect
 * name. The register is a single instance, so what a test registers stays there for later tests in
 * the same process.
 */
#include "orm/core/Corvane.Schema.Register.h"

#include <gtest/gtest.h>

#include "orm/core/Corvane.Schema.Firebird.h"
#include "orm/foundation/Corvane.Schema.Exceptions.h"

using namespace Corvane;

namespace {
// Does nothing on import; the tests only compare which instance comes back.
class TNullImporter : public ISchemaImporter {
 public:
  void GetDatabaseMetadata(const std::shared_ptr<IDBConnection>&, TDatabaseMetadata&) override {}
};
}  // namespace

TEST(SchemaImporterRegister, MissingDialectNamesTheUnitToAdd) {
  try {
    (void)TSchemaImporterRegister::GetInstance().GetImporter("Informix");
    FAIL() << "no error";
  } catch (const ESchemaImporterNotFound& E) {
    EXPECT_NE(std::string(E.what()).find("SQL dialect \"Informix\".\r\nAdd unit Corvane.Schema.XXX"),
              std::string::npos);
  }
}

TEST(SchemaImporterRegister, LooksUpWithoutRegardToCaseAndReplaces) {
  auto& Register = TSchemaImporterRegister::GetInstance();
  EXPECT_NE(dynamic_cast<TFirebirdSchemaImporter*>(Register.GetImporter("FIREBIRD").get()), nullptr);
  auto First = std::make_shared<TNullImporter>();
  auto Second = std::make_shared<TNullImporter>();
  Register.RegisterImporter("Null", First);
  EXPECT_EQ(Register.GetImporter("null"), First);
  // A name differing only in case addresses the same entry, so Second takes the place of First.
  Register.RegisterImporter("NULL", Second);
  EXPECT_EQ(Register.GetImporter("Null"), Second);
}
