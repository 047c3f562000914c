// The JSON bodies the REST server sends: an entity, a collection of entities with an
// optional total count, a property value, the service document, an error and the result of
// a service operation. The JSON of an entity itself is the server serializer's
// (Orvid.Json.Serializer); the writers here put the envelope around it. Every body is
// indented by four spaces per level.
//
// A collection of two customers with a count (entity members shortened):
//   {
//       "@orvid.count": 2,
//       "value": [
//           {
//               "$id": "1",
//               "@orvid.type": "Orvid.Default.Customer",
//               ...
//           },
//           ...
//       ]
//   }
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/Trelk.Json.Writer.h"
#include "rest/model/Orvid.Corvane.Model.h"
#include "rest/model/Orvid.Json.Serializer.h"
#include "rest/server/Orvid.Payload.Writer.h"

namespace Orvid {

// The media type of every JSON payload.
inline constexpr std::string_view JsonPayloadContentType = "application/json";
// The member of a collection document that holds the total count.
inline constexpr std::string_view OrvidCountAnnotation = "@orvid.count";
// Indentation of every body the server writes.
inline constexpr int JsonPayloadIndentLength = 4;

class TOrvidJsonPayloadWriter : public TOrvidPayloadWriter {
 public:
  using TOrvidPayloadWriter::TOrvidPayloadWriter;

  [[nodiscard]] std::string ContentType() override { return std::string(JsonPayloadContentType); }
  // The model as the ORM-backed model; an assertion fails for any other model.
  [[nodiscard]] const TOrvidCorvaneModel& XModel() const;
};

// One entity as the whole document. Owns its JSON writer and its serializer (for a model
// that is not ORM-backed there is none, and writing fails the model assertion).
class TJsonEntityWriter final : public TOrvidJsonPayloadWriter, public IEntityWriter {
 public:
  TJsonEntityWriter(Sys::TStream& AStream, const TOrvidModel& AModel, std::string ABaseUrl);
  ~TJsonEntityWriter() override;

  void Flush() override;
  // Writes Entity as the declared class EntityClass, then closes the document
  // (Trelk::TJsonWriter::Close: flushed, and every object closed).
  void WriteEntity(Sys::TObject* Entity, Sys::TClass EntityClass) override;
  void SetExpandLevel(std::int32_t Value) override;
  void SetExpander(std::shared_ptr<IJsonExpander> Expander) override;
  void SetSerializeInstanceRef(Trelk::TInstanceRefSerialization Value) override;
  void SetSerializeInstanceType(Trelk::TInstanceTypeSerialization Value) override;

  // Writes Entity as the declared class EntityClass where the JSON writer stands.
  void WriteEntityTypeInVJson(Sys::TObject* Entity, Sys::TClass EntityClass);
  [[nodiscard]] Trelk::TJsonWriter& JsonWriter() noexcept { return *FWriter; }
  [[nodiscard]] TOrvidJsonServerSerializer& Serializer() const;

 private:
  std::unique_ptr<Trelk::TJsonWriter> FWriter;
  std::unique_ptr<TOrvidJsonServerSerializer> FSerializer;  // nullptr for a model without ORM; freed first
};

// {"@orvid.count": N, "value": [entity, ...]}: the count member only when SetInlineCount
// was called before Start. Start and Finish write once each; Finish without Start writes
// nothing. Owns an inner entity writer over the same stream, whose serializer it uses.
class TJsonEntityCollectionWriter final : public TOrvidJsonPayloadWriter, public IEntityCollectionWriter {
 public:
  TJsonEntityCollectionWriter(Sys::TStream& AStream, const TOrvidModel& AModel, std::string ABaseUrl);
  ~TJsonEntityCollectionWriter() override;

  void Flush() override;
  void Start(Sys::TClass ItemClass) override;
  // Writes Item as the class given to Start.
  void SerializeItem(Sys::TObject* Item) override;
  void Finish() override;
  void SetExpandLevel(std::int32_t Value) override;
  void SetExpander(std::shared_ptr<IJsonExpander> Expander) override;
  void SetSerializeInstanceRef(Trelk::TInstanceRefSerialization Value) override;
  void SetSerializeInstanceType(Trelk::TInstanceTypeSerialization Value) override;
  void SetInlineCount(std::int64_t Count) override;

 private:
  std::unique_ptr<TJsonEntityWriter> FEntityWriter;
  bool FStarted = false;
  Sys::TClass FBaseClass = nullptr;  // the declared class of every item
  bool FUseInlineCount = false;
  std::int64_t FInlineCount = 0;  // 64 bits: a table may hold more rows than 32 bits count
};

// {"value": V}: the current value of one simple property, written as the member's real
// type (JSON null for a nullable member without a value). Not closed; Flush flushes.
class TJsonPropertyWriter final : public TOrvidJsonPayloadWriter, public IPropertyWriter {
 public:
  TJsonPropertyWriter(Sys::TStream& AStream, const TOrvidModel& AModel, std::string ABaseUrl);
  ~TJsonPropertyWriter() override;

  void Flush() override;
  void WriteProperty(Sys::TObject* Entity, const TOrvidSimpleProperty& Prop) override;

 private:
  std::unique_ptr<TJsonEntityWriter> FEntityWriter;
};

// {"value": [{"name": Set, "url": URL}, ...]}: every entity set of every container of every
// schema, in model order; URLs percent-encoded. Works for any model.
class TJsonServiceDocumentWriter final : public TOrvidJsonPayloadWriter, public IServiceDocumentWriter {
 public:
  using TOrvidJsonPayloadWriter::TOrvidJsonPayloadWriter;

  void Flush() override {}
  void WriteDocument() override;
};

// {"error": {"code": Code, "message": Message}}, both members always present. Works for any
// model.
class TJsonErrorWriter final : public TOrvidJsonPayloadWriter, public IErrorWriter {
 public:
  using TOrvidJsonPayloadWriter::TOrvidJsonPayloadWriter;

  void Flush() override {}
  void WriteError(std::string_view Code, std::string_view Message) override;
};

// The result of a service operation: a single object returned bare, otherwise an object
// with "value" (or "result" beside output parameters) and one member per output parameter.
// Not closed; Flush flushes. Owns its JSON writer and serializer.
class TJsonResultWriter final : public TOrvidJsonPayloadWriter, public IResultWriter {
 public:
  TJsonResultWriter(Sys::TStream& AStream, const TOrvidModel& AModel, std::string ABaseUrl);
  ~TJsonResultWriter() override;

  void Flush() override;
  void WriteResult(const Sys::TValue& Value, std::span<const Sys::TValue> Args, const TOrvidAction& Action) override;
  [[nodiscard]] const std::vector<Sys::TObject*>& WrittenObjects() const override { return FWritten; }
  void SetExpandLevel(std::int32_t Value) override;
  void SetExpander(std::shared_ptr<IJsonExpander> Expander) override;
  void SetSerializeInstanceRef(Trelk::TInstanceRefSerialization Value) override;
  void SetSerializeInstanceType(Trelk::TInstanceTypeSerialization Value) override;

 private:
  [[nodiscard]] TOrvidJsonServerSerializer& Serializer() const;
  // One value through the serializer, its written objects added to FWritten.
  void WriteValue(const Sys::TValue& Value, Sys::PTypeInfo DeclaredType);

  std::unique_ptr<Trelk::TJsonWriter> FJWriter;
  std::unique_ptr<TOrvidJsonServerSerializer> FSerializer;  // nullptr for a model without ORM; freed first
  std::vector<Sys::TObject*> FWritten;                      // borrowed: what WriteResult wrote
};

}  // namespace Orvid
