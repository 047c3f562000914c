/*
 * Checks the version value type and the IDE lookup tables against literal results. Version text is
 * parsed into four numbers and formatted back, then refused text, ordering and index bounds are
 * covered. The table test also calls two naming functions whose answer depends on both IDE version
 * and platform. The tests share no state, so their order is free.
 */
#include "tools/installer/Pelk.Version.h"

#include <gtest/gtest.h>

#include "tools/installer/Pelk.DelphiUtils.h"
#include "tools/installer/Pelk.IDETypes.h"

using namespace Pelk;

TEST(Version, TextRoundTrips) {
  const struct {
    const char* Text;
    const char* Formatted;
  } Cases[] = {
      {"3.11.0.0", "3.11"},   {"1.3.2.2", "1.3.2.2"}, {"2.0.3", "2.0.3"},
      {"1.0.0.5", "1.0.0.5"}, {"0.9", "0.9"},         {"", ""},
      {"1.7", "1.7"},         {"-1.+2", "-1.2"},      {"5", "5.0"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Text);
    EXPECT_EQ(TVersion::FromString(C.Text).ToString(), C.Formatted);
  }
  EXPECT_EQ(TVersion::FromString("1.7"), TVersion::Make(1, 7, 0, 0));
  EXPECT_TRUE(TVersion::FromString("").IsNull());
  EXPECT_TRUE(TVersion().IsNull());
}

TEST(Version, MalformedTextIsRefused) {
  // 2147483648 is one above the signed 32-bit maximum. One leading sign per number is accepted, a
  // lone or doubled one is not.
  for (const char* Text : {"1..2", "1.2.3.4.5", "1.a", "1.", "+", "1.2147483648", " 1", "1.+-2"}) {
    SCOPED_TRACE(Text);
    try {
      (void)TVersion::FromString(Text);
      ADD_FAILURE() << "accepted";
    } catch (const Sys::EConvertError& E) {
      EXPECT_EQ(E.Message(), std::string("'") + Text + "' is not a valid TVersion value");
    }
  }
}

TEST(Version, ComparesNumbersInOrderAndChecksIndexes) {
  // Parts compare as numbers; as text, "1.10" would sort before "1.9".
  EXPECT_GT(TVersion::FromString("1.10"), TVersion::FromString("1.9"));
  EXPECT_GT(TVersion::FromString("2.0.0.1"), TVersion::FromString("2.0"));
  EXPECT_LT(TVersion::FromString("1.2.3"), TVersion::FromString("1.2.4"));
  EXPECT_LE(TVersion::FromString("1.2"), TVersion::FromString("1.2.0.0"));
  EXPECT_NE(TVersion::FromString("1.2"), TVersion::FromString("1.2.0.1"));

  TVersion V = TVersion::FromString("4.5.6.7");
  EXPECT_EQ(V[3], 7);
  V[2] = 0;
  EXPECT_EQ(V.ToString(), "4.5.0.7");
  V.Clear();
  EXPECT_TRUE(V.IsNull());
  // Valid indexes are 0 to 3, for reads and writes alike.
  EXPECT_THROW((void)V[4], Sys::EArgumentOutOfRangeException);
  EXPECT_THROW(V[-1] = 1, Sys::EArgumentOutOfRangeException);
}

TEST(IDETables, VersionsPlatformsAndPathLists) {
  using enum TDelphiVersion;
  using P = TDelphiPlatformType;
  EXPECT_EQ(PackageSuffixes[am1], "am1");
  EXPECT_EQ(IDEPlatforms[am1], IDEPlatforms[dxe5]);
  EXPECT_EQ(IDEPlatforms[dxe2], (TDelphiPlatformTypes{P::Win32, P::Win64}));
  EXPECT_TRUE(IDEPlatforms[dxe8].Contains(P::iOSDevice64));
  EXPECT_FALSE(IDEPlatforms[dBerlin].Contains(P::Linux64));
  // Eight platforms, one bit each.
  EXPECT_EQ(IDEPlatforms[dTokyo].Bits(), 0xFF);
  EXPECT_EQ(VersionFolderNames[dSeattle], "dseattle");
  EXPECT_EQ(IDERegistryKeys[dTokyo], "Software\\Embarcadero\\BDS\\19.0");
  EXPECT_EQ(IDEDisplayNames[dBerlin], "Delphi 10.1 Berlin");

  EXPECT_EQ(GetPlatformId(dxe7, P::iOSDevice32), "iOSDevice");
  EXPECT_EQ(GetPlatformRegistryName(dxe7, P::iOSDevice32), "iOSDevice");
  // The "32" suffix appears in XE8, whose set also holds iOSDevice64.
  EXPECT_EQ(GetPlatformId(dxe8, P::iOSDevice32), "iOSDevice32");
  EXPECT_EQ(GetPlatformId(dxe5, P::Android), "Android");
  EXPECT_EQ(GetPlatformRegistryName(dxe5, P::Android), "Android32");

  EXPECT_EQ(PathTypeValueNames[TIDEPathType::CppLibraryPath], "LibraryPath");
  EXPECT_EQ(PathTypeDisplayNames[TIDEPathType::DebugDcuPath], "Debug DCU Path");
}
