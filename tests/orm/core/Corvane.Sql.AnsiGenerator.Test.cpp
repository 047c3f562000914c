/*
 * Checks the SQL text that the ANSI and Firebird generators produce. Tests fill a command or
 * metadata object, pass it to a generator and compare the whole string, so spacing, quoting and
 * parameter names are part of what is fixed here. Further tests cover literals, column types,
 * function templates and the conversion of values whose field type the dialect lacks. The Firebird
 * test covers points where that dialect has its own syntax or limits.
 */
#include "orm/core/Corvane.Sql.AnsiGenerator.h"

#include <gtest/gtest.h>

#include "orm/core/Corvane.Sql.FirebirdGenerator.h"
#include "platform/Sys.DateTime.h"
#include "platform/Sys.Guid.h"

using namespace Corvane;

namespace {

// Customers A with an eager join to their country B, filtered by a discriminator.
TSelectCommand CustomerSelect() {
  TSelectCommand Command;
  Command.Table = TSQLTable("Customers", TSelectCommand::RootAlias);
  Command.SelectFields.emplace_back(Command.Table, "Id");
  Command.SelectFields.emplace_back(Command.Table, "Name");
  // The root table is aliased A, so the next alias handed out is B; the expected strings rely on
  // this order.
  const TSQLTable Country("Countries", Command.GetNextAlias());
  Command.SelectFields.emplace_back(Country, "Code");
  TSQLJoin Join;
  // The joined table's field goes first, which gives B.Id = A.CountryId in the ON clause.
  Join.Segments.emplace_back(TSQLField(Country, "Id"), TSQLField(Command.Table, "CountryId"));
  Command.Joins.push_back(Join);
  return Command;
}

}  // namespace

TEST(AnsiGeneratorTest, SelectRendersFieldsJoinsAndClauses) {
  TAnsiSQLGenerator Generator;
  TSelectCommand Command = CustomerSelect();
  // An IN list carries its parameter names in one string separated by semicolons: p_1;p_2 becomes
  // (:p_1, :p_2).
  Command.WhereFields.emplace_back(Command.Table, "Kind", TWhereOperator::InList, "p_1;p_2");
  // Combined with another condition, this text has to be put in parentheses, because AND binds
  // tighter than OR and the Kind filter would otherwise cover only the first half.
  Command.WhereStatement = "A.Name = :p_3 OR A.Name IS NULL";
  Command.OrderByStatement = "A.Name Asc";
  EXPECT_EQ(Generator.GenerateSelect(Command),
            "SELECT A.Id AS A_Id, A.Name AS A_Name, B.Code AS B_Code FROM Customers A "
            "LEFT JOIN Countries B ON (B.Id = A.CountryId) "
            "WHERE A.Kind IN (:p_1, :p_2) AND (A.Name = :p_3 OR A.Name IS NULL) ORDER BY A.Name Asc");

  // A projection query selects its own list; grouping clauses follow the filter.
  Command.WhereFields.clear();
  // Once projections are set, SelectFields no longer appears in the output, though the join stays.
  // With WhereFields empty, the where statement stands alone and needs no parentheses.
  Command.SelectFromProjections = "COUNT(A.Id) AS f0_";
  Command.GroupByStatement = "B.Code";
  Command.HavingStatement = "COUNT(A.Id) > :p_1";
  Command.OrderByStatement.clear();
  EXPECT_EQ(Generator.GenerateSelect(Command),
            "SELECT COUNT(A.Id) AS f0_ FROM Customers A LEFT JOIN Countries B ON (B.Id = A.CountryId) "
            "WHERE A.Name = :p_3 OR A.Name IS NULL GROUP BY B.Code HAVING COUNT(A.Id) > :p_1");
}

TEST(AnsiGeneratorTest, PagingUsesOffsetAndFetch) {
  TAnsiSQLGenerator Generator;
  TSelectCommand Command;
  Command.Table = TSQLTable("T", "A");
  // FirstRow counts the rows to skip, so 20 with MaxRows 10 returns the 21st to the 30th row. No
  // select fields are given, hence the asterisk.
  Command.FirstRow = 20;
  Command.MaxRows = 10;
  EXPECT_EQ(Generator.GenerateSelect(Command), "SELECT * FROM T A OFFSET 20 ROWS FETCH FIRST 10 ROWS ONLY");
}

TEST(AnsiGeneratorTest, IdentifiersAreQuotedOnlyWhenNeeded) {
  TAnsiSQLGenerator Generator;
  const struct {
    const char* Name;
    const char* Expected;
    const char* Why;
  } Cases[] = {
      {"Customers", "Customers", "plain name stays bare"},
      {"Order", "\"Order\"", "reserved word"},
      {"order", "\"order\"", "reserved word in any case"},
      {"First Name", "\"First Name\"", "blank inside"},
      {"1st", "\"1st\"", "leading digit"},
      {"a\"b", "\"a\"\"b\"", "embedded quote is doubled"},
      {"\"Quoted\"", "\"Quoted\"", "already quoted"},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Why);
    EXPECT_EQ(Generator.IdName(Case.Name), Case.Expected);
  }
  // Unquote reverses the quoting: the outer quotes go and each doubled quote becomes one.
  EXPECT_EQ(Generator.Unquote("\"a\"\"b\""), "a\"b");
}

TEST(AnsiGeneratorTest, InsertUpdateDeleteUseParameters) {
  TAnsiSQLGenerator Generator;
  const TSQLTable Table("Customers", "");
  TInsertCommand Insert;
  Insert.Table = Table;
  Insert.InsertFields.emplace_back(Table, "Name");
  // The blank forces quotes around the column name but cannot stay in a parameter name, so the
  // parameter becomes p_Birth_Date.
  Insert.InsertFields.emplace_back(Table, "Birth Date");
  EXPECT_EQ(Generator.GenerateInsert(Insert),
            "INSERT INTO Customers (Name, \"Birth Date\") VALUES (:p_Name, :p_Birth_Date)");
  // Without fields, an empty column list would not be valid SQL, so the generator switches to
  // DEFAULT VALUES.
  Insert.InsertFields.clear();
  EXPECT_EQ(Generator.GenerateInsert(Insert), "INSERT INTO Customers DEFAULT VALUES");

  TUpdateCommand Update;
  Update.Table = Table;
  // The third argument names the parameter, so the new value is bound as :NewName, separately from
  // the column's own name.
  Update.UpdateFields.emplace_back(Table, "Name", "NewName");
  Update.WhereFields.emplace_back(Table, "Id", TWhereOperator::Equal, "Id");
  // IsNull compares with no value and therefore takes no parameter name.
  Update.WhereFields.emplace_back(Table, "Deleted", TWhereOperator::IsNull);
  EXPECT_EQ(Generator.GenerateUpdate(Update),
            "UPDATE Customers SET Name = :NewName WHERE Id = :Id AND Deleted IS NULL");

  TDeleteCommand Delete;
  Delete.Table = Table;
  Delete.WhereFields.emplace_back(Table, "Id", TWhereOperator::Equal, "Id");
  EXPECT_EQ(Generator.GenerateDelete(Delete), "DELETE FROM Customers WHERE Id = :Id");
}

TEST(AnsiGeneratorTest, LiteralsByFieldType) {
  TAnsiSQLGenerator Generator;
  // The last argument is 60 milliseconds. It shows up as .060 in the timestamp, padded to three
  // digits, while the date and time literals leave it out.
  const Sys::TDateTime Moment = Sys::EncodeDateTime(2024, 3, 5, 13, 4, 5, 60);
  const struct {
    Sys::Variant Value;
    Sys::TFieldType Type;
    const char* Expected;
  } Cases[] = {
      {Sys::Variant("O'Brien"), Sys::ftString, "'O''Brien'"},
      {Sys::Variant("x' OR '1'='1"), Sys::ftWideString, "'x'' OR ''1''=''1'"},
      {Sys::Variant(42), Sys::ftInteger, "42"},
      {Sys::Variant(int64_t{-9000000000}), Sys::ftLargeint, "-9000000000"},
      {Sys::Variant(2.5), Sys::ftFloat, "2.5"},
      {Sys::Variant(true), Sys::ftBoolean, "TRUE"},
      {Sys::Variant(Moment), Sys::ftDate, "DATE '2024-03-05'"},
      {Sys::Variant(Moment), Sys::ftTime, "TIME '13:04:05'"},
      {Sys::Variant(Moment), Sys::ftDateTime, "TIMESTAMP '2024-03-05 13:04:05.060'"},
      {Sys::Variant(Sys::TBytes{0x0A, 0xFF}), Sys::ftBlob, "X'0AFF'"},
      {Sys::Variant::Null(), Sys::ftString, "NULL"},
  };
  // The field type chooses the form of the literal: the same Moment gives a DATE, TIME or
  // TIMESTAMP. A null gives NULL, without quotes, even for a string type.
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Expected);
    EXPECT_EQ(Generator.GetSqlLiteral(Case.Value, Case.Type), Case.Expected);
  }
  // Text handed in for a number must be a number: it never reaches the SQL as it is.
  EXPECT_THROW((void)Generator.GetSqlLiteral(Sys::Variant("1; DROP TABLE T"), Sys::ftInteger), Sys::Exception);
  EXPECT_THROW((void)Generator.GetSqlLiteral(Sys::Variant("1) OR (1=1"), Sys::ftBCD), Sys::Exception);
}

TEST(AnsiGeneratorTest, ColumnTypesFillTheirPlaceholders) {
  TAnsiSQLGenerator Generator;
  TTableMetadata Table("T");
  // These references are used after more columns are added, so AddColumn must not move the columns
  // it has already created.
  TColumnMetadata& Name = Table.AddColumn("Name", Sys::ftString, 60);
  // No length is given here, and the generator falls back to 255.
  TColumnMetadata& Untitled = Table.AddColumn("Note", Sys::ftString);
  TColumnMetadata& Price = Table.AddColumn("Price", Sys::ftBCD);
  Price.Precision = 10;
  Price.Scale = 2;
  EXPECT_EQ(Generator.GetColumnSQLType(Name), "VARCHAR(60)");
  EXPECT_EQ(Generator.GetColumnSQLType(Untitled), "VARCHAR(255)");
  EXPECT_EQ(Generator.GetColumnSQLType(Price), "NUMERIC(10, 2)");
  // A cursor has no column type to map to, so the generator raises instead of inventing one.
  TColumnMetadata& Odd = Table.AddColumn("Cursor", Sys::ftCursor);
  EXPECT_THROW((void)Generator.GetColumnSQLType(Odd), EColumnTypeNotSupported);
}

TEST(AnsiGeneratorTest, FunctionsRenderFromTheirArguments) {
  TAnsiSQLGenerator Generator;
  // Calls that pass {Args.data(), 1} hand over only the first of these two arguments.
  const std::vector<std::string> Args = {"A.Name", ":p_1"};
  // The pattern's own wildcards (and the escape character) match as plain characters.
  EXPECT_EQ(
      Generator.FindSQLFunction("contains")->GetSqlText(Args),
      "(A.Name) LIKE ('%' || REPLACE(REPLACE(REPLACE((:p_1), '!', '!!'), '%', '!%'), '_', '!_') || '%') ESCAPE '!'");
  // Function names are looked up without regard to case; the rendered name comes from the
  // template, in lower case.
  EXPECT_EQ(Generator.FindSQLFunction("UPPER")->GetSqlText({Args.data(), 1}), "upper(A.Name)");
  EXPECT_EQ(Generator.FindSQLFunction("year")->GetSqlText({Args.data(), 1}), "extract(year from A.Name)");
  EXPECT_EQ(Generator.FindSQLFunction("contains")->GetResultType({}), Sys::TypeInfo<bool>());
  // An unknown function gives a null pointer rather than an exception, so callers must test the
  // result before using it.
  EXPECT_EQ(Generator.FindSQLFunction("nosuchfunction"), nullptr);
  // A template that needs more arguments than given fails instead of rendering garbage.
  EXPECT_THROW((void)Generator.FindSQLFunction("position")->GetSqlText({Args.data(), 1}), Sys::EConvertError);
}

TEST(FirebirdGeneratorTest, SequencesPagingAndFeatures) {
  TFirebirdSQLGenerator Generator;
  EXPECT_EQ(Generator.GenerateGetNextSequenceValue(TGetNextSequenceValueCommand("GEN_ORDERS", 1)),
            "SELECT GEN_ID(GEN_ORDERS, 1) FROM RDB$DATABASE");
  EXPECT_EQ(Generator.GenerateCreateSequence(TSequenceMetadata("GEN_ORDERS")), "CREATE GENERATOR GEN_ORDERS");

  TSelectCommand Command;
  Command.Table = TSQLTable("T", "A");
  Command.SelectFields.emplace_back(Command.Table, "Id");
  // Firebird puts paging right after SELECT. A row limit alone gives FIRST 10; SKIP is added once
  // FirstRow is set.
  Command.MaxRows = 10;
  EXPECT_EQ(Generator.GenerateSelect(Command), "SELECT FIRST 10 A.Id AS A_Id FROM T A");
  Command.FirstRow = 20;
  EXPECT_EQ(Generator.GenerateSelect(Command), "SELECT FIRST 10 SKIP 20 A.Id AS A_Id FROM T A");

  TColumnMetadata Memo;
  Memo.FieldType = Sys::ftMemo;
  EXPECT_EQ(Generator.GetColumnSQLType(Memo), "BLOB SUB_TYPE 1");
  EXPECT_FALSE(Generator.GetSupportedFeatures().Contains(TDBFeature::AutoGenerated));
  EXPECT_TRUE(Generator.GetSupportedFeatures().Contains(TDBFeature::Sequences));
  // Generated constraint names are cut to the 31 characters Firebird allows.
  TTableMetadata Table("AVeryLongTableNameForConstraints");
  // The table name alone has 32 characters, so any key name built from it and the two columns has
  // to be cut.
  const TUniqueKeyMetadata& Key = Table.AddUniqueKey({"FirstColumn", "SecondColumn"});
  EXPECT_EQ(Generator.GetUniqueKeyName(Key).size(), 31u);
}

TEST(AnsiGeneratorTest, UnsupportedTypesHaveEquivalentsThatConvertTheirValues) {
  TAnsiSQLGenerator Generator;
  const TFieldTypes Supported = Generator.GetSupportedFieldTypes();
  // Each pair must lead from a type the dialect lacks to one it has; otherwise a column would be
  // swapped for another type that cannot be created either.
  for (const TFieldTypeEquivalence& Pair : Generator.GetEquivalentFieldTypes()) {
    SCOPED_TRACE(Sys::FieldTypeName(Pair.FieldType));
    EXPECT_FALSE(Supported.Contains(Pair.FieldType));
    EXPECT_TRUE(Supported.Contains(Pair.EquivalentType));
  }
  // Values must follow their column to the equivalent type: a Boolean stored as a small integer
  // turns true into 1.
  EXPECT_EQ(Generator.ConvertValue(Sys::Variant(true), Sys::ftBoolean, Sys::ftSmallint), Sys::Variant(1));
  const Sys::TGUID Guid = Sys::TGUID::Parse("{6F9619FF-8B86-D011-B42D-00C04FC964FF}");
  // The GUID is passed as raw bytes and must come back as the same text, so ToBytes and the
  // conversion have to agree on byte order.
  const auto Bytes = Guid.ToBytes();
  EXPECT_EQ(Generator.ConvertValue(Sys::Variant(std::span<const uint8_t>(Bytes)), Sys::ftGuid, Sys::ftString),
            Sys::Variant("{6F9619FF-8B86-D011-B42D-00C04FC964FF}"));
  // A null stays null instead of turning into 0, which would read as false.
  EXPECT_TRUE(Generator.ConvertValue(Sys::Variant::Null(), Sys::ftBoolean, Sys::ftSmallint).IsNull());
}
