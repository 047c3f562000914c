#include "rest/server/Orvid.Module.Exceptions.h"

#include <gtest/gtest.h>

#include <functional>

#include "rest/server/Orvid.Module.ResourceInfo.h"

namespace {

using namespace Orvid;

TEST(OrvidModuleExceptions, ErrorCodeFromClassNameDropsOnlyAnExceptionPrefix) {
  struct TCase {
    const char* Name;
    const char* Code;
  };
  const TCase Cases[] = {
      {"EDivByZero", "DivByZero"},
      {"Exception", "Exception"},
      {"EntityError", "EntityError"},
      {"EX", "EX"},
      {"EAB", "AB"},
      {"TFoo", "TFoo"},
      {"", ""},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    EXPECT_EQ(ErrorCodeFromClassName(C.Name), C.Code);
  }
}

TEST(OrvidModuleExceptions, CarryTheirStatusMessageAndCode) {
  struct TCase {
    std::function<void()> Raise;
    int Status;
    const char* Code;
    const char* Message;
  };
  const TCase Cases[] = {
      {[] { throw EOrvidHttpUnsupportedPath(); }, 400, "UnsupportedPath",
       "Navigation path provided in requested Url is not supported"},
      {[] { throw EOrvidHttpEntityNotFound(); }, 404, "EntityNotFound", "Requested entity does not exist."},
      {[] { throw EOrvidHttpUnsupportedQuery("$select"); }, 400, "UnsupportedQuery",
       "Unsupported query string: \"$select\""},
      {[] { throw EOrvidHttpUnsupportedMediaType("text/xml"); }, 415, "UnsupportedMediaType",
       "Unsupported media type: text/xml"},
      {[] { throw EOrvidHttpMissingParameter("Id"); }, 400, "MissingParameter", "Missing value for parameter \"Id\""},
      {[] { throw EOrvidHttpMissingServiceImplementation("Math"); }, 500, "MissingServiceImplementation",
       "Missing service implementation for controller \"Math\""},
      {[] { throw EOrvidHttpCannotRetrieveServiceInterface("IMath", "TMath"); }, 500, "CannotRetrieveServiceInterface",
       "Cannot retrieve service interface \"IMath\" from service class \"TMath\""},
      {[] { throw EOrvidHttpUnsupportedTunneledMethod("patch"); }, 400, "UnsupportedTunneledMethod",
       "Invalid HTTP method \"patch\" tunneled with x-http-method-override header"},
      {[] { throw EOrvidHttpAmbiguousActionError("Sum"); }, 500, "AmbiguousActionError",
       "Requested action \"Sum\" has ambiguous implementation"},
      {[] { throw EOrvidHttpInvalidHeaderValue("orvid-put-mode", "x"); }, 400, "InvalidHeaderValue",
       "Invalid value \"x\" for request header \"orvid-put-mode\""},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Code);
    try {
      C.Raise();
      ADD_FAILURE() << "no error";
    } catch (const EOrvidHttpException& E) {
      EXPECT_EQ(E.StatusCode(), C.Status);
      EXPECT_EQ(E.ErrorCode(), C.Code);
      EXPECT_EQ(E.Message(), C.Message);
    }
  }
}

TEST(OrvidModuleExceptions, UrlInfoErrorTellsWhatTheSolverRecorded) {
  TOrvidModel Model;
  TOrvidResourceInfo Unknown(Model, {"Nowhere"});
  Unknown.Solve();
  const EOrvidHttpUrlInfoError E(Unknown);
  EXPECT_EQ(E.StatusCode(), 404);
  EXPECT_EQ(E.Message(), "Unknown path \"Nowhere\"");
  EXPECT_EQ(E.ErrorCode(), "UrlInfoError");

  TOrvidResourceInfo Unsolved(Model, {"x"});
  const EOrvidHttpUrlInfoError Empty(Unsolved);
  EXPECT_EQ(Empty.StatusCode(), 404) << "no recorded status";
  EXPECT_EQ(Empty.Message(), "");
}

}  // namespace
