// The database contract and the client dataset over it: parameters parsed from the SQL
// text, the row-numbered form for paging, the rows in memory and their editing.
#include "remote/Dalvet.Client.Dataset.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>

#include "platform/Sys.Collections.h"
#include "platform/Sys.DateTime.h"
#include "platform/Sys.Format.h"
#include "platform/Sys.SqlText.h"
#include "platform/Sys.Text.h"
#include "remote/Dalvet.Protocol.h"

namespace Dalvet {

// Keeps the rows of a query in FMemData and serves them to the dataset one record buffer at a
// time. FParams takes the names found in the SQL text, BuildPagedSQL wraps that text when it can,
// and the provider runs the result. InternalOpen opens the provider and maps fields to its
// columns; more rows are pulled in when navigation, a count or a search passes those held. Edits
// gather in the active buffer with their fields in FModifiedFields, and InternalPost runs the
// record hook before it changes the row in memory. FCurrent, FFetching and FCurrentFirstRow are
// shared by these paths and must stay in step.
void TQDatasetProvider::CopyValue(std::span<const std::uint8_t> Value, std::span<std::uint8_t> Buffer,
                                  std::int32_t Size) noexcept {
  // The smallest of the three lengths wins, so neither span is overrun: Size 8 with a value of 4
  // bytes and a buffer of 16 copies 4 bytes and leaves the rest of the buffer as it was. A
  // negative Size counts as 0.
  const std::size_t Count = std::min({static_cast<std::size_t>(std::max(Size, 0)), Value.size(), Buffer.size()});
  // An empty span may have a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (Count > 0) std::memcpy(Buffer.data(), Value.data(), Count);
}

void TQDatasetProvider::WriteValue(std::span<const std::uint8_t> Value, Sys::TStream& Stream) {
  if (!Value.empty()) Stream.WriteBuffer(Value.data(), static_cast<std::int64_t>(Value.size()));
}

// While the component is loading, a true value is merely remembered in FStreamedConnected, and
// Loaded connects later. Otherwise the events surround DoConnect; if that throws, FAfterConnect is
// not called.
void TQDatabase::SetConnected(bool Value) {
  if (Value && ComponentState().Contains(Sys::TComponentStateFlag::csLoading)) {
    FStreamedConnected = true;
    return;
  }
  // Asking for the state already held does nothing, so the events do not fire a second time for an
  // open connection.
  if (Value == GetConnected()) return;
  if (!Value) {
    DoDisconnect();
    return;
  }
  if (FBeforeConnect) FBeforeConnect(this);
  DoConnect();
  if (FAfterConnect) FAfterConnect(this);
}

void TQDatabase::Loaded() {
  Sys::TComponent::Loaded();
  // While csLoading is set, SetConnected(true) just stores the flag again, so this call has to
  // wait until loading has ended.
  if (FStreamedConnected) SetConnected(true);
}

// This class holds no connection of its own: it reports false, and DoConnect and DoDisconnect do
// nothing. A descendant has to supply the three together, since SetConnected decides from this
// result which of the other two to run.
bool TQDatabase::GetConnected() { return false; }

void TQDatabase::DoConnect() {}

void TQDatabase::DoDisconnect() {}

}  // namespace Dalvet

// --- Parameters and paging of a SQL text --------------------------------------------------

namespace Dalvet {

namespace {

constexpr std::int32_t MaxInt32 = 2147483647;

// These characters end an unquoted parameter name. Operators do not, so ":a+1" is read as the
// single name "a+1"; a blank before the operator sets it apart.
bool IsNameDelimiter(char C) noexcept {
  return C == ' ' || C == '\t' || C == ',' || C == ';' || C == ')' || C == '\r' || C == '\n';
}

bool IsQuote(char C) noexcept { return C == '\'' || C == '"'; }

// One leading and one trailing Quote removed, each where it stands.
void StripQuote(std::string& Name, char Quote) {
  if (!Name.empty() && Name.front() == Quote) Name.erase(0, 1);
  if (!Name.empty() && Name.back() == Quote) Name.pop_back();
}

bool IsWord(const Sys::TSQLToken& Token, std::string_view Word) {
  return Token.Kind == Sys::TSQLTokenKind::tkWord && Sys::SameText(Token.Text, Word);
}

bool IsSignificant(const Sys::TSQLToken& Token) {
  return Token.Kind != Sys::TSQLTokenKind::tkSpace && Token.Kind != Sys::TSQLTokenKind::tkComment;
}

// Clauses that give a statement a row limit, a shape or a side effect of its own: paging
// it as a sub-query would change what it returns.
bool IsUnpageableWord(const Sys::TSQLToken& Token) {
  static constexpr std::string_view Words[] = {"LIMIT",     "OFFSET", "FETCH", "TOP", "ROWS", "UNION",
                                               "INTERSECT", "EXCEPT", "MINUS", "FOR", "INTO", "RETURNING"};
  for (std::string_view Word : Words)
    if (IsWord(Token, Word)) return true;
  return false;
}

}  // namespace

// Returns the text with its named parameters replaced by "?" and calls CreateParam once per
// occurrence, in the order of the text. "a = :x AND b = ':y'" gives "a = ? AND b = ':y'" and the
// one parameter x, because a colon inside quotes is plain text.
std::string CreateParams(Sys::TParams& Params, std::string_view SQL) {
  std::string Copy(SQL);
  bool Literal = false;
  char QuoteChar = '\0';
  std::size_t I = 0;
  while (I < Copy.size()) {
    const char C = Copy[I];
    if (C == ':' && !Literal) {
      if (I + 1 < Copy.size() && Copy[I + 1] == ':') {
        Copy.erase(I, 1);  // "::" stands for ":"
        // Steps over the colon that was kept, so what follows it is not taken for a name: "a::b"
        // becomes "a:b" with no parameter.
        ++I;
        continue;
      }
      std::size_t End = I + 1;
      const bool Quoted = End < Copy.size() && IsQuote(Copy[End]);
      bool NameLiteral = false;
      char NameQuote = '\0';
      // Inside quotes the delimiters belong to the name, so :"my name" is one parameter. A quote
      // of the other kind within them is an ordinary character.
      while (End < Copy.size() && (NameLiteral || !IsNameDelimiter(Copy[End]))) {
        const char D = Copy[End];
        if (IsQuote(D) && (!NameLiteral || D == NameQuote)) {
          NameLiteral = !NameLiteral;
          NameQuote = D;
        }
        ++End;
      }
      std::string Name = Copy.substr(I + 1, End - I - 1);
      if (Quoted) {
        // If the text ended inside the quotes, just the kind left open is stripped. If they were
        // closed, both kinds are tried at the two ends, so "a b" in either kind of quotes comes
        // out as a b.
        if (NameLiteral) {
          StripQuote(Name, NameQuote);
        } else {
          StripQuote(Name, '\'');
          StripQuote(Name, '"');
        }
      }
      if (Name.empty()) {  // a lone colon names nothing
        ++I;
        continue;
      }
      Params.CreateParam(Sys::ftUnknown, std::move(Name));
      Copy.replace(I, End - I, "?");
      ++I;
      continue;
    }
    // A doubled quote closes the literal and opens it again at once, so 'it''s :x' stays one
    // literal and its colon is left alone.
    if (IsQuote(C) && (!Literal || C == QuoteChar)) {
      Literal = !Literal;
      QuoteChar = C;
    }
    ++I;
  }
  return Copy;
}

// Wraps a plain SELECT so that its rows carry a number and a range of them can be asked for. No
// value means the statement cannot be paged and the caller sends it unchanged; blank text gives an
// empty string instead. "SELECT id FROM t ORDER BY id" becomes an outer SELECT * over "SELECT
// ROW_NUMBER() OVER(ORDER BY id) AS ..., id FROM t".
std::optional<std::string> BuildPagedSQL(std::string_view SQL, const Sys::TParams& Params) {
  const std::string_view Text = Sys::Trim(SQL);
  if (Text.empty()) return std::string();
  // The wrapped text brings in two parameters of these names, and ProviderParams fills them; a
  // statement that already uses one would have its own value mixed up with the page bounds.
  if (Params.FindParam(StartRowParam) != nullptr || Params.FindParam(FinishRowParam) != nullptr) return std::nullopt;
  const std::vector<Sys::TSQLToken> Tokens = Sys::TokenizeSQL(Text);
  // The significant tokens with their nesting depth; comments become blanks, so that none
  // can swallow what is put after it.
  struct TItem {
    // Points into Tokens, which must not be changed from here on: Join later walks from one such
    // pointer to another through the vector's contiguous storage.
    const Sys::TSQLToken* Token;
    int Depth;
  };
  std::vector<TItem> Items;
  int Depth = 0;
  for (const Sys::TSQLToken& Token : Tokens) {
    // A literal or comment left open would swallow the text that is put behind the statement.
    if (Token.Unterminated) return std::nullopt;
    if (!IsSignificant(Token)) continue;
    // The depth falls before a closing parenthesis is stored and rises after an opening one, so
    // both carry the depth outside them: "f ( a )" gets 0, 0, 1, 0. A negative depth means a
    // parenthesis closed that was not opened.
    if (Token.Text == ")") --Depth;
    if (Depth < 0) return std::nullopt;
    Items.push_back({&Token, Depth});
    if (Token.Text == "(") ++Depth;
    // The statement's own use of this name would clash with the number column added beside it.
    if (IsWord(Token, RowNumColumn)) return std::nullopt;
  }
  // The first significant word has to be SELECT, so a statement that starts with WITH, for
  // example, is fetched whole, as is one with unbalanced parentheses.
  if (Depth != 0 || Items.size() < 2 || !IsWord(*Items[0].Token, "SELECT")) return std::nullopt;
  // The row number is put directly behind SELECT, where these words would have to stand. It would
  // also make the rows of a DISTINCT differ from one another, so duplicates would no longer fall
  // away.
  for (std::string_view Word : {"DISTINCT", "ALL", "TOP", "FIRST", "SKIP"})
    if (IsWord(*Items[1].Token, Word)) return std::nullopt;

  std::size_t Where = 0, Order = 0, From = 0;  // item positions; 0: none
  std::vector<std::string_view> Aliases;
  for (std::size_t I = 1; I < Items.size(); ++I) {
    const Sys::TSQLToken& Token = *Items[I].Token;
    // Words inside parentheses belong to a sub-query or a call, so a LIMIT or an ORDER BY there
    // neither stops the paging nor counts as the statement's own.
    if (Items[I].Depth > 0) continue;
    if (Token.Text == ";" || IsUnpageableWord(Token)) return std::nullopt;
    if (IsWord(Token, "FROM") && From == 0) From = I;
    if (From == 0 && IsWord(Token, "AS") && I + 1 < Items.size()) Aliases.push_back(Items[I + 1].Token->Text);
    if (IsWord(Token, "WHERE") && Where == 0 && Order == 0) Where = I;
    if (IsWord(Token, "ORDER") && I + 1 < Items.size() && IsWord(*Items[I + 1].Token, "BY")) {
      // With two ORDER BY clauses at the outer level there is no single one to move into OVER( ).
      if (Order != 0) return std::nullopt;
      Order = I;
    }
  }
  // Inside OVER( ) an order term is an expression: a column number or an output alias
  // would mean something else there.
  if (Order != 0) {
    // A number is refused when it begins a term: "ORDER BY 2" and "ORDER BY a, 2" are column
    // positions. In "ORDER BY f(a, 2)" the comma lies at depth 1 and starts no term, so the 2 is
    // accepted as an argument.
    bool TermStart = true;
    for (std::size_t I = Order + 2; I < Items.size(); ++I) {
      const Sys::TSQLToken& Token = *Items[I].Token;
      if (Items[I].Depth == 0 && Token.Text == ",") {
        TermStart = true;
        continue;
      }
      if (TermStart && Token.Kind == Sys::TSQLTokenKind::tkNumber) return std::nullopt;
      // A name behind a dot is a table's column and may equal an alias: with "x AS total", "ORDER
      // BY t.total" passes and "ORDER BY total" does not. Depth is not looked at, so an alias
      // inside a function call is refused as well.
      for (std::string_view Alias : Aliases)
        if (Sys::SameText(Token.Text, Alias) && (I == 0 || Items[I - 1].Token->Text != ".")) return std::nullopt;
      TermStart = false;
    }
  }

  // The text again from tokens, comments as blanks, split at the WHERE and ORDER BY.
  auto Join = [&](const Sys::TSQLToken* First, const Sys::TSQLToken* Last) {
    std::string Out;
    for (const Sys::TSQLToken* Token = First; Token != Last; ++Token)
      Out += Token->Kind == Sys::TSQLTokenKind::tkComment ? std::string_view(" ") : Token->Text;
    return std::string(Sys::Trim(Out));
  };
  const Sys::TSQLToken* Begin = Items[1].Token;  // after SELECT
  const Sys::TSQLToken* End = Tokens.data() + Tokens.size();
  const Sys::TSQLToken* OrderAt = Order != 0 ? Items[Order].Token : End;
  // Without a WHERE this equals OrderAt, and without an ORDER BY that equals End, so the pieces
  // cut below are empty where a clause is absent and still cover the statement once.
  const Sys::TSQLToken* WhereAt = Where != 0 ? Items[Where].Token : OrderAt;
  // CURRENT_TIMESTAMP is the same for the rows of one statement, so it satisfies the syntax
  // without setting an order. Pages that must follow a fixed order need an ORDER BY in the
  // statement.
  const std::string OrderClause = Order != 0 ? Join(OrderAt, End) : "ORDER BY CURRENT_TIMESTAMP";
  std::string Paged = "SELECT * FROM ( \r\n";
  Paged += Sys::Format("SELECT ROW_NUMBER() OVER(%s) AS %s, \r\n", OrderClause, RowNumColumn);
  Paged += Join(Begin, WhereAt) + "\r\n" + Join(WhereAt, OrderAt) + "\r\n";
  Paged += ") as tempset \r\n";
  // The bounds are counted from 1 and both belong to the page. Their values come from
  // ProviderParams for each request, so the text stays the same from page to page.
  Paged += Sys::Format("WHERE %s BETWEEN :%s AND :%s", RowNumColumn, StartRowParam, FinishRowParam);
  // The rows of a page in the order of the statement, whatever order the sub-query yields.
  Paged += Sys::Format(" \r\nORDER BY %s", RowNumColumn);
  return Paged;
}

}  // namespace Dalvet

// --- The client dataset -------------------------------------------------------------------

namespace Dalvet {

namespace {

// A bookmark is the row's index in FMemData as four bytes, lowest first: index 258 is stored as 2,
// 1, 0, 0.
constexpr std::size_t BookmarkSize = 4;

bool IsTextType(Sys::TFieldType Type) noexcept {
  return Type == Sys::ftString || Type == Sys::ftFixedChar || Type == Sys::ftWideString || Type == Sys::ftFixedWideChar;
}

bool IsDateType(Sys::TFieldType Type) noexcept {
  return Type == Sys::ftDate || Type == Sys::ftTime || Type == Sys::ftDateTime;
}

// The bytes are copied, not shared, so an edit in a record buffer does not reach the stored row
// until it is posted.
void CopyBlob(const TRecBlob& From, TRecBlob& To) {
  To.BlobSize = From.BlobSize;
  To.Loaded = From.Loaded;
  To.BlobData->Clear();
  if (From.BlobData->Size() > 0) To.BlobData->WriteBuffer(From.BlobData->Memory(), From.BlobData->Size());
  To.BlobData->SetPosition(0);
}

// Content of Stream into Blob: loaded, with its size.
void StreamToBlobBuffer(Sys::TMemoryStream& Stream, TRecBlob& Blob) {
  Blob.Loaded = true;
  Blob.BlobData->Clear();
  if (Stream.Size() > 0) Blob.BlobData->WriteBuffer(Stream.Memory(), Stream.Size());
  Blob.BlobSize = static_cast<std::int32_t>(Blob.BlobData->Size());
  Blob.BlobData->SetPosition(0);
}

void CopyRecord(const TRecordData& From, TRecordData& To) {
  To.Data = From.Data;
  To.Nulls = From.Nulls;
  To.Blobs.resize(From.Blobs.size());
  for (std::size_t I = 0; I < From.Blobs.size(); ++I) CopyBlob(From.Blobs[I], To.Blobs[I]);
}

TQRecordBuffer& RecBuf(Sys::TRecordBuffer Buffer) {
  Sys::Assert(Buffer != nullptr, "no record buffer");
  return static_cast<TQRecordBuffer&>(*Buffer);
}

// Undoes GetBookmarkData. Bytes missing from a short bookmark count as zero, so an empty one reads
// as index 0, the first row; the length has to be checked apart from the result.
std::int32_t BookmarkIndex(const Sys::TBookmark& Bookmark) {
  std::uint32_t Index = 0;
  for (std::size_t I = 0; I < BookmarkSize && I < Bookmark.size(); ++I)
    Index |= static_cast<std::uint32_t>(Bookmark[I]) << (8 * I);
  return static_cast<std::int32_t>(Index);
}

// Parameters take the values of the fields of their names in DataSet (or in DataSet's own
// master); a name starting with "OLD_" takes the old value of the field named by the rest.
void SetParamsFromCursor(Sys::TDataSet& DataSet, Sys::TParams& Params) {
  for (std::int32_t I = 0; I < Params.Count(); ++I) {
    Sys::TParam& Param = Params[I];
    std::string_view Name = Param.Name();
    // The prefix is matched in either case and cut off before the search: "OLD_ID" looks up the
    // field ID and takes its old value.
    const bool Old = Name.size() >= 4 && Sys::SameText(Name.substr(0, 4), "OLD_");
    if (Old) Name.remove_prefix(4);
    Sys::TField* Field = DataSet.FindField(Name);
    if (Field == nullptr && DataSet.GetDataSource() != nullptr && DataSet.GetDataSource()->DataSet() != nullptr)
      Field = DataSet.GetDataSource()->DataSet()->FindField(Name);
    // A parameter with no field of its name keeps the type and value it was given by hand.
    if (Field == nullptr) continue;
    Param.SetDataType(Field->DataType());
    if (Old) {
      Param.SetValue(Field->OldValue());
      continue;
    }
    Sys::Variant Value = Field->Value();
    // A zero date stands for no date.
    if (!Value.IsNull() && IsDateType(Field->DataType()) && Value.AsDateTime().Value == 0) Value = Sys::Variant::Null();
    Param.SetValue(Value);
  }
}

// --- Date and time old values as the database keeps them
//
// The client holds a date or time as a double day serial: the day, and the time of day as
// the fraction beyond it (below it before 1899-12-30: -1.25 is 1899-12-29 06:00). Old values are compared as text
// of whole units (microseconds or milliseconds) over the window of units the serial can
// stand for: a PostgreSQL time stamp keeps microseconds, and the double holds them to
// within one unit in its last place (below a microsecond until 2079, some tens of them
// in the year 9999). SQLite keeps what was written: a number (as this system's driver
// writes a serial) compares as it is; a text goes through strftime to its milliseconds,
// which SQLite rounds where this system's reading cut the digits past them, so the
// window is one millisecond wider either way.

enum class TStampForm : std::uint8_t { Date, Time, DateTime };

constexpr std::int64_t SecondsPerDay = 86400;
// 0001-01-01 and 10000-01-01 as days from 1899-12-30: the years a window stays within.
constexpr std::int64_t FirstDay = -693593, EndDay = 2958466;

struct TUnitWindow {
  std::int64_t Low, High;  // units since 1899-12-30 00:00, both included
};

// The window of units Serial stands for, SlackUnits wider either way; a time of day
// (Form Time) keeps within its day.
TUnitWindow SerialWindow(double Serial, std::int64_t PerSecond, double SlackUnits, TStampForm Form) {
  const std::int64_t PerDay = SecondsPerDay * PerSecond;
  const double Days = std::trunc(Serial);
  const double Units = std::fabs(Serial - Days) * static_cast<double>(PerDay);  // exact subtraction, below 2^37
  // The gap to the next double is the precision of the serial. Near 45000 it is 2^-37 of a day,
  // about 0.63 microseconds, so a window without slack covers at most the whole units within that
  // distance.
  const double Spread = (std::nextafter(std::fabs(Serial), HUGE_VAL) - std::fabs(Serial)) * PerDay + SlackUnits;
  const std::int64_t Base = static_cast<std::int64_t>(Days) * PerDay;
  const bool InDay = Form == TStampForm::Time;
  // Without these limits a time close to midnight would spill into the neighbouring day, where its
  // text wraps around and low would sort after high. For dates they keep the year at four digits.
  return {std::max(Base + static_cast<std::int64_t>(std::ceil(Units - Spread)), InDay ? Base : FirstDay * PerDay),
          std::min(Base + static_cast<std::int64_t>(std::floor(Units + Spread)),
                   InDay ? Base + PerDay - 1 : EndDay * PerDay - 1)};
}

// "yyyy-mm-dd", "hh:nn:ss.fff[fff]" or both for Units since 1899-12-30 00:00.
std::string UnitsText(std::int64_t Units, std::int64_t PerSecond, TStampForm Form) {
  const std::int64_t PerDay = SecondsPerDay * PerSecond;
  std::int64_t Day = Units / PerDay, InDay = Units % PerDay;
  // Division cuts toward zero, so units before the origin need a day borrowed: -1 millisecond is
  // first day 0 with -1, then day -1 with 86399999, that is 1899-12-29 23:59:59.999.
  if (InDay < 0) {
    --Day;
    InDay += PerDay;
  }
  int Year, Month, DayOfMonth;
  Sys::DecodeDate(static_cast<double>(Day), Year, Month, DayOfMonth);
  const std::int64_t Seconds = InDay / PerSecond;
  const std::string Date = Sys::Format("%.4d-%.2d-%.2d", Year, Month, DayOfMonth);
  const std::string Time = Sys::Format(PerSecond == 1000 ? "%.2d:%.2d:%.2d.%.3d" : "%.2d:%.2d:%.2d.%.6d",
                                       Seconds / 3600, Seconds / 60 % 60, Seconds % 60, InDay % PerSecond);
  switch (Form) {
    case TStampForm::Date: return Date;
    case TStampForm::Time: return Time;
    case TStampForm::DateTime: return Date + " " + Time;
  }
  return "";
}

// "Column = :Name" or "Column BETWEEN :Name AND :Name2" over the texts of the window.
std::string WindowCondition(std::string_view Column, TUnitWindow Window, std::int64_t PerSecond, TStampForm Form,
                            const std::string& ParamName, Sys::TParams& Params) {
  // The texts have a fixed width with leading zeros, so comparing them as text gives the order in
  // time, which BETWEEN relies on.
  const std::string Low = UnitsText(Window.Low, PerSecond, Form), High = UnitsText(Window.High, PerSecond, Form);
  Params.CreateParam(Sys::ftWideString, ParamName).SetValue(Sys::Variant(Low));
  if (Low == High) return Sys::Format("%s = :%s", Column, ParamName);
  // The name is made unique against the parameters gathered so far, as a column of the statement
  // might already have given one the same name.
  const std::string HighName = Sys::UniqueParamName(Params, ParamName + "_HIGH");
  Params.CreateParam(Sys::ftWideString, HighName).SetValue(Sys::Variant(High));
  return Sys::Format("%s BETWEEN :%s AND :%s", Column, ParamName, HighName);
}

bool IsStampType(Sys::TFieldType Type) noexcept {
  return IsDateType(Type) || Type == Sys::ftTimeStamp || Type == Sys::ftOraTimeStamp;
}

}  // namespace

// --- TQBlobStream

TQBlobStream::TQBlobStream(Sys::TField& Field, Sys::TBlobStreamMode Mode)
    : FField(Field), FDataSet(dynamic_cast<TBaseQDataset&>(Field.DataSet())) {
  Sys::Assert(Field.IsBlob(), "a blob stream needs a blob field");
  // Both writing modes need a field that may be changed and a dataset in a state that accepts
  // edits; reading is allowed in other states too.
  if (Mode != Sys::TBlobStreamMode::bmRead) {
    if (Field.ReadOnly()) throw Sys::EDatabaseError(Sys::Format("Field '%s' cannot be modified", Field.DisplayName()));
    const Sys::TDataSetState State = FDataSet.State();
    if (State != Sys::TDataSetState::dsEdit && State != Sys::TDataSetState::dsInsert &&
        State != Sys::TDataSetState::dsNewValue)
      throw Sys::EDatabaseError("Dataset not in edit or insert mode");
  }
  FBuffer = FDataSet.GetActiveRecBuf();
  // With no current record the stream stays empty, and the destructor sees the missing buffer and
  // stores nothing.
  if (FBuffer == nullptr) return;
  // Opening for write empties the stream and marks it modified at once, so a stream that is opened
  // and released without a write clears the field.
  if (Mode == Sys::TBlobStreamMode::bmWrite)
    Truncate();
  else
    ReadBlobData();
}

// What was written reaches the record buffer here and not before, so the stream has to be released
// before the record is posted. The blob is stored first, so listeners told of the change read the
// new content.
TQBlobStream::~TQBlobStream() {
  if (!FModified || FBuffer == nullptr) return;
  try {
    StreamToBlobBuffer(*this, *FDataSet.BlobOf(*FBuffer, FField));
    FField.SetModified(true);
    FDataSet.AddModifiedField(FField);
    FDataSet.DataEvent(Sys::TDataEvent::deFieldChange, reinterpret_cast<std::intptr_t>(&FField));
  } catch (...) {
    // A destructor cannot report; the blob is in the buffer, only the listeners missed it.
  }
}

std::int64_t TQBlobStream::Write(const void* Buffer, std::int64_t Count) {
  FModified = true;
  return Sys::TMemoryStream::Write(Buffer, Count);
}

void TQBlobStream::Truncate() {
  Clear();
  FModified = true;
}

void TQBlobStream::ReadBlobData() {
  Clear();
  TRecBlob* Blob = FDataSet.BlobOf(*FBuffer, FField);
  // A lazy blob is fetched the first time it is read and then kept in the record buffer. A record
  // being inserted has no stored row to load from, so nothing is requested for it.
  if (!Blob->Loaded && FDataSet.State() != Sys::TDataSetState::dsInsert) FDataSet.DoLoadBlob(*FBuffer, FField);
  if (Blob->Loaded && Blob->BlobSize > 0 && Blob->BlobData != nullptr)
    Sys::TMemoryStream::Write(Blob->BlobData->Memory(), Blob->BlobData->Size());
  SetPosition(0);
  FModified = false;
}

// --- TBaseQDataset: life, SQL, parameters and the provider

TBaseQDataset::TBaseQDataset() : FDataLink(this) {
  FDataLink.OnMasterChange = [this](Sys::TObject* Sender) { MasterChanged(Sender); };
  FDataLink.OnMasterDisable = [this](Sys::TObject* Sender) { MasterDisabled(Sender); };
}

TBaseQDataset::~TBaseQDataset() {
  try {
    Close();
  } catch (...) {
    // Closing a provider whose server is gone; the rows are freed below all the same.
  }
  FreeAllRows();
  // The link's callbacks hold a pointer to this dataset, so it is detached from its source before
  // the members go.
  FDataLink.SetDataSource(nullptr);
}

void TBaseQDataset::Notification(Sys::TComponent* AComponent, Sys::TOperation Operation) {
  Sys::TDataSet::Notification(AComponent, Operation);
  if (Operation != Sys::TOperation::opRemove) return;
  if (AComponent == FDatabase) {
    // Its providers go with it; the rows fetched so far stay.
    FDatabase = nullptr;
    FProvider.reset();
    FFetching = false;
  }
  if (AComponent == DataSource()) FDataLink.SetDataSource(nullptr);
}

// The dataset closes before the switch, since its provider belongs to the old database. The free
// notification moves along with the pointer, so that Notification can drop it when the database
// goes.
void TBaseQDataset::SetDatabase(TQDatabase* Value) {
  if (Value == FDatabase) return;
  Close();
  if (FDatabase != nullptr) FDatabase->RemoveFreeNotification(this);
  FDatabase = Value;
  if (Value != nullptr) Value->FreeNotification(this);
  RecreateProvider();
}

void TBaseQDataset::SetSQL(std::string_view Value) {
  if (Value == FSQL) return;
  FSQL = Value;
  QueryChanged();
}

// Closes first because UpdateProvider insists on an inactive dataset. Parameters whose names occur
// in both texts keep type and value: going from "a = :x" to "a = :x AND b = :y" keeps x and adds y
// without a value.
void TBaseQDataset::QueryChanged() {
  Close();
  Sys::TParams Parsed;
  (void)CreateParams(Parsed, FSQL);
  for (std::int32_t I = 0; I < Parsed.Count(); ++I) {
    if (const Sys::TParam* Old = FParams.FindParam(Parsed[I].Name())) {
      Parsed[I].SetDataType(Old->DataType());
      Parsed[I].SetValue(Old->Value());
    }
  }
  FParams.Assign(Parsed);
  DataEvent(Sys::TDataEvent::dePropertyChange, 0);
  UpdateProvider();
}

void TBaseQDataset::SetParams(const Sys::TParams& Value) { FParams.Assign(Value); }

Sys::TParam& TBaseQDataset::ParamByName(std::string_view Name) {
  Sys::TParam* Param = FParams.FindParam(Name);
  if (Param == nullptr) throw Sys::EDatabaseError(Sys::Format("Parameter '%s' not found", Name));
  return *Param;
}

void TBaseQDataset::SetPageSize(std::int32_t Value) {
  if (Value == FPageSize) return;
  // The page form is part of the text handed to the provider, so the size cannot change while that
  // text is being read.
  CheckInactive();
  FPageSize = Value;
  UpdateProvider();
}

void TBaseQDataset::SetLazyBlob(bool Value) {
  CheckInactive();
  FLazyBlob = Value;
}

void TBaseQDataset::SetUnidirectional(bool Value) {
  CheckInactive();
  FUnidirectional = Value;
}

// Decides which text the provider runs. FPagedSql records whether the page bounds exist in it, and
// ProviderParams and the fetching rely on that flag rather than on FPageSize alone.
void TBaseQDataset::UpdateProvider() {
  CheckInactive();
  if (FProvider != nullptr) FProvider->Close();
  if (FDatabase == nullptr) return;
  FPagedSql = false;
  std::string Text = FSQL;
  if (FPageSize > 0 || FCurrentFirstRow > 0) {
    // A statement that cannot be paged safely is fetched whole.
    if (std::optional<std::string> Paged = BuildPagedSQL(FSQL, FParams)) {
      Text = std::move(*Paged);
      FPagedSql = true;
    }
  }
  if (FProvider == nullptr) FProvider = FDatabase->CreateProvider();
  FProvider->ChangeSql(Text);
}

// The old provider is dropped first, so that UpdateProvider asks the present database for a new
// one; with no database the dataset is left without a provider.
void TBaseQDataset::RecreateProvider() {
  FProvider.reset();
  UpdateProvider();
}

// Works on a copy, so the page bounds do not enter FParams, where BuildPagedSQL would find them
// and refuse the statement next time. Page size 50 after 100 rows asks for 101 to 150. The result
// is a member that the next call refills, so it must not be kept.
Sys::TParams& TBaseQDataset::ProviderParams(std::int32_t PageSize, std::int32_t FirstRow) {
  FProviderParams.Assign(FParams);
  if (FPagedSql) {
    // Added in 64 bits and then capped: FetchAllRecords passes 2147483647 as the page size, which
    // would overflow as soon as FirstRow is above 0.
    const std::int64_t Finish = std::int64_t{FirstRow} + PageSize;
    FProviderParams.CreateParam(Sys::ftInteger, std::string(StartRowParam)).SetValue(Sys::Variant(FirstRow + 1));
    FProviderParams.CreateParam(Sys::ftInteger, std::string(FinishRowParam))
        .SetValue(Sys::Variant(static_cast<std::int32_t>(Finish > MaxInt32 ? MaxInt32 : Finish)));
  }
  return FProviderParams;
}

std::int32_t TBaseQDataset::Execute() {
  if (FDatabase == nullptr) throw Sys::Exception("Database property not set.");
  return FDatabase->ExecSQL(FSQL, &FParams);
}

// --- Master-detail

void TBaseQDataset::SetDataSource(Sys::TDataSource* Value) {
  if (Value == DataSource()) return;
  // A source that leads back to this dataset would make the two refresh each other without end.
  if (Value != nullptr && IsLinkedTo(Value)) throw Sys::EDatabaseError("Recursive");
  if (Active()) CheckBrowseMode();
  if (DataSource() != nullptr) DataSource()->RemoveFreeNotification(this);
  if (Value != nullptr) Value->FreeNotification(this);
  FDataLink.SetDataSource(Value);
}

void TBaseQDataset::OpenCursor(bool InfoQuery) {
  // The link fields and parameter values are set before the cursor opens, as the first query
  // already runs with them. A nested dataset gets its values from its parent in InternalOpen
  // instead.
  if (DataSetField() == nullptr) InitializeMasterFields();
  Sys::TDataSet::OpenCursor(InfoQuery);
}

Sys::TDataSet* TBaseQDataset::MasterDataSet() const noexcept {
  if (Sys::TDataSet* Master = FDataLink.DataSet()) return Master;
  return DataSetField() != nullptr ? &DataSetField()->DataSet() : nullptr;
}

// Names the master's fields to watch: with parameters ID and Kind and a master that has just ID,
// the link follows ID, and Kind keeps its value.
void TBaseQDataset::InitializeMasterFields() {
  Sys::TDataSet* Master = FDataLink.DataSet();
  if (FParams.Count() == 0 || Master == nullptr) return;
  std::string Names;
  for (std::int32_t I = 0; I < FParams.Count(); ++I) {
    if (Master->FindField(FParams[I].Name()) == nullptr) continue;
    if (!Names.empty()) Names += ';';
    Names += FParams[I].Name();
  }
  FDataLink.SetFieldNames(Names);
  SetParamsFromCursor(*Master, FParams);
}

// Tries the master's values in a copy and reopens if a type or value differs; FParams itself is
// updated in InternalOpen. The result is true just when the dataset was reopened, which tells
// ParentChanged that no Resync is needed.
bool TBaseQDataset::RefreshParams() {
  Sys::TDataSet* Master = MasterDataSet();
  // In dsSetKey the master's fields hold search keys, not the values of a row.
  if (Master == nullptr || !Master->Active() || Master->State() == Sys::TDataSetState::dsSetKey) return false;
  Sys::TParams Current;
  Current.Assign(FParams);
  SetParamsFromCursor(*Master, Current);
  if (Current.Count() != FParams.Count()) return false;
  for (std::int32_t I = 0; I < Current.Count(); ++I) {
    if (Current[I].DataType() != FParams[I].DataType() || !(Current[I].Value() == FParams[I].Value())) {
      Close();
      Open();  // takes the master's values again
      return true;
    }
  }
  return false;
}

void TBaseQDataset::ParentChanged() {
  CheckBrowseMode();
  if (FParams.Count() > 0 && RefreshParams()) return;
  Resync();
}

std::unique_ptr<Sys::TDataSet> TBaseQDataset::CreateNestedDataSet(Sys::TDataSetField& Field) {
  auto Nested = std::make_unique<TQDataset>();
  Nested->SetDatabase(FDatabase);
  Nested->SetDataSetField(&Field);
  return Nested;
}

void TBaseQDataset::DoAfterOpen() {
  // Loops over a copy of the list, because a nested dataset may close and reopen in ParentChanged
  // while the loop runs.
  for (Sys::TDataSet* Nested : std::vector<Sys::TDataSet*>(NestedDataSets()))
    if (auto* Dataset = dynamic_cast<TBaseQDataset*>(Nested); Dataset != nullptr && Dataset->Active())
      Dataset->ParentChanged();
  Sys::TDataSet::DoAfterOpen();
}

void TBaseQDataset::MasterChanged(Sys::TObject*) {
  if (!Active()) return;
  CheckBrowseMode();
  if (FParams.Count() > 0) RefreshParams();
}

void TBaseQDataset::MasterDisabled(Sys::TObject*) {
  if (FParams.Count() == 0 && Active()) CheckBrowseMode();
}

void TBaseQDataset::GetDetailLinkFields(std::vector<Sys::TField*>& MasterFields,
                                        std::vector<Sys::TField*>& DetailFields) {
  MasterFields.clear();
  DetailFields.clear();
  Sys::TDataSet* Master = FDataLink.DataSet();
  if (Master == nullptr || FParams.Count() == 0) return;
  for (std::int32_t I = 0; I < FParams.Count(); ++I) {
    Sys::TField* Field = Master->FindField(FParams[I].Name());
    if (Field == nullptr) continue;
    MasterFields.push_back(Field);
    if (Sys::TField* Own = FindField(FParams[I].Name())) DetailFields.push_back(Own);
  }
}

// --- Opening, closing and the cached field information

void TBaseQDataset::InternalOpen() {
  if (FDatabase == nullptr) throw Sys::Exception("Database property not set.");
  // The master's current values are taken at each opening; RefreshParams counts on this when it
  // closes and reopens.
  if (Sys::TDataSet* Master = MasterDataSet()) SetParamsFromCursor(*Master, FParams);
  if (FProvider == nullptr) UpdateProvider();
  StartFetching();
  if (DataSetField() != nullptr) UpdateNestedList();
  FCurrent = -1;
  FHasCachedInfo = false;
  FIsOpen = true;
  // Opens the first page, or the whole statement if it is not paged. FetchMoreRecords finds the
  // provider active and reads on from here instead of asking again.
  FProvider->Open(&ProviderParams(FPagedSql && FPageSize > 0 ? FPageSize : 0, FPagedSql ? FCurrentFirstRow : 0));
  InitFieldDefs();
  if (DefaultFields()) CreateFields();
  BindFields(true);
  UpdateCachedInfo();
  // Comes last because a record buffer is sized from the field maps and the blob count that
  // UpdateCachedInfo has just set.
  FOldValueBuffer.reset(static_cast<TQRecordBuffer*>(AllocRecBuffer()));
}

void TBaseQDataset::InternalClose() {
  FIsOpen = false;
  if (FProvider != nullptr) FProvider->Close();
  // The next opening starts again at the first row.
  FCurrentFirstRow = 0;
  FOldValueBuffer.reset();
  FFetching = false;
  BindFields(false);
  if (DefaultFields()) DestroyFields();
  FCurrent = -1;
  FreeAllRows();
  FHasCachedInfo = false;
  // The list holds plain pointers to fields, and DestroyFields may just have freed them.
  FModifiedFields.clear();
}

void TBaseQDataset::InternalInitFieldDefs() { InitFieldDefsFromProvider(); }

void TBaseQDataset::InitFieldDefsFromProvider() {
  Sys::TFieldDefs& Defs = FieldDefs();
  Defs.Clear();
  if (FProvider == nullptr) return;
  // With fields set up beforehand, the definitions are taken from those of kind fkData, and the
  // provider is not asked.
  if (!DefaultFields()) {
    for (std::int32_t I = 0; I < FieldCount(); ++I) {
      const Sys::TField& Field = Fields(I);
      if (Field.FieldKind() != Sys::TFieldKind::fkData) continue;
      Sys::TFieldDef* Def = Defs.AddFieldDef();
      Def->SetName(Field.FieldName());
      Def->SetDataType(Field.DataType());
      Def->SetSize(Field.Size());
      Def->SetRequired(Field.Required());
    }
    return;
  }
  // Bounds made from 0 and 0 are 1 and 0, a range that holds no row: a paged statement is asked
  // for its columns alone.
  for (const auto& Source : FProvider->GetFieldDefs(&ProviderParams(0, 0))) {
    if (Sys::SameText(Source->Name(), RowNumColumn)) continue;
    Sys::TFieldDef* Def = Defs.AddFieldDef();
    Def->SetName(Source->Name());
    Def->SetDataType(Source->DataType());
    Def->SetSize(Source->Size());
    Def->SetRequired(Source->Required());
    Def->SetPrecision(Source->Precision());
  }
}

void TBaseQDataset::UpdateCachedInfo() {
  const std::size_t Count = static_cast<std::size_t>(FieldCount());
  // An entry of -1 means that the field has no column in the provider, as with a calculated field,
  // or no blob slot. The arrays are indexed by the field's position and have to be rebuilt when
  // the fields change.
  FFieldSourceIndex.assign(Count, -1);
  FSourceTypes.assign(Count, Sys::ftUnknown);
  FBlobFieldIndex.assign(Count, -1);
  FBlobCount = 0;
  const TQFieldDefs& Sources = FProvider->GetFieldDefs(&ProviderParams(0, 0));
  for (std::size_t I = 0; I < Count; ++I) {
    Sys::TField& Field = Fields(static_cast<std::int32_t>(I));
    // A dataset field holds its nested dataset, not a column of the provider.
    if (Field.FieldKind() == Sys::TFieldKind::fkData && Field.DataType() != Sys::ftDataSet) {
      const std::int32_t Source = FProvider->FieldByName(Field.FieldName());
      Sys::Assert(Source >= 0 && static_cast<std::size_t>(Source) < Sources.size(),
                  Sys::Format("Field \"%s\" not found in source dataset", Field.FieldName()));
      FFieldSourceIndex[I] = Source;
      FSourceTypes[I] = Sources[static_cast<std::size_t>(Source)]->DataType();
    }
    // Blob slots are numbered without gaps: for the fields ID, Note, Name, Picture, with Note and
    // Picture blobs, the entries are -1, 0, -1, 1 and FBlobCount ends at 2.
    if (Field.IsBlob()) FBlobFieldIndex[I] = FBlobCount++;
  }
  FHasCachedInfo = true;
}

// --- Fetching

bool TBaseQDataset::IsPaged() const noexcept { return FPagedSql && (FPageSize > 0 || FCurrentFirstRow > 0); }

// Puts the dataset back before its first row. It clears the rows without touching the provider, so
// a caller that restarts a running query has to close that first, as InternalRefresh does.
void TBaseQDataset::StartFetching() {
  FCurrentFirstRow = 0;
  FreeAllRows();
  DataEvent(Sys::TDataEvent::dePropertyChange, 0);
  FFetching = true;
}

void TBaseQDataset::StopFetching() {
  FFetching = false;
  if (FProvider != nullptr) FProvider->Close();
}

// Adds one row when the statement is not paged and a whole page when it is, and returns whether
// something was added. A false result also ends the fetching, so callers can loop on it.
bool TBaseQDataset::FetchMoreRecords() {
  if (!FFetching) return false;
  if (FProvider == nullptr) {
    FFetching = false;
    return false;
  }
  bool Added = false;
  if (!IsPaged()) {
    // The provider is closed at this point after InternalRefresh, for example; it is opened again
    // with the present parameters.
    if (!FProvider->Active()) FProvider->Open(&ProviderParams(0, 0));
    if (!FProvider->Eof()) {
      FMemData.push_back(FillRecordData());
      FProvider->Next();
      Added = true;
    }
  } else {
    if (!FProvider->Active()) FProvider->Open(&ProviderParams(FPageSize, FCurrentFirstRow));
    std::int32_t PageRows = 0;
    while (!FProvider->Eof()) {
      FMemData.push_back(FillRecordData());
      // Counts the rows taken from the server, which is the offset of the next page.
      ++FCurrentFirstRow;
      ++PageRows;
      FProvider->Next();
    }
    // Closed so that the next call opens the provider again with the bounds of the following page.
    FProvider->Close();
    if (FOnPageRequested) FOnPageRequested(this);
    Added = PageRows > 0;
    // A full page may be followed by more; a short one is the last.
    if (Added && !(FPageSize > 0 && PageRows >= FPageSize)) FFetching = false;
  }
  if (!Added) StopFetching();
  return Added;
}

void TBaseQDataset::FetchAllRecords() {
  const std::int32_t Saved = FPageSize;
  // A page opened with this size runs from the next row to number 2147483647, so the remainder
  // comes in one request instead of many. The former size is put back even when fetching throws.
  if (IsPaged()) FPageSize = MaxInt32;
  try {
    while (FetchMoreRecords()) {
    }
  } catch (...) {
    FPageSize = Saved;
    throw;
  }
  FPageSize = Saved;
}

TRecordData TBaseQDataset::NewRecordData() const {
  TRecordData Record;
  Record.Data.assign(FFieldSourceIndex.size(), Sys::Variant::Null());
  Record.Nulls.assign(FFieldSourceIndex.size(), true);
  Record.Blobs.resize(static_cast<std::size_t>(FBlobCount));
  return Record;
}

std::unique_ptr<TRecordData> TBaseQDataset::FillRecordData() {
  auto Record = std::make_unique<TRecordData>(NewRecordData());
  for (std::size_t I = 0; I < FFieldSourceIndex.size(); ++I) {
    const std::int32_t Source = FFieldSourceIndex[I];
    if (Source < 0) continue;
    Sys::TField& Field = Fields(static_cast<std::int32_t>(I));
    if (Field.IsBlob()) {
      TRecBlob& Blob = Record->Blobs[static_cast<std::size_t>(FBlobFieldIndex[I])];
      // With lazy blobs the row gets just this unloaded mark; TQBlobStream sees it on the first
      // read and calls DoLoadBlob.
      Blob.BlobSize = 0;
      Blob.Loaded = false;
      if (!FLazyBlob) {
        Sys::TMemoryStream Stream;
        FProvider->BlobToStream(Source, Stream);
        StreamToBlobBuffer(Stream, Blob);
      }
      continue;
    }
    const bool Null = FProvider->IsNull(Source);
    Record->Nulls[I] = Null;
    if (Null) continue;
    // A value of fixed size is copied by its size; texts and bytes whole, never cut to a
    // declared length.
    Sys::TBytes Bytes(NativeSize(FSourceTypes[I]));
    // NativeSize gives 0 for types of no fixed size, and those values are read through a stream,
    // which takes their full length.
    if (!Bytes.empty()) {
      FProvider->GetData(Source, Bytes, static_cast<std::int32_t>(Bytes.size()));
    } else {
      Sys::TBytesStream Stream;
      FProvider->BlobToStream(Source, Stream);
      Bytes = Stream.TakeBytes();
    }
    // The bytes are decoded by the provider's column type and then turned into the field's own
    // type, as the two may differ.
    Record->Data[I] = Field.Coerce(DecodeNative(FSourceTypes[I], Bytes));
  }
  return Record;
}

void TBaseQDataset::FreeAllRows() noexcept {
  FMemData.clear();
  FLastPurged = -1;
}

// Tells two failures apart: an index outside the list, and a slot whose row PurgeMemData has
// freed.
TRecordData& TBaseQDataset::Row(std::int32_t Index) {
  if (Index < 0 || static_cast<std::size_t>(Index) >= FMemData.size())
    throw Sys::EListIndexError(Index, static_cast<std::int32_t>(FMemData.size()));
  if (FMemData[static_cast<std::size_t>(Index)] == nullptr) throw EQDatasetUnidirectional();
  return *FMemData[static_cast<std::size_t>(Index)];
}

void TBaseQDataset::SetCurrent(std::int32_t Index) {
  FCurrent = Index;
  // In unidirectional use the current row and the one before it are kept: at index 10 the rows up
  // to 8 are freed, and 9 and 10 remain.
  if (FUnidirectional) PurgeMemData(Index - 2);
}

// Frees the rows but leaves their empty slots, so indexes, bookmarks and record numbers do not
// shift. FLastPurged is the highest slot freed; moving the cursor to it or below throws.
void TBaseQDataset::PurgeMemData(std::int32_t Upto) {
  if (FCurrent >= 0 && FCurrent <= FLastPurged) throw EQDatasetUnidirectional();
  Upto = std::min(Upto, static_cast<std::int32_t>(FMemData.size()) - 1);
  for (std::int32_t I = FLastPurged + 1; I <= Upto; ++I) FMemData[static_cast<std::size_t>(I)].reset();
  FLastPurged = std::max(FLastPurged, Upto);
}

// --- Records and navigation

Sys::TRecordBuffer TBaseQDataset::AllocRecBuffer() {
  auto Buffer = std::make_unique<TQRecordBuffer>();
  Buffer->Record = NewRecordData();
  return Buffer.release();
}

void TBaseQDataset::FreeRecBuffer(Sys::TRecordBuffer& Buffer) {
  delete static_cast<TQRecordBuffer*>(Buffer);
  Buffer = nullptr;
}

void TBaseQDataset::InternalInitRecord(Sys::TRecordBuffer Buffer) {
  TRecordData& Record = RecBuf(Buffer).Record;
  std::fill(Record.Data.begin(), Record.Data.end(), Sys::Variant::Null());
  std::fill(Record.Nulls.begin(), Record.Nulls.end(), true);
  for (TRecBlob& Blob : Record.Blobs) {
    Blob.BlobSize = 0;
    Blob.BlobData->Clear();
    // A new record has nothing stored to fetch, so its blobs count as loaded and empty.
    Blob.Loaded = true;
  }
}

// Moves FCurrent by the mode and fetches until that row exists. The row is copied into Buffer, so
// later edits there leave FMemData alone.
Sys::TGetResult TBaseQDataset::InternalGetRecord(TQRecordBuffer& Buffer, Sys::TGetMode GetMode) {
  if (GetMode == Sys::TGetMode::gmNext) SetCurrent(FCurrent + 1);
  if (GetMode == Sys::TGetMode::gmPrior) SetCurrent(FCurrent - 1);
  if (FCurrent < 0) {
    // Held at -1 however often the caller steps back, so that the next step forward reaches row 0.
    FCurrent = -1;
    return Sys::TGetResult::grBOF;
  }
  while (static_cast<std::size_t>(FCurrent) >= FMemData.size()) {
    if (!FetchMoreRecords()) {
      // Rests one past the last row: with 5 rows it is 5, and a step back gives 4. With no rows it
      // is -1, the position before the first.
      FCurrent = FMemData.empty() ? -1 : static_cast<std::int32_t>(FMemData.size());
      return Sys::TGetResult::grEOF;
    }
  }
  Buffer.Index = FCurrent;
  Buffer.BookmarkFlag = Sys::TBookmarkFlag::bfCurrent;
  CopyRecord(Row(FCurrent), Buffer.Record);
  CalculateFields(&Buffer);
  return Sys::TGetResult::grOK;
}

Sys::TGetResult TBaseQDataset::GetRecord(Sys::TRecordBuffer Buffer, Sys::TGetMode GetMode, bool) {
  TQRecordBuffer& Target = RecBuf(Buffer);
  if (!Filtered() || !Events.OnFilterRecord) return InternalGetRecord(Target, GetMode);
  // In the dsFilter state field values are read from FFilterBuffer, so the handler sees the
  // candidate row and not the active one.
  FFilterBuffer = &Target;
  const Sys::TDataSetState Saved = SetTempState(Sys::TDataSetState::dsFilter);
  try {
    Sys::TGetResult Result;
    for (;;) {
      Result = InternalGetRecord(Target, GetMode);
      if (Result != Sys::TGetResult::grOK) break;
      bool Accept = true;
      Events.OnFilterRecord(*this, Accept);
      if (Accept) break;
      // A step forward or back goes on to another row after a refusal, but gmCurrent would read
      // the same row for ever, so it reports an error.
      if (GetMode == Sys::TGetMode::gmCurrent) {
        Result = Sys::TGetResult::grError;
        break;
      }
    }
    RestoreState(Saved);
    return Result;
  } catch (...) {
    RestoreState(Saved);
    throw;
  }
}

void TBaseQDataset::InternalLast() {
  FetchAllRecords();
  // One past the end, so that a following step back lands on the last row.
  SetCurrent(static_cast<std::int32_t>(FMemData.size()));
}

void TBaseQDataset::InternalSetToRecord(Sys::TRecordBuffer Buffer) {
  Sys::TBookmark Bookmark;
  GetBookmarkData(Buffer, Bookmark);
  InternalGotoBookmark(Bookmark);
}

void TBaseQDataset::InternalGotoBookmark(const Sys::TBookmark& Bookmark) {
  const std::int32_t Index = BookmarkIndex(Bookmark);
  // The index -1 stands for no record. An index beyond the rows held is not refused here; the next
  // read finds out.
  if (Bookmark.size() < BookmarkSize || Index == -1) throw Sys::EDatabaseError("Bookmark not found");
  SetCurrent(Index);
}

void TBaseQDataset::GetBookmarkData(Sys::TRecordBuffer Buffer, Sys::TBookmark& Data) {
  const std::uint32_t Index = static_cast<std::uint32_t>(RecBuf(Buffer).Index);
  Data.resize(BookmarkSize);
  for (std::size_t I = 0; I < BookmarkSize; ++I) Data[I] = static_cast<std::uint8_t>(Index >> (8 * I));
}

void TBaseQDataset::SetBookmarkData(Sys::TRecordBuffer Buffer, const Sys::TBookmark& Data) {
  RecBuf(Buffer).Index = BookmarkIndex(Data);
}

Sys::TBookmarkFlag TBaseQDataset::GetBookmarkFlag(Sys::TRecordBuffer Buffer) { return RecBuf(Buffer).BookmarkFlag; }

void TBaseQDataset::SetBookmarkFlag(Sys::TRecordBuffer Buffer, Sys::TBookmarkFlag Value) {
  RecBuf(Buffer).BookmarkFlag = Value;
}

bool TBaseQDataset::BookmarkValid(const Sys::TBookmark& Bookmark) {
  return Bookmark.size() >= BookmarkSize && BookmarkIndex(Bookmark) != -1;
}

std::int32_t TBaseQDataset::CompareBookmarks(const Sys::TBookmark& Bookmark1, const Sys::TBookmark& Bookmark2) {
  if (Bookmark1.empty() && Bookmark2.empty()) return 0;
  if (Bookmark2.empty()) return -1;
  if (Bookmark1.empty()) return 1;
  return BookmarkIndex(Bookmark2) - BookmarkIndex(Bookmark1);
}

std::int32_t TBaseQDataset::GetRecNo() {
  CheckActive();
  TQRecordBuffer* Buffer = GetActiveRecBuf();
  // Numbers count from 1. A record that is not bfCurrent, such as one still being inserted, has no
  // number yet and gives -1.
  if (Buffer == nullptr || Buffer->BookmarkFlag != Sys::TBookmarkFlag::bfCurrent) return -1;
  return Buffer->Index + 1;
}

// Fetches just far enough to reach the row asked for, then limits the number to the rows there
// are: 500 in a set of 120 goes to 120. Values below 1 mean the first row, and an empty set stays
// where it is.
void TBaseQDataset::DoSetRecNo(std::int32_t Value) {
  CheckBrowseMode();
  Value = std::max(Value, 1);
  while (FFetching && static_cast<std::size_t>(Value) > FMemData.size())
    if (!FetchMoreRecords()) break;
  Value = std::min(Value, static_cast<std::int32_t>(FMemData.size()));
  if (Value == 0 || Value == RecNo()) return;
  DoBeforeScroll();
  SetCurrent(Value - 1);
  Resync();
  DoAfterScroll();
}

std::int32_t TBaseQDataset::GetRecordCount() {
  // The exact count needs the remaining rows, so asking for it reads the query to its end. A
  // filter does not lower the count.
  if (FFetching) FetchAllRecords();
  return static_cast<std::int32_t>(FMemData.size());
}

// --- Field values

TQRecordBuffer* TBaseQDataset::GetActiveRecBuf() {
  using Sys::TDataSetState;
  // The state decides which record the fields read and write: the active one, the one being
  // calculated, the one being tested by a filter or search, or the copy saved before the edit. A
  // null result means there is none, and callers must check for it.
  switch (State()) {
    case TDataSetState::dsBrowse:
    case TDataSetState::dsBlockRead:
    case TDataSetState::dsEdit:
    case TDataSetState::dsInsert:
    case TDataSetState::dsNewValue: return IsEmpty() ? nullptr : static_cast<TQRecordBuffer*>(ActiveBuffer());
    case TDataSetState::dsCalcFields:
    case TDataSetState::dsInternalCalc: return static_cast<TQRecordBuffer*>(CalcBuffer());
    case TDataSetState::dsFilter: return FFilterBuffer;
    case TDataSetState::dsOldValue:
      if (IsEmpty()) return nullptr;
      // Until a field has been changed the active record still holds the old values, so the saved
      // copy is used once FModifiedFields has an entry.
      if (FOldValueBuffer != nullptr && !FModifiedFields.empty()) return FOldValueBuffer.get();
      return static_cast<TQRecordBuffer*>(ActiveBuffer());
    default: return nullptr;
  }
}

TRecBlob* TBaseQDataset::BlobOf(TQRecordBuffer& Buffer, const Sys::TField& Field) {
  const std::size_t Index = static_cast<std::size_t>(Field.Index());
  Sys::Assert(Index < FBlobFieldIndex.size() && FBlobFieldIndex[Index] >= 0, "not a blob field of this dataset");
  return &Buffer.Record.Blobs[static_cast<std::size_t>(FBlobFieldIndex[Index])];
}

bool TBaseQDataset::GetFieldData(Sys::TField& Field, Sys::Variant* Value) {
  TQRecordBuffer* Buffer = GetActiveRecBuf();
  if (Buffer == nullptr || !FHasCachedInfo) return false;
  const std::size_t Index = static_cast<std::size_t>(Field.Index());
  // For a blob this tells just whether it has content; Value is not filled, and the bytes are read
  // through a blob stream.
  if (Field.IsBlob()) return BlobOf(*Buffer, Field)->BlobSize > 0;
  if (Buffer->Record.Nulls[Index]) return false;
  if (Value != nullptr) *Value = Buffer->Record.Data[Index];
  return true;
}

void TBaseQDataset::SetFieldData(Sys::TField& Field, const Sys::Variant* Value) {
  using Sys::TDataSetState;
  const TDataSetState Now = State();
  if (Now != TDataSetState::dsEdit && Now != TDataSetState::dsInsert && Now != TDataSetState::dsSetKey &&
      Now != TDataSetState::dsCalcFields && Now != TDataSetState::dsFilter && Now != TDataSetState::dsNewValue &&
      Now != TDataSetState::dsInternalCalc)
    throw Sys::EDatabaseError("Dataset not in edit or insert mode");
  TQRecordBuffer* Buffer = GetActiveRecBuf();
  if (Buffer == nullptr) return;
  if (Field.FieldNo() > 0) {
    if (Field.ReadOnly() && Now != TDataSetState::dsSetKey && Now != TDataSetState::dsFilter)
      throw Sys::EDatabaseError(Sys::Format("Field '%s' cannot be modified", Field.DisplayName()));
    // Checked before the buffer is touched, so a value that is refused with an exception leaves
    // the old one in place and the field out of FModifiedFields.
    Field.Validate(Value);
    AddModifiedField(Field);
  }
  const std::size_t Index = static_cast<std::size_t>(Field.Index());
  Buffer->Record.Nulls[Index] = Value == nullptr;
  Buffer->Record.Data[Index] = Value == nullptr ? Sys::Variant::Null() : *Value;
  // Values set while calculating or filtering are not user edits; announcing them would set off
  // listeners for every row that is read.
  if (Now != TDataSetState::dsCalcFields && Now != TDataSetState::dsFilter && Now != TDataSetState::dsNewValue &&
      Now != TDataSetState::dsInternalCalc)
    DataEvent(Sys::TDataEvent::deFieldChange, reinterpret_cast<std::intptr_t>(&Field));
}

void TBaseQDataset::AddModifiedField(Sys::TField& Field) {
  if (std::find(FModifiedFields.begin(), FModifiedFields.end(), &Field) == FModifiedFields.end())
    FModifiedFields.push_back(&Field);
}

std::unique_ptr<Sys::TStream> TBaseQDataset::CreateBlobStream(Sys::TField& Field, Sys::TBlobStreamMode Mode) {
  return std::make_unique<TQBlobStream>(Field, Mode);
}

// Loads nothing by itself, so DoLoadBlob would store an empty, loaded blob. A descendant that uses
// lazy blobs has to fill the stream here.
void TBaseQDataset::LoadLazyBlob(Sys::TStream&, Sys::TField&) {}

void TBaseQDataset::DoLoadBlob(TQRecordBuffer& Buffer, Sys::TField& Field) {
  Sys::TMemoryStream Stream;
  LoadLazyBlob(Stream, Field);
  StreamToBlobBuffer(Stream, *BlobOf(Buffer, Field));
}

// --- Editing

void TBaseQDataset::SaveOldValueBuffer() {
  // A full copy with its own blob contents, so later edits of the active record do not alter the
  // old values.
  TQRecordBuffer* Active = GetActiveRecBuf();
  if (FOldValueBuffer == nullptr || Active == nullptr) return;
  CopyRecord(Active->Record, FOldValueBuffer->Record);
}

void TBaseQDataset::InternalEdit() {
  FModifiedFields.clear();
  SaveOldValueBuffer();
}

void TBaseQDataset::DoOnNewRecord() {
  FModifiedFields.clear();
  SaveOldValueBuffer();
  for (std::int32_t I = 0; I < FieldCount(); ++I) {
    Sys::TField& Field = Fields(I);
    // Setting the value runs through SetFieldData, which lists the field as modified; that is how
    // a default gets into the stored row on posting. The list is cleared before this loop for the
    // same reason.
    if (!Field.DefaultExpression().empty() && Field.DataType() != Sys::ftLargeint)
      Field.SetValue(Sys::Variant(Field.DefaultExpression()));
  }
  Sys::TDataSet::DoOnNewRecord();
}

void TBaseQDataset::DoBeforeDelete() {
  SaveOldValueBuffer();
  Sys::TDataSet::DoBeforeDelete();
}

void TBaseQDataset::DataEvent(Sys::TDataEvent Event, std::intptr_t Info) {
  // Movement of the parent is answered by ParentChanged and is not passed on to the inherited
  // handler.
  if (Event == Sys::TDataEvent::deParentScroll) {
    if (Active()) ParentChanged();
    return;
  }
  // The list belongs to one edit and is dropped when the state leaves edit or insert, so posting
  // has to use it before the state changes.
  if (Event == Sys::TDataEvent::deUpdateState && State() != Sys::TDataSetState::dsEdit &&
      State() != Sys::TDataSetState::dsInsert)
    FModifiedFields.clear();
  Sys::TDataSet::DataEvent(Event, Info);
}

// Copies just the data fields changed in this edit. For an insert the target is a blank record, so
// untouched fields stay null there.
void TBaseQDataset::UpdateMemoryData(TRecordData& Target) {
  const TRecordData& Source = static_cast<TQRecordBuffer*>(ActiveBuffer())->Record;
  for (Sys::TField* Field : FModifiedFields) {
    if (Field->FieldKind() != Sys::TFieldKind::fkData) continue;
    const std::size_t Index = static_cast<std::size_t>(Field->Index());
    Target.Data[Index] = Source.Data[Index];
    Target.Nulls[Index] = Source.Nulls[Index];
    if (Field->IsBlob()) {
      const std::size_t Blob = static_cast<std::size_t>(FBlobFieldIndex[Index]);
      CopyBlob(Source.Blobs[Blob], Target.Blobs[Blob]);
      Target.Blobs[Blob].Loaded = true;
    }
  }
}

void TBaseQDataset::InternalPost() {
  for (std::int32_t I = 0; I < FieldCount(); ++I) {
    Sys::TField& Field = Fields(I);
    if (Field.Required() && !Field.ReadOnly() && Field.FieldKind() == Sys::TFieldKind::fkData && Field.IsNull())
      throw Sys::EDatabaseError(Sys::Format("Field '%s' must have a value", Field.DisplayName()));
  }
  UpdateCursorPos();
  TQRecordBuffer& Buffer = RecBuf(ActiveBuffer());
  if (State() == Sys::TDataSetState::dsEdit) {
    // The hook comes before the change in memory: if it throws, the stored row keeps its old
    // values and the edit can go on.
    DoRecordUpdate(Buffer.Index);
    UpdateMemoryData(Row(Buffer.Index));
    return;
  }
  // A record inserted at the start gets index 0, one appended gets -1 for "at the end", and
  // another takes the index in its buffer.
  std::int32_t Index = Buffer.BookmarkFlag == Sys::TBookmarkFlag::bfBOF   ? 0
                       : Buffer.BookmarkFlag == Sys::TBookmarkFlag::bfEOF ? -1
                                                                          : Buffer.Index;
  DoRecordInsert(Index);
  auto Record = std::make_unique<TRecordData>(NewRecordData());
  UpdateMemoryData(*Record);
  if (Index == -1) {
    // The rows not yet fetched are read first, since otherwise they would be added behind the new
    // row and it would not be the last.
    FetchAllRecords();
    Index = static_cast<std::int32_t>(FMemData.size());
    FMemData.push_back(std::move(Record));
  } else {
    Index = std::clamp(Index, 0, static_cast<std::int32_t>(FMemData.size()));
    FMemData.insert(FMemData.begin() + Index, std::move(Record));
  }
  SetCurrent(Index);
}

void TBaseQDataset::InternalDelete() {
  const std::int32_t Index = RecBuf(ActiveBuffer()).Index;
  if (Index < 0) return;
  (void)Row(Index);  // a freed row cannot be deleted
  // Runs before the row is removed, so a hook that throws leaves it in the list.
  DoRecordDelete(Index);
  FMemData.erase(FMemData.begin() + Index);
  // Deleting the last of 5 rows at index 4 moves the cursor to 3; deleting the sole row gives -1.
  if (FCurrent >= static_cast<std::int32_t>(FMemData.size())) FCurrent = static_cast<std::int32_t>(FMemData.size()) - 1;
}

// Drops the rows and closes the provider, so the next read opens it again from the first row with
// the parameters then in FParams.
void TBaseQDataset::InternalRefresh() {
  FreeAllRows();
  if (FProvider != nullptr) FProvider->Close();
  StartFetching();
}

// The default hooks just call the event; the index is for descendants that write to the database
// themselves. An exception from a hook stops the post or delete that called it.
void TBaseQDataset::DoRecordDelete(std::int32_t) {
  if (FOnRecordDelete) FOnRecordDelete(this);
}

void TBaseQDataset::DoRecordInsert(std::int32_t) {
  if (FOnRecordInsert) FOnRecordInsert(this);
}

void TBaseQDataset::DoRecordUpdate(std::int32_t) {
  if (FOnRecordUpdate) FOnRecordUpdate(this);
}

void TBaseQDataset::SetFiltered(bool Value) {
  if (Value == Filtered()) return;
  Sys::TDataSet::SetFiltered(Value);
  if (!Active()) return;
  // The current row may fail the new filter, so the dataset goes to the first row that passes;
  // when the filter is switched off, the rows are read afresh.
  if (Value)
    First();
  else
    Refresh();
}

void TBaseQDataset::InternalHandleException() {
  if (const Sys::TExceptionHandler& Handler = Sys::ApplicationExceptionHandler()) Handler(std::current_exception());
}

// --- Searching

bool TBaseQDataset::MatchRecord(const std::vector<Sys::TField*>& Fields, const Sys::Variant& KeyValues,
                                Sys::TLocateOptions Options) {
  auto MatchField = [&](Sys::TField& Field, const Sys::Variant& Key) {
    const Sys::Variant Value = Field.Value();
    if (!IsTextType(Field.DataType())) return Value == Key;
    std::string Text = Sys::VarToStr(Value);
    const std::string KeyText = Sys::VarToStr(Key);
    // A text is cut to the key's length before the comparison: "Smith" cut to two characters
    // equals the key "Sm". A text shorter than the key is left as it is and does not match.
    if (Options.Contains(Sys::TLocateOption::loPartialKey) && Text.size() > KeyText.size()) Text.resize(KeyText.size());
    return Options.Contains(Sys::TLocateOption::loCaseInsensitive) ? Sys::SameText(Text, KeyText) : Text == KeyText;
  };
  // One field is compared with the value itself; several need an array with one element per field,
  // read from its own lower bound.
  if (Fields.size() == 1) return MatchField(*Fields[0], KeyValues);
  if (!KeyValues.IsArray() || KeyValues.ElementCount() != static_cast<int>(Fields.size()))
    throw Sys::EDatabaseError("The key values do not match the key fields");
  for (std::size_t I = 0; I < Fields.size(); ++I)
    if (!MatchField(*Fields[I], KeyValues.GetElement(KeyValues.LowBound() + static_cast<int>(I)))) return false;
  return true;
}

// Reads the rows from the first one through GetRecord, so a filter in force applies here too, and
// leaves the match in TempBuffer. Rows not fetched yet are fetched along the way.
bool TBaseQDataset::LocateRecord(std::string_view KeyFields, const Sys::Variant& KeyValues, Sys::TLocateOptions Options,
                                 bool SyncCursor) {
  CheckBrowseMode();
  CursorPosChanged();
  const std::vector<Sys::TField*> Keys = GetFieldList(KeyFields);
  const std::int32_t Saved = FCurrent;
  // This state makes the fields read from FFilterBuffer, here the temporary buffer, so the active
  // record is not disturbed by the search.
  const Sys::TDataSetState SavedState = SetTempState(Sys::TDataSetState::dsFilter);
  bool Found = false;
  try {
    FFilterBuffer = static_cast<TQRecordBuffer*>(TempBuffer());
    FCurrent = -1;
    while (GetRecord(TempBuffer(), Sys::TGetMode::gmNext, false) == Sys::TGetResult::grOK) {
      FFilterBuffer = static_cast<TQRecordBuffer*>(TempBuffer());
      if (MatchRecord(Keys, KeyValues, Options)) {
        Found = true;
        break;
      }
    }
  } catch (...) {
    FCurrent = Saved;
    RestoreState(SavedState);
    throw;
  }
  // The cursor stays on the match just for a caller that will resync to it; otherwise it goes back
  // to where it was.
  if (!Found || !SyncCursor) FCurrent = Saved;
  RestoreState(SavedState);
  return Found;
}

bool TBaseQDataset::Locate(std::string_view KeyFields, const Sys::Variant& KeyValues, Sys::TLocateOptions Options) {
  DoBeforeScroll();
  const bool Found = LocateRecord(KeyFields, KeyValues, Options, true);
  if (Found) {
    Resync();
    DoAfterScroll();
  }
  return Found;
}

Sys::Variant TBaseQDataset::Lookup(std::string_view KeyFields, const Sys::Variant& KeyValues,
                                   std::string_view ResultFields) {
  Sys::Variant Result;
  if (!LocateRecord(KeyFields, KeyValues, {}, false)) return Result;
  const Sys::TDataSetState Saved = SetTempState(Sys::TDataSetState::dsFilter);
  // LocateRecord left the found row in the temporary buffer, and the wanted fields are read from
  // there without moving the dataset.
  FFilterBuffer = static_cast<TQRecordBuffer*>(TempBuffer());
  try {
    const std::vector<Sys::TField*> Wanted = GetFieldList(ResultFields);
    // One result field gives its plain value, several give an array from 0 in the order of the
    // list.
    if (Wanted.size() == 1) {
      Result = Wanted[0]->Value();
    } else {
      Result = Sys::Variant::CreateArray(0, static_cast<int>(Wanted.size()) - 1, Sys::varVariant);
      for (std::size_t I = 0; I < Wanted.size(); ++I) Result.PutElement(static_cast<int>(I), Wanted[I]->Value());
    }
  } catch (...) {
    RestoreState(Saved);
    throw;
  }
  RestoreState(Saved);
  return Result;
}

// --- The provider side

std::int32_t TBaseQDataset::PSExecuteStatement(std::string_view SQL, const Sys::TParams* Params) {
  if (FDatabase == nullptr) throw Sys::Exception("Database property not set.");
  return FDatabase->ExecSQL(SQL, Params);
}

std::int32_t TBaseQDataset::PSExecuteStatement(std::string_view SQL, const Sys::TParams* Params,
                                               std::unique_ptr<Sys::TDataSet>& ResultSet) {
  auto Query = std::make_unique<TQDataset>();
  Query->SetDatabase(FDatabase);
  Query->SetSQL(SQL);
  if (Params != nullptr) {
    for (std::int32_t I = 0; I < Query->Params().Count(); ++I) {
      Sys::TParam& Param = Query->Params()[I];
      if (const Sys::TParam* Given = Params->FindParam(Param.Name())) Param = *Given;
    }
  }
  Query->Open();
  // Counting reads the query to its end, so the caller gets the complete rows. ResultSet is
  // assigned afterwards and keeps its former content if something throws.
  const std::int32_t Count = Query->RecordCount();
  ResultSet = std::move(Query);
  return Count;
}

void TBaseQDataset::PSSetCommandText(std::string_view Text) {
  if (!Text.empty()) SetSQL(Text);
}

std::string TBaseQDataset::PSGetKeyFields() {
  std::string Keys;
  for (std::int32_t I = 0; I < FieldCount(); ++I) {
    if (!Fields(I).ProviderFlags().Contains(Sys::TProviderFlag::pfInKey)) continue;
    if (!Keys.empty()) Keys += ';';
    Keys += Fields(I).FieldName();
  }
  return Keys;
}

std::string TBaseQDataset::PSGetOldValueCondition(const Sys::TField& Field, const std::string& Column,
                                                  const Sys::Variant& Old, const std::string& ParamName,
                                                  Sys::TParams& Params) {
  // The dialect is asked for just with date and time fields; other fields, and dialects other than
  // these two, use the inherited condition.
  const std::string Dialect = FDatabase != nullptr && IsStampType(Field.DataType()) ? FDatabase->SqlDialect() : "";
  const bool PostgreSQL = Sys::SameText(Dialect, "PostgreSQL"), SQLite = Sys::SameText(Dialect, "SQLite");
  if (!PostgreSQL && !SQLite) return IProviderSupport::PSGetOldValueCondition(Field, Column, Old, ParamName, Params);
  const double Serial = Old.AsDateTime().Value;
  if (PostgreSQL) {
    const TStampForm Form = Field.DataType() == Sys::ftDate   ? TStampForm::Date
                            : Field.DataType() == Sys::ftTime ? TStampForm::Time
                                                              : TStampForm::DateTime;
    // A slack of 0 suffices here because the database keeps whole microseconds, and the window
    // already covers what the double cannot tell apart.
    return WindowCondition(Column, SerialWindow(Serial, 1000000, 0, Form), 1000000, Form, ParamName, Params);
  }
  // A serial without a day (a time alone, or 1899-12-30) was read from a text that SQLite
  // may date differently (2000-01-01 for a time alone): its time of day is compared.
  const TStampForm Form =
      Field.DataType() == Sys::ftTime || (Serial >= 0 && Serial < 1) ? TStampForm::Time : TStampForm::DateTime;
  // The text and the number forms need parameters of their own: P gives P_TEXT, and P_TEXT_HIGH if
  // the window has two ends, while P itself holds the serial.
  const std::string TextName = Sys::UniqueParamName(Params, ParamName + "_TEXT");
  const std::string TextCondition = WindowCondition(
      Sys::Format("strftime('%s', %s)", Form == TStampForm::Time ? "%H:%M:%f" : "%Y-%m-%d %H:%M:%f", Column),
      SerialWindow(Serial, 1000, 1, Form), 1000, Form, TextName, Params);
  Params.CreateParam(Field.DataType(), ParamName).SetValue(Old);
  // The choice is made for each row, as one SQLite column may hold texts in some rows and numbers
  // in others.
  return Sys::Format("(CASE WHEN typeof(%s) = 'text' THEN %s ELSE %s = :%s END)", Column, TextCondition, Column,
                     ParamName);
}

std::string TBaseQDataset::PSGetTableName() { return Sys::GetTableNameFromSQL(FSQL); }

void TBaseQDataset::PSSetParams(const Sys::TParams& AParams) {
  // An empty list leaves the present parameters as they are, and passing the dataset's own list
  // skips an assignment to itself. The dataset closes in either case, so the next opening uses the
  // new values.
  if (AParams.Count() > 0 && &AParams != &FParams) FParams.Assign(AParams);
  Close();
}

bool TBaseQDataset::PSInTransaction() { return FDatabase != nullptr && FDatabase->InTransaction(); }

void TBaseQDataset::PSStartTransaction() {
  if (FDatabase != nullptr) FDatabase->BeginTransaction();
}

void TBaseQDataset::PSEndTransaction(bool Commit) {
  // Ending without an open transaction does nothing, so a caller need not track whether one was
  // started.
  if (FDatabase == nullptr || !FDatabase->InTransaction()) return;
  if (Commit)
    FDatabase->Commit();
  else
    FDatabase->Rollback();
}

void TBaseQDataset::PSReset() {
  if (!Active()) return;
  // A dataset away from its start goes back to the first row and keeps what was fetched; one
  // already there runs its query again.
  if (!Bof()) {
    First();
    return;
  }
  Close();
  Open();
}

bool TBaseQDataset::PSUpdateRecord(Sys::TUpdateKind UpdateKind, Sys::TDataSet&) {
  const Sys::TNotifyEvent* Handler = nullptr;
  switch (UpdateKind) {
    case Sys::TUpdateKind::ukModify: Handler = &FOnRecordUpdate; break;
    case Sys::TUpdateKind::ukInsert: Handler = &FOnRecordInsert; break;
    case Sys::TUpdateKind::ukDelete: Handler = &FOnRecordDelete; break;
  }
  // False means that no event is assigned and the update is still to be done; true means that a
  // handler has taken it over.
  if (Handler == nullptr || !*Handler) return false;
  (*Handler)(this);
  return true;
}

}  // namespace Dalvet
