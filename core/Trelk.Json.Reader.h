// Streaming JSON reader: UTF-8 or UTF-16 text from a byte stream, pulled one token at a
// time. Nothing is built in memory beyond the token being read. Writing lives in
// Trelk.Json.Writer, documents in memory in Trelk.Json.Classes.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/Sys.Exceptions.h"
#include "platform/Sys.Streams.h"

namespace Trelk {

// What TJsonReader::Peek reports. (The end of the document is spelled Eof: EOF is a
// macro of the C library.)
enum class TJsonToken : std::uint8_t {
  BeginObject,
  EndObject,
  BeginArray,
  EndArray,
  Name,     // a member name: a quoted string followed by ":"
  Boolean,  // true or false
  Null,
  Text,  // a quoted string value
  Number,
  Eof,  // end of the document
};

// Decodes the bytes of a stream block by block into a buffer of UTF-8 text. The
// encoding is detected from the first two bytes: a zero first byte means UTF-16
// big-endian, a zero second byte UTF-16 little-endian, anything else UTF-8. UTF-8 is
// passed on as it is (held back at a block end only while a sequence is incomplete);
// UTF-16 is transcoded, with a surrogate pair split between two blocks joined again and
// unpaired surrogates read as U+FFFD. No byte-order mark is recognised.
//
// The decoded text is always followed by a zero byte, so scans stop at the end of the
// buffer without a bounds check and only then ask whether the zero is real text.
// Borrows the stream, which must outlive the reader; one thread at a time.
class TJsonStreamReader {
 public:
  SYS_DECLARE_EXCEPTION_MSG(EInvalidJsonInput, Sys::Exception, "Invalid JSON Input");
  SYS_DECLARE_EXCEPTION_MSG(EInternalError, Sys::Exception, "JSON stream reader internal error");
  SYS_DECLARE_EXCEPTION_MSG(EEndOfInputReached, Sys::Exception, "End of JSON input reached.");

  // Bytes read from the stream per block.
  static constexpr std::size_t BlockSize = 4192;
  // Room behind the decoded text for the scans' loads of up to 32 bytes.
  static constexpr std::size_t ScanSlack = 32;

  explicit TJsonStreamReader(Sys::TStream& AStream);
  TJsonStreamReader(const TJsonStreamReader&) = delete;
  TJsonStreamReader& operator=(const TJsonStreamReader&) = delete;

  // The next character, consumed; EEndOfInputReached at the end of the input.
  char NextChar() {
    if (FCur == FEnd && !FillBuffer()) throw EEndOfInputReached();
    return *FCur++;
  }
  // The next character, not consumed; EEndOfInputReached at the end of the input.
  char PeekChar() {
    if (FCur == FEnd && !FillBuffer()) throw EEndOfInputReached();
    return *FCur;
  }
  // Skips Count characters known to be in the buffer (after PeekChar or a scan).
  void MoveNext(std::size_t Count = 1) noexcept { FCur += Count; }
  // True when the input is used up; refills the buffer when it is.
  [[nodiscard]] bool Eof() { return FCur == FEnd && !FillBuffer(); }
  // Characters left in the buffer, after one refill when none were.
  [[nodiscard]] std::size_t CharsInBuffer() {
    if (FCur == FEnd) FillBuffer();
    return static_cast<std::size_t>(FEnd - FCur);
  }

  [[nodiscard]] bool UsingUTF16() const noexcept { return FUsingUTF16; }
  [[nodiscard]] bool BigEndian() const noexcept { return FBigEndian; }

 private:
  friend class TJsonReader;  // scans the buffer directly

  void DetectEncoding();
  // Decodes the next block once the buffer is used up. False when nothing is left.
  bool FillBuffer();
  // Reads up to Count bytes, going on after short reads until the stream reports its
  // end; sets FEofReached when fewer than Count arrive.
  std::size_t ReadBlock(std::uint8_t* Target, std::size_t Count);
  void FillUtf8();
  void FillUtf16();

  Sys::TStream& FStream;  // borrowed
  bool FUsingUTF16 = false;
  bool FBigEndian = false;
  bool FEofReached = false;
  // Decoded text: [FCur, FEnd) is still to be read, *FEnd is always 0.
  std::unique_ptr<char[]> FBuffer;
  char* FCur = nullptr;
  char* FEnd = nullptr;
  // Undecoded bytes: the head of the input read by detection, or the tail of a block held
  // back for the next (an incomplete UTF-8 sequence, an odd byte, a high surrogate).
  std::array<std::uint8_t, 4> FHeld{};
  std::size_t FHeldLen = 0;
  std::unique_ptr<std::uint8_t[]> FBytes;  // UTF-16 input only: one raw block
};

// Pull parser over a TJsonStreamReader. Peek tells what comes next; the typed reads
// consume one token; SkipValue consumes a whole value. At most 255 arrays and objects
// may be open at once. Borrows the stream; one thread at a time; after a syntax error
// the reader is not used further.
//
//   TJsonReader R(Stream);
//   R.ReadBeginObject();
//   while (R.HasNext()) {
//     const std::string Name = R.ReadName();
//     if (Name == "id") Id = R.ReadInt64(); else R.SkipValue();
//   }
//   R.ReadEndObject();
class TJsonReader {
 public:
  // The peeked state; the names are the texts of EInvalidStateException.
  enum class TJsonState : std::uint8_t {
    None,  // nothing peeked yet
    BeginObject,
    EndObject,
    BeginArray,
    EndArray,
    True,
    False,
    Null,
    DoubleQuoted,      // opening quote of a string value consumed, contents not yet read
    Buffered,          // a value held as text in FPeekedString
    DoubleQuotedName,  // opening quote of a member name consumed
    Int64,             // an integer that fits 64 bits, in FPeekedInt64
    Number,            // any other number, its text in FPeekedNumberText
    Eof,
  };
  // One entry of the scope stack; TJsonWriter keeps the same values.
  enum class TJsonScope : std::uint8_t {
    EmptyDocument,
    EmptyArray,
    EmptyObject,
    NonEmptyDocument,
    NonEmptyArray,
    NonEmptyObject,
    DanglingName,  // a member name has been read, its ":" and value not yet
  };

  SYS_DECLARE_EXCEPTION_MSG(EInvalidStateException, Sys::Exception,
                            "Invalid Json parser state. Expected: %s. Actual: %s");
  SYS_DECLARE_EXCEPTION_MSG(EUnterminatedArray, Sys::Exception, "Unterminated array");
  SYS_DECLARE_EXCEPTION_MSG(EUnterminatedObject, Sys::Exception, "Unterminated object");
  SYS_DECLARE_EXCEPTION_MSG(ENameExpected, Sys::Exception, "Name expected");
  SYS_DECLARE_EXCEPTION_MSG(EColonExpected, Sys::Exception, "Colon expected");
  SYS_DECLARE_EXCEPTION_MSG(EMultipleRootNotAllowed, Sys::Exception, "Multiple root values not allowed");
  SYS_DECLARE_EXCEPTION_MSG(EExpectedValue, Sys::Exception, "Value expected but invalid character found");
  SYS_DECLARE_EXCEPTION_MSG(ETooManyDepthLevels, Sys::Exception, "Maximum level of nested structured reached.");
  SYS_DECLARE_EXCEPTION_MSG(EInvalidEscaped, Sys::Exception, "Invalid escaped sequence");

  // Scope entries, the document scope included: 255 arrays and objects open at most.
  static constexpr int MaxDepth = 256;
  // Characters a number token may hold.
  static constexpr int MaxNumberLength = 254;

  // Detects the encoding at once: a stream of exactly one byte raises EInvalidJsonInput.
  explicit TJsonReader(Sys::TStream& AStream);
  TJsonReader(const TJsonReader&) = delete;
  TJsonReader& operator=(const TJsonReader&) = delete;

  void ReadBeginArray();
  void ReadEndArray();
  void ReadBeginObject();
  void ReadEndObject();
  [[nodiscard]] std::string ReadName();
  // A string value, or the text of a number token (integers in their decimal form,
  // other numbers exactly as written), or the text of a buffered value.
  [[nodiscard]] std::string ReadString();
  // ReadName and ReadString into a caller's string, reusing its capacity.
  void ReadName(std::string& Value);
  void ReadString(std::string& Value);
  [[nodiscard]] bool ReadBoolean();
  // Numbers, and strings holding numbers. A text that is no number raises
  // Sys::EConvertError and stays buffered, so ReadString returns it afterwards.
  [[nodiscard]] double ReadDouble();
  // As ReadDouble; a value that is not integral or out of range raises
  // EInvalidStateException (expected Int64) and stays buffered as text.
  [[nodiscard]] std::int64_t ReadInt64();
  [[nodiscard]] std::int32_t ReadInteger();
  // Skips the next value with everything nested in it; when a member name is next, just
  // the name.
  void SkipValue();
  void ReadNull();
  // False when the next token closes the current array or object; True otherwise, at the
  // end of the document too.
  [[nodiscard]] bool HasNext() {
    const TJsonState State = NextPeek();
    return State != TJsonState::EndObject && State != TJsonState::EndArray;
  }
  [[nodiscard]] TJsonToken Peek() { return TokenOf(NextPeek()); }
  [[nodiscard]] bool IsNull() { return Peek() == TJsonToken::Null; }
  [[nodiscard]] bool Eof() { return Peek() == TJsonToken::Eof; }
  // The next token is a number that is no 64-bit integer literal.
  [[nodiscard]] bool IsFloat() { return NextPeek() == TJsonState::Number; }
  [[nodiscard]] bool IsInt64() { return NextPeek() == TJsonState::Int64; }

  [[nodiscard]] static const char* StateName(TJsonState State) noexcept;
  // The token kind Peek reports for a peeked state.
  [[nodiscard]] static constexpr TJsonToken TokenOf(TJsonState State) noexcept {
    switch (State) {
      case TJsonState::BeginObject: return TJsonToken::BeginObject;
      case TJsonState::EndObject: return TJsonToken::EndObject;
      case TJsonState::BeginArray: return TJsonToken::BeginArray;
      case TJsonState::EndArray: return TJsonToken::EndArray;
      case TJsonState::True:
      case TJsonState::False: return TJsonToken::Boolean;
      case TJsonState::Null: return TJsonToken::Null;
      case TJsonState::DoubleQuoted:
      case TJsonState::Buffered: return TJsonToken::Text;
      case TJsonState::DoubleQuotedName: return TJsonToken::Name;
      case TJsonState::Int64:
      case TJsonState::Number: return TJsonToken::Number;
      case TJsonState::None:  // never seen here: a peek is made first
      case TJsonState::Eof: break;
    }
    return TJsonToken::Eof;
  }

 private:
  TJsonState NextPeek() { return FPeeked != TJsonState::None ? FPeeked : DoPeek(); }
  TJsonState DoPeek();
  TJsonState PeekValue(TJsonScope Top);
  TJsonState PeekKeyword();
  TJsonState PeekNumber();
  TJsonState PeekNumberSlow();
  // The gap a whitespace skip is in: before a separator (a comma, a colon or a closing
  // bracket) or before a token (a value or a name).
  enum class TGap : std::uint8_t { Separator, Token };
  char NextNonWhitespace(TGap Gap);
  char NextNonWhitespaceSlow(std::uint8_t& Indent);
  bool SkipWhitespaceUntilEnd();
  void PushScope(TJsonScope Scope);
  void PopScope() noexcept { --FStackSize; }
  void CheckState(TJsonState Expected);
  void ReadOpening(TJsonState Expected, TJsonScope Scope);
  void ReadClosing(TJsonState Expected);
  [[noreturn]] void RaiseState(TJsonState Expected) const;
  void ReadQuoted(std::string& Value);
  void SkipQuoted();
  // Decodes the escape after a backslash into Value; a \u escape of a high surrogate
  // is kept in PendingHigh until the next code unit shows whether it pairs.
  void ReadEscaped(std::string& Value, char16_t& PendingHigh);
  // Moves the number text of an Int64 or Number token, or a string value, into
  // FPeekedString and makes the state Buffered.
  void BufferValue();
  double ReadBufferedDouble();
  // ReadInt64 and ReadInteger: an integral value within [Min, Max].
  std::int64_t ReadIntegral(std::int64_t Min, std::int64_t Max);
  // The value of a Number token; false when it does not fit a double.
  bool TryPeekedDouble(double& Value) const noexcept;
  bool TryReadBufferedIntegral(double& Value);

  TJsonStreamReader FReader;
  std::array<TJsonScope, MaxDepth> FStack{};
  std::int32_t FStackSize = 0;
  TJsonState FPeeked = TJsonState::None;
  // Per depth and kind of gap, the whitespace bytes of the last gap that had some (up to
  // 31): the guess NextNonWhitespaceSlow tries first.
  std::array<std::uint8_t, 2 * MaxDepth> FIndents{};
  std::int64_t FPeekedInt64 = 0;
  // A Number token: its text, in the stream reader's buffer or, when it straddled two
  // blocks, in FPeekedNumber; and its significant digits when at most 19.
  struct TJsonDecimal {
    std::uint64_t Significand = 0;  // value = Significand * 10^Scale
    std::int32_t Scale = 0;
    bool Negative = false;
    bool Exact = false;  // Significand holds every significant digit
  };
  const char* FPeekedNumberText = nullptr;
  std::int32_t FPeekedNumberLen = 0;
  TJsonDecimal FPeekedDecimal;
  std::array<char, MaxNumberLength + 1> FPeekedNumber{};
  std::string FPeekedString;  // the text of a Buffered value
};

}  // namespace Trelk
