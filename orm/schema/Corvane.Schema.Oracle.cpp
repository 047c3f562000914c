/*
 * Reads an Oracle schema with a fixed set of dictionary queries and turns the column rows into
 * column metadata. RetrieveDatabase hands the queries and a column callback to the inherited
 * RetrieveCatalog; the callback sets nullability and passes the type values on to
 * GetFieldDefinition, which keeps those that fit the type name. The importer can be found by name
 * only after RegisterOracleSchemaImporter has run.
 */
#include "orm/schema/Corvane.Schema.Oracle.h"

#include <algorithm>
#include <array>
#include <span>

#include "orm/core/Corvane.Schema.Register.h"
#include "platform/Sys.Text.h"

namespace Corvane {

namespace {

// Types that carry a length, and types that carry a precision and scale.
constexpr std::array<std::string_view, 6> vSizeTypes = {"char", "nchar", "nvarchar2", "raw", "urowid", "varchar2"};
constexpr std::array<std::string_view, 4> vPrecisionTypes = {"decimal", "number", "numeric", "float"};

// The type lists are in lower case while Oracle returns names such as VARCHAR2, so the match
// depends on SameText ignoring case.
bool IsOneOf(std::string_view Name, std::span<const std::string_view> Names) {
  return std::any_of(Names.begin(), Names.end(), [&](std::string_view N) { return Sys::SameText(N, Name); });
}

constexpr std::string_view TablesSQL =
    "SELECT T.TABLE_NAME FROM USER_TABLES T WHERE T.DROPPED <> 'YES' AND NOT (T.TABLE_NAME LIKE '%$%') "
    "ORDER BY T.TABLE_NAME";
constexpr std::string_view ColumnsSQL =
    "SELECT C.TABLE_NAME, C.COLUMN_NAME, C.DATA_TYPE, C.CHAR_COL_DECL_LENGTH, C.DATA_PRECISION, C.DATA_SCALE, "
    "C.NULLABLE FROM USER_TAB_COLS C ORDER BY C.TABLE_NAME, C.COLUMN_ID";
// Sorting by POSITION last keeps a composite key in its declared order: a key on (ORDER_ID,
// LINE_NO) gives ORDER_ID first.
constexpr std::string_view PrimaryKeysSQL =
    "SELECT CO.TABLE_NAME, CO.CONSTRAINT_NAME, CC.COLUMN_NAME, CC.POSITION FROM USER_CONSTRAINTS CO INNER JOIN "
    "USER_CONS_COLUMNS CC ON (CO.CONSTRAINT_NAME = CC.CONSTRAINT_NAME AND CO.OWNER = CC.OWNER AND "
    "CO.TABLE_NAME = CC.TABLE_NAME) WHERE CO.CONSTRAINT_TYPE='P' ORDER BY CO.TABLE_NAME, CO.CONSTRAINT_NAME, "
    "CC.POSITION";
constexpr std::string_view UniqueKeysSQL =
    "SELECT CO.TABLE_NAME, CO.CONSTRAINT_NAME, CC.COLUMN_NAME, CC.POSITION FROM USER_CONSTRAINTS CO INNER JOIN "
    "USER_CONS_COLUMNS CC ON (CO.CONSTRAINT_NAME = CC.CONSTRAINT_NAME AND CO.OWNER = CC.OWNER AND "
    "CO.TABLE_NAME = CC.TABLE_NAME) WHERE CO.CONSTRAINT_TYPE='U' ORDER BY CO.TABLE_NAME, CO.CONSTRAINT_NAME, "
    "CC.POSITION";
// Unique indexes are left out; unique constraints come from UniqueKeysSQL instead.
constexpr std::string_view IndexesSQL =
    "SELECT IX.TABLE_NAME, IX.INDEX_NAME, IC.COLUMN_NAME FROM USER_INDEXES IX INNER JOIN USER_IND_COLUMNS IC ON   "
    "(IX.TABLE_NAME = IC.TABLE_NAME AND IX.INDEX_NAME = IC.INDEX_NAME) WHERE IX.UNIQUENESS <> 'UNIQUE'ORDER BY "
    "IX.TABLE_NAME, IX.INDEX_NAME, IC.COLUMN_POSITION";
// Matching F.POSITION to Fpar.POSITION pairs the columns of a composite key. A key (A, B)
// referencing (X, Y) gives the rows A-X and B-Y; without the condition it would give all four
// combinations.
constexpr std::string_view ForeignKeysSQL =
    "SELECT C.CONSTRAINT_NAME, C.TABLE_NAME AS FK_TABLE_NAME, Cpar.TABLE_NAME AS PK_TABLE_NAME, "
    "C.R_CONSTRAINT_NAME, F.COLUMN_NAME AS FK_COLUMN_NAME, Fpar.COLUMN_NAME AS PK_COLUMN_NAME FROM "
    "USER_CONSTRAINTS C INNER JOIN USER_CONSTRAINTS Cpar ON (C.R_OWNER = Cpar.OWNER AND C.R_CONSTRAINT_NAME = "
    "Cpar.CONSTRAINT_NAME) INNER JOIN USER_CONS_COLUMNS F ON (C.OWNER = F.OWNER AND C.CONSTRAINT_NAME = "
    "F.CONSTRAINT_NAME) INNER JOIN USER_CONS_COLUMNS Fpar ON (C.R_OWNER = Fpar.OWNER AND C.R_CONSTRAINT_NAME = "
    "Fpar.CONSTRAINT_NAME) WHERE C.CONSTRAINT_TYPE='R' AND F.POSITION = Fpar.POSITION ORDER BY "
    "C.CONSTRAINT_NAME, F.POSITION, Fpar.POSITION";
constexpr std::string_view SequencesSQL = "SELECT SEQUENCE_NAME FROM USER_SEQUENCES ORDER BY SEQUENCE_NAME";

// Filled by position, and every entry is a string_view, so two swapped queries would still
// compile.
constexpr TSchemaRetriever::TCatalogQueries Queries = {TablesSQL,  ColumnsSQL,     PrimaryKeysSQL, UniqueKeysSQL,
                                                       IndexesSQL, ForeignKeysSQL, SequencesSQL};

}  // namespace

// VARCHAR2 with size 50 sets Length to 50, and NUMBER with 10 and 2 sets Precision to 10 and Scale
// to 2. A type in neither list, such as DATE, gets its name only and the other members stay as
// they were.
void TOracleSchemaRetriever::GetFieldDefinition(TColumnMetadata& Column, std::string_view TypeName, int32_t Size,
                                                int32_t Precision, int32_t Scale) {
  Column.DataType = std::string(TypeName);
  if (IsOneOf(TypeName, vSizeTypes)) {
    Column.Length = Size;
  } else if (IsOneOf(TypeName, vPrecisionTypes)) {
    Column.Precision = Precision;
    Column.Scale = Scale;
  }
}

void TOracleSchemaRetriever::RetrieveDatabase() {
  // The names read here must match the columns that ColumnsSQL selects. NULLABLE holds "N" for a
  // column that refuses nulls, and any other value leaves NotNull false.
  RetrieveCatalog(Queries, [](TColumnMetadata& Column, const IDBResultSet& Row) {
    Column.NotNull = AsString(Row.GetFieldValue("NULLABLE")) == "N";
    GetFieldDefinition(Column, AsString(Row.GetFieldValue("DATA_TYPE")),
                       AsInteger(Row.GetFieldValue("CHAR_COL_DECL_LENGTH")),
                       AsInteger(Row.GetFieldValue("DATA_PRECISION")), AsInteger(Row.GetFieldValue("DATA_SCALE")));
  });
}

void RegisterOracleSchemaImporter() {
  TSchemaImporterRegister::GetInstance().RegisterImporter("Oracle", std::make_shared<TOracleSchemaImporter>());
}

}  // namespace Corvane
