/*
 * Pins the property names and markers of the entity JSON format, and the names of the JSON types.
 * Other programs may store or exchange such text, so a changed default would make it unreadable.
 */
#include "orm/foundation/Corvane.Json.Settings.h"

#include <gtest/gtest.h>

#include "orm/foundation/Corvane.Json.Interfaces.h"

using namespace Corvane;

TEST(JsonSettings, DefaultsOfTheEntityFormat) {
  TJsonSettings Settings;
  EXPECT_EQ(Settings.RefProperty(), "$ref");
  EXPECT_EQ(Settings.RefIdProperty(), "$id");
  EXPECT_EQ(Settings.TypeProperty(), "$type");
  EXPECT_EQ(Settings.TypeSeparator(), ".");
  EXPECT_EQ(Settings.EnumMode(), TJsonSettings::TEnumMode::Text);
  EXPECT_EQ(Settings.ProxyProperty(), "$proxy");
  EXPECT_EQ(Settings.ProxyKeyProperty(), "key");
  EXPECT_EQ(Settings.ProxyClassProperty(), "class");
  EXPECT_EQ(Settings.ProxyMemberProperty(), "member");
  EXPECT_EQ(Settings.ProxyListIndicator(), "list");
  EXPECT_EQ(Settings.ProxySingleIndicator(), "single");
  EXPECT_EQ(Settings.BlobProperty(), "$lazyblob");
  // Proxies and blobs share the names key, class and member; the enclosing $proxy or $lazyblob
  // property tells them apart.
  EXPECT_EQ(Settings.BlobKeyProperty(), "key");
  EXPECT_EQ(Settings.BlobEntityProperty(), "class");
  EXPECT_EQ(Settings.BlobMemberProperty(), "member");
}

TEST(JsonSettings, JsonTypeNames) {
  const char* Names[] = {"string", "integer", "float", "object", "array", "boolean", "null"};
  // The names follow the order of the enumeration, and a value beyond the last gives empty text.
  for (int I = 0; I < 7; ++I) EXPECT_EQ(JsonTypeToStr(static_cast<TJsonType>(I)), Names[I]);
  EXPECT_EQ(JsonTypeToStr(static_cast<TJsonType>(7)), "");
}
