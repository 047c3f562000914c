/*
 * Feeds JSON bytes to TJsonReader through in-memory streams and compares tokens, values and errors
 * with what is expected. Many tests go through Dump, which lets Peek choose the next read and
 * joins one word per token, so the order of the tokens and the point of failure show in a single
 * string. Others call the typed reads directly and look at what a failed read leaves behind.
 * TRandomDocument writes a document and its expected trace side by side. Several inputs are sized
 * from TJsonStreamReader::BlockSize, so that characters, keywords and numbers fall across the
 * reader's block boundaries.
 */
#include "core/Trelk.Json.Reader.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "platform/Sys.Streams.h"
#include "platform/Sys.Text.h"

namespace {

using Trelk::TJsonReader;
using Trelk::TJsonStreamReader;
using Trelk::TJsonToken;

// Walks a whole document and writes one word per token: "[", "]", "{", "}", "N:name",
// "B:true", "null", "S:text", "I:12" (64-bit integer), "F:1.5" (other numbers, as
// written), "EOF". A failure ends the trace with the exception's class name.
std::string Dump(TJsonReader& R) {
  std::string Out;
  const auto Add = [&](const std::string& Word) { Out += (Out.empty() ? "" : " ") + Word; };
  try {
    for (;;) {
      // Each pass consumes the one token that Peek announced, and the loop ends at Eof or with an
      // exception. Peek stands inside the try block too, so an error found while looking ahead
      // ends the trace in the same way as one found while reading.
      switch (R.Peek()) {
        case TJsonToken::BeginArray:
          R.ReadBeginArray();
          Add("[");
          break;
        case TJsonToken::EndArray:
          R.ReadEndArray();
          Add("]");
          break;
        case TJsonToken::BeginObject:
          R.ReadBeginObject();
          Add("{");
          break;
        case TJsonToken::EndObject:
          R.ReadEndObject();
          Add("}");
          break;
        case TJsonToken::Name: Add("N:" + R.ReadName()); break;
        case TJsonToken::Boolean: Add(R.ReadBoolean() ? "B:true" : "B:false"); break;
        case TJsonToken::Null:
          R.ReadNull();
          Add("null");
          break;
        case TJsonToken::Text: Add("S:" + R.ReadString()); break;
        case TJsonToken::Number: {
          // The kind has to be asked before ReadString, which consumes the number; afterwards
          // IsInt64 would speak of the next token.
          const std::string Kind = R.IsInt64() ? "I:" : "F:";
          Add(Kind + R.ReadString());
          break;
        }
        case TJsonToken::Eof: Add("EOF"); return Out;
      }
    }
  } catch (const Sys::Exception& E) {
    Add(std::string(E.ClassName()));
  }
  return Out;
}

std::string Dump(std::string_view Bytes) {
  Sys::TStringStream Stream(Bytes);
  // Covers the reader's constructor as well, which runs before the other Dump and its own try
  // block. The stream is declared first and so outlives the reader.
  try {
    TJsonReader R(Stream);
    return Dump(R);
  } catch (const Sys::Exception& E) {
    return std::string(E.ClassName());
  }
}

// Gives the UTF-16 bytes of a UTF-8 text without a byte-order mark, so the reader has to tell the
// byte order from the text itself. The euro sign, U+20AC, becomes AC 20 in little-endian and 20 AC
// in big-endian order.
std::string Utf16Bytes(std::string_view Utf8, bool BigEndian) {
  std::string Out;
  for (char16_t Unit : Sys::Utf8ToUtf16(Utf8)) {
    const char High = static_cast<char>(Unit >> 8), Low = static_cast<char>(Unit & 0xFF);
    Out += BigEndian ? std::string{High, Low} : std::string{Low, High};
  }
  return Out;
}

TEST(JsonReader, Grammar) {
  struct Case {
    const char* Why;
    std::string Input;
    std::string Expected;
  };
  // The words ahead of an exception name are tokens already handed out: "[1,]" still gives "[" and
  // "I:1" before it fails. Input that is wrong and input that merely stops fail differently, as
  // "[trie]" and "tr" show. Inputs with a zero byte carry an explicit length, since a plain
  // literal would be cut at the zero. In the malformed UTF-8 case each of the six bad bytes
  // becomes its own U+FFFD.
  const Case Cases[] = {
      {"zero bytes are an empty document", "", "EOF"},
      {"whitespace only needs a value", "  \r\n", "EEndOfInputReached"},
      {"one byte cannot be told apart", "7", "EInvalidJsonInput"},
      {"empty containers", "[{},[]]", "[ { } [ ] ] EOF"},
      {"members in order", R"({"a":1,"b":[true,false,null],"c":"x"})",
       "{ N:a I:1 N:b [ B:true B:false null ] N:c S:x } EOF"},
      {"all whitespace kinds", "\t[\f1\r,\n2 ]  ", "[ I:1 I:2 ] EOF"},
      {"comma before ]", "[1,]", "[ I:1 EExpectedValue"},
      {"comma before }", R"({"a":1,})", "{ N:a I:1 ENameExpected"},
      {"blank between elements", "[1 2]", "[ I:1 EUnterminatedArray"},
      {"array closed by }", "[1}", "[ I:1 EUnterminatedArray"},
      {"blank between members", R"({"a":1 "b":2})", "{ N:a I:1 EUnterminatedObject"},
      {"name without colon", R"({"a" 1})", "{ N:a EColonExpected"},
      {"unquoted name", "{a:1}", "{ ENameExpected"},
      {"two roots", "1 2", "I:1 EMultipleRootNotAllowed"},
      {"root after container", "[] x", "[ ] EMultipleRootNotAllowed"},
      {"keywords in any case", "[TRUE,fAlSe,Null]", "[ B:true B:false null ] EOF"},
      {"keyword followed by a letter", "[truex]", "[ EExpectedValue"},
      {"keyword followed by a digit", "nulll", "EExpectedValue"},
      {"misspelt keyword", "[trie]", "[ EExpectedValue"},
      {"input ends inside a keyword", "tr", "EEndOfInputReached"},
      {"keyword ends the input", "false", "B:false EOF"},
      {"keyword before a delimiter", "[null]", "[ null ] EOF"},
      {"leading zero", "01", "EExpectedValue"},
      {"minus zero is the integer 0", "-0", "I:0 EOF"},
      {"number text kept as written", "1.50e+3", "F:1.50e+3 EOF"},
      {"upper-case exponent", "[2E-2]", "[ F:2E-2 ] EOF"},
      {"plus sign", "+1", "EExpectedValue"},
      {"leading point", ".5", "EExpectedValue"},
      {"trailing point", "1.", "EExpectedValue"},
      {"lone minus", "[-]", "[ EExpectedValue"},
      {"exponent without digits", "1e+", "EExpectedValue"},
      {"number with a letter", "[12a]", "[ EExpectedValue"},
      {"largest Int64", "9223372036854775807", "I:9223372036854775807 EOF"},
      {"smallest Int64", "-9223372036854775808", "I:-9223372036854775808 EOF"},
      {"beyond Int64", "9223372036854775808", "F:9223372036854775808 EOF"},
      {"below Int64", "-9223372036854775809", "F:-9223372036854775809 EOF"},
      {"escapes", R"(["\"\\\/\b\f\n\r\t"])", "[ S:\"\\/\b\f\n\r\t ] EOF"},
      {"unknown escape stands for its letter", R"("\q")", "S:q EOF"},
      {"\\u escape to UTF-8", R"("\u00e9\u20AC")", "S:\xC3\xA9\xE2\x82\xAC EOF"},
      {"surrogate pair escapes", R"("\ud83d\uDE00")", "S:\xF0\x9F\x98\x80 EOF"},
      {"lone high surrogate escape", R"("\ud83dx")", "S:\xEF\xBF\xBDx EOF"},
      {"lone low surrogate escape", R"("\uDE00")", "S:\xEF\xBF\xBD EOF"},
      {"two high surrogates", R"("\ud83d\ud83d\ude00")", "S:\xEF\xBF\xBD\xF0\x9F\x98\x80 EOF"},
      {"\\u with two digits", R"("\u12")", "EInvalidEscaped"},
      {"\\u with a non-ASCII digit", "\"\\u12\xC3\xA9\"", "EInvalidEscaped"},
      {"backslash before a non-ASCII character", "\"\\\xC3\xA9\"", "S:\xC3\xA9 EOF"},
      {"raw line break and tab in a string", "\"a\r\n\tb\"", "S:a\r\n\tb EOF"},
      {"zero byte inside a string", std::string("\"a\0b\"", 5), std::string("S:a\0b EOF", 9)},
      {"zero byte outside a string", std::string("[ \0]", 4), "[ EExpectedValue"},
      {"unterminated string", "\"abc", "EEndOfInputReached"},
      {"unterminated escape", "\"ab\\", "EEndOfInputReached"},
      {"unterminated array", "[1,", "[ I:1 EEndOfInputReached"},
      {"byte-order mark is no value", "\xEF\xBB\xBF[]", "EExpectedValue"},
      {"malformed UTF-8 in a string", "\"a\xFF\xC0\xAF\xED\xA0\x80z\"",
       "S:a\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDz EOF"},
      {"truncated sequence at the end", "\"a\xE2\x82", "EEndOfInputReached"},
      {"truncated sequence before the quote", "\"a\xE2\x82\"", "S:a\xEF\xBF\xBD EOF"},
      {"non-ASCII outside a string", "[\xC3\xA9]", "[ EExpectedValue"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Why);
    EXPECT_EQ(Dump(C.Input), C.Expected);
  }
}

TEST(JsonReader, Utf16InBothByteOrdersReadsLikeUtf8) {
  // The long string moves the surrogate pairs across the block boundaries.
  for (std::size_t Shift = 0; Shift < 4; ++Shift) {
    const std::string Text = std::string(Shift, ' ') + R"({"k\u00e9y":["x)" + std::string(2090, 'a') +
                             "\xF0\x9F\x98\x80\xE2\x82\xAC" + std::string(2090, 'b') + R"(",-1.5,true]})";
    SCOPED_TRACE(Shift);
    // The UTF-8 trace serves as the reference for both byte orders. The check after it makes sure
    // that this trace is a real reading and not an error that all three would share; its 14 bytes
    // count the accented letter as two.
    const std::string Expected = Dump(Text);
    ASSERT_EQ(Expected.substr(0, 14), "{ N:k\xC3\xA9y [ S:x");
    EXPECT_EQ(Dump(Utf16Bytes(Text, false)), Expected);
    EXPECT_EQ(Dump(Utf16Bytes(Text, true)), Expected);
  }
  // The same digit as a single byte is refused in the Grammar test; the zero byte after it is what
  // marks it as UTF-16.
  EXPECT_EQ(Dump(std::string("7\0", 2)), "I:7 EOF");                          // little-endian, one unit
  EXPECT_EQ(Dump(std::string("\0[\0]\0", 5)), "[ ] EOF");                     // big-endian, odd last byte dropped
  // The bytes are 22 00, 00 D8 and 22 00: a quote, the high surrogate D800 and a quote. With no
  // low surrogate after it, it reads as U+FFFD.
  EXPECT_EQ(Dump(std::string("\"\0\x00\xD8\"\0", 6)), "S:\xEF\xBF\xBD EOF");  // lone surrogate
}

TEST(JsonReader, Utf8AcrossBlockBoundaries) {
  // Every split of a 4-byte character across the first block boundary, and a string of
  // several blocks.
  const std::string Emoji = "\xF0\x9F\x98\x80";
  for (std::size_t Split = 0; Split < 4; ++Split) {
    SCOPED_TRACE(Split);
    // The opening quote takes one byte, so the emoji starts at offset BlockSize - Split. Split 0
    // puts it whole into the second block; Split 3 leaves three of its bytes in the first and one
    // in the second.
    const std::string Body = std::string(TJsonStreamReader::BlockSize - 1 - Split, 'a') + Emoji +
                             std::string(3 * TJsonStreamReader::BlockSize, 'z');
    EXPECT_EQ(Dump("\"" + Body + "\""), "S:" + Body + " EOF");
  }
  // A long run of stray continuation bytes is no incomplete sequence: nothing waits for
  // a following block, and each byte reads as U+FFFD.
  const std::string Stray(2 * TJsonStreamReader::BlockSize, '\x80');
  std::string Replaced;
  // Each stray byte grows to the three bytes of U+FFFD, so the value is three times as long as its
  // source.
  for (std::size_t I = 0; I < Stray.size(); ++I) Replaced += "\xEF\xBF\xBD";
  EXPECT_EQ(Dump("[\"" + Stray + "\",1]"), "[ S:" + Replaced + " I:1 ] EOF");
}

TEST(JsonReader, EveryShortSequenceReadsAsTheDecoderReadsIt) {
  // Every lead byte with every second byte and a choice of third bytes, between plain
  // letters: well-formed sequences pass as they are, malformed ones read as U+FFFD as
  // the text decoder replaces them.
  std::string Json = "[";
  std::vector<std::string> Texts;
  // The third bytes are chosen around the range of continuation bytes: 0x80 and 0xBF are its ends,
  // 0x7F and 0xC0 the neighbours just outside, and 0x41 is a plain letter.
  for (int Lead = 0x80; Lead <= 0xFF; ++Lead)
    for (int Second = 1; Second <= 0xFF; ++Second)
      for (const int Third : {0x41, 0x7F, 0x80, 0xBF, 0xC0}) {
        // A raw quote would end the string and a backslash would start an escape, so the text
        // would no longer stand for itself.
        if (Second == '"' || Second == '\\') continue;
        const std::string Text{'a', static_cast<char>(Lead), static_cast<char>(Second), static_cast<char>(Third), 'b'};
        Json += (Texts.empty() ? "\"" : ",\"") + Text + "\"";
        Texts.push_back(Text);
      }
  Json += "]";
  Sys::TStringStream Stream(Json);
  TJsonReader R(Stream);
  R.ReadBeginArray();
  std::string Value;
  for (const std::string& Text : Texts) {
    R.ReadString(Value);
    // Going through unsigned char keeps the reported bytes between 0 and 255; where char is
    // signed, 0x80 would print as -128.
    ASSERT_EQ(Value, Sys::SanitizeUtf8(Text)) << "lead " << static_cast<int>(static_cast<unsigned char>(Text[1]))
                                              << ", second " << static_cast<int>(static_cast<unsigned char>(Text[2]));
  }
  R.ReadEndArray();
  EXPECT_TRUE(R.Eof());
}

// Writes a random document of several blocks with random gaps and string pieces, along
// with the trace Dump must give for it.
class TRandomDocument {
 public:
  explicit TRandomDocument(unsigned Seed) : FRandom(Seed) {
    // The first value may be a keyword or a short array, so attempts are thrown away, trace
    // included, until one fills four blocks. The generator is not seeded again between attempts;
    // doing so would repeat the same short document forever.
    while (FJson.size() < 4 * TJsonStreamReader::BlockSize) {
      FJson.clear();
      FTrace.clear();
      Value(0);
    }
    Gap(0);
    Word("EOF");
  }
  const std::string& Json() const { return FJson; }
  const std::string& Trace() const { return FTrace; }

 private:
  // Gives a number from 0 to N - 1. N must be above zero, as it is the divisor.
  int Below(int N) { return static_cast<int>(FRandom() % static_cast<unsigned>(N)); }
  void Word(const std::string& Text) { FTrace += (FTrace.empty() ? "" : " ") + Text; }
  // Mostly an indent of the depth, as a pretty-printer writes it; else nothing, one
  // blank, or a run of every kind of whitespace, short or beyond 32 bytes.
  void Gap(int Depth) {
    // Rolls 3, 4 and 5 all take the default branch, so half of the gaps are indents: at depth 3, a
    // line break and 12 spaces.
    switch (Below(6)) {
      case 0: break;
      case 1: FJson += ' '; break;
      case 2:
        for (int I = Below(40); I > 0; --I) FJson += " \t\r\n\f"[Below(5)];
        break;
      default: FJson += "\n" + std::string(static_cast<std::size_t>(4 * Depth), ' '); break;
    }
  }
  // Returns what the quoted text reads as.
  std::string Quoted() {
    static const std::pair<const char*, const char*> Pieces[] = {
        {"\\n", "\n"},
        {"\\/", "/"},
        {"\\\"", "\""},
        {"\\\\", "\\"},
        {"\\u00e9", "\xC3\xA9"},
        {"\\ud83d\\ude00", "\xF0\x9F\x98\x80"},
        {"\\ud83d", "\xEF\xBF\xBD"},
        {"\xC3\xA9", "\xC3\xA9"},
        {"\xE2\x82\xAC\xE6\x97\xA5", "\xE2\x82\xAC\xE6\x97\xA5"},
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"\xE2\x82", "\xEF\xBF\xBD"},
    };
    std::string Text;
    FJson += '"';
    for (int I = Below(6); I > 0; --I) {
      if (Below(2) == 0) {
        // Runs of 0 to 39 equal letters. An empty run is possible and puts two pieces side by
        // side.
        const std::string Plain(static_cast<std::size_t>(Below(40)), static_cast<char>('a' + Below(26)));
        FJson += Plain;
        Text += Plain;
      } else {
        const auto& [Written, Read] = Pieces[Below(std::size(Pieces))];
        FJson += Written;
        Text += Read;
      }
    }
    FJson += '"';
    return Text;
  }
  void Value(int Depth) {
    Gap(Depth);
    // Below depth 5 all seven kinds may come up; from there on the roll gives only 2 to 6, which
    // are strings, numbers and keywords. This ends the recursion, with containers nested at most
    // five deep.
    const int Kind = Depth < 5 ? Below(7) : 2 + Below(5);
    if (Kind < 2) {
      const bool Object = Kind == 0;
      FJson += Object ? '{' : '[';
      Word(Object ? "{" : "[");
      for (int I = Below(12); I > 0; --I) {
        if (Object) {
          Gap(Depth + 1);
          // Quoted appends the written form to the document and returns the read form for the
          // trace. Names may be empty or repeated; the trace lists them as they come.
          Word("N:" + Quoted());
          Gap(Depth + 1);
          FJson += ':';
          Value(Depth + 1);
        } else {
          Value(Depth + 1);
        }
        Gap(Depth + 1);
        if (I > 1) FJson += ',';
      }
      Gap(Depth);
      FJson += Object ? '}' : ']';
      Word(Object ? "}" : "]");
    } else if (Kind == 2 || Kind == 3) {
      Word("S:" + Quoted());
    } else if (Kind == 4) {
      // The generator gives 0 to 2^32 - 1, so the number lies between -2147483648 and 2147483647
      // and is expected as a 64-bit integer token. The subtraction is done in long long, where it
      // cannot overflow.
      const std::string Number = std::to_string(static_cast<long long>(FRandom()) - (1LL << 31));
      FJson += Number;
      Word("I:" + Number);
    } else {
      const char* const Keyword = Kind == 5 ? "true" : "null";
      FJson += Keyword;
      Word(Kind == 5 ? "B:true" : "null");
    }
  }

  std::mt19937 FRandom;
  std::string FJson, FTrace;
};

TEST(JsonReader, GapsAndStringPiecesAnywhereReadAsWritten) {
  // Gaps of every length, and escapes and sequences in strings, fall on block
  // boundaries and follow one another in every order; the indent the reader guesses
  // from the last gap at a depth is mostly right and sometimes wrong.
  for (unsigned Seed = 1; Seed <= 40; ++Seed) {
    const TRandomDocument Document(Seed);
    SCOPED_TRACE(Seed);
    // Stops at the first seed that fails, since each document and trace spans several blocks. The
    // seed in the trace message is enough to build that document again.
    ASSERT_EQ(Dump(Document.Json()), Document.Trace());
  }
}

TEST(JsonReader, KeywordsAndNumbersAcrossBlockBoundaries) {
  for (std::size_t Shift = 0; Shift < 6; ++Shift) {
    SCOPED_TRACE(Shift);
    // With the bracket, the keyword starts at offset BlockSize - 2 - Shift. Shift 0 cuts "false"
    // after "fa", Shift 3 puts the boundary right behind the keyword, and Shift 5 puts it between
    // the minus sign and the digits of the next number.
    const std::string Pad(TJsonStreamReader::BlockSize - 3 - Shift, ' ');
    EXPECT_EQ(Dump("[" + Pad + "false,-12.5e3,123456789]"), "[ B:false F:-12.5e3 I:123456789 ] EOF");
    EXPECT_EQ(Dump("[" + Pad + "fals"), "[ EEndOfInputReached");
  }
}

// Hands out one byte per read, as a slow socket may.
class TTrickleStream : public Sys::TStringStream {
 public:
  using TStringStream::TStringStream;
  std::int64_t Read(void* Buffer, std::int64_t Count) override {
    // A request for nothing stays one for nothing, and at the end of the data the base class's own
    // result is passed on.
    return TStringStream::Read(Buffer, Count > 0 ? 1 : 0);
  }
};

TEST(JsonReader, ShortReadsAreNotTheEnd) {
  // The very first read gives one byte as well. A reader that judged the encoding from that read
  // alone would be in the position of the one-byte document in the Grammar test, which is refused.
  TTrickleStream Stream(R"({"a":[1,"xyz"]})");
  TJsonReader R(Stream);
  EXPECT_EQ(Dump(R), "{ N:a [ I:1 S:xyz ] } EOF");
}

TEST(JsonReader, NumberLength) {
  // "1." and 252 digits make 254 characters, the longest number accepted here; one more digit is
  // refused, both before a delimiter and at the end of the input.
  const std::string Long254 = "1." + std::string(252, '5');
  EXPECT_EQ(Dump("[" + Long254 + "]"), "[ F:" + Long254 + " ] EOF");
  EXPECT_EQ(Dump(Long254), "F:" + Long254 + " EOF");
  EXPECT_EQ(Dump("[" + Long254 + "5]"), "[ EExpectedValue");
  EXPECT_EQ(Dump(Long254 + "5"), "EExpectedValue");
}

TEST(JsonReader, Nesting) {
  const auto Nested = [](int Depth) { return std::string(Depth, '[') + std::string(Depth, ']'); };
  std::string Expected;
  for (int I = 0; I < 255; ++I) Expected += "[ ";
  for (int I = 0; I < 255; ++I) Expected += "] ";
  EXPECT_EQ(Dump(Nested(255)), Expected + "EOF");
  // Each opened array adds the two characters "[ " to the trace, so cutting off 510 leaves what
  // follows the 255 accepted levels: the error at the 256th.
  EXPECT_EQ(Dump(Nested(256)).substr(255 * 2), "ETooManyDepthLevels");

  Sys::TStringStream Deep(Nested(256));
  TJsonReader R(Deep);
  // Skipping is held to the same depth limit as reading token by token.
  EXPECT_THROW(R.SkipValue(), TJsonReader::ETooManyDepthLevels);
}

// Runs one read on the first value of Json and reports its result or exception, then
// what ReadString returns afterwards.
TEST(JsonReader, EveryDigitCountReadsExactly) {
  // Digits are taken eight, then up to seven, at a time: every count of integer and
  // fraction digits, each digit value in every position.
  const std::string IntDigits = "98765432123456789123", FractionDigits = "01234567890987654321";
  for (std::size_t Int = 1; Int <= 20; ++Int) {
    for (std::size_t Fraction = 0; Fraction <= 20; ++Fraction) {
      std::string Number = IntDigits.substr(0, Int);
      if (Fraction > 0) Number += "." + FractionDigits.substr(0, Fraction);
      SCOPED_TRACE(Number);
      Sys::TStringStream Stream("[" + Number + "]");
      TJsonReader R(Stream);
      R.ReadBeginArray();
      // Any 18 digits fit an Int64. The first 19 of IntDigits, 9876543212345678912, already exceed
      // its largest value, 9223372036854775807, so longer numbers and those with a fraction are
      // compared as doubles.
      if (Fraction == 0 && Int <= 18) {
        EXPECT_EQ(R.ReadInt64(), std::stoll(Number));
      } else {
        double Expected = 0;
        std::from_chars(Number.data(), Number.data() + Number.size(), Expected);
        EXPECT_EQ(R.ReadDouble(), Expected);
      }
      // Succeeds only if the number was consumed to its last digit and the closing bracket is
      // next.
      R.ReadEndArray();
    }
  }
}

// A read that works gives just its value, such as "-42". After a failure the second part shows
// whether the token can still be read: 1.5 taken as an Int64 ends in "then 1.5", while a Boolean
// refuses ReadString too.
template <class F>
std::string TypedRead(const std::string& Json, F Read) {
  Sys::TStringStream Stream(Json);
  TJsonReader R(Stream);
  std::string Out;
  try {
    Out = Read(R);
  } catch (const Sys::Exception& E) {
    Out = std::string(E.ClassName()) + ": " + E.Message();
    try {
      Out += " | then " + R.ReadString();
    } catch (const Sys::Exception& Again) {
      Out += " | then " + std::string(Again.ClassName());
    }
  }
  return Out;
}

TEST(JsonReader, TypedNumberReads) {
  const auto Int64 = [](TJsonReader& R) { return std::to_string(R.ReadInt64()); };
  const auto Int32 = [](TJsonReader& R) { return std::to_string(R.ReadInteger()); };
  const auto Double = [](TJsonReader& R) { return std::to_string(R.ReadDouble()); };
  // The message for a number or quoted text that was converted but does not fit the integer asked
  // for. By then the reader holds the text as "Buffered", and ReadString can still fetch it.
  const std::string Int64Buffered =
      "EInvalidStateException: Invalid Json parser state. Expected: Int64. Actual: Buffered";
  struct Case {
    const char* Why;
    std::string Json;
    std::function<std::string(TJsonReader&)> Read;
    std::string Expected;
  };
  // The quoted 9007199254740993 is 2^53 + 1 and would lose its last digit on a way through double,
  // so integers in quotes are read as integers first. 1e300 needs a range check before the
  // conversion, because C++ leaves converting such a double to an integer undefined. 3000000000 is
  // an Int64 token already, hence the message that names Int64 on both sides. Overflow to infinity
  // is an error, while underflow gives zero.
  const Case Cases[] = {
      {"Int64 token", "-42", Int64, "-42"},
      {"integral float", "1.0", Int64, "1"},
      {"exponent", "1e3", Int64, "1000"},
      {"quoted integral float", "\"2.0\"", Int64, "2"},
      {"quoted integer keeps every digit", "\"9007199254740993\"", Int64, "9007199254740993"},
      {"fraction", "1.5", Int64, Int64Buffered + " | then 1.5"},
      {"beyond Int64", "9223372036854775808", Int64, Int64Buffered + " | then 9223372036854775808"},
      {"far beyond Int64 is range-checked", "1e300", Int64, Int64Buffered + " | then 1e300"},
      {"quoted text", "\"abc\"", Int64, "EConvertError: 'abc' is not a valid floating point value | then abc"},
      {"Int64 token beyond 32 bits", "3000000000", Int32,
       "EInvalidStateException: Invalid Json parser state. Expected: Int64. Actual: Int64 | then 3000000000"},
      {"integral float", "2.0", Int32, "2"},
      {"quoted integer", "\"12\"", Int32, "12"},
      {"smallest 32-bit integer as float", "-2147483648.0", Int32, "-2147483648"},
      {"float beyond 32 bits", "2147483648.0", Int32, Int64Buffered + " | then 2147483648.0"},
      {"quoted integer beyond 32 bits", "\"4294967296\"", Int32, Int64Buffered + " | then 4294967296"},
      {"Int64 token as double", " 7", Double, "7.000000"},
      {"quoted number", "\"-2.5e1\"", Double, "-25.000000"},
      {"overflowing number", "1e999", Double,
       "EConvertError: '1e999' is not a valid floating point value | then 1e999"},
      {"underflowing number", "1e-999", Double, "0.000000"},
      {"quoted text", "\"1,5\"", Double, "EConvertError: '1,5' is not a valid floating point value | then 1,5"},
      {"a Boolean", "true", Double,
       "EInvalidStateException: Invalid Json parser state. Expected: Number. Actual: True | then "
       "EInvalidStateException"},
      {"null as Int64", "null", Int64,
       "EInvalidStateException: Invalid Json parser state. Expected: Int64. Actual: Null | then "
       "EInvalidStateException"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(std::string(C.Why) + ": " + C.Json);
    EXPECT_EQ(TypedRead(C.Json, C.Read), C.Expected);
  }
}

TEST(JsonReader, DoublesAreCorrectlyRounded) {
  // Every path of the double conversion: short and long significands, halfway cases,
  // extremes, and numbers straddling a block boundary (read character by character).
  const char* const Numbers[] = {"0.1",
                                 "-65.613616999999977",
                                 "43.420273000000009",
                                 "9007199254740993.0",
                                 "9223372036854775809",
                                 "18446744073709551617e3",
                                 "123456789012345678901234567890",
                                 "0.000000000000000000000000001234",
                                 "1.7976931348623157e308",
                                 "2.2250738585072011e-308",
                                 "4.9e-324",
                                 "1e23",
                                 "8.5e-15",
                                 "36028797018963970e10",
                                 "7.0000000000000000001"};
  // A pad of 1 keeps the numbers close to the start. With BlockSize - 8 the first number starts 7
  // bytes before the boundary and takes 4 with its comma, so the second one is cut after "-65".
  for (std::size_t Pad : {std::size_t{1}, TJsonStreamReader::BlockSize - 8}) {
    std::string Json = "[" + std::string(Pad, ' ');
    for (const char* Number : Numbers) Json += std::string(Number) + ",";
    // Overwrites the comma left behind the last number, which would otherwise be an error.
    Json.back() = ']';
    Sys::TStringStream Stream(Json);
    TJsonReader R(Stream);
    R.ReadBeginArray();
    for (const char* Number : Numbers) {
      SCOPED_TRACE(Number);
      double Expected = 0;
      std::from_chars(Number, Number + std::strlen(Number), Expected);
      // Compared exactly, without a tolerance: from_chars gives the nearest double, and a result
      // one step away from it counts as wrong.
      EXPECT_EQ(R.ReadDouble(), Expected);
    }
  }
}

TEST(JsonReader, StateErrorsNameBothStates) {
  const auto Message = [](const std::string& Json, const std::function<void(TJsonReader&)>& Read) {
    Sys::TStringStream Stream(Json);
    TJsonReader R(Stream);
    try {
      Read(R);
    } catch (const TJsonReader::EInvalidStateException& E) {
      return E.Message();
    }
    // A lambda without a written return type must return the same type everywhere, so the literal
    // is wrapped to match the message.
    return std::string("no error");
  };
  EXPECT_EQ(Message("[]", [](TJsonReader& R) { (void)R.ReadString(); }),
            "Invalid Json parser state. Expected: DoubleQuoted. Actual: BeginArray");
  EXPECT_EQ(Message("{}", [](TJsonReader& R) { R.ReadBeginArray(); }),
            "Invalid Json parser state. Expected: BeginArray. Actual: BeginObject");
  // ReadBoolean accepts both keywords, but its message names only True as the expected state.
  EXPECT_EQ(Message(" 1", [](TJsonReader& R) { (void)R.ReadBoolean(); }),
            "Invalid Json parser state. Expected: True. Actual: Int64");
  EXPECT_EQ(Message("{\"a\":1}",
                    [](TJsonReader& R) {
                      // ReadString does not stand in for ReadName: a quoted name has a state of
                      // its own.
                      R.ReadBeginObject();
                      (void)R.ReadString();
                    }),
            "Invalid Json parser state. Expected: DoubleQuoted. Actual: DoubleQuotedName");
  EXPECT_EQ(Message("", [](TJsonReader& R) { R.ReadNull(); }),
            "Invalid Json parser state. Expected: Null. Actual: EOF");
  EXPECT_EQ(Message("[] ",
                    [](TJsonReader& R) {
                      R.ReadBeginArray();
                      R.ReadEndArray();
                      // The root array is already closed, so the reader has passed the trailing
                      // blank and stands at the end of the input.
                      R.ReadEndArray();
                    }),
            "Invalid Json parser state. Expected: EndArray. Actual: EOF");
}

TEST(JsonReader, PeekAndClassification) {
  Sys::TStringStream Stream(R"([1.5, 2, "s", null])");
  TJsonReader R(Stream);
  EXPECT_FALSE(R.Eof());
  R.ReadBeginArray();
  // Asking for the kind consumes nothing: after both questions ReadDouble still gets the 1.5.
  EXPECT_TRUE(R.IsFloat());
  EXPECT_FALSE(R.IsInt64());
  EXPECT_EQ(R.ReadDouble(), 1.5);
  EXPECT_TRUE(R.IsInt64());
  EXPECT_EQ(R.ReadInteger(), 2);
  EXPECT_EQ(R.Peek(), TJsonToken::Text);
  EXPECT_EQ(R.ReadString(), "s");
  EXPECT_TRUE(R.IsNull());
  R.ReadNull();
  // HasNext is false only in front of a closing bracket here, and true again at the end of the
  // document. A loop over it therefore suits the inside of a container; at the top level Eof is
  // the test that ends.
  EXPECT_FALSE(R.HasNext());
  R.ReadEndArray();
  EXPECT_TRUE(R.HasNext());  // at the end of the document too
  EXPECT_TRUE(R.Eof());
}

TEST(JsonReader, SkipValue) {
  // The string inside the skipped array holds an escaped quote and a bracket. Skipping must treat
  // them as content, or the array would seem to end too early.
  Sys::TStringStream Stream(R"({"skipped":[1,{"x":[2,[]]},"s\"]"],"next":{"n":"\u0041"},"last":true} )");
  TJsonReader R(Stream);
  R.ReadBeginObject();
  EXPECT_EQ(R.ReadName(), "skipped");
  R.SkipValue();  // the whole array
  R.SkipValue();  // just the name "next"
  R.SkipValue();  // its object
  EXPECT_EQ(R.ReadName(), "last");
  EXPECT_TRUE(R.ReadBoolean());
  R.ReadEndObject();
  R.SkipValue();  // at the end
  EXPECT_TRUE(R.Eof());

  // Skipping at the end leaves the reader at the end, for a stream of zero bytes as after
  // a document.
  for (const char* Text : {"", "1 ", "[]"}) {
    SCOPED_TRACE(Text);
    Sys::TStringStream Ended(Text);
    TJsonReader E(Ended);
    // The empty text has no value to skip, while the other two have one. After this line all three
    // readers are at the end.
    if (*Text != '\0') E.SkipValue();
    EXPECT_TRUE(E.Eof());
    E.SkipValue();
    EXPECT_EQ(E.Peek(), TJsonToken::Eof);
    E.SkipValue();
    EXPECT_TRUE(E.Eof());
    EXPECT_TRUE(E.HasNext());
  }

  Sys::TStringStream BadEscape(R"(["\u12"])");
  TJsonReader Bad(BadEscape);
  EXPECT_THROW(Bad.SkipValue(), TJsonReader::EInvalidEscaped);  // skipped escapes are checked
}

TEST(JsonReader, ReadIntoCallerStringsAndLargeDocuments) {
  // Many blocks of members: names and strings of every length reach the caller whole.
  std::string Json = "{";
  // The values run from 0 to 36 letters, and each ends in an escape, so no string is a plain copy
  // of its source bytes.
  for (int I = 0; I < 3000; ++I)
    Json += (I ? "," : "") + std::string("\"n") + std::to_string(I) + "\":\"" + std::string(I % 37, 'v') + "\\n\"";
  Json += "}";
  Sys::TStringStream Stream(Json);
  TJsonReader R(Stream);
  R.ReadBeginObject();
  // The same two strings serve for all members. Member 36 has 36 letters and member 37 none, so
  // anything left over from the longer value would show.
  std::string Name, Value;
  int Count = 0;
  while (R.HasNext()) {
    R.ReadName(Name);
    R.ReadString(Value);
    // Count is also the number of the expected member, so a name that is lost or read twice stops
    // the test at that point.
    ASSERT_EQ(Name, "n" + std::to_string(Count));
    ASSERT_EQ(Value, std::string(Count % 37, 'v') + "\n");
    ++Count;
  }
  R.ReadEndObject();
  EXPECT_EQ(Count, 3000);
  EXPECT_TRUE(R.Eof());
}

}  // namespace
