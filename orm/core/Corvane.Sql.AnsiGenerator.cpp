/*
 * Builds standard SQL text from command objects and schema metadata, as the base that dialects
 * adapt. A select is produced clause by clause into a TSelectSQL and joined last, so that row
 * limits can be added to finished pieces; inserts, updates and deletes refer to parameters and
 * contain no values. The DDL methods share their definition and naming helpers, so a foreign or
 * unique key is created and dropped under the same name. Column types, literals and value
 * conversion are all chosen by TFieldType. The constructor registers the SQL functions; the
 * generating methods are const and carry nothing from one call to the next.
 */
#include "orm/core/Corvane.Sql.AnsiGenerator.h"

#include <cstdint>
#include <typeinfo>

#include "platform/Sys.DateTime.h"
#include "platform/Sys.Format.h"
#include "platform/Sys.Guid.h"

namespace Corvane {

namespace {

using namespace Sys;

PSQLTypeInfo TextType() { return Sys::TypeInfo<std::string>(); }
PSQLTypeInfo IntegerType() { return Sys::TypeInfo<int32_t>(); }
PSQLTypeInfo BooleanType() { return Sys::TypeInfo<bool>(); }

std::shared_ptr<ISQLFunction> Simple(std::string SqlName, PSQLTypeInfo ResultType) {
  return std::make_shared<TSimpleSQLFunction>(std::move(SqlName), ResultType);
}

// In a template %0:s is the first argument, %1:s the second and so on, so arguments can appear in
// an order or syntax a plain call does not allow.
std::shared_ptr<ISQLFunction> Formatted(std::string Template, PSQLTypeInfo ResultType) {
  return std::make_shared<TFormatSQLFunction>(std::move(Template), ResultType);
}

// Puts one space between clauses and none for an empty one, so absent clauses leave no gaps in the
// statement.
void AppendClause(std::string& Sql, const std::string& Clause) {
  if (Clause.empty()) return;
  if (!Sql.empty()) Sql += ' ';
  Sql += Clause;
}

// Decides whether a declared precision turns the column into NUMERIC. ftAutoInc is not in the
// list, so such a column stays INTEGER even with a precision set.
bool IsNumericFieldType(TFieldType FieldType) noexcept {
  switch (FieldType) {
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftLargeint:
    case ftLongWord:
    case ftShortint:
    case ftByte:
    case ftFloat:
    case ftExtended:
    case ftSingle:
    case ftCurrency:
    case ftBCD:
    case ftFMTBcd: return true;
    default: return false;
  }
}

// Writes two digits per byte, high half first: the bytes 10 and 255 become X'0AFF', and no bytes
// become X''.
std::string HexLiteral(std::span<const uint8_t> Bytes) {
  static constexpr char Digits[] = "0123456789ABCDEF";
  std::string Result = "X'";
  for (uint8_t B : Bytes) {
    Result += Digits[B >> 4];
    Result += Digits[B & 0xF];
  }
  Result += '\'';
  return Result;
}

// The text of a GUID value: a text variant as it is, a 16-byte array in the braced form.
std::string GuidText(const Variant& Value) {
  if (Value.IsArray()) return TGUID::FromBytes(Value.AsBytes()).ToString();
  return Value.AsString();
}

}  // namespace

TAnsiSQLGenerator::TAnsiSQLGenerator() {
  RegisterFunction("upper", Simple("upper", TextType()));
  RegisterFunction("lower", Simple("lower", TextType()));
  RegisterFunction("length", Simple("char_length", IntegerType()));
  RegisterFunction("substring", Formatted("substring(%0:s from %1:s for %2:s)", TextType()));
  RegisterFunction("position", Formatted("position(%0:s in %1:s)", IntegerType()));
  // Counts bytes where "length" counts characters: in UTF-8 an accented letter can have length 1
  // and byte length 2.
  RegisterFunction("bytelength", Simple("octet_length", IntegerType()));
  RegisterFunction("concat", Formatted("(%0:s || %1:s)", TextType()));
  RegisterLikeFunctions("||", "%_");
  // The template is itself made by a format call, so its own marker is written %%0:s. For "year"
  // the result is extract(year from %0:s), ready for the argument.
  for (const char* Part : {"year", "month", "day", "hour", "minute", "second"})
    RegisterFunction(Part, Formatted(Sys::Format("extract(%s from %%0:s)", Part), IntegerType()));
}

// Registers the three text searches as LIKE conditions that match the searched text literally.
// Concat is the dialect's joining operator, and Wildcards lists the characters its LIKE treats
// specially; with an empty list nothing is escaped and no ESCAPE clause is written.
void TAnsiSQLGenerator::RegisterLikeFunctions(std::string_view Concat, std::string_view Wildcards) {
  // Templates are format texts: a percent sign of the SQL is written "%%".
  const auto Template = [](char C) { return C == '%' ? std::string("%%") : std::string(1, C); };
  // The argument is put in parentheses because it may be a whole expression.
  std::string Pattern = "(%1:s)";
  std::string Escape;
  if (!Wildcards.empty()) {
    constexpr char EscapeChar = '!';  // needs no escaping in any dialect's string literals
    // Wraps one REPLACE around the pattern per character. The escape character must come first;
    // done later, it would double the marks just put before the wildcards. The text 50%! becomes
    // 50%!! and then 50!%!!, which LIKE reads as 50%! again.
    for (const char C : std::string(1, EscapeChar) + std::string(Wildcards))
      Pattern = Sys::Format("REPLACE(%s, '%s', '%s%s')", Pattern, Template(C), std::string(1, EscapeChar), Template(C));
    Escape = Sys::Format(" ESCAPE '%s'", std::string(1, EscapeChar));
  }
  const std::string Join = " " + std::string(Concat) + " ";
  // The three differ only in where the free '%' is joined: on both sides here, after the text for
  // "startswith" and before it for "endswith". That '%' is added outside the REPLACE calls, so it
  // remains a wildcard.
  RegisterFunction("contains",
                   Formatted("(%0:s) LIKE ('%%'" + Join + Pattern + Join + "'%%')" + Escape, BooleanType()));
  RegisterFunction("startswith", Formatted("(%0:s) LIKE (" + Pattern + Join + "'%%')" + Escape, BooleanType()));
  RegisterFunction("endswith", Formatted("(%0:s) LIKE ('%%'" + Join + Pattern + ")" + Escape, BooleanType()));
}

// ---- statements -------------------------------------------------------------------

std::string TAnsiSQLGenerator::GenerateSelect(const TSelectCommand& Command) const {
  TSelectSQL SelectSQL;
  SelectSQL.SelectClause = GenerateSelectClause(Command);
  SelectSQL.FromClause = GenerateFromClause(Command);
  SelectSQL.WhereClause = GenerateWhereClause(Command);
  SelectSQL.GroupByClause = GenerateGroupByClause(Command);
  SelectSQL.HavingClause = GenerateHavingClause(Command);
  SelectSQL.OrderByClause = GenerateOrderByClause(Command);
  // Either limit alone is enough to take the limited form; a plain select never passes through it.
  if (Command.HasFirstRow() || Command.HasMaxRows()) return GenerateLimitedSelect(SelectSQL, Command);
  return GenerateRegularSelect(SelectSQL);
}

std::string TAnsiSQLGenerator::GenerateInsert(const TInsertCommand& Command) const {
  std::string Result = "INSERT INTO " + GetFullTableName(Command.Table.Name, Command.Table.Schema);
  // An empty field list cannot be written as "() VALUES ()" in standard SQL, so the row is
  // inserted from its column defaults.
  if (Command.InsertFields.empty()) return Result + " DEFAULT VALUES";
  std::string Params;
  for (const TSQLField& Field : Command.InsertFields) {
    if (!Params.empty()) Params += ", ";
    // Parameters are written in the order of InsertFields, the same order GetFieldNames uses for
    // the columns, which is what pairs them.
    Params += ':' + GetDefaultParamName(Field);
  }
  return Result + " (" + GetFieldNames(Command.InsertFields, false) + ") VALUES (" + Params + ")";
}

// Needs at least one update field to form a valid SET list. Without where fields the statement has
// no WHERE and changes every row of the table.
std::string TAnsiSQLGenerator::GenerateUpdate(const TUpdateCommand& Command) const {
  std::string Result = "UPDATE " + GetFullTableName(Command.Table.Name, Command.Table.Schema) + " SET ";
  for (size_t I = 0; I < Command.UpdateFields.size(); ++I) {
    const TSQLField& Field = Command.UpdateFields[I];
    if (I > 0) Result += ", ";
    // The column is written without a table alias, as standard SQL requires on the left side of
    // SET.
    Result += IdName(Field.Field) + " = :" + GetDefaultParamName(Field);
  }
  for (size_t I = 0; I < Command.WhereFields.size(); ++I)
    Result += (I == 0 ? " WHERE " : " AND ") + WhereFieldCondition(Command.WhereFields[I]);
  return Result;
}

// The where fields are joined with AND; with none of them the statement deletes every row of the
// table.
std::string TAnsiSQLGenerator::GenerateDelete(const TDeleteCommand& Command) const {
  std::string Result = "DELETE FROM " + GetFullTableName(Command.Table.Name, Command.Table.Schema);
  for (size_t I = 0; I < Command.WhereFields.size(); ++I)
    Result += (I == 0 ? " WHERE " : " AND ") + WhereFieldCondition(Command.WhereFields[I]);
  return Result;
}

std::string TAnsiSQLGenerator::GenerateGetNextSequenceValue(const TGetNextSequenceValueCommand& Command) const {
  return "SELECT NEXT VALUE FOR " + IdName(Command.SequenceName);
}

// Returns an empty text, as there is no common standard statement for this; callers must expect it
// and not run it as SQL.
std::string TAnsiSQLGenerator::GenerateGetLastInsertId(const TSQLField&) const { return {}; }

std::string TAnsiSQLGenerator::GenerateAdvanceIdGenerator(const TAdvanceIdGeneratorCommand&) const { return {}; }

// ---- DDL --------------------------------------------------------------------------

std::string TAnsiSQLGenerator::GenerateCreateTable(const TTableMetadata& Table) const {
  std::string Result = "CREATE TABLE " + GetFullTableName(Table.Name, Table.Schema) + " (";
  for (size_t I = 0; I < Table.Columns.size(); ++I) {
    if (I > 0) Result += ", ";
    Result += GenerateFieldDefinition(*Table.Columns[I]);
  }
  // Table constraints follow the columns in the same parentheses. A table without id columns
  // simply gets no primary key.
  if (!Table.IdColumns.empty()) Result += ", " + GeneratePrimaryKey(Table);
  // Dialects that cannot add foreign keys later declare them with the table.
  const TDBFeatures Features = GetSupportedFeatures();
  // Only one of the two routes may declare a foreign key: where ALTER TABLE can add it, it is left
  // to GenerateCreateForeignKey, and where foreign keys are unsupported nothing is written.
  if (Features.Contains(TDBFeature::ForeignKeys) && !Features.Contains(TDBFeature::AlterTableForeignKey))
    for (const auto& ForeignKey : Table.ForeignKeys) Result += ", " + GenerateForeignKeyDefinition(*ForeignKey);
  return Result + ")";
}

std::string TAnsiSQLGenerator::GenerateCreateForeignKey(const TForeignKeyMetadata& ForeignKey) const {
  return "ALTER TABLE " + TableNameOf(ForeignKey.FromTable) + " ADD " + GenerateForeignKeyDefinition(ForeignKey);
}

std::string TAnsiSQLGenerator::GenerateCreateSequence(const TSequenceMetadata& Sequence) const {
  return Sys::Format("CREATE SEQUENCE %s START WITH %d INCREMENT BY %d", IdName(Sequence.Name), Sequence.InitialValue,
                     Sequence.Increment);
}

std::string TAnsiSQLGenerator::GenerateCreateUniqueKey(const TUniqueKeyMetadata& UniqueKey) const {
  return "ALTER TABLE " + TableNameOf(UniqueKey.Table) + " ADD " + GenerateUniqueKeyDefinition(UniqueKey);
}

std::string TAnsiSQLGenerator::GenerateCreateDBIndex(const TIndexMetadata& Index) const {
  return std::string(Index.Unique ? "CREATE UNIQUE INDEX " : "CREATE INDEX ") + IdName(Index.Name) + " ON " +
         TableNameOf(Index.Table) + " (" + ColumnList(Index.Columns) + ")";
}

std::string TAnsiSQLGenerator::GenerateDropDBIndex(const TIndexMetadata& Index) const {
  // Names the index alone, without its table, so index names must be unique in the schema for this
  // form.
  return "DROP INDEX " + IdName(Index.Name);
}

std::string TAnsiSQLGenerator::GenerateDropTable(const TTableMetadata& Table) const {
  return "DROP TABLE " + GetFullTableName(Table.Name, Table.Schema);
}

std::string TAnsiSQLGenerator::GenerateDropForeignKey(const TForeignKeyMetadata& ForeignKey) const {
  // Takes the name from GetForeignKeyName, as the definition does, so the constraint dropped is
  // the one that was created.
  return "ALTER TABLE " + TableNameOf(ForeignKey.FromTable) + " DROP CONSTRAINT " +
         IdName(GetForeignKeyName(ForeignKey));
}

std::string TAnsiSQLGenerator::GenerateDropSequence(const TSequenceMetadata& Sequence) const {
  return "DROP SEQUENCE " + IdName(Sequence.Name);
}

std::string TAnsiSQLGenerator::GenerateCreateColumn(const TColumnMetadata& Column) const {
  return "ALTER TABLE " + TableNameOf(Column.Table) + " ADD " + GenerateFieldDefinition(Column);
}

std::string TAnsiSQLGenerator::GenerateDropField(const TColumnMetadata& Column) const {
  return InternalGenerateDropField(Column, false);
}

std::string TAnsiSQLGenerator::GenerateDropUniqueKey(const TUniqueKeyMetadata& UniqueKey) const {
  return "ALTER TABLE " + TableNameOf(UniqueKey.Table) + " DROP CONSTRAINT " + IdName(GetUniqueKeyName(UniqueKey));
}

// Fills DataType with a type text for the column's FieldType. A text that is already there is
// kept, except that a numeric column with a precision is always rewritten as NUMERIC.
void TAnsiSQLGenerator::DefineColumnType(TColumnMetadata& Column) const {
  // Runs first because a precision outranks the type table: an ftInteger column with precision 10
  // becomes NUMERIC, not INTEGER.
  DefineNumericColumnType(Column);
  if (!Column.DataType.empty()) return;
  const char* Type = nullptr;
  switch (Column.FieldType) {
    // The $len marker goes into DataType literally; the length is not filled in here.
    case ftString: Type = "VARCHAR($len)"; break;
    case ftWideString: Type = "NVARCHAR($len)"; break;
    case ftFixedChar: Type = "CHAR($len)"; break;
    case ftFixedWideChar: Type = "NCHAR($len)"; break;
    case ftShortint:
    case ftByte:
    case ftSmallint: Type = "SMALLINT"; break;
    case ftInteger:
    // An unsigned 16-bit value reaches 65535, past the 32767 of a SMALLINT, so it takes the next
    // larger type.
    case ftWord:
    case ftAutoInc: Type = "INTEGER"; break;
    case ftLargeint:
    // An unsigned 32-bit value reaches 4294967295, past the 2147483647 of an INTEGER.
    case ftLongWord: Type = "BIGINT"; break;
    case ftFloat:
    case ftExtended: Type = "DOUBLE PRECISION"; break;
    case ftSingle: Type = "REAL"; break;
    case ftCurrency:
    case ftBCD:
    case ftFMTBcd: Type = "NUMERIC(18, 4)"; break;
    case ftDate: Type = "DATE"; break;
    case ftTime: Type = "TIME"; break;
    case ftDateTime:
    case ftTimeStamp: Type = "TIMESTAMP"; break;
    case ftBoolean: Type = "BOOLEAN"; break;
    // The braced text form of a GUID has 32 digits, 4 hyphens and 2 braces, 38 characters in all.
    case ftGuid: Type = "CHAR(38)"; break;
    case ftBlob: Type = "BLOB"; break;
    case ftMemo: Type = "CLOB"; break;
    case ftWideMemo: Type = "NCLOB"; break;
    default: throw EColumnTypeNotSupported(Column.Name, FieldTypeName(Column.FieldType), GetSqlDialect());
  }
  Column.DataType = Type;
}

std::string TAnsiSQLGenerator::GenerateEnableForeignKeys(bool) const { return {}; }

// ---- values and types -------------------------------------------------------------

std::string TAnsiSQLGenerator::GetSqlLiteral(const Variant& Value, TFieldType FieldType) const {
  // Tested before the type, so a null is written as NULL even for a type that has no literal form.
  if (Value.IsNull() || Value.IsEmpty()) return "NULL";
  switch (FieldType) {
    case ftString:
    case ftWideString:
    case ftFixedChar:
    case ftFixedWideChar:
    case ftMemo:
    case ftWideMemo:
    case ftFmtMemo: return QuoteText(Value.AsString());
    // GuidText brings a byte array and a text to a quoted string, matching the CHAR column that
    // DefineColumnType gives a GUID.
    case ftGuid: return QuoteText(GuidText(Value));
    case ftShortint:
    case ftByte:
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftLongWord:
    case ftLargeint:
    // Goes through a 64-bit integer for all the whole-number types, so the range of ftLargeint and
    // ftLongWord is not cut.
    case ftAutoInc: return std::to_string(Value.AsInt64());
    case ftBoolean: return Value.AsBoolean() ? "TRUE" : "FALSE";
    case ftFloat:
    case ftExtended:
    case ftSingle: return FloatToStrInvariant(Value.AsDouble(), 17);
    // Converted before they are written, so text that is not a number never reaches SQL.
    case ftCurrency: return Variant(Value.AsCurrency()).AsString();
    case ftBCD:
    case ftFMTBcd: return Variant(Value.AsBcd()).AsString();
    case ftDate: return "DATE '" + FormatDateTime("yyyy-mm-dd", Value.AsDateTime()) + "'";
    // Minutes are written nn in these formats, because mm is the month. Fractions of a second are
    // dropped here but kept to the millisecond for a timestamp.
    case ftTime: return "TIME '" + FormatDateTime("hh:nn:ss", Value.AsDateTime()) + "'";
    case ftDateTime:
    case ftTimeStamp: return "TIMESTAMP '" + FormatDateTime("yyyy-mm-dd hh:nn:ss.zzz", Value.AsDateTime()) + "'";
    case ftBlob:
    case ftBytes:
    case ftVarBytes:
    case ftGraphic: return HexLiteral(Value.AsBytes());
    default: throw ELiteralNotSupported(FieldTypeName(FieldType), GetSqlDialect());
  }
}

TFieldTypes TAnsiSQLGenerator::GetSupportedFieldTypes() const {
  return {ftString,   ftWideString, ftFixedChar, ftFixedWideChar, ftSmallint, ftInteger,
          ftLargeint, ftFloat,      ftCurrency,  ftBCD,           ftFMTBcd,   ftDate,
          ftTime,     ftDateTime,   ftBlob,      ftMemo,          ftWideMemo};
}

std::vector<TFieldTypeEquivalence> TAnsiSQLGenerator::GetEquivalentFieldTypes() const {
  return {{ftBoolean, ftSmallint}, {ftGuid, ftString},        {ftShortint, ftSmallint}, {ftByte, ftSmallint},
          {ftWord, ftInteger},     {ftAutoInc, ftInteger},    {ftLongWord, ftLargeint}, {ftSingle, ftFloat},
          {ftExtended, ftFloat},   {ftTimeStamp, ftDateTime}, {ftBytes, ftBlob},        {ftVarBytes, ftBlob},
          {ftGraphic, ftBlob},     {ftFmtMemo, ftMemo}};
}

// Brings a value from the model's type to the type the database stores, or back. Apart from GUIDs,
// only the target type decides the conversion.
Variant TAnsiSQLGenerator::ConvertValue(const Variant& Value, TFieldType FromType, TFieldType ToType) const {
  // Nulls and empty values pass through unchanged, so the conversions below need not handle them.
  if (Value.IsNull() || Value.IsEmpty() || FromType == ToType) return Value;
  // A GUID becomes text whatever the target type is, in the same form that GetSqlLiteral writes.
  if (FromType == ftGuid) return Variant(GuidText(Value));
  switch (ToType) {
    case ftShortint:
    case ftByte:
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftAutoInc: return Variant(Value.AsInteger());
    case ftLargeint:
    // Uses 64 bits for ftLongWord as well, since values above 2147483647 do not fit AsInteger.
    case ftLongWord: return Variant(Value.AsInt64());
    case ftFloat:
    case ftExtended:
    case ftSingle: return Variant(Value.AsDouble());
    case ftString:
    case ftWideString:
    case ftFixedChar:
    case ftFixedWideChar:
    case ftMemo:
    case ftWideMemo: return Variant(Value.AsString());
    case ftDateTime:
    case ftTimeStamp:
    case ftDate:
    case ftTime: return Variant(Value.AsDateTime());
    case ftBlob: return Variant(Value.AsBytes());
    // Targets such as ftBoolean, ftGuid, ftCurrency and ftBCD take the value as it comes.
    default: return Value;
  }
}

std::string TAnsiSQLGenerator::GetDefaultParamName(const TSQLField& Field) const {
  // A name given by the caller is used as it stands; only a derived name is filtered.
  if (!Field.ParamName.empty()) return Field.ParamName;
  // Only letters, digits and underscores survive, so the name is a valid parameter.
  std::string Result = "p_";
  // Works byte by byte, so "Order-No" gives p_Order_No, and a letter that takes two bytes in UTF-8
  // gives two underscores.
  for (char C : Field.Field)
    Result += ((C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z') || (C >= '0' && C <= '9')) ? C : '_';
  return Result;
}

std::string TAnsiSQLGenerator::GetDefaultColumnName(const TSQLSelectField& Field) const {
  // The alias prefix keeps equal field names of joined tables apart in the result: ID of alias A
  // comes back as A_ID and that of alias B as B_ID.
  return Field.Table.Alias.empty() ? Field.Field : Field.Table.Alias + "_" + Field.Field;
}

std::string TAnsiSQLGenerator::GetQualifiedColumnName(const TSQLField& Field) const {
  if (Field.Table.Alias.empty()) return IdName(Field.Field);
  // The alias is written bare here and in the FROM clause, while the field goes through IdName;
  // the two places must treat an alias alike or the reference will not resolve.
  return Field.Table.Alias + "." + IdName(Field.Field);
}

std::string TAnsiSQLGenerator::GetFullTableName(std::string_view TableName, std::string_view Schema) const {
  if (Schema.empty()) return IdName(TableName);
  return IdName(Schema) + "." + IdName(TableName);
}

std::string TAnsiSQLGenerator::GetNullableConstraint(const TColumnMetadata& Column) const {
  return Column.NotNull ? " NOT NULL" : "";
}

std::string TAnsiSQLGenerator::GetFieldNames(const std::vector<TSQLField>& Fields, bool Qualified) const {
  std::string Result;
  for (const TSQLField& Field : Fields) {
    if (!Result.empty()) Result += ", ";
    Result += Qualified ? GetQualifiedColumnName(Field) : IdName(Field.Field);
  }
  return Result;
}

std::string TAnsiSQLGenerator::WhereOperatorToSQL(TWhereOperator Operator) const {
  switch (Operator) {
    case TWhereOperator::Equal: return "=";
    case TWhereOperator::Different: return "<>";
    case TWhereOperator::Greater: return ">";
    case TWhereOperator::Less: return "<";
    case TWhereOperator::GreaterOrEqual: return ">=";
    case TWhereOperator::LessOrEqual: return "<=";
    case TWhereOperator::Like: return "LIKE";
    case TWhereOperator::IsNull: return "IS NULL";
    case TWhereOperator::IsNotNull: return "IS NOT NULL";
    case TWhereOperator::InList: return "IN";
  }
  // Reached only by a value outside the enumeration, or by a new operator that was not added to
  // the switch.
  Sys::Assert(false, "Unknown where operator");
  return {};
}

std::string TAnsiSQLGenerator::AggregateFunctionToSQL(TAggregateFunction Function) const {
  switch (Function) {
    case TAggregateFunction::Count: return "COUNT";
    case TAggregateFunction::Sum: return "SUM";
    case TAggregateFunction::Average: return "AVG";
    case TAggregateFunction::Max: return "MAX";
    case TAggregateFunction::Min: return "MIN";
  }
  Sys::Assert(false, "Unknown aggregate function");
  return {};
}

TWhereOperators TAnsiSQLGenerator::GetSupportedWhereOperators() const {
  TWhereOperators Result;
  // Relies on the enumeration starting at 0 without gaps and on WhereOperatorCount being kept in
  // step with it.
  for (int I = 0; I < WhereOperatorCount; ++I) Result.Include(static_cast<TWhereOperator>(I));
  return Result;
}

TAggregateFunctions TAnsiSQLGenerator::GetSupportedAggregateFunctions() const {
  TAggregateFunctions Result;
  for (int I = 0; I < AggregateFunctionCount; ++I) Result.Include(static_cast<TAggregateFunction>(I));
  return Result;
}

// ---- select pieces ----------------------------------------------------------------

std::string TAnsiSQLGenerator::GenerateSelectClause(const TSelectCommand& Command) const {
  // A ready projection text wins over the field list, and with neither of them all columns are
  // selected.
  if (!Command.SelectFromProjections.empty()) return "SELECT " + Command.SelectFromProjections;
  if (Command.SelectFields.empty()) return "SELECT *";
  std::string Result = "SELECT ";
  for (size_t I = 0; I < Command.SelectFields.size(); ++I) {
    const TSQLSelectField& Field = Command.SelectFields[I];
    if (I > 0) Result += ", ";
    // Names each result column explicitly with GetDefaultColumnName, so code that reads the result
    // by name can compute the same name from the field.
    Result += GetQualifiedColumnName(Field) + " AS " + IdName(GetDefaultColumnName(Field));
  }
  return Result;
}

std::string TAnsiSQLGenerator::GenerateFromClause(const TSelectCommand& Command) const {
  std::string Result = "FROM " + GetFullTableName(Command.Table.Name, Command.Table.Schema);
  if (!Command.Table.Alias.empty()) Result += " " + Command.Table.Alias;
  for (const TSQLJoin& Join : Command.Joins) {
    Sys::Assert(!Join.Segments.empty(), "Join without segments");
    // The joined table is taken from the first segment, so all segments of a join must have their
    // PKField on that same table. The table of FKField must already be in the FROM clause.
    const TSQLTable& Joined = Join.Segments.front().PKField.Table;
    // Any join type other than Inner is written as LEFT JOIN.
    Result += Join.JoinType == TJoinType::Inner ? " INNER JOIN " : " LEFT JOIN ";
    Result += GetFullTableName(Joined.Name, Joined.Schema);
    if (!Joined.Alias.empty()) Result += " " + Joined.Alias;
    Result += " ON (";
    // A key over several columns has one segment per column, and all of them must match: A.X = B.X
    // AND A.Y = B.Y.
    for (size_t I = 0; I < Join.Segments.size(); ++I) {
      if (I > 0) Result += " AND ";
      Result +=
          GetQualifiedColumnName(Join.Segments[I].PKField) + " = " + GetQualifiedColumnName(Join.Segments[I].FKField);
    }
    Result += ")";
  }
  return Result;
}

std::string TAnsiSQLGenerator::GenerateWhereClause(const TSelectCommand& Command) const {
  std::string Conditions;
  for (const TSQLWhereField& Field : Command.WhereFields) {
    if (!Conditions.empty()) Conditions += " AND ";
    Conditions += WhereFieldCondition(Field);
  }
  if (!Command.WhereStatement.empty()) {
    // The criteria text may hold OR at its top level: keep it apart from the filters.
    if (Conditions.empty())
      Conditions = Command.WhereStatement;
    else
      Conditions += " AND (" + Command.WhereStatement + ")";
  }
  // The keyword is added only when there is a condition, and an empty result is skipped when the
  // clauses are joined.
  return Conditions.empty() ? std::string() : "WHERE " + Conditions;
}

std::string TAnsiSQLGenerator::GenerateGroupByClause(const TSelectCommand& Command) const {
  return Command.GroupByStatement.empty() ? std::string() : "GROUP BY " + Command.GroupByStatement;
}

std::string TAnsiSQLGenerator::GenerateHavingClause(const TSelectCommand& Command) const {
  return Command.HavingStatement.empty() ? std::string() : "HAVING " + Command.HavingStatement;
}

std::string TAnsiSQLGenerator::GenerateOrderByClause(const TSelectCommand& Command) const {
  return Command.OrderByStatement.empty() ? std::string() : "ORDER BY " + Command.OrderByStatement;
}

std::string TAnsiSQLGenerator::GenerateLimitedSelect(const TSelectSQL& SelectSQL, const TSelectCommand& Command) const {
  std::string Result = GenerateRegularSelect(SelectSQL);
  // FirstRow is the number of rows to skip: FirstRow 20 with MaxRows 10 returns rows 21 to 30.
  // OFFSET must stand before FETCH, and each part is written only when its limit is set.
  if (Command.HasFirstRow()) Result += Sys::Format(" OFFSET %d ROWS", Command.FirstRow);
  if (Command.HasMaxRows()) Result += Sys::Format(" FETCH FIRST %d ROWS ONLY", Command.MaxRows);
  return Result;
}

std::string TAnsiSQLGenerator::GenerateRegularSelect(const TSelectSQL& SelectSQL) const {
  std::string Result;
  // The order of this list is the order SQL demands of the clauses.
  for (const std::string* Clause : {&SelectSQL.SelectClause, &SelectSQL.FromClause, &SelectSQL.WhereClause,
                                    &SelectSQL.GroupByClause, &SelectSQL.HavingClause, &SelectSQL.OrderByClause})
    AppendClause(Result, *Clause);
  return Result;
}

// ---- table definition pieces ------------------------------------------------------

std::string TAnsiSQLGenerator::GenerateFieldDefinition(const TColumnMetadata& Column) const {
  return IdName(Column.Name) + " " + GetColumnSQLType(Column) + GetNullableConstraint(Column);
}

std::string TAnsiSQLGenerator::GeneratePrimaryKey(const TTableMetadata& Table) const {
  // LimitConstraintName is applied to the whole name, prefix included, before IdName writes it as
  // an identifier.
  return "CONSTRAINT " + IdName(LimitConstraintName("PK_" + Table.Name)) + " PRIMARY KEY (" +
         ColumnList(Table.IdColumns) + ")";
}

std::string TAnsiSQLGenerator::GenerateForeignKeyDefinition(const TForeignKeyMetadata& ForeignKey) const {
  // Columns are paired by position, so FromColumns and ToColumns must have the same length and
  // order. This text serves both CREATE TABLE and ALTER TABLE ... ADD.
  return "CONSTRAINT " + IdName(GetForeignKeyName(ForeignKey)) + " FOREIGN KEY (" + ColumnList(ForeignKey.FromColumns) +
         ") REFERENCES " + GetFullTableName(ForeignKey.ToTable, ForeignKey.ToSchema) + " (" +
         ColumnList(ForeignKey.ToColumns) + ")";
}

std::string TAnsiSQLGenerator::GenerateUniqueKeyDefinition(const TUniqueKeyMetadata& UniqueKey) const {
  return "CONSTRAINT " + IdName(GetUniqueKeyName(UniqueKey)) + " UNIQUE (" + ColumnList(UniqueKey.Columns) + ")";
}

// ---- helpers for dialects -----------------------------------------------------------

void TAnsiSQLGenerator::DefineNumericColumnType(TColumnMetadata& Column) const {
  // Leaves DataType alone when the precision is 0 or the type is not numeric; DefineColumnType
  // then continues with its table of types.
  if (Column.Precision > 0 && IsNumericFieldType(Column.FieldType)) Column.DataType = "NUMERIC($pre, $sca)";
}

// UseColumnWord chooses between DROP COLUMN and plain DROP, as dialects differ on whether the word
// is needed.
std::string TAnsiSQLGenerator::InternalGenerateDropField(const TColumnMetadata& Column, bool UseColumnWord) const {
  return "ALTER TABLE " + TableNameOf(Column.Table) + (UseColumnWord ? " DROP COLUMN " : " DROP ") +
         IdName(Column.Name);
}

std::string TAnsiSQLGenerator::QuoteText(std::string_view Text) {
  std::string Result = "'";
  for (char C : Text) {
    // A quote inside the text is doubled, so it does not end the literal: it's becomes 'it''s'. No
    // other character is changed.
    if (C == '\'') Result += '\'';
    Result += C;
  }
  Result += '\'';
  return Result;
}

// Builds one condition for select, update and delete alike. The column carries the field's table
// alias if it has one, so in an update or delete, which declare no alias, the where fields should
// have none.
std::string TAnsiSQLGenerator::WhereFieldCondition(const TSQLWhereField& Field) const {
  const std::string Column = GetQualifiedColumnName(Field);
  switch (Field.WhereOperator) {
    case TWhereOperator::IsNull:
    // The null tests take no parameter, so none may be expected in the statement for such a field.
    case TWhereOperator::IsNotNull: return Column + " " + WhereOperatorToSQL(Field.WhereOperator);
    case TWhereOperator::InList: {
      std::string Params;
      std::string_view Names = Field.ParamName;
      // For a list, ParamName holds one name per value separated by semicolons: "a;b;c" becomes
      // :a, :b, :c. The names are taken as given, without GetDefaultParamName.
      while (!Names.empty()) {
        const size_t Semi = Names.find(';');
        if (!Params.empty()) Params += ", ";
        Params += ":" + std::string(Names.substr(0, Semi));
        // After the last name there is no semicolon, and the remainder is set to empty to end the
        // loop; substr past npos would start again at the beginning.
        Names = Semi == std::string_view::npos ? std::string_view() : Names.substr(Semi + 1);
      }
      return Column + " IN (" + Params + ")";
    }
    default: return Column + " " + WhereOperatorToSQL(Field.WhereOperator) + " :" + GetDefaultParamName(Field);
  }
}

std::string TAnsiSQLGenerator::TableNameOf(const TTableMetadata* Table) const {
  // Metadata items reach their table through a back pointer, which must be set before DDL is
  // generated for them.
  Sys::Assert(Table != nullptr, "Metadata item without its table");
  return GetFullTableName(Table->Name, Table->Schema);
}

std::string TAnsiSQLGenerator::ColumnList(const std::vector<std::string>& Columns) const {
  std::string Result;
  for (const std::string& Column : Columns) {
    if (!Result.empty()) Result += ", ";
    Result += IdName(Column);
  }
  return Result;
}

}  // namespace Corvane
