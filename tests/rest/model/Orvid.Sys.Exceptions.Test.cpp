/*
 * Checks how exceptions carry an error code, an HTTP status and a class hierarchy. A code given
 * explicitly wins; otherwise it is worked out from the class name, which makes renaming an
 * exception class a visible change. The classes declared here exist to hit each case of that rule.
 */
#include "rest/model/Orvid.Sys.Exceptions.h"

#include <gtest/gtest.h>

namespace {

using namespace Orvid;

// Error codes are derived from character prefixes of the class name, not from words.
SYS_DECLARE_EXCEPTION(EOrvidHttpEntityNotFound, EOrvidHttpException);
SYS_DECLARE_EXCEPTION(EOrvidModelError, EOrvidException);
SYS_DECLARE_EXCEPTION(EQueryInvalidTop, EOrvidHttpException);
SYS_DECLARE_EXCEPTION(EOrvidHttpish, EOrvidException);
SYS_DECLARE_EXCEPTION(EOrvidHt, EOrvidException);
SYS_DECLARE_EXCEPTION(EOrvi, EOrvidException);

TEST(OrvidException, ErrorCodeDerivedFromClassName) {
  struct TCase {
    std::string Code;
    std::string Expected;
    const char* Why;
  };
  // The leading E goes first, then OrvidHttp if the name starts with it, else Orvid. EOrvidHttpish
  // thus loses nine more characters and leaves "ish", while EOrvidHt is too short for the longer
  // prefix and leaves "Ht".
  const TCase Cases[] = {
      {EOrvidHttpEntityNotFound(404, "x").ErrorCode(), "EntityNotFound", "OrvidHttp prefix dropped"},
      {EOrvidHttpUnauthorized("x").ErrorCode(), "Unauthorized", "fixed-status subclass"},
      {EOrvidHttpException(500, "x").ErrorCode(), "Exception", "the base itself"},
      {EOrvidModelError("x").ErrorCode(), "ModelError", "Orvid prefix dropped"},
      {EQueryInvalidTop(400, "x").ErrorCode(), "QueryInvalidTop", "no family prefix: only the E"},
      {EOrvidHttpish("x").ErrorCode(), "ish", "nine characters match even inside a word"},
      {EOrvidHt("x").ErrorCode(), "Ht", "a partial OrvidHttp falls back to Orvid"},
      {EOrvi("x").ErrorCode(), "Orvi", "shorter than either prefix"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Why);
    EXPECT_EQ(C.Code, C.Expected);
  }
}

TEST(OrvidException, ExplicitErrorCodeWins) {
  EOrvidHttpException E(409, "Conflict", "already there");
  EXPECT_EQ(E.ErrorCode(), "Conflict");
  EXPECT_EQ(E.StatusCode(), 409);
  EXPECT_EQ(E.Message(), "already there");
  // Empty means "not set", so an exception cannot be given an empty code on purpose.
  E.SetErrorCode("");
  EXPECT_EQ(E.ErrorCode(), "Exception") << "an emptied code is derived again";
}

TEST(OrvidException, StatusAndHierarchy) {
  // The status comes first, then the format and its arguments.
  const auto E = EOrvidHttpException::CreateFmt(400, "Unknown property \"%s\" at %d", "Nme", 7);
  EXPECT_EQ(E.Message(), "Unknown property \"Nme\" at 7");
  EXPECT_EQ(E.StatusCode(), 400);
  EXPECT_EQ(EOrvidHttpForbidden("no").StatusCode(), 403);
  EXPECT_EQ(EOrvidHttpUnauthorized("no").StatusCode(), 401);

  try {
    throw EOrvidHttpForbidden("denied");
  } catch (const Sys::Exception& Caught) {
    // Caught by base reference, the object keeps its real class name, on which the derived code
    // depends.
    EXPECT_EQ(Caught.ClassName(), "EOrvidHttpForbidden");
    EXPECT_TRUE(Caught.Is<EOrvidHttpException>());
    EXPECT_TRUE(Caught.Is<EOrvidException>());
    EXPECT_EQ(dynamic_cast<const EOrvidException&>(Caught).ErrorCode(), "Forbidden");
  }
}

}  // namespace
