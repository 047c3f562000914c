/*
 * Builds JSON bodies by writing envelope tokens to a Trelk::TJsonWriter and passing entities and
 * values to TOrvidJsonServerSerializer, which writes into that same JSON writer. The entity writer
 * owns such a pair; the collection and property writers hold an inner entity writer and use its
 * pair, so envelope and content form one token stream. The result writer owns a separate pair,
 * while the service document and error writers make a local JSON writer per call and need no
 * serializer. Setters forward to the serializer, so they belong before the write they shape.
 * Property and result bodies need a Flush afterwards; the others end with Close.
 */
#include "rest/server/Orvid.Payload.Json.Writer.h"

#include "http/Tavik.Utils.h"

namespace Orvid {

namespace {

std::unique_ptr<Trelk::TJsonWriter> CreateIndentedWriter(Sys::TStream& Stream) {
  auto Writer = std::make_unique<Trelk::TJsonWriter>(Stream);
  Writer->SetIndentLength(JsonPayloadIndentLength);
  return Writer;
}

// A serializer only for an ORM-backed model: the entity JSON needs the mapping.
std::unique_ptr<TOrvidJsonServerSerializer> CreateSerializer(const TOrvidModel& Model) {
  // The pointer form of the cast gives nullptr for another kind of model instead of throwing, so a
  // writer can still be constructed for it and fails later, when the serializer is needed.
  const auto* Corvane = dynamic_cast<const TOrvidCorvaneModel*>(&Model);
  return Corvane != nullptr ? std::make_unique<TOrvidJsonServerSerializer>(*Corvane) : nullptr;
}

// Turns the nullptr left by CreateSerializer into a failed assertion at the point of use. The
// setters pass through here too, so on a model without ORM even SetExpandLevel fails.
TOrvidJsonServerSerializer& CheckedSerializer(const std::unique_ptr<TOrvidJsonServerSerializer>& Serializer) {
  Sys::Assert(Serializer != nullptr, "JSON payload writers need an ORM-backed model");
  return *Serializer;
}

}  // namespace

// Casting to a pointer and not to a reference lets a mismatch reach the assertion and its message
// instead of raising std::bad_cast.
const TOrvidCorvaneModel& TOrvidJsonPayloadWriter::XModel() const {
  const auto* Result = dynamic_cast<const TOrvidCorvaneModel*>(&Model());
  Sys::Assert(Result != nullptr, "JSON payload writers need an ORM-backed model");
  return *Result;
}

// ---- TJsonEntityWriter ----

TJsonEntityWriter::TJsonEntityWriter(Sys::TStream& AStream, const TOrvidModel& AModel, std::string ABaseUrl)
    : TOrvidJsonPayloadWriter(AStream, AModel, std::move(ABaseUrl)),
      FWriter(CreateIndentedWriter(AStream)),
      FSerializer(CreateSerializer(AModel)) {}

TJsonEntityWriter::~TJsonEntityWriter() = default;

TOrvidJsonServerSerializer& TJsonEntityWriter::Serializer() const { return CheckedSerializer(FSerializer); }

void TJsonEntityWriter::Flush() { FWriter->Flush(); }

// XModel is called for its assertion alone: a model of the wrong kind fails before any token is
// written.
void TJsonEntityWriter::WriteEntity(Sys::TObject* Entity, Sys::TClass EntityClass) {
  (void)XModel();
  WriteEntityTypeInVJson(Entity, EntityClass);
  // Closing happens here and not in WriteEntityTypeInVJson, because the collection writer calls
  // that method once per item and the document must stay open between items.
  FWriter->Close();
}

void TJsonEntityWriter::WriteEntityTypeInVJson(Sys::TObject* Entity, Sys::TClass EntityClass) {
  // The value is made from a plain TObject pointer, so the declared class has to travel separately
  // in the type token.
  Serializer().Write(Sys::TValue::From(Entity), Trelk::TTypeToken(EntityClass), *FWriter);
}

void TJsonEntityWriter::SetExpandLevel(std::int32_t Value) { Serializer().SetExpandLevel(Value); }

void TJsonEntityWriter::SetExpander(std::shared_ptr<IJsonExpander> Expander) {
  Serializer().SetExpander(std::move(Expander));
}

void TJsonEntityWriter::SetSerializeInstanceRef(Trelk::TInstanceRefSerialization Value) {
  Serializer().SetSerializeInstanceRef(Value);
}

void TJsonEntityWriter::SetSerializeInstanceType(Trelk::TInstanceTypeSerialization Value) {
  Serializer().SetSerializeInstanceType(Value);
}

// ---- TJsonEntityCollectionWriter ----

TJsonEntityCollectionWriter::TJsonEntityCollectionWriter(Sys::TStream& AStream, const TOrvidModel& AModel,
                                                         std::string ABaseUrl)
    : TOrvidJsonPayloadWriter(AStream, AModel, ABaseUrl),
      FEntityWriter(std::make_unique<TJsonEntityWriter>(AStream, AModel, std::move(ABaseUrl))) {}

TJsonEntityCollectionWriter::~TJsonEntityCollectionWriter() = default;

void TJsonEntityCollectionWriter::Flush() { FEntityWriter->Flush(); }

// A second Start before Finish returns early and its ItemClass is dropped: after Start(Customer),
// Start(Order) still leaves items written as Customer.
void TJsonEntityCollectionWriter::Start(Sys::TClass ItemClass) {
  (void)XModel();
  if (FStarted) return;
  FStarted = true;
  FBaseClass = ItemClass;
  Trelk::TJsonWriter& Writer = FEntityWriter->JsonWriter();
  Writer.WriteBeginObject();
  // The flag decides, not the number, so SetInlineCount(0) still writes a count of 0. The member
  // goes ahead of the array, so a count set after this point does not reach the document.
  if (FUseInlineCount) Writer.WriteName(OrvidCountAnnotation).WriteInteger(FInlineCount);
  Writer.WriteName("value").WriteBeginArray();
}

// Call it between Start and Finish: the item becomes the next element of the array Start opened,
// and FBaseClass is nullptr until Start sets it.
void TJsonEntityCollectionWriter::SerializeItem(Sys::TObject* Item) {
  FEntityWriter->WriteEntityTypeInVJson(Item, FBaseClass);
}

// Ends what Start opened, inner array first. Start followed directly by Finish gives an empty
// "value" array, not a missing member.
void TJsonEntityCollectionWriter::Finish() {
  if (!FStarted) return;
  // Clearing the flag makes a repeated Finish return at the check above, so the array and object
  // are not ended twice.
  FStarted = false;
  Trelk::TJsonWriter& Writer = FEntityWriter->JsonWriter();
  Writer.WriteEndArray().WriteEndObject();
  Writer.Close();
}

void TJsonEntityCollectionWriter::SetExpandLevel(std::int32_t Value) { FEntityWriter->SetExpandLevel(Value); }

void TJsonEntityCollectionWriter::SetExpander(std::shared_ptr<IJsonExpander> Expander) {
  FEntityWriter->SetExpander(std::move(Expander));
}

void TJsonEntityCollectionWriter::SetSerializeInstanceRef(Trelk::TInstanceRefSerialization Value) {
  FEntityWriter->SetSerializeInstanceRef(Value);
}

void TJsonEntityCollectionWriter::SetSerializeInstanceType(Trelk::TInstanceTypeSerialization Value) {
  FEntityWriter->SetSerializeInstanceType(Value);
}

void TJsonEntityCollectionWriter::SetInlineCount(std::int64_t Count) {
  FUseInlineCount = true;
  FInlineCount = Count;
}

// ---- TJsonPropertyWriter ----

TJsonPropertyWriter::TJsonPropertyWriter(Sys::TStream& AStream, const TOrvidModel& AModel, std::string ABaseUrl)
    : TOrvidJsonPayloadWriter(AStream, AModel, ABaseUrl),
      FEntityWriter(std::make_unique<TJsonEntityWriter>(AStream, AModel, std::move(ABaseUrl))) {}

TJsonPropertyWriter::~TJsonPropertyWriter() = default;

void TJsonPropertyWriter::Flush() { FEntityWriter->Flush(); }

// Fetches the value through the ORM mapping and wraps it in one member: an integer property
// holding 5 gives {"value": 5}, and a nullable one without a value gives {"value": null}.
void TJsonPropertyWriter::WriteProperty(Sys::TObject* Entity, const TOrvidSimpleProperty& Prop) {
  const TOrvidCorvaneModel& Corvane = XModel();
  const Corvane::TRttiOptimization& Member = Corvane.GetPropertyInfo(Prop).RttiInfo();
  // The value is read before the first token is written, so an exception from the model leaves no
  // half-written object behind.
  const Sys::TValue Value = Corvane.GetPropertyValue(Entity, Prop);
  Trelk::TJsonWriter& Writer = FEntityWriter->JsonWriter();
  Writer.WriteBeginObject().WriteName("value");
  // The model publishes a nullable without a value as an empty value, which the real
  // type's converter would write as that type's default.
  if (Value.IsEmpty() && Member.GetIsNullable())
    Writer.WriteNull();
  else
    FEntityWriter->Serializer().Write(Value, Trelk::TTypeToken(Member.GetRealType()), Writer);
  Writer.WriteEndObject();
}

// ---- TJsonServiceDocumentWriter ----

void TJsonServiceDocumentWriter::WriteDocument() {
  // The local writer lives for this call and is closed at its end, which is why Flush of this
  // class has nothing to do.
  const auto Writer = CreateIndentedWriter(Stream());
  Writer->WriteBeginObject().WriteName("value").WriteBeginArray();
  // Names and URLs come from the general model, so XModel and its assertion are not involved. A
  // model without entity sets gives an empty array.
  for (const TOrvidSchema* Schema : Model().Schemas())
    for (const TOrvidEntityContainer* Container : Schema->EntityContainers())
      for (const TOrvidEntitySet* Set : Container->EntitySets()) {
        Writer->WriteBeginObject();
        Writer->WriteName("name").WriteString(Set->Name());
        // The name above goes out as declared; just the URL is percent-encoded.
        Writer->WriteName("url").WriteString(Tavik::TTavikUtils::PercentEncode(Model().EntitySetUrl(*Set)));
        Writer->WriteEndObject();
      }
  Writer->WriteEndArray().WriteEndObject();
  Writer->Close();
}

// ---- TJsonErrorWriter ----

void TJsonErrorWriter::WriteError(std::string_view Code, std::string_view Message) {
  // Neither the model nor a serializer is used, so an error can be reported even where the entity
  // writers would fail their model assertion.
  const auto Writer = CreateIndentedWriter(Stream());
  Writer->WriteBeginObject().WriteName("error").WriteBeginObject();
  Writer->WriteName("code").WriteString(Code);
  Writer->WriteName("message").WriteString(Message);
  Writer->WriteEndObject().WriteEndObject();
  Writer->Close();
}

// ---- TJsonResultWriter ----

TJsonResultWriter::TJsonResultWriter(Sys::TStream& AStream, const TOrvidModel& AModel, std::string ABaseUrl)
    : TOrvidJsonPayloadWriter(AStream, AModel, std::move(ABaseUrl)),
      FJWriter(std::make_unique<Trelk::TJsonWriter>(AStream)),
      FSerializer(CreateSerializer(AModel)) {}

TJsonResultWriter::~TJsonResultWriter() = default;

TOrvidJsonServerSerializer& TJsonResultWriter::Serializer() const { return CheckedSerializer(FSerializer); }

void TJsonResultWriter::Flush() { FJWriter->Flush(); }

void TJsonResultWriter::WriteValue(const Sys::TValue& Value, Sys::PTypeInfo DeclaredType) {
  Serializer().Write(Value, Trelk::TTypeToken(DeclaredType), *FJWriter);
  const auto& Written = Serializer().WrittenObjects();
  // Appends instead of assigning, since WriteResult may call this several times and earlier
  // objects must stay listed. It counts on WrittenObjects covering one Write; a cumulative list
  // would enter the earlier objects again.
  FWritten.insert(FWritten.end(), Written.begin(), Written.end());
}

void TJsonResultWriter::WriteResult(const Sys::TValue& Value, std::span<const Sys::TValue> Args,
                                    const TOrvidAction& Action) {
  // The constructor makes this writer without CreateIndentedWriter, so the indentation has to be
  // set here, before the first token.
  FJWriter->SetIndentLength(JsonPayloadIndentLength);
  const Sys::PTypeInfo ReturnType = Action.ReturnType();
  // A value list is kept out of the bare form and goes under a named member below. XModel is
  // reached just for single-object results, so an action without a result or output parameters
  // does not need the ORM-backed model.
  if (Action.IsResultSingleObject() && !XModel().Explorer().IsValueList(ReturnType)) {
    WriteValue(Value, ReturnType);
    // A bare object has no envelope for further members, so the parameter loop is not reached.
    return;
  }
  FJWriter->WriteBeginObject();
  // Without a return type no result member is written; if there are no output parameters either,
  // the body is an empty object.
  if (ReturnType != nullptr) {
    // A result of 7 alone gives {"value": 7}; beside an output parameter Total of 12 it gives
    // {"result": 7, "Total": 12}.
    FJWriter->WriteName(Action.HasOutputParams() ? "result" : "value");
    WriteValue(Value, ReturnType);
  }
  const TOwnedList<TOrvidParamDef>& Params = Action.Parameters();
  // One index serves both Params and Args, so input parameters take up a place in Args although
  // they are skipped: with an input Id and an output Total, Total is read from Args[1].
  for (std::int32_t I = 0; I < Params.Count(); ++I) {
    const TOrvidParamDef& Param = *Params[I];
    if (!Param.Output()) continue;
    // Indexing a std::span is not bound to check the range, so the test must come before the
    // access below.
    Sys::Assert(static_cast<std::size_t>(I) < Args.size(), "WriteResult needs one argument per parameter");
    FJWriter->WriteName(Param.Name());
    WriteValue(Args[static_cast<std::size_t>(I)], Param.RttiType());
  }
  FJWriter->WriteEndObject();
}

void TJsonResultWriter::SetExpandLevel(std::int32_t Value) { Serializer().SetExpandLevel(Value); }

void TJsonResultWriter::SetExpander(std::shared_ptr<IJsonExpander> Expander) {
  Serializer().SetExpander(std::move(Expander));
}

void TJsonResultWriter::SetSerializeInstanceRef(Trelk::TInstanceRefSerialization Value) {
  Serializer().SetSerializeInstanceRef(Value);
}

void TJsonResultWriter::SetSerializeInstanceType(Trelk::TInstanceTypeSerialization Value) {
  Serializer().SetSerializeInstanceType(Value);
}

}  // namespace Orvid
