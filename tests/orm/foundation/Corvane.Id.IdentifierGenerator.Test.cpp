/*
 * Checks that identifier generators can be created through class references, the way a mapping
 * names them, and that each reference builds its own class. The entity class, explorer and SQL
 * generator given to Create are handed to the constructor and come back from the accessors.
 */
#include "orm/foundation/Corvane.Id.IdentifierGenerator.h"

#include <gtest/gtest.h>

#include "orm/core/Corvane.Id.Generators.h"

using namespace Corvane;

namespace {

class TCountingGenerator : public TIdentifierGenerator {
 public:
  // GeneratorClassOf creates the object from these three arguments, so a generator class needs a
  // constructor of this form.
  TCountingGenerator(Sys::TClass C, TMappingExplorer* E, std::shared_ptr<ISQLGenerator> S)
      : TIdentifierGenerator(C, E, std::move(S)) {
    ++Created;
  }
  Sys::Variant GenerateId(Sys::TObject*, ICommandPerformer*) override { return 42; }
  static inline int Created = 0;
};

TEST(IdentifierGeneratorTest, NoneGeneratesEmptyAndClassReferencesConstructTheirOwnClass) {
  auto* Explorer = reinterpret_cast<TMappingExplorer*>(0x10);  // only stored, never used
  const auto EntityClass = static_cast<Sys::TClass>(Sys::TypeInfo<Sys::TObject>());
  auto None = TNoneGenerator::ClassType()->Create(EntityClass, Explorer, nullptr);
  const Sys::Variant Id = None->GenerateId(nullptr, nullptr);
  // The result is unassigned, not Null; the two are different variant states.
  EXPECT_TRUE(Id.IsEmpty());
  EXPECT_FALSE(Id.IsNull());
  EXPECT_TRUE(None->RetrieveIdAfterInsert(nullptr, nullptr).IsEmpty());
  EXPECT_EQ(None->EntityClass(), EntityClass);
  EXPECT_EQ(None->Explorer(), Explorer);
  EXPECT_EQ(None->SQLGenerator(), nullptr);

  const TIdentifierGeneratorClass Counting = GeneratorClassOf<TCountingGenerator>("TCountingGenerator");
  auto G = Counting->Create(EntityClass, Explorer, nullptr);
  // Exactly one object exists after Create, so obtaining the class reference constructed nothing.
  EXPECT_EQ(TCountingGenerator::Created, 1);
  EXPECT_EQ(G->GenerateId(nullptr, nullptr).AsInteger(), 42);
  EXPECT_TRUE(G->RetrieveIdAfterInsert(nullptr, nullptr).IsEmpty());
  EXPECT_EQ(Counting->Name, "TCountingGenerator");

  // The GUID generator gives time-ordered GUID text.
  auto Guid = TSmartGuidGenerator::ClassType()->Create(EntityClass, Explorer, nullptr);
  // 32 hex digits, four dashes and two braces make 38 characters.
  EXPECT_EQ(Guid->GenerateId(nullptr, nullptr).AsString().size(), 38u);
}

}  // namespace
