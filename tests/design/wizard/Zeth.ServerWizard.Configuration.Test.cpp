/*
 * Checks the wizard's fixed tables: the texts for server and project kinds, the database driver
 * lookups and the file templates of each project kind. The driver and template tests walk the same
 * tables the wizard code exposes, so a new driver or project kind is checked without a change
 * here.
 */
#include "design/wizard/Zeth.ServerWizard.Configuration.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "design/wizard/Zeth.ServerWizard.Resources.h"
#include "platform/Sys.Exceptions.h"

using namespace Zeth;

TEST(WizardKinds, TextsAndOutOfRangeValues) {
  EXPECT_EQ(ServerKindToString(TServerKind::skStandAloneConnModule), "Connection");
  EXPECT_EQ(ServerKindToString(TServerKind::skTavik), "Tavik");
  // A value outside the enumeration gives the text "ERROR" instead of throwing.
  EXPECT_EQ(ServerKindToString(static_cast<TServerKind>(4)), "ERROR");
  EXPECT_EQ(ProjectKindToString(TProjectKind::pkService), "Service");
  EXPECT_EQ(ProjectKindToString(static_cast<TProjectKind>(9)), "ERROR");
  // The set's bits are the ordinals: bit 0 VCL ... bit 3 Console.
  EXPECT_EQ((TProjectKinds{TProjectKind::pkVCL, TProjectKind::pkConsole}.Bits()), 0x09);
}

TEST(WizardDrivers, LookupsIgnoreCaseAndMissesDifferByLookup) {
  EXPECT_EQ(GetDataBaseDriverTypeFromUI("FIREDAC"), "TFireDacConnectionAdapter");
  EXPECT_EQ(GetComponentTypeForDatabaseID("firedac"), "TFDConnection");
  EXPECT_EQ(GetUsesForDatabaseUIName("Interbase Express (IBX)"), "IBExpress");
  EXPECT_EQ(GetPreferredSQLDialectForDatabase("interbase express (ibx)"), "Firebird");
  EXPECT_EQ(GetPreferredSQLDialectForDatabase("FireDac"), "");
  // SQLite has no component of its own: an empty class, not the unknown-connection text.
  EXPECT_EQ(GetComponentTypeForDatabaseID("SQLite"), "");

  // A miss in the dialect or uses lookup gives an empty string, the same answer FireDac gets for
  // having no preferred dialect, so a caller cannot tell the two apart. The other two lookups
  // raise an assertion instead.
  EXPECT_EQ(GetPreferredSQLDialectForDatabase("No Such Driver"), "");
  EXPECT_EQ(GetUsesForDatabaseUIName(""), "");
  EXPECT_THROW((void)GetDataBaseDriverTypeFromUI("No Such Driver"), Sys::EAssertionFailed);
  EXPECT_THROW((void)GetComponentTypeForDatabaseID("No Such Driver"), Sys::EAssertionFailed);
}

TEST(WizardDrivers, PreferredDialectsAreKnownDialects) {
  for (const auto& Driver : DatabaseDrivers) {
    SCOPED_TRACE(std::string(Driver.UIName));
    // An empty dialect means the driver has no preference, so there is nothing to look up.
    if (Driver.PreferredSQLDialect.empty()) continue;
    EXPECT_NE(std::find(SQLDialects.begin(), SQLDialects.end(), Driver.PreferredSQLDialect), SQLDialects.end());
  }
}

// Every file a project kind makes has its template built into the library.
TEST(WizardFileConfigs, EveryNamedTemplateIsAResource) {
  for (TProjectKind Kind : AllProjectKinds) {
    SCOPED_TRACE(std::string(ProjectKindToString(Kind)));
    const auto& Config = FileConfigs[Kind];
    std::vector<std::string> Names{std::string(Config.Project.ResourceName), std::string(Config.Server.ResourceName),
                                   std::string(Config.ConnectionModule.ResourceName) + "UNIT",
                                   std::string(Config.ConnectionModule.ResourceName) + "FORM"};
    // An empty unit name marks a project kind without a main form; only the others need the UNIT
    // and FORM pair.
    if (!Config.Form.UnitName.empty()) {
      Names.push_back(std::string(Config.Form.ResourceName) + "UNIT");
      Names.push_back(std::string(Config.Form.ResourceName) + "FORM");
    }
    for (const auto& Name : Names) EXPECT_FALSE(PackageResources().Find(Name).empty()) << Name;
  }
}
