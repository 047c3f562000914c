// Object envelope (identifier, reference, type annotation) and the plain object converter.
#include "core/serialization/Trelk.Json.ObjectConverter.h"

#include <algorithm>

#include "core/Trelk.Collections.h"

namespace Trelk {

namespace {

// Keeps the shared depth and the set of objects on the current path in step with the
// nesting, also when a member fails.
class TLevelGuard {
 public:
  // Writing passes the object, which puts it on the current path; reading passes nullptr and
  // counts the depth alone.
  TLevelGuard(TJsonReferenceState& State, const Sys::TObject* Obj) : FState(State), FObj(Obj) {
    ++FState.Depth;
    if (FObj) FState.Writing.push_back(FObj);
  }
  ~TLevelGuard() {
    --FState.Depth;
    if (FObj) FState.Writing.pop_back();
  }
  TLevelGuard(const TLevelGuard&) = delete;
  TLevelGuard& operator=(const TLevelGuard&) = delete;

 private:
  TJsonReferenceState& FState;
  const Sys::TObject* FObj;
};

// Keeps the object being read in the set of objects on the current path until its
// reading ends, also when a member fails.
class TReadingGuard {
 public:
  explicit TReadingGuard(TJsonReferenceState& State) : FState(State) {}
  ~TReadingGuard() {
    if (FObj) FState.Reading.erase(FObj);
  }
  TReadingGuard(const TReadingGuard&) = delete;
  TReadingGuard& operator=(const TReadingGuard&) = delete;
  void Enter(const Sys::TObject* Obj) {
    FObj = Obj;
    FState.Reading.insert(Obj);
  }

 private:
  TJsonReferenceState& FState;
  const Sys::TObject* FObj = nullptr;
};

// Decides whether a NonDefault member is left out: 0, False, "" and an array of length 0 count as
// default. A kind without a case, such as an assigned object, is not default and gets written.
bool IsDefaultValue(const Sys::TValue& Value) {
  if (Value.IsEmpty()) return true;
  switch (Value.Kind()) {
    case Sys::TTypeKind::Integer:
    case Sys::TTypeKind::Int64:
    case Sys::TTypeKind::Boolean:
    case Sys::TTypeKind::Char:
    case Sys::TTypeKind::Enumeration: return Value.AsOrdinal() == 0;
    case Sys::TTypeKind::Float:
    case Sys::TTypeKind::Currency: return Value.AsExtended() == 0;
    case Sys::TTypeKind::String: return Value.AsString().empty();
    case Sys::TTypeKind::DynArray: return Value.GetArrayLength() == 0;
    case Sys::TTypeKind::Variant: {
      const Sys::Variant V = Value.AsVariant();
      return V.IsEmpty() || V.IsNull();
    }
    case Sys::TTypeKind::Set: {  // the empty set: no member bit is set
      const auto* Bytes = static_cast<const unsigned char*>(Value.GetReferenceToRawData());
      return Bytes == nullptr ||
             std::all_of(Bytes, Bytes + Value.TypeInfo()->TypeSize(), [](unsigned char B) { return B == 0; });
    }
    default: return false;
  }
}

// Narrower than IsDefaultValue: 0, "" and an empty array are values, not null, so NonNull still
// writes them.
bool IsNullValue(const Sys::TValue& Value) {
  if (Value.Kind() == Sys::TTypeKind::Variant) return Value.AsVariant().IsNull();
  return (Value.Kind() == Sys::TTypeKind::Class || Value.Kind() == Sys::TTypeKind::Interface) && Value.IsEmpty();
}

// The inclusion a class gives the members that declare none (its own or an ancestor's).
const JsonIncludeAttribute* InclusionOf(Sys::TClass Class) {
  for (Sys::TClass C = Class; C != nullptr; C = C->Parent())
    if (auto* Attr = C->GetAttribute<JsonIncludeAttribute>()) return Attr;
  return nullptr;
}

}  // namespace

// One member of a plain object as the converter sees it.
struct TJsonObjectConverter::TMember {
  std::string JsonName;
  const Sys::TRttiMember* Member;
  const Sys::TRttiType* Type;
  const JsonIncludeAttribute* Include;        // the member's, else its class's; nullptr: always
  const JsonEnumValuesAttribute* EnumValues;  // the member's, else its enumeration type's
};

namespace {

using TJsonMember = TJsonObjectConverter::TMember;

// Builds the one list that both writing and reading use, in the order in which members are
// written. Entries borrow the type information and attributes and own just the JSON name.
std::vector<TJsonMember> CollectMembers(Sys::TClass Class) {
  std::vector<TJsonMember> Members;
  const TDefaultNamingStrategy& Naming = NamingStrategyOf(Class);
  const JsonIncludeAttribute* ClassInclude = InclusionOf(Class);
  auto Add = [&](const Sys::TRttiMember& Member, const Sys::TRttiType* Type) {
    if (Member.HasAttribute<JsonIgnoreAttribute>()) return;
    const auto* Property = Member.GetAttribute<JsonPropertyAttribute>();
    std::string Name =
        Property && !Property->Name().empty() ? Property->Name() : Naming.ResolvePropertyName(Member.Name());
    const auto* Include = Member.GetAttribute<JsonIncludeAttribute>();
    const auto* EnumValues = Member.GetAttribute<JsonEnumValuesAttribute>();
    if (EnumValues == nullptr && Type != nullptr) EnumValues = Type->GetAttribute<JsonEnumValuesAttribute>();
    Members.push_back({std::move(Name), &Member, Type, Include ? Include : ClassInclude, EnumValues});
  };
  for (const Sys::TRttiField* Field : Class->GetFields()) Add(*Field, Field->FieldType());
  for (const Sys::TRttiProperty* Prop : Class->GetProperties())
    if (Prop->HasAttribute<JsonPropertyAttribute>() && Prop->IsReadable()) Add(*Prop, Prop->PropertyType());
  return Members;
}

Sys::TValue GetMemberValue(const TJsonMember& M, const Sys::TObject& Instance) {
  if (auto* Field = dynamic_cast<const Sys::TRttiField*>(M.Member)) return Field->GetValue(&Instance);
  // The static_cast holds because CollectMembers adds nothing but fields and properties; another
  // kind of member would need its own branch here, in SetMemberValue and in IsWritable.
  return static_cast<const Sys::TRttiProperty*>(M.Member)->GetValue(&Instance);
}

void SetMemberValue(const TJsonMember& M, Sys::TObject& Instance, const Sys::TValue& Value) {
  if (auto* Field = dynamic_cast<const Sys::TRttiField*>(M.Member)) return Field->SetValue(&Instance, Value);
  static_cast<const Sys::TRttiProperty*>(M.Member)->SetValue(&Instance, Value);
}

bool IsWritable(const TJsonMember& M) {
  auto* Prop = dynamic_cast<const Sys::TRttiProperty*>(M.Member);
  return Prop == nullptr || Prop->IsWritable();
}

}  // namespace

TJsonBaseObjectConverter::TJsonBaseObjectConverter(Sys::TClass AClass, TJsonConverters& Converters,
                                                   TJsonBaseObjectConverterFactory& Factory)
    : FClass(AClass), FConverters(Converters), FFactory(Factory) {
  Sys::Assert(AClass != nullptr, "An object converter needs a class");
}

std::string_view TJsonBaseObjectConverter::QualifiedName(Sys::TClass AClass) { return AClass->QualifiedName(); }

Sys::TClass TJsonBaseObjectConverter::FindType(std::string_view Name) {
  const Sys::TRttiType* Type = Sys::TRttiContext().FindType(Name);
  return Type != nullptr && Type->IsInstance() ? Type->AsInstance() : nullptr;
}

// Returns false when the object must be written in full. Suppose an order with identifier "2"
// occurs twice in a list. With Always the second occurrence becomes {"$ref":"2"}. With IfRecursive
// the order has left State.Writing by then, so it is written in full again.
bool TJsonBaseObjectConverter::TryWriteReference(TJsonWriter& Writer, const Sys::TObject& Obj) {
  const TJsonReferenceState& State = FConverters.State();
  const auto Found = State.WrittenIds.find(&Obj);
  if (Found == State.WrittenIds.end()) return false;
  if (FFactory.InstanceRefSerialization() == TInstanceRefSerialization::IfRecursive &&
      std::find(State.Writing.begin(), State.Writing.end(), &Obj) == State.Writing.end())
    return false;
  Writer.WriteBeginObject().WriteName(FFactory.RefAnnotation()).WriteString(Found->second).WriteEndObject();
  return true;
}

void TJsonBaseObjectConverter::WriteJson(TJsonWriter& Writer, const Sys::TValue& Value) {
  Sys::TObject* Obj = Value.IsEmpty() ? nullptr : Value.AsObject();
  if (Obj == nullptr) {
    Writer.WriteNull();
    return;
  }
  // An empty identifier annotation writes every object in full, without "$id" or "$ref".
  const bool WithIds = !FFactory.IdAnnotation().empty();
  if (WithIds && TryWriteReference(Writer, *Obj)) return;
  TJsonReferenceState& State = FConverters.State();
  Writer.WriteBeginObject();
  if (WithIds) {
    // The identifier is entered before the members are written, so that a member pointing back to
    // this object finds it. An object written in full a second time keeps its first identifier:
    // try_emplace changes nothing then, and NextId does not advance.
    auto [Entry, Added] = State.WrittenIds.try_emplace(Obj);
    if (Added) Entry->second = std::to_string(State.NextId++);
    Writer.WriteName(FFactory.IdAnnotation()).WriteString(Entry->second);
  }
  const Sys::TClass Actual = Obj->ClassType() ? Obj->ClassType() : FClass;
  // Compares with the class expected at this place. A descendant in a member declared with its
  // base class gets the annotation even with IfNeeded, since the reader would otherwise create the
  // base class.
  if (FFactory.InstanceTypeSerialization() == TInstanceTypeSerialization::Always || Actual != FClass)
    Writer.WriteName(FFactory.TypeAnnotation()).WriteString(QualifiedName(Actual));
  {
    // The scope ends before the closing brace, so the object is off the path again when
    // ObjectProcessed is called. A mere reference returns earlier and is not reported.
    TLevelGuard Level(State, Obj);
    WriteProperties(*Obj, Writer);
  }
  Writer.WriteEndObject();
  FConverters.ObjectProcessed(Obj);
}

Sys::TObject& TJsonBaseObjectConverter::CreateObject(Sys::TClass Class, Sys::TValue& Value) {
  std::unique_ptr<Sys::TObject> Created = FConverters.ObjectFactory().CreateInstance(Class);
  if (!Created)
    throw EJsonSerializationException(Sys::Format("Cannot create an instance of class \"%s\"", Class->Name()));
  Sys::TObject* Obj = Created.release();  // reported below; its holder owns it from here on
  Value = Sys::TValue::From(Obj);
  FConverters.ObjectCreated(Obj);
  return *Obj;
}

// Ends in one of three ways: JSON null, a reference to an object read earlier, or members read
// into an object. That object is the one in Value, if any; otherwise it is created as late as the
// first member, because "$type" may still change its class.
void TJsonBaseObjectConverter::ReadJson(TJsonReader& Reader, Sys::TValue& Value) {
  if (Reader.Peek() == TJsonToken::Null) {
    Reader.ReadNull();
    Value = Sys::TValue::Default(FClass);
    return;
  }
  TJsonReferenceState& State = FConverters.State();
  Sys::TObject* Obj = Value.IsEmpty() ? nullptr : Value.AsObject();
  const bool Existing = Obj != nullptr;
  Sys::TClass Class = FClass;
  std::string Id;
  // Does nothing until both the identifier and the object are known, so they may come in either
  // order. For {"$id":"1","Name":"Ann"} the call at "$id" has no object yet; the one after
  // CreateObject enters it under "1".
  auto Register = [&] {
    if (!Id.empty() && Obj != nullptr) State.ReadObjects[Id] = Obj;
  };
  TReadingGuard Reading(State);
  if (Existing) Reading.Enter(Obj);

  Reader.ReadBeginObject();
  TLevelGuard Level(State, nullptr);
  while (Reader.HasNext()) {
    const std::string Name = Reader.ReadName();
    if (Name == FFactory.RefAnnotation() && Obj == nullptr) {
      const std::string Ref = Reader.ReadString();
      const auto Found = State.ReadObjects.find(Ref);
      if (Found == State.ReadObjects.end())
        throw EJsonSerializationException(Sys::Format("Unknown instance reference \"%s\"", Ref));
      // Identifiers are shared by objects of different classes, so a reference may name one that
      // does not fit this place. It is refused here, before it can reach a member of another type.
      if (!Found->second->InheritsFrom(FClass))
        throw EJsonSerializationException(Sys::Format("Instance \"%s\" is not of class \"%s\"", Ref, FClass->Name()));
      Reader.ReadEndObject();
      Value = Sys::TValue::From(Found->second);
      return;
    }
    if (Name == FFactory.IdAnnotation()) {
      Id = Reader.ReadString();
      Register();
      continue;
    }
    if (Name == FFactory.TypeAnnotation()) {
      const std::string TypeName = Reader.ReadString();
      if (Existing) {  // reading into a given object keeps its class
        CheckExistingType(TypeName, *Obj);
        continue;
      }
      if (Obj != nullptr)
        throw EJsonSerializationException("The type annotation must precede the members of an object");
      Class = FindType(TypeName);
      if (Class == nullptr) throw EJsonSerializationException(Sys::Format("Unknown type \"%s\"", TypeName));
      if (!Class->InheritsFrom(FClass))
        throw EJsonSerializationException(Sys::Format("Type \"%s\" is not a \"%s\"", TypeName, FClass->Name()));
      continue;
    }
    // The first real member settles the class. Registering comes before the member's value is
    // read, so that a "$ref" inside it can point back to this object.
    if (Obj == nullptr) {
      Obj = &CreateObject(Class, Value);
      Reading.Enter(Obj);
      Register();
    }
    // False means the value is still unread, so it must be skipped before the next name can be
    // read.
    if (!ReadProperty(Name, *Obj, Reader)) {
      if (FFactory.UnknownMemberHandling() == TUnknownMemberHandling::Error)
        throw EJsonUnknownMember(Name, Obj->ClassName());
      Reader.SkipValue();
    }
  }
  // Braces that are empty or hold annotations alone still give an object. It needs no
  // Reading.Enter, as no member is left to read.
  if (Obj == nullptr) {
    Obj = &CreateObject(Class, Value);
    Register();
  }
  Reader.ReadEndObject();
  Value = Sys::TValue::From(Obj);
}

std::shared_ptr<IJsonTypeConverter> TJsonObjectConverterFactory::CreateConverter(TJsonConverters& Converters,
                                                                                 const TTypeToken& Token) {
  const Sys::TClass Class = Token.GetClass();
  if (Class == nullptr || FindListOps(Class) != nullptr) return nullptr;
  // The converter keeps a reference to this factory, so options changed later also apply to
  // converters that exist already.
  return std::make_shared<TJsonObjectConverter>(Class, Converters, *this);
}

TJsonObjectConverter::TJsonObjectConverter(Sys::TClass AClass, TJsonConverters& Converters,
                                           TJsonBaseObjectConverterFactory& Factory)
    : TJsonBaseObjectConverter(AClass, Converters, Factory) {}

TJsonObjectConverter::~TJsonObjectConverter() = default;

// Callers iterate over the returned vector while nested objects may add further classes here. That
// works because an unordered_map keeps references to its elements valid when it grows; a container
// that moves its elements would break those loops.
const std::vector<TJsonObjectConverter::TMember>& TJsonObjectConverter::MembersOf(Sys::TClass Class) {
  auto Found = FMembers.find(Class);
  if (Found == FMembers.end()) Found = FMembers.emplace(Class, CollectMembers(Class)).first;
  return Found->second;
}

void TJsonObjectConverter::WriteProperties(Sys::TObject& Instance, TJsonWriter& Writer) {
  const Sys::TClass Class = Instance.ClassType() ? Instance.ClassType() : Clazz();
  const TMemberInclusion Inclusion = Factory().MemberInclusion();
  for (const TJsonMember& M : MembersOf(Class)) {
    const Sys::TValue Value = GetMemberValue(M, Instance);
    // Take a Count of 0 whose attribute says NonDefault: Always and NonNull write it, AsDeclared
    // leaves it out. With AsDeclared, a member without an inclusion of its own or from its class
    // is written.
    if (Inclusion == TMemberInclusion::NonNull && IsNullValue(Value)) continue;
    if (Inclusion == TMemberInclusion::AsDeclared && M.Include && M.Include->Mode() == TInclusionMode::NonDefault &&
        IsDefaultValue(Value))
      continue;
    NotifyPropertyWrite(Instance, M.JsonName);
    Writer.WriteName(M.JsonName);
    const auto* EnumValues = M.EnumValues;
    // -1 stands for a member without texts to choose from. With three texts, ordinals 0 to 2 are
    // written as text, while 3 goes to the converter of the member's type, as do values that are
    // no enumeration.
    const std::int64_t Ordinal = EnumValues && M.Type->IsEnumeration() ? Value.AsOrdinal() : -1;
    if (Ordinal >= 0 && Ordinal < static_cast<std::int64_t>(EnumValues->Values().size()))
      Writer.WriteString(EnumValues->Values()[static_cast<size_t>(Ordinal)]);
    else
      Converters().Get(TTypeToken(M.Type)).WriteJson(Writer, Value);
  }
}

bool TJsonObjectConverter::ReadProperty(std::string_view PropName, Sys::TObject& Instance, TJsonReader& Reader) {
  const Sys::TClass Class = Instance.ClassType() ? Instance.ClassType() : Clazz();
  for (const TJsonMember& M : MembersOf(Class)) {
    if (M.JsonName != PropName) continue;
    // Returns true although nothing is stored: the member is known, so UnknownMemberHandling does
    // not apply. Its value must be consumed all the same.
    if (!IsWritable(M)) {
      Reader.SkipValue();
      return true;
    }
    Sys::TValue Value;
    const auto* EnumValues = M.EnumValues;
    // Texts are matched for a JSON string alone. Another token, such as a number, goes to the
    // type's converter, the path that writing takes for an ordinal without a text.
    if (EnumValues && M.Type->IsEnumeration() && Reader.Peek() == TJsonToken::Text) {
      const std::string Text = Reader.ReadString();
      const auto& Texts = EnumValues->Values();
      const auto Found = std::find(Texts.begin(), Texts.end(), Text);
      if (Found == Texts.end())
        throw EJsonSerializationException(Sys::Format("\"%s\" is no value of member \"%s\"", Text, M.JsonName));
      Value = Sys::TValue::FromOrdinal(M.Type, Found - Texts.begin());
    } else {
      // A list the object already holds is filled in place and stays.
      if (M.Type->IsInstance() && FindListOps(M.Type->AsInstance()) != nullptr) {
        // The converter gets the held list through Value. If the same object comes back, the
        // member already refers to it and no setter is called; a different object or null goes on
        // to SetMemberValue.
        Value = GetMemberValue(M, Instance);
        Sys::TObject* Held = Value.IsEmpty() ? nullptr : Value.AsObject();
        Converters().Get(TTypeToken(M.Type)).ReadJson(Reader, Value);
        if (Held != nullptr && !Value.IsEmpty() && Value.AsObject() == Held) return true;
      } else {
        Converters().Get(TTypeToken(M.Type)).ReadJson(Reader, Value);
      }
    }
    SetMemberValue(M, Instance, Value);
    return true;
  }
  return false;
}

}  // namespace Trelk
