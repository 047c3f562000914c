// One routine per level of the model document. Each reads "Description" first, then
// walks the object's members in document order and acts on the names it knows; the
// document's shape is fixed, so the recursion is no deeper than the model tree.
#include "rest/model/Orvid.Model.Deserializer.h"

#include <cstdint>
#include <limits>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/Trelk.TypInfo.Common.h"
#include "core/serialization/Trelk.Json.Serializer.h"
#include "platform/Sys.Format.h"

namespace Orvid {

namespace {

using Trelk::TJArray;
using Trelk::TJElement;
using Trelk::TJObject;

// Document values: members not listed above are skipped by the callers.
std::string ToStr(const TJElement& Value) { return Trelk::JToStr(&Value); }
bool ToBool(const TJElement& Value) { return Trelk::JToBool(&Value); }

// Integers of the model are 32 bits; a wider number is refused rather than cut.
std::int32_t ToInt(const TJElement& Value, std::string_view Member) {
  // The number is fetched as 64 bits so that the range test sees it whole: 2147483647 passes,
  // while 2147483648 is refused instead of wrapping to a negative value.
  const std::int64_t Number = Trelk::JToInt(&Value);
  if (Number < std::numeric_limits<std::int32_t>::min() || Number > std::numeric_limits<std::int32_t>::max())
    throw EOrvidModelDeserialization(
        Sys::Format("Value %d of member \"%s\" is out of range", Number, std::string(Member)));
  return static_cast<std::int32_t>(Number);
}

// Arrays and objects are taken as such: another kind raises EInvalidJsonCast.
const TJArray& ToArray(const TJElement& Value) { return Value.AsArray(); }
const TJObject& ToObject(const TJElement& Value) { return Value.AsObject(); }

// Looked up by name, so the description is set first wherever it stands in the object; the member
// loops that follow have no branch for it and pass over it. Without the member the target keeps
// the description it had.
void ReadDescription(TOrvidModelObject& Target, const TJObject& Source) {
  if (const TJElement* Value = Source.Get("Description")) Target.SetDescription(ToStr(*Value));
}

// Appends a new T to List for every element of Items and reads the element into it.
template <class T, class TList, class TReadItem>
void ReadList(TList& List, const TJElement& Items, TReadItem ReadItem) {
  // The kind is checked before anything is added, so a value that is not an array leaves List as
  // it was. An empty array adds nothing.
  for (const TJElement& Item : ToArray(Items)) {
    // The list owns the new element before it is read. If reading it raises, the element stays in
    // the list with the members set so far.
    T* Target = List.Add(std::make_unique<T>());
    ReadItem(*Target, ToObject(Item));
  }
}

// The members both kinds of property share. It does not report whether it took the member, so
// callers go on to test their own names, which must differ from these two.
void ReadProperty(TOrvidProperty& Target, std::string_view Name, const TJElement& Value) {
  if (Name == "Name")
    Target.SetName(ToStr(Value));
  else if (Name == "Required")
    Target.SetRequired(ToBool(Value));
}

// Members act as they come, so when a name occurs twice the later value replaces the earlier one.
// Absent members leave the new property's initial values.
void ReadSimpleProperty(TOrvidSimpleProperty& Target, const TJObject& Source) {
  ReadDescription(Target, Source);
  for (const auto& Member : Source) {
    const std::string& Name = Member.Name();
    const TJElement& Value = Member.Value();
    ReadProperty(Target, Name, Value);
    if (Name == "Type")
      Target.SetTypeRef(ToStr(Value));
    else if (Name == "Length")
      Target.SetLength(ToInt(Value, Name));
    else if (Name == "Precision")
      Target.SetPrecision(ToInt(Value, Name));
    else if (Name == "Scale")
      Target.SetScale(ToInt(Value, Name));
  }
}

void ReadNavigationProperty(TOrvidNavigationProperty& Target, const TJObject& Source) {
  ReadDescription(Target, Source);
  for (const auto& Member : Source) {
    ReadProperty(Target, Member.Name(), Member.Value());
    // Kept as a name: the entity type it refers to may stand further down in the document, so it
    // cannot be looked up yet.
    if (Member.Name() == "Target") Target.SetTargetRef(ToStr(Member.Value()));
  }
}

// Types read their name before anything else.
void ReadTypeName(TOrvidType& Target, const TJObject& Source) {
  // Both members are fetched by name ahead of the callers' own work, so ReadEntityType and
  // ReadEnumType need no branch for them.
  ReadDescription(Target, Source);
  if (const TJElement* Value = Source.Get("Name")) Target.SetName(ToStr(*Value));
}

void ReadEntityType(TOrvidEntityType& Target, const TJObject& Source) {
  ReadTypeName(Target, Source);
  // Cleared ahead of the loop, not in the branches: a document without these members must leave
  // empty lists, and ReadList only appends.
  Target.Properties().Clear();
  Target.NavigationProperties().Clear();
  for (const auto& Member : Source) {
    const std::string& Name = Member.Name();
    const TJElement& Value = Member.Value();
    if (Name == "Properties") {
      ReadList<TOrvidSimpleProperty>(Target.Properties(), Value, ReadSimpleProperty);
    } else if (Name == "NavigationProperties") {
      ReadList<TOrvidNavigationProperty>(Target.NavigationProperties(), Value, ReadNavigationProperty);
    } else if (Name == "BaseType") {
      Target.SetBaseTypeRef(ToStr(Value));
    } else if (Name == "Key") {
      // Collected in a local list and handed over whole, so an item that cannot be read leaves the
      // previous key in place. The names keep their document order; an empty array sets an empty
      // key, an absent member sets none.
      std::vector<std::string> Key;
      for (const TJElement& Item : ToArray(Value)) Key.push_back(ToStr(Item));
      Target.SetKeyRef(std::move(Key));
    }
  }
}

void ReadEntitySet(TOrvidEntitySet& Target, const TJObject& Source) {
  ReadDescription(Target, Source);
  for (const auto& Member : Source) {
    if (Member.Name() == "Name")
      Target.SetName(ToStr(Member.Value()));
    else if (Member.Name() == "EntityType")
      Target.SetEntityTypeRef(ToStr(Member.Value()));
  }
}

// Nothing is cleared here, unlike in the schema and entity type readers: the container has just
// been created by ReadList. Filling a container already in use would append to its sets.
void ReadEntityContainer(TOrvidEntityContainer& Target, const TJObject& Source) {
  ReadDescription(Target, Source);
  for (const auto& Member : Source) {
    if (Member.Name() == "Name")
      Target.SetName(ToStr(Member.Value()));
    else if (Member.Name() == "EntitySets")
      ReadList<TOrvidEntitySet>(Target.EntitySets(), Member.Value(), ReadEntitySet);
  }
}

void ReadEnumMember(TOrvidEnumMember& Target, const TJObject& Source) {
  ReadDescription(Target, Source);
  for (const auto& Member : Source) {
    if (Member.Name() == "Name")
      Target.SetName(ToStr(Member.Value()));
    else if (Member.Name() == "Value")
      Target.SetValue(ToInt(Member.Value(), Member.Name()));
  }
}

// With the name already read, one member is left to handle, so it is fetched directly instead of
// through a loop. The list is not cleared; a type without "Members" keeps it as it is.
void ReadEnumType(TOrvidEnumType& Target, const TJObject& Source) {
  ReadTypeName(Target, Source);
  const TJElement* Members = Source.Get("Members");
  if (!Members) return;
  // Members are owned but have no parent: the plain object list takes raw items.
  for (const TJElement& Item : ToArray(*Members)) {
    // The smart pointer covers the call to Add: if that raises, the member is freed. Once the list
    // holds it, release must follow, or both would delete the same object.
    auto Owned = std::make_unique<TOrvidEnumMember>();
    TOrvidEnumMember* Member = Owned.get();
    Target.Members().Add(Member);
    Owned.release();
    // Read after the handover, as in ReadList, so a failure here leaves the member to the list
    // instead of leaking it.
    ReadEnumMember(*Member, ToObject(Item));
  }
}

void ReadParameter(TOrvidParamDef& Target, const TJObject& Source) {
  ReadDescription(Target, Source);
  for (const auto& Member : Source) {
    const std::string& Name = Member.Name();
    const TJElement& Value = Member.Value();
    if (Name == "Name") {
      Target.SetName(ToStr(Value));
    } else if (Name == "BindingMode") {
      const std::string Text = ToStr(Value);
      // The lookup needs the names that the constructor registers. Its result stays a wide integer
      // until the sign is tested, because a negative one means no such name and must not be cast
      // to the enumeration.
      const std::int64_t Mode = Trelk::GetEnumValue_(Sys::TypeInfo<TBindingMode>(), Text);
      if (Mode < 0)
        throw EOrvidModelDeserialization(
            Sys::Format("Invalid binding mode \"%s\" for parameter \"%s\"", Text, Target.Name()));
      Target.SetBindingMode(static_cast<TBindingMode>(Mode));
    } else if (Name == "Input") {
      Target.SetInput(ToBool(Value));
    } else if (Name == "Output") {
      Target.SetOutput(ToBool(Value));
    } else if (Name == "Type") {
      Target.SetTypeRef(ToStr(Value));
    }
  }
}

// The flags are independent of each other and no combination is checked here. A flag missing from
// the document keeps the value the new action started with.
void ReadAction(TOrvidAction& Target, const TJObject& Source) {
  ReadDescription(Target, Source);
  for (const auto& Member : Source) {
    const std::string& Name = Member.Name();
    const TJElement& Value = Member.Value();
    if (Name == "Name")
      Target.SetName(ToStr(Value));
    else if (Name == "Parameters")
      ReadList<TOrvidParamDef>(Target.Parameters(), Value, ReadParameter);
    else if (Name == "HttpMethod")
      Target.SetHttpMethod(ToStr(Value));
    else if (Name == "IsParamStream")
      Target.SetIsParamStream(ToBool(Value));
    else if (Name == "IsResultStream")
      Target.SetIsResultStream(ToBool(Value));
    else if (Name == "IsResultCriteria")
      Target.SetIsResultCriteria(ToBool(Value));
    else if (Name == "IsResultSingleObject")
      Target.SetIsResultSingleObject(ToBool(Value));
    else if (Name == "OperationId")
      Target.SetOperationId(ToStr(Value));
  }
}

void ReadController(TOrvidController& Target, const TJObject& Source) {
  ReadDescription(Target, Source);
  for (const auto& Member : Source) {
    if (Member.Name() == "Name")
      Target.SetName(ToStr(Member.Value()));
    else if (Member.Name() == "Actions")
      ReadList<TOrvidAction>(Target.Actions(), Member.Value(), ReadAction);
  }
}

// The lists may come in any order in the document, for instance entity sets before the entity
// types they name, since references between them are stored as text at this stage.
void ReadSchema(TOrvidSchema& Target, const TJObject& Source) {
  ReadDescription(Target, Source);
  Target.EntityTypes().Clear();
  Target.EntityContainers().Clear();
  Target.EnumTypes().Clear();
  Target.Controllers().Clear();
  for (const auto& Member : Source) {
    const std::string& Name = Member.Name();
    const TJElement& Value = Member.Value();
    if (Name == "Namespace")
      Target.SetNamespace(ToStr(Value));
    else if (Name == "Alias")
      Target.SetAlias(ToStr(Value));
    else if (Name == "EntityTypes")
      ReadList<TOrvidEntityType>(Target.EntityTypes(), Value, ReadEntityType);
    else if (Name == "EntityContainers")
      ReadList<TOrvidEntityContainer>(Target.EntityContainers(), Value, ReadEntityContainer);
    else if (Name == "EnumTypes")
      ReadList<TOrvidEnumType>(Target.EnumTypes(), Value, ReadEnumType);
    else if (Name == "Controllers")
      ReadList<TOrvidController>(Target.Controllers(), Value, ReadController);
  }
}

// Top of the recursion. Schemas are dropped even when the document has none, whereas title,
// version and description are replaced only when present.
void ReadModel(TOrvidModel& Target, const TJObject& Source) {
  ReadDescription(Target, Source);
  Target.Schemas().Clear();
  for (const auto& Member : Source) {
    const std::string& Name = Member.Name();
    const TJElement& Value = Member.Value();
    if (Name == "Title")
      Target.SetTitle(ToStr(Value));
    else if (Name == "Version")
      Target.SetVersion(ToStr(Value));
    else if (Name == "Schemas")
      ReadList<TOrvidSchema>(Target.Schemas(), Value, ReadSchema);
  }
}

// Prepare links a type's base types recursively, so a hostile document with a long chain
// of base types would exhaust the stack. Chains are measured by name first (a cycle is
// left to Prepare, which reports it).
void CheckBaseTypeDepth(const TOrvidSchema& Schema) {
  // Bases are searched within this one schema. If two types share a name the first is kept,
  // because try_emplace does not overwrite.
  std::unordered_map<std::string, TOrvidEntityType*, Sys::TTextHash, Sys::TTextEqual> ByName;
  for (TOrvidEntityType* Type : Schema.EntityTypes()) ByName.try_emplace(Type->Name(), Type);
  // Shared by the whole outer loop, so a type measured as part of one chain is not walked again
  // for another, and the work stays proportional to the number of types.
  std::unordered_map<const TOrvidEntityType*, std::int32_t> Depths;  // types below the root
  for (TOrvidEntityType* Type : Schema.EntityTypes()) {
    std::vector<const TOrvidEntityType*> Path;
    std::unordered_set<const TOrvidEntityType*> OnPath;
    const TOrvidEntityType* Current = Type;
    // Climbs from the type towards its root and stops at a type without a known base, at one
    // already measured, or at one met before on this path, which is a cycle. The null test must
    // stay first and the insertion last, since it changes OnPath.
    while (Current && !Depths.contains(Current) && OnPath.insert(Current).second) {
      Path.push_back(Current);
      const auto Base = ByName.find(Current->BaseTypeRef());
      Current = Base != ByName.end() ? Base->second : nullptr;
    }
    // Depth of the last type in Path, the one nearest the root: one more than the measured base it
    // stopped at, or 0 for a root or a cycle. With D based on C and C on a measured B of depth 2,
    // Path is D, C; C gets 3 and D gets 4.
    std::int32_t Depth = Current && Depths.contains(Current) ? Depths[Current] + 1 : 0;
    for (auto It = Path.rbegin(); It != Path.rend(); ++It, ++Depth) {
      // The root counts as 0, so a chain of 257 types passes, its last type having 256 bases; a
      // 258th type raises.
      if (Depth > TOrvidModelDeserializer::MaxBaseTypeDepth)
        throw EOrvidModelDeserialization(Sys::Format("Entity type \"%s\" has more than %d base types", (*It)->Name(),
                                                     TOrvidModelDeserializer::MaxBaseTypeDepth));
      Depths[*It] = Depth;
    }
  }
}

std::unique_ptr<TJObject> ParseObject(std::string_view Json) {
  // Element still owns the tree during the check, so it is freed if AsObject raises. The check is
  // also what makes the downcast below valid.
  std::unique_ptr<TJElement> Element = TJElement::Parse(Json);
  (void)Element->AsObject();  // raises EInvalidJsonCast for any other kind
  return std::unique_ptr<TJObject>(static_cast<TJObject*>(Element.release()));
}

}  // namespace

// Parsing happens in the initializer list, so when it fails no reader exists. The model is kept by
// address and must outlive the reader. Registration has to come before Read, which looks binding
// modes up by name.
TOrvidModelDeserializer::TOrvidModelDeserializer(TOrvidModel& Model, std::string_view Json)
    : FModel(&Model), FRoot(ParseObject(Json)) {
  RegisterOrvidModelTypes();  // the binding mode's member names
}

TOrvidModelDeserializer::~TOrvidModelDeserializer() = default;

// The order matters: every schema is read first, then the chains are measured, and Prepare, which
// recurses along them, runs last. If the depth check raises, the model holds the new schemas but
// is not prepared. The document is only read, so it stays intact in FRoot.
void TOrvidModelDeserializer::Read() {
  ReadModel(*FModel, *FRoot);
  for (const TOrvidSchema* Schema : FModel->Schemas()) CheckBaseTypeDepth(*Schema);
  FModel->Prepare();
}

// The reader lives for this call alone, so the parsed document is freed on return and also when
// reading raises.
void TOrvidModelDeserializer::Deserialize(TOrvidModel& Model, std::string_view Json) {
  TOrvidModelDeserializer Reader(Model, Json);
  Reader.Read();
}

}  // namespace Orvid
