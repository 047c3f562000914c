/*
 * Tests the helpers the wizard uses around the IDE: Windows file names, the open project group,
 * the search for open modules and access to editor text. The file name test needs no IDE; the
 * others read from a FakeIDE::TIDE that the fixture installs as the global services.
 */
#include "design/wizard/Zeth.ServerWizard.ToolsAPI.Utils.h"

#include <gtest/gtest.h>

#include <string>

#include "FakeIDE.h"
#include "design/wizard/Zeth.ServerWizard.Files.h"
#include "platform/Sys.Exceptions.h"

using namespace Zeth;

TEST(WizardFileNames, WindowsNames) {
  // A dot in a folder name starts no extension, so P.d\Server gets .pas appended. Of several dots
  // in a file name the last one counts, and a colon ends the path just as a slash does.
  const struct {
    const char* Name;
    const char* FileName;
    const char* Path;
    const char* Pas;
  } Cases[] = {
      {"C:\\P\\Server.pas", "Server.pas", "C:\\P\\", "C:\\P\\Server.pas"},
      {"Server", "Server", "", "Server.pas"},
      {"C:\\P.d\\Server", "Server", "C:\\P.d\\", "C:\\P.d\\Server.pas"},
      {"a/b.c.dfm", "b.c.dfm", "a/", "a/b.c.pas"},
      {"C:x.dpr", "x.dpr", "C:", "C:x.pas"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    EXPECT_EQ(ExtractFileName(C.Name), C.FileName);
    EXPECT_EQ(ExtractFilePath(C.Name), C.Path);
    EXPECT_EQ(ChangeFileExt(C.Name, ".pas"), C.Pas);
  }
  EXPECT_EQ(IncludeTrailingPathDelimiter("C:\\P"), "C:\\P\\");
  EXPECT_EQ(IncludeTrailingPathDelimiter("C:\\P\\"), "C:\\P\\");
}

class IdeUtils : public ::testing::Test {
 protected:
  void SetUp() override {
    IDE = std::make_shared<FakeIDE::TIDE>();
    SetBorlandIDEServices(IDE);
  }
  // The folder variable goes too, because the default folder test expects an empty result before
  // it sets one.
  void TearDown() override {
    SetBorlandIDEServices(nullptr);
    unsetenv("BDSPROJECTSDIR");
  }
  std::shared_ptr<FakeIDE::TIDE> IDE;
};

TEST_F(IdeUtils, WithoutTheIdeTheServicesAreACallersBug) {
  SetBorlandIDEServices(nullptr);
  EXPECT_THROW((void)CurrentProjectGroup(), Sys::EAssertionFailed);
}

TEST_F(IdeUtils, ProjectGroupNamesAndDefaultFolder) {
  EXPECT_EQ(CurrentProjectGroup(), nullptr);
  EXPECT_EQ(EnsureProjectNameUnique("App"), "App");
  EXPECT_EQ(GetDefaultFolder(), "");  // no group and no projects folder
  setenv("BDSPROJECTSDIR", "D:\\Mine", 1);
  EXPECT_EQ(GetDefaultFolder(), "D:\\Mine");

  IDE->OpenUnit("C:\\Lib\\Unit1.pas", "");  // not a group: skipped
  const auto Group = IDE->OpenGroup({"C:\\A\\App.dpr", "C:\\B\\APP2.dproj", "C:\\C\\App4.dpr"});
  EXPECT_EQ(CurrentProjectGroup(), Group);
  // App and APP2 are taken whatever their case, folder or extension, so 3 is the first number
  // free; the typed lower case is kept.
  EXPECT_EQ(EnsureProjectNameUnique("app"), "app3");
  EXPECT_EQ(EnsureProjectNameUnique("Tool"), "Tool");
  EXPECT_EQ(GetDefaultFolder(), "C:\\A\\");
  Group->Active = nullptr;
  EXPECT_EQ(GetDefaultFolder(), "D:\\Mine");
}

TEST_F(IdeUtils, ExistingModulesAreFoundUnderTheTriedExtensionsInOrder) {
  EXPECT_EQ(GetExistingModule("MainForm"), nullptr);
  // The units are opened in reverse order of preference, so each new one must displace the one
  // found before.
  const auto Fmx = IDE->OpenUnit("C:\\P\\MainForm.fmx", "");
  EXPECT_EQ(GetExistingModule("MainForm"), Fmx);
  const auto Dfm = IDE->OpenUnit("C:\\P\\MainForm.dfm", "");
  EXPECT_EQ(GetExistingModule("MainForm"), Dfm);
  const auto Pas = IDE->OpenUnit("C:\\P\\MainForm.pas", "");
  EXPECT_EQ(GetExistingModule("MainForm.fmx"), Fmx);  // the name as given comes first
  EXPECT_EQ(GetExistingModule("MainForm"), Pas);
}

TEST_F(IdeUtils, EditorContentsAtBlockBoundaries) {
  // Text is read in blocks of 16384, and a full block calls for one more read: 16383 takes one,
  // 16384 two, 32769 three.
  for (std::size_t Size : {std::size_t{0}, std::size_t{16383}, std::size_t{16384}, std::size_t{32769}}) {
    SCOPED_TRACE(Size);
    std::string Text(Size, 'x');
    // The letters at each thousandth position differ, so a block lost, repeated or out of place
    // changes the text.
    for (std::size_t I = 0; I < Size; I += 1000) Text[I] = static_cast<char>('a' + I % 26);
    FakeIDE::TSourceEditor Editor("C:\\P\\U.pas", Text);
    EXPECT_EQ(GetEditorContents(Editor), Text);
    EXPECT_EQ(Editor.Reads, static_cast<int>(Size / 16384 + 1));
  }
  FakeIDE::TSourceEditor Editor("C:\\P\\U.pas", "old text stays");
  // The first 8 characters, the words before the last one, are replaced, and deletion and
  // insertion count as one undo step.
  SetEditorContents(Editor, 8, "new");
  EXPECT_EQ(Editor.Buffer, "new stays");
  EXPECT_EQ(Editor.UndoSteps, 1);
}
