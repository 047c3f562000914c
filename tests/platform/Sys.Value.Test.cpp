/*
 * Checks a container that holds one value together with its run-time type, and the rules by which
 * that value may leave it as another type. Values go in through From, the named factories,
 * FromVariant or raw memory, and come out through the As functions, which raise EInvalidCast when
 * a conversion is refused, or through the Try functions, which report it. Integers may change
 * width if the number fits, while text and numbers do not mix unless the value holds a variant.
 * The last test repeats these rules for a target type chosen at run time.
 */
#include "platform/Sys.Value.h"

#include <gtest/gtest.h>

#include <mutex>

namespace {

using Sys::TValue;

// These classes are not registered, so a value holding one reports the type TObject. AsType must
// still tell TDerived from TOther, which is what the hierarchy test relies on.
class TBase : public Sys::TObject {};
class TDerived : public TBase {};
class TOther : public Sys::TObject {};

TEST(Value, EmptyConvertsToDefaults) {
  const TValue E;
  EXPECT_TRUE(E.IsEmpty());
  EXPECT_EQ(E.TypeInfo(), nullptr);
  EXPECT_EQ(E.AsInteger(), 0);
  EXPECT_EQ(E.AsDouble(), 0.0);
  EXPECT_EQ(E.AsString(), "");
  EXPECT_TRUE(E.AsBytes().empty());
  EXPECT_EQ(E.AsObject(), nullptr);
  EXPECT_TRUE(Sys::VarIsNull(E.AsVariant()));
  EXPECT_EQ(E.ToString(), "(empty)");
  EXPECT_TRUE(TValue::From(static_cast<TBase*>(nullptr)).IsEmpty()) << "a nil object counts as empty";
}

TEST(Value, OrdinalsConvertWithRangeChecks) {
  EXPECT_EQ(TValue::From(std::int8_t(-5)).AsInteger(), -5);
  EXPECT_EQ(TValue::From(std::uint32_t(4000000000u)).AsInt64(), 4000000000);
  // 4000000000 fits 64 bits but exceeds 2147483647, the largest 32-bit signed integer, so the same
  // value passes AsInt64 and fails here.
  EXPECT_THROW((void)TValue::From(std::uint32_t(4000000000u)).AsInteger(), Sys::EInvalidCast);
  EXPECT_THROW((void)TValue::From(UINT64_MAX).AsInt64(), Sys::EInvalidCast);
  // The unsigned value is kept in full: it is refused as a signed integer, yet comes back
  // unchanged when asked for as std::uint64_t.
  EXPECT_EQ(TValue::From(UINT64_MAX).AsType<std::uint64_t>(), UINT64_MAX);
  EXPECT_EQ(TValue::From(UINT64_MAX).ToString(), "18446744073709551615");
  EXPECT_THROW((void)TValue::From(-1).AsType<std::uint16_t>(), Sys::EInvalidCast);
  EXPECT_DOUBLE_EQ(TValue::From(3).AsDouble(), 3.0) << "ordinals widen to floats";
  EXPECT_THROW((void)TValue::From(2.5).AsInteger(), Sys::EInvalidCast) << "floats never narrow silently";
  EXPECT_THROW((void)TValue::From("12").AsInteger(), Sys::EInvalidCast) << "text is not a number";
  EXPECT_THROW((void)TValue::From(1).AsString(), Sys::EInvalidCast);
  EXPECT_THROW((void)TValue::From(1).AsBoolean(), Sys::EInvalidCast);
  std::int16_t Small = 0;
  // 100000 is above 32767, so the conversion fails. TryAsType then returns false and leaves the
  // caller's variable as it was.
  EXPECT_FALSE(TValue::From(100000).TryAsType(Small));
  EXPECT_EQ(Small, 0);
}

TEST(Value, DateTypesStayDistinct) {
  // The whole part of a serial counts days and the fraction is the part of the day, so 45000.5 is
  // noon of day 45000 and 0.5 is noon alone.
  const TValue DT = TValue::FromDateTime(45000.5), D = TValue::FromDate(45000), T = TValue::FromTime(0.5);
  EXPECT_EQ(DT.TypeInfo(), Sys::TypeInfo<Sys::TDateTime>());
  EXPECT_EQ(D.TypeInfo(), Sys::TypeInfo<Sys::TDate>());
  EXPECT_EQ(T.TypeInfo(), Sys::TypeInfo<Sys::TTime>());
  EXPECT_FALSE(DT.IsType<double>());
  EXPECT_DOUBLE_EQ(DT.AsDouble(), 45000.5);
  // The type infos differ, yet a date still converts to a date with time; its time part is then
  // zero.
  EXPECT_DOUBLE_EQ(D.AsType<Sys::TDateTime>(), 45000);
  EXPECT_EQ(DT.AsVariant().VarType(), Sys::varDate);
  EXPECT_EQ(T.ToString(), "12:00:00");
}

TEST(Value, CurrencyAndFloats) {
  // Currency is a count of ten-thousandths: 12345 is 1.2345, and 2.5 becomes 25000.
  const TValue C = TValue::From(Sys::Currency::FromScaled(12345));
  EXPECT_DOUBLE_EQ(C.AsDouble(), 1.2345);
  EXPECT_EQ(C.ToString(), "1.2345");
  EXPECT_EQ(TValue::From(2.5).AsCurrency().Scaled, 25000);
  EXPECT_EQ(TValue::From(0.1f).AsVariant().VarType(), Sys::varSingle);
  EXPECT_EQ(TValue::From(0.1).ToString(), "0.1");
}

TEST(Value, ObjectsCastAlongTheHierarchy) {
  TDerived D;
  const TValue V = TValue::From(&D);
  EXPECT_TRUE(V.IsObject());
  EXPECT_EQ(V.AsType<TBase*>(), &D);
  EXPECT_EQ(V.AsType<TDerived*>(), &D);
  // The object is a TDerived, which has no TOther among its bases, so the cast raises instead of
  // giving a null pointer.
  EXPECT_THROW((void)V.AsType<TOther*>(), Sys::EInvalidCast);
  EXPECT_EQ(V.AsObject(), &D);
  EXPECT_THROW((void)TValue::From(1).AsObject(), Sys::EInvalidCast);
}

TEST(Value, VariantsRoundTrip) {
  struct Case {
    const char* Why;
    Sys::Variant In;
    Sys::PTypeInfo Type;
  };
  // Type is what FromVariant must choose for the kind of In. Kinds with no matching type of their
  // own here, a decimal and a variant array, stay wrapped as a Variant, and AsVariant must give
  // back an equal variant either way.
  const Case Cases[] = {
      {"integer", Sys::Variant(7), Sys::TypeInfo<std::int32_t>()},
      {"int64", Sys::Variant(std::int64_t(1) << 40), Sys::TypeInfo<std::int64_t>()},
      {"word", Sys::Variant(std::uint16_t(9)), Sys::TypeInfo<std::uint16_t>()},
      {"double", Sys::Variant(1.5), Sys::TypeInfo<double>()},
      {"currency", Sys::Variant(Sys::Currency::FromScaled(5)), Sys::TypeInfo<Sys::Currency>()},
      {"date", Sys::Variant(Sys::TDateTime(3.25)), Sys::TypeInfo<Sys::TDateTime>()},
      {"text", Sys::Variant("abc"), Sys::TypeInfo<std::string>()},
      {"boolean", Sys::Variant(true), Sys::TypeInfo<bool>()},
      {"decimal stays a variant", Sys::Variant(Sys::TBcd::Parse("1.25")), Sys::TypeInfo<Sys::Variant>()},
      {"array stays a variant", Sys::VarArrayOf({1, "x"}), Sys::TypeInfo<Sys::Variant>()},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Why);
    const TValue V = TValue::FromVariant(C.In);
    EXPECT_EQ(V.TypeInfo(), C.Type);
    EXPECT_TRUE(V.AsVariant() == C.In);
  }
  EXPECT_TRUE(TValue::FromVariant(Sys::Null()).IsEmpty());
  // A value holding a variant converts through the variant's own rules.
  const TValue Held = TValue::From(Sys::Variant("42"));
  EXPECT_EQ(Held.AsInteger(), 42);
  // The error class shows who refused: the held variant raises its own EVariantTypeCastError,
  // where plain text in a TValue raises EInvalidCast.
  EXPECT_THROW((void)TValue::From(Sys::Variant("x")).AsInteger(), Sys::EVariantTypeCastError);
  TDerived Obj;
  EXPECT_THROW((void)TValue::From(&Obj).AsVariant(), Sys::EInvalidCast);
}

TEST(Value, ArraysAndBytes) {
  const TValue A = TValue::From(std::vector<std::int32_t>{4, 5, 6});
  EXPECT_TRUE(A.IsArray());
  EXPECT_EQ(A.GetArrayLength(), 3);
  EXPECT_EQ(A.GetArrayElement(2).AsInteger(), 6);
  EXPECT_EQ(A.GetArrayElement(2).TypeInfo(), Sys::TypeInfo<std::int32_t>());
  // Indexes start at 0, so with three elements 2 is the last and 3 is already outside.
  EXPECT_THROW((void)A.GetArrayElement(3), Sys::EArgumentOutOfRangeException);
  EXPECT_THROW((void)TValue::From(1).GetArrayLength(), Sys::EInvalidCast);

  // A composite key: an array of values whose elements hold values.
  const TValue Key = TValue::From(std::vector<TValue>{TValue::From(1), TValue::From("b")});
  // The element is itself a TValue, so AsType<TValue> unwraps one level before AsString reads the
  // text.
  EXPECT_EQ(Key.GetArrayElement(1).AsType<TValue>().AsString(), "b");

  const TValue B = TValue::FromBytes({1, 2, 3});
  EXPECT_EQ(B.TypeInfo()->Name(), "TBytes");
  EXPECT_EQ(B.AsBytes(), (Sys::TBytes{1, 2, 3}));
  EXPECT_EQ(B.GetArrayLength(), 3);
  EXPECT_EQ(B.AsVariant().VarType(), Sys::varArray | Sys::varByte);
  EXPECT_THROW((void)TValue::From("x").AsBytes(), Sys::EInvalidCast);
}

TEST(Value, RawDataRoundTrip) {
  const std::int16_t Native = -300;
  // Make gets an untyped pointer and learns from the type info how to read it, so the two must
  // describe the same type. ExtractRawData likewise needs a buffer that fits the held type.
  const TValue V = TValue::Make(&Native, Sys::TypeInfo<std::int16_t>());
  EXPECT_EQ(V.AsInteger(), -300);
  std::int16_t Out = 0;
  V.ExtractRawData(&Out);
  EXPECT_EQ(Out, -300);
  const double Serial = 2.5;
  // The memory holds a plain double; the type info passed alone makes the result a TDate.
  EXPECT_EQ(TValue::Make(&Serial, Sys::TypeInfo<Sys::TDate>()).TypeInfo(), Sys::TypeInfo<Sys::TDate>());
  EXPECT_EQ(TValue::Default(Sys::TypeInfo<std::string>()).AsString(), "");
  // A default value keeps the type asked for, unlike an empty TValue, whose TypeInfo is nullptr.
  EXPECT_EQ(TValue::Default(Sys::TypeInfo<std::string>()).TypeInfo(), Sys::TypeInfo<std::string>());
}

TEST(Value, UnregisteredTypesAreRefused) {
  struct TUnknown {
    int X = 0;
  };
  // A record without registration has no type info to fall back on and is refused, whereas an
  // object pointer falls back to TObject.
  EXPECT_THROW((void)TValue::From(TUnknown{}), Sys::ETypeNotRegistered);
  TDerived Obj;
  EXPECT_EQ(TValue::From(&Obj).TypeInfo()->Name(), "TObject") << "unregistered classes are TObjects";
}

}  // namespace

namespace {

// The cast test registers this class and the two after it, so they have type infos of their own
// that a cast can name as its target.
class TCastBase : public Sys::TObject {
  SYS_CLASS(TCastBase)
};
class TCastDerived : public TCastBase {
  SYS_CLASS(TCastDerived)
};
class TCastOther : public Sys::TObject {
  SYS_CLASS(TCastOther)
};

// Conversion to a type known only at run time follows AsType's rules for every kind of
// storage: inline scalars, boxed strings and records, objects.
TEST(Value, CastsToTypesKnownAtRunTime) {
  // Registration outlives the test body, so the flag keeps it to one run per process even when the
  // test is repeated. TCastBase is registered before TCastDerived, which names it as its parent.
  static std::once_flag Once;
  std::call_once(Once, [] {
    Sys::RegisterClass<TCastBase>("Tests.Value.TCastBase");
    Sys::RegisterClass<TCastDerived, TCastBase>("Tests.Value.TCastDerived");
    Sys::RegisterClass<TCastOther>("Tests.Value.TCastOther");
  });
  TCastDerived Derived;
  TCastOther Other;
  const struct {
    const char* Why;
    TValue Value;
    Sys::PTypeInfo Type;
    bool Ok;
    std::string Text;  // ToString of the result
  } Cases[] = {
      {"a wider integer", TValue::From(std::int16_t(7)), Sys::TypeInfo<std::int64_t>(), true, "7"},
      {"an integer out of range", TValue::From(std::int64_t(1) << 40), Sys::TypeInfo<std::int32_t>(), false, ""},
      {"an integer to a float", TValue::From(3), Sys::TypeInfo<double>(), true, "3"},
      {"a Boolean variant to a Boolean", TValue::FromVariant(Sys::Variant(true)), Sys::TypeInfo<bool>(), true, "True"},
      {"a Boolean to a GUID", TValue::From(true), Sys::TypeInfo<Sys::TGUID>(), false, ""},
      {"text to text", TValue::From("abc"), Sys::TypeInfo<std::string>(), true, "abc"},
      {"text to an integer", TValue::From("abc"), Sys::TypeInfo<std::int32_t>(), false, ""},
      {"empty to a string", TValue(), Sys::TypeInfo<std::string>(), true, ""},
      {"an object to its base", TValue::From(&Derived), Sys::TypeInfo<TCastBase>(), true, ""},
      {"an object to another class", TValue::From(&Other), Sys::TypeInfo<TCastBase>(), false, ""},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Why);
    TValue Result;
    ASSERT_EQ(C.Value.TryCast(C.Type, Result), C.Ok);
    // Cast and TryCast must agree: where one returns false the other raises. Result is not looked
    // at after a refusal.
    if (!C.Ok) {
      EXPECT_THROW((void)C.Value.Cast(C.Type), Sys::EInvalidCast);
      continue;
    }
    EXPECT_EQ(Result.TypeInfo(), C.Type);
    // Casting an object changes the type it is held as, not the object, so identity is compared
    // and Text is ignored. The derived object cast to TCastBase must still be the same pointer.
    if (C.Type->IsInstance())
      EXPECT_EQ(Result.AsObject(), C.Value.AsObject());
    else
      EXPECT_EQ(Result.ToString(), C.Text);
  }
}

}  // namespace
