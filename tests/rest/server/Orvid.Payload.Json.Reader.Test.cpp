// The JSON payload readers on the sample model, with links resolved by an object manager
// on a real SQLite database: bodies read into entities that are then saved, operation
// parameters, error bodies, and hostile bodies, every one of which must end in a client
// error (400) with nothing leaked.
#include "rest/server/Orvid.Payload.Json.Reader.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/Sys.Guid.h"
#include "rest/server/Orvid.Module.Exceptions.h"
#include "rest/server/Orvid.Payload.Json.Factory.h"
#include "rest/server/Orvid.Service.Internal.h"
#include "rest/server/PayloadSample.h"

namespace {

using namespace Orvid;
using namespace PayloadSample;

// A function-local static: built on first use and shared by all tests here, while each body gets a
// reader of its own.
TOrvidPayloadJsonFactory& Factory() {
  static TOrvidPayloadJsonFactory Instance(PayloadSample::Model(), "http://localhost/shop");
  return Instance;
}

// A database with one country and two customers, and an object manager over it.
class JsonPayloadReaderTest : public testing::Test {
 protected:
  // Runs before each test. The order matters, since the manager works on the connection and the
  // solver keeps a reference to the manager.
  void SetUp() override {
    Connection = OpenSampleDatabase(TBackend::SQLite);
    // The country goes in first, because Ann's row refers to it by COUNTRY_ID.
    Exec(*Connection, "INSERT INTO COUNTRIES (ID, NAME) VALUES (1, 'Norway')");
    Exec(*Connection, "INSERT INTO CUSTOMERS (ID, KIND, NAME, COUNTRY_ID) VALUES (1, 'C', 'Ann', 1)");
    // KIND 'V' marks a VIP customer, which has a discount; this one has no country, so the column
    // is left out and stays null.
    Exec(*Connection, "INSERT INTO CUSTOMERS (ID, KIND, NAME, DISCOUNT) VALUES (2, 'V', 'Bob', 0.5)");
    Manager = std::make_unique<Corvane::TObjectManager>(Connection, PayloadSample::Explorer());
    Solver = std::make_shared<TManagerSolver>(*Manager);
  }

  // What the request handler does at the end of a request: every object read that the
  // object manager does not hold is freed.
  void TearDown() override { FreeManaged(); }

  // Also called between the cases of the table tests, so that each case starts with an empty set.
  void FreeManaged() {
    // Saved objects and those loaded through the manager are the manager's to delete; freeing them
    // here would delete them twice. The null check covers a SetUp that failed before the manager
    // was made.
    for (Sys::TObject* Obj : Managed)
      if (Manager == nullptr || !Manager->OwnsEntity(Obj)) delete Obj;
    // The set still holds pointers to the objects just deleted, so without this the next call, at
    // the latest in TearDown, would touch them again.
    Managed.Clear();
  }

  // Renders a result as text, with commas between fields and semicolons between rows: two items
  // with quantities 1.5 and null come out as "1,1.5;2,". This checks what the database holds,
  // independently of the objects in memory.
  std::string Query(const std::string& SQL) {
    auto Statement = Connection->CreateStatement();
    Statement->SetSqlText(SQL);
    const auto Rows = Statement->ExecuteQuery();
    std::string Result;
    while (Rows->Next()) {
      if (!Result.empty()) Result += ';';
      for (int I = 0; I < Rows->FieldCount(); ++I) Result += (I > 0 ? "," : "") + Sys::VarToStr(Rows->GetFieldValue(I));
    }
    return Result;
  }

  // Reads one body into a new entity. The reader records what it makes in Managed, so the caller
  // must not delete the result, and objects made before an exception can still be found and freed.
  // By default unknown members are errors.
  Sys::TObject* Create(std::string_view Body, std::string_view TypeName,
                       Trelk::TUnknownMemberHandling Unknown = Trelk::TUnknownMemberHandling::Error) {
    Sys::TStringStream Stream(Body);
    const auto Reader = Factory().CreateEntityReader(Stream, Solver, &Managed);
    Reader->SetUnknownMemberHandling(Unknown);
    return Reader->CreateEntity(Type(TypeName));
  }

  // The counterpart of Create for the parameters of an action. Entities among the values belong to
  // Managed too, so the returned parameters hold only borrowed pointers to them.
  TOrvidActionParams ReadParams(std::string_view Body, std::string_view ActionName,
                                Trelk::TUnknownMemberHandling Unknown = Trelk::TUnknownMemberHandling::Error) {
    Sys::TStringStream Stream(Body);
    const auto Reader = Factory().CreateParamsReader(Stream, Solver, &Managed);
    Reader->SetUnknownMemberHandling(Unknown);
    TOrvidActionParams Params;
    Reader->ReadParams(PayloadSample::Action(ActionName), Params);
    return Params;
  }

  // Members are destroyed from the last to the first, so the solver goes before the manager it
  // refers to, and the manager before its connection. TearDown runs earlier still, while the
  // manager can answer OwnsEntity.
  std::shared_ptr<Corvane::IDBConnection> Connection;
  std::unique_ptr<Corvane::TObjectManager> Manager;
  std::shared_ptr<TManagerSolver> Solver;
  TManagedObjects Managed;
};

TEST_F(JsonPayloadReaderTest, CreatedEntityIsSavedWithItsLinksAndItems) {
  Sys::TObject* Created = Create(R"_({
    "@orvid.type": "Orvid.Default.OnlineOrder",
    "Number": "A-7",
    "Status": "Paid",
    "Attachment": "AAH/",
    "Url": "http://shop/7",
    "Customer@orvid.ref": "Customer(2)",
    "Items": [{"Position": 1, "Quantity": 1.5}, {"Position": 2}]
  })_",
                                 "ShopOrder");
  auto* Order = dynamic_cast<TOnlineOrder*>(Created);
  ASSERT_NE(Order, nullptr) << "the type annotation names a type derived from the expected one";
  // Comparing pointers shows that the link led to the manager's own instance and not to a copy
  // with the same key.
  EXPECT_EQ(Order->FCustomer.FValue, Manager->Find<TCustomer>(2)) << "the link resolved to the managed customer";
  EXPECT_EQ(Solver->Calls, 1);
  EXPECT_EQ(Managed.Count(), 1) << "the items belong to the order's list";
  EXPECT_TRUE(Managed.Contains(Order));

  // From here on the manager owns the order, and FreeManaged leaves it alone.
  Manager->Save(Order);
  // The Base64 text "AAH/" stands for the three bytes 00 01 FF. The status is sent by its name,
  // "Paid", but stored as the code "P".
  EXPECT_EQ(Query("SELECT NUMBER, STATUS, CUSTOMER_ID, hex(ATTACHMENT) FROM ORDERS"), "A-7,P,2,0001FF");
  EXPECT_EQ(Query("SELECT URL FROM ONLINE_ORDERS"), "http://shop/7");
  // The second item gives no quantity, which is stored as null and shows as nothing after the
  // comma.
  EXPECT_EQ(Query("SELECT \"POSITION\", QUANTITY FROM ORDER_ITEMS ORDER BY 1"), "1,1.5;2,");
}

// Members in the body overwrite those of the loaded entity, matched in any case ("name" sets
// Name), and members left out keep their values, so COUNTRY_ID is still 1. The type annotation
// names a derived class, but an existing object cannot change its class, and KIND stays 'C'.
TEST_F(JsonPayloadReaderTest, ReadEntityChangesALoadedEntity) {
  auto* Ann = Manager->Find<TCustomer>(1);
  Sys::TStringStream Stream(R"_({"@orvid.type": "Orvid.Default.VipCustomer", "name": "Anna", "Email": "a@b.no"})_");
  Factory().CreateEntityReader(Stream, Solver, &Managed)->ReadEntity(Ann);
  EXPECT_EQ(Ann->ClassType(), ClassOf<TCustomer>()) << "the entity keeps its class";
  // The target belonged to the manager before the read, so the reader must not record it as
  // something it made.
  EXPECT_EQ(Managed.Count(), 0);
  // Ann is already managed, so the changes are written by a flush and need no Save.
  Manager->Flush();
  EXPECT_EQ(Query("SELECT KIND, NAME, EMAIL, COUNTRY_ID FROM CUSTOMERS WHERE ID = 1"), "C,Anna,a@b.no,1");
}

TEST_F(JsonPayloadReaderTest, NestedEntitiesAreManagedObjectsToo) {
  auto* Order = static_cast<TShopOrder*>(
      Create(R"_({"Number": "B-1", "Status": "Open", "Customer": {"Name": "Cid", "Country@orvid.ref": "Country(1)"}})_",
             "ShopOrder"));
  TCustomer* Cid = Order->FCustomer.FValue;
  ASSERT_NE(Cid, nullptr);
  // The order and its inline customer. The linked country is not counted, since it was found by
  // the manager and not made by the reader.
  EXPECT_EQ(Managed.Count(), 2);
  EXPECT_TRUE(Managed.Contains(Cid)) << "an inline association is nobody's until saved";
  Manager->Save(Order);  // the customer by cascade
  EXPECT_EQ(Query("SELECT C.NAME, C.COUNTRY_ID FROM ORDERS O JOIN CUSTOMERS C ON C.ID = O.CUSTOMER_ID"), "Cid,1");
  // The cascade handed the customer to the manager, so FreeManaged will skip it although it is
  // still in the set.
  EXPECT_TRUE(Manager->OwnsEntity(Cid));
}

// Every body a client can get wrong, through CreateEntity and ReadEntity: a 400, objects
// made before the failure in the managed-object set (TearDown frees them; the leak checker
// watches), the database untouched.
TEST_F(JsonPayloadReaderTest, HostileEntityBodiesAreClientErrors) {
  // 300 nested arrays, placed under an annotation that is skipped, so the depth limit must hold
  // for skipped values as well.
  const std::string Deep = std::string(300, '[') + std::string(300, ']');
  // 400 digits exceed even the range of a double, which ends near 1.8e308, so neither an integer
  // nor a floating-point conversion can hold the number.
  const std::string LongNumber = std::string(400, '9');
  std::string NestedCustomers = "{}";  // each step: a customer, its country, the country's list
  // Each round wraps the text in two objects and an array, three levels; 90 rounds around the
  // innermost object make 271. Unlike the arrays above, these levels all build entities, so many
  // objects exist when the read fails.
  for (int I = 0; I < 90; ++I) NestedCustomers = R"_({"Country": {"Customers": [)_" + NestedCustomers + "]}}";
  // Message is searched for as a substring, and an empty one is found in any text, so those rows
  // check only the class and the status.
  const struct {
    const char* Why;
    std::string Body;
    const char* Type;
    const char* Message;  // a part of the message; "" for any
  } Cases[] = {
      {"empty body", "", "Customer", ""},
      {"one byte", "{", "Customer", ""},
      {"truncated after a member", R"_({"Name": "Ann")_", "Customer", ""},
      {"truncated inside a string", R"_({"Name": "An)_", "Customer", ""},
      {"truncated inside a nested list", R"_({"Number": "A", "Items": [{"Position": 1})_", "ShopOrder", ""},
      {"an array", "[1, 2]", "Customer", "must be a JSON object"},
      {"a string", R"_("Ann")_", "Customer", "must be a JSON object"},
      {"null", "null", "Customer", "must be a JSON object"},
      {"a second value after the object", R"_({"Name": "Ann"} {})_", "Customer", "Multiple root values"},
      {"a trailing comma", R"_({"Name": "Ann",})_", "Customer", ""},
      {"a missing colon", R"_({"Name" "Ann"})_", "Customer", "Colon expected"},
      {"nesting past the reader's limit, skipped", R"_({"Country@skip": )_" + Deep + "}", "Customer", "Maximum level"},
      {"entities nested past the reader's limit", NestedCustomers, "Customer", "Maximum level"},
      {"an unknown member", R"_({"Nickname": "A"})_", "Customer", "Member \"Nickname\" not found"},
      {"a member twice", R"_({"Name": "A", "Name": "B"})_", "Customer", "Member \"Name\" is given more than once"},
      {"a member twice, in other case", R"_({"Name": "A", "name": "B"})_", "Customer", "is given more than once"},
      {"an association as link and inline", R"_({"Country@orvid.ref": "Country(1)", "Country": null})_", "Customer",
       "is given more than once"},
      {"a member twice in a nested entity", R"_({"Items": [{"Position": 1, "Position": 2}]})_", "ShopOrder",
       "is given more than once"},
      {"Int32 from text", R"_({"Id": "x"})_", "Customer", ""},
      {"Int32 from a fraction", R"_({"Id": 1.5})_", "Customer", ""},
      {"Int32 out of range", R"_({"Id": 3000000000})_", "Customer", ""},
      {"Int32 from a huge number", R"_({"Id": )_" + LongNumber + "}", "Customer", ""},
      {"Int32 from an object", R"_({"Id": {}})_", "Customer", ""},
      {"String from an object", R"_({"Name": {"a": 1}})_", "Customer", ""},
      {"String from an array", R"_({"Name": ["A"]})_", "Customer", ""},
      {"nullable String from an array", R"_({"Email": []})_", "Customer", ""},
      {"Double from text", R"_({"Discount": "much"})_", "VipCustomer", ""},
      {"Double beyond its range", R"_({"Discount": 1e999})_", "VipCustomer", ""},
      {"nullable Double from Boolean", R"_({"Items": [{"Quantity": true}]})_", "ShopOrder", ""},
      {"enumeration from an unknown name", R"_({"Status": "Lost"})_", "ShopOrder", ""},
      {"enumeration from an object", R"_({"Status": {}})_", "ShopOrder", ""},
      {"Binary from a Boolean", R"_({"Attachment": true})_", "ShopOrder", ""},
      {"Guid from text", R"_({"Items": [{"Id": "not-a-guid"}]})_", "ShopOrder", ""},
      {"a list from text", R"_({"Items": "none"})_", "ShopOrder", ""},
      {"a list from an object", R"_({"Items": {"Position": 1}})_", "ShopOrder", ""},
      {"a link that is no string", R"_({"Country@orvid.ref": 1})_", "Customer", "Invalid link"},
      {"a link to an unknown set", R"_({"Country@orvid.ref": "Planet(1)"})_", "Customer", "Could not find entity set"},
      {"a link with a bad key literal", R"_({"Country@orvid.ref": "Country('x')"})_", "Customer", "Invalid key"},
      {"a link to a set of another type", R"_({"Country@orvid.ref": "Customer(1)"})_", "Customer", ""},
      {"a type annotation of another type", R"_({"@orvid.type": "Orvid.Default.Country"})_", "Customer", ""},
      {"an unknown instance reference", R"_({"Country": {"$ref": "9"}})_", "Customer", ""},
      {"malformed UTF-8 in a value", "{\"Name\": \"\xC3\x28\"}", "Customer", "not well-formed UTF-8"},
      {"malformed UTF-8 in a name", "{\"N\xFFme\": \"A\"}", "Customer", "not well-formed UTF-8"},
      {"an overlong form", "{\"Name\": \"\xC0\xAF\"}", "Customer", "not well-formed UTF-8"},
      {"an encoded surrogate", "{\"Name\": \"\xED\xA0\x80\"}", "Customer", "not well-formed UTF-8"},
      {"a sequence cut off by the end", "{\"Name\": \"A\"} \xE2\x82", "Customer", "not well-formed UTF-8"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Why);
    // Only the HTTP exception is caught. A conversion or parser error that reached this point
    // untranslated would leave the loop and fail the test.
    try {
      (void)Create(C.Body, C.Type);
      // Records the failure without throwing, so the remaining cases still run.
      ADD_FAILURE() << "read without error";
    } catch (const EOrvidHttpException& E) {
      EXPECT_EQ(E.StatusCode(), 400) << E.Message();
      EXPECT_NE(E.Message().find(C.Message), std::string::npos) << E.Message();
    }
    // Frees what the failed read had made before the next body comes.
    FreeManaged();
  }
  // The same through ReadEntity, whose target keeps what it read before the failure.
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Why);
    // Reading into an entity keeps its class: a type annotation is not followed there.
    if (std::string_view(C.Type) != "Customer" || std::string_view(C.Why).starts_with("a type annotation")) continue;
    // May live on the stack only because ReadEntity does not add its target to Managed; otherwise
    // FreeManaged would delete a local variable. Objects nested in the body are still made by the
    // reader and are freed below.
    TCustomer Target;
    Sys::TStringStream Stream(C.Body);
    EXPECT_THROW(Factory().CreateEntityReader(Stream, Solver, &Managed)->ReadEntity(&Target), EOrvidHttpException);
    FreeManaged();
  }
  // Still the two rows from SetUp: reading alone, failed or not, writes nothing.
  EXPECT_EQ(Query("SELECT COUNT(*) FROM CUSTOMERS"), "2");
}

// The counterpart to the hostile bodies: unusual input that must be accepted, with the exact text
// that has to arrive in the entity.
TEST_F(JsonPayloadReaderTest, BodiesThatAreReadAsTheyCome) {
  // An unknown member is skipped when the handling says so.
  auto* Ann = static_cast<TCustomer*>(
      Create(R"_({"Nickname": {"deep": [1, 2]}, "Name": "Ann"})_", "Customer", Trelk::TUnknownMemberHandling::Ignore));
  EXPECT_EQ(Ann->FName, "Ann");

  // Multi-byte characters across the reader's blocks, and a long string.
  const std::string Long = std::string(Trelk::TJsonStreamReader::BlockSize - 11, 'a') + "\xE2\x82\xAC\xF0\x9F\x98\x80" +
                           std::string(100000, 'b');
  // The text before the value is 10 bytes long, so with BlockSize - 11 letters the first BlockSize
  // - 1 bytes are plain ASCII. The three-byte euro sign then has its first byte at the end of one
  // block and the other two in the next, which fails if each block is checked or decoded by
  // itself.
  auto* Long1 = static_cast<TCustomer*>(Create("{\"Name\": \"" + Long + "\"}", "Customer"));
  EXPECT_EQ(Long1->FName, Long);

  // UTF-16 bodies are JSON too, and are not held to UTF-8.
  const std::u16string Text = u"{\"Name\": \"\u00C5se\"}";
  std::string Utf16;
  // Writes each unit low byte first, so "{" becomes 7B 00. No byte order mark is put in front, and
  // the reader has to recognize the encoding from the bytes.
  for (const char16_t Unit : Text) {
    Utf16 += static_cast<char>(Unit & 0xFF);
    Utf16 += static_cast<char>(Unit >> 8);
  }
  auto* Ase = static_cast<TCustomer*>(Create(Utf16, "Customer"));
  // The text arrives as UTF-8 whatever the body's encoding was: U+00C5 becomes the two bytes C3
  // 85.
  EXPECT_EQ(Ase->FName, "\xC3\x85se");

  // A number where a string is read gives its text, as the JSON reader reads it.
  auto* Number = static_cast<TCustomer*>(Create(R"_({"Name": 42})_", "Customer"));
  EXPECT_EQ(Number->FName, "42");
}

TEST_F(JsonPayloadReaderTest, WithoutAManagedSetAFailedCreateFreesWhatItMade) {
  // The order and its inline customer are made before the unknown member fails the read;
  // the leak checker would report them if they stayed.
  Sys::TStringStream Stream(R"_({"Number": "C", "Customer": {"Name": "Dag"}, "Nope": 1})_");
  // Without a set to record them in, the objects made so far are known only to the reader, so it
  // has to free them itself when the read fails.
  const auto Reader = Factory().CreateEntityReader(Stream, Solver, nullptr);
  EXPECT_THROW((void)Reader->CreateEntity(Type("ShopOrder")), EOrvidHttpInvalidPayload);

  Sys::TStringStream Good(R"_({"Name": "Eva"})_");
  // The smart pointer takes the result because no managed set does. The solver can be null here,
  // since the body contains no link to resolve.
  std::unique_ptr<Sys::TObject> Eva(
      Factory().CreateEntityReader(Good, nullptr, nullptr)->CreateEntity(Type("Customer")));
  EXPECT_EQ(static_cast<TCustomer*>(Eva.get())->FName, "Eva") << "the caller owns the entity read";
}

// A failing solver is the server's trouble, not the client's: its error keeps its class.
TEST_F(JsonPayloadReaderTest, SolverErrorsKeepTheirStatus) {
  // A solver whose failure is chosen by each part of the test through Raise.
  class TFailingSolver final : public IJsonReferenceSolver {
   public:
    std::function<void()> Raise;
    Sys::TObject* SolveReference(const std::string&, const Corvane::TRttiOptimization&, std::int32_t) override {
      Raise();
      // Reached only if Raise returns, which neither of the functions set below does.
      return nullptr;
    }
    // Present because the interface asks for it; the body has no blob to resolve.
    Sys::TBytes SolveBlob(const std::string&, const Corvane::TRttiOptimization&) override { return {}; }
  };
  const auto Failing = std::make_shared<TFailingSolver>();
  Sys::TStringStream Body(R"_({"Name": "Ann", "Country@orvid.ref": "Country(1)"})_");
  // A wrong value in the body ends in a 400, but a conversion error raised while resolving a link
  // says nothing about the body, so it must come out with its own class.
  Failing->Raise = [] { throw Sys::EConvertError("database value"); };
  EXPECT_THROW((void)Factory().CreateEntityReader(Body, Failing, &Managed)->CreateEntity(Type("Customer")),
               Sys::EConvertError);
  // The first read has consumed the stream; without going back to the start, the second reader
  // would not see the body from its beginning and might never reach the solver.
  Body.SetPosition(0);
  Failing->Raise = [] { throw EOrvidHttpEntityNotFound(); };
  try {
    (void)Factory().CreateEntityReader(Body, Failing, &Managed)->CreateEntity(Type("Customer"));
    ADD_FAILURE() << "no error";
  } catch (const EOrvidHttpException& E) {
    // The status of the solver's exception survives and is not flattened to the 400 used for bad
    // bodies.
    EXPECT_EQ(E.StatusCode(), 404);
  }
}

TEST_F(JsonPayloadReaderTest, ParametersAreFoundByName) {
  const auto Int = [](const TOrvidActionParams& P, const char* Name) {
    return P.GetValue(Name).AsType<std::int32_t>();
  };

  // The names come back in lower case and not in the order of the body, which has B before a. The
  // unknown member X is skipped although ReadParams asks for errors by default.
  TOrvidActionParams Add = ReadParams(R"_({"B": 1, "X": 2, "a": 3})_", "Add");
  EXPECT_EQ(Add.ParamNames(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(Int(Add, "A"), 3);
  EXPECT_EQ(Int(Add, "B"), 1);

  // For this action the member "value" stands in for the parameter N, beside N's own name in
  // either case.
  for (const char* Body : {R"_({"value": 5})_", R"_({"N": 5})_", R"_({"n": 5})_"}) {
    SCOPED_TRACE(Body);
    EXPECT_EQ(Int(ReadParams(Body, "Twice"), "N"), 5);
  }
  EXPECT_TRUE(ReadParams(R"_({"Value": 5})_", "Twice").ParamNames().empty()) << "the fallback needs the exact name";
  EXPECT_TRUE(ReadParams("", "Add").ParamNames().empty()) << "an empty body sets nothing";
  EXPECT_TRUE(ReadParams(R"_({"Id": 5})_", "FindCustomer").ParamNames().empty()) << "bound from the URL, skipped here";

  // One entity parameter: the whole body is the entity, even with a member of its name.
  const TOrvidActionParams Rename =
      ReadParams(R"_({"Customer": {"Name": "X"}, "Name": "Ann", "Country@orvid.ref": "Country(1)"})_", "Rename",
                 Trelk::TUnknownMemberHandling::Ignore);
  // The outer Name "Ann" wins over the "X" in the nested object, which shows that the member
  // "Customer" was not taken as the parameter. It counts as an unknown member of the entity, and
  // so this body needs the Ignore handling.
  auto* Customer = dynamic_cast<TCustomer*>(Rename.GetValue("Customer").AsObject());
  ASSERT_NE(Customer, nullptr);
  EXPECT_EQ(Customer->FName, "Ann");
  EXPECT_EQ(Customer->FCountry, Manager->Find<TCountry>(1));
  // The parameters do not own the entity; it is freed with the managed objects unless it is saved.
  EXPECT_TRUE(Managed.Contains(Customer));

  const TOrvidActionParams All = ReadParams(R"_({"Factor": 2.5, "At": "2024-02-29T13:14:15.250", "Key":
      "0a1b2c3d-0000-4000-8000-00000000000f", "Exact": true, "Big": 9007199254740993, "Data": "AQID",
      "Status": "Shipped"})_",
                                            "Scale");
  EXPECT_EQ(All.GetValue("Factor").AsType<double>(), 2.5);
  // Formatted back to text down to the milliseconds, which shows that the leap day and the
  // fraction .250 survive and avoids comparing floating-point dates directly.
  EXPECT_EQ(Sys::FormatDateTime("yyyy-mm-dd hh:nn:ss.zzz", All.GetValue("At").AsType<Sys::TDateTime>()),
            "2024-02-29 13:14:15.250");
  // The body gives the GUID in lower case without braces; ToString writes it in upper case with
  // them.
  EXPECT_EQ(All.GetValue("Key").AsType<Sys::TGUID>().ToString(), "{0A1B2C3D-0000-4000-8000-00000000000F}");
  EXPECT_TRUE(All.GetValue("Exact").AsType<bool>());
  // 9007199254740993 is 2^53 + 1, the first integer a double cannot hold. Read by way of a double
  // it would come out as ...992.
  EXPECT_EQ(All.GetValue("Big").AsType<std::int64_t>(), 9007199254740993);
  // "AQID" is Base64 for the bytes 1, 2, 3.
  EXPECT_EQ(All.GetValue("Data").AsType<Sys::TBytes>(), (Sys::TBytes{1, 2, 3}));
  EXPECT_EQ(All.GetValue("Status").AsType<TOrderStatus>(), TOrderStatus::Shipped);
}

// Checks the status alone, not the texts. Two rows give one parameter twice under different
// spellings, as "A" and "a" or as "value" and "N", so duplicates must be found after the names are
// matched to a parameter.
TEST_F(JsonPayloadReaderTest, HostileParameterBodiesAreClientErrors) {
  // Several rows are well-formed JSON with an impossible value: 30 February does not exist,
  // 18446744073709551616 is 2^64 and needs a 65th bit, and neither "yes" nor 1 passes for a
  // Boolean.
  const struct {
    const char* Why;
    const char* Body;
    const char* Action;
  } Cases[] = {
      {"an array", "[1]", "Add"},
      {"a number", "5", "Add"},
      {"truncated", R"_({"A": 1)_", "Add"},
      {"text after the object", R"_({"A": 1} 2)_", "Add"},
      {"a parameter twice", R"_({"A": 1, "a": 2})_", "Add"},
      {"a parameter twice, once by the fallback", R"_({"value": 1, "N": 2})_", "Twice"},
      {"an empty body for an entity parameter", "", "Rename"},
      {"an unknown member of the entity parameter", R"_({"Nickname": "A"})_", "Rename"},
      {"Int32 from text", R"_({"A": "one"})_", "Add"},
      {"Double from text", R"_({"Factor": "x"})_", "Scale"},
      {"DateTime from a bad date", R"_({"At": "2024-02-30T00:00:00"})_", "Scale"},
      {"DateTime from an array", R"_({"At": [2024]})_", "Scale"},
      {"Guid from text", R"_({"Key": "{nope}"})_", "Scale"},
      {"Boolean from text", R"_({"Exact": "yes"})_", "Scale"},
      {"Boolean from a number", R"_({"Exact": 1})_", "Scale"},
      {"Int64 beyond 64 bits", R"_({"Big": 18446744073709551616})_", "Scale"},
      {"Binary from an array", R"_({"Data": [1, 2]})_", "Scale"},
      {"enumeration from an unknown name", R"_({"Status": "Lost"})_", "Scale"},
      {"malformed UTF-8", "{\"A\": 1, \"\xF8\": 2}", "Add"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Why);
    try {
      (void)ReadParams(C.Body, C.Action);
      ADD_FAILURE() << "read without error";
    } catch (const EOrvidHttpException& E) {
      EXPECT_EQ(E.StatusCode(), 400) << E.Message();
    }
    // An entity parameter such as the one of Rename may have been created before its body failed.
    FreeManaged();
  }
}

// Only members directly inside "error" count: the "code" within the nested "x" is passed over, and
// so is an "error" that sits inside an array.
TEST(JsonErrorReader, ReadsCodeAndMessageOfTheErrorObject) {
  const struct {
    const char* Why;
    const char* Body;
    const char* Code;
    const char* Message;
  } Cases[] = {
      {"both", R"_({"error": {"code": "EntityNotFound", "message": "Gone"}})_", "EntityNotFound", "Gone"},
      {"only a message", R"_({"error": {"message": "Gone"}})_", "", "Gone"},
      {"an array", R"_([{"error": {"code": "X"}}])_", "", ""},
      {"an empty body", "", "", ""},
      {"other members skipped", R"_({"a": [1, {"b": 2}], "error": {"x": {"code": "no"}, "code": "C"}, "z": null})_",
       "C", ""},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Why);
    Sys::TStringStream Stream(C.Body);
    // Both start with a value that no case expects, so the reader must clear them even when the
    // body is empty or has no error object.
    std::string Code = "stale", Message = "stale";
    Factory().CreateErrorReader(Stream)->ReadError(Code, Message);
    EXPECT_EQ(Code, C.Code);
    EXPECT_EQ(Message, C.Message);
  }
  // Here "error" is a string instead of an object. Unlike in the entity and parameter readers, the
  // parser's exception is not turned into an HTTP one.
  Sys::TStringStream Broken(R"_({"error": "Gone"})_");
  std::string Code, Message;
  EXPECT_THROW(Factory().CreateErrorReader(Broken)->ReadError(Code, Message),
               Trelk::TJsonReader::EInvalidStateException)
      << "an error body of the wrong shape is the JSON reader's error";
}

}  // namespace
