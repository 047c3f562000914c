/*
 * Pins the text and class name of the mapping exceptions by raising each one and catching it
 * through the common base EOPFBaseException. A small class registered with the reflection layer
 * supplies the class and member handles that some constructors take, while other constructors take
 * plain strings. The first test is table-driven, with one row per raise. The second looks at the
 * conversion failures, which also hand back the class, column and value they were built from and
 * must still produce a message when the value itself cannot be turned into text.
 */
#include "orm/foundation/Corvane.Mapping.Exceptions.h"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>

#include "orm/core/Corvane.Mapping.Metadata.h"
#include "orm/foundation/Corvane.Id.Exceptions.h"

using namespace Corvane;

namespace {

// Minimal reflected entity. Messages that name a class or member are built from its registration,
// so renaming the type or FId changes the expected texts below.
class TCustomer : public Sys::TObject {
 public:
  std::int32_t FId = 0;
};

// Registers TCustomer on first use and returns its type info as a class handle. Both tests call
// this, and the once flag keeps the registration from running twice in one process. Call it before
// any GetField lookup, because the handle and its fields come from that registration.
Sys::TClass CustomerClass() {
  static std::once_flag Once;
  std::call_once(Once, [] { Sys::RegisterClass<TCustomer>("Errors.TCustomer").Field<&TCustomer::FId>("FId"); });
  return static_cast<Sys::TClass>(Sys::TypeInfo<TCustomer>());
}

TEST(MappingExceptionsTest, MessagesAreExact) {
  const Sys::TClass C = CustomerClass();
  // The lookup result is dereferenced without a check, so "FId" has to match the name given at
  // registration. The version exceptions take this member and derive "TCustomer.FId" from it.
  const Sys::TRttiMember& Member = *C->GetField("FId");
  // One expectation: Raise throws, and ClassName and Message are what the caught exception must
  // report. Raise is a std::function so that lambdas with and without captures fit in one array.
  struct Case {
    std::function<void()> Raise;
    const char* ClassName;
    const char* Message;
  };
  // Rows that use C or Member capture by reference, which is sound because the array and both
  // locals live until the test ends. Expected texts are literal, including uneven punctuation:
  // some messages end with a period and others do not. A null class is written as "nil" in quotes,
  // while a real class appears without quotes. A null discriminator gives empty quotes and the
  // integer 3 gives "3". The two rows with %s and %d show constructors that format their
  // arguments: "Lost %d" with 3 becomes "Lost 3".
  const Case Cases[] = {
      {[&] { throw EMappingNotFound("Table", C); }, "EMappingNotFound",
       "Cannot find mapping [Table] on class TCustomer."},
      {[] { throw EMappingNotFound("Table", nullptr); }, "EMappingNotFound",
       "Cannot find mapping [Table] on class \"nil\"."},
      {[] { throw EInvalidAssociation("TOrder", "FItems"); }, "EInvalidAssociation",
       "Invalid association attribute on TOrder.FItems."},
      {[] { throw EColumnNotFound("TCustomer", "NAME"); }, "EColumnNotFound",
       "Column \"NAME\" not found on class \"TCustomer\"."},
      {[] { throw EPropertyNotFound("TCustomer", "Name"); }, "EPropertyNotFound",
       "Property \"Name\" not found on class \"TCustomer\"."},
      {[] { throw EColumnNotFoundForAttribute("TCustomer", "FName"); }, "EColumnNotFoundForAttribute",
       "No column found on attribute/property \"FName\" of class \"TCustomer\"."},
      {[] { throw EMultipleColumnsFoundForAttribute("TCustomer", "FName"); }, "EMultipleColumnsFoundForAttribute",
       "Mixed Column, JoinColumn and/or ForeignJoinColumn used in member \"FName\" of class \"TCustomer\"."},
      {[] { throw ETooManyJoinColumns("TOrder", "FCustomer"); }, "ETooManyJoinColumns",
       "Too many JoinColumn or ForeignJoinColumn attributes in member \"FCustomer\" of class \"TOrder\"."},
      {[] { throw ETooManyPrimaryJoinColumns("TOnline"); }, "ETooManyPrimaryJoinColumns",
       "Too many PrimaryJoinColumn attributes in class \"TOnline\"."},
      {[] { throw EInvalidDiscriminatorValue(Sys::Null()); }, "EInvalidDiscriminatorValue",
       "Invalid discriminator value: \"\"."},
      {[] { throw EInvalidDiscriminatorValue(Sys::Variant(3)); }, "EInvalidDiscriminatorValue",
       "Invalid discriminator value: \"3\"."},
      {[] { throw EUnexpectedDiscriminatorType("Double"); }, "EUnexpectedDiscriminatorType",
       "Unexpected discriminator type: \"Double\""},
      {[] { throw EUnexpectedEnumValue("X", "TStatus"); }, "EUnexpectedEnumValue",
       "Enum value \"X\" read from DB is unexpected for enum type TStatus."},
      {[] { throw EInvalidUniqueColumnName("CODE", "TCustomer"); }, "EInvalidUniqueColumnName",
       "Invalid column name \"CODE\" defined in unique constraint on class TCustomer."},
      {[] { throw EInvalidReferencedColumnName("KEY", "TCustomer"); }, "EInvalidReferencedColumnName",
       "Invalid referenced column name \"KEY\" defined in join column on class TCustomer."},
      {[] { throw EUnexpectedFieldType("ftCursor"); }, "EUnexpectedFieldType", "Unexpected field type: ftCursor."},
      {[] { throw EInvalidEntity("TCustomer"); }, "EInvalidEntity",
       "Class TCustomer is not a valid Entity. [Entity] attribute missing."},
      {[&] { throw EClassNotRegistered(C); }, "EClassNotRegistered",
       "Class TCustomer is not registered. Register it in the MappedEntities."},
      {[] { throw EInvalidEnumMapping("Bad %s", "map"); }, "EInvalidEnumMapping", "Bad map"},
      {[] { throw EMappingInternalError("Lost %d", 3); }, "EMappingInternalError", "Lost 3"},
      {[&] { throw EInvalidIdType(C); }, "EInvalidIdType", "Invalid Id type for class TCustomer"},
      {[] { throw EEnumerationNotMapped("TStatus"); }, "EEnumerationNotMapped",
       "Enumeration \"TStatus\" not mapped. Please use either [Enumeration] or [Automapping] attribute, or set "
       "AutoMappingMode to Full in global configuration"},
      {[] { throw EInvalidIdMemberName("FKey", "TCustomer"); }, "EInvalidIdMemberName",
       "Invalid member name \"FKey\" defined in Id attribute on class TCustomer."},
      {[] { throw EInvalidOrderByMemberName("FKey", "TCustomer"); }, "EInvalidOrderByMemberName",
       "Invalid member name \"FKey\" defined in OrderBy attribute on class TCustomer."},
      {[&] { throw EDynamicColumnNotSpecified(C, "Extra"); }, "EDynamicColumnNotSpecified",
       "Column not specified in dynamic property TCustomer.Extra"},
      {[&] { throw EInvalidMappedByReference(C, "FItems"); }, "EInvalidMappedByReference",
       "Invalid MappedBy parameter in ManyValuedAssociation on TCustomer.FItems member"},
      {[&] { throw EVersionInDynamicProperty(Member); }, "EVersionInDynamicProperty",
       "Invalid Version attribute in class member \"TCustomer.FId\". Dynamic properties are not supported."},
      {[&] { throw EVersionInInheritedClass(Member); }, "EVersionInInheritedClass",
       "Invalid Version attribute in class member \"TCustomer.FId\". Only base class of hierarchy can have Version "
       "attribute."},
      {[&] { throw EVersionDuplicated(Member); }, "EVersionDuplicated",
       "Invalid Version attribute in class member \"TCustomer.FId\". Class already has another Version attribute."},
      {[&] { throw ECannotSetIdMissingFinder(C); }, "ECannotSetIdMissingFinder",
       "Cannot set id on entity of type TCustomer: missing Finder object"},
      {[] { throw ECannotGetLastInsertId("CUSTOMERS", "SHOP", "ID"); }, "ECannotGetLastInsertId",
       "Cannot get Last Insert Id from table SHOP.CUSTOMERS, field ID."},
  };
  // Failures inside the loop are non-fatal, so one wrong row does not hide the rows after it. The
  // trace carries the expected message, which tells which row failed.
  for (const Case& Row : Cases) {
    SCOPED_TRACE(Row.Message);
    try {
      Row.Raise();
      // Reached when Raise returns normally. Without this line a row that throws nothing would
      // pass unnoticed.
      ADD_FAILURE() << "nothing raised";
    } catch (const EOPFBaseException& E) {
      // The catch is by reference to the base, so the object is not sliced and ClassName still
      // reports the derived type. An exception outside that hierarchy is not caught here and ends
      // the test as a failure.
      EXPECT_EQ(E.Message(), Row.Message);
      EXPECT_EQ(E.ClassName(), Row.ClassName);
    }
  }
}

// Covers the two conversion exceptions, which assemble a multi-line message from the class, the
// column and the offending value.
TEST(MappingExceptionsTest, ConvertFailuresKeepTheirFactsAndSurviveBadValues) {
  const Sys::TClass C = CustomerClass();
  TColumn Column;
  Column.SetName("ID");
  // The message's "Attribute name: FId" line comes from this optimization, which wraps the
  // reflected member. The "Column name: ID" line comes from the name set above.
  Column.SetOptimization(TRttiOptimization(*C->GetField("FId")));
  try {
    throw EIdValueConvertFail(C, &Column, Sys::Variant("x"));
  } catch (const EIdValueConvertFail& E) {
    EXPECT_EQ(E.Message(),
              "Could not check/convert Id for null values. \r\nClass name: TCustomer\r\nColumn name: ID\r\n"
              "Attribute name: FId\r\nDatabase value: x");
    // The facts are checked as well as the text, so a handler can inspect them without parsing the
    // message. The column is compared by address: the exception refers to the caller's Column,
    // which therefore has to outlive any use of it.
    EXPECT_EQ(E.EntityClass(), C);
    EXPECT_EQ(E.Value().AsString(), "x");
    EXPECT_EQ(E.Column(), &Column);
  }
  // A value whose text conversion fails still gives a message.
  const Sys::Variant BadStamp(Sys::TSQLTimeStamp{2024, 13, 45, 0, 0, 0, 0});
  // Precondition for the next check: month 13 and day 45 must make the text conversion throw. If
  // it ever succeeded, the "(unavailable)" expectation would no longer exercise the fallback, so
  // the test stops here.
  ASSERT_ANY_THROW((void)Sys::VarToStr(BadStamp));
  // Built without being thrown, since the point is that the constructor copes with the failing
  // conversion itself. An exception escaping from it would replace the error being reported.
  const EDBToObjectConvertFail Unavailable(C, &Column, BadStamp);
  EXPECT_EQ(Unavailable.Message(),
            "Could not convert database value to object member. \r\nClass name: TCustomer\r\nColumn name: ID\r\n"
            "Attribute name: FId\r\nDatabase value: (unavailable)");
}

}  // namespace
