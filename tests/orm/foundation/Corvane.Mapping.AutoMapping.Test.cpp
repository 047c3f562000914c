/*
 * Checks how classes marked for automapping get tables, columns, ids and associations from their
 * names and field types alone. Register describes a small model once, the fixture builds an
 * explorer over it, and the tests ask that explorer for the derived mapping. The mapping depends
 * on the shared global configuration, so the fixture loads the defaults before each test and again
 * after it. One class mapped by attributes is included to show how automapped classes refer to it.
 */
#include "orm/foundation/Corvane.Mapping.AutoMapping.h"

#include <gtest/gtest.h>

#include <mutex>

#include "orm/core/Corvane.Id.Generators.h"
#include "orm/core/Corvane.Mapping.Explorer.h"
#include "orm/foundation/Corvane.Global.Config.h"
#include "orm/foundation/Corvane.Mapping.Exceptions.h"
#include "orm/foundation/Corvane.Types.Nullable.h"
#include "platform/Sys.Collections.h"

using namespace Corvane;

namespace Auto {

// The mapping code cannot know this template at compile time, so it has to recognise a lazy
// reference from the registered type information.
template <class T>
struct Proxy {
  T FValue{};
};

enum class TColor { Red, Green, Blue };

class TCustomer : public Sys::TObject {
 public:
  std::int32_t FID = 0;
  std::int32_t FAge = 0;
  Nullable<std::int32_t> FScore;
  std::string FName;
  Sys::TDateTime FBirthDate;
  std::vector<std::string> FTags;  // a dynamic container: never mapped by convention
  std::string FNote;               // transient
  [[nodiscard]] std::string GetName() const { return FName; }
};

class TOrderItem;

class TOrder : public Sys::TObject {
 public:
  Sys::TGUID FID;
  TCustomer* FCustomer = nullptr;
  Proxy<TCustomer*> FPayer;
  std::unique_ptr<Sys::TObjectList<TOrderItem>> FItems;
};

class TOrderItem : public Sys::TObject {
 public:
  std::int64_t FKey = 0;
  TColor FColor = TColor::Red;
};

// Attribute-mapped class with a two-column key, referenced by an automapped one.
class TPairKey : public Sys::TObject {
 public:
  std::int32_t FA = 0, FB = 0;
};
// The key is itself a reference to a class with two key columns, so one id member yields two
// columns.
class TLine : public Sys::TObject {
 public:
  TPairKey* FID = nullptr;
};
// The class name and the lower-case "id" probe the naming rules: the T is dropped although it
// belongs to the word, and the id field is found without regard to case.
class Tag : public Sys::TObject {
 public:
  std::int32_t Fid = 0;
  std::string FIdentifier;
};

void Register() {
  static std::once_flag Once;
  std::call_once(Once, [] {
    using Sys::RegisterClass;
    Sys::RegisterEnumeration<TColor>("Auto.TColor", {"Red", "Green", "Blue"});
    RegisterNullable<std::int32_t>();
    // Attributes before the first field belong to the class, later ones to the field just named.
    // Automapping therefore marks TCustomer, and Transient marks only FNote.
    RegisterClass<TCustomer>("Auto.TCustomer")
        .Attr<Automapping>()
        .Field<&TCustomer::FID>("FID")
        .Field<&TCustomer::FAge>("FAge")
        .Field<&TCustomer::FScore>("FScore")
        .Field<&TCustomer::FName>("FName")
        .Field<&TCustomer::FBirthDate>("FBirthDate")
        .Field<&TCustomer::FTags>("FTags")
        .Field<&TCustomer::FNote>("FNote")
        .Attr<Transient>()
        .Property<&TCustomer::GetName>("Name");
    // TCustomer has to be registered before this point, because its type information becomes part
    // of the generic name.
    Sys::RegisterRecord<Proxy<TCustomer*>>(Sys::GenericTypeName("Auto.Proxy", {Sys::TypeInfo<TCustomer>()}))
        .Field<&Proxy<TCustomer*>::FValue>("FValue");
    RegisterClass<TOrderItem>("Auto.TOrderItem")
        .Attr<Automapping>()
        .Field<&TOrderItem::FKey>("FKey")
        .Field<&TOrderItem::FColor>("FColor");
    RegisterClass<TOrder>("Auto.TOrder")
        .Attr<Automapping>()
        .Field<&TOrder::FID>("FID")
        .Field<&TOrder::FCustomer>("FCustomer")
        .Field<&TOrder::FPayer>("FPayer")
        .Field<&TOrder::FItems>("FItems");
    RegisterClass<TPairKey>("Auto.TPairKey")
        .Attr<Entity>()
        .Attr<Table>("PAIRS")
        .Attr<Id>("FA, FB")
        .Field<&TPairKey::FA>("FA")
        .Attr<Column>("A")
        .Field<&TPairKey::FB>("FB")
        .Attr<Column>("B");
    RegisterClass<TLine>("Auto.TLine").Attr<Automapping>().Field<&TLine::FID>("FID");
    RegisterClass<Tag>("Auto.Tag").Attr<Automapping>().Field<&Tag::Fid>("Fid").Field<&Tag::FIdentifier>("FIdentifier");
  });
}

template <class T>
Sys::TClass ClassOf() {
  // Registration comes first, as there is no type information to return before it.
  Register();
  return static_cast<Sys::TClass>(Sys::TypeInfo<T>());
}

std::vector<std::string> Names(const std::vector<const TColumn*>& Columns) {
  std::vector<std::string> Result;
  for (const TColumn* C : Columns) Result.push_back(C->Name());
  return Result;
}

}  // namespace Auto

namespace {

using namespace Auto;

class AutomappingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Register();
    // The configuration is shared by the whole process, so the defaults are loaded before the
    // explorer is built.
    TGlobalConfigs::GetInstance().Load();
    FExplorer = std::make_unique<TMappingExplorer>(
        std::vector<Sys::TClass>{ClassOf<Auto::TCustomer>(), ClassOf<TOrder>(), ClassOf<TOrderItem>(),
                                 ClassOf<TPairKey>(), ClassOf<TLine>(), ClassOf<Tag>()});
  }
  // One test switches to Full; without this the setting would reach whatever runs next.
  void TearDown() override { TGlobalConfigs::GetInstance().Load(); }
  // The column belongs to the explorer, so the reference stays valid after the local list is gone,
  // as long as the explorer lives. If the member has no column, at() throws instead of reading
  // past the end.
  const TColumn& Column(Sys::TClass C, std::string_view Member) {
    const auto Columns = FExplorer->GetColumnsFromMember(*FindMember(C, Member));
    EXPECT_EQ(Columns.size(), 1u) << Member;
    return *Columns.at(0);
  }
  std::unique_ptr<TMappingExplorer> FExplorer;
};

TEST(AutomappingNamesTest, ConventionsMatchTheExamples) {
  struct Case {
    std::string (*Convert)(std::string_view);
    const char* Input;
    const char* Output;
  };
  // An underscore goes where a lower-case letter is followed by a capital or a digit, so a run of
  // capitals stays together: mySQLServer splits only after "my". Class names first lose a leading
  // T and field names a leading F, without a check that it is a prefix, so Ticket becomes ICKET.
  const Case Cases[] = {
      {&TAutomapping::CamelCaseToSqlName, "OrderItem", "ORDER_ITEM"},
      {&TAutomapping::CamelCaseToSqlName, "orderId", "ORDER_ID"},
      {&TAutomapping::CamelCaseToSqlName, "address2", "ADDRESS_2"},
      {&TAutomapping::CamelCaseToSqlName, "SQLServer", "SQLSERVER"},
      {&TAutomapping::CamelCaseToSqlName, "mySQLServer", "MY_SQLSERVER"},
      {&TAutomapping::ClassNameToSql, "TCustomer", "CUSTOMER"},
      {&TAutomapping::ClassNameToSql, "Customer", "CUSTOMER"},
      {&TAutomapping::ClassNameToSql, "Ticket", "ICKET"},
      {&TAutomapping::FieldNameToSql, "FBirthDate", "BIRTH_DATE"},
      {&TAutomapping::FieldNameToSql, "Fid", "ID"},
      {&TAutomapping::FieldNameToSql, "FIdentifier", "IDENTIFIER"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Input);
    EXPECT_EQ(C.Convert(C.Input), C.Output);
  }
}

TEST_F(AutomappingTest, PlainMembersBecomeColumns) {
  const Sys::TClass Customer = ClassOf<Auto::TCustomer>();
  EXPECT_EQ(FExplorer->GetTable(Customer)->Name, "CUSTOMER");
  EXPECT_EQ(FExplorer->GetTable(ClassOf<Tag>())->Name, "AG");
  // The sequence name is SEQ_ followed by the table name, and is given even though this class has
  // no automatic id.
  EXPECT_EQ(FExplorer->GetSequence(ClassOf<TOrderItem>())->SequenceName, "SEQ_ORDER_ITEM");

  // Properties, transient members and dynamic containers stay unmapped.
  EXPECT_EQ(Names(FExplorer->GetColumns(Customer, false, false)),
            (std::vector<std::string>{"ID", "AGE", "SCORE", "NAME", "BIRTH_DATE"}));
  EXPECT_EQ(FExplorer->GetAssociations(Customer, false, true).size(), 0u);

  struct Case {
    const char* Member;
    Sys::TFieldType Type;
    bool Required;
    bool KeyProps;
  };
  // Numbers and dates cannot be empty and become required, while a nullable and a string do not.
  // Only the id column is both unique and closed to updates.
  const Case Cases[] = {
      {"FID", Sys::ftInteger, true, true},          {"FAge", Sys::ftInteger, true, false},
      {"FScore", Sys::ftInteger, false, false},     {"FName", Sys::ftWideString, false, false},
      {"FBirthDate", Sys::ftDateTime, true, false},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Member);
    const TColumn& Col = Column(Customer, C.Member);
    EXPECT_EQ(Col.FieldType(), C.Type);
    EXPECT_EQ(Col.IsRequired(), C.Required);
    EXPECT_EQ(Col.Properties().Contains(TColumnProp::Unique) && Col.Properties().Contains(TColumnProp::NoUpdate),
              C.KeyProps);
    EXPECT_EQ(Col.DeclaringClass(), Customer);
    EXPECT_EQ(Col.MemberName(), C.Member);
  }
  EXPECT_EQ(Column(Customer, "FName").Length(), 255);
  EXPECT_EQ(Column(ClassOf<Tag>(), "Fid").Name(), "ID");
  EXPECT_TRUE(Column(ClassOf<Tag>(), "Fid").Properties().Contains(TColumnProp::Unique));
  // FIdentifier begins like an id, but the whole name has to match, so it stays an ordinary
  // column.
  EXPECT_FALSE(Column(ClassOf<Tag>(), "FIdentifier").Properties().Contains(TColumnProp::Unique));
}

TEST_F(AutomappingTest, IdsPickTheirGeneratorByKeyType) {
  // An integer key is left to the database, through an identity or a sequence, while a GUID key is
  // generated by the program.
  EXPECT_EQ(FExplorer->GetId(ClassOf<Auto::TCustomer>())->GeneratorClass, TIdentityOrSequenceGenerator::ClassType());
  EXPECT_EQ(FExplorer->GetId(ClassOf<TOrder>())->GeneratorClass, TSmartGuidGenerator::ClassType());
  EXPECT_EQ(FExplorer->GetIdColumns(ClassOf<TOrder>()).at(0)->FieldType(), Sys::ftGuid);
  // A class without "FID" has no automatic id; a composite key has no generator.
  EXPECT_EQ(FExplorer->GetId(ClassOf<TOrderItem>()), nullptr);
  const TMetaId* Line = FExplorer->GetId(ClassOf<TLine>());
  // The names join the field, ID, with the referenced key columns A and B.
  EXPECT_EQ(Names(Line->Columns), (std::vector<std::string>{"ID_A", "ID_B"}));
  EXPECT_EQ(Line->GeneratorClass, TNoneGenerator::ClassType());
  EXPECT_EQ(Line->IdMembers.at(0)->GetMemberName(), "FID");
}

TEST_F(AutomappingTest, ReferencesAndListsBecomeJoinColumnsAndAssociations) {
  const Sys::TClass Order = ClassOf<TOrder>(), Customer = ClassOf<Auto::TCustomer>();
  // The column is named after the field and the key it refers to, CUSTOMER and ID, and takes its
  // type from that key, here an integer.
  const TColumn& CustomerId = Column(Order, "FCustomer");
  EXPECT_EQ(CustomerId.Name(), "CUSTOMER_ID");
  EXPECT_EQ(CustomerId.ForeignClass(), Customer);
  EXPECT_EQ(CustomerId.ReferencedColumn(), FExplorer->GetIdColumns(Customer).at(0));
  EXPECT_EQ(CustomerId.FieldType(), Sys::ftInteger);
  EXPECT_TRUE(CustomerId.IsGeneratedForeignKey());

  // For a list the foreign key lies in the table of the items, not in that of the order. Its name
  // is made of the list, the owning class and the owner's key: ITEMS, ORDER, ID. The type is a
  // GUID because the order's key is one.
  const TColumn& ItemsKey = Column(Order, "FItems");
  EXPECT_EQ(ItemsKey.Name(), "ITEMS_ORDER_ID");
  EXPECT_TRUE(ItemsKey.IsDetailTable());
  EXPECT_EQ(ItemsKey.ForeignClass(), Order);
  EXPECT_EQ(ItemsKey.DetailClass(), ClassOf<TOrderItem>());
  EXPECT_EQ(ItemsKey.FieldType(), Sys::ftGuid);

  const TGlobalConfigs& Config = TGlobalConfigs::GetInstance();
  struct Case {
    const char* Member;
    bool Many, Lazy;
    Sys::TClass Target;
    TCascadeTypes Cascade;
  };
  // A proxy differs from a plain pointer only in being lazy. The list takes the many-valued
  // cascade, which adds removal, so its items go with their order.
  const Case Cases[] = {
      {"FCustomer", false, false, Customer, Config.AutoMappingDefaultCascade()},
      {"FPayer", false, true, Customer, Config.AutoMappingDefaultCascade()},
      {"FItems", true, false, ClassOf<TOrderItem>(), Config.AutoMappingDefaultCascadeManyValued()},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Member);
    const TAssociation* A = FExplorer->GetAssociationByMember(*FindMember(Order, C.Member));
    ASSERT_NE(A, nullptr);
    EXPECT_EQ(A->MemberName(), C.Member);
    EXPECT_EQ(A->IsManyValued(), C.Many);
    EXPECT_EQ(A->Lazy(), C.Lazy);
    EXPECT_FALSE(A->Required());
    EXPECT_EQ(A->TargetClass(), C.Target);
    EXPECT_EQ(A->Cascade(), C.Cascade);
    // The association has to hold the very same column objects that the explorer gives for the
    // member, not copies.
    EXPECT_EQ(A->JoinColumns(), FExplorer->GetColumnsFromMember(*FindMember(Order, C.Member)));
  }
  EXPECT_EQ(FExplorer->GetAssociationByMember(*FindMember(Customer, "FAge")), nullptr);
}

TEST_F(AutomappingTest, EnumerationsNeedAMappingUnlessEverythingIsAutomatic) {
  // The member comes from the type information, not from an explorer, so it can be used with both
  // explorers below.
  const Sys::TRttiMember& ColorMember = *FindMember(ClassOf<TOrderItem>(), "FColor");
  // Building the explorer over this class in SetUp raised nothing; the missing enumeration mapping
  // shows only when the member's columns are asked for.
  try {
    (void)FExplorer->GetColumnsFromMember(ColorMember);
    FAIL();
  } catch (const EEnumerationNotMapped& E) {
    EXPECT_NE(E.Message().find("\"TColor\""), std::string::npos);
  }

  // The mode is set before the second explorer is built, and a new one is used so that nothing
  // worked out under the default mode is carried over.
  TGlobalConfigs::GetInstance().SetAutoMappingMode(TAutomappingMode::Full);
  TMappingExplorer Full({ClassOf<TOrderItem>()});
  const TColumn& Color = *Full.GetColumnsFromMember(ColorMember).at(0);
  EXPECT_EQ(Color.FieldType(), Sys::ftString);
  EXPECT_EQ(Color.Length(), 5);  // "Green", the longest member name
  const TEnumeration* E = Full.GetEnumeration(Sys::TypeInfo<TColor>());
  EXPECT_EQ(E->MappedType(), TEnumMappingType::String);
  // Values are stored by member name, and ordinals count from zero in the order of registration:
  // Red 0, Green 1, Blue 2.
  EXPECT_EQ(E->OrdinalToDbValue(2).AsString(), "Blue");
  EXPECT_EQ(E->DbValueToOrdinal("Green"), 1);
}

}  // namespace
