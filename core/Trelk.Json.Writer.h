// Streaming JSON writer: the caller opens and closes arrays and objects, names members
// and writes values; the writer adds separators, optional indentation and escaping and
// checks the nesting. Output is UTF-8 without byte-order mark. Reading lives in
// Trelk.Json.Reader.
#pragma once

#include <array>
#include <concepts>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "core/Trelk.Json.Reader.h"
#include "platform/Sys.Exceptions.h"
#include "platform/Sys.Streams.h"

namespace Trelk {

// Collects UTF-8 text in a byte buffer and hands it to the stream in whole buffers:
// nothing reaches the stream while the buffer has room, except through Flush. Borrows
// the stream, which must outlive it; one thread at a time.
class TJsonStreamWriter {
 public:
  TJsonStreamWriter(Sys::TStream& AStream, std::size_t ABufferSize);
  TJsonStreamWriter(const TJsonStreamWriter&) = delete;
  TJsonStreamWriter& operator=(const TJsonStreamWriter&) = delete;
  // Flushes when FlushOnDestroy is set. A destructor cannot report a failing stream:
  // call Flush (or TJsonWriter::Close) first where that matters.
  ~TJsonStreamWriter();

  // Sends the buffered bytes to the stream; stream errors propagate.
  void Flush();

  void Write(std::string_view Value) {
    if (Value.size() > FCapacity - FLength) return WriteLarge(Value);
    std::memcpy(FBuffer.get() + FLength, Value.data(), Value.size());
    FLength += Value.size();
  }
  void Write(char C) {
    if (FLength == FCapacity) WriteBuffer();
    FBuffer[FLength++] = C;
  }
  // Room for Count bytes (at most the buffer size) at the returned position; Commit
  // then marks how much of it was used.
  char* Reserve(std::size_t Count) {
    if (Count > FCapacity - FLength) WriteBuffer();
    return FBuffer.get() + FLength;
  }
  void Commit(const char* End) noexcept { FLength = static_cast<std::size_t>(End - FBuffer.get()); }
  [[nodiscard]] std::size_t Capacity() const noexcept { return FCapacity; }

  [[nodiscard]] bool FlushOnDestroy() const noexcept { return FFlushOnDestroy; }
  void SetFlushOnDestroy(bool Value) noexcept { FFlushOnDestroy = Value; }

 private:
  void WriteBuffer();
  void WriteLarge(std::string_view Value);

  Sys::TStream& FStream;  // borrowed
  std::unique_ptr<char[]> FBuffer;
  std::size_t FCapacity;    // bytes
  std::size_t FLength = 0;  // bytes not yet sent to the stream
  bool FFlushOnDestroy = true;
};

// Push writer of one JSON document. Every write returns the writer, so calls chain:
//
//   TJsonWriter W(Stream);
//   W.WriteBeginObject().WriteName("a").WriteInteger(1).WriteEndObject();
//   W.Close();  // flushes; raises EInvalidNesting for an incomplete document
//
// Owns its stream writer; borrows the stream; one thread at a time. After an error the
// state of the writer is not fit for further writing, except after ENonFiniteNumber,
// which is raised before anything is written.
class TJsonWriter {
 public:
  using TJsonScope = TJsonReader::TJsonScope;

  SYS_DECLARE_EXCEPTION_MSG(ECannotWriteName, Sys::Exception, "Cannot write name in current Json scope");
  SYS_DECLARE_EXCEPTION_MSG(EMultipleRootNotAllowed, Sys::Exception, "Multiple root values not allowed");
  SYS_DECLARE_EXCEPTION_MSG(EInvalidNesting, Sys::Exception,
                            "Invalid nesting. Not all arrays/objects were properly closed.");
  SYS_DECLARE_EXCEPTION_MSG(EMissingValue, Sys::Exception, "Json value missing");
  SYS_DECLARE_EXCEPTION_MSG(ETooManyDepthLevels, Sys::Exception, "Maximum level of nested structured reached.");
  SYS_DECLARE_EXCEPTION_MSG(EEmptyJson, Sys::Exception, "Json is still empty. Cannot perform operation.");
  SYS_DECLARE_EXCEPTION_MSG(EEmptyName, Sys::Exception, "Cannot write empty name");
  // Infinities and not-a-number have no JSON text.
  SYS_DECLARE_EXCEPTION_MSG(ENonFiniteNumber, Sys::Exception, "Cannot write %s as a JSON number");

  // Scope entries, the document scope included: 255 arrays and objects open at most.
  static constexpr int MaxDepth = 256;
  static constexpr std::size_t BufferSize = 4096;

  explicit TJsonWriter(Sys::TStream& AStream);
  TJsonWriter(const TJsonWriter&) = delete;
  TJsonWriter& operator=(const TJsonWriter&) = delete;

  TJsonWriter& WriteBeginArray();
  TJsonWriter& WriteEndArray();
  TJsonWriter& WriteBeginObject();
  TJsonWriter& WriteEndObject();
  // The name of the next member. Outside an object it is refused (ECannotWriteName)
  // only when the value that follows is written.
  TJsonWriter& WriteName(std::string_view Name);
  // Quoted and escaped; malformed UTF-8 in Value is written as U+FFFD.
  TJsonWriter& WriteString(std::string_view Value);
  // Quoted, not escaped: the caller vouches for the text.
  TJsonWriter& WriteRawString(std::string_view Value);
  TJsonWriter& WriteBoolean(bool Value);
  TJsonWriter& WriteNull();
  // 15 significant digits ("0.1", "1E15", "1E-5"), or the fewest digits that read back
  // exactly when ShortestDoubles is set; ENonFiniteNumber for INF and NAN.
  TJsonWriter& WriteDouble(double Value);
  TJsonWriter& WriteInteger(std::int64_t Value);
  // No silent conversions of pointers, texts or floats into these.
  template <class T>
  requires(!std::same_as<T, bool>) TJsonWriter& WriteBoolean(T) = delete;
  template <class T>
  requires std::floating_point<T> || std::same_as<T, bool> || std::is_pointer_v<T> TJsonWriter& WriteInteger(T) =
      delete;

  TJsonWriter& Flush();
  // Flushes, then raises EInvalidNesting unless exactly one complete root value was
  // written. The writer stays usable.
  void Close();

  [[nodiscard]] TJsonStreamWriter& Writer() noexcept { return FWriter; }
  [[nodiscard]] int IndentLength() const noexcept { return static_cast<int>(FIndent.size()); }
  // N > 0 indents every member and element by N spaces per level on its own line (CR LF)
  // and writes ": " after names; otherwise the output is compact. Applies from the next
  // line break and name on.
  void SetIndentLength(int Value);
  // Off: doubles get 15 significant digits, the system's number text. On: the shortest
  // text that reads back as the same double (1/3 as 0.3333333333333333), for JSON that
  // must carry a value exactly, such as replication entries.
  [[nodiscard]] bool ShortestDoubles() const noexcept { return FShortestDoubles; }
  void SetShortestDoubles(bool Value) noexcept { FShortestDoubles = Value; }

 private:
  TJsonScope& Top();
  void Push(TJsonScope Scope);
  void BeforeValue();
  void BeforeName();
  void CheckStrayName() const;
  void OpenScope(TJsonScope Scope, char Opening);
  void CloseScope(TJsonScope Empty, TJsonScope NonEmpty, char Closing);
  void NewLine();
  void WriteQuoted(std::string_view Value);
  void WriteQuotedPieces(std::string_view Value);  // longer texts

  TJsonStreamWriter FWriter;
  std::array<TJsonScope, MaxDepth> FStack{};
  std::int32_t FStackSize = 0;
  std::string FIndent;  // one level of indentation; empty for compact output
  // A name given outside any object: accepted by WriteName, refused with the value that
  // follows. A name inside an object is written at once; the scope then is DanglingName.
  bool FStrayName = false;
  bool FShortestDoubles = false;
};

}  // namespace Trelk
