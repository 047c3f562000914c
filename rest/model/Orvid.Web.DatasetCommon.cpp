// Entity type to field definitions. The recursion into single associations stops at
// MaxLevel, so a type that refers to itself expands no further than that.
#include "rest/model/Orvid.Web.DatasetCommon.h"

namespace Orvid {

namespace {

using namespace Sys;

// Types whose size the dataset fixes itself; their definitions keep size 0.
bool IsFixedSize(TFieldType Type) {
  switch (Type) {
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftBoolean:
    case ftFloat:
    case ftCurrency:
    case ftDate:
    case ftTime:
    case ftDateTime:
    case ftAutoInc:
    case ftLargeint:
    case ftTimeStamp:
    case ftLongWord:
    case ftShortint:
    case ftByte:
    case ftExtended:
    case ftTimeStampOffset:
    case ftSingle: return true;
    // Strings, memos, GUIDs, blobs and variants end here, so AddSimpleField passes their size on.
    default: return false;
  }
}

TFieldDef* AddFieldDef(TDataSet& DataSet, std::string Name, TFieldType Type, bool Required) {
  TFieldDef* Def = DataSet.FieldDefs().AddFieldDef();
  Def->SetName(std::move(Name));
  Def->SetDataType(Type);
  Def->SetRequired(Required);
  return Def;
}

void AddNavigationField(TDataSet& DataSet, std::int32_t MaxLevel, const std::string& Prefix,
                        const TOrvidNavigationProperty& Property, std::int32_t Level) {
  const TOrvidEntityType* Target = Property.Target();
  // An association without a target gets no field at all, not even the Variant one.
  if (!Target) return;
  const std::string Name = Prefix + Property.Name();
  // Collections return before the level check, so they are not expanded, whatever MaxLevel is.
  if (Target->IsCollection()) {
    TFieldDef* Def = AddFieldDef(DataSet, Name, ftDataSet, false);
    Def->SetAttributes(Def->Attributes().Include(TFieldAttribute::faReadonly));
    return;
  }
  // A field required in a target says nothing about the root record, whose association may be
  // empty, so the flag survives only at level 0.
  AddFieldDef(DataSet, Name, ftVariant, Property.Required() && Level == 0);
  // With MaxLevel 1, a Customer association at level 0 adds Customer, then its target's fields at
  // level 1, such as Customer.Country. There 1 < 1 fails, so Country's own fields are left out.
  // MaxLevel 0 gives the Variant field alone.
  if (Level < MaxLevel) AddFieldDefsFromEntityType(DataSet, MaxLevel, Name + ".", *Target, Level + 1);
}

void AddSimpleField(TDataSet& DataSet, const std::string& Prefix, const TOrvidSimpleProperty& Property,
                    std::int32_t Level) {
  const TOrvidScalarType* Type = Property.PropertyType();
  if (!Type) return;
  std::int32_t Size = Property.Length();
  // The declared length picks the type before the default below applies: 0 gives a String that
  // then gets size 255, while 70000 gives a Memo that keeps 70000.
  const TFieldType FieldType = OrvidTypeToFieldType(Type, Size, true);
  if (Size == 0 && (FieldType == ftString || FieldType == ftWideString)) Size = 255;
  // Replaces any declared length. GUIDs are not in the fixed-size list, so this value reaches the
  // definition.
  if (FieldType == ftGuid) Size = 38;
  TFieldDef* Def = AddFieldDef(DataSet, Prefix + Property.Name(), FieldType, Property.Required() && Level == 0);
  if (!IsFixedSize(FieldType)) Def->SetSize(Size);
}

}  // namespace

void InitFieldDefsFromEntityType(TDataSet& DataSet, const TOrvidEntityType* EntityType, std::int32_t MaxLevel) {
  if (!EntityType) {
    DataSet.FieldDefs().Clear();
    return;
  }
  AddFieldDefsFromEntityType(DataSet, MaxLevel, std::string(), *EntityType, 0);
}

void AddFieldDefsFromEntityType(TDataSet& DataSet, std::int32_t MaxLevel, const std::string& Prefix,
                                const TOrvidEntityType& EntityType, std::int32_t Level) {
  // The order is depth first: an association's expanded fields come right after it, before the
  // next association and before this type's simple fields.
  for (const TOrvidNavigationProperty* Property : EntityType.NavigationProperties())
    AddNavigationField(DataSet, MaxLevel, Prefix, *Property, Level);
  for (const TOrvidSimpleProperty* Property : EntityType.Properties())
    AddSimpleField(DataSet, Prefix, *Property, Level);
}

TFieldType OrvidTypeToFieldType(const TOrvidType* Type, std::int32_t Size, bool Ansi) {
  if (!Type) return ftUnknown;
  switch (Type->TypeKind()) {
    case TXTypeKind::xtText:
      // The limit itself is still a String: 65535 stays one, 65536 becomes a Memo.
      if (Size > 65535) return Ansi ? ftMemo : ftWideMemo;
      return Ansi ? ftString : ftWideString;
    case TXTypeKind::xtInt32:
    case TXTypeKind::xtEnum: return ftInteger;
    case TXTypeKind::xtInt64: return ftLargeint;
    case TXTypeKind::xtInt16:
    case TXTypeKind::xtByte:
    case TXTypeKind::xtSByte: return ftSmallint;
    case TXTypeKind::xtDouble: return ftFloat;
    case TXTypeKind::xtBoolean: return ftBoolean;
    case TXTypeKind::xtDateTime: return ftDateTime;
    case TXTypeKind::xtDate: return ftDate;
    case TXTypeKind::xtTime: return ftTime;
    case TXTypeKind::xtCurrency: return ftCurrency;
    case TXTypeKind::xtGuid: return ftGuid;
    case TXTypeKind::xtVariant: return ftVariant;
    case TXTypeKind::xtBinary:
    case TXTypeKind::xtStream: return ftBlob;
    // Listed by name, with no default label, so that a compiler can warn when a new kind has no
    // case.
    case TXTypeKind::xtUndefined:
    case TXTypeKind::xtEntity:
    case TXTypeKind::xtEntityCollection:
    case TXTypeKind::xtScalarCollection: break;
  }
  return ftUnknown;
}

}  // namespace Orvid
