// What the REST server writes to a response body, seen through small interfaces: one writer
// kind per payload (an entity, a collection of entities, a property value, the service
// document, an error, an operation result) and the abstract base they share. The readers
// are Orvid.Payload.Reader's, the factory that makes both Orvid.Payload.Factory's; the JSON
// implementations live in Orvid.Payload.Json.Writer.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/serialization/Trelk.Json.ObjectConverter.h"
#include "platform/Sys.Streams.h"
#include "platform/Sys.Value.h"
#include "rest/model/Orvid.Model.Classes.h"

namespace Orvid {

class IJsonExpander;

// Every writer: the media type of what it writes, and Flush, which hands what is buffered
// to the stream.
class IPayloadWriter {
 public:
  virtual ~IPayloadWriter() = default;
  [[nodiscard]] virtual std::string ContentType() = 0;
  virtual void Flush() = 0;
};

// One entity as the whole document. The setters shape how it is written (links or nested
// entities, "$ref"s, type annotations) and must be called before WriteEntity. The writers
// take the expand level as given: a level a client chose is bounded by whoever reads it
// from the request.
class IEntityWriter : public virtual IPayloadWriter {
 public:
  // EntityClass is the declared type: the object's run-time class may derive from it.
  virtual void WriteEntity(Sys::TObject* Entity, Sys::TClass EntityClass) = 0;
  virtual void SetExpandLevel(std::int32_t Value) = 0;
  virtual void SetExpander(std::shared_ptr<IJsonExpander> Expander) = 0;
  virtual void SetSerializeInstanceRef(Trelk::TInstanceRefSerialization Value) = 0;
  virtual void SetSerializeInstanceType(Trelk::TInstanceTypeSerialization Value) = 0;
};

// The entities of a query: Start, one SerializeItem per entity, Finish.
class IEntityCollectionWriter : public virtual IPayloadWriter {
 public:
  virtual void Start(Sys::TClass ItemClass) = 0;
  virtual void SerializeItem(Sys::TObject* Item) = 0;
  virtual void Finish() = 0;
  virtual void SetExpandLevel(std::int32_t Value) = 0;
  virtual void SetExpander(std::shared_ptr<IJsonExpander> Expander) = 0;
  virtual void SetSerializeInstanceRef(Trelk::TInstanceRefSerialization Value) = 0;
  virtual void SetSerializeInstanceType(Trelk::TInstanceTypeSerialization Value) = 0;
  // The total number of entities of the query, all pages; written when set before Start.
  virtual void SetInlineCount(std::int64_t Count) = 0;
};

class IPropertyWriter : public virtual IPayloadWriter {
 public:
  virtual void WriteProperty(Sys::TObject* Entity, const TOrvidSimpleProperty& Prop) = 0;
};

class IServiceDocumentWriter : public virtual IPayloadWriter {
 public:
  virtual void WriteDocument() = 0;
};

class IErrorWriter : public virtual IPayloadWriter {
 public:
  virtual void WriteError(std::string_view Code, std::string_view Message) = 0;
};

// The outcome of a service operation: its result and output parameters. Args holds one
// value per parameter of the action, in declaration order.
class IResultWriter : public virtual IPayloadWriter {
 public:
  virtual void WriteResult(const Sys::TValue& Value, std::span<const Sys::TValue> Args, const TOrvidAction& Action) = 0;
  // Every object written by this writer so far, in the order each was finished.
  [[nodiscard]] virtual const std::vector<Sys::TObject*>& WrittenObjects() const = 0;
  virtual void SetExpandLevel(std::int32_t Value) = 0;
  virtual void SetExpander(std::shared_ptr<IJsonExpander> Expander) = 0;
  virtual void SetSerializeInstanceRef(Trelk::TInstanceRefSerialization Value) = 0;
  virtual void SetSerializeInstanceType(Trelk::TInstanceTypeSerialization Value) = 0;
};

// The base of every writer: the output stream and the model it writes for. Borrows both;
// they must outlive the writer, which never closes the stream. Writers are held as
// std::shared_ptr to their interface and used for one payload, by one thread.
class TOrvidPayloadWriter : public virtual IPayloadWriter {
 public:
  TOrvidPayloadWriter(Sys::TStream& AStream, const TOrvidModel& AModel, std::string ABaseUrl)
      : FStream(AStream), FModel(AModel), FBaseUrl(std::move(ABaseUrl)) {}
  TOrvidPayloadWriter(const TOrvidPayloadWriter&) = delete;
  TOrvidPayloadWriter& operator=(const TOrvidPayloadWriter&) = delete;

  [[nodiscard]] Sys::TStream& Stream() const noexcept { return FStream; }
  [[nodiscard]] const TOrvidModel& Model() const noexcept { return FModel; }
  // The absolute URL of the service root.
  [[nodiscard]] const std::string& BaseUrl() const noexcept { return FBaseUrl; }
  [[nodiscard]] TOrvidVersion Version() const noexcept { return FVersion; }

 private:
  Sys::TStream& FStream;
  const TOrvidModel& FModel;
  std::string FBaseUrl;
  TOrvidVersion FVersion = TOrvidVersion::v1;
};

}  // namespace Orvid
