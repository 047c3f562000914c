/*
 * Pins the defaults of the single shared configuration object and shows that a setter changes it
 * for later callers until Load puts the defaults back. The first test reads the values without
 * calling Load, so a test that changes a setting has to restore it afterwards.
 */
#include "orm/foundation/Corvane.Global.Config.h"

#include <gtest/gtest.h>

using namespace Corvane;

namespace {

TEST(GlobalConfigsTest, OneInstanceWithItsDefaults) {
  TGlobalConfigs& C = TGlobalConfigs::GetInstance();
  EXPECT_EQ(&C, &TGlobalConfigs::GetInstance());
  EXPECT_FALSE(C.MapStringToNationalChar());
  EXPECT_FALSE(C.SimuleStatements());
  EXPECT_EQ(C.MaxEagerFetchDepth(), 3);
  EXPECT_TRUE(C.TightStringEnumLength());
  EXPECT_EQ(C.AutoMappingMode(), TAutomappingMode::ByClass);
  EXPECT_EQ(C.AutoMappingDefaultCascade().Bits(), 0x73);
  EXPECT_EQ(C.DefaultStringColWidth(), 255);
  // 0x77 differs from 0x73 only in bit 0x04, which is what including Remove adds.
  EXPECT_EQ(C.AutoMappingDefaultCascadeManyValued().Bits(), 0x77);
  EXPECT_TRUE(C.UseTransactionsInManager());
  // The many-valued default is the single-valued one plus removal.
  EXPECT_EQ(C.AutoMappingDefaultCascadeManyValued(),
            TCascadeTypes(C.AutoMappingDefaultCascade()).Include(TCascadeType::Remove));
}

TEST(GlobalConfigsTest, ChangesAreSeenByLaterReadersAndLoadRestoresDefaults) {
  TGlobalConfigs::GetInstance().SetAutoMappingMode(TAutomappingMode::Full);
  EXPECT_EQ(TGlobalConfigs::GetInstance().AutoMappingMode(), TAutomappingMode::Full);
  TGlobalConfigs::GetInstance().Load();
  EXPECT_EQ(TGlobalConfigs::GetInstance().AutoMappingMode(), TAutomappingMode::ByClass);
}

}  // namespace
