// libFuzzer target: any bytes through TJsonReader must end in the reader's own errors,
// never a crash or a read past the buffer. A document that reads through is written
// again with TJsonWriter and must read back to the same tokens.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/Trelk.Json.Reader.h"
#include "core/Trelk.Json.Writer.h"
#include "platform/Sys.Streams.h"

namespace {

using Trelk::TJsonReader;
using Trelk::TJsonToken;
using Trelk::TJsonWriter;

// Reads every token, the numbers by a typed read that Mode selects, writes them to W
// and returns a trace of kinds and texts (numbers by kind only: their text changes).
std::string Copy(TJsonReader& R, TJsonWriter& W, unsigned Mode) {
  std::string Trace;
  for (;;) {
    const TJsonToken Token = R.Peek();
    Trace += static_cast<char>('A' + static_cast<int>(Token));
    switch (Token) {
      case TJsonToken::BeginObject:
        R.ReadBeginObject();
        W.WriteBeginObject();
        break;
      case TJsonToken::EndObject:
        R.ReadEndObject();
        W.WriteEndObject();
        break;
      case TJsonToken::BeginArray:
        R.ReadBeginArray();
        W.WriteBeginArray();
        break;
      case TJsonToken::EndArray:
        R.ReadEndArray();
        W.WriteEndArray();
        break;
      case TJsonToken::Name: {
        const std::string Name = R.ReadName();
        // The writer refuses empty names, which the reader accepts.
        const std::string Written = Name.empty() ? "_" : Name;
        Trace += Written;
        W.WriteName(Written);
        break;
      }
      case TJsonToken::Text: {
        const std::string Text = R.ReadString();
        Trace += Text;
        W.WriteString(Text);
        break;
      }
      case TJsonToken::Number:
        if (R.IsInt64() || Mode == 1) {
          try {
            W.WriteInteger(Mode == 2 ? R.ReadInteger() : R.ReadInt64());
            break;
          } catch (const TJsonReader::EInvalidStateException&) {
            // buffered as text: read on as a double
          }
        }
        W.WriteDouble(R.ReadDouble());
        break;
      case TJsonToken::Boolean: W.WriteBoolean(R.ReadBoolean()); break;
      case TJsonToken::Null:
        R.ReadNull();
        W.WriteNull();
        break;
      case TJsonToken::Eof: return Trace;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  Sys::TBytesStream Input(Sys::TBytes(Data, Data + Size));
  Sys::TMemoryStream Output;
  std::string First;
  const unsigned Mode = Size % 3;
  try {
    TJsonReader R(Input);
    if (Mode == 0 && Size % 2 == 0) {
      R.SkipValue();
      (void)R.Eof();
      return 0;
    }
    TJsonWriter W(Output);
    First = Copy(R, W, Mode);
    W.Close();
  } catch (const Sys::Exception&) {
    return 0;  // the reader's and writer's own errors, conversion errors included
  }
  // A root value of one byte ("7") is written but cannot be told from a truncated
  // UTF-16 text by the reader.
  if (Output.Size() == 1) return 0;
  Output.SetPosition(0);
  Sys::TMemoryStream Discard;
  try {
    TJsonReader Again(Output);
    TJsonWriter Sink(Discard);
    if (Copy(Again, Sink, 0) != First) std::abort();
  } catch (const Sys::Exception&) {
    std::abort();  // written text that does not read back
  }
  return 0;
}
