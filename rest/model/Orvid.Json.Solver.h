// Links of the REST entity JSON: the interfaces through which the JSON layer hands links
// back to whoever reads or writes (a solver that resolves them, an expander that picks the
// associations written in full), the lazy-loading controllers that keep a link until the
// association or blob is first used, and the checked reading of a link against the model.
// Writing and reading entities is Orvid.Json.Converters'.
//
// Links are what the writer puts into "...@orvid.ref" and "...@orvid.proxy" members: the
// canonical URL of an entity, percent-encoded ("Customer%285%29"), and for an association
// or blob the property name as a second segment ("ShopOrder%281%29/Items").
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "orm/core/Corvane.Mapping.Metadata.h"
#include "orm/foundation/Corvane.Types.Blob.h"
#include "orm/foundation/Corvane.Types.Proxy.h"
#include "core/Trelk.Rtti.ObjectFactory.h"
#include "rest/model/Orvid.Sys.Exceptions.h"

namespace Orvid {

class TOrvidCorvaneModel;
class TOrvidEntitySet;
class TOrvidNavigationProperty;

// ---- What incoming JSON may not carry: client errors (status 400) ----

// Root of the errors of entity JSON sent by a client.
class EOrvidJsonInputError : public EOrvidHttpException {
  SYS_EXCEPTION_CLASS(EOrvidJsonInputError, EOrvidHttpException)
 public:
  explicit EOrvidJsonInputError(std::string Msg) : EOrvidHttpException(400, std::move(Msg)) {}
};

#define ORVID_JSON_INPUT_ERROR(Name, ...)           \
  class Name : public EOrvidJsonInputError {        \
    SYS_EXCEPTION_CLASS(Name, EOrvidJsonInputError) \
   public:                                          \
    explicit Name(__VA_ARGS__);                     \
  }

// "Invalid link \"%s\"": not a string, not "Set(key)" or "Set(key)/Property" as the place needs.
ORVID_JSON_INPUT_ERROR(EInvalidEntityLink, std::string_view Link);
// "Could not find entity set \"%s\" from link \"%s\"".
ORVID_JSON_INPUT_ERROR(EEntityLinkSetNotFound, std::string_view SetName, std::string_view Link);
// "Link \"%s\" does not refer to an entity of type \"%s\"": the set holds other entities.
ORVID_JSON_INPUT_ERROR(EEntityLinkTypeMismatch, std::string_view Link, std::string_view TypeName);
// "Invalid key in link \"%s\": %s": malformed, of the wrong type, or naming no key property.
ORVID_JSON_INPUT_ERROR(EEntityLinkInvalidKey, std::string_view Link, std::string_view Reason);
// "Link \"%s\" does not refer to property \"%s\"".
ORVID_JSON_INPUT_ERROR(EEntityLinkPropertyMismatch, std::string_view Link, std::string_view PropName);
// "Type \"%s\" is not a valid type for \"%s\"": a type annotation naming anything but the
// expected entity type or one derived from it.
ORVID_JSON_INPUT_ERROR(EInvalidTypeAnnotation, std::string_view TypeName, std::string_view Expected);
// "Member \"%s\" is given more than once": two members of one object that name the same
// member (names compared as the object's members compare them, annotations aside).
ORVID_JSON_INPUT_ERROR(EDuplicateMember, std::string_view MemberName);

#undef ORVID_JSON_INPUT_ERROR

// ---- Links checked against the model ----

// What a link names: an entity of Clazz with key Id (the ORM's id form) in EntitySet, and
// for an association or blob link the property name after it.
struct TOrvidEntityLink {
  TOrvidEntitySet* EntitySet = nullptr;  // borrowed from the model
  Sys::TClass Clazz = nullptr;           // the set's entity class
  Sys::Variant Id;
  std::string PropName;  // "" for a reference link
};

// What a solver starts from: "Set(key)" or "Set(key)/Property", the set found in the
// model and the key converted to the ORM's id (complete, of the key's types). Raises the
// errors above, never another.
[[nodiscard]] TOrvidEntityLink ParseEntityLink(const TOrvidCorvaneModel& Model, std::string_view Link);
// A reference link, "Set(key)", of an association whose entities are of class Target: the
// set must hold Target or a class derived from it.
[[nodiscard]] TOrvidEntityLink ParseReferenceLink(const TOrvidCorvaneModel& Model, std::string_view Link,
                                                  Sys::TClass Target);
// An association or blob link, "Set(key)/Property", read on an entity of class Owner: the
// set must hold entities of Owner's line (Owner, an ancestor or a descendant) and the
// property must be PropName (ASCII case ignored).
[[nodiscard]] TOrvidEntityLink ParsePropertyLink(const TOrvidCorvaneModel& Model, std::string_view Link,
                                                 Sys::TClass Owner, std::string_view PropName);

// ---- Interfaces implemented by the server and the client ----

// Resolves the links of JSON being read. Depth is the nesting depth of the object that
// holds the link (1 for the outermost).
class IJsonReferenceSolver {
 public:
  virtual ~IJsonReferenceSolver() = default;
  // The entity a reference link names, or for a list member a new list of the entities an
  // association link names; nullptr for none. An entity stays its source's (an object
  // manager's, say); a list is handed over to the caller, which puts it into the member,
  // and owns its items or not as its own flag says (a list of a manager's entities owns
  // none).
  [[nodiscard]] virtual Sys::TObject* SolveReference(const std::string& Link, const Corvane::TRttiOptimization& Member,
                                                     std::int32_t Depth) = 0;
  // The content a blob link names.
  [[nodiscard]] virtual Sys::TBytes SolveBlob(const std::string& Link, const Corvane::TRttiOptimization& Member) = 0;
};

// Decides, while entities are written, which associations are written in full.
class IJsonExpander {
 public:
  virtual ~IJsonExpander() = default;
  [[nodiscard]] virtual bool MustExpand(const TOrvidNavigationProperty& Prop) = 0;
  // True to write nothing of the association, neither in full nor as a link (a reader who
  // may not see its target must not learn even its key).
  [[nodiscard]] virtual bool MustOmit(const TOrvidNavigationProperty&) { return false; }
};

// ---- Controllers that keep a link until first use ----

// Proxy information without an owner: empty class and member names, a Null key.
class TPlainProxyInfo final : public Corvane::IProxyInfo {
 public:
  TPlainProxyInfo(const Corvane::TRttiOptimization& ARttiInfo, Corvane::TProxyType AProxyType)
      : FRttiInfo(ARttiInfo.Clone()), FProxyType(AProxyType) {}
  [[nodiscard]] Corvane::TProxyType ProxyType() const override { return FProxyType; }
  [[nodiscard]] std::string ClassName() const override { return {}; }
  [[nodiscard]] std::string MemberName() const override { return {}; }
  [[nodiscard]] Sys::Variant Key() const override { return Sys::Null(); }

 private:
  std::unique_ptr<Corvane::TRttiOptimization> FRttiInfo;
  Corvane::TProxyType FProxyType;
};

class TPlainBlobInfo final : public Corvane::IBlobInfo {
 public:
  explicit TPlainBlobInfo(const Corvane::TRttiOptimization& ARttiInfo) : FRttiInfo(ARttiInfo.Clone()) {}
  [[nodiscard]] std::string ClassName() const override { return {}; }
  [[nodiscard]] std::string MemberName() const override { return {}; }
  [[nodiscard]] Sys::Variant Key() const override { return Sys::Null(); }

 private:
  std::unique_ptr<Corvane::TRttiOptimization> FRttiInfo;
};

// Loads a lazy association through the solver on first access. Holds the solver, so the
// solver lives as long as unloaded links do. Whatever the solver raises surfaces where
// the association is first read.
class TDeserializerProxyController final : public Corvane::IProxyController {
 public:
  TDeserializerProxyController(std::string ARef, const Corvane::TRttiOptimization& ARttiInfo,
                               Corvane::TProxyType AProxyType, std::shared_ptr<IJsonReferenceSolver> ASolver,
                               std::int32_t ADepth);
  [[nodiscard]] Sys::TObject* LoadProxyValue() override;
  [[nodiscard]] std::shared_ptr<Corvane::IProxyInfo> ProxyInfo() override { return FProxyInfo; }
  void AfterLoad() override {}

 private:
  std::shared_ptr<IJsonReferenceSolver> FSolver;
  std::string FRef;
  std::unique_ptr<Corvane::TRttiOptimization> FRttiInfo;
  std::shared_ptr<Corvane::IProxyInfo> FProxyInfo;
  std::int32_t FDepth;
};

// Stands for an association that was announced but is not to be loaded: nil for a single
// association, a new empty list (made by the factory) for a list.
class TDummyProxyController final : public Corvane::IProxyController {
 public:
  TDummyProxyController(const Corvane::TRttiOptimization& ARttiInfo, Corvane::TProxyType AProxyType,
                        std::shared_ptr<Trelk::IObjectFactory> AFactory);
  [[nodiscard]] Sys::TObject* LoadProxyValue() override;
  [[nodiscard]] std::shared_ptr<Corvane::IProxyInfo> ProxyInfo() override { return FProxyInfo; }
  void AfterLoad() override {}

 private:
  std::unique_ptr<Corvane::TRttiOptimization> FRttiInfo;
  std::shared_ptr<Corvane::IProxyInfo> FProxyInfo;
  std::shared_ptr<Trelk::IObjectFactory> FFactory;
};

// Reads a lazy blob's content through the solver on first access.
class TDeserializerBlobController final : public Corvane::IBlobController {
 public:
  TDeserializerBlobController(std::string ARef, const Corvane::TRttiOptimization& ARttiInfo,
                              std::shared_ptr<IJsonReferenceSolver> ASolver);
  [[nodiscard]] Sys::Variant ReadBlob() override;
  [[nodiscard]] std::shared_ptr<Corvane::IBlobInfo> BlobInfo() override { return FBlobInfo; }
  void AfterLoad() override {}

 private:
  std::shared_ptr<IJsonReferenceSolver> FSolver;
  std::string FRef;
  std::unique_ptr<Corvane::TRttiOptimization> FRttiInfo;
  std::shared_ptr<Corvane::IBlobInfo> FBlobInfo;
};

}  // namespace Orvid
