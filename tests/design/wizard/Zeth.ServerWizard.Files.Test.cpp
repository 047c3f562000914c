/*
 * Tests how template text becomes source code: TIdentifierMap holds the replacements,
 * TFileFromString and TFileFromResource apply them in GetSource, and PascalStringContent prepares
 * typed text for a string literal. Values put in with Add are final text, whereas those put in
 * with AddTemplate may hold placeholders that are filled in turn. The resource tests decode
 * entries of a small module of their own and then walk the built-in ones.
 */
#include "design/wizard/Zeth.ServerWizard.Files.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "design/wizard/Zeth.ServerWizard.Resources.h"
#include "platform/Sys.Exceptions.h"

using namespace Zeth;

namespace {

// Uses Add, so the values are plain text whose braces are not replaced; a duplicate key in the
// list would throw.
TIdentifierMap MakeMap(std::initializer_list<TIdentifierMap::TPair> Pairs) {
  TIdentifierMap Map;
  for (const auto& [K, V] : Pairs) Map.Add(K, V);
  return Map;
}

}  // namespace

TEST(WizardIdentifierMap, RefusesADuplicateKeyAndIsEmptyAfterClear) {
  auto Map = MakeMap({{"{A}", "1"}});
  EXPECT_THROW(Map.Add("{A}", "2"), Sys::EListError);
  // Lookup in the map is exact, so {a} becomes a second key beside {A}. Replacement in a text, by
  // contrast, ignores case.
  Map.Add("{a}", "3");  // keys compare exactly
  EXPECT_EQ(Map.Items("{A}"), "1");
  EXPECT_THROW((void)Map.Items("{B}"), Sys::EListError);
  Map.Clear();
  EXPECT_EQ(Map.Count(), 0u);
  Map.Add("{A}", "4");
  EXPECT_EQ(Map.TryGetValue("{A}"), "4");
}

TEST(WizardFileSources, ReplaceIdentifiersFillsNestedValuesInEitherOrder) {
  // A template value holding a placeholder is filled whether its key comes before or after it.
  TIdentifierMap Before;
  Before.AddTemplate("{OUTER}", "<{INNER}>");
  Before.Add("{INNER}", "x");
  TIdentifierMap After;
  After.Add("{INNER}", "x");
  After.AddTemplate("{OUTER}", "<{INNER}>");
  for (const auto* Map : {&Before, &After}) {
    TFileFromString File("begin {outer} end", Map);
    EXPECT_EQ(File.GetSource(), "begin <x> end");
  }
  // Without a map, and without placeholders, the text comes back unchanged.
  TFileFromString NoMap("{OUTER}", nullptr);
  EXPECT_EQ(NoMap.GetSource(), "{OUTER}");
  TFileFromString Plain("plain text", &Before);
  EXPECT_EQ(Plain.GetSource(), "plain text");

  TToolsAPIFile Base(&Before);
  EXPECT_EQ(Base.GetSource(), "ERROR - File contents here");
  EXPECT_EQ(Base.GetAge().Value, -1);
}

// Typed text that looks like a placeholder stays as typed, in whatever order the keys come.
TEST(WizardFileSources, TextValuesAreNeverTakenForPlaceholders) {
  // The cycle, traced: {A} becomes [{B}], the {B} inside becomes ({A}), and that inner {A} stays,
  // giving [({A})]. In the overlap both {A and {AB} match at the first brace; the longer one gives
  // 2, then {A gives 1 and leaves its closing brace, hence 21}.
  const struct {
    const char* Template;
    std::vector<std::pair<std::string, std::string>> Text;       // added with Add
    std::vector<std::pair<std::string, std::string>> Templates;  // added with AddTemplate
    const char* Expected;
    const char* Why;
  } Cases[] = {
      {"'{HOST}:{PORT}'", {{"{HOST}", "{PORT}"}, {"{PORT}", "80"}}, {}, "'{PORT}:80'", "a value naming a later key"},
      {"'{HOST}:{PORT}'",
       {{"{PORT}", "{host}"}, {"{HOST}", "h"}},
       {},
       "'h:{host}'",
       "a value naming an earlier key, in another case"},
      {"{CALL}",
       {{"{CLASS}", "{CALL}"}},
       {{"{CALL}", "{CLASS}.Create"}},
       "{CALL}.Create",
       "a template's placeholder filled with text that names the template"},
      {"{A}", {}, {{"{A}", "[{B}]"}, {"{B}", "({A})"}}, "[({A})]", "templates nest one level, so a cycle ends"},
      {"{AB}{A}", {{"{A", "1"}, {"{AB}", "2"}}, {}, "21}", "the longest key wins where keys overlap"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Why);
    TIdentifierMap Map;
    for (const auto& [K, V] : C.Text) Map.Add(K, V);
    for (const auto& [K, V] : C.Templates) Map.AddTemplate(K, V);
    EXPECT_EQ(TFileFromString(C.Template, &Map).GetSource(), C.Expected);
  }
}

// The result is what goes between the quotes, without the quotes themselves. A run of control
// characters shares one break in the literal, so CR LF becomes '#13#10', and bytes beyond ASCII
// pass unchanged.
TEST(WizardFileSources, PascalStringContentKeepsTheLiteralClosed) {
  EXPECT_EQ(PascalStringContent("plain/path"), "plain/path");
  EXPECT_EQ(PascalStringContent("it's"), "it''s");
  EXPECT_EQ(PascalStringContent("a\r\nb\tc"), "a'#13#10'b'#9'c");
  EXPECT_EQ(PascalStringContent("caf\xC3\xA9"), "caf\xC3\xA9");
  EXPECT_EQ(PascalStringContent(""), "");
}

TEST(WizardFileSources, ResourcesLoadDecodedAndFailWhenEmptyOrMissing) {
  // Without a byte-order mark the bytes are read as Windows-1252, where 0xE9 is an accented e and
  // 0x80 the euro sign. The other three start with a mark that picks the decoding and must not
  // show up in the result.
  static const std::uint8_t Ansi[] = {'c', 'a', 'f', 0xE9, ' ', 0x80, ' ', '{', 'N', '}'};
  static const std::uint8_t Utf8[] = {0xEF, 0xBB, 0xBF, 0xC3, 0xA9, '{', 'N', '}'};
  static const std::uint8_t Utf16LE[] = {0xFF, 0xFE, 0xE9, 0x00, '{', 0, 'N', 0, '}', 0};
  static const std::uint8_t Utf16BE[] = {0xFE, 0xFF, 0x00, 0xE9, 0, '{', 0, 'N', 0, '}'};
  static const TResourceEntry Entries[] = {
      {"ANSI", Ansi}, {"UTF8", Utf8}, {"UTF16LE", Utf16LE}, {"UTF16BE", Utf16BE}, {"EMPTY", {}}};
  const TResourceModule Module(Entries);
  const auto Map = MakeMap({{"{N}", "1"}});

  EXPECT_EQ(TFileFromResource("ansi", &Map, Module).GetSource(), "caf\xC3\xA9 \xE2\x82\xAC 1");
  // The literal is split because a hex escape takes in as many hex digits as follow; joined, the 1
  // would become part of the escape.
  EXPECT_EQ(TFileFromResource("UTF8", &Map, Module).GetSource(),
            "\xC3\xA9"
            "1");
  EXPECT_EQ(TFileFromResource("UTF16LE", &Map, Module).GetSource(),
            "\xC3\xA9"
            "1");
  EXPECT_EQ(TFileFromResource("UTF16BE", &Map, Module).GetSource(),
            "\xC3\xA9"
            "1");
  // EResNotFound is caught first, so an empty resource reported as a missing one fails by its type
  // and not just by its message.
  try {
    (void)TFileFromResource("EMPTY", &Map, Module).GetSource();
    ADD_FAILURE() << "an empty resource loaded";
  } catch (const EResNotFound&) {
    ADD_FAILURE() << "an empty resource is not a missing one";
  } catch (const Sys::Exception& E) {
    EXPECT_EQ(E.Message(), "Resource EMPTY is empty");
  }
  try {
    (void)TFileFromResource("NOPE", &Map, Module).GetSource();
    ADD_FAILURE() << "a missing resource loaded";
  } catch (const EResNotFound& E) {
    EXPECT_EQ(E.Message(), "Resource NOPE not found");
  }
}

// The built-in templates are CR LF text without a byte-order mark; the images beside them
// are PNG files.
TEST(WizardFileSources, BuiltInTemplatesAreCrLfAnsiText) {
  int Templates = 0;
  for (const auto& Entry : PackageResourceEntries()) {
    SCOPED_TRACE(std::string(Entry.Name));
    const std::string Text(reinterpret_cast<const char*>(Entry.Data.data()), Entry.Data.size());
    // The eight bytes are the PNG signature. Images hold bare LF bytes, one of them in this very
    // signature, so they must skip the line end check.
    if (Text.substr(0, 8) == "\x89PNG\r\n\x1a\n") {
      EXPECT_TRUE(Entry.Name.ends_with("ICON") || Entry.Name.ends_with("IMAGE"));
      continue;
    }
    ++Templates;
    ASSERT_FALSE(Text.empty());
    // The cast matters where char is signed: the byte 0xEF would then be negative and never equal
    // the constant.
    EXPECT_NE(static_cast<unsigned char>(Text[0]), 0xEF);
    for (std::size_t I = 0; I < Text.size(); ++I) {
      if (Text[I] == '\n') {
        ASSERT_TRUE(I > 0 && Text[I - 1] == '\r') << "bare LF at " << I;
      }
    }
    EXPECT_EQ(Text.substr(Text.size() - 2), "\r\n");
  }
  EXPECT_EQ(Templates, 13);
}
