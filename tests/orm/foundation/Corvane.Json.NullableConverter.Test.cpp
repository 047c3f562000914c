/*
 * Checks that a nullable is written as its bare value or as null and read back the same way, so
 * that a zero or an empty string stays different from no value. The fixture installs the converter
 * factory in a serializer and a deserializer, and the last two tests call a converter and the
 * factory directly.
 */
#include "orm/foundation/Corvane.Json.NullableConverter.h"

#include <gtest/gtest.h>

#include "core/serialization/Trelk.Json.Serializer.h"
#include "orm/foundation/Corvane.Types.Nullable.h"
#include "platform/Sys.Streams.h"

using namespace Corvane;
using Trelk::TTypeToken;

namespace {

// Named like a nullable, but without the two fields.
struct TBrokenNullable {
  int32_t Count = 0;
};

class NullableJson : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    RegisterNullableTypes();
    // Type information is null until a type is registered, so this check prevents a second
    // registration when the suite is set up again.
    if (Sys::TypeInfo<TBrokenNullable>() == nullptr)
      Sys::RegisterRecord<TBrokenNullable>("Test.TBrokenNullable").Field<&TBrokenNullable::Count>("Count");
  }
  void SetUp() override {
    // Each side keeps its own converter list, so the factory has to be added to both.
    Serializer.Converters().AddFactory(std::make_shared<TJsonNullableConverterFactory>());
    Deserializer.Converters().AddFactory(std::make_shared<TJsonNullableConverterFactory>());
  }
  template <class T>
  Nullable<T> Read(std::string_view Text) {
    return Deserializer.Read(Text, TTypeToken::Of<Nullable<T>>()).template AsType<Nullable<T>>();
  }

  Trelk::TJsonSerializer Serializer;
  Trelk::TJsonDeserializer Deserializer;
};

}  // namespace

TEST_F(NullableJson, WritesTheValueAloneOrNull) {
  EXPECT_EQ(Serializer.Write(Sys::TValue::From(Nullable<std::string>("abc"))), "\"abc\"");
  EXPECT_EQ(Serializer.Write(Sys::TValue::From(Nullable<std::string>())), "null");
  EXPECT_EQ(Serializer.Write(Sys::TValue::From(Nullable<int32_t>(0))), "0");
  EXPECT_EQ(Serializer.Write(Sys::TValue::From(Nullable<double>())), "null");
}

TEST_F(NullableJson, ReadsZeroAsAValueAndNullAsNone) {
  // (The reader takes no one-byte document, hence the blank.)
  Nullable<int32_t> Zero = Read<int32_t>(" 0");
  EXPECT_TRUE(Zero.HasValue());
  EXPECT_EQ(Zero.GetValue(), 0);
  EXPECT_FALSE(Read<int32_t>("null").HasValue());
  Nullable<std::string> Text = Read<std::string>("\"\"");
  EXPECT_TRUE(Text.HasValue());
  EXPECT_EQ(Text.GetValue(), "");
}

TEST_F(NullableJson, ReadingReplacesTheValueHeld) {
  // The converter is called directly because Read offers no way to pass in a value that already
  // holds something.
  auto& Converter = Deserializer.Converters().Get(TTypeToken::Of<Nullable<int32_t>>());
  for (const char* Text : {"null", "17"}) {
    SCOPED_TRACE(Text);
    Sys::TValue Value = Sys::TValue::From(Nullable<int32_t>(5));
    Sys::TStringStream Stream(Text);
    Trelk::TJsonReader Reader(Stream);
    Converter.ReadJson(Reader, Value);
    Nullable<int32_t> Result = Value.AsType<Nullable<int32_t>>();
    EXPECT_EQ(Result.HasValue(), std::string_view(Text) != "null");
    // The field is inspected itself, since HasValue would not show a 5 left behind after null.
    EXPECT_EQ(Result.FValue, std::string_view(Text) == "null" ? 0 : 17);  // no merge with 5
  }
}

TEST_F(NullableJson, FactoryHandlesNullablesOnly) {
  TJsonNullableConverterFactory Factory;
  Trelk::TJsonConverters Converters;
  // Null means that the factory declines the type. A plain number, a record and a class are
  // declined, while a type that looks like a nullable but lacks its fields raises an error
  // instead.
  EXPECT_EQ(Factory.CreateConverter(Converters, TTypeToken::Of<int32_t>()), nullptr);
  EXPECT_EQ(Factory.CreateConverter(Converters, TTypeToken::Of<Sys::TGUID>()), nullptr);
  EXPECT_EQ(Factory.CreateConverter(Converters, TTypeToken::Of<Sys::TObject>()), nullptr);
  EXPECT_NE(Factory.CreateConverter(Converters, TTypeToken::Of<Nullable<int64_t>>()), nullptr);
  EXPECT_THROW((void)Factory.CreateConverter(Converters, TTypeToken::Of<TBrokenNullable>()),
               Trelk::EJsonSerializationException);
}
