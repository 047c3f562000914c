/*
 * Resolves the segments of a request path against the model into a resource type and the entity
 * set, key, property or actions it names. Solve takes the leading segment and passes control to
 * one branch method, which reads the rest from the shared FSegments and sets FResourceType. Pop
 * consumes a segment and Peek does not, so each count test speaks of what is left at that moment.
 * A path that cannot be resolved raises nothing; SetError records a status and message for the
 * caller to find.
 */
#include "rest/server/Orvid.Module.ResourceInfo.h"

#include "platform/Sys.Exceptions.h"
#include "platform/Sys.Format.h"
#include "platform/Sys.Text.h"
#include "rest/model/Orvid.Utils.h"

namespace Orvid {
namespace {

constexpr int32_t StatusBadRequest = 400;
constexpr int32_t StatusNotFound = 404;

constexpr std::string_view MetadataSegment = "$metadata";
constexpr std::string_view ModelSegment = "$model";
constexpr std::string_view CountSegment = "$count";
constexpr std::string_view SchemaSegment = "$schema";
constexpr std::string_view RefSegment = "$ref";
constexpr std::string_view ValueSegment = "$value";

}  // namespace

TOrvidResourceInfo::TOrvidResourceInfo(const TOrvidModel& AModel, std::vector<std::string> ASegments)
    : FSegments(std::move(ASegments)), FModel(AModel) {}

// True only if Word is the single segment left, in any letter case; the count test also keeps Peek
// off an empty list. "$metadata" followed by another segment therefore does not match and is
// looked up like an ordinary name.
bool TOrvidResourceInfo::IsLast(std::string_view Word) const {
  return FSegments.Count() == 1 && Sys::SameText(FSegments.Peek(), Word);
}

// Leaves FEntitySet, FPath and FActions as they were, so after a failure they may be partly
// filled; the resource type has to be checked before they are used.
void TOrvidResourceInfo::SetError(int32_t Code, std::string Message) {
  FResourceType = TOrvidResourceType::Error;
  FErrorCode = Code;
  FErrorMessage = std::move(Message);
}

// Holds for the entity branches because Solve pushes a path before it calls SolveEntity.
TResourcePath& TOrvidResourceInfo::CurrentPath() {
  Sys::Assert(!FPath.empty(), "Resource path has no entity set path");
  return *FPath.back();
}

void TOrvidResourceInfo::Solve() {
  // Solving consumes the segments, so a repeated call could only misreport the path.
  if (FSolved) return;
  // Starting from Error means that an exception thrown halfway cannot leave the path looking
  // resolved.
  FResourceType = TOrvidResourceType::Error;
  FSolved = true;

  if (FSegments.Count() == 0) {
    FResourceType = TOrvidResourceType::ServiceDocument;
    return;
  }
  if (IsLast(MetadataSegment)) {
    FResourceType = TOrvidResourceType::Metadata;
    return;
  }
  if (IsLast(ModelSegment)) {
    FResourceType = TOrvidResourceType::Model;
    return;
  }

  const std::string Segment = FSegments.Pop();
  std::string Name, Key;
  // A segment that splits into name and key addresses one entity. An unknown set name ends here
  // with 404; controllers are not tried for it.
  if (TOrvidUtils::GetNameAndKey(Segment, Name, Key)) {
    FEntitySet = FModel.FindEntitySet(Name);
    if (!FEntitySet) return SetError(StatusNotFound, Sys::Format("Unknown entity set \"%s\"", Name));
    FPath.push_back(std::make_unique<TResourcePath>());
    // The key is stored as text and not compared with the entity type's key here.
    FPath.back()->SetKey(std::move(Key));
    return SolveEntity(FEntitySet->EntityType());
  }
  // The assignment is intended: it leaves FEntitySet null when no set matches, as controller paths
  // need. An entity set wins over a controller of the same name.
  if ((FEntitySet = FModel.FindEntitySet(Segment))) {
    FPath.push_back(std::make_unique<TResourcePath>());
    return SolveEntitySet();
  }
  if (const TOrvidController* Controller = FModel.FindController(Segment)) return SolveController(*Controller);
  SetError(StatusNotFound, Sys::Format("Unknown path \"%s\"", Segment));
}

// A count request keeps the type EntitySet and differs only in FIsCount, so code that acts on the
// type must look at the flag too.
void TOrvidResourceInfo::SolveEntitySet() {
  if (FSegments.Count() == 0) {
    FResourceType = TOrvidResourceType::EntitySet;
  } else if (IsLast(CountSegment)) {
    FResourceType = TOrvidResourceType::EntitySet;
    FIsCount = true;
  } else if (IsLast(SchemaSegment)) {
    FResourceType = TOrvidResourceType::EntitySchema;
  } else {
    SetError(StatusNotFound, "Unknown entity set operation");
  }
}

void TOrvidResourceInfo::SolveEntity(const TOrvidEntityType* EntityType) {
  if (FSegments.Count() == 0) return FinishAsEntity();
  const std::string Segment = FSegments.Pop();
  // A set whose type was never linked has no members to address.
  if (EntityType) {
    // Simple properties are searched first and would win over a navigation property of the same
    // name.
    if (TOrvidSimpleProperty* Prop = EntityType->FindProperty(Segment)) return SolveProperty(Prop);
    if (TOrvidNavigationProperty* NavProp = EntityType->FindNavigationProperty(Segment))
      return SolveNavigationProperty(NavProp);
  }
  SetError(StatusNotFound, Sys::Format("Unknown path resource \"%s\"", Segment));
}

// SolveEntity gets here with no navigation step, giving Entity; SolveNavigationProperty has just
// added one, giving EntityProperty.
void TOrvidResourceInfo::FinishAsEntity() {
  FResourceType = CurrentPath().NavPath().empty() ? TOrvidResourceType::Entity : TOrvidResourceType::EntityProperty;
}

void TOrvidResourceInfo::SolveProperty(TOrvidSimpleProperty* Prop) {
  const bool IsStream = Prop->TypeKind() == TXTypeKind::xtStream;
  if (FSegments.Count() == 0) {
    FFinalProp = Prop;
    FResourceType = IsStream ? TOrvidResourceType::StreamProperty : TOrvidResourceType::SimpleProperty;
  } else if (IsLast(ValueSegment) && !IsStream) {
    // Only a non-stream property accepts a trailing $value; after a stream property it falls to
    // the 400 below.
    FFinalProp = Prop;
    FResourceType = TOrvidResourceType::PropertyValue;
  } else {
    SetError(StatusBadRequest, "Too many path segments after property resource");
  }
}

void TOrvidResourceInfo::SolveNavigationProperty(TOrvidNavigationProperty* NavProp) {
  // Tested before the target is looked at, so $ref works alike for single and collection targets
  // and adds no step to the navigation path.
  if (FSegments.Count() > 0 && Sys::SameText(FSegments.Peek(), RefSegment)) {
    (void)FSegments.Pop();
    if (FSegments.Count() > 0) return SetError(StatusBadRequest, "Too many path segments after $ref");
    FReferenceNavProp = NavProp;
    FResourceType = TOrvidResourceType::Reference;
    return;
  }
  const TOrvidEntityType* Target = NavProp->Target();
  // A navigation property without a linked target is treated as single-valued.
  if (!Target || !Target->GetIsCollection()) {
    CurrentPath().NavPath().push_back(std::make_unique<TNavigationPathItem>(NavProp));
    if (FSegments.Count() == 0) return FinishAsEntity();
    // The target's own members are not addressable: the segment is named, not consumed.
    return SetError(StatusNotFound, Sys::Format("Unknown path resource \"%s\"", FSegments.Peek()));
  }
  if (FSegments.Count() == 0 || IsLast(CountSegment)) {
    // At most one segment is left here, and if there is one it is $count: "Orders" leaves 0 and
    // gives false, "Orders/$count" leaves 1 and gives true.
    FIsCount = FSegments.Count() == 1;
    FFinalCollection = NavProp;
    FResourceType = TOrvidResourceType::CollectionProperty;
    return;
  }
  SetError(StatusBadRequest, "Too many path segments after property resource");
}

void TOrvidResourceInfo::SolveController(const TOrvidController& Controller) {
  if (FSegments.Count() == 0) {
    // The empty name asks for the controller's default action. Having none is a 400, whereas a
    // named action that is missing gives 404.
    Controller.FindActions("", FActions);
    if (FActions.empty())
      return SetError(StatusBadRequest, Sys::Format("No default action for path \"%s\"", Controller.Name()));
    FResourceType = TOrvidResourceType::Action;
    return;
  }
  const std::string Segment = FSegments.Pop();
  // Several matches may be collected in FActions; choosing among them is not done here.
  Controller.FindActions(Segment, FActions);
  if (FActions.empty()) return SetError(StatusNotFound, Sys::Format("Action not found: %s", Segment));
  // Checked after the lookup, so an unknown action is reported as such even with segments behind
  // it, and front() has an element to name.
  if (FSegments.Count() > 0)
    return SetError(StatusNotFound,
                    Sys::Format("Action \"%s\" not composable. Too many path segments.", FActions.front()->Name()));
  FResourceType = TOrvidResourceType::Action;
}

}  // namespace Orvid
