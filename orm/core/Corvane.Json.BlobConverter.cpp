/*
 * Carries blobs through JSON as Base64 text, with JSON null for a null blob; the factory hands out
 * a converter for exactly the blob type and nullptr for any other.
 */
#include "orm/core/Corvane.Json.BlobConverter.h"

#include "core/Trelk.Utils.h"
#include "orm/foundation/Corvane.Types.Blob.h"

namespace Corvane {

namespace {

class TJsonBlobConverterFactory final : public Trelk::IJsonConverterFactory {
 public:
  std::shared_ptr<Trelk::IJsonTypeConverter> CreateConverter(Trelk::TJsonConverters& /*Converters*/,
                                                             const Trelk::TTypeToken& Token) override {
    RegisterBlobType();
    if (Token.TypeInfo() != Sys::TypeInfo<TBlob>()) return nullptr;
    return std::make_shared<TJsonBlobConverter>();
  }
};

}  // namespace

std::shared_ptr<Trelk::IJsonConverterFactory> TJsonBlobConverter::Factory() {
  // Built once, on the first call, even when threads race; later calls share it.
  static const auto Instance = std::make_shared<TJsonBlobConverterFactory>();
  return Instance;
}

void TJsonBlobConverter::WriteJson(Trelk::TJsonWriter& Writer, const Sys::TValue& Value) {
  TBlob Blob = Value.AsType<TBlob>();
  // A blob that is empty but not null takes the string branch, so the two stay distinct.
  if (Blob.IsNull())
    Writer.WriteNull();
  else
    Writer.WriteString(Trelk::TTrelkUtils::EncodeBase64(Blob.AsBytes()));
}

void TJsonBlobConverter::ReadJson(Trelk::TJsonReader& Reader, Sys::TValue& Value) {
  TBlob Blob;
  if (Reader.IsNull())
    Reader.ReadNull();
  else
    Blob.SetAsBytes(Trelk::TTrelkUtils::DecodeBase64(Reader.ReadString()));
  // Assigned last: if reading or decoding throws, Value keeps what it held.
  Value = Sys::TValue::From(std::move(Blob));
}

}  // namespace Corvane
