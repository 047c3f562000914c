/*
 * Shows that the factory builds an object from class information through its parameterless
 * constructor, and returns null when there is no such constructor or no class.
 */
#include "core/Trelk.Rtti.ObjectFactory.h"

#include <gtest/gtest.h>

namespace {

class TMade : public Sys::TObject {
 public:
  bool FBuiltByDefault = true;
};

// Constructible only with an argument.
class TNeedsArg : public TMade {
 public:
  explicit TNeedsArg(int) {}
};

TEST(ObjectFactory, CreatesThroughTheParameterlessConstructor) {
  // The static registers both classes once, and must run before TypeInfo is asked for them.
  static const bool Registered = [] {
    Sys::RegisterClass<TMade>("FactoryTest.TMade");
    Sys::RegisterClass<TNeedsArg, TMade>("FactoryTest.TNeedsArg");
    return true;
  }();
  (void)Registered;
  Trelk::TObjectFactory Factory;
  auto Obj = Factory.CreateInstance(Sys::TypeInfo<TMade>()->AsInstance());
  auto* Made = dynamic_cast<TMade*>(Obj.get());
  ASSERT_NE(Made, nullptr);
  EXPECT_TRUE(Made->FBuiltByDefault) << "its own initialisation ran";
  // Null is the whole error report here, so callers have to test the result.
  EXPECT_EQ(Factory.CreateInstance(Sys::TypeInfo<TNeedsArg>()->AsInstance()), nullptr)
      << "a class constructible only with arguments";
  EXPECT_EQ(Factory.CreateInstance(nullptr), nullptr);
}

}  // namespace
