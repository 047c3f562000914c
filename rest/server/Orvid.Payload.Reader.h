// What the REST server reads from a request body (and the client from an error answer),
// seen through small interfaces: one reader kind per payload (an entity, a property value,
// the parameters of a service operation, an error) and the abstract base they share. The
// writers are Orvid.Payload.Writer's; the JSON implementations live in
// Orvid.Payload.Json.Reader.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/Trelk.Collections.h"
#include "core/serialization/Trelk.Json.ObjectConverter.h"
#include "platform/Sys.Streams.h"
#include "rest/model/Orvid.Model.Classes.h"
#include "rest/model/Orvid.Sys.Exceptions.h"

namespace Orvid {

class IJsonReferenceSolver;
class IOrvidActionParams;

// The objects a reader creates, for whoever must free them later: every object read that
// no other object read owns (an item of a list that owns its items is the list's).
using TManagedObjects = Trelk::THashSet<Sys::TObject*>;

// A body that a reader cannot take: not well-formed JSON (truncated, nested deeper than the
// reader allows, not UTF-8, text after the value), a value of the wrong kind or out of
// range for its member, a member given twice, or a member the type lacks while unknown
// members are errors. Status 400; the message names what was wrong.
class EOrvidHttpInvalidPayload : public EOrvidHttpException {
  SYS_EXCEPTION_CLASS(EOrvidHttpInvalidPayload, EOrvidHttpException)
 public:
  explicit EOrvidHttpInvalidPayload(std::string_view Reason);
};

class IPayloadReader {
 public:
  virtual ~IPayloadReader() = default;
  [[nodiscard]] virtual std::string ContentType() = 0;
};

class IEntityReader : public virtual IPayloadReader {
 public:
  // Reads the body into Entity, which keeps its class.
  virtual void ReadEntity(Sys::TObject* Entity) = 0;
  // A new entity of EntityType's class (or of a derived class the body names) read from
  // the body; the caller owns it.
  [[nodiscard]] virtual Sys::TObject* CreateEntity(const TOrvidEntityType& EntityType) = 0;
  virtual void SetUnknownMemberHandling(Trelk::TUnknownMemberHandling Value) = 0;
};

class IPropertyReader : public virtual IPayloadReader {
 public:
  virtual void ReadProperty(Sys::TObject* Entity, const TOrvidSimpleProperty& Prop) = 0;
};

class IParamsReader : public virtual IPayloadReader {
 public:
  // Stores the parameter values the body holds into Params, under the names the action
  // declares; parameters the body lacks stay unset.
  virtual void ReadParams(const TOrvidAction& Action, IOrvidActionParams& Params) = 0;
  virtual void SetUnknownMemberHandling(Trelk::TUnknownMemberHandling Value) = 0;
};

class IErrorReader : public virtual IPayloadReader {
 public:
  virtual void ReadError(std::string& Code, std::string& Message) = 0;
};

// The base of every reader: the input stream, the model it reads for, the solver that
// resolves links met while reading (may be absent) and the set that receives the objects
// created (may be absent). Borrows the stream, the model and the set, which must outlive
// the reader; holds the solver. Readers are held as std::shared_ptr to their interface and
// used for one payload, by one thread.
class TOrvidPayloadReader : public virtual IPayloadReader {
 public:
  TOrvidPayloadReader(Sys::TStream& AStream, const TOrvidModel& AModel, std::string ABaseUrl,
                      std::shared_ptr<IJsonReferenceSolver> ASolver, TManagedObjects* AManagedObjects);
  TOrvidPayloadReader(const TOrvidPayloadReader&) = delete;
  TOrvidPayloadReader& operator=(const TOrvidPayloadReader&) = delete;
  ~TOrvidPayloadReader() override;

  [[nodiscard]] Sys::TStream& Stream() const noexcept { return FStream; }
  [[nodiscard]] const TOrvidModel& Model() const noexcept { return FModel; }
  [[nodiscard]] const std::string& BaseUrl() const noexcept { return FBaseUrl; }
  [[nodiscard]] TOrvidVersion Version() const noexcept { return FVersion; }
  [[nodiscard]] const std::shared_ptr<IJsonReferenceSolver>& Solver() const noexcept { return FSolver; }
  [[nodiscard]] TManagedObjects* ManagedObjects() const noexcept { return FManagedObjects; }

 private:
  Sys::TStream& FStream;
  const TOrvidModel& FModel;
  std::string FBaseUrl;
  TOrvidVersion FVersion = TOrvidVersion::v1;
  std::shared_ptr<IJsonReferenceSolver> FSolver;
  TManagedObjects* FManagedObjects;  // nullptr: nothing is recorded
};

}  // namespace Orvid
