/*
 * Turns a kind of JSON value into its lower-case name.
 */
#include "orm/foundation/Corvane.Json.Interfaces.h"

namespace Corvane {

std::string JsonTypeToStr(TJsonType Value) {
  switch (Value) {
    case TJsonType::JString: return "string";
    case TJsonType::JInteger: return "integer";
    case TJsonType::JFloat: return "float";
    case TJsonType::JObject: return "object";
    case TJsonType::JArray: return "array";
    case TJsonType::JBoolean: return "boolean";
    case TJsonType::JNull: return "null";
  }
  // Reached only when Value holds a number that is no enumerator, such as 7.
  return {};
}

}  // namespace Corvane
