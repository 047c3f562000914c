/*
 * Turns links found in entity JSON into checked entity references, and delays the loading of links
 * until their value is wanted. A link is split at its slashes and decoded; its first segment is
 * matched to an entity set, a class and a complete key, and the reference and property parsers
 * then add the checks that their place needs. The two deserializer controllers keep a link, a copy
 * of the member's RTTI information and a shared solver, which they ask on loading. The dummy
 * controller has neither link nor solver.
 */
#include "rest/model/Orvid.Json.Solver.h"

#include <vector>

#include "http/Tavik.Utils.h"
#include "platform/Sys.Format.h"
#include "platform/Sys.Text.h"
#include "rest/model/Orvid.Corvane.Model.h"
#include "rest/model/Orvid.Utils.h"

namespace Orvid {

EInvalidEntityLink::EInvalidEntityLink(std::string_view Link)
    : EOrvidJsonInputError(Sys::Format("Invalid link \"%s\"", Link)) {}

EEntityLinkSetNotFound::EEntityLinkSetNotFound(std::string_view SetName, std::string_view Link)
    : EOrvidJsonInputError(Sys::Format("Could not find entity set \"%s\" from link \"%s\"", SetName, Link)) {}

EEntityLinkTypeMismatch::EEntityLinkTypeMismatch(std::string_view Link, std::string_view TypeName)
    : EOrvidJsonInputError(Sys::Format("Link \"%s\" does not refer to an entity of type \"%s\"", Link, TypeName)) {}

EEntityLinkInvalidKey::EEntityLinkInvalidKey(std::string_view Link, std::string_view Reason)
    : EOrvidJsonInputError(Sys::Format("Invalid key in link \"%s\": %s", Link, Reason)) {}

EEntityLinkPropertyMismatch::EEntityLinkPropertyMismatch(std::string_view Link, std::string_view PropName)
    : EOrvidJsonInputError(Sys::Format("Link \"%s\" does not refer to property \"%s\"", Link, PropName)) {}

EInvalidTypeAnnotation::EInvalidTypeAnnotation(std::string_view TypeName, std::string_view Expected)
    : EOrvidJsonInputError(Sys::Format("Type \"%s\" is not a valid type for \"%s\"", TypeName, Expected)) {}

EDuplicateMember::EDuplicateMember(std::string_view MemberName)
    : EOrvidJsonInputError(Sys::Format("Member \"%s\" is given more than once", MemberName)) {}

namespace {

// The segments of a link, split at "/" before they are percent-decoded (an escaped "/"
// stays inside its segment), as TUri splits request paths.
std::vector<std::string> LinkSegments(std::string_view Link) {
  // For "ShopOrder%281%29/Items" the slash is at 16, so the first segment decodes to
  // "ShopOrder(1)" and Start becomes 17; the next search finds no slash and "Items" is the last
  // segment. An empty link still gives one empty segment, so the caller may read Segments[0].
  std::vector<std::string> Segments;
  for (std::size_t Start = 0;;) {
    const std::size_t Slash = Link.find('/', Start);
    // Without a further slash the count is npos minus Start, which substr cuts down to the rest of
    // the text.
    Segments.push_back(Tavik::TTavikUtils::PercentDecode(Link.substr(Start, Slash - Start)));
    if (Slash == std::string_view::npos) return Segments;
    Start = Slash + 1;
  }
}

// The model's name of the entity type of a class, for messages; the class name without one.
std::string TypeNameOf(const TOrvidCorvaneModel& Model, Sys::TClass Clazz) {
  if (const TOrvidEntityType* Type = Model.FindEntityTypeByClass(Clazz)) return Type->QualifiedName();
  return Clazz != nullptr ? Clazz->Name() : std::string();
}

// A composite key is complete when none of its elements is empty or Null; a key that is not an
// array just needs a value.
bool IsCompleteKey(const Sys::Variant& Id) {
  if (Id.IsNull() || Id.IsEmpty()) return false;
  if (!Id.IsArray()) return true;
  for (int I = Id.LowBound(); I <= Id.HighBound(); ++I)
    if (Id.GetElement(I).IsEmpty() || Id.GetElement(I).IsNull()) return false;
  return true;
}

// The entity that the segment "Set(key)" of Link names.
TOrvidEntityLink ResolveEntity(const TOrvidCorvaneModel& Model, const std::string& Segment, std::string_view Link) {
  std::string Name, Key;
  if (!TOrvidUtils::GetNameAndKey(Segment, Name, Key)) throw EInvalidEntityLink(Link);
  TOrvidEntityLink Result;
  Result.EntitySet = Model.FindEntitySet(Name);
  if (Result.EntitySet == nullptr || Result.EntitySet->EntityType() == nullptr)
    throw EEntityLinkSetNotFound(Name, Link);
  Result.Clazz = Model.GetEntityTypeClass(Result.EntitySet->EntityType());
  // A type bound to no class cannot yield an entity, so its set is reported like an unknown one.
  if (Result.Clazz == nullptr) throw EEntityLinkSetNotFound(Name, Link);
  try {
    Result.Id = Model.KeyPredicateToId(Key, Result.EntitySet->EntityType());
  } catch (const EOrvidHttpException&) {
    // An error that already carries an HTTP status passes unchanged; the handler below turns other
    // platform exceptions into an invalid key of this link.
    throw;
  } catch (const Sys::Exception& E) {  // a literal of the wrong type, too many values
    throw EEntityLinkInvalidKey(Link, E.what());
  }
  if (!IsCompleteKey(Result.Id)) throw EEntityLinkInvalidKey(Link, "the key is incomplete");
  return Result;
}

}  // namespace

TOrvidEntityLink ParseEntityLink(const TOrvidCorvaneModel& Model, std::string_view Link) {
  std::vector<std::string> Segments = LinkSegments(Link);
  // "Customer(5)/" splits into "Customer(5)" and an empty name, and is refused like a link of
  // three segments.
  if (Segments.size() > 2 || (Segments.size() == 2 && Segments[1].empty())) throw EInvalidEntityLink(Link);
  TOrvidEntityLink Result = ResolveEntity(Model, Segments[0], Link);
  if (Segments.size() == 2) Result.PropName = std::move(Segments[1]);
  return Result;
}

TOrvidEntityLink ParseReferenceLink(const TOrvidCorvaneModel& Model, std::string_view Link, Sys::TClass Target) {
  TOrvidEntityLink Result = ParseEntityLink(Model, Link);
  if (!Result.PropName.empty()) throw EInvalidEntityLink(Link);
  // A set of a class derived from Target fits the member, a set of an ancestor does not, since its
  // entities need not be of class Target.
  if (Target == nullptr || !Result.Clazz->InheritsFrom(Target))
    throw EEntityLinkTypeMismatch(Link, TypeNameOf(Model, Target));
  return Result;
}

TOrvidEntityLink ParsePropertyLink(const TOrvidCorvaneModel& Model, std::string_view Link, Sys::TClass Owner,
                                   std::string_view PropName) {
  TOrvidEntityLink Result = ParseEntityLink(Model, Link);
  if (Result.PropName.empty()) throw EInvalidEntityLink(Link);
  // Both directions are accepted because the set may be declared for an ancestor of the object
  // being read, or the object may be read as an ancestor of the set's class. Unrelated classes
  // fail.
  if (Owner == nullptr || (!Owner->InheritsFrom(Result.Clazz) && !Result.Clazz->InheritsFrom(Owner)))
    throw EEntityLinkTypeMismatch(Link, TypeNameOf(Model, Owner));
  if (!Sys::SameText(Result.PropName, PropName)) throw EEntityLinkPropertyMismatch(Link, PropName);
  return Result;
}

// ---- Controllers ----

TDeserializerProxyController::TDeserializerProxyController(std::string ARef,
                                                           const Corvane::TRttiOptimization& ARttiInfo,
                                                           Corvane::TProxyType AProxyType,
                                                           std::shared_ptr<IJsonReferenceSolver> ASolver,
                                                           std::int32_t ADepth)
    : FSolver(std::move(ASolver)),
      FRef(std::move(ARef)),
      FRttiInfo(ARttiInfo.Clone()),
      FProxyInfo(std::make_shared<TPlainProxyInfo>(ARttiInfo, AProxyType)),
      FDepth(ADepth) {
  // Tests the field, because the initializer list has already moved ASolver away.
  Sys::Assert(FSolver != nullptr, "A deserializer proxy controller needs a solver");
}

// Nothing is cached here, so each call asks the solver again, with the depth recorded when the
// link was read.
Sys::TObject* TDeserializerProxyController::LoadProxyValue() {
  return FSolver->SolveReference(FRef, *FRttiInfo, FDepth);
}

TDummyProxyController::TDummyProxyController(const Corvane::TRttiOptimization& ARttiInfo,
                                             Corvane::TProxyType AProxyType,
                                             std::shared_ptr<Trelk::IObjectFactory> AFactory)
    : FRttiInfo(ARttiInfo.Clone()),
      FProxyInfo(std::make_shared<TPlainProxyInfo>(ARttiInfo, AProxyType)),
      FFactory(std::move(AFactory)) {}

Sys::TObject* TDummyProxyController::LoadProxyValue() {
  if (FProxyInfo->ProxyType() != Corvane::TProxyType::List) return nullptr;
  // The proxy that loads it owns the list.
  return FFactory->CreateInstance(FRttiInfo->GetMemberClass()).release();
}

TDeserializerBlobController::TDeserializerBlobController(std::string ARef, const Corvane::TRttiOptimization& ARttiInfo,
                                                         std::shared_ptr<IJsonReferenceSolver> ASolver)
    : FSolver(std::move(ASolver)),
      FRef(std::move(ARef)),
      FRttiInfo(ARttiInfo.Clone()),
      FBlobInfo(std::make_shared<TPlainBlobInfo>(ARttiInfo)) {
  Sys::Assert(FSolver != nullptr, "A deserializer blob controller needs a solver");
}

// Each call fetches the content again; the bytes are handed on as a Variant and not kept here.
Sys::Variant TDeserializerBlobController::ReadBlob() { return Sys::Variant(FSolver->SolveBlob(FRef, *FRttiInfo)); }

}  // namespace Orvid
