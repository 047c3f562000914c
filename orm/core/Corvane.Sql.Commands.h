// The SQL command model that generators render: tables, fields, joins and the select,
// insert, update, delete and next-sequence-value commands. Commands carry names and
// parameter names only; values travel separately as driver parameters, so nothing a
// caller supplies as data ever becomes SQL text. Rendering lives in Corvane.Sql.Generator.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/Sys.FieldType.h"

namespace Corvane {

// A table instance in a statement. Plain value: fields and joins keep their own copy.
class TSQLTable {
 public:
  TSQLTable() = default;
  TSQLTable(std::string AName, std::string AAlias, std::string ASchema = {})
      : Name(std::move(AName)), Alias(std::move(AAlias)), Schema(std::move(ASchema)) {}

  [[nodiscard]] TSQLTable Clone() const { return *this; }

  std::string Name;    // unquoted table name
  std::string Alias;   // table alias in the statement; empty when the statement needs none
  std::string Schema;  // empty for the connection's default schema
};

// A column of a table instance. ParamName is the parameter that carries its value in
// insert and update commands; empty means the generator's default name for the column.
class TSQLField {
 public:
  TSQLField() = default;
  TSQLField(TSQLTable ATable, std::string AField, std::string AParamName = {})
      : Table(std::move(ATable)), Field(std::move(AField)), ParamName(std::move(AParamName)) {}

  TSQLTable Table;
  std::string Field;      // unquoted column name
  std::string ParamName;  // without the leading ":"
};

// A column read by a select; the result set names it by the generator's
// GetDefaultColumnName.
class TSQLSelectField : public TSQLField {
 public:
  using TSQLField::TSQLField;
};

// Comparison operators of where fields, in their fixed order (the select command relies
// on Equal being ordinal 0 and InList ordinal 9).
enum class TWhereOperator : uint8_t {
  Equal,
  Different,
  Greater,
  Less,
  GreaterOrEqual,
  LessOrEqual,
  Like,
  IsNull,
  IsNotNull,
  InList,
};
inline constexpr int WhereOperatorCount = 10;

// Aggregate functions a generator can name.
enum class TAggregateFunction : uint8_t { Count, Sum, Average, Max, Min };
inline constexpr int AggregateFunctionCount = 5;

// A condition "column operator parameter". For InList, ParamName holds the parameter
// names joined by ";"; IsNull and IsNotNull take no parameter.
class TSQLWhereField : public TSQLField {
 public:
  TSQLWhereField() = default;
  TSQLWhereField(TSQLTable ATable, std::string AField, TWhereOperator AOperator = TWhereOperator::Equal,
                 std::string AParamName = {})
      : TSQLField(std::move(ATable), std::move(AField), std::move(AParamName)), WhereOperator(AOperator) {}

  TWhereOperator WhereOperator = TWhereOperator::Equal;
};

// Join kinds; the select command joins with ordinal 1, a left outer join.
enum class TJoinType : uint8_t { Inner, Left };

// One equality of a join: the first field is on the joined table instance, the second on
// the table instance it is joined to.
class TSQLJoinSegment {
 public:
  TSQLJoinSegment() = default;
  TSQLJoinSegment(TSQLField APKField, TSQLField AFKField)
      : PKField(std::move(APKField)), FKField(std::move(AFKField)) {}

  TSQLField PKField;  // on the joined table instance
  TSQLField FKField;  // on the table instance joined to
};

class TSQLJoin {
 public:
  explicit TSQLJoin(TJoinType AJoinType = TJoinType::Left) : JoinType(AJoinType) {}

  TJoinType JoinType;
  std::vector<TSQLJoinSegment> Segments;  // at least one when rendered
};

// Everything a select statement is made of. The clause texts come from the criteria
// builder without their keywords; paging is FirstRow (0-based rows to skip) and MaxRows
// (-1 for no limit). One command per statement; not thread-safe.
class TSelectCommand {
 public:
  TSQLTable Table;
  std::vector<TSQLSelectField> SelectFields;
  std::vector<TSQLJoin> Joins;
  std::vector<TSQLWhereField> WhereFields;
  std::string SelectFromProjections;  // select list of a projection query; replaces SelectFields
  std::string WhereStatement;
  std::string GroupByStatement;
  std::string HavingStatement;
  std::string OrderByStatement;
  int32_t FirstRow = 0;  // rows to skip
  int32_t MaxRows = -1;  // -1: no limit

  [[nodiscard]] bool HasFirstRow() const noexcept { return FirstRow > 0; }
  [[nodiscard]] bool HasMaxRows() const noexcept { return MaxRows >= 0; }
  // 0-based index of the last row the page holds; meaningful when HasMaxRows. Counted in
  // 64 bits: two 32-bit bounds near their limit add up past it.
  [[nodiscard]] int64_t GetLastRow() const noexcept {
    return int64_t{FirstRow > 0 ? FirstRow : 0} + (MaxRows > 0 ? MaxRows : 0) - 1;
  }
  // A table alias not handed out before by this command and different from RootAlias.
  [[nodiscard]] std::string GetNextAlias();

  static constexpr const char* RootAlias = "A";  // alias of every root performer's table

 private:
  int32_t FAliasCounter = 0;  // aliases handed out so far
};

// The clause texts of one select statement, each with its keyword ("SELECT ...",
// "FROM ...", "WHERE ...", "GROUP BY ...", "HAVING ...", "ORDER BY ..."), or empty.
class TSelectSQL {
 public:
  std::string SelectClause;
  std::string FromClause;
  std::string WhereClause;
  std::string GroupByClause;
  std::string HavingClause;
  std::string OrderByClause;
};

// An insert. OutputColumn names the column whose database-generated value the statement
// must hand back (empty: none); the OutputFieldType, OutputPrecision and OutputScale
// describe that column for dialects that declare a holder for the value.
class TInsertCommand {
 public:
  TSQLTable Table;
  std::vector<TSQLField> InsertFields;
  std::string OutputColumn;
  Sys::TFieldType OutputFieldType = Sys::ftInteger;
  int32_t OutputPrecision = 0;  // 0: the type's default
  int32_t OutputScale = 0;
};

class TUpdateCommand {
 public:
  TSQLTable Table;
  std::vector<TSQLField> UpdateFields;
  std::vector<TSQLWhereField> WhereFields;  // joined with AND
};

class TDeleteCommand {
 public:
  TSQLTable Table;
  std::vector<TSQLWhereField> WhereFields;  // joined with AND
};

// Moves the generator of a table's new ids past Value, an id that was written explicitly
// (replication writes the ids another database gave), so that the next id generated is
// greater. The ids come from the sequence SequenceName when it is set, else from the
// identity (or serial) column ColumnName of Table.
class TAdvanceIdGeneratorCommand {
 public:
  std::string SequenceName;
  TSQLTable Table;
  std::string ColumnName;  // unquoted
  std::int64_t Value = 0;
};

class TGetNextSequenceValueCommand {
 public:
  TGetNextSequenceValueCommand() = default;
  explicit TGetNextSequenceValueCommand(std::string ASequenceName, int32_t AIncrement = 1)
      : SequenceName(std::move(ASequenceName)), Increment(AIncrement) {}

  std::string SequenceName;
  int32_t Increment = 1;
};

}  // namespace Corvane
