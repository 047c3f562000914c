/*
 * Checks the conversion between URL literals and typed values in both directions. The first test
 * reads URL text through a converter picked by name from the sample REST model and hands the
 * result to a check belonging to that row; the second writes values back as URL text. Text or
 * values that do not fit end in an exception that quotes the input.
 */
#include "rest/model/Orvid.Bind.Converter.h"

#include <gtest/gtest.h>

#include <functional>

#include "orm/foundation/Corvane.Types.Blob.h"
#include "platform/Sys.DateTime.h"
#include "rest/model/RestJsonSample.h"

namespace {

using namespace Orvid;
using namespace OrmSample;
using namespace RestJsonSample;

const TOrvidTypeConverter& Converter(const char* TypeName) {
  const TOrvidTypeConverter* Found = RestModel().UrlConverters().Find(TypeName);
  EXPECT_NE(Found, nullptr) << TypeName;
  return *Found;
}

// Parsed values take the parameter's declared type, not the converter's.
TEST(OrvidBindConverter, UrlTextBecomesAValueOfTheDeclaredType) {
  (void)RestModel();  // registers the sample's types, blobs among them
  // Converter and declared type are given separately, so a row can pair two that differ: the Int32
  // converter reads 5, and the declared type turns it into a 64-bit integer.
  const struct {
    const char* Why;
    const char* Converter;
    const char* Url;
    Sys::PTypeInfo Declared;
    std::function<void(const Sys::TValue&)> Check;
  } Cases[] = {
      {"an enumeration keeps its own type", "TOrderStatus", "'Paid'", Sys::TypeInfo<TOrderStatus>(),
       [](const Sys::TValue& V) {
         EXPECT_TRUE(V.IsType<TOrderStatus>());
         EXPECT_EQ(V.AsType<TOrderStatus>(), TOrderStatus::Paid);
       }},
      {"a date-time read as a date", "DateTime", "2024-01-02T12:00:00", Sys::TypeInfo<Sys::TDate>(),
       [](const Sys::TValue& V) {
         EXPECT_TRUE(V.IsType<Sys::TDate>());
         // A day counts as 1, so noon adds 0.5: the time of day survives even though the declared
         // type is a date.
         EXPECT_EQ(V.AsExtended(), Sys::EncodeDate(2024, 1, 2) + 0.5);
       }},
      {"bytes", "Binary", "'AQI='", Sys::TypeInfo<Sys::TBytes>(),
       [](const Sys::TValue& V) {
         EXPECT_EQ(V.AsBytes(), (Sys::TBytes{1, 2}));
       }},
      {"a blob carries the bytes", "Binary", "AQI=", Sys::TypeInfo<Corvane::TBlob>(),
       [](const Sys::TValue& V) {
         EXPECT_EQ(V.AsType<Corvane::TBlob>().AsBytes(), (Sys::TBytes{1, 2}));
       }},
      {"a wider integer", "Int32", "5", Sys::TypeInfo<std::int64_t>(),
       [](const Sys::TValue& V) {
         EXPECT_TRUE(V.IsType<std::int64_t>());
         EXPECT_EQ(V.AsInt64(), 5);
       }},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Why);
    C.Check(BindUrlToValue(C.Url, C.Declared, Converter(C.Converter)));
  }

  // 'abc' is a well-formed String literal that cannot become an integer, while x is no Int32
  // literal at all. Both raise the same exception, with the raw text, quotes included, in its
  // message.
  for (const auto& [Url, Name, Declared] : {std::tuple{"'abc'", "String", Sys::TypeInfo<std::int32_t>()},
                                            std::tuple{"x", "Int32", Sys::TypeInfo<std::int32_t>()}}) {
    SCOPED_TRACE(Url);
    try {
      (void)BindUrlToValue(Url, Declared, Converter(Name));
      ADD_FAILURE() << "no error";
    } catch (const EConvertFromUrlError& E) {
      EXPECT_EQ(std::string(E.what()), std::string("Cannot deserialize value \"") + Url + "\" from Url format");
    }
  }
}

TEST(OrvidBindConverter, ValuesBecomeUrlText) {
  EXPECT_EQ(BindValueToUrl(Sys::TValue::From(Corvane::TBlob(Sys::TBytes{1, 2})), Sys::TypeInfo<Corvane::TBlob>(),
                           Converter("Binary")),
            "'AQI='");
  EXPECT_EQ(BindValueToUrl(Sys::TValue::From(TOrderStatus::Shipped), Sys::TypeInfo<TOrderStatus>(),
                           Converter("TOrderStatus")),
            "'Shipped'");
  // The sum is not the double nearest to 0.3, so the text needs 17 significant digits to read back
  // to the same value.
  EXPECT_EQ(BindValueToUrl(Sys::TValue::From(0.1 + 0.2), Sys::TypeInfo<double>(), Converter("Double")),
            "0.30000000000000004");
  try {
    (void)BindValueToUrl(Sys::TValue::From(7), Sys::TypeInfo<TOrderStatus>(), Converter("TOrderStatus"));
    ADD_FAILURE() << "no error";
  } catch (const EConvertToUrlError& E) {
    EXPECT_STREQ(E.what(), "Cannot serialize value \"7\" to Url format");
  }
}

}  // namespace
