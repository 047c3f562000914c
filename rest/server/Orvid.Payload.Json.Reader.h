// The JSON bodies the REST server reads (an entity to create, update or merge; the
// parameters of a service operation) and the error bodies the REST client reads. The JSON
// of entities and values is the server deserializer's (Orvid.Json.Deserializer); the
// readers decide which part of the body is read as what.
//
// Bodies come from the network. Whatever a client can get wrong in one (text that is not
// JSON or not UTF-8, text after the value, a value of the wrong kind, a member given twice,
// an unknown member while those are errors, nesting deeper than the JSON reader allows)
// ends in an EOrvidHttpInvalidPayload or another REST error of status 400. Errors raised by
// the reference solver keep their own class and status.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/Trelk.Json.Reader.h"
#include "rest/model/Orvid.Corvane.Model.h"
#include "rest/model/Orvid.Json.Deserializer.h"
#include "rest/server/Orvid.Payload.Reader.h"

namespace Orvid {

// Errors of reading that the text of a body causes: the JSON reader's, the deserializer's
// (a converter missing for a declared type is the reader's, not the body's), and those of
// converting a value read to its member's type. The client reads answers by the same rule.
[[nodiscard]] bool IsJsonBodyError(const Sys::Exception& E) noexcept;

class TOrvidJsonPayloadReader : public TOrvidPayloadReader {
 public:
  using TOrvidPayloadReader::TOrvidPayloadReader;

  [[nodiscard]] std::string ContentType() override;
  // The model as the ORM-backed model; an assertion fails for any other model.
  [[nodiscard]] const TOrvidCorvaneModel& XModel() const;
};

// Reads request bodies of entities and operation parameters: a JSON reader over the body
// (made on first read, so that a body too short to be JSON is a payload error as well) and
// a server deserializer. Every object the deserializer creates and no other object read
// owns goes into the managed-object set, also when reading fails; without a set, the
// caller owns what reading made and placed into its objects, and objects of a failed
// CreateEntity are freed here.
class TJsonBodyReader : public TOrvidJsonPayloadReader {
 public:
  TJsonBodyReader(Sys::TStream& AStream, const TOrvidModel& AModel, std::string ABaseUrl,
                  std::shared_ptr<IJsonReferenceSolver> ASolver, TManagedObjects* AManagedObjects);
  ~TJsonBodyReader() override;

  // What reading does with a member that the type lacks (an error by default).
  void SetUnknownMemberHandling(Trelk::TUnknownMemberHandling Value);

 protected:
  class TSolverWatch;

  [[nodiscard]] Trelk::TJsonReader& JsonReader();
  [[nodiscard]] TOrvidJsonServerDeserializer& Deserializer() noexcept { return *FDeserializer; }
  // Raises EOrvidHttpInvalidPayload unless only blanks follow.
  void ExpectEnd();
  // Runs one read of the body: records the objects it created, and turns what the client
  // got wrong into EOrvidHttpInvalidPayload. FreeOnFailure: without a managed-object set,
  // the objects this read created are freed when it fails.
  template <class F>
  void Guarded(bool FreeOnFailure, F&& Read);

 private:
  void RecordCreated(std::size_t From, bool Failed, bool FreeOnFailure);

  std::unique_ptr<Sys::TStream> FChecked;  // the body, refused where it is not UTF-8
  std::unique_ptr<Trelk::TJsonReader> FReader;
  std::shared_ptr<TSolverWatch> FSolverWatch;  // nullptr without a solver
  std::unique_ptr<TOrvidJsonServerDeserializer> FDeserializer;
};

class TJsonEntityReader final : public TJsonBodyReader, public IEntityReader {
 public:
  using TJsonBodyReader::TJsonBodyReader;

  // The body must be one JSON object; Entity keeps its class (a type annotation is read
  // but not followed).
  void ReadEntity(Sys::TObject* Entity) override;
  // The body must be one JSON object; a type annotation may name EntityType or a type
  // derived from it.
  [[nodiscard]] Sys::TObject* CreateEntity(const TOrvidEntityType& EntityType) override;
  void SetUnknownMemberHandling(Trelk::TUnknownMemberHandling Value) override {
    TJsonBodyReader::SetUnknownMemberHandling(Value);
  }
};

// The parameters of a service operation:
// - an action whose only parameter is of a class type takes the whole body as that object;
// - otherwise an empty body sets nothing, and any other body must be a JSON object whose
//   members name parameters (ASCII case ignored; "value" names the only parameter of an
//   action that has one). Members of parameters bound from the body are read as the
//   parameter's declared type; every other member is skipped, whatever the unknown-member
//   handling (which applies inside the objects read). A parameter given twice is an error.
class TJsonParamsReader final : public TJsonBodyReader, public IParamsReader {
 public:
  using TJsonBodyReader::TJsonBodyReader;

  void ReadParams(const TOrvidAction& Action, IOrvidActionParams& Params) override;
  void SetUnknownMemberHandling(Trelk::TUnknownMemberHandling Value) override {
    TJsonBodyReader::SetUnknownMemberHandling(Value);
  }
};

// {"error": {"code": C, "message": M}} as the client receives it: members of "error" other
// than those two, and top-level members other than "error", are skipped; a body that is no
// object yields an empty code and message. Malformed JSON raises the JSON reader's error.
class TJsonErrorReader final : public TOrvidJsonPayloadReader, public IErrorReader {
 public:
  using TOrvidJsonPayloadReader::TOrvidJsonPayloadReader;

  void ReadError(std::string& Code, std::string& Message) override;
};

// Reading one property value from a body is not supported: ReadProperty reads nothing. No
// factory operation makes this reader.
class TJsonPropertyReader final : public TOrvidJsonPayloadReader, public IPropertyReader {
 public:
  TJsonPropertyReader(Sys::TStream& AStream, const TOrvidModel& AModel, std::string ABaseUrl,
                      std::shared_ptr<IJsonReferenceSolver> ASolver, TManagedObjects* AManagedObjects);
  ~TJsonPropertyReader() override;

  void ReadProperty(Sys::TObject* Entity, const TOrvidSimpleProperty& Prop) override;

 private:
  std::unique_ptr<TJsonEntityReader> FEntityReader;  // without a solver
};

}  // namespace Orvid
