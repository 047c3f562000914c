#include "rest/server/Orvid.Server.WriteCheck.h"

#include <algorithm>
#include <memory>
#include <string>
#include <unordered_map>

#include "core/Trelk.Collections.h"
#include "core/Trelk.Json.Reader.h"
#include "orm/foundation/Corvane.Id.IdentifierGenerator.h"
#include "platform/Sys.Streams.h"
#include "platform/Sys.Text.h"
#include "rest/server/Orvid.Server.Module.h"

namespace Orvid {

using Corvane::TObjectManager;

namespace {

// The members that the JSON object of a body names, by lower-cased name with an annotation
// ("@orvid.ref") cut off: whether the first value given is null, and whether the member is
// given itself (not only through an annotation), and whether it is given an array with items.
// Empty for a body that is no JSON object: reading it fails on its own.
struct TBodyMember {
  bool Null = false;
  bool Plain = false;
  bool Items = false;
};
using TBodyMembers = std::unordered_map<std::string, TBodyMember>;

TBodyMembers ReadBodyMembers(const Sys::TBytes& Body) {
  TBodyMembers Result;
  try {
    Sys::TBytesStream Stream(Body);
    Trelk::TJsonReader Reader(Stream);
    if (Reader.Peek() != Trelk::TJsonToken::BeginObject) return {};
    Reader.ReadBeginObject();
    std::string Name;
    while (Reader.HasNext()) {
      Reader.ReadName(Name);
      const bool Null = Reader.Peek() == Trelk::TJsonToken::Null;
      bool Items = false;
      if (Reader.Peek() == Trelk::TJsonToken::BeginArray) {
        Reader.ReadBeginArray();
        Items = Reader.HasNext();
        while (Reader.HasNext()) Reader.SkipValue();
        Reader.ReadEndArray();
      } else {
        Reader.SkipValue();
      }
      const std::size_t At = Name.find('@');
      if (At == 0 || Name.starts_with('$')) continue;  // an annotation of the object itself
      const auto [Found, New] = Result.try_emplace(Sys::LowerCase(std::string_view(Name).substr(0, At)));
      if (New) Found->second.Null = Null;
      if (At == std::string::npos) {
        Found->second.Plain = true;
        Found->second.Items = Items;
      }
    }
  } catch (const std::exception&) {
    return {};
  }
  return Result;
}

// One object the write stores, with what its body said of it: Body is null for a new list
// item, whose members all count as given.
struct TWritten {
  Sys::TObject* Object;
  TOrvidWriteKind Kind;
  const TBodyMembers* Body;
};

class TWriteChecker {
 public:
  TWriteChecker(TOrvidRequestHandler& AHandler, TObjectManager& AManager)
      : FHandler(AHandler), FManager(AManager), FModel(AHandler.XModel()), FExplorer(FModel.Explorer()) {}

  void Check(Sys::TObject* Root, TOrvidWriteKind Kind) {
    const TBodyMembers Body = ReadBodyMembers(FHandler.Request().Content());
    std::vector<TWritten> Pending{{Root, Kind, &Body}};
    FSeen.push_back(Root);
    while (!Pending.empty()) {
      const TWritten Current = Pending.back();
      Pending.pop_back();
      const TOrvidEntityType* Type = FModel.FindEntityTypeByClass(Current.Object->ClassType());
      if (Type != nullptr) CheckValues(Current, *Type);
      for (Sys::TObject* Item : CheckAssociations(Current.Object, Type))
        Pending.push_back({Item, TOrvidWriteKind::Create, nullptr});
    }
  }

 private:
  // Required members and the lengths of texts, for Type and its base types.
  void CheckValues(const TWritten& Written, const TOrvidEntityType& Type) {
    if (Type.BaseType() != nullptr) CheckValues(Written, *Type.BaseType());
    const Corvane::TMetaId* Id = FExplorer.GetId(Written.Object->ClassType());
    for (const TOrvidSimpleProperty* Prop : Type.Properties()) {
      const Corvane::TRttiOptimization& Member = FModel.GetPropertyInfo(*Prop).RttiInfo();
      if (FExplorer.IsBlob(Member)) continue;
      const std::vector<const Corvane::TColumn*> Columns = FExplorer.GetColumnsFromMember(Member.Member());
      if (Columns.size() != 1) continue;
      const Corvane::TColumn& Column = *Columns.front();
      const Sys::TValue Value = FModel.GetPropertyValue(Written.Object, *Prop);
      bool InBody = true;
      bool GivenNull = Value.IsEmpty();  // a new list item's null nullable
      if (Written.Body != nullptr) {
        const auto Found = Written.Body->find(Sys::LowerCase(Prop->Name()));
        InBody = Found != Written.Body->end();
        GivenNull = InBody && Found->second.Null;
      }

      if (Column.IsRequired() && (GivenNull || (!InBody && Written.Kind != TOrvidWriteKind::Merge)) &&
          !(IsKey(Id, Member) && !KeyFromBody(Id, Written.Kind)) && HoldsNewObjectValue(Written.Object, *Prop, Value))
        throw EOrvidHttpPropertyRequired(Type.Name(), Prop->Name());

      const bool Whole = Written.Kind != TOrvidWriteKind::Merge;
      if (Column.Length() > 0 && (InBody || Whole) && Value.IsType<std::string>()) {
        const std::size_t Length = Sys::CodePointCount(Value.AsString());
        if (Length > static_cast<std::size_t>(Column.Length()))
          throw EOrvidHttpPropertyTooLong(Type.Name(), Prop->Name(), Length, Column.Length());
      }
    }
  }

  static bool IsKey(const Corvane::TMetaId* Id, const Corvane::TRttiOptimization& Member) {
    return Id != nullptr && std::any_of(Id->IdMembers.begin(), Id->IdMembers.end(), [&](const auto& IdMember) {
             return IdMember->GetMemberName() == Member.GetMemberName();
           });
  }

  // Whether the body has to give the key: on a create whose key no generator makes. A
  // replace takes the key of the URL.
  static bool KeyFromBody(const Corvane::TMetaId* Id, TOrvidWriteKind Kind) {
    return Kind == TOrvidWriteKind::Create &&
           (Id->GeneratorClass == nullptr || Id->GeneratorClass == Corvane::TNoneGenerator::ClassType());
  }

  // A hook or listener may have filled in what the body left out: only a member that
  // still holds what a new object holds has no value.
  bool HoldsNewObjectValue(Sys::TObject* Object, const TOrvidSimpleProperty& Prop, const Sys::TValue& Value) {
    if (Value.IsEmpty()) return true;
    const std::unique_ptr<Sys::TObject> Fresh(FHandler.CreateInstance(Object->ClassType()));
    return Fresh != nullptr && FModel.GetPropertyValue(Fresh.get(), Prop).ToString() == Value.ToString();
  }

  // Checks what Object's associations hold; the new items of the lists the mapping saves
  // with Object, to be checked in turn.
  std::vector<Sys::TObject*> CheckAssociations(Sys::TObject* Object, const TOrvidEntityType* Type) {
    std::vector<Sys::TObject*> NewItems;
    for (const Corvane::TAssociation* A : FExplorer.GetAssociations(Object->ClassType(), true, true)) {
      const Corvane::TRttiOptimization* Member = A->Optimization();
      if (Member == nullptr) continue;
      if (FExplorer.IsLazy(*Member) && !FExplorer.IsProxyLoaded(Object, *Member)) continue;  // not written
      const bool Saved = A->Cascade().Contains(Corvane::TCascadeType::SaveUpdate);
      std::vector<Sys::TObject*> Targets;
      if (A->IsManyValued()) {
        const Sys::TValue List = Corvane::UnwrapMemberValue(FExplorer.GetMemberValue(Object, *Member));
        if (List.IsObject()) Targets = ListObjects(List.AsObject());
      } else if (Sys::TObject* Target = TObjectManager::MemberObject(Object, *Member)) {
        Targets.push_back(Target);
      }
      for (Sys::TObject* Target : Targets) {
        // What the manager holds it loaded or was given: stored, or saved on its own.
        if (std::find(FSeen.begin(), FSeen.end(), Target) != FSeen.end() || FManager.IsAttached(Target)) continue;
        FSeen.push_back(Target);
        if (!Saved) {
          if (A->IsManyValued()) throw EOrvidHttpListNotWritten(TypeName(Type), NavigationName(Type, *A));
          CheckReferenced(Target);
          continue;
        }
        TOrvidEntityType* TargetType = FModel.FindEntityTypeByClass(Target->ClassType());
        const TOrvidEntitySet* Set = TargetType != nullptr ? FModel.DefaultEntitySet(TargetType) : nullptr;
        const std::string SetName = Set != nullptr ? Set->Name() : std::string();
        if (!A->IsManyValued()) throw EOrvidHttpNestedEntity(400, SetName);
        if (!FHandler.HasPermission(TEntitySetPermission::Insert, TargetType))
          throw EOrvidHttpNestedEntity(403, SetName);
        NewItems.push_back(Target);
      }
    }
    return NewItems;
  }

  // An object the body gave for a reference that is written as its key only: the key must
  // name a stored entity, or the row would point at nothing.
  void CheckReferenced(Sys::TObject* Target) {
    if (FExplorer.HasIdValue(Target) && FManager.Find(Target->ClassType(), FExplorer.GetIdValue(Target)) != nullptr)
      return;
    throw EReferenceNotFound(FModel.CanonicalUrl(Target));
  }

  static std::string TypeName(const TOrvidEntityType* Type) { return Type != nullptr ? Type->Name() : std::string(); }

  // The model's name of the navigation property of A's member.
  std::string NavigationName(const TOrvidEntityType* Type, const Corvane::TAssociation& A) const {
    for (; Type != nullptr; Type = Type->BaseType())
      for (const TOrvidNavigationProperty* Nav : Type->NavigationProperties())
        if (FModel.GetNavPropInfo(*Nav).GetMemberName() == A.MemberName()) return Nav->Name();
    return A.MemberName();
  }

  TOrvidRequestHandler& FHandler;
  TObjectManager& FManager;
  const TOrvidCorvaneModel& FModel;
  Corvane::TMappingExplorer& FExplorer;
  std::vector<Sys::TObject*> FSeen;  // checked, or being checked
};

}  // namespace

void CheckEntityWrite(TOrvidRequestHandler& Handler, TObjectManager& Manager, Sys::TObject* Root,
                      TOrvidWriteKind Kind) {
  Sys::Assert(Root != nullptr, "CheckEntityWrite needs the entity");
  TWriteChecker(Handler, Manager).Check(Root, Kind);
}

void CheckMergeBody(TOrvidRequestHandler& Handler, Sys::TObject* Entity) {
  const TOrvidCorvaneModel& Model = Handler.XModel();
  Corvane::TMappingExplorer& Explorer = Model.Explorer();
  const TOrvidEntityType* Type = Model.FindEntityTypeByClass(Entity->ClassType());
  const TBodyMembers Body = ReadBodyMembers(Handler.Request().Content());
  for (const TOrvidEntityType* Current = Type; Current != nullptr; Current = Current->BaseType())
    for (const TOrvidNavigationProperty* Nav : Current->NavigationProperties()) {
      if (Nav->Target() == nullptr || !Nav->Target()->GetIsCollection()) continue;
      const auto Found = Body.find(Sys::LowerCase(Nav->Name()));
      if (Found == Body.end() || !Found->second.Plain) continue;
      // An empty list (or null) over a list that holds nothing yet changes nothing.
      bool Holds = false;
      const Corvane::TRttiOptimization& Member = Model.GetNavPropInfo(*Nav);
      if (!Explorer.IsLazy(Member) || Explorer.IsProxyLoaded(Entity, Member)) {
        const Sys::TValue List = Corvane::UnwrapMemberValue(Explorer.GetMemberValue(Entity, Member));
        Holds = List.IsObject() && !ListObjects(List.AsObject()).empty();
      }
      if (Found->second.Items || Holds) throw EOrvidHttpListNotWritten(Type->Name(), Nav->Name(), true);
    }
}

std::vector<Sys::TObject*> ListObjects(Sys::TObject* List) {
  std::vector<Sys::TObject*> Result;
  const Sys::TListOps* Ops = List != nullptr ? Trelk::FindListOps(List->ClassType()) : nullptr;
  if (Ops == nullptr) return Result;
  const std::int64_t Count = Ops->Count(List);
  for (std::int64_t I = 0; I < Count; ++I)
    if (Sys::TObject* Item = Ops->GetItem(List, I).AsObject()) Result.push_back(Item);
  return Result;
}

EOrvidHttpPropertyRequired::EOrvidHttpPropertyRequired(std::string_view TypeName, std::string_view PropName)
    : EOrvidHttpException(400, Sys::Format("Property \"%s\" of \"%s\" requires a value", PropName, TypeName)) {}

EOrvidHttpPropertyTooLong::EOrvidHttpPropertyTooLong(std::string_view TypeName, std::string_view PropName,
                                                     std::size_t Length, std::int32_t MaxLength)
    : EOrvidHttpException(400, Sys::Format("Property \"%s\" of \"%s\" holds %s characters, more than its %d", PropName,
                                           TypeName, std::to_string(Length), MaxLength)) {}

EOrvidHttpListNotWritten::EOrvidHttpListNotWritten(std::string_view TypeName, std::string_view PropName, bool ByMerge)
    : EOrvidHttpException(400, ByMerge ? Sys::Format("A PATCH of \"%s\" does not change its list \"%s\": add each item "
                                                     "with a POST to the list's own URL",
                                                     TypeName, PropName)
                                       : Sys::Format("The items of \"%s\" are not saved with \"%s\": add each with a "
                                                     "POST to the list's own URL",
                                                     PropName, TypeName)) {}

}  // namespace Orvid
