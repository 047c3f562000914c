#include "rest/server/Orvid.Module.Exceptions.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include "http/RecordingContext.h"
#include "http/Tavik.Sys.ObjectPool.h"
#include "orm/core/Corvane.ObjectManager.h"
#include "orm/drivers/Corvane.Drivers.PostgreSQL.h"
#include "orm/drivers/Corvane.Drivers.SQLite.h"
#include "rest/model/Orvid.Corvane.Model.h"
#include "rest/server/Orvid.Module.ResourceInfo.h"
#include "rest/server/Orvid.Payload.Json.Factory.h"
#include "rest/server/Orvid.Query.Exceptions.h"

namespace {

using namespace Orvid;

// A class whose name does not start with "E" and an upper-case letter.
SYS_DECLARE_EXCEPTION(EntityError, Sys::Exception);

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

// A driver's failure that only means "not now"; its text names where the database is.
class EDatabaseOutOfReach final : public Corvane::EOPFBaseException {
  SYS_EXCEPTION_CLASS(EDatabaseOutOfReach, Corvane::EOPFBaseException)
  EDatabaseOutOfReach() : EOPFBaseException("could not connect to server at \"10.0.0.7\", port 5432") {}
  [[nodiscard]] bool IsUnavailable() const noexcept override { return true; }
};

TEST(OrvidModuleExceptions, EveryExceptionGetsAStatusAndACode) {
  struct TCase {
    const char* Why;
    std::function<void()> Raise;
    int Status;
    const char* Code;
    std::string_view Message = {};  // empty: the exception's own
    int RetryAfter = 0;
  };
  const TCase Cases[] = {
      {"a module error", [] { throw EOrvidHttpEntityNotFound(); }, 404, "EntityNotFound"},
      {"a code set by a service", [] { throw EOrvidHttpException(409, "Conflict.Stock", "sold out"); }, 409,
       "Conflict.Stock"},
      {"a query error", [] { throw EQueryInvalidTop("x"); }, 400, "QueryInvalidTop"},
      {"a payload error", [] { throw EOrvidHttpInvalidPayload("Unterminated object"); }, 400, "InvalidPayload"},
      {"another REST error", [] { throw EOrvidEntityTypeFromClassNotFound("TThing"); }, 500,
       "EntityTypeFromClassNotFound"},
      {"a run-time error", [] { throw Sys::EConvertError("'x' is not a number"); }, 500, "ConvertError"},
      {"a name without the E prefix", [] { throw EntityError("no"); }, 500, "EntityError"},
      // A value the request brought that the database refuses is the client's.
      {"a PostgreSQL data exception",
       [] { throw Corvane::EPostgreSQLException("22011", "negative substring length not allowed"); }, 400,
       "InvalidValue"},
      {"a text past SQLite's limit", [] { throw Corvane::ESQLiteException(18, "string or blob too big"); }, 400,
       "InvalidValue"},
      // A driver's text may name the database's host, port, user or file: no 5xx passes it on.
      {"another database error",
       [] { throw Corvane::EPostgreSQLException("42P01", "relation \"secret_table\" does not exist"); }, 500,
       "PostgreSQLException", DatabaseFailureMessage},
      {"a PostgreSQL session ended by its server",
       [] { throw Corvane::EPostgreSQLException("57P01", "terminating connection"); }, 503, "DatabaseUnavailable",
       DatabaseUnavailableMessage, UnavailableRetryAfterSeconds},
      {"an ORM error", [] { throw Corvane::ENoConnection(); }, 500, "NoConnection", DatabaseFailureMessage},
      {"a database out of reach", [] { throw EDatabaseOutOfReach(); }, 503, "DatabaseUnavailable",
       DatabaseUnavailableMessage, UnavailableRetryAfterSeconds},
      {"work stopped, with the canceller's text",
       [] { throw Sys::EOperationCancelled(Sys::TRawMessage{"by db:5432"}); }, 503, "OperationCancelled",
       OperationCancelledMessage, UnavailableRetryAfterSeconds},
      {"no connection free",
       [] { throw Tavik::EObjectPoolException(); },
       503,
       "ObjectPoolException",
       {},
       PoolRetryAfterSeconds},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Why);
    try {
      C.Raise();
    } catch (const std::exception& E) {
      const TOrvidErrorResponse Answer = ErrorResponseOf(E);
      EXPECT_EQ(Answer.StatusCode, C.Status);
      EXPECT_EQ(Answer.ErrorCode, C.Code);
      EXPECT_EQ(Answer.Message, C.Message);
      EXPECT_EQ(Answer.RetryAfterSeconds, C.RetryAfter);
    }
  }
  const std::runtime_error Foreign("lost");
  EXPECT_EQ(ErrorResponseOf(Foreign).StatusCode, 500);
  EXPECT_EQ(ErrorResponseOf(Foreign).ErrorCode, ErrorCodeFromClassName(Sys::ExceptionClassName(Foreign)));
}

TEST(OrvidModuleExceptions, SendErrorAnswersWithAJsonBody) {
  TOrvidModel Model;  // error bodies need no ORM
  TOrvidPayloadJsonFactory Factory(Model, "http://localhost/api");
  const struct {
    int Status;
    int Sent;
  } Cases[] = {{404, 404}, {0, 500}};
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Status);
    Tavik::Testing::TRecordingResponse Response;
    Response.Headers().SetValue("access-control-allow-origin", "*");
    SendError(Response, Factory, EOrvidHttpEntityNotFound(), C.Status, "EntityNotFound");
    Response.Close();
    const std::string Body =
        "{\r\n    \"error\": {\r\n        \"code\": \"EntityNotFound\",\r\n        \"message\": "
        "\"Requested entity does not exist.\"\r\n    }\r\n}";
    EXPECT_EQ(Response.SentStatus, C.Sent);
    EXPECT_EQ(Response.SentHeaders.Get("content-type"), "application/json");
    EXPECT_EQ(Response.SentHeaders.Get("content-length"), std::to_string(Body.size()));
    EXPECT_EQ(Response.SentHeaders.Get("access-control-allow-origin"), "*") << "headers set before stay";
    EXPECT_EQ(Response.Body(), Body);
  }
}

}  // namespace
