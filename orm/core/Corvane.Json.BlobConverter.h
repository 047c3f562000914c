// JSON of blob members (TBlob): the data as Base64 text, JSON null for a blob without
// data. Writing a lazy blob reads its data first.
#pragma once

#include <memory>

#include "core/serialization/Trelk.Json.Converters.h"

namespace Corvane {

class TJsonBlobConverter final : public Trelk::IJsonTypeConverter {
 public:
  // The one factory of blob converters: it answers the TBlob type only.
  [[nodiscard]] static std::shared_ptr<Trelk::IJsonConverterFactory> Factory();

  void WriteJson(Trelk::TJsonWriter& Writer, const Sys::TValue& Value) override;
  // Value is replaced by a blob holding the decoded data (read like byte arrays), or by a
  // blob without data for JSON null.
  void ReadJson(Trelk::TJsonReader& Reader, Sys::TValue& Value) override;
};

}  // namespace Corvane
