// Shared by the REST JSON tests: the REST model of the ORM sample mapping (built once by the
// model builder), a solver that records the links it is asked for, and readers and writers
// of JSON text.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/Trelk.Json.Reader.h"
#include "orm/core/OrmSampleModel.h"
#include "platform/Sys.Streams.h"
#include "rest/model/Orvid.Corvane.ModelBuilder.h"
#include "rest/model/Orvid.Json.Deserializer.h"
#include "rest/model/Orvid.Json.Serializer.h"

namespace RestJsonSample {

// Built on first use; read-only afterwards, so tests and threads share it.
inline const Orvid::TOrvidCorvaneModel& RestModel() {
  static Orvid::TOrvidCorvaneModel Instance(OrmSample::Explorer());
  static std::once_flag Once;
  std::call_once(Once, [] { Orvid::TOrvidModelBuilder::BuildModel(Instance); });
  return Instance;
}

inline Orvid::TOrvidEntityType* Type(const char* Name) {
  return RestModel().GetEntityType(std::string("Orvid.Default.") + Name);
}

// Answers every link through OnReference (nullptr without one) and every blob link with
// Blob, and records the links in the order asked.
class TRecordingSolver final : public Orvid::IJsonReferenceSolver {
 public:
  std::function<Sys::TObject*(const std::string& Link, const Corvane::TRttiOptimization& Member)> OnReference;
  Sys::TBytes Blob{7, 7};
  std::vector<std::string> Links;
  std::vector<std::int32_t> Depths;

  Sys::TObject* SolveReference(const std::string& Link, const Corvane::TRttiOptimization& Member,
                               std::int32_t Depth) override {
    Links.push_back(Link);
    Depths.push_back(Depth);
    return OnReference ? OnReference(Link, Member) : nullptr;
  }
  Sys::TBytes SolveBlob(const std::string& Link, const Corvane::TRttiOptimization&) override {
    Links.push_back(Link);
    return Blob;
  }
};

inline std::string Write(Trelk::TJsonSerializer& Serializer, Sys::TObject* Entity) {
  return Serializer.Write(Sys::TValue::From(Entity));
}

// The object the text holds, read as an entity of the named type (a plain object without one).
inline Sys::TObject* Read(Orvid::TOrvidJsonDeserializer& Deserializer, std::string_view Json, const char* TypeName) {
  Sys::TStringStream Stream(Json);
  Trelk::TJsonReader Reader(Stream);
  return Deserializer.CreateObject(Reader, TypeName != nullptr ? Type(TypeName) : nullptr);
}

}  // namespace RestJsonSample
