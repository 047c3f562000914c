/*
 * Builds the in-memory schema and turns it into create and drop scripts. The Add methods fill a
 * new element, link it back to its table and return a reference for further changes; the script
 * methods then walk the lists and ask the generator for one statement per element. Statement order
 * matters, because the scripts are meant to run from first to last.
 */
#include "orm/core/Corvane.Sql.Metadata.h"

#include "orm/core/Corvane.Sql.Generator.h"
#include "platform/Sys.Text.h"

namespace Corvane {

// Columns owns the new column through a unique_ptr, so the returned reference stays valid while
// the list grows. The column points back to this table, which therefore must not change its
// address afterwards.
TColumnMetadata& TTableMetadata::AddColumn(std::string AName, Sys::TFieldType AFieldType, int32_t ALength) {
  auto Column = std::make_unique<TColumnMetadata>();
  Column->Name = std::move(AName);
  Column->FieldType = AFieldType;
  Column->Length = ALength;
  Column->Table = this;
  return *Columns.emplace_back(std::move(Column));
}

// The target is kept by name, so its table may be added later.
TForeignKeyMetadata& TTableMetadata::AddForeignKey(std::vector<std::string> AFromColumns, std::string AToTable,
                                                   std::vector<std::string> AToColumns, std::string AName) {
  auto Key = std::make_unique<TForeignKeyMetadata>();
  Key->Name = std::move(AName);
  Key->FromColumns = std::move(AFromColumns);
  Key->ToTable = std::move(AToTable);
  Key->ToColumns = std::move(AToColumns);
  Key->FromTable = this;
  return *ForeignKeys.emplace_back(std::move(Key));
}

TUniqueKeyMetadata& TTableMetadata::AddUniqueKey(std::vector<std::string> AColumns, std::string AName) {
  auto Key = std::make_unique<TUniqueKeyMetadata>();
  Key->Name = std::move(AName);
  Key->Columns = std::move(AColumns);
  Key->Table = this;
  return *UniqueKeys.emplace_back(std::move(Key));
}

TIndexMetadata& TTableMetadata::AddIndex(std::string AName, std::vector<std::string> AColumns, bool AUnique) {
  auto Index = std::make_unique<TIndexMetadata>();
  Index->Name = std::move(AName);
  Index->Columns = std::move(AColumns);
  Index->Unique = AUnique;
  Index->Table = this;
  return *Indexes.emplace_back(std::move(Index));
}

// Returns the first match in order of adding, or nullptr; the list keeps ownership.
TColumnMetadata* TTableMetadata::FindColumn(std::string_view AName) const noexcept {
  for (const auto& Column : Columns)
    if (Sys::SameText(Column->Name, AName)) return Column.get();
  return nullptr;
}

TTableMetadata& TDatabaseMetadata::AddTable(std::string AName, std::string ASchema) {
  return *Tables.emplace_back(std::make_unique<TTableMetadata>(std::move(AName), std::move(ASchema)));
}

TSequenceMetadata& TDatabaseMetadata::AddSequence(std::string AName, int64_t AInitialValue, int32_t AIncrement) {
  return *Sequences.emplace_back(std::make_unique<TSequenceMetadata>(std::move(AName), AInitialValue, AIncrement));
}

TTableMetadata* TDatabaseMetadata::FindTable(std::string_view AName) const noexcept {
  for (const auto& Table : Tables)
    if (Sys::SameText(Table->Name, AName)) return Table.get();
  return nullptr;
}

// Foreign keys come last, when both of their tables exist, so tables may be added in any order and
// may refer to each other in a circle. They need both features, as they are written as separate
// statements. Unique keys and indexes are scripted without a feature test.
std::vector<std::string> TDatabaseMetadata::GetCreateScript(const ISQLGenerator& Generator) const {
  const TDBFeatures Features = Generator.GetSupportedFeatures();
  std::vector<std::string> Script;
  if (Features.Contains(TDBFeature::Sequences))
    for (const auto& Sequence : Sequences) Script.push_back(Generator.GenerateCreateSequence(*Sequence));
  for (const auto& Table : Tables) Script.push_back(Generator.GenerateCreateTable(*Table));
  for (const auto& Table : Tables)
    for (const auto& Key : Table->UniqueKeys) Script.push_back(Generator.GenerateCreateUniqueKey(*Key));
  for (const auto& Table : Tables)
    for (const auto& Index : Table->Indexes) Script.push_back(Generator.GenerateCreateDBIndex(*Index));
  if (Features.Contains(TDBFeature::ForeignKeys) && Features.Contains(TDBFeature::AlterTableForeignKey))
    for (const auto& Table : Tables)
      for (const auto& Key : Table->ForeignKeys) Script.push_back(Generator.GenerateCreateForeignKey(*Key));
  return Script;
}

// Foreign keys go first, so that no table is still referred to when it is dropped. Tables follow
// in reverse order of adding, then sequences. Unique keys and indexes need no statement here
// because they disappear with their table.
std::vector<std::string> TDatabaseMetadata::GetDropScript(const ISQLGenerator& Generator) const {
  const TDBFeatures Features = Generator.GetSupportedFeatures();
  std::vector<std::string> Script;
  if (Features.Contains(TDBFeature::ForeignKeys) && Features.Contains(TDBFeature::AlterTableForeignKey))
    for (const auto& Table : Tables)
      for (const auto& Key : Table->ForeignKeys) Script.push_back(Generator.GenerateDropForeignKey(*Key));
  for (auto It = Tables.rbegin(); It != Tables.rend(); ++It) Script.push_back(Generator.GenerateDropTable(**It));
  if (Features.Contains(TDBFeature::Sequences))
    for (const auto& Sequence : Sequences) Script.push_back(Generator.GenerateDropSequence(*Sequence));
  return Script;
}

}  // namespace Corvane
