/*
 * Holds the dialect-neutral part of SQL generation: identifier quoting, column type texts,
 * constraint names and the function table. Quote marks, the default column type and the name limit
 * come from OpenQuote, CloseQuote, DefineColumnType and GetMaxConstraintNameLength. IdName decides
 * whether a name needs quotes and leaves the quoting to QuoteId, which Unquote reverses. Key names
 * derived from metadata pass through LimitConstraintName, while explicit ones are returned as
 * given.
 */
#include "orm/core/Corvane.Sql.Generator.h"

#include <algorithm>
#include <iterator>

#include "platform/Sys.Text.h"

namespace Corvane {

namespace {

bool IsIdentifierStart(char C) noexcept { return (C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z') || C == '_'; }

bool IsIdentifierChar(char C) noexcept { return IsIdentifierStart(C) || (C >= '0' && C <= '9'); }

// The first character has a test of its own because IsIdentifierChar also accepts digits: "K2" is
// plain, "2K" is not. Letters outside ASCII are not plain either, so IdName quotes such names.
bool IsPlainIdentifier(std::string_view Name) noexcept {
  if (Name.empty() || !IsIdentifierStart(Name.front())) return false;
  return std::all_of(Name.begin(), Name.end(), IsIdentifierChar);
}

// Words that most dialects refuse as bare identifiers. Sorted for binary search.
constexpr std::string_view ReservedWords[] = {
    "ADD",          "ALL",       "ALTER",        "AND",          "ANY",
    "AS",           "ASC",       "BETWEEN",      "BY",           "CASE",
    "CAST",         "CHECK",     "COLUMN",       "CONSTRAINT",   "CREATE",
    "CROSS",        "CURRENT",   "CURRENT_DATE", "CURRENT_TIME", "CURRENT_TIMESTAMP",
    "CURRENT_USER", "DATE",      "DAY",          "DEFAULT",      "DELETE",
    "DESC",         "DISTINCT",  "DROP",         "ELSE",         "END",
    "EXCEPT",       "EXISTS",    "FALSE",        "FETCH",        "FOR",
    "FOREIGN",      "FROM",      "FULL",         "GRANT",        "GROUP",
    "HAVING",       "HOUR",      "IN",           "INDEX",        "INNER",
    "INSERT",       "INTERSECT", "INTO",         "IS",           "JOIN",
    "KEY",          "LEFT",      "LIKE",         "LIMIT",        "MINUTE",
    "MONTH",        "NATURAL",   "NOT",          "NULL",         "OFFSET",
    "ON",           "OR",        "ORDER",        "OUTER",        "PASSWORD",
    "POSITION",     "PRIMARY",   "REFERENCES",   "RIGHT",        "ROW",
    "ROWS",         "SECOND",    "SELECT",       "SESSION_USER", "SET",
    "SOME",         "TABLE",     "THEN",         "TIME",         "TIMESTAMP",
    "TO",           "TOP",       "TRUE",         "TYPE",         "UNION",
    "UNIQUE",       "UPDATE",    "USER",         "USING",        "VALUE",
    "VALUES",       "VIEW",      "WHEN",         "WHERE",        "WITH",
    "YEAR",
};

std::string JoinNames(const std::vector<std::string>& Names, std::string_view Separator) {
  std::string Result;
  for (const std::string& Name : Names) {
    if (!Result.empty()) Result += Separator;
    Result += Name;
  }
  return Result;
}

// The search resumes behind the inserted text, so a replacement that contains What is not replaced
// again. What must not be empty, since an empty text matches at any position.
void ReplaceAll(std::string& Text, std::string_view What, std::string_view With) {
  for (size_t Pos = Text.find(What); Pos != std::string::npos; Pos = Text.find(What, Pos + With.size()))
    Text.replace(Pos, What.size(), With);
}

}  // namespace

// A name that already carries quotes passes unchanged, so applying this twice does no harm. The
// reserved words are stored in upper case, hence the conversion: "order" is looked up as "ORDER"
// and gets quoted.
std::string TAbstractSQLGenerator::IdName(std::string_view Name) const {
  if (IsQuoted(Name)) return std::string(Name);
  if (IsPlainIdentifier(Name) && !IsReservedWord(Sys::UpperCase(Name))) return std::string(Name);
  return QuoteId(Name);
}

// With the quotes [ and ], the name a]b becomes [a]]b].
std::string TAbstractSQLGenerator::QuoteId(std::string_view Name) const {
  const std::string Close = CloseQuote();
  std::string Result = OpenQuote();
  // A closing quote inside the name is doubled, so no name can end the identifier early.
  for (size_t Pos = 0; Pos < Name.size();) {
    if (!Close.empty() && Name.substr(Pos, Close.size()) == Close) {
      Result += Close;
      Result += Close;
      Pos += Close.size();
    } else {
      Result += Name[Pos++];
    }
  }
  Result += Close;
  return Result;
}

// The length test keeps a lone quote mark from counting as both the opening and the closing one
// when the two are the same character.
bool TAbstractSQLGenerator::IsQuoted(std::string_view Name) const {
  const std::string Open = OpenQuote();
  const std::string Close = CloseQuote();
  if (Open.empty() || Name.size() < Open.size() + Close.size()) return false;
  return Name.starts_with(Open) && Name.ends_with(Close);
}

// Strips the outer quotes before halving the doubled closing quotes inside: [a]]b] gives a]b.
std::string TAbstractSQLGenerator::Unquote(std::string_view Name) const {
  if (!IsQuoted(Name)) return std::string(Name);
  const std::string Close = CloseQuote();
  std::string Result(Name.substr(OpenQuote().size(), Name.size() - OpenQuote().size() - Close.size()));
  std::string Doubled = Close + Close;
  ReplaceAll(Result, Doubled, Close);
  return Result;
}

std::shared_ptr<ISQLFunction> TAbstractSQLGenerator::FindSQLFunction(std::string_view Name) const {
  return FFunctions.Find(Name);
}

void TAbstractSQLGenerator::RegisterFunction(std::string_view Name, std::shared_ptr<ISQLFunction> Func) {
  FFunctions.Register(Name, std::move(Func));
}

void TAbstractSQLGenerator::UnregisterFunction(std::string_view Name) { FFunctions.Unregister(Name); }

// An explicit DataType wins; otherwise DefineColumnType fills one in on a copy, as the caller's
// column is const. The placeholders are then expanded in either case: "varchar($len)" with Length
// 50 gives "varchar(50)", and a Length of zero or less takes DefaultStringLength.
std::string TAbstractSQLGenerator::GetColumnSQLType(const TColumnMetadata& Column) const {
  std::string Result = Column.DataType;
  if (Result.empty()) {
    TColumnMetadata Copy = Column;
    DefineColumnType(Copy);
    Result = std::move(Copy.DataType);
  }
  ReplaceAll(Result, "$len", std::to_string(Column.Length > 0 ? Column.Length : DefaultStringLength));
  ReplaceAll(Result, "$pre", std::to_string(Column.Precision));
  ReplaceAll(Result, "$sca", std::to_string(Column.Scale));
  return Result;
}

// A key from Orders to Customer is named FK_Orders_Customer; its columns play no part in the name.
std::string TAbstractSQLGenerator::GetForeignKeyName(const TForeignKeyMetadata& ForeignKey) const {
  if (!ForeignKey.Name.empty()) return ForeignKey.Name;
  std::string Name = "FK_";
  if (ForeignKey.FromTable != nullptr) Name += ForeignKey.FromTable->Name + "_";
  Name += ForeignKey.ToTable;
  return LimitConstraintName(std::move(Name));
}

// Columns A and B of table T give UK_T_A_B.
std::string TAbstractSQLGenerator::GetUniqueKeyName(const TUniqueKeyMetadata& UniqueKey) const {
  if (!UniqueKey.Name.empty()) return UniqueKey.Name;
  std::string Name = "UK_";
  if (UniqueKey.Table != nullptr) Name += UniqueKey.Table->Name + "_";
  Name += JoinNames(UniqueKey.Columns, "_");
  return LimitConstraintName(std::move(Name));
}

TDBFeatures TAbstractSQLGenerator::AllDBFeatures() noexcept {
  return {TDBFeature::Sequences,     TDBFeature::AutoGenerated,
          TDBFeature::ForeignKeys,   TDBFeature::AlterTableForeignKey,
          TDBFeature::DropUniqueKey, TDBFeature::RetrieveIdOnInsert,
          TDBFeature::Schemas};
}

// The comparison is case-sensitive, so UpperName must really be in upper case.
bool TAbstractSQLGenerator::IsReservedWord(std::string_view UpperName) const {
  return std::binary_search(std::begin(ReservedWords), std::end(ReservedWords), UpperName);
}

// Cuts the tail off: with a limit of 10, "FK_Orders_Customer" becomes "FK_Orders_". A limit of
// zero or less means no limit.
std::string TAbstractSQLGenerator::LimitConstraintName(std::string Name) const {
  const int32_t Max = GetMaxConstraintNameLength();
  if (Max > 0 && Name.size() > static_cast<size_t>(Max)) Name.resize(static_cast<size_t>(Max));
  return Name;
}

}  // namespace Corvane
