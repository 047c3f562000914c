// The JSON payload writers, compared on the exact text the server sends (four spaces per
// level, CR LF line breaks), over the sample model and its service contract.
#include "rest/server/Orvid.Payload.Json.Writer.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "rest/server/Orvid.Payload.Json.Factory.h"
#include "rest/server/PayloadSample.h"

namespace {

using namespace Orvid;
using PayloadSample::Action;
using PayloadSample::ClassOf;
using PayloadSample::TCountry;
using PayloadSample::TCustomer;
using PayloadSample::TStock;
using PayloadSample::TVipCustomer;

// The text as the writers lay it out: the expectation's "\n" become CR LF.
std::string Crlf(std::string_view Text) {
  std::string Result;
  for (const char C : Text) {
    // A "\n" that already follows a "\r" would get a second one, so expectations hold bare line
    // feeds. An escape inside a JSON string is a backslash and a letter, not a line break, and
    // passes through unchanged.
    if (C == '\n') Result += '\r';
    Result += C;
  }
  return Result;
}

// Built on first use and shared by the tests, so a test that needs another model has to build its
// own factory, as the service document test does.
TOrvidPayloadJsonFactory& Factory() {
  static TOrvidPayloadJsonFactory Instance(PayloadSample::Model(), "http://localhost/shop");
  return Instance;
}

// Ann holds a plain pointer to the Norway member beside her, so an instance has to stay where it
// was built: a copy's Ann would still point into the source. Ann's email and Bob's country are
// left unset to show how missing values are written.
struct TSampleData {
  TCountry Norway;
  TCustomer Ann;
  TVipCustomer Bob;
  TSampleData() {
    Norway.FId = 7;
    Norway.FName = "Norway";
    Ann.FId = 3;
    Ann.FName = "Ann";
    // With links, this country appears as "Country%287%29", which is Country(7) with its
    // parentheses percent-encoded.
    Ann.FCountry = &Norway;
    Bob.FId = 4;
    Bob.FName = "Bob";
    Bob.FEmail = std::string("bob@example.com");
    // A quarter is exact in binary, so the expected text 0.25 does not depend on how a double is
    // rounded.
    Bob.FDiscount = 0.25;
  }
};

// Bob is a TVipCustomer written with TCustomer as the declared class, so with IfNeeded his type
// name appears while Ann's is dropped. The "$id" numbers count the objects of one document: Ann is
// 1 and the country expanded inside her is 2.
TEST(JsonEntityWriter, WritesTheEntityAsItsDeclaredClass) {
  TSampleData Data;
  const struct {
    const char* Why;
    Sys::TObject* Entity;
    // Changes the options of a writer made for this case alone, so no setting leaks into the next
    // one.
    std::function<void(IEntityWriter&)> Setup;
    const char* Expected;
  } Cases[] = {
      {"associations are links at expand level 0", &Data.Ann, [](IEntityWriter&) {},
       R"({
    "$id": "1",
    "@orvid.type": "Orvid.Default.Customer",
    "Id": 3,
    "Name": "Ann",
    "Email": null,
    "Country@orvid.ref": "Country%287%29"
})"},
      {"expand level 1 writes the country in full (its lazy list, never loaded, as null)", &Data.Ann,
       [](IEntityWriter& W) { W.SetExpandLevel(1); },
       R"({
    "$id": "1",
    "@orvid.type": "Orvid.Default.Customer",
    "Id": 3,
    "Name": "Ann",
    "Email": null,
    "Country": {
        "$id": "2",
        "@orvid.type": "Orvid.Default.Country",
        "Id": 7,
        "Name": "Norway",
        "Customers": null
    }
})"},
      {"a type annotation only where the class is not the declared one", &Data.Ann,
       [](IEntityWriter& W) { W.SetSerializeInstanceType(Trelk::TInstanceTypeSerialization::IfNeeded); },
       R"({
    "$id": "1",
    "Id": 3,
    "Name": "Ann",
    "Email": null,
    "Country@orvid.ref": "Country%287%29"
})"},
      {"a derived entity declared as its base", &Data.Bob,
       [](IEntityWriter& W) { W.SetSerializeInstanceType(Trelk::TInstanceTypeSerialization::IfNeeded); },
       R"({
    "$id": "1",
    "@orvid.type": "Orvid.Default.VipCustomer",
    "Id": 4,
    "Name": "Bob",
    "Email": "bob@example.com",
    "Discount": 0.25,
    "Country": null
})"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Why);
    Sys::TStringStream Stream;
    const auto Writer = Factory().CreateEntityWriter(Stream);
    C.Setup(*Writer);
    Writer->WriteEntity(C.Entity, ClassOf<TCustomer>());
    // The writer is still alive here and Flush was not called, so WriteEntity itself has to bring
    // the finished text into the stream. The property writer below behaves differently.
    EXPECT_EQ(Stream.DataString(), Crlf(C.Expected));
  }
}

// The items are handed over one at a time between Start and Finish, and the "$id" numbering begins
// again at 1 for each: Nut and Bolt are both "1". Bolt's quantity is never assigned and is
// expected as 0.
TEST(JsonEntityCollectionWriter, WritesTheCountBeforeTheValueArray) {
  TStock Nut, Bolt;
  Nut.FWarehouse = 1;
  Nut.FProduct = "Nut";
  Nut.FQuantity = 2.5;
  Bolt.FWarehouse = 2;
  Bolt.FProduct = "Bolt";
  // The inner lines are already indented for their final depth, because the text is spliced in
  // after "value": in the expectations below.
  const std::string Items = R"([
        {
            "$id": "1",
            "@orvid.type": "Orvid.Default.Stock",
            "Warehouse": 1,
            "Product": "Nut",
            "Quantity": 2.5
        },
        {
            "$id": "1",
            "@orvid.type": "Orvid.Default.Stock",
            "Warehouse": 2,
            "Product": "Bolt",
            "Quantity": 0
        }
    ])";
  const struct {
    const char* Why;
    std::function<void(IEntityCollectionWriter&)> Write;
    std::string Expected;
  } Cases[] = {
      {"count set before Start",
       [&](IEntityCollectionWriter& W) {
         // The count stands before the array in the document, so it has to be known when Start is
         // called.
         W.SetInlineCount(2);
         W.Start(ClassOf<TStock>());
         W.SerializeItem(&Nut);
         W.SerializeItem(&Bolt);
         W.Finish();
       },
       "{\n    \"@orvid.count\": 2,\n    \"value\": " + Items + "\n}"},
      {"no count",
       [&](IEntityCollectionWriter& W) {
         W.Start(ClassOf<TStock>());
         W.SerializeItem(&Nut);
         W.SerializeItem(&Bolt);
         W.Finish();
       },
       "{\n    \"value\": " + Items + "\n}"},
      {"no items, a count beyond 32 bits",
       [](IEntityCollectionWriter& W) {
         // The largest unsigned 32-bit number is 4294967295; a count squeezed into 32 bits would
         // come out as 705032704.
         W.SetInlineCount(5000000000);
         W.Start(ClassOf<TStock>());
         W.Finish();
       },
       "{\n    \"@orvid.count\": 5000000000,\n    \"value\": []\n}"},
      {"a count set after Start is not written; a second Start and Finish write nothing",
       [](IEntityCollectionWriter& W) {
         W.Start(ClassOf<TStock>());
         // The place for the count has passed once Start has run, so 9 is dropped and does not
         // appear behind the array either.
         W.SetInlineCount(9);
         W.Start(ClassOf<TStock>());
         W.Finish();
         W.Finish();
       },
       "{\n    \"value\": []\n}"},
      {"Finish without Start", [](IEntityCollectionWriter& W) { W.Finish(); }, ""},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Why);
    Sys::TStringStream Stream;
    // The writer is a temporary that dies at the end of this statement, so text it still buffers
    // has reached the stream before the comparison.
    C.Write(*Factory().CreateEntityCollectionWriter(Stream));
    EXPECT_EQ(Stream.DataString(), Crlf(C.Expected));
  }
}

// The properties are looked up on VipCustomer even when the entity is Ann, a plain TCustomer, so
// the lookup has to find inherited ones and the value has to be readable from an object of the
// base class. Discount is read from Bob alone, because Ann has no such member.
TEST(JsonPropertyWriter, WritesTheValueAsTheMembersRealType) {
  TSampleData Data;
  const TOrvidEntityType& Vip = PayloadSample::Type("VipCustomer");
  const struct {
    const char* Why;
    Sys::TObject* Entity;
    const char* Prop;
    const char* Expected;
  } Cases[] = {
      {"a string", &Data.Ann, "Name", "{\n    \"value\": \"Ann\"\n}"},
      {"a nullable without a value is null, not \"\"", &Data.Ann, "Email", "{\n    \"value\": null\n}"},
      {"a nullable with a value", &Data.Bob, "Email", "{\n    \"value\": \"bob@example.com\"\n}"},
      {"a property of the derived type", &Data.Bob, "Discount", "{\n    \"value\": 0.25\n}"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Why);
    Sys::TStringStream Stream;
    const auto Writer = Factory().CreatePropertyWriter(Stream);
    const TOrvidSimpleProperty* Prop = Vip.FindProperty(C.Prop);
    // Ends the test at once if the name is unknown, because the next line dereferences the
    // pointer.
    ASSERT_NE(Prop, nullptr);
    Writer->WriteProperty(C.Entity, *Prop);
    EXPECT_EQ(Stream.DataString(), "") << "not flushed before Flush";
    Writer->Flush();
    EXPECT_EQ(Stream.DataString(), Crlf(C.Expected));
  }
}

// Sets are listed in model order, with the name as it is and the url percent-encoded. For the
// sample names both texts are equal, so the encoding is tested with a second model further down.
TEST(JsonServiceDocumentWriter, ListsEverySetWithItsEncodedUrl) {
  Sys::TStringStream Sample;
  Factory().CreateServiceDocumentWriter(Sample)->WriteDocument();
  EXPECT_EQ(Sample.DataString(), Crlf(R"({
    "value": [
        {
            "name": "Customer",
            "url": "Customer"
        },
        {
            "name": "Country",
            "url": "Country"
        },
        {
            "name": "VipCustomer",
            "url": "VipCustomer"
        },
        {
            "name": "ShopOrder",
            "url": "ShopOrder"
        },
        {
            "name": "OrderItem",
            "url": "OrderItem"
        },
        {
            "name": "OnlineOrder",
            "url": "OnlineOrder"
        },
        {
            "name": "Stock",
            "url": "Stock"
        }
    ]
})"));

  // A model that is not ORM-backed: the service document is written all the same.
  TOrvidModel Plain;
  Sys::TStringStream Empty;
  TOrvidPayloadJsonFactory PlainFactory(Plain, "");
  PlainFactory.CreateServiceDocumentWriter(Empty)->WriteDocument();
  EXPECT_EQ(Empty.DataString(), Crlf("{\n    \"value\": []\n}"));

  // The sets are added after PlainFactory was built and after it wrote an empty document, and the
  // next document has to show them. Neither the factory nor its writers may therefore work from an
  // early snapshot of the model.
  auto& Container = *Plain.Schemas()
                         .Add(std::make_unique<TOrvidSchema>())
                         ->EntityContainers()
                         .Add(std::make_unique<TOrvidEntityContainer>());
  // The second name ends in the three UTF-8 bytes of the euro sign. In the url each byte is
  // encoded by itself, giving %E2%82%AC, the slash becomes %2F, and the space of the first name
  // becomes %20, not a plus sign.
  for (const char* Name : {"Order Lines", "Prices/\xE2\x82\xAC"})
    Container.EntitySets().Add(std::make_unique<TOrvidEntitySet>())->SetName(Name);
  Sys::TStringStream Encoded;
  PlainFactory.CreateServiceDocumentWriter(Encoded)->WriteDocument();
  EXPECT_EQ(Encoded.DataString(), Crlf(R"({
    "value": [
        {
            "name": "Order Lines",
            "url": "Order%20Lines"
        },
        {
            "name": "Prices/€",
            "url": "Prices%2F%E2%82%AC"
        }
    ]
})"));

  Sys::TStringStream Refused;
  // Creating the writer is part of the checked expression too, so the test does not settle which
  // of the two calls raises the assertion.
  EXPECT_THROW(PlainFactory.CreateEntityWriter(Refused)->WriteEntity(nullptr, ClassOf<TCustomer>()),
               Sys::EAssertionFailed)
      << "entities need an ORM-backed model";
}

// Empty strings are written as "" and not left out, so a client can rely on both members. In the
// last case quotes and line breaks are escaped, the valid pair C3 A6 stays a readable letter, and
// the lone byte FF, which is not valid UTF-8, becomes the replacement character.
TEST(JsonErrorWriter, AlwaysWritesCodeAndMessage) {
  const struct {
    const char* Code;
    const char* Message;
    const char* Expected;
  } Cases[] = {
      {"EntityNotFound", "Requested entity does not exist.",
       R"({
    "error": {
        "code": "EntityNotFound",
        "message": "Requested entity does not exist."
    }
})"},
      {"", "", R"({
    "error": {
        "code": "",
        "message": ""
    }
})"},
      {"Quote", "say \"hi\"\r\n\xC3\xA6\xFF", R"({
    "error": {
        "code": "Quote",
        "message": "say \"hi\"\r\næ�"
    }
})"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Code);
    Sys::TStringStream Stream;
    Factory().CreateErrorWriter(Stream)->WriteError(C.Code, C.Message);
    EXPECT_EQ(Stream.DataString(), Crlf(C.Expected));
  }
}

// A lone return value goes under "value"; once there are outputs it moves to "result" and the
// outputs follow under their parameter names. Entities and entity lists are written without a
// wrapper. In a list the "$id" numbers run on, Ann 1 and Bob 2, unlike in the collection writer.
TEST(JsonResultWriter, ShapesTheDocumentByTheOperation) {
  TSampleData Data;
  // Passing false leaves the customers unowned: they are members of Data, and a list that deleted
  // them would free memory that was never allocated separately.
  Sys::TObjectList<TCustomer> Customers(false);
  Customers.Add(&Data.Ann);
  Customers.Add(&Data.Bob);
  Sys::TList<std::string> Tags;
  Tags.Add("new");
  const struct {
    const char* Why;
    const char* Action;
    // Left empty for a procedure, which has no return value to write.
    Sys::TValue Value;
    // One value per parameter, inputs included. Split receives "a b", "a" and 2, but just the
    // outputs Head and Count reach the document.
    std::vector<Sys::TValue> Args;
    const char* Expected;
    // The entities the writer must report, in the order written. Norway is missing although Ann
    // refers to it, because a link does not write the country itself.
    std::vector<Sys::TObject*> Written;
  } Cases[] = {
      {"a function without outputs",
       "Add",
       Sys::TValue::From<std::int32_t>(5),
       {Sys::TValue::From<std::int32_t>(2), Sys::TValue::From<std::int32_t>(3)},
       "{\n    \"value\": 5\n}",
       {}},
      {"a function with outputs",
       "Split",
       Sys::TValue::From(true),
       {Sys::TValue::From(std::string("a b")), Sys::TValue::From(std::string("a")), Sys::TValue::From<std::int32_t>(2)},
       "{\n    \"result\": true,\n    \"Head\": \"a\",\n    \"Count\": 2\n}",
       {}},
      {"a procedure with an output",
       "Measure",
       Sys::TValue(),
       {Sys::TValue::From(std::string("abc")), Sys::TValue::From<std::int32_t>(3)},
       "{\n    \"Length\": 3\n}",
       {}},
      {"a procedure without outputs", "Ping", Sys::TValue(), {}, "{}", {}},
      {"a single object, bare",
       "FindCustomer",
       Sys::TValue::From(&Data.Ann),
       {Sys::TValue::From<std::int32_t>(3)},
       R"({
    "$id": "1",
    "@orvid.type": "Orvid.Default.Customer",
    "Id": 3,
    "Name": "Ann",
    "Email": null,
    "Country@orvid.ref": "Country%287%29"
})",
       {&Data.Ann}},
      {"a list of entities is a single object too",
       "Customers",
       Sys::TValue::From(&Customers),
       {},
       R"([
    {
        "$id": "1",
        "@orvid.type": "Orvid.Default.Customer",
        "Id": 3,
        "Name": "Ann",
        "Email": null,
        "Country@orvid.ref": "Country%287%29"
    },
    {
        "$id": "2",
        "@orvid.type": "Orvid.Default.VipCustomer",
        "Id": 4,
        "Name": "Bob",
        "Email": "bob@example.com",
        "Discount": 0.25,
        "Country": null
    }
])",
       {&Data.Ann, &Data.Bob}},
      {"a list of values is wrapped",
       "Tags",
       Sys::TValue::From(&Tags),
       {},
       "{\n    \"value\": [\n        \"new\"\n    ]\n}",
       {}},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Why);
    Sys::TStringStream Stream;
    const auto Writer = Factory().CreateResultWriter(Stream);
    Writer->WriteResult(C.Value, C.Args, Action(C.Action));
    // The writer is still in use below, so its text has to be pushed out explicitly before the
    // stream is read.
    Writer->Flush();
    EXPECT_EQ(Stream.DataString(), Crlf(C.Expected));
    std::vector<Sys::TObject*> Entities;
    // Leaves out the two list objects, so the check holds whether or not the writer records the
    // containers as well.
    for (Sys::TObject* Obj : Writer->WrittenObjects())
      if (Obj != &Customers && Obj != &Tags) Entities.push_back(Obj);
    EXPECT_EQ(Entities, C.Written);
  }
}

TEST(JsonPayloadFactory, ProductsSpeakJsonAndLeaveTheStream) {
  // Declared before the writers and readers that refer to it, so it is destroyed after them.
  Sys::TStringStream Stream;
  const std::vector<std::shared_ptr<IPayloadWriter>> Writers = {
      Factory().CreateEntityCollectionWriter(Stream), Factory().CreateEntityWriter(Stream),
      Factory().CreateServiceDocumentWriter(Stream),  Factory().CreateErrorWriter(Stream),
      Factory().CreatePropertyWriter(Stream),         Factory().CreateResultWriter(Stream)};
  for (const auto& W : Writers) EXPECT_EQ(W->ContentType(), "application/json");
  // Lent to the entity reader by pointer, and so declared ahead of Readers to outlive it.
  TManagedObjects Managed;
  const std::vector<std::shared_ptr<IPayloadReader>> Readers = {Factory().CreateEntityReader(Stream, nullptr, &Managed),
                                                                Factory().CreateParamsReader(Stream, nullptr, nullptr),
                                                                Factory().CreateErrorReader(Stream)};
  for (const auto& R : Readers) EXPECT_EQ(R->ContentType(), "application/json");

  // The last reference frees the writer, which flushes what it buffered into the stream.
  auto Errors = Factory().CreateErrorWriter(Stream);
  Errors->WriteError("A", "B");
  Errors.reset();
  Stream.WriteText("!");
  // The stream still accepts text after the writer is gone, which shows that a writer borrows the
  // stream and does not free it.
  EXPECT_EQ(Stream.DataString().back(), '!');
}

}  // namespace
