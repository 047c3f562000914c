// The writing operations of the REST server module: each method on each resource kind with
// its statuses, bodies and location header; permissions; hostile bodies that must change
// nothing; halfway failures that must leave database and identity map as they were;
// concurrent writers. In process and over real sockets, on SQLite and PostgreSQL.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "RestServerHost.h"
#include "http/LoopbackHost.h"
#include "orm/core/OrmSampleModel.h"
#include "rest/model/Orvid.Corvane.ModelBuilder.h"
#include "rest/server/Orvid.Corvane.ConnectionPool.h"
#include "rest/server/Orvid.Server.Module.h"

namespace {

using namespace RestHost;
using Orvid::TEntitySetPermission;
using QuerySample::TBackend;
using Ids = std::vector<int>;

// The default headers of the writing requests below. A test that needs a mode or override header
// builds on them through WithJson, and one that sends another media type passes its own set
// instead.
const Headers JsonBody{{"content-type", "application/json"}};

// Adds to a copy, so the shared JsonBody stays as it is for the next request.
// WithJson({{"orvid-put-mode", "update"}}) gives the JSON content type and the mode header
// together.
Headers WithJson(std::initializer_list<std::pair<const std::string, std::string>> More) {
  Headers Result = JsonBody;
  Result.insert(More);
  return Result;
}

// Counts over the database connection and not through the REST module, so a wrong answer of the
// server cannot hide a row that was, or was not, stored.
std::int64_t Rows(Corvane::IDBConnection& C, const std::string& Table) { return OrmSample::CountRows(C, Table); }

using WriteTest = RestServerTest;

// ---- Each method on each resource kind ----

TEST_P(WriteTest, PostCreatesTheEntityAndAnswersWhereItLives) {
  // The body carries the key itself. Leaving it out for a client-assigned key is an error, as the
  // PropertyRequired cases further down show for Customer.
  const TAnswer Created = Send("POST", "Country", JsonBody, R"J({"Id": 9, "Name": "Italy"})J");
  ASSERT_EQ(Created.Status, 201) << Created.Body;
  const std::string Location = Created.Headers.Get("location");
  EXPECT_TRUE(Location.starts_with("http://")) << Location;
  // The parentheses around the key arrive percent-encoded: %28 and %29 are "(" and ")", so
  // Country(9) is written Country%289%29.
  EXPECT_TRUE(Location.ends_with("/api/Country%289%29")) << Location;
  EXPECT_EQ(Created.Json()["Name"], "Italy");
  EXPECT_EQ(Get("Country(9)").Json()["Name"], "Italy");

  // The same key again: the database refuses it, the client hears why, nothing changes.
  const TAnswer Twice = Send("POST", "Country", JsonBody, R"J({"Id": 9, "Name": "Italia"})J");
  EXPECT_EQ(Twice.Status, 409) << Twice.Body;
  EXPECT_EQ(Twice.ErrorCode(), "ConstraintViolation");
  // Three seeded countries and Italy make four. The refused second POST adds none, and the read
  // that follows shows that it did not rename Italy either.
  EXPECT_EQ(Rows(*Connection, "COUNTRY"), 4);
  EXPECT_EQ(Get("Country(9)").Json()["Name"], "Italy");
}

TEST_P(WriteTest, PutInUpdateModeReplacesWhilePatchAndMergeChangeWhatTheyCarry) {
  // Update mode never reads the row: what the body omits takes a new object's values.
  const TAnswer Put = Send("PUT", "Customer(1)", WithJson({{"orvid-put-mode", "update"}}),
                           R"J({"Name": "Ana B", "Active": true, "Rating": 2})J");
  // ASSERT rather than EXPECT: if the replacement failed, the checks on what it left behind would
  // only repeat that failure.
  ASSERT_EQ(Put.Status, 200) << Put.Body;
  EXPECT_EQ(Put.Json()["Name"], "Ana B");
  // City was stored but absent from the body, so a replacement clears it. The Country reference is
  // cleared the same way, and navigating to a reference that is null answers 404.
  EXPECT_TRUE(Get("Customer(1)").Json()["City"].is_null());
  EXPECT_EQ(Get("Customer(1)/Country").Status, 404);

  const TAnswer Patch = Send("PATCH", "Customer(2)", JsonBody, R"J({"Name": "Bob B"})J");
  ASSERT_EQ(Patch.Status, 200) << Patch.Body;
  EXPECT_EQ(Patch.Json()["Name"], "Bob B");
  // City and Rating were not in the PATCH body and keep their stored values. This is the contrast
  // to the replaced customer above, which lost its City.
  EXPECT_EQ(Patch.Json()["City"], "Berlin");
  EXPECT_EQ(Patch.Json()["Rating"], 3.0);

  // Older clients say MERGE, as the method or tunnelled through POST.
  EXPECT_EQ(Send("MERGE", "Customer(2)", JsonBody, R"J({"Rating": 1.5})J").Json()["Rating"], 1.5);
  // The override header turns the POST into a MERGE. Without it, this would be a POST to the
  // address of a single entity.
  const TAnswer Tunnelled =
      Send("POST", "Customer(2)", WithJson({{"x-http-method-override", "MERGE"}}), R"J({"City": "Bonn"})J");
  ASSERT_EQ(Tunnelled.Status, 200) << Tunnelled.Body;
  EXPECT_EQ(Get("Customer(2)").Json()["City"], "Bonn");
  // The 1.5 comes from the direct MERGE before. It survives the tunnelled one, which proves that
  // the override merged and did not replace.
  EXPECT_EQ(Get("Customer(2)").Json()["Rating"], 1.5);

  // A key that names no row: nothing to replace.
  EXPECT_EQ(Send("PUT", "Customer(77)", WithJson({{"orvid-put-mode", "update"}}), R"J({"Name": "Nobody"})J").Status,
            404);
  // PATCH changes only rows that exist, so it never creates the customer. The count after it
  // confirms this for the PUT in update mode too: still the six seeded rows.
  EXPECT_EQ(Send("PATCH", "Customer(77)", JsonBody, R"J({"Name": "Nobody"})J").Status, 404);
  EXPECT_EQ(Rows(*Connection, "CUSTOMER"), 6);
}

TEST_P(WriteTest, PutInMergeModeUpsertsUnderTheKeyOfTheUrl) {
  // No mode header is sent, so PUT merges. Country(4) does not exist and the body has no Id: the
  // entity is inserted with the 4 taken from the URL.
  const TAnswer New = Send("PUT", "Country(4)", JsonBody, R"J({"Name": "Portugal"})J");
  // An upsert answers 200 with the entity whether it inserted or changed a row, unlike POST, which
  // answers 201 with a location.
  ASSERT_EQ(New.Status, 200) << New.Body;
  EXPECT_EQ(New.Json()["Id"], 4);
  EXPECT_EQ(Get("Country(4)").Json()["Name"], "Portugal");
  // The body may repeat the key as long as it equals the one of the URL. A different one is
  // refused as KeyMismatch, which the hostile bodies below cover.
  const TAnswer Existing = Send("PUT", "Country(1)", JsonBody, R"J({"Id": 1, "Name": "Francia"})J");
  ASSERT_EQ(Existing.Status, 200) << Existing.Body;
  EXPECT_EQ(Get("Country(1)").Json()["Name"], "Francia");
  // Country 4 is the one new row beside the three seeded ones. Had the second PUT inserted instead
  // of changing Country 1, there would be five.
  EXPECT_EQ(Rows(*Connection, "COUNTRY"), 4);
}

TEST_P(WriteTest, DeleteAnswersNoContentThenNotFound) {
  // No headers and no body are needed for a delete.
  const TAnswer Deleted = Send("DELETE", "Invoice(14)");
  EXPECT_EQ(Deleted.Status, 204);
  EXPECT_EQ(Deleted.Body, "");
  // Repeating a delete is not silently accepted: the row is gone, so the second request finds
  // nothing to remove. Five of the six seeded invoices remain, so one row was removed in total.
  const TAnswer Again = Send("DELETE", "Invoice(14)");
  EXPECT_EQ(Again.Status, 404);
  EXPECT_EQ(Again.ErrorCode(), "EntityNotFound");
  EXPECT_EQ(Rows(*Connection, "INVOICE"), 5);
}

TEST_P(WriteTest, PostOnACollectionPropertyAddsAnItemOfItsParent) {
  // The body says nothing of the customer. The link to Customer 2 comes from the URL alone, and
  // the later read of Invoice(20)/Customer checks that it was stored.
  const TAnswer Created = Send("POST", "Customer(2)/Invoices", JsonBody, R"J({"Id": 20, "Total": 5, "Serial": 1})J");
  ASSERT_EQ(Created.Status, 201) << Created.Body;
  // The location names the item in its own entity set, not under the customer through whose list
  // it was added.
  EXPECT_TRUE(Created.Headers.Get("location").ends_with("/api/Invoice%2820%29"));
  EXPECT_EQ(Created.Json()["Id"], 20);
  // Invoice 12 was there before. Both keys must show, so adding an item extends the list and does
  // not replace it.
  EXPECT_EQ(Get("Customer(2)/Invoices").Ids(), (Ids{12, 20}));
  EXPECT_EQ(Get("Invoice(20)/Customer").Json()["Id"], 2);
  // The missing customer is named by the URL, hence 404. A missing entity that the body names
  // gives 400 instead, as the test of reference links shows.
  EXPECT_EQ(Send("POST", "Customer(77)/Invoices", JsonBody, R"J({"Id": 21})J").Status, 404);
}

TEST_P(WriteTest, ReplicateKeepsTheKeyOfTheBody) {
  // The mode header changes what POST does with a key that is already stored: a plain POST is
  // refused with 409, while replicate overwrites the row.
  const Headers Replicate = WithJson({{"orvid-post-mode", "replicate"}});
  const TAnswer New = Send("POST", "Country", Replicate, R"J({"Id": 40, "Name": "Chile"})J");
  ASSERT_EQ(New.Status, 201) << New.Body;
  EXPECT_TRUE(New.Headers.Get("location").ends_with("/api/Country%2840%29"));
  // Germany's key with a new name. The answer is 201 although no row is added, so the status does
  // not tell a client whether the key was new.
  const TAnswer Existing = Send("POST", "Country", Replicate, R"J({"Id": 2, "Name": "Deutschland"})J");
  ASSERT_EQ(Existing.Status, 201) << Existing.Body;
  EXPECT_EQ(Get("Country(2)").Json()["Name"], "Deutschland");
  // Three seeded countries plus Chile. Country 2 was changed in place.
  EXPECT_EQ(Rows(*Connection, "COUNTRY"), 4);
}

TEST_P(WriteTest, ReferenceLinksInTheBodyPointAtStoredEntities) {
  // The link is resolved relative to the service, so "Customer(4)" is enough to bind the invoice
  // to the stored customer without sending any of its members.
  const TAnswer Linked = Send("POST", "Invoice", JsonBody, R"J({"Id": 30, "Customer@orvid.ref": "Customer(4)"})J");
  ASSERT_EQ(Linked.Status, 201) << Linked.Body;
  EXPECT_EQ(Get("Invoice(30)/Customer").Json()["Name"], "Dieter");
  const TAnswer Missing = Send("POST", "Invoice", JsonBody, R"J({"Id": 31, "Customer@orvid.ref": "Customer(99)"})J");
  EXPECT_EQ(Missing.Status, 400) << "the body names what is missing, not the URL";
  EXPECT_EQ(Missing.ErrorCode(), "ReferenceNotFound");
  // Six seeded invoices plus number 30. Invoice 31 is not stored with an empty customer when its
  // link leads nowhere.
  EXPECT_EQ(Rows(*Connection, "INVOICE"), 7);
}

// ---- Permissions ----

TEST_P(WriteTest, EachWriteNeedsItsPermission) {
  // Each case grants Set just the permissions in Allowed, lacking one the write needs. An upsert
  // may insert or modify, so it needs both. Adding an item through Customer(1)/Invoices needs
  // Insert on Invoice and Modify on Customer, which is why that request appears twice with
  // different sets.
  struct TCase {
    const char* Method;
    const char* Path;
    const char* Body;
    const char* Set;
    Orvid::TEntitySetPermissions Allowed;  // of Set; a 403 is expected without the write's own
  } Cases[] = {
      {"POST", "Country", R"J({"Id": 9, "Name": "Italy"})J", "Country", {TEntitySetPermission::Modify}},
      {"PATCH", "Country(1)", R"J({"Name": "X"})J", "Country", {TEntitySetPermission::Insert}},
      {"PUT", "Country(1)", R"J({"Name": "X"})J", "Country", {TEntitySetPermission::Modify}},  // upsert: both
      {"DELETE", "Invoice(10)", "", "Invoice", {TEntitySetPermission::Modify, TEntitySetPermission::Insert}},
      {"POST", "Customer(1)/Invoices", R"J({"Id": 20})J", "Invoice", {TEntitySetPermission::Modify}},
      {"POST", "Customer(1)/Invoices", R"J({"Id": 20})J", "Customer", {TEntitySetPermission::Insert}},
  };
  // The permissions are restored at the end of each round. Without that, the restriction on
  // Country or Invoice would carry over, and a later case could get its 403 for the wrong reason.
  for (const TCase& C : Cases) {
    SCOPED_TRACE(std::string(C.Method) + " " + C.Path + " without it on " + C.Set);
    Module().SetEntitySetPermissions(C.Set, C.Allowed);
    const TAnswer Answer = Send(C.Method, C.Path, JsonBody, C.Body);
    EXPECT_EQ(Answer.Status, 403);
    // A refusal by the permissions of the set has an empty body. The 403 for nested items, tested
    // on the ORM's model, does carry an error code.
    EXPECT_EQ(Answer.Body, "");
    Module().SetEntitySetPermissions(C.Set, Orvid::AllEntitySetPermissions);
  }
  // The 403 alone would not show that the write was stopped in time. The counts and the unchanged
  // name do.
  EXPECT_EQ(Rows(*Connection, "COUNTRY"), 3);
  EXPECT_EQ(Rows(*Connection, "INVOICE"), 6);
  EXPECT_EQ(Get("Country(1)").Json()["Name"], "France");
}

// ---- Hostile bodies ----

TEST_P(WriteTest, HostileBodiesAreRefusedAndChangeNothing) {
  // The answers are kept whole as text and compared after the loop, which catches a change in any
  // member. The order by Id keeps the rows in one sequence, so that an equal state gives equal
  // text.
  const std::string CustomersBefore = Get("Customer?$orderby=Id").Body;
  const std::string CountriesBefore = Get("Country?$orderby=Id").Body;
  const std::string InvoicesBefore = Get("Invoice?$orderby=Id").Body;
  const Headers Update = WithJson({{"orvid-put-mode", "update"}});
  // Puts a text into the Name of a new customer with key 50. The text goes in unescaped, so it
  // must not hold quotes or backslashes.
  const auto Named = [](const std::string& Text) { return R"J({"Id": 50, "Name": ")J" + Text + R"J("})J"; };
  std::string Accented;
  // Two bytes in UTF-8 for one character, 101 times: 202 bytes but 101 characters. The column
  // takes 100 characters, and ValuesWithinTheirLimitsAreStored sends exactly 100 of them, so the
  // pair shows that characters are counted and not bytes.
  for (int I = 0; I < 101; ++I) Accented += "\xC3\xA9";
  // The cases run one after another on the same database, and most of the creates reuse key 50.
  // This works only because each refused request leaves that key free; one that was stored by
  // mistake would also show in the texts compared at the end.
  struct TCase {
    const char* Why;
    const char* Method;
    const char* Path;
    Headers With;
    std::string Body;
    int Status;
    const char* Code;
  } Cases[] = {
      // Checked before any statement runs, so that every database answers alike.
      {"a required member left out of a create", "POST", "Customer", JsonBody, R"J({"Id": 50, "Active": true})J", 400,
       "PropertyRequired"},
      {"a required member given as null", "POST", "Customer", JsonBody, R"J({"Id": 50, "Name": null})J", 400,
       "PropertyRequired"},
      {"a key the client assigns, left out", "POST", "Customer", JsonBody, R"J({"Name": "Zoe"})J", 400,
       "PropertyRequired"},
      {"an item without its key", "POST", "Customer(1)/Invoices", JsonBody, R"J({"Total": 5})J", 400,
       "PropertyRequired"},
      {"a required member left out of a replacement", "PUT", "Customer(1)", Update, R"J({"Active": true})J", 400,
       "PropertyRequired"},
      {"... of an upsert", "PUT", "Country(1)", JsonBody, R"J({"Id": 1})J", 400, "PropertyRequired"},
      {"a PATCH that empties a required member", "PATCH", "Customer(1)", JsonBody, R"J({"Name": null})J", 400,
       "PropertyRequired"},
      {"a text a character longer than its column", "POST", "Customer", JsonBody, Named(std::string(101, 'a')), 400,
       "PropertyTooLong"},
      {"a megabyte of text", "POST", "Customer", JsonBody, Named(std::string(1 << 20, 'a')), 400, "PropertyTooLong"},
      {"101 characters of two bytes each", "POST", "Customer", JsonBody, Named(Accented), 400, "PropertyTooLong"},
      {"a PATCH of a text too long", "PATCH", "Customer(1)", JsonBody,
       R"J({"City": ")J" + std::string(51, 'x') + R"J("})J", 400, "PropertyTooLong"},
      {"a nested reference to no stored entity", "POST", "Customer", JsonBody,
       R"J({"Id": 50, "Name": "Zoe", "Country": {"Id": 555, "Name": "Atlantis"}})J", 400, "ReferenceNotFound"},
      {"... given by a PATCH", "PATCH", "Customer(1)", JsonBody, R"J({"Country": {"Id": 555}})J", 400,
       "ReferenceNotFound"},
      {"list items that the mapping does not save with their entity", "PATCH", "Customer(2)", JsonBody,
       R"J({"Invoices": [{"Id": 700, "Total": 1}]})J", 400, "ListNotWritten"},
      {"... in a create", "POST", "Customer", JsonBody, R"J({"Id": 50, "Name": "Zoe", "Invoices": [{"Id": 700}]})J",
       400, "ListNotWritten"},
      // The database's own foreign keys, enforced by every database.
      {"removing a country that customers refer to", "DELETE", "Country(1)", JsonBody, "", 409, "ConstraintViolation"},
      {"removing a customer that has invoices", "DELETE", "Customer(4)", JsonBody, "", 409, "ConstraintViolation"},
      {"a PUT body naming another key", "PUT", "Customer(1)", WithJson({{"orvid-put-mode", "update"}}),
       R"J({"Id": 2, "Name": "X", "Active": true, "Rating": 1})J", 400, "KeyMismatch"},
      {"an upsert body naming another key", "PUT", "Customer(1)", JsonBody, R"J({"Id": 2, "Name": "X"})J", 400,
       "KeyMismatch"},
      {"a PATCH body naming another key", "PATCH", "Customer(1)", JsonBody, R"J({"Id": 2, "Name": "X"})J", 400,
       "KeyMismatch"},
      {"a type annotation of another entity set", "POST", "Customer", JsonBody,
       R"J({"@orvid.type": "Country", "Id": 50, "Name": "X"})J", 400, "InvalidTypeAnnotation"},
      {"a PATCH whose annotation names another set", "PATCH", "Customer(1)", JsonBody,
       R"J({"@orvid.type": "Country", "Name": "X"})J", 400, "InvalidTypeAnnotation"},
      {"a link into the wrong entity set", "POST", "Customer", JsonBody,
       R"J({"Id": 50, "Name": "X", "Country@orvid.ref": "Invoice(10)"})J", 400, "EntityLinkTypeMismatch"},
      {"a key given twice", "POST", "Country", JsonBody, R"J({"Id": 1, "Name": "Again"})J", 409, "ConstraintViolation"},
      {"malformed JSON", "POST", "Country", JsonBody, R"J({"Id": 60, "Name": )", 400, "InvalidPayload"},
      {"not UTF-8", "POST", "Country", JsonBody, "{\"Id\": 61, \"Name\": \"\xFF\"}", 400, "InvalidPayload"},
      {"a member the type lacks", "POST", "Country", JsonBody, R"J({"Id": 62, "Capital": "Rome"})J",
       400, "InvalidPayload"},
      {"an array for an entity", "POST", "Country", JsonBody, R"J([{"Id": 63}])J", 400, "InvalidPayload"},
      {"text after the entity", "POST", "Country", JsonBody, R"J({"Id": 64} {"Id": 65})J", 400, "InvalidPayload"},
      {"a body of another media type",
       "POST",
       "Country",
       {{"content-type", "text/plain"}},
       R"J({"Id": 66})J",
       415,
       "UnsupportedMediaType"},
      {"a key of the wrong kind", "PATCH", "Country('x')", JsonBody, R"J({"Name": "X"})J", 400, "InvalidKey"},
      {"a value of the wrong kind", "PATCH", "Customer(1)", JsonBody, R"J({"Rating": "high"})J", 400, "InvalidPayload"},
  };
  // The exact error code is checked besides the status, since many cases share 400 and could
  // otherwise pass for a reason other than the one in Why.
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Why);
    const TAnswer Answer = Send(C.Method, C.Path, C.With, C.Body);
    ASSERT_EQ(Answer.Status, C.Status) << Answer.Body;
    EXPECT_EQ(Answer.ErrorCode(), C.Code);
  }
  // One comparison after the whole loop is enough, because not one of the cases is meant to
  // succeed.
  EXPECT_EQ(Get("Customer?$orderby=Id").Body, CustomersBefore);
  EXPECT_EQ(Get("Country?$orderby=Id").Body, CountriesBefore);
  EXPECT_EQ(Get("Invoice?$orderby=Id").Body, InvoicesBefore);
}

// The limits above refuse only what breaks them: a text of its column's length in
// characters, an empty text for a required member, null for an optional one, and a required
// member that a listener fills in.
TEST_P(WriteTest, ValuesWithinTheirLimitsAreStored) {
  std::string Accented;
  // 100 characters in 200 bytes, the longest name that fits. One more is refused as
  // PropertyTooLong.
  for (int I = 0; I < 100; ++I) Accented += "\xC3\xA9";
  const TAnswer Long = Send("POST", "Country", JsonBody, R"J({"Id": 9, "Name": ")J" + Accented + R"J("})J");
  ASSERT_EQ(Long.Status, 201) << Long.Body;
  EXPECT_EQ(Get("Country(9)").Json()["Name"], Accented);
  // An empty text counts as given, so the required Name accepts it. Null is accepted for City,
  // which is optional, but would be refused for Name.
  EXPECT_EQ(Send("PATCH", "Customer(1)", JsonBody, R"J({"Name": "", "City": null})J").Status, 200);
  EXPECT_EQ(Get("Customer(1)").Json()["Name"], "");
  EXPECT_TRUE(Get("Customer(1)").Json()["City"].is_null());

  // Subscribed only now, so the requests above run without it. The event is raised for any entity
  // being inserted, hence the dynamic_cast: an entity that is not a customer gives a null pointer
  // and is left alone.
  Module().Events().OnEntityInserting().Subscribe(
      Corvane::MakeProc<Orvid::TEntityInsertingArgs>([](Orvid::TEntityInsertingArgs& Args) {
        if (auto* Customer = dynamic_cast<QuerySample::TCustomer*>(Args.Entity()); Customer && Customer->FName.empty())
          Customer->FName = "Anonymous";
      }));
  // The same kind of body, a customer without a Name, is refused as PropertyRequired when no
  // listener is there. That it succeeds here means the required members are checked after the
  // listeners have run.
  const TAnswer Filled = Send("POST", "Customer", JsonBody, R"J({"Id": 51})J");
  ASSERT_EQ(Filled.Status, 201) << Filled.Body;
  // The answer shows the entity as it was stored, with the listener's value, and not an echo of
  // the body.
  EXPECT_EQ(Filled.Json()["Name"], "Anonymous");
}

// A nested object of a reference that the mapping does not cascade to is never written:
// the entity refers to the stored row by its key, whatever else the object carries.
TEST_P(WriteTest, NestedReferenceWithoutCascadeOnlyRefers) {
  // The object names stored Country 2 but gives it another name. Only the 2 is used; compare the
  // hostile body with key 555, which is refused because no such row exists.
  const TAnswer Created =
      Send("POST", "Customer", JsonBody, R"J({"Id": 50, "Name": "Zoe", "Country": {"Id": 2, "Name": "Hacked"}})J");
  ASSERT_EQ(Created.Status, 201) << Created.Body;
  // Read once through the customer and once directly: the link must be made, and the country must
  // keep its name.
  EXPECT_EQ(Get("Customer(50)/Country").Json()["Name"], "Germany");
  EXPECT_EQ(Get("Country(2)").Json()["Name"], "Germany");
  EXPECT_EQ(Rows(*Connection, "COUNTRY"), 3);
}

// ---- Halfway failures ----

// Refuses in a hook that runs after the object manager wrote: the insert must go again.
class TRefusingHandler final : public Orvid::TOrvidRequestHandler {
 public:
  using TOrvidRequestHandler::TOrvidRequestHandler;
  // Replicate and upsert share one refusal. The exception leaves the hook with 422, a status that
  // no ordinary check in these tests gives, so an answer with it must come from here.
  void OnEntityReplicate(Corvane::TObjectManager&, Sys::TObject*) override { Refuse(); }
  void OnEntityUpsert(Corvane::TObjectManager&, Sys::TObject*) override { Refuse(); }
  // Changes another customer than the one of the request, so that a flush of all pending
  // changes writes it and a flush of the one entity does not.
  void OnEntityMerge(Corvane::TObjectManager& Manager, Sys::TObject*) override {
    // Find brings customer 6 into the manager of the request, and the assignment leaves a pending
    // change. Nothing is flushed here: whether the name reaches the database depends on the flush
    // mode of the request.
    auto* Other = Manager.Find<QuerySample::TCustomer>(Sys::Variant(6));
    Other->FName = "Fritz";
  }

 private:
  // Static and shared by the hooks, which need neither the manager nor the entity to refuse.
  static void Refuse() { throw Orvid::EOrvidHttpException(422, "Refused after the write"); }
};

TEST_P(WriteTest, FailureAfterTheWriteLeavesNothingBehind) {
  // Replaces the module the fixture serves by one that makes its requests with the refusing
  // handler, over the same connection and model.
  Serve(std::make_unique<TModuleWith<TRefusingHandler>>(BaseUrl(), Connection, &Q.Model));
  const TAnswer Replicated =
      Send("POST", "Country", WithJson({{"orvid-post-mode", "replicate"}}), R"J({"Id": 40, "Name": "Chile"})J");
  EXPECT_EQ(Replicated.Status, 422) << Replicated.Body;
  EXPECT_EQ(Replicated.ErrorMessage(), "Refused after the write");
  // Country 41 is not stored, so this upsert takes the inserting path. The next one, on Country 1,
  // takes the changing path. Both must be undone.
  const TAnswer Upserted = Send("PUT", "Country(41)", JsonBody, R"J({"Name": "Peru"})J");
  EXPECT_EQ(Upserted.Status, 422);
  const TAnswer Changed = Send("PUT", "Country(1)", JsonBody, R"J({"Name": "Francia"})J");
  EXPECT_EQ(Changed.Status, 422);
  // Neither 40 nor 41 may remain, and Country 1 must read as before. The count goes to the
  // database while the name comes through the module, so both views are checked.
  EXPECT_EQ(Rows(*Connection, "COUNTRY"), 3);
  EXPECT_EQ(Get("Country(1)").Json()["Name"], "France");
}

TEST_P(WriteTest, FailingListenersRefuseTheWrite) {
  Module().Events().OnEntityInserting().Subscribe(Corvane::MakeProc<Orvid::TEntityInsertingArgs>(
      [](Orvid::TEntityInsertingArgs&) { throw Orvid::EOrvidHttpException(409, "No new rows"); }));
  Module().Events().OnEntityModifying().Subscribe(Corvane::MakeProc<Orvid::TEntityModifyingArgs>(
      [](Orvid::TEntityModifyingArgs&) { throw Orvid::EOrvidHttpException(409, "No changes"); }));
  Module().Events().OnEntityDeleting().Subscribe(Corvane::MakeProc<Orvid::TEntityDeletingArgs>(
      [](Orvid::TEntityDeletingArgs&) { throw Orvid::EOrvidHttpException(409, "No deletions"); }));
  // Each message belongs to one listener, so comparing the text shows which event refused the
  // write and not merely that something did.
  EXPECT_EQ(Send("POST", "Country", JsonBody, R"J({"Id": 9, "Name": "Italy"})J").ErrorMessage(), "No new rows");
  // Adding through a collection property counts as a change of the parent: the modifying
  // listener's message comes back, even though a refusing inserting listener is subscribed as
  // well.
  EXPECT_EQ(Send("POST", "Customer(2)/Invoices", JsonBody, R"J({"Id": 20})J").ErrorMessage(), "No changes");
  EXPECT_EQ(Send("PATCH", "Customer(1)", JsonBody, R"J({"Name": "X"})J").ErrorMessage(), "No changes");
  // A replacement raises the modifying event too, not only a PATCH.
  EXPECT_EQ(Send("PUT", "Customer(1)", WithJson({{"orvid-put-mode", "update"}}), R"J({"Name": "X"})J").Status, 409);
  EXPECT_EQ(Send("DELETE", "Invoice(10)").ErrorMessage(), "No deletions");
  // The listeners are asked before the write takes effect, so the counts stay at the seeded 3 and
  // 6 and customer 1 keeps its name.
  EXPECT_EQ(Rows(*Connection, "COUNTRY"), 3);
  EXPECT_EQ(Rows(*Connection, "INVOICE"), 6);
  EXPECT_EQ(Get("Customer(1)").Json()["Name"], "Ana");
}

TEST_P(WriteTest, FlushModeSingleWritesOnlyTheEntityOfTheRequest) {
  // The handler's merge hook does not refuse. It renames customer 6 on every PATCH, which gives
  // each request here a second pending change.
  Serve(std::make_unique<TModuleWith<TRefusingHandler>>(BaseUrl(), Connection, &Q.Model));
  ASSERT_EQ(Send("PATCH", "Customer(1)", WithJson({{"orvid-flush-mode", "single"}}), R"J({"Name": "Anna"})J").Status,
            200);
  EXPECT_EQ(Get("Customer(1)").Json()["Name"], "Anna");
  // The seed spells the name in lower case and the hook sets "Fritz". Under "single" only customer
  // 1 is written, so the lower-case name remains; the second PATCH with "all" writes both and the
  // capital appears.
  EXPECT_EQ(Get("Customer(6)").Json()["Name"], "fritz");
  ASSERT_EQ(Send("PATCH", "Customer(1)", WithJson({{"orvid-flush-mode", "all"}}), R"J({"Name": "Ana"})J").Status, 200);
  EXPECT_EQ(Get("Customer(6)").Json()["Name"], "Fritz");
}

// Reads, in the merge hook, the association that the body linked by a proxy link: the
// link names the very entity being merged, whose association now loads through the
// payload's solver, which must load it through a manager of its own.
class TProxyReadingHandler final : public Orvid::TOrvidRequestHandler {
 public:
  using TOrvidRequestHandler::TOrvidRequestHandler;
  // Resolves the navigation property by the class of the entity, then walks its list. An invoice
  // that the request's manager knows is recorded by its key; one that belongs to some other
  // manager is recorded as -1, so a foreign object cannot pass for the right one.
  void OnEntityMerge(Corvane::TObjectManager& Manager, Sys::TObject* Entity) override {
    const Orvid::TOrvidNavigationProperty& Invoices =
        *XModel().GetEntityTypeByClass(Entity->ClassType())->FindNavigationProperty("Invoices");
    const auto List = XModel().GetNavigationPropertyAsList(Entity, Invoices, true);
    for (std::int32_t I = 0; I < List->Count(); ++I)
      Seen.push_back(Manager.IsAttached(List->Item(I)) ? static_cast<QuerySample::TInvoice*>(List->Item(I))->FId : -1);
  }
  // Static because the module creates the handler and the test never holds it. This is the only
  // way for the test to see what the hook found.
  static inline std::vector<int> Seen;
};

TEST_P(WriteTest, ProxyLinkToTheEntityItselfLoadsThroughAnotherManager) {
  Serve(std::make_unique<TModuleWith<TProxyReadingHandler>>(BaseUrl(), Connection, &Q.Model));
  // The static list outlives a test, and this test runs once for each backend. Without clearing
  // it, the second run would also see the keys of the first.
  TProxyReadingHandler::Seen.clear();
  const TAnswer Merged = Send("PATCH", "Customer(1)", JsonBody,
                              R"J({"Name": "Ana", "Invoices@orvid.proxy": "Customer%281%29/Invoices"})J");
  ASSERT_EQ(Merged.Status, 200) << Merged.Body;
  // Exactly the two invoices of customer 1, each once and without a -1: the link was loaded by
  // another manager, yet the entity ends up holding objects attached to the request's own.
  EXPECT_EQ(TProxyReadingHandler::Seen, (Ids{10, 11})) << "the request manager's own invoices";
}

// Runs every WriteTest once on SQLite and once on PostgreSQL, so that differences between the
// databases in errors or constraints show as a failure of one backend.
INSTANTIATE_TEST_SUITE_P(Backends, WriteTest, testing::Values(TBackend::SQLite, TBackend::PostgreSQL),
                         QuerySample::BackendName);

}  // namespace

// ---- The ORM's sample model: blobs, cascades, checks, inheritance, composite keys ----

namespace {

// The ORM sample tables (empty) behind a module over the model the builder derives.
class OrmWriteTest : public RestServerTest {
 protected:
  // A skip in the base SetUp only returns from that function, so it must be asked about here
  // before a database is opened. After that the order matters: the model is filled before the
  // module that takes its address is served in place of the base fixture's.
  void SetUp() override {
    RestServerTest::SetUp();
    if (IsSkipped()) return;
    Orm = OrmSample::OpenSampleDatabase(GetParam());
    Orvid::TOrvidModelBuilder::BuildModel(Model);
    Serve(std::make_unique<Orvid::TOrvidServerModule>(BaseUrl(), Orm, &Model));
  }

  // A new order; its id.
  int PostOrder(const std::string& Body) {
    // The bodies carry no Id, so the key is known only from the answer. EXPECT is used because
    // ASSERT cannot stand in a function that returns a value; the 0 returned on failure avoids
    // reading an Id from an error body.
    const TAnswer Created = Send("POST", "ShopOrder", JsonBody, Body);
    EXPECT_EQ(Created.Status, 201) << Created.Body;
    return Created.Status == 201 ? Created.Json()["Id"].get<int>() : 0;
  }

  // Starts from the ORM's explorer of the sample classes; the entity sets and types are added by
  // BuildModel in SetUp.
  Orvid::TOrvidCorvaneModel Model{OrmSample::Explorer()};
  // Shared with the served module, so the tests can count rows over the same connection the server
  // writes with.
  std::shared_ptr<Corvane::IDBConnection> Orm;
};

TEST_P(OrmWriteTest, StreamPropertyIsReplacedAndCleared) {
  const int Id = PostOrder(R"J({"Number": "A-1", "Status": "Open"})J");
  const std::string Note = "ShopOrder(" + std::to_string(Id) + ")/Note";
  // The length 3 is needed: built from the literal alone, the string would end at the zero byte
  // and hold only "a". The blob must come back with all three bytes.
  const TAnswer Put = Send("PUT", Note, {{"content-type", "application/octet-stream"}}, std::string("a\0b", 3));
  EXPECT_EQ(Put.Status, 204) << Put.Body;
  EXPECT_EQ(Put.Body, "");
  EXPECT_EQ(Get(Note).Body, std::string("a\0b", 3));
  // PATCH on a stream replaces the content as PUT does; there is nothing to merge in a blob. It is
  // also accepted without a content type.
  EXPECT_EQ(Send("PATCH", Note, {}, "patched").Status, 204);
  EXPECT_EQ(Get(Note).Body, "patched");
  EXPECT_EQ(Send("PUT", Note).Status, 204) << "an empty body stores an empty blob";
  // An empty blob and a cleared one both answer 204 on GET, so a client cannot tell them apart
  // this way.
  EXPECT_EQ(Get(Note).Status, 204);
  // Gives the blob content again. Otherwise the DELETE would run on an empty one, and the 204
  // after it would prove nothing.
  ASSERT_EQ(Send("PUT", Note, {}, "again").Status, 204);
  EXPECT_EQ(Send("DELETE", Note).Status, 204);
  EXPECT_EQ(Get(Note).Status, 204);
  EXPECT_EQ(Send("PUT", "ShopOrder(999)/Note", {}, "x").Status, 404);
}

TEST_P(OrmWriteTest, ListItemsAreWrittenWithTheirOwnerOrNotAtAll) {
  // The second item breaks a check of the database: neither the order nor the first item stays.
  const TAnswer Bad = Send("POST", "ShopOrder", JsonBody,
                           R"J({"Number": "B-1", "Status": "Open", "Items": [{"Position": 1}, {"Position": -1}]})J");
  // The check constraint is reported as a conflict, like a broken foreign key or a duplicate key.
  // The order and item 1 are valid by themselves, so both tables being empty shows that the whole
  // request was undone.
  EXPECT_EQ(Bad.Status, 409) << Bad.Body;
  EXPECT_EQ(Rows(*Orm, "ORDERS"), 0);
  EXPECT_EQ(Rows(*Orm, "ORDER_ITEMS"), 0);

  // In this model the mapping saves Items with their order, so one POST writes three rows: the
  // order and two items.
  const int Id = PostOrder(R"J({"Number": "B-2", "Status": "Paid", "Items": [{"Position": 1}, {"Position": 2}]})J");
  EXPECT_EQ(Rows(*Orm, "ORDER_ITEMS"), 2);
  // An item is added to a stored order through the list's own address, which is the way left open
  // when a PATCH with the list is refused below.
  const TAnswer More = Send("POST", "ShopOrder(" + std::to_string(Id) + ")/Items", JsonBody, R"J({"Position": 3})J");
  ASSERT_EQ(More.Status, 201) << More.Body;
  // The key of the new item is not known beforehand, so only the part of the location before it is
  // compared.
  EXPECT_TRUE(More.Headers.Get("location").find("/api/OrderItem%28") != std::string::npos);
  EXPECT_EQ(Get("ShopOrder(" + std::to_string(Id) + ")/Items/$count").Body, "3");
  // A PATCH changes the order's own members: a list it gives, with items or over items that
  // are stored, is refused before it can replace the items the object manager holds.
  for (const char* Body : {R"J({"Items": [{"Position": 4}]})J", R"J({"Status": "Open", "items": []})J",
                           R"J({"Status": "Open", "Items": null})J"}) {
    // The second body writes "items" in lower case and is refused as well, so a change of case
    // does not get past the check. An empty list and a null are refused because items are stored
    // that they would take away.
    SCOPED_TRACE(Body);
    const TAnswer Patched = Send("PATCH", "ShopOrder(" + std::to_string(Id) + ")", JsonBody, Body);
    EXPECT_EQ(Patched.Status, 400) << Patched.Body;
    EXPECT_EQ(Patched.ErrorCode(), "ListNotWritten");
    EXPECT_EQ(Get("ShopOrder(" + std::to_string(Id) + ")/Items/$count").Body, "3");
    // Two of the bodies also carry Status "Open". It stays "Paid", so the refusal covers the whole
    // body and not just the list.
    EXPECT_EQ(Get("ShopOrder(" + std::to_string(Id) + ")").Json()["Status"], "Paid");
  }

  // Items of a set the client may not insert into are not written through their owner.
  Module().SetEntitySetPermissions("OrderItem", {TEntitySetPermission::List, TEntitySetPermission::Get});
  // Insert is missing on OrderItem but not on ShopOrder. The order alone would be accepted; its
  // nested item is what makes the request fail.
  const TAnswer Refused =
      Send("POST", "ShopOrder", JsonBody, R"J({"Number": "B-3", "Status": "Open", "Items": [{"Position": 1}]})J");
  EXPECT_EQ(Refused.Status, 403);
  EXPECT_EQ(Refused.ErrorCode(), "NestedEntity");
  // Only order B-2 is stored. B-1 broke a constraint and B-3 was refused, and neither left a row.
  EXPECT_EQ(Rows(*Orm, "ORDERS"), 1);
}

TEST_P(OrmWriteTest, NestedObjectsNeverWriteTheEntitiesTheyReferTo) {
  const TAnswer Country = Send("POST", "Country", JsonBody, R"J({"Name": "Norway"})J");
  ASSERT_EQ(Country.Status, 201) << Country.Body;
  // The key is generated, so the link is built from the answer. It serves below both to read the
  // country and to refer to it.
  const std::string CountryLink = "Country(" + std::to_string(Country.Json()["Id"].get<int>()) + ")";
  // Creating through a reference, changing through a reference and a different pair of types. The
  // second body names the stored country by its real key, so it cannot be mistaken for a request
  // to create one.
  struct TCase {
    const char* Why;
    const char* Path;
    std::string Body;
  } Cases[] = {
      {"a new country through a customer", "Customer", R"J({"Name": "Cid", "Country": {"Name": "Atlantis"}})J"},
      {"a stored country changed through a customer", "Customer",
       R"J({"Name": "Cid", "Country": {"Id": )J" + std::to_string(Country.Json()["Id"].get<int>()) +
           R"J(, "Name": "Hacked"}})J"},
      {"a customer through an order", "ShopOrder",
       R"J({"Number": "C-1", "Status": "Open", "Customer": {"Name": "Eve"}})J"},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Why);
    const TAnswer Answer = Send("POST", C.Path, JsonBody, C.Body);
    EXPECT_EQ(Answer.Status, 400) << Answer.Body;
    // The query sample's model treats a nested country as a mere reference by its key. This model
    // answers with an error instead, so a client learns that the nested object was not taken.
    EXPECT_EQ(Answer.ErrorCode(), "NestedEntity");
  }
  // Norway is the only country, and no customer was stored: the outer entity is dropped together
  // with the nested one it carried.
  EXPECT_EQ(Rows(*Orm, "COUNTRIES"), 1);
  EXPECT_EQ(Rows(*Orm, "CUSTOMERS"), 0);
  EXPECT_EQ(Get(CountryLink).Json()["Name"], "Norway");

  // A link is the way to refer; a type derived from the set's may be created.
  const TAnswer Vip =
      Send("POST", "Customer", JsonBody,
           R"J({"@orvid.type": "Orvid.Default.VipCustomer", "Name": "Vi", "Discount": 5, "Country@orvid.ref": ")J" +
               CountryLink + R"J("})J");
  // The annotation selects the derived class, which is why the body may give Discount. In the
  // hostile cases an annotation that names another set's type is refused.
  ASSERT_EQ(Vip.Status, 201) << Vip.Body;
  // The answer names the derived type, so a client can tell it from a plain Customer of the same
  // set.
  EXPECT_EQ(Vip.Json()["@orvid.type"], "Orvid.Default.VipCustomer");
  const int VipId = Vip.Json()["Id"].get<int>();
  EXPECT_EQ(Get("Customer(" + std::to_string(VipId) + ")/Country").Json()["Name"], "Norway");
  // The stored customer is referred to by an order, so the database keeps it.
  PostOrder(R"J({"Number": "C-2", "Status": "Open", "Customer@orvid.ref": "Customer()J" + std::to_string(VipId) +
            R"J()"})J");
  // The foreign key from the order blocks the delete and is reported as 409, the same as for the
  // countries and customers of the query sample.
  const TAnswer Referenced = Send("DELETE", "Customer(" + std::to_string(VipId) + ")");
  EXPECT_EQ(Referenced.Status, 409) << Referenced.Body;
  EXPECT_EQ(Rows(*Orm, "CUSTOMERS"), 1);
}

TEST_P(OrmWriteTest, CompositeKeysAreWrittenUnderTheUrlsKey) {
  // The comma inside the quotes belongs to the value and does not separate key parts. The row is
  // new, so the upsert inserts it with Warehouse 1 and Product "a,b" taken from the URL, and the
  // body needs only Quantity.
  const TAnswer New = Send("PUT", "Stock(Warehouse=1,Product='a,b')", JsonBody, R"J({"Quantity": 3})J");
  ASSERT_EQ(New.Status, 200) << New.Body;
  EXPECT_EQ(New.Json()["Product"], "a,b");
  // The same row, now addressed by position instead of by name: 1 is Warehouse and 'a,b' is
  // Product.
  EXPECT_EQ(Send("PATCH", "Stock(1,'a,b')", JsonBody, R"J({"Quantity": 4})J").Json()["Quantity"], 4.0);
  // One differing part is enough for a mismatch, even though the body leaves Warehouse out.
  // Otherwise a PATCH could move the row to another key.
  EXPECT_EQ(Send("PATCH", "Stock(1,'a,b')", JsonBody, R"J({"Product": "c"})J").ErrorCode(), "KeyMismatch");
  EXPECT_EQ(Send("DELETE", "Stock(1,'a,b')").Status, 204);
  EXPECT_EQ(Rows(*Orm, "STOCK"), 0);
}

INSTANTIATE_TEST_SUITE_P(Backends, OrmWriteTest, testing::Values(TBackend::SQLite, TBackend::PostgreSQL),
                         QuerySample::BackendName);

}  // namespace

// ---- Over real sockets ----

namespace {

// The query sample database in a file (SQLite) or the test's schema (PostgreSQL), served by
// a module with a pool of four behind the libmicrohttpd host.
class HttpWriteTest : public testing::TestWithParam<TBackend> {
 protected:
  // The skip comes before a file is named or a connection opened. The tables are created and
  // seeded before the host starts, so the first request finds the data.
  void SetUp() override {
    if (GetParam() == TBackend::PostgreSQL && QuerySample::PostgreSQLConnectionString() == nullptr)
      GTEST_SKIP() << "TRELK_PG_CONNECTION not set";
    // The process id keeps test programs that run at the same time from sharing a file. A file
    // left by an earlier run under the same id is removed before it is opened.
    FFile = testing::TempDir() + "rest-writes-" + std::to_string(::getpid()) + ".sqlite";
    QuerySample::RemoveSQLiteFile(FFile);
    Checker = Open();
    QuerySample::CreateTables(*Checker, GetParam());
    QuerySample::Seed(*Checker);
    // The pool opens its connections through this fixture, so each one goes to the same file or
    // schema as Checker.
    auto Pool = std::make_shared<Orvid::TDBConnectionPool>(4, [this] { return Open(); });
    // Six workers share four connections. More requests can be in progress than there are
    // connections, so handing connections over between requests is exercised too.
    Loopback.Host.SetThreadPoolSize(6);
    Loopback.Host.Dispatcher().AddModule(std::make_unique<Orvid::TOrvidServerModule>("/api", Pool, &Q.Model));
    Loopback.Start();
  }
  void TearDown() override {
    // The host stops first, so that no request is still using the database when Checker closes and
    // the file is deleted. TearDown also runs after a skip in SetUp, when FFile is still empty and
    // there is nothing to remove.
    Loopback.Host.Stop();
    Checker.reset();
    if (!FFile.empty()) QuerySample::RemoveSQLiteFile(FFile);
  }

  std::shared_ptr<Corvane::IDBConnection> Open() { return QuerySample::OpenSharedDatabase(GetParam(), FFile); }

  // Prefixes the path with the module's root. The body comes before the headers here, the reverse
  // of the in-process Send, because most calls need only the JSON headers.
  TAnswer Send(Tavik::THttpClient& Client, const std::string& Method, const std::string& Path,
               const std::string& Body = {}, const Headers& More = JsonBody) {
    return RestHost::Send(Client, Loopback.Url("/api/" + Path), Method, More, Body);
  }

  // Declared before Loopback and so destroyed after it: the module in the host keeps the address
  // of this model.
  QuerySample::TQueryModel Q;
  Tavik::Testing::TLoopbackHost Loopback;
  std::shared_ptr<Corvane::IDBConnection> Checker;  // reads what the server wrote
  Tavik::THttpClient Client;

 private:
  std::string FFile;
};

TEST_P(HttpWriteTest, EachMethodOverTheWire) {
  const TAnswer Created = Send(Client, "POST", "Country", R"J({"Id": 9, "Name": "Italy"})J");
  ASSERT_EQ(Created.Status, 201) << Created.Body;
  // The full address is compared here, including the host and port the loopback server listens on,
  // so the location can be followed as it stands.
  EXPECT_EQ(Created.Headers.Get("location"), Loopback.Url("/api/Country%289%29"));
  EXPECT_EQ(Send(Client, "MERGE", "Customer(2)", R"J({"City": "Bonn"})J").Json()["City"], "Bonn");
  EXPECT_EQ(Send(Client, "PUT", "Country(9)", R"J({"Name": "Italia"})J").Json()["Name"], "Italia");
  EXPECT_EQ(Send(Client, "POST", "Customer(2)/Invoices", R"J({"Id": 20})J").Status, 201);
  EXPECT_EQ(Send(Client, "DELETE", "Invoice(20)").Status, 204);
  // The second delete goes over the same client as the first, so an answer without a body must
  // leave the connection usable for the next one.
  EXPECT_EQ(Send(Client, "DELETE", "Invoice(20)").Status, 404);

  // 5000 arrays inside one another, valid as JSON but far deeper than an entity needs. It must end
  // in an ordinary refusal and not exhaust the stack.
  const std::string Deep = std::string(5000, '[') + std::string(5000, ']');
  // Built from the inside out: the innermost object has key 70, and each of the 200 rounds wraps
  // what is there in another object's Country member.
  const std::string Nested = [] {
    std::string Body = R"J({"Id": 70, "Name": "N"})J";
    for (int I = 0; I < 200; ++I) Body = R"J({"Id": 1, "Name": "N", "Country": )J" + Body + "}";
    return Body;
  }();
  // The last two are a two-byte encoding that UTF-8 forbids, and a number too large for a double.
  for (const std::string& Body : {Deep, Nested, std::string("\xC0\xAF"), std::string(R"J({"Id": 1e999})J")}) {
    // The trace is cut to 40 characters, since the first two bodies are thousands of characters
    // long.
    SCOPED_TRACE(Body.substr(0, 40));
    const TAnswer Answer = Send(Client, "POST", "Country", Body);
    // Any status of the 400s will do, as the bodies fail in different ways. A 5xx would mean that
    // the input was taken for a fault of the server.
    EXPECT_GE(Answer.Status, 400);
    EXPECT_LT(Answer.Status, 500) << Answer.Body.substr(0, 300);
  }
  // Italy is the one country added to the three seeded ones; none of the four bodies stored
  // anything.
  EXPECT_EQ(OrmSample::CountRows(*Checker, "COUNTRY"), 4);
}

// Indented bodies of several of the JSON reader's blocks, from many clients at once: gaps
// of every length (some across block boundaries, at a depth whose indent changes), escapes
// and non-ASCII text reach the database exactly; a body spoilt in its last block is refused
// and stores nothing.
TEST_P(HttpWriteTest, LongIndentedBodiesFromManyClientsAreReadWhole) {
  // Each gap is a line break and 300 + 97 * Id spaces, so key 200 gives 19,700 spaces and key 201
  // gives 97 more. With five gaps in a body, the tokens fall at different offsets for each key. A
  // spoilt body has an escape cut short after two hex digits, placed behind four of the gaps.
  const auto Body = [](int Id, bool Spoilt) {
    const std::string Gap = "\n" + std::string(static_cast<std::size_t>(300 + 97 * Id), ' ');
    return "{" + Gap + R"J("Id": )J" + std::to_string(Id) + "," + Gap + R"J("Name" :  "Zo\u00eb \"O'Brien\" )J" +
           std::to_string(Id) + R"J( \/ Ω",)J" + std::string(2000, ' ') + "\n\t\r\n  " +
           R"J("City": "Kraków\tnord",)J" + Gap + R"J("Active":true)J" + Gap +
           (Spoilt ? R"J(, "Birthday": "\u12"})J" : "}") + Gap;
  };
  constexpr int Clients = 8;
  const std::int64_t Before = OrmSample::CountRows(*Checker, "CUSTOMER");
  // Atomic because the client threads all count into it. It is compared once, after they have been
  // joined.
  std::atomic<int> Failed = 0;
  std::vector<std::thread> Threads;
  for (int T = 0; T < Clients; ++T)
    Threads.emplace_back([&, T] {
      Tavik::THttpClient Own;
      for (int Round = 0; Round < 3; ++Round) {
        // Gives every request its own key: client 0 takes 200 to 202, client 7 takes 221 to 223.
        // The 24 keys have no holes, which the reading loop below relies on.
        const int Id = 200 + T * 3 + Round;
        if (Send(Own, "POST", "Customer", Body(Id, false)).Status != 201) ++Failed;
        // The spoilt body uses a key 1000 higher. If it were stored it would still be found by the
        // query for keys from 200 on, and the count would be wrong.
        const TAnswer Spoilt = Send(Own, "POST", "Customer", Body(Id + 1000, true));
        if (Spoilt.Status != 400 || Spoilt.ErrorCode() != "InvalidPayload") ++Failed;
      }
    });
  for (std::thread& T : Threads) T.join();
  EXPECT_EQ(Failed, 0);
  // Three rounds of eight clients make 24 new rows, one for each good body.
  EXPECT_EQ(OrmSample::CountRows(*Checker, "CUSTOMER"), Before + 3 * Clients);
  // Read by SQL and not through the server, so a fault in writing cannot be cancelled out by a
  // matching fault in reading.
  auto Read = Checker->CreateStatement();
  Read->SetSqlText("SELECT ID, NAME, CITY FROM CUSTOMER WHERE ID >= 200 ORDER BY ID");
  const auto Rows = Read->ExecuteQuery();
  int Count = 0;
  for (; Rows->Next(); ++Count) {
    const std::int64_t Id = Rows->GetFieldValue(0).AsInt64();
    // The rows come in key order, so the n-th must have key 200 + n. A missing row stops the loop
    // at once, as every later comparison would be off by one.
    ASSERT_EQ(Id, 200 + Count);
    EXPECT_EQ(Rows->GetFieldValue(1).AsString(), "Zo\xC3\xAB \"O'Brien\" " + std::to_string(Id) + " / \xCE\xA9");
    EXPECT_EQ(Rows->GetFieldValue(2).AsString(), "Krak\xC3\xB3w\tnord");
  }
  EXPECT_EQ(Count, 3 * Clients);
}

// Writers on one row, each changing its own member, and writers adding to one list: every
// change is kept, none answered with a failure.
TEST_P(HttpWriteTest, ConcurrentWritersLoseNoUpdate) {
  // Must stay below 10: the birthday is made by putting the round after "2000-01-0", which gives a
  // valid day only for one digit.
  constexpr int Rounds = 8;
  // Four different members of one row. If a writer saved the whole customer from an older read, it
  // would put back a stale value of a member that another thread had just changed.
  const char* Members[] = {R"J("Name": "N%d")J", R"J("City": "C%d")J", R"J("Rating": %d)J",
                           R"J("Birthday": "2000-01-0%d")J"};
  std::atomic<int> Failed = 0;
  std::vector<std::thread> Threads;
  for (const char* Member : Members)
    Threads.emplace_back([&, Member] {
      // Each thread has a client of its own, so the requests really overlap and do not queue on
      // one connection.
      Tavik::THttpClient Own;
      for (int I = 1; I <= Rounds; ++I)
        if (Send(Own, "PATCH", "Customer(3)", "{" + Sys::Format(Member, I) + "}").Status != 200) ++Failed;
    });
  for (int T = 0; T < 3; ++T)
    Threads.emplace_back([&, T] {
      Tavik::THttpClient Own;
      for (int I = 0; I < Rounds; ++I) {
        // Separates the keys by thread: 100 to 107, 108 to 115 and 116 to 123. A conflict can
        // therefore come only from the server and not from a duplicate key.
        const std::string Body = R"J({"Id": )J" + std::to_string(100 + T * Rounds + I) + "}";
        if (Send(Own, "POST", "Customer(3)/Invoices", Body).Status != 201) ++Failed;
      }
    });
  for (std::thread& T : Threads) T.join();
  EXPECT_EQ(Failed, 0);
  // Each member was last written by its own thread in round 8, so whatever the order between the
  // threads, the final values are fixed.
  const nlohmann::ordered_json Carla = Send(Client, "GET", "Customer(3)").Json();
  EXPECT_EQ(Carla["Name"], "N8");
  EXPECT_EQ(Carla["City"], "C8");
  EXPECT_EQ(Carla["Rating"], 8.0);
  EXPECT_EQ(Carla["Birthday"], "2000-01-08");
  // All 24 added invoices must be there, and the customer had none before.
  EXPECT_EQ(Send(Client, "GET", "Customer(3)/Invoices/$count").Body, std::to_string(3 * Rounds));
}

// A date or date-time sent as a number is held to the years 1 to 9999, as its ISO text is:
// past them it is refused on every writing method before anything is stored, so that what
// a GET answers can always be sent back. Numbers inside them are stored as they are.
TEST_P(HttpWriteTest, DatesGivenAsNumbersStayInTheYearsTheirTextCanName) {
  // The dates and date-times the database holds, row by row.
  const auto Stored = [this] {
    // One text for both tables, such as "1=null;2=...;". Comparing it before and after a request
    // shows any stored, removed or altered date at once.
    std::string Text;
    for (const char* Sql :
         {"SELECT ID, BIRTHDAY FROM CUSTOMER ORDER BY ID", "SELECT ID, ISSUED FROM INVOICE ORDER BY ID"}) {
      auto Read = Checker->CreateStatement();
      Read->SetSqlText(Sql);
      const auto Rows = Read->ExecuteQuery();
      while (Rows->Next()) {
        const Sys::Variant Value = Rows->GetFieldValue(1);
        Text += Rows->GetFieldValue(0).AsString() + "=" + (Value.IsNull() ? "null" : Value.AsString()) + ";";
      }
    }
    return Text;
  };
  const Headers Update = WithJson({{"orvid-put-mode", "update"}});
  // A serial counts days, with the time as the fraction: 36526 is 2000-01-01, and whole days are
  // accepted from -693593 to 2958465. For negative serials the fraction's size still counts
  // forward within the day, so -693593.5 is noon of 0001-01-01 and valid, while -693594 is the day
  // before it. 2958465.9999999995 lies less than a millisecond before midnight and rounds into the
  // year 10000.
  const struct {
    const char* Why;
    const char* Method;
    const char* Path;
    Headers With;
    const char* Body;
    const char* Member;
    const char* Text;  // what the answer and a later GET say; nullptr: refused
  } Cases[] = {
      {"a day of the year -17", "POST", "Customer", JsonBody, R"J({"Id": 300, "Name": "n", "Birthday": -700000})J",
       "Birthday", nullptr},
      {"10000-01-01, refused as text too", "POST", "Customer", JsonBody,
       R"J({"Id": 300, "Name": "n", "Birthday": 2958466})J", "Birthday", nullptr},
      {"a serial that rounds onto 10000-01-01", "POST", "Customer", JsonBody,
       R"J({"Id": 300, "Name": "n", "Birthday": 2958465.9999999995})J", "Birthday", nullptr},
      {"the day before 0001-01-01", "POST", "Customer", JsonBody, R"J({"Id": 300, "Name": "n", "Birthday": -693594})J",
       "Birthday", nullptr},
      {"far past every year", "POST", "Customer", JsonBody, R"J({"Id": 300, "Name": "n", "Birthday": 1e308})J",
       "Birthday", nullptr},
      {"a date-time millions of years back", "POST", "Invoice", JsonBody,
       R"J({"Id": 600001, "Issued": -1e9, "Total": 1})J", "Issued", nullptr},
      {"a replacement", "PUT", "Customer(1)", Update,
       R"J({"Id": 1, "Name": "Ana", "Active": true, "Rating": 1, "Birthday": -700000})J", "Birthday", nullptr},
      {"an upsert of a new entity", "PUT", "Customer(300)", JsonBody, R"J({"Name": "n", "Birthday": 2958466})J",
       "Birthday", nullptr},
      {"a PATCH", "PATCH", "Customer(1)", JsonBody, R"J({"Birthday": -1e9})J", "Birthday", nullptr},
      {"a PATCH of a date-time", "PATCH", "Invoice(10)", JsonBody, R"J({"Issued": 1e308})J", "Issued", nullptr},
      {"0001-01-01", "POST", "Customer", JsonBody, R"J({"Id": 301, "Name": "n", "Birthday": -693593})J", "Birthday",
       "0001-01-01"},
      {"9999-12-31", "POST", "Customer", JsonBody, R"J({"Id": 302, "Name": "n", "Birthday": 2958465})J", "Birthday",
       "9999-12-31"},
      {"a date by PATCH", "PATCH", "Customer(2)", JsonBody, R"J({"Birthday": 36526})J", "Birthday", "2000-01-01"},
      {"noon of the last day", "POST", "Invoice", JsonBody, R"J({"Id": 600002, "Issued": 2958465.5, "Total": 1})J",
       "Issued", "9999-12-31T12:00:00.000"},
      {"noon of the first day", "PATCH", "Invoice(10)", JsonBody, R"J({"Issued": -693593.5})J", "Issued",
       "0001-01-01T12:00:00.000"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Why);
    // Taken anew for each case, because the accepted ones change the database that the following
    // cases start from.
    const std::string Before = Stored();
    const TAnswer Answer = Send(Client, C.Method, C.Path, C.Body, C.With);
    if (C.Text == nullptr) {
      ASSERT_EQ(Answer.Status, 400) << Answer.Body;
      EXPECT_EQ(Answer.ErrorCode(), "InvalidPayload");
      // The message states the permitted range, so a client that sent a number learns what was
      // wrong with it.
      EXPECT_THAT(Answer.ErrorMessage(), testing::HasSubstr("is not a valid date-time serial (years 1 to 9999)"));
      EXPECT_EQ(Stored(), Before);
      continue;
    }
    // The accepted cases mix creates and changes, so both 201 and 200 must pass here.
    ASSERT_LT(Answer.Status, 300) << Answer.Body;
    EXPECT_EQ(Answer.Json()[C.Member], C.Text);
    const std::string Location = Answer.Headers.Get("location");
    // A create answers where the new entity lives. The PATCH cases give no location, and there the
    // address of the request is the entity's own.
    const std::string Url = Location.empty() ? Loopback.Url(std::string("/api/") + C.Path) : Location;
    const TAnswer Read = RestHost::Send(Client, Url);
    EXPECT_EQ(Read.Json()[C.Member], C.Text);
    // Sends the answer of the GET back unchanged as a full replacement. The first and last
    // permitted days must be accepted as text just as they were as numbers.
    EXPECT_EQ(RestHost::Send(Client, Url, "PUT", Update, Read.Body).Status, 200) << Read.Body;
  }
}

INSTANTIATE_TEST_SUITE_P(Backends, HttpWriteTest, testing::Values(TBackend::SQLite, TBackend::PostgreSQL),
                         QuerySample::BackendName);

}  // namespace

// ---- SQLite's own contention, over real sockets ----

namespace {

// The sample database in a file with some thousand customers, each with invoices that
// nothing indexes by customer, so that the customer list with its invoices is a read of
// seconds; served through a pool of four by a host of twelve workers. The pool's
// connections take the settings of the test.
class SQLiteContentionTest : public testing::Test {
 protected:
  // 1,200 customers with ten invoices each, 12,000 invoices in all. The size makes the expanding
  // read slow enough for the writers to finish inside it, so a smaller one could undo the timing
  // of the test.
  static constexpr int Customers = 1200, InvoicesPerCustomer = 10;

  // Only the data is prepared here. Serving is left to Start, because each test chooses the
  // settings of the pool's connections.
  void SetUp() override {
    FFile = testing::TempDir() + "rest-contention-" + std::to_string(::getpid()) + ".sqlite";
    QuerySample::RemoveSQLiteFile(FFile);
    Checker = Open({});
    QuerySample::CreateTables(*Checker, TBackend::SQLite);
    QuerySample::Seed(*Checker);
    // Counts from 100 to 1299 inside SQLite, which is one statement instead of 1,200. Starting at
    // 100 keeps clear of the keys of the seeded rows.
    QuerySample::Exec(*Checker,
                      "WITH RECURSIVE N(I) AS (SELECT 100 UNION ALL SELECT I + 1 FROM N WHERE I < " +
                          std::to_string(99 + Customers) +
                          ") INSERT INTO CUSTOMER (ID, NAME, ACTIVE, RATING) SELECT I, 'n' || I, 1, 1.5 FROM N");
    // The keys run from 100 to 12099, and 100 + I % 1200 deals them out in turn: every customer
    // from 100 to 1299 gets exactly ten.
    QuerySample::Exec(*Checker, "WITH RECURSIVE N(I) AS (SELECT 100 UNION ALL SELECT I + 1 FROM N WHERE I < " +
                                    std::to_string(99 + Customers * InvoicesPerCustomer) +
                                    ") INSERT INTO INVOICE (ID, CUSTOMER_ID, TOTAL, SERIAL) SELECT I, 100 + I % " +
                                    std::to_string(Customers) + ", I, I FROM N");
  }
  // Stopping the host first ends its use of the file before Checker closes and the file is
  // removed.
  void TearDown() override {
    Loopback.Host.Stop();
    Checker.reset();
    QuerySample::RemoveSQLiteFile(FFile);
  }

  // Must be called before the first Send. The settings are captured by value, since the pool may
  // open a connection after this function has returned.
  void Start(const Corvane::TSQLiteSettings& Settings) {
    auto Pool = std::make_shared<Orvid::TDBConnectionPool>(4, [this, Settings] { return Open(Settings); });
    Loopback.Host.SetThreadPoolSize(12);
    Loopback.Host.Dispatcher().AddModule(std::make_unique<Orvid::TOrvidServerModule>("/api", Pool, &Q.Model));
    Loopback.Start();
  }

  // Opens the SQLite file with the given settings and connects at once. Checker and the lock
  // holder use the defaults through {}, apart from the settings under test.
  std::shared_ptr<Corvane::IDBConnection> Open(const Corvane::TSQLiteSettings& Settings) {
    auto C = std::make_shared<Corvane::TSQLiteConnection>(FFile, Settings);
    C->Connect();
    return C;
  }

  TAnswer Send(Tavik::THttpClient& Client, const std::string& Method, const std::string& Path,
               const std::string& Body = {}) {
    return RestHost::Send(Client, Loopback.Url("/api/" + Path), Method, JsonBody, Body);
  }

  QuerySample::TQueryModel Q;
  Tavik::Testing::TLoopbackHost Loopback;
  std::shared_ptr<Corvane::IDBConnection> Checker;  // made the file; reads what the server wrote

 private:
  std::string FFile;
};

// Writers that come while a long read runs are served before it ends (no writer waits for
// a reader), none with a server error, and every write is stored.
TEST_F(SQLiteContentionTest, ALongReadHoldsUpNoWriter) {
  Start({});
  using TClock = std::chrono::steady_clock;
  // Atomic because the writers look at it while the reader clears it. Read and ReadEnd are plain,
  // and may be used by the main thread only after Reader has been joined.
  std::atomic<bool> Reading = true;
  TAnswer Read;
  TClock::time_point ReadEnd;
  std::thread Reader([&] {
    Tavik::THttpClient Own;
    Read = Send(Own, "GET", "Customer?$expand=Invoices");
    // The time is taken before the flag is cleared, so a write that still sees Reading as true is
    // counted as one during the read.
    ReadEnd = TClock::now();
    Reading = false;
  });
  // Gives the read a head start, so that the writers meet one already running. If the read were
  // over by then, the comparison of the end times would fail.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  constexpr int Writers = 8, Rounds = 4;
  std::atomic<int> Failed = 0, WrittenDuringTheRead = 0;
  std::vector<std::thread> Threads;
  for (int W = 0; W < Writers; ++W)
    Threads.emplace_back([&, W] {
      Tavik::THttpClient Own;
      for (int I = 0; I < Rounds; ++I) {
        // The keys run from 5000 to 5031, beyond the 1299 of the prepared customers and different
        // for each writer and round.
        const std::string Body = R"J({"Id": )J" + std::to_string(5000 + W * Rounds + I) + R"J(, "Name": "W"})J";
        const TAnswer Written = Send(Own, "POST", "Customer", Body);
        if (Written.Status != 201) {
          ++Failed;
          // Reports the answer itself from within the thread; the count in Failed alone would not
          // tell a refusal from a server error.
          ADD_FAILURE() << Written.Status << " " << Written.Body.substr(0, 200);
        } else if (Reading) {
          ++WrittenDuringTheRead;
        }
      }
    });
  for (std::thread& T : Threads) T.join();
  // Taken after the writers and before waiting for the reader. Joining the reader first would put
  // this time after ReadEnd in every run.
  const TClock::time_point WritesEnd = TClock::now();
  Reader.join();
  EXPECT_EQ(Failed, 0);
  EXPECT_EQ(Read.Status, 200) << Read.Body.substr(0, 200);
  EXPECT_LT(WritesEnd, ReadEnd) << "the writers waited for the read";
  // All 32 writes must be answered while the read is still going on, not only the first few.
  EXPECT_EQ(WrittenDuringTheRead, Writers * Rounds);
  // Six seeded customers, the 1,200 prepared ones and the 32 written make 1,238.
  EXPECT_EQ(OrmSample::CountRows(*Checker, "CUSTOMER"), 6 + Customers + Writers * Rounds);
}

// A writer that cannot have its turn within the write wait, because another writer of the
// process holds the file, is told to come back later, without SQLite's words, and nothing
// of it is stored; once the file is free again it is served.
TEST_F(SQLiteContentionTest, AWriterPastTheWriteWaitIsToldToComeBack) {
  // A short wait of 200 milliseconds, so that the refusal comes quickly while the other writer
  // keeps the file.
  Start({.WriteWaitMs = 200});
  // A connection outside the pool, so the server's four remain free and the only thing the request
  // can wait for is the file.
  auto Holder = Open({});
  auto Held = Holder->BeginTransaction();
  // The UPDATE is what makes the transaction a writer. It keeps the write lock until the commit
  // below.
  QuerySample::Exec(*Holder, "UPDATE COUNTRY SET NAME = 'held' WHERE ID = 1");
  Tavik::THttpClient Client;
  const TAnswer Refused = Send(Client, "POST", "Customer", R"J({"Id": 9000, "Name": "Late"})J");
  EXPECT_EQ(Refused.Status, 503) << Refused.Body.substr(0, 300);
  // The 503 says that the state is temporary, and the retry-after header tells the client when to
  // try again.
  EXPECT_FALSE(Refused.Headers.Get("retry-after").empty());
  EXPECT_EQ(Refused.Body.find("writers"), std::string::npos) << "the driver's text stays in the server";
  // Frees the file. Without this the last request would run into the same wait and be refused
  // again.
  Held->Commit();
  EXPECT_EQ(OrmSample::CountRows(*Checker, "CUSTOMER"), 6 + Customers) << "nothing stored";
  // The very same body succeeds now. Had the refused attempt left its row, key 9000 would be taken
  // and the answer would be 409.
  EXPECT_EQ(Send(Client, "POST", "Customer", R"J({"Id": 9000, "Name": "Late"})J").Status, 201);
}

}  // namespace
