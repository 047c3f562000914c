/*
 * Checks how the properties of an entity type become dataset field definitions. The fixture loads
 * a small model from JSON, and each test fills the dataset from one entity type and compares the
 * whole field list in order. A number sets how deep single associations are expanded into dotted
 * names. The last test covers the mapping from model types to field types on its own.
 */
#include "rest/model/Orvid.Web.DatasetCommon.h"

#include <gtest/gtest.h>

#include <string>

#include "rest/model/Orvid.Model.Deserializer.h"
#include "rest/model/Orvid.Model.Types.h"
#include "rest/model/Orvid.Web.JsonDataset.h"

namespace {

using namespace Orvid;
using namespace Sys;

// One expected field definition; the order in the list matters as much as the values.
struct TField {
  std::string Name;
  TFieldType Type;
  std::int32_t Size;
  bool Required;
  bool ReadOnly;
};

class OrvidDatasetFields : public ::testing::Test {
 protected:
  void SetUp() override {
    // Customer gathers the special cases: an inherited Id, a single association, a collection, an
    // association without a target, and lengths on types that may or may not use them. Country
    // leads on to City, which gives a second level to expand.
    TOrvidModelDeserializer::Deserialize(Model, R"J({"Schemas": [{"Namespace": "S",
      "EnumTypes": [{"Name": "Status", "Members": [{"Name": "A"}]}],
      "EntityTypes": [
        {"Name": "Party", "Properties": [{"Name": "Id", "Type": "Int32", "Required": true}]},
        {"Name": "Customer", "BaseType": "Party",
         "NavigationProperties": [{"Name": "Country", "Target": "Country", "Required": true},
                                  {"Name": "Orders", "Target": "Collection(Order)", "Required": true},
                                  {"Name": "Loose"}],
         "Properties": [{"Name": "Name", "Type": "String", "Required": true},
                        {"Name": "Notes", "Type": "String", "Length": 100000},
                        {"Name": "Code", "Type": "Guid"},
                        {"Name": "Amount", "Type": "Currency", "Length": 10},
                        {"Name": "State", "Type": "Status"},
                        {"Name": "Photo", "Type": "Binary", "Length": 16}]},
        {"Name": "Country", "Properties": [{"Name": "Name", "Type": "String", "Length": 50, "Required": true}],
         "NavigationProperties": [{"Name": "Capital", "Target": "City", "Required": true}]},
        {"Name": "City", "Properties": [{"Name": "Name", "Type": "String"}]},
        {"Name": "Order", "Properties": [{"Name": "Id", "Type": "Int32"}]}]}]})J");
    // The model owns the entity type; this is only a pointer into it, valid as long as the
    // fixture's model.
    Customer = Model.FindEntityType("S.Customer");
    // A prepared model has no simple property without a type; one added later is skipped.
    Customer->Properties().Add(std::make_unique<TOrvidSimpleProperty>())->SetName("Untyped");
  }

  void ExpectFields(const std::vector<TField>& Expected) {
    TFieldDefs& Defs = DataSet.FieldDefs();
    // A wrong count stops here, because the loop uses the same index for both lists.
    ASSERT_EQ(Defs.Count(), static_cast<std::int32_t>(Expected.size()));
    for (std::int32_t I = 0; I < Defs.Count(); ++I) {
      const TField& E = Expected[static_cast<std::size_t>(I)];
      SCOPED_TRACE(E.Name);
      EXPECT_EQ(Defs[I].Name(), E.Name);
      // Type names are compared instead of raw enum values, so that a failure prints something
      // readable.
      EXPECT_EQ(FieldTypeName(Defs[I].DataType()), FieldTypeName(E.Type));
      EXPECT_EQ(Defs[I].Size(), E.Size);
      EXPECT_EQ(Defs[I].Required(), E.Required);
      EXPECT_EQ(Defs[I].Attributes().Contains(TFieldAttribute::faReadonly), E.ReadOnly);
    }
  }

  TOrvidModel Model;
  TOrvidEntityType* Customer = nullptr;
  TOrvidJsonDataset DataSet;
};

// Declared properties only, navigation first; inherited Id and typeless ones give nothing.
const std::vector<TField> CustomerFields = {
    {"Name", ftString, 255, true, false},  {"Notes", ftMemo, 100000, false, false},
    {"Code", ftGuid, 38, false, false},    {"Amount", ftCurrency, 0, false, false},
    {"State", ftInteger, 0, false, false}, {"Photo", ftBlob, 16, false, false},
};

TEST_F(OrvidDatasetFields, TopLevelFieldsOfAnEntityType) {
  // At level 0 associations appear but are not expanded. Orders is marked required in the model,
  // yet its field is read-only and not required; Loose has no target and yields no field.
  InitFieldDefsFromEntityType(DataSet, Customer, 0);
  std::vector<TField> Expected = {{"Country", ftVariant, 0, true, false}, {"Orders", ftDataSet, 0, false, true}};
  Expected.insert(Expected.end(), CustomerFields.begin(), CustomerFields.end());
  ExpectFields(Expected);
}

TEST_F(OrvidDatasetFields, SingleAssociationsExpandToMaxLevelAndAreNeverRequiredBelowTheTop) {
  InitFieldDefsFromEntityType(DataSet, Customer, 1);
  // Expanded fields directly follow their parent, with navigation before simple properties again.
  // Level 1 reaches Country.Capital but not Capital's own Name. Both Country fields are required
  // in the model, but not here, since the country itself may be absent.
  std::vector<TField> Expected = {{"Country", ftVariant, 0, true, false},
                                  {"Country.Capital", ftVariant, 0, false, false},
                                  {"Country.Name", ftString, 50, false, false},
                                  {"Orders", ftDataSet, 0, false, true}};
  Expected.insert(Expected.end(), CustomerFields.begin(), CustomerFields.end());
  ExpectFields(Expected);

  // Filling only appends, so the earlier fields must be removed first.
  DataSet.FieldDefs().Clear();
  // The level is an upper bound: City has no associations, so expansion ends long before 5.
  InitFieldDefsFromEntityType(DataSet, Model.FindEntityType("S.Country"), 5);
  ExpectFields({{"Capital", ftVariant, 0, true, false},
                {"Capital.Name", ftString, 255, false, false},
                {"Name", ftString, 50, true, false}});
}

TEST_F(OrvidDatasetFields, InitAppendsAndNilClears) {
  TOrvidEntityType* Order = Model.FindEntityType("S.Order");
  InitFieldDefsFromEntityType(DataSet, Order, 0);
  InitFieldDefsFromEntityType(DataSet, Order, 0);
  // Calling twice duplicates the fields; nothing merges or rejects equal names.
  ExpectFields({{"Id", ftInteger, 0, false, false}, {"Id", ftInteger, 0, false, false}});
  // A null type empties the list instead of leaving it alone, the one case where this call removes
  // fields.
  InitFieldDefsFromEntityType(DataSet, nullptr, 0);
  EXPECT_EQ(DataSet.FieldDefs().Count(), 0);
}

TEST(OrvidTypeToFieldType, MapsEveryKind) {
  const TOrvidPrimitiveTypes& P = TOrvidPrimitiveTypes::Instance();
  TOrvidEnumType Enum;
  TOrvidEntityType Entity;
  struct TCase {
    const TOrvidType* Type;
    std::int32_t Size;
    bool Ansi;
    TFieldType Expected;
  };
  // Size matters for strings only in these rows: up to 65535 they are plain fields, from 65536
  // memos, and the flag picks the narrow or wide variant. An enumeration is stored as an integer,
  // but a collection of it, like entities and null, has no field type.
  const TCase Cases[] = {
      {P.StringType(), 65535, true, ftString}, {P.StringType(), 65535, false, ftWideString},
      {P.StringType(), 65536, true, ftMemo},   {P.StringType(), 65536, false, ftWideMemo},
      {P.Int32Type(), 0, true, ftInteger},     {&Enum, 0, true, ftInteger},
      {P.Int64Type(), 0, true, ftLargeint},    {P.Int16Type(), 0, true, ftSmallint},
      {P.ByteType(), 0, true, ftSmallint},     {P.SByteType(), 0, true, ftSmallint},
      {P.DoubleType(), 0, true, ftFloat},      {P.BooleanType(), 0, true, ftBoolean},
      {P.DateTimeType(), 0, true, ftDateTime}, {P.DateType(), 0, true, ftDate},
      {P.TimeType(), 0, true, ftTime},         {P.CurrencyType(), 0, true, ftCurrency},
      {P.GuidType(), 0, true, ftGuid},         {P.VariantType(), 0, true, ftVariant},
      {P.BinaryType(), 0, true, ftBlob},       {P.StreamType(), 0, true, ftBlob},
      {&Entity, 0, true, ftUnknown},           {Entity.Collection(), 0, true, ftUnknown},
      {Enum.Collection(), 0, true, ftUnknown}, {nullptr, 0, true, ftUnknown},
  };
  for (const TCase& Case : Cases) {
    // The last row has no type, so its name must not be read.
    SCOPED_TRACE(Case.Type ? Case.Type->Name() : "nil");
    EXPECT_EQ(FieldTypeName(OrvidTypeToFieldType(Case.Type, Case.Size, Case.Ansi)), FieldTypeName(Case.Expected));
  }
}

}  // namespace
