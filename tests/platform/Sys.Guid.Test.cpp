/*
 * Checks the text form, byte image, ordering and random creation of GUIDs. One shared sample
 * serves the text and byte tests, and ordering is defined by the byte image instead of the numeric
 * fields.
 */
#include "platform/Sys.Guid.h"

#include <gtest/gtest.h>

#include <set>

namespace {

// The bytes within each field differ, so a wrong byte order changes the result.
const Sys::TGUID Sample{0x01234567, 0x89AB, 0xCDEF, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}};

TEST(Guid, TextFormRoundTrips) {
  EXPECT_EQ(Sample.ToString(), "{01234567-89AB-CDEF-0123-456789ABCDEF}");
  EXPECT_EQ(Sample.ToStringNoBraces(), "01234567-89AB-CDEF-0123-456789ABCDEF");
  EXPECT_EQ(Sys::TGUID::Parse("{01234567-89ab-cdef-0123-456789abcdef}"), Sample) << "lower case accepted";
  EXPECT_EQ(Sys::TGUID().ToString(), "{00000000-0000-0000-0000-000000000000}");
}

TEST(Guid, MalformedTextIsRejected) {
  const char* Bad[] = {
      "01234567-89AB-CDEF-0123-456789ABCDEF",     // no braces
      "{01234567-89AB-CDEF-0123-456789ABCDE}",    // one digit short
      "{01234567-89AB-CDEF-0123-456789ABCDEFF}",  // one digit long
      "{01234567+89AB-CDEF-0123-456789ABCDEF}",   // wrong separator
      "{0123456G-89AB-CDEF-0123-456789ABCDEF}",   // not hex
      "{01234567-89AB-CDEF-01-23456789ABCDEF}",   // hyphen moved
      "",
  };
  for (const char* Text : Bad) {
    SCOPED_TRACE(Text);
    // Preset to the sample so that a failed parse which wrote to it would be noticed.
    Sys::TGUID G = Sample;
    EXPECT_FALSE(Sys::TGUID::TryParse(Text, G));
    EXPECT_EQ(G, Sample);
    EXPECT_THROW((void)Sys::TGUID::Parse(Text), Sys::EConvertError);
  }
}

TEST(Guid, ByteImageIsLittleEndianFieldsThenD4) {
  const auto B = Sample.ToBytes();
  // D1, 0x01234567, is stored as 67 45 23 01, while D4 keeps its order.
  const std::array<std::uint8_t, 16> Expected{0x67, 0x45, 0x23, 0x01, 0xAB, 0x89, 0xEF, 0xCD,
                                              0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
  EXPECT_EQ(B, Expected);
  EXPECT_EQ(Sys::TGUID::FromBytes(B), Sample);
  const std::uint8_t Short[15] = {};
  EXPECT_THROW((void)Sys::TGUID::FromBytes(Short), Sys::EArgumentException);
}

TEST(Guid, OrderingFollowsByteImage) {
  // D1 = 0x100 is byte 00 01 ..., D1 = 0x1 is byte 01 00 ...: the image puts 0x100 first.
  const Sys::TGUID A{0x100, 0, 0, {}};
  const Sys::TGUID B{0x1, 0, 0, {}};
  // Comparing D1 as a number would give the opposite order.
  EXPECT_LT(A, B);
}

TEST(Guid, NewGuidsAreRandomVersion4) {
  std::set<std::string> Seen;
  for (int I = 0; I < 64; ++I) {
    const Sys::TGUID G = Sys::TGUID::NewGuid();
    // The top four bits of D3 hold the version, and the top two bits of D4[0] must be binary 10,
    // the standard variant.
    EXPECT_EQ(G.D3 >> 12, 4);
    EXPECT_EQ(G.D4[0] & 0xC0, 0x80);
    Seen.insert(G.ToString());
  }
  // The set drops duplicates, so 64 entries mean that no value was repeated.
  EXPECT_EQ(Seen.size(), 64u);
}

}  // namespace
