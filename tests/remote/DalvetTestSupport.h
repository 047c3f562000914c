// Test support of the remote database tests: protocol bytes built by hand from
// little-endian integers and raw text (to state expected bodies and write broken ones),
// and the message of an exception an action raises.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/Sys.Exceptions.h"
#include "platform/Sys.FieldType.h"
#include "platform/Sys.Streams.h"

namespace Dalvet::Testing {

struct TBytesBuilder {
  Sys::TBytes Bytes;
  TBytesBuilder& I32(std::int32_t V) {
    for (int I = 0; I < 4; ++I) Bytes.push_back(static_cast<std::uint8_t>(static_cast<std::uint32_t>(V) >> (8 * I)));
    return *this;
  }
  TBytesBuilder& U8(std::uint8_t V) {
    Bytes.push_back(V);
    return *this;
  }
  TBytesBuilder& Raw(std::string_view Text) {
    Bytes.insert(Bytes.end(), Text.begin(), Text.end());
    return *this;
  }
  TBytesBuilder& Raw(const Sys::TBytes& B) {
    Bytes.insert(Bytes.end(), B.begin(), B.end());
    return *this;
  }
  TBytesBuilder& Text(std::string_view T) { return I32(static_cast<std::int32_t>(T.size())).Raw(T); }
  // A field definition record without precision, size or required flag.
  TBytesBuilder& Def(std::string_view Name, Sys::TFieldType Type) { return Text(Name).U8(Type).I32(0).I32(0).U8(0); }
  // A row value of an 8-byte integer: its length and its bytes.
  TBytesBuilder& Int64Value(std::int64_t V) {
    I32(8);
    for (int I = 0; I < 8; ++I) Bytes.push_back(static_cast<std::uint8_t>(static_cast<std::uint64_t>(V) >> (8 * I)));
    return *this;
  }
};

// The message of the E that Action raises; "" when it raises none.
template <class E = Sys::Exception>
std::string ErrorOf(const std::function<void()>& Action) {
  try {
    Action();
  } catch (const E& Error) {
    return Error.Message();
  }
  return "";
}

}  // namespace Dalvet::Testing
