/*
 * Reads and writes the REST model's entities, plain objects and criteria result rows as JSON. The
 * converter set registers factories, and the entity factory picks a converter by class: entity,
 * plain object, or none for lists, which are left to the framework. Entities are written from a
 * shape worked out per class, which holds names, field addresses and link parts, so that simple
 * values can skip the general converters. Associations and blobs go out either in full or as
 * links, depending on depth, loading state and the factory's settings. On reading, a member name
 * is split into name and annotation, and a link is checked against the model before it is solved
 * at once or left to a controller.
 */
#include "rest/model/Orvid.Json.Converters.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <vector>

#include "core/Trelk.Collections.h"
#include "core/Trelk.Rtti.Utils.h"
#include "http/Tavik.Utils.h"
#include "orm/core/Corvane.Json.BlobConverter.h"
#include "orm/core/Corvane.Mapping.Explorer.h"
#include "orm/criteria/Corvane.Criteria.Base.h"
#include "orm/foundation/Corvane.Json.NullableConverter.h"
#include "orm/foundation/Corvane.Types.Proxy.h"
#include "platform/Sys.Format.h"
#include "rest/model/Orvid.Corvane.Model.h"

namespace Orvid {

using Corvane::TRttiOptimization;
using Trelk::TJsonReader;
using Trelk::TJsonToken;
using Trelk::TJsonWriter;
using Trelk::TTypeToken;

// Joins the two with "@", so "Customer" and "x" give "Customer@x". ReadProperty splits such names
// again when it reads.
std::string AnnotatedName(std::string_view Name, std::string_view Annotation) {
  std::string Result(Name);
  Result += '@';
  Result += Annotation;
  return Result;
}

namespace {

// A link member's value; anything but a string is refused like a malformed link.
std::string ReadLink(TJsonReader& Reader) {
  if (Reader.Peek() == TJsonToken::Text) return Reader.ReadString();
  // Indexed by the numeric value of the token, so the entries must keep the order of TJsonToken's
  // enumerators. The kind is looked up before SkipValue, because Peek would report the following
  // token afterwards.
  static constexpr const char* Kinds[] = {"an object", "", "an array", "", "", "a Boolean", "null", "", "a number", ""};
  const char* Kind = Kinds[static_cast<int>(Reader.Peek())];
  Reader.SkipValue();
  throw EInvalidEntityLink(Sys::Format("(%s)", std::string(Kind)));
}

// The entity type's name for messages about the expected class.
std::string ExpectedName(const TOrvidCorvaneModel& Model, Sys::TClass Clazz) {
  // A class without an entity type in the model is named by its own qualified name, so the message
  // can still be made.
  if (const TOrvidEntityType* Type = Model.FindEntityTypeByClass(Clazz)) return Type->QualifiedName();
  return Clazz->QualifiedName();
}

// Moves the items of From, a list the solver handed over, into Into, the list a member
// holds and keeps. Into's former items go as Into's ownership says; the items moved are
// owned as they were: Into takes over those that From owned, and owns none that From
// did not (they belong to the solver's source).
void MoveListItems(Sys::TObject& From, Sys::TObject& Into) {
  const Sys::TListOps* FromOps = Trelk::FindListOps(From.ClassType());
  const Sys::TListOps* IntoOps = Trelk::FindListOps(Into.ClassType());
  Sys::Assert(FromOps != nullptr && IntoOps != nullptr, "A list member holds a list class");
  // Cleared while Into still has its old ownership flag, which decides whether the former items
  // are freed. Setting the new flag first would free items that belong to others, or leak those
  // Into owned.
  IntoOps->Clear(&Into);
  const bool Owned = FromOps->OwnsObjects != nullptr && FromOps->OwnsObjects(&From);
  if (Owned) {
    Sys::Assert(FromOps->SetOwnsObjects != nullptr, "An owning list class can give its items up");
    // From gives up ownership before the items are shared. StoreList destroys From right after the
    // move, and an owning From would take the moved items with it.
    FromOps->SetOwnsObjects(&From, false);
  }
  if (IntoOps->SetOwnsObjects != nullptr) IntoOps->SetOwnsObjects(&Into, Owned);
  const std::int64_t Count = FromOps->Count(&From);
  for (std::int64_t I = 0; I < Count; ++I) IntoOps->Add(&Into, FromOps->GetItem(&From, I));
}

}  // namespace

// ---- TOrvidJsonObjectConverter ----

TOrvidJsonObjectConverter::TOrvidJsonObjectConverter(Sys::TClass AClass, Trelk::TJsonConverters& Converters,
                                                     TOrvidJsonConverterFactory& Factory)
    : TJsonBaseObjectConverter(AClass, Converters, Factory), FFactory(Factory) {}

const TOrvidCorvaneModel& TOrvidJsonObjectConverter::XModel() const noexcept { return FFactory.Model(); }

Corvane::TMappingExplorer& TOrvidJsonObjectConverter::Explorer() const noexcept { return XModel().Explorer(); }

// Resolves a type annotation to a class. An unknown name, an entity type without a class and a
// class that does not descend from the converter's own all raise the same error. A converter for a
// base class thus accepts the name of a derived type, but a converter for the derived class
// refuses the base type's name.
Sys::TClass TOrvidJsonObjectConverter::FindType(std::string_view Name) {
  const TOrvidEntityType* Type = XModel().FindEntityType(Name);
  const Sys::TClass Found = Type != nullptr ? XModel().GetEntityTypeClass(Type) : nullptr;
  if (Found == nullptr || !Found->InheritsFrom(Clazz()))
    throw EInvalidTypeAnnotation(Name, ExpectedName(XModel(), Clazz()));
  return Found;
}

// Looser than FindType, because the object exists already and its class cannot change: the name
// may stand for an ancestor or a descendant of that class. Two classes that merely share a base do
// not match.
void TOrvidJsonObjectConverter::CheckExistingType(std::string_view Name, const Sys::TObject& Existing) {
  const TOrvidEntityType* Type = XModel().FindEntityType(Name);
  const Sys::TClass Named = Type != nullptr ? XModel().GetEntityTypeClass(Type) : nullptr;
  if (Named == nullptr || !(Existing.ClassType()->InheritsFrom(Named) || Named->InheritsFrom(Existing.ClassType())))
    throw EInvalidTypeAnnotation(Name, ExpectedName(XModel(), Existing.ClassType()));
}

// ---- Shapes ----

namespace {

using TDirect = TOrvidEntityJsonShape::TDirect;

// How the framework's converter of Type writes a value that this shape can write itself.
TDirect DirectOf(Sys::PTypeInfo Type) {
  // Compares exact types, so an enumeration or an unsigned 64-bit integer yields None and goes
  // through its converter. IntegerAt returns a signed 64-bit value, which holds every integer kind
  // listed here but could not hold the upper half of an unsigned 64-bit range.
  if (Type == Sys::TypeInfo<std::int8_t>()) return TDirect::Int8;
  if (Type == Sys::TypeInfo<std::uint8_t>()) return TDirect::UInt8;
  if (Type == Sys::TypeInfo<std::int16_t>()) return TDirect::Int16;
  if (Type == Sys::TypeInfo<std::uint16_t>()) return TDirect::UInt16;
  if (Type == Sys::TypeInfo<std::int32_t>()) return TDirect::Int32;
  if (Type == Sys::TypeInfo<std::uint32_t>()) return TDirect::UInt32;
  if (Type == Sys::TypeInfo<std::int64_t>()) return TDirect::Int64;
  if (Type == Sys::TypeInfo<bool>()) return TDirect::Boolean;
  if (Type == Sys::TypeInfo<double>()) return TDirect::Double;
  if (Type == Sys::TypeInfo<std::string>()) return TDirect::Text;
  if (Trelk::IsDateType(Type)) return TDirect::Date;
  return TDirect::None;
}

// A range test on the enumerators: the integer kinds must stay next to each other in TDirect, with
// Int8 first and Int64 last, and no other kind between them.
bool IsInteger(TDirect Kind) noexcept { return Kind >= TDirect::Int8 && Kind <= TDirect::Int64; }

// Widens to 64 bits without loss. The default branch reads eight bytes, so callers must pass an
// integer kind that matches the field; a narrower field under the wrong kind would be read past
// its end.
std::int64_t IntegerAt(const void* Address, TDirect Kind) noexcept {
  switch (Kind) {
    case TDirect::Int8: return *static_cast<const std::int8_t*>(Address);
    case TDirect::UInt8: return *static_cast<const std::uint8_t*>(Address);
    case TDirect::Int16: return *static_cast<const std::int16_t*>(Address);
    case TDirect::UInt16: return *static_cast<const std::uint16_t*>(Address);
    case TDirect::Int32: return *static_cast<const std::int32_t*>(Address);
    case TDirect::UInt32: return *static_cast<const std::uint32_t*>(Address);
    default: return *static_cast<const std::int64_t*>(Address);
  }
}

// Writes the value of that kind at Address as the framework's converter writes it.
void WriteDirect(TJsonWriter& Writer, TDirect Kind, const void* Address, Sys::PTypeInfo DateType) {
  switch (Kind) {
    case TDirect::Boolean: Writer.WriteBoolean(*static_cast<const bool*>(Address)); return;
    case TDirect::Double: Writer.WriteDouble(*static_cast<const double*>(Address)); return;
    case TDirect::Text: Writer.WriteString(*static_cast<const std::string*>(Address)); return;
    // The three date types are records over one serial.
    case TDirect::Date: Trelk::WriteDate(Writer, DateType, static_cast<const Sys::TDate*>(Address)->Value); return;
    // The integer kinds end up here. None must not reach this function, as it would be read as a
    // 64-bit integer; callers test Simple.Field first, which FindDirect sets only together with a
    // real kind.
    default: Writer.WriteInteger(IntegerAt(Address, Kind)); return;
  }
}

// Null for a member that is not a field, since such a member has no address to read from and must
// go through the explorer.
const Sys::TRttiField* FieldOf(const TRttiOptimization& Member) {
  return Member.GetMemberKind() == Corvane::TMemberKind::Field ? dynamic_cast<const Sys::TRttiField*>(&Member.Member())
                                                               : nullptr;
}

// Sets Simple up to be written straight from its field, where its type allows.
void FindDirect(TOrvidEntityJsonShape::TSimpleMember& Simple) {
  // Each early return leaves Simple.Field unset, which is what sends WriteSimpleProperty to the
  // ordinary converter. Blobs are left out because they have a write path of their own.
  const Sys::TRttiField* Field = FieldOf(*Simple.Member);
  if (Field == nullptr || Simple.Blob) return;
  Sys::PTypeInfo Type = Simple.Member->GetMemberType();
  const Trelk::TRttiUtils& Utils = Trelk::TRttiUtils::GetInstance();
  // A nullable is read as a flag and a value inside one record. Both fields must exist with the
  // expected types; otherwise the member keeps to its converter rather than rely on an unknown
  // layout.
  if (Utils.IsNullable(Type)) {
    const Sys::TRttiField* HasValue = Type->GetField("FHasValue");
    const Sys::TRttiField* Value = Type->GetField("FValue");
    if (HasValue == nullptr || Value == nullptr || HasValue->FieldType() != Sys::TypeInfo<bool>() ||
        Value->FieldType() != Utils.GetRealType(Type))
      return;
    // Where the two fields lie, measured on a record of the type. A record's field
    // addresses are taken from the record's own address, which the object overload hands
    // on unchanged; the box of a record value is aligned for any type.
    const Sys::TValue Sample = Sys::TValue::Default(Type);
    const auto* Record = static_cast<const char*>(Sample.GetReferenceToRawData());
    const auto OffsetOf = [Record](const Sys::TRttiField& Field) {
      return static_cast<const char*>(
                 Field.FieldAddress(static_cast<const Sys::TObject*>(static_cast<const void*>(Record)))) -
             Record;
    };
    // An offset of zero or more is also how WriteSimpleProperty recognises a nullable. If the flag
    // lies at 0 and the value at 4, the flag is read at the field's address and the value four
    // bytes further on.
    Simple.HasValueOffset = OffsetOf(*HasValue);
    Simple.ValueOffset = OffsetOf(*Value);
    Type = Value->FieldType();
  }
  Simple.Direct = DirectOf(Type);
  if (Simple.Direct == TDirect::Date) Simple.DateType = Type;
  // Field is set last and only with a usable kind. For a nullable of some other type the offsets
  // found above stay behind but are not looked at, because Field is still unset.
  if (Simple.Direct != TDirect::None) {
    Simple.Field = Field;
    Simple.ValueType = Type;
  }
}

}  // namespace

TOrvidEntityJsonShape::TOrvidEntityJsonShape(const TOrvidCorvaneModel& Model, Sys::TClass Clazz)
    : FModel(Model), FType(Model.GetEntityTypeByClass(Clazz)), FQualifiedName(FType->QualifiedName()) {
  Corvane::TMappingExplorer& Explorer = Model.Explorer();
  std::vector<const TOrvidEntityType*> Line;  // the root type first
  // Inserting at the front turns the walk from derived to base around: for C based on B based on A
  // the line becomes A, B, C, and inherited properties are written before a type's own.
  for (const TOrvidEntityType* T = FType; T != nullptr; T = T->BaseType()) Line.insert(Line.begin(), T);
  for (const TOrvidEntityType* T : Line)
    for (const TOrvidSimpleProperty* Prop : T->Properties()) {
      const TRttiOptimization& Member = Model.GetPropertyInfo(*Prop).RttiInfo();
      TSimpleMember& Simple = FSimple.emplace_back(TSimpleMember{Prop, &Member, Explorer.IsBlob(Member)});
      FindDirect(Simple);
    }
  for (const TOrvidEntityType* T : Line)
    for (const TOrvidNavigationProperty* Prop : T->NavigationProperties()) {
      const TRttiOptimization& Member = Model.GetNavPropInfo(*Prop);
      // Both link names and the encoded member name are made once here, so writing a link later
      // needs no encoding of the member's name.
      TNavigationMember Nav{Prop,
                            &Member,
                            AnnotatedName(Prop->Name(), OrvidRefLinkAnnotation),
                            AnnotatedName(Prop->Name(), OrvidProxyLinkAnnotation),
                            Tavik::TTavikUtils::PercentEncode(Prop->Name()),
                            Explorer.IsLazy(Member),
                            Explorer.IsObjectList(Member.GetRealType())};
      // Set only for a lazy member that is a field of a proxy record type. WriteReferenceProperty
      // then reads the loading state in place; other lazy members are looked up through the
      // explorer.
      if (Nav.Lazy && Corvane::IsProxyRecordType(Member.GetMemberType())) Nav.ProxyField = FieldOf(Member);
      FNavigation.push_back(std::move(Nav));
    }
  // The quick id test needs a single id member that is an integer field. Composite, text or
  // nullable ids leave FIdField null, and HasIdValue asks the explorer instead.
  if (const Corvane::TMetaId* Id = Explorer.GetId(Clazz); Id != nullptr && Id->IdMembers.size() == 1) {
    const TRttiOptimization& IdMember = *Id->IdMembers.front();
    const TDirect Kind = DirectOf(IdMember.GetMemberType());
    if (IsInteger(Kind) && FieldOf(IdMember) != nullptr) {
      FIdField = FieldOf(IdMember);
      FIdKind = Kind;
    }
  }
  // The key read straight from its field: one integer key whose URL literal is its
  // decimal digits (as a probe shows), in the type's default entity set.
  TOrvidEntityType* Root = Model.FindRootType(FType);
  const TOrvidEntitySet* Set = Model.DefaultEntitySet(FType);
  // This and the returns below leave FKeyField null, so AppendEncodedUrl falls back to the model's
  // CanonicalUrl. The quick path is an optimisation and must give the same URL.
  if (Set == nullptr || Root->Key().size() != 1 || !Root->Key()[0]->IsSimple()) return;
  const auto& Key = *static_cast<const TOrvidSimpleProperty*>(Root->Key()[0]);
  const TRttiOptimization& KeyMember = Model.GetPropertyInfo(Key).RttiInfo();
  const Sys::TRttiField* KeyField = FieldOf(KeyMember);
  const TDirect Kind = KeyField != nullptr ? DirectOf(KeyMember.GetMemberType()) : TDirect::None;
  if (!IsInteger(Kind) || Key.UrlConverter() == nullptr) return;
  const bool Signed =
      Kind == TDirect::Int8 || Kind == TDirect::Int16 || Kind == TDirect::Int32 || Kind == TDirect::Int64;
  // The probe fits the narrowest type, and for signed types it is negative so that the sign is
  // tested too. A converter that writes -97 as "-97" passes; one that adds quotes, padding or a
  // suffix does not, and its type keeps to CanonicalUrl.
  const std::int64_t Probe = Signed ? -97 : 97;
  std::string Literal;
  if (!Key.UrlConverter()->TryValueToUrl(Sys::TValue::FromOrdinal(KeyMember.GetMemberType(), Probe), Literal, &Key) ||
      Literal != std::to_string(Probe))
    return;
  // Set only after every check has passed, since a non-null FKeyField switches AppendEncodedUrl to
  // the quick path.
  FKeyField = KeyField;
  FKeyKind = Kind;
  // The opening bracket is encoded along with the entity set's URL. For key 42 AppendEncodedUrl
  // then only adds "42" and the encoded closing bracket "%29".
  FUrlPrefix = Tavik::TTavikUtils::PercentEncode(Model.EntitySetUrl(*Set) + "(");
}

// Adds to Out without clearing it, so a caller that reuses a buffer must empty it first.
void TOrvidEntityJsonShape::AppendEncodedUrl(std::string& Out, const Sys::TObject& Entity) const {
  if (FKeyField == nullptr) {
    Out += Tavik::TTavikUtils::PercentEncode(FModel.CanonicalUrl(&Entity));
    return;
  }
  // Digits and the minus sign are unreserved: the literal needs no encoding.
  char Digits[24];
  // The longest 64-bit value, -9223372036854775808, takes 20 characters, so the buffer always
  // suffices and the error code needs no check. No terminator is written; the end pointer marks
  // the length.
  const auto End =
      std::to_chars(Digits, Digits + sizeof Digits, IntegerAt(FKeyField->FieldAddress(&Entity), FKeyKind)).ptr;
  Out += FUrlPrefix;
  Out.append(Digits, End);
  Out += "%29";
}

// On the quick path an id of 0 means the entity has none yet, while a negative id counts as a
// value.
bool TOrvidEntityJsonShape::HasIdValue(const Sys::TObject& Entity) const {
  if (FIdField == nullptr) return FModel.Explorer().HasIdValue(&Entity);
  return IntegerAt(FIdField->FieldAddress(&Entity), FIdKind) != 0;
}

// ---- Writing ----

const TOrvidEntityJsonShape* TOrvidJsonObjectConverter::FindShape(Sys::TClass Clazz) {
  // A plain search over the classes this converter has met. A class without a shape is remembered
  // as null as well, so the model is asked once per class.
  for (const auto& [Known, Shape] : FShapes)
    if (Known == Clazz) return Shape;
  const TOrvidEntityJsonShape* Shape = XModel().FindJsonShape(Clazz);
  FShapes.emplace_back(Clazz, Shape);
  if (Shape != nullptr) {
    const auto BuiltIn = [this](Sys::PTypeInfo Type) { return Converters().IsBuiltIn(TTypeToken(Type)); };
    // One directly written member whose declared type or inner value type has a converter other
    // than the built-in one puts the whole shape on the list. Both types are tested because a
    // custom converter for the inner type must also take effect inside a nullable.
    for (const TOrvidEntityJsonShape::TSimpleMember& Simple : Shape->SimpleMembers())
      if (Simple.Field != nullptr && !(BuiltIn(Simple.Member->GetMemberType()) && BuiltIn(Simple.ValueType))) {
        FConvertedShapes.push_back(Shape);
        break;
      }
  }
  return Shape;
}

// Compares shapes by address and relies on FindShape having judged the shape before, so pass only
// shapes obtained from this converter's FindShape or ShapeOf. A shape not looked up yet would
// count as allowed.
bool TOrvidJsonObjectConverter::DirectAllowed(const TOrvidEntityJsonShape& Shape) {
  return std::find(FConvertedShapes.begin(), FConvertedShapes.end(), &Shape) == FConvertedShapes.end();
}

const TOrvidEntityJsonShape& TOrvidJsonObjectConverter::ShapeOf(Sys::TClass Clazz) {
  if (const TOrvidEntityJsonShape* Shape = FindShape(Clazz)) return *Shape;
  throw EOrvidEntityTypeFromClassNotFound(Clazz != nullptr ? Clazz->Name() : std::string());
}

std::string_view TOrvidJsonObjectConverter::QualifiedName(Sys::TClass AClass) {
  return ShapeOf(AClass).QualifiedName();
}

void TOrvidJsonObjectConverter::WriteProperties(Sys::TObject& Instance, TJsonWriter& Writer) {
  // Goes by the object's actual class, not the converter's, so a derived object met through a base
  // class member writes its own properties too.
  const TOrvidEntityJsonShape& Shape = ShapeOf(Instance.ClassType());
  const bool Direct = DirectAllowed(Shape);
  for (const TOrvidEntityJsonShape::TSimpleMember& Simple : Shape.SimpleMembers()) {
    if (Simple.Blob)
      WriteBlobProperty(Instance, Simple, Writer);
    else
      WriteSimpleProperty(Instance, Simple, Direct, Writer);
  }
  const auto& Expander = FFactory.Expander();
  for (const TOrvidEntityJsonShape::TNavigationMember& Nav : Shape.NavigationMembers()) {
    // Omission is tested first and wins over expansion when the expander asks for both.
    if (Expander != nullptr && Expander->MustOmit(*Nav.Prop)) continue;
    if (Expander != nullptr && Expander->MustExpand(*Nav.Prop)) {
      // The load must come before WriteInFull, which writes what the member holds at that moment
      // and does not look for a pending proxy.
      Explorer().ForceProxyLoad(&Instance, *Nav.Member);
      WriteInFull(Instance, *Nav.Prop, *Nav.Member, Writer);
    } else if (!WriteReferenceProperty(Instance, Shape, Nav, Writer)) {
      // False means that nothing was written for the member, not even its name, so writing it in
      // full cannot produce the name twice.
      WriteInFull(Instance, *Nav.Prop, *Nav.Member, Writer);
    }
  }
}

void TOrvidJsonObjectConverter::WriteSimpleProperty(Sys::TObject& Instance,
                                                    const TOrvidEntityJsonShape::TSimpleMember& Simple, bool Direct,
                                                    TJsonWriter& Writer) {
  NotifyPropertyWrite(Instance, Simple.Prop->Name());
  Writer.WriteName(Simple.Prop->Name());
  if (Direct && Simple.Field != nullptr) {
    const auto* Address = static_cast<const char*>(Simple.Field->FieldAddress(&Instance));
    // Both offsets count from the start of the nullable record, so Address may move to the value
    // only after the flag has been read.
    if (Simple.HasValueOffset >= 0) {
      if (!*reinterpret_cast<const bool*>(Address + Simple.HasValueOffset)) {
        Writer.WriteNull();
        return;
      }
      Address += Simple.ValueOffset;
    }
    WriteDirect(Writer, Simple.Direct, Address, Simple.DateType);
    return;
  }
  // The declared type's converter: a nullable member writes null or its value.
  Converters()
      .Get(TTypeToken(Simple.Member->GetMemberType()))
      .WriteJson(Writer, Explorer().GetMemberValue(&Instance, *Simple.Member));
}

void TOrvidJsonObjectConverter::WriteInFull(Sys::TObject& Instance, const TOrvidNavigationProperty& Prop,
                                            const TRttiOptimization& Member, TJsonWriter& Writer) {
  NotifyPropertyWrite(Instance, Prop.Name());
  Writer.WriteName(Prop.Name());
  // The converter fetched below is the one for the real type, so a proxy or other wrapper has to
  // come off first. An empty value is written as null.
  const Sys::TValue Value = Corvane::UnwrapMemberValue(Explorer().GetMemberValue(&Instance, Member));
  if (Value.IsEmpty())
    Writer.WriteNull();
  else
    Converters().Get(TTypeToken(Member.GetRealType())).WriteJson(Writer, Value);
}

// Link must be percent-encoded already; it is written as it stands.
void TOrvidJsonObjectConverter::WriteLink(Sys::TObject& Instance, const std::string& AnnotatedName,
                                          std::string_view Link, TJsonWriter& Writer) {
  NotifyPropertyWrite(Instance, AnnotatedName);
  Writer.WriteName(AnnotatedName).WriteString(Link);
}

void TOrvidJsonObjectConverter::WriteMemberLink(Sys::TObject& Instance, const TOrvidEntityJsonShape& Shape,
                                                const TOrvidEntityJsonShape::TNavigationMember& Nav,
                                                TJsonWriter& Writer) {
  // FLink is a member so that its memory serves one link after another; it holds a link only until
  // WriteLink returns. An entity with key 42 and a member Orders gives a link ending in
  // "42%29/Orders".
  FLink.clear();
  Shape.AppendEncodedUrl(FLink, Instance);
  FLink += '/';
  FLink += Nav.EncodedName;
  WriteLink(Instance, Nav.ProxyName, FLink, Writer);
}

bool TOrvidJsonObjectConverter::WriteReferenceProperty(Sys::TObject& Instance, const TOrvidEntityJsonShape& Shape,
                                                       const TOrvidEntityJsonShape::TNavigationMember& Nav,
                                                       TJsonWriter& Writer) {
  const TRttiOptimization& Member = *Nav.Member;
  // With an expand level of 1, an object at depth 1 may still hold its associations in full, while
  // one at depth 2 gets links where links are possible.
  const bool TooDeep = Depth() > FFactory.ExpandLevel();
  // A lazy association not loaded yet: announced, unless it may be loaded and written.
  bool Pending = false;
  if (Nav.ProxyField != nullptr) {
    // The proxy record's state lies at the field (its only base).
    const auto* State = static_cast<const Corvane::TProxyState*>(Nav.ProxyField->FieldAddress(&Instance));
    // A proxy without a controller, or whose controller has no proxy info, counts as loaded. This
    // matches the explorer's answer in the branch below, where null info means nothing is pending.
    Pending = State->Controller() != nullptr && State->Controller()->ProxyInfo() != nullptr;
  } else if (Nav.Lazy) {
    Pending = Explorer().GetProxyInfo(&Instance, Member) != nullptr;
  }
  if (Pending) {
    // Loading needs the setting and a permitted depth. Without the depth test, forced loading
    // could follow associations from entity to entity with no limit.
    if (FFactory.ForceProxyLoading() && !TooDeep) {
      Explorer().ForceProxyLoad(&Instance, Member);
      return false;
    }
    WriteMemberLink(Instance, Shape, Nav, Writer);
    return true;
  }
  if (!TooDeep) return false;
  const Sys::TValue Value = Corvane::UnwrapMemberValue(Explorer().GetMemberValue(&Instance, Member));
  Sys::TObject* Target = Value.IsObject() ? Value.AsObject() : nullptr;
  // No target: the caller writes the member in full, which comes out as null instead of a link
  // that leads nowhere.
  if (Target == nullptr) return false;
  if (Nav.List) {
    // The link to a list runs through its owner's URL, so an owner without an id cannot have one.
    // An empty list is written in full as well, which spares the client a request.
    if (!Shape.HasIdValue(Instance) || Explorer().AsObjectList(Target)->Count() == 0) return false;
    WriteMemberLink(Instance, Shape, Nav, Writer);
    return true;
  }
  const TOrvidEntityJsonShape* TargetShape = FindShape(Target->ClassType());
  // Not persisted: written in full.
  if (!(TargetShape != nullptr ? TargetShape->HasIdValue(*Target) : Explorer().HasIdValue(Target))) return false;
  // A loaded single target is linked by its own URL under the reference name. Pending associations
  // and lists are linked through the owner's URL under the proxy name, and the reading side treats
  // the two names differently.
  FLink.clear();
  if (TargetShape != nullptr)
    TargetShape->AppendEncodedUrl(FLink, *Target);
  else
    FLink = Tavik::TTavikUtils::PercentEncode(XModel().CanonicalUrl(Target));  // raises: no entity type
  WriteLink(Instance, Nav.RefName, FLink, Writer);
  return true;
}

void TOrvidJsonObjectConverter::WriteBlobProperty(Sys::TObject& Instance,
                                                  const TOrvidEntityJsonShape::TSimpleMember& Simple,
                                                  TJsonWriter& Writer) {
  const TOrvidSimpleProperty& Prop = *Simple.Prop;
  const TRttiOptimization& Member = *Simple.Member;
  const Sys::TValue Value = Explorer().GetMemberValue(&Instance, Member);
  // An entity without an id has no URL under which its blob could be fetched, so the content must
  // go inline whatever the setting.
  bool Inline = !FFactory.SerializeBlobReferences() || !Explorer().HasIdValue(&Instance);
  if (!Inline) {
    Corvane::TBlob Blob = Value.AsType<Corvane::TBlob>();
    // Size is asked only when the content is available, so a blob not loaded yet stays that way
    // and becomes a link. Loaded content of 0 bytes goes inline, loaded content of 10 bytes
    // becomes a link.
    Inline = Blob.Available() && Blob.Size() == 0;
  }
  if (!Inline) {
    WriteLink(Instance, AnnotatedName(Prop.Name(), OrvidProxyLinkAnnotation),
              Tavik::TTavikUtils::PercentEncode(XModel().CanonicalUrl(&Instance, Prop.Name())), Writer);
    return;
  }
  NotifyPropertyWrite(Instance, Prop.Name());
  Writer.WriteName(Prop.Name());
  Converters().Get(TTypeToken(Member.GetRealType())).WriteJson(Writer, Value);
}

// ---- Reading ----

void TOrvidJsonObjectConverter::ReadJson(TJsonReader& Reader, Sys::TValue& Value) {
  // Each object gets its own scope in the log. An entity nested in another can be read by this
  // same converter, and in a shared scope its members would be refused as duplicates of the outer
  // ones.
  const TMemberReadLog<const TOrvidProperty*>::TObjectScope Scope(FReadLog);
  TJsonBaseObjectConverter::ReadJson(Reader, Value);
}

bool TOrvidJsonObjectConverter::ReadProperty(std::string_view PropName, Sys::TObject& Instance, TJsonReader& Reader) {
  const TOrvidEntityType& Type = *XModel().GetEntityTypeByClass(Instance.ClassType());
  std::string Name, Annotation;
  Tavik::TTavikUtils::GetNameAndAnnotation(PropName, Name, Annotation);
  if (const TOrvidSimpleProperty* Prop = Type.FindProperty(Name)) {
    // The log is keyed by property, not by the name as sent, so a member and its annotated form
    // count as the same one. "Customer" followed by "Customer@x" is refused before the second
    // value is read.
    if (!FReadLog.Add(Prop)) throw EDuplicateMember(Name);
    ReadSimpleProperty(Instance, *Prop, Annotation, Reader);
    return true;
  }
  if (const TOrvidNavigationProperty* Prop = Type.FindNavigationProperty(Name)) {
    if (!FReadLog.Add(Prop)) throw EDuplicateMember(Name);
    ReadNavigationProperty(Instance, *Prop, Annotation, Reader);
    return true;
  }
  // Nothing has been consumed here; the value is still ahead for the base class, whose handling of
  // unknown members the factory sets to an error.
  return false;
}

void TOrvidJsonObjectConverter::ReadSimpleProperty(Sys::TObject& Instance, const TOrvidSimpleProperty& Prop,
                                                   std::string_view Annotation, TJsonReader& Reader) {
  const TRttiOptimization& Member = XModel().GetPropertyInfo(Prop).RttiInfo();
  if (Explorer().IsBlob(Member) && Annotation == OrvidProxyLinkAnnotation) {
    ReadBlobProxyProperty(Instance, Prop, Member, Reader);
    return;
  }
  // Whatever the annotation: a link on a member that is no blob is its value.
  Sys::TValue Value;
  Converters().Get(TTypeToken(Member.GetMemberType())).ReadJson(Reader, Value);
  Explorer().SetMemberValue(&Instance, Member, Value);
}

void TOrvidJsonObjectConverter::ReadNavigationProperty(Sys::TObject& Instance, const TOrvidNavigationProperty& Prop,
                                                       std::string_view Annotation, TJsonReader& Reader) {
  const TRttiOptimization& Member = XModel().GetNavPropInfo(Prop);
  // Without an annotation the member holds the object or list itself; with one, the annotation
  // decides how the link is treated.
  if (Annotation.empty()) {
    ReadInline(Instance, Member, Reader);
  } else if (Annotation == OrvidProxyLinkAnnotation) {
    if (FFactory.IgnoreProxies()) {
      Reader.SkipValue();
      SetDummyProxy(Instance, Member);
    } else {
      ReadJsonObjectReference(Instance, Prop, Member, Reader, true);
    }
  } else if (Annotation == OrvidRefLinkAnnotation) {
    ReadJsonObjectReference(Instance, Prop, Member, Reader, false);
  } else {
    // An annotation not known here leaves the member as it was, but its value must still be
    // consumed or the reader would be out of step with the next name.
    Reader.SkipValue();
  }
}

void TOrvidJsonObjectConverter::ReadInline(Sys::TObject& Instance, const TRttiOptimization& Member,
                                           TJsonReader& Reader) {
  Trelk::IJsonTypeConverter& Converter = Converters().Get(TTypeToken(Member.GetRealType()));
  const auto Adopt = [this](Sys::TObject* List) { Converters().ObjectAdopted(List); };
  if (!Explorer().IsObjectList(Member.GetRealType())) {
    Sys::TValue Value;
    Converter.ReadJson(Reader, Value);
    Explorer().SetMemberValue(&Instance, Member, Corvane::WrapMemberValue(Member.GetMemberType(), Value, Adopt));
    return;
  }
  // The list the member holds is filled in place; a member without one takes the new list.
  const Sys::TValue Held = Corvane::UnwrapMemberValue(Explorer().GetMemberValue(&Instance, Member));
  // Starting from the held list makes the converter fill that very object, so whoever refers to
  // the list keeps a valid one.
  Sys::TValue Value = Held;
  Converter.ReadJson(Reader, Value);
  // Stored only when the member had no list and the reader made one. A list filled in place needs
  // no storing, and a null for a member without a list changes nothing.
  if (Held.IsEmpty() && !Value.IsEmpty())
    Explorer().SetMemberValue(&Instance, Member, Corvane::WrapMemberValue(Member.GetMemberType(), Value, Adopt));
}

void TOrvidJsonObjectConverter::ReadJsonObjectReference(Sys::TObject& Instance, const TOrvidNavigationProperty& Prop,
                                                        const TRttiOptimization& Member, TJsonReader& Reader,
                                                        bool FromProxy) {
  const bool IsList = Explorer().IsObjectList(Member.GetRealType());
  const std::shared_ptr<IJsonReferenceSolver>& Solver = FFactory.Solver();
  Sys::TObject* Result = nullptr;
  // Without a solver the link cannot be followed: a single association is then set to empty below,
  // while a list keeps its items.
  if (Solver == nullptr) {
    Reader.SkipValue();
  } else {
    const std::string Link = ReadLink(Reader);
    // Checked before anything is resolved: a client must not name another entity set, a
    // malformed key or a key of the wrong type.
    if (IsList || FromProxy)
      (void)ParsePropertyLink(XModel(), Link, Instance.ClassType(), Prop.Name());
    else
      (void)ParseReferenceLink(XModel(), Link, Member.GetMemberClass());
    // The controller keeps the link, the solver and the depth, so the association is not solved
    // during this read. A lazy member given by a reference link takes this way only if the factory
    // asks for it; otherwise it is solved at once.
    if (Explorer().IsLazy(Member) && (FFactory.ProxyControllerOnReferences() || FromProxy)) {
      const auto Kind = IsList ? Corvane::TProxyType::List : Corvane::TProxyType::Single;
      Explorer().SetProxyController(
          &Instance, Member, std::make_shared<TDeserializerProxyController>(Link, Member, Kind, Solver, Depth()));
      return;
    }
    Result = Solver->SolveReference(Link, Member, Depth());
  }
  if (IsList) {
    // The unique_ptr takes over the solver's list, so it is freed unless StoreList passes it on. A
    // null result leaves the member's list alone.
    if (Result != nullptr) StoreList(Instance, Member, std::unique_ptr<Sys::TObject>(Result));
    return;
  }
  const Sys::TValue Value = Result != nullptr ? Sys::TValue::From(Result) : Sys::TValue();
  Explorer().SetMemberValue(&Instance, Member, Corvane::WrapMemberValue(Member.GetMemberType(), Value));
}

void TOrvidJsonObjectConverter::StoreList(Sys::TObject& Instance, const TRttiOptimization& Member,
                                          std::unique_ptr<Sys::TObject> List) {
  // In both branches that give the list away, release comes after SetMemberValue: if storing
  // raises, the unique_ptr still frees the list.
  if (Member.GetIsProxy()) {  // the proxy owns the list it is given
    Explorer().SetMemberValue(&Instance, Member,
                              Corvane::WrapMemberValue(Member.GetMemberType(), Sys::TValue::From(List.get())));
    (void)List.release();
    return;
  }
  const Sys::TValue Held = Corvane::UnwrapMemberValue(Explorer().GetMemberValue(&Instance, Member));
  if (Held.IsObject() && Held.AsObject() != nullptr) {
    MoveListItems(*List, *Held.AsObject());  // the member's own list stays; List goes
    return;
  }
  Explorer().SetMemberValue(&Instance, Member, Sys::TValue::From(List.get()));
  (void)List.release();  // the entity's from now on
}

void TOrvidJsonObjectConverter::SetDummyProxy(Sys::TObject& Instance, const TRttiOptimization& Member) {
  // A member that is not lazy has no place for a controller and keeps its present value.
  if (!Explorer().IsLazy(Member)) return;
  const auto Kind =
      Explorer().IsObjectList(Member.GetRealType()) ? Corvane::TProxyType::List : Corvane::TProxyType::Single;
  Explorer().SetProxyController(&Instance, Member,
                                std::make_shared<TDummyProxyController>(Member, Kind, Explorer().ObjectFactory()));
}

void TOrvidJsonObjectConverter::ReadBlobProxyProperty(Sys::TObject& Instance, const TOrvidSimpleProperty& Prop,
                                                      const TRttiOptimization& Member, TJsonReader& Reader) {
  const std::shared_ptr<IJsonReferenceSolver>& Solver = FFactory.Solver();
  // When the link is not to be followed the member gets an empty blob, so content it held before
  // does not remain.
  if (FFactory.IgnoreBlobProxies() || Solver == nullptr) {
    Reader.SkipValue();
    Explorer().SetMemberValue(&Instance, Member, Sys::TValue::From(Corvane::TBlob()));
    return;
  }
  const std::string Link = ReadLink(Reader);
  (void)ParsePropertyLink(XModel(), Link, Instance.ClassType(), Prop.Name());
  // The ORM marks a blob lazy on its column rather than by a proxy record.
  bool Lazy = Explorer().IsLazy(Member);
  // One lazy column is enough to make the whole member lazy.
  for (const Corvane::TColumn* Column : Explorer().GetColumnsFromMember(Member.Member()))
    Lazy = Lazy || Explorer().IsLazyBlob(*Column);
  if (Lazy) {
    Explorer().SetBlobController(&Instance, Member,
                                 std::make_shared<TDeserializerBlobController>(Link, Member, Solver));
    return;
  }
  // A blob that is not lazy is fetched during the read, so an error from the solver ends the read.
  Explorer().SetMemberValue(&Instance, Member, Sys::TValue::From(Corvane::TBlob(Solver->SolveBlob(Link, Member))));
}

// ---- Plain objects ----

void TOrvidJsonPlainObjectConverter::ReadJson(TJsonReader& Reader, Sys::TValue& Value) {
  // Logged by name, since a plain class has no model properties to serve as keys. The scope per
  // object works as in the entity converter.
  const TMemberReadLog<std::string>::TObjectScope Scope(FReadLog);
  TJsonObjectConverter::ReadJson(Reader, Value);
}

bool TOrvidJsonPlainObjectConverter::ReadProperty(std::string_view PropName, Sys::TObject& Instance,
                                                  TJsonReader& Reader) {
  // Only members the class has are logged, so the log stays as short as the class. A
  // duplicate is read before it is refused; the read fails all the same.
  if (!TJsonObjectConverter::ReadProperty(PropName, Instance, Reader)) return false;
  if (!FReadLog.Add(std::string(PropName))) throw EDuplicateMember(PropName);
  return true;
}

// Only the exact class is accepted, not a descendant, unlike for entities: a client cannot choose
// another class for a plain object.
Sys::TClass TOrvidJsonPlainObjectConverter::FindType(std::string_view Name) {
  if (Name == QualifiedName(Clazz())) return Clazz();
  throw EInvalidTypeAnnotation(Name, Clazz()->QualifiedName());
}

// ---- TOrvidJsonConverterFactory ----

TOrvidJsonConverterFactory::TOrvidJsonConverterFactory(const TOrvidCorvaneModel& AModel) : FModel(AModel) {
  SetInstanceRefSerialization(Trelk::TInstanceRefSerialization::Always);
  SetInstanceTypeSerialization(Trelk::TInstanceTypeSerialization::Always);
  // A member that ReadProperty does not recognise therefore raises an error instead of being
  // dropped silently.
  SetUnknownMemberHandling(Trelk::TUnknownMemberHandling::Error);
  SetMemberInclusion(Trelk::TMemberInclusion::AsDeclared);
  SetTypeAnnotation(std::string(OrvidTypeAnnotation));
  SetRefAnnotation(std::string(OrvidRefAnnotation));
  SetIdAnnotation(std::string(OrvidIdAnnotation));
}

std::shared_ptr<Trelk::IJsonTypeConverter> TOrvidJsonConverterFactory::CreateConverter(
    Trelk::TJsonConverters& Converters, const TTypeToken& Token) {
  const Sys::TClass Clazz = Token.GetClass();
  // Null means that this factory makes no converter for the type.
  if (Clazz == nullptr) return nullptr;
  // The order matters: a mapped class is an entity first of all, and the list test must come
  // before the last line, which takes whatever class is left. The converters keep a reference to
  // this factory, so it has to outlive them.
  if (FModel.Explorer().Contains(Clazz)) return std::make_shared<TOrvidJsonObjectConverter>(Clazz, Converters, *this);
  if (Trelk::FindListOps(Clazz) != nullptr) return nullptr;  // lists are the framework's
  return std::make_shared<TOrvidJsonPlainObjectConverter>(Clazz, Converters, *this);
}

// ---- Criteria result rows ----

TJsonCriteriaResultConverter::TJsonCriteriaResultConverter(Trelk::TJsonConverters& AConverters)
    : FConverters(AConverters), FVariantConverter(AConverters.Get(TTypeToken::Of<Sys::Variant>())) {}

void TJsonCriteriaResultConverter::WriteJson(TJsonWriter& Writer, const Sys::TValue& Value) {
  // An empty value and a null row pointer are both written as null.
  const auto* Row = Value.IsEmpty() ? nullptr : Value.AsType<Corvane::TCriteriaResult*>();
  if (Row == nullptr) {
    Writer.WriteNull();
    return;
  }
  Writer.WriteBeginObject();
  for (std::int32_t I = 0; I < Row->Count(); ++I) {
    Writer.WriteName(Row->PropNames(I));
    FVariantConverter.WriteJson(Writer, Sys::TValue::From(Row->GetValue(I)));
  }
  Writer.WriteEndObject();
}

void TJsonCriteriaResultConverter::ReadJson(TJsonReader& Reader, Sys::TValue& Value) {
  if (Reader.IsNull()) {
    Reader.ReadNull();
    Value = Sys::TValue::From(static_cast<Corvane::TCriteriaResult*>(nullptr));
    return;
  }
  std::vector<Corvane::TCriteriaResultProp> Props;
  Reader.ReadBeginObject();
  while (Reader.HasNext()) {
    std::string Name = Reader.ReadName();
    // Skipped so that it does not become a column of the row.
    if (Name == "$metadata") {
      Reader.SkipValue();
      continue;
    }
    switch (Reader.Peek()) {
      case TJsonToken::Boolean:
        Props.emplace_back(std::move(Name), Sys::ftBoolean, Sys::Variant(Reader.ReadBoolean()));
        break;
      case TJsonToken::Null:
        Reader.ReadNull();
        Props.emplace_back(std::move(Name), Sys::ftUnknown, Sys::Null());
        break;
      case TJsonToken::Text:
        Props.emplace_back(std::move(Name), Sys::ftString, Sys::Variant(Reader.ReadString()));
        break;
      case TJsonToken::Number:
        // The field type follows the number's form and size: 1.5 becomes ftFloat, 7 becomes
        // ftInteger, and 3000000000, above the 32-bit limit of 2147483647, becomes ftLargeint. The
        // same column can therefore have different types in different rows.
        if (Reader.IsFloat()) {
          Props.emplace_back(std::move(Name), Sys::ftFloat, Sys::Variant(Reader.ReadDouble()));
        } else if (const std::int64_t Number = Reader.ReadInt64(); Number >= std::numeric_limits<std::int32_t>::min() &&
                                                                   Number <= std::numeric_limits<std::int32_t>::max()) {
          Props.emplace_back(std::move(Name), Sys::ftInteger, Sys::Variant(static_cast<std::int32_t>(Number)));
        } else {
          Props.emplace_back(std::move(Name), Sys::ftLargeint, Sys::Variant(Number));
        }
        break;
      default:
        // Objects and arrays end here, because a row holds only scalars. Name has not been moved
        // from on this branch, so the message can use it.
        throw Trelk::EJsonSerializationException(
            Sys::Format("Criteria result member \"%s\" holds no scalar value", Name));
    }
  }
  Reader.ReadEndObject();
  // Created only after the whole object has been read, so malformed input raises before there is a
  // row to free.
  auto* Row = new Corvane::TCriteriaResult(std::move(Props));  // reported, then the reader's to own
  Value = Sys::TValue::From(Row);
  FConverters.ObjectCreated(Row);
}

std::shared_ptr<Trelk::IJsonTypeConverter> TJsonCriteriaResultConverterFactory::CreateConverter(
    Trelk::TJsonConverters& Converters, const TTypeToken& Token) {
  // Runs for every token this factory is asked about, so the registration must bear being
  // repeated. The comparison below is exact and does not take in descendants of the row class.
  Corvane::RegisterCriteriaTypes();
  if (Token.TypeInfo() != Sys::TypeInfo<Corvane::TCriteriaResult>()) return nullptr;
  return std::make_shared<TJsonCriteriaResultConverter>(Converters);
}

// ---- TOrvidJsonConverters ----

TOrvidJsonConverters::TOrvidJsonConverters(const TOrvidCorvaneModel& Model)
    : FEntityFactory(std::make_shared<TOrvidJsonConverterFactory>(Model)) {
  // Objects read from JSON are created by the explorer's own object factory, the one SetDummyProxy
  // also hands to its controllers.
  SetObjectFactory(Model.Explorer().ObjectFactory());
  AddFactory(Corvane::TJsonBlobConverter::Factory());
  AddFactory(std::make_shared<Corvane::TJsonNullableConverterFactory>());
  AddFactory(std::make_shared<TJsonCriteriaResultConverterFactory>());
  // This factory takes any class that is not a list, the criteria result row included, so its
  // place among the others matters. The pointer is also kept in FEntityFactory, which keeps the
  // factory alive for the converters that refer to it.
  AddFactory(FEntityFactory);
}

}  // namespace Orvid
