/*
 * Checks exception classes declared through macros, which carry a class name, a message and an
 * ancestry that can be queried at run time. A local chain of parser errors is examined by name, by
 * type and by ordinary C++ catch clauses.
 */
#include "platform/Sys.Exceptions.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

SYS_DECLARE_EXCEPTION(EParserError, Sys::Exception);

class TParser {
 public:
  // The constructor's arguments fill the template, so ("}", 12) gives: Unexpected "}" at 12.
  SYS_DECLARE_EXCEPTION_MSG(EUnexpected, EParserError, "Unexpected \"%s\" at %d");
  SYS_DECLARE_EXCEPTION_MSG(EEmpty, EParserError, "Empty input");
};

// Passing TRawMessage hands the base a finished text, so a subclass need not supply the arguments
// of the base's template.
class EDerivedUnexpected : public TParser::EUnexpected {
  SYS_EXCEPTION_CLASS(EDerivedUnexpected, TParser::EUnexpected)
  EDerivedUnexpected() : TParser::EUnexpected(Sys::TRawMessage{"own text"}) {}
};

TEST(Exceptions, NamesAndMessages) {
  const TParser::EUnexpected E("}", 12);
  EXPECT_EQ(E.ClassName(), "EUnexpected");
  EXPECT_EQ(E.Message(), "Unexpected \"}\" at 12");
  EXPECT_STREQ(TParser::EEmpty().what(), "Empty input");
  EXPECT_EQ(EParserError("free text").Message(), "free text");
  EXPECT_EQ(EDerivedUnexpected().Message(), "own text");
}

TEST(Exceptions, HierarchyByNameAndClass) {
  const EDerivedUnexpected E;
  // Queried through the base reference, so the answers must come from the object's real class.
  const Sys::Exception& Base = E;
  EXPECT_EQ(Base.ClassName(), "EDerivedUnexpected");
  for (const char* Name : {"EDerivedUnexpected", "EUnexpected", "EParserError", "Exception"}) {
    SCOPED_TRACE(Name);
    EXPECT_TRUE(Base.InheritsFrom(Name));
  }
  // EEmpty is a sibling with the same parent, not an ancestor.
  EXPECT_FALSE(Base.InheritsFrom("EEmpty"));
  EXPECT_TRUE(Base.Is<EParserError>());
  EXPECT_FALSE(TParser::EEmpty().Is<TParser::EUnexpected>());
  EXPECT_TRUE(Sys::EArgumentOutOfRangeException("x").Is<Sys::EArgumentException>());
}

TEST(Exceptions, CatchableThroughCxxHierarchy) {
  EXPECT_THROW(throw TParser::EUnexpected("x", 1), EParserError);
  EXPECT_THROW(Sys::Assert(false, "Invariant broken"), Sys::EAssertionFailed);
  try {
    Sys::Assert(1 + 1 == 3, "Invariant broken");
  } catch (const Sys::Exception& E) {
    EXPECT_EQ(E.Message(), "Invariant broken");
    EXPECT_EQ(E.ClassName(), "EAssertionFailed");
  }
  // An exception from outside this hierarchy is reported under the root name.
  EXPECT_EQ(Sys::ExceptionClassName(std::runtime_error("x")), "Exception");
  EXPECT_EQ(Sys::ExceptionClassName(Sys::EInvalidCast("x")), "EInvalidCast");
}

}  // namespace
