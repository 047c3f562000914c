// The kinds of JSON value and the declarations of a JSON library abstraction (values,
// objects, arrays and a factory), for code that wants to stay independent of one JSON
// library.
#pragma once

#include <cstdint>
#include <string>

namespace Corvane {

enum class TJsonType : std::uint8_t { JString = 0, JInteger, JFloat, JObject, JArray, JBoolean, JNull };

// "string", "integer", "float", "object", "array", "boolean", "null"; "" for any other value.
[[nodiscard]] std::string JsonTypeToStr(TJsonType Value);

class IJsonValue {
 public:
  virtual ~IJsonValue() = default;
};

class IJsonObject : public IJsonValue {};

class IJsonArray : public IJsonValue {};

class IJsonFactory {
 public:
  virtual ~IJsonFactory() = default;
};

}  // namespace Corvane
