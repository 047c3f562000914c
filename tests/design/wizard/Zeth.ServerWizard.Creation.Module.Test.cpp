/*
 * Runs the module creators and FixClassGroup against an in-memory IDE. The fixture installs that
 * IDE as the global service and sets the projects folder, and both must be in place before a
 * creator is asked for file names or whether its module is already open. The creators are asked
 * directly for their answers and sources, while FixClassGroup is judged by the text, undo steps
 * and reads recorded in the fake editor.
 */
#include "design/wizard/Zeth.ServerWizard.Creation.Module.h"

#include <gtest/gtest.h>

#include <string>

#include "FakeIDE.h"
#include "platform/Sys.Exceptions.h"

using namespace Zeth;

class ModuleCreators : public ::testing::Test {
 protected:
  void SetUp() override {
    IDE = std::make_shared<FakeIDE::TIDE>();
    SetBorlandIDEServices(IDE);
    // The expected file names are built on this folder: "MainForm" becomes
    // C:\Projects\MainForm.pas.
    setenv("BDSPROJECTSDIR", "C:\\Projects", 1);
  }
  void TearDown() override {
    // The service and the environment variable are process-wide, so they are cleared to keep one
    // test's open units out of the next.
    SetBorlandIDEServices(nullptr);
    unsetenv("BDSPROJECTSDIR");
  }
  std::shared_ptr<FakeIDE::TIDE> IDE;
};

TEST_F(ModuleCreators, AnswersByKind) {
  const struct {
    TModuleKind Kind;
    const char* Ancestor;
    const char* FormName;
  } Cases[] = {{TModuleKind::mkUnit, "", ""},
               {TModuleKind::mkVCLForm, "TForm", "MainForm"},
               {TModuleKind::mkFMXForm, "TForm", "MainForm"},
               {TModuleKind::mkService, "TService", "MainForm"},
               {TModuleKind::mkDataModule, "TDataModule", "MainForm"}};
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Ancestor);
    TModuleCreatorFromResource Creator(nullptr, nullptr, "MainForm", "VCLFORM", C.Kind);
    EXPECT_EQ(Creator.GetAncestorName(), C.Ancestor);
    EXPECT_EQ(Creator.GetFormName(), C.FormName);
    // Exactly one of the two is shown for a new module: the source for a plain unit, the form for
    // the other kinds.
    EXPECT_EQ(Creator.GetShowForm(), C.Kind != TModuleKind::mkUnit);
    EXPECT_EQ(Creator.GetShowSource(), C.Kind == TModuleKind::mkUnit);
    EXPECT_EQ(Creator.GetImplFileName(), "C:\\Projects\\MainForm.pas");
    EXPECT_EQ(Creator.GetCreatorType(), "Unit");
    EXPECT_FALSE(Creator.GetExisting());
  }
  // Once a module of that name is open, a unit's source is no longer shown.
  IDE->OpenUnit("C:\\Projects\\Server.pas", "unit Server;");
  TModuleCreatorFromResource Server(nullptr, nullptr, "Server", "SERVER", TModuleKind::mkUnit);
  EXPECT_TRUE(Server.GetExisting());
  EXPECT_FALSE(Server.GetShowSource());
}

// The module kind decides which request the single file answers: a unit gives it as source, a form
// kind as form file. The opposite request raises an assertion. The equality checks compare shared
// pointers, so the very same file object must come back, not a copy of its text.
TEST_F(ModuleCreators, FileSourceModulesGiveTheirOneFileOnly) {
  const auto File = std::make_shared<TFileFromString>("unit X;", nullptr);
  TModuleCreatorFromIOTAFile Unit(nullptr, nullptr, "X", File, TModuleKind::mkUnit);
  EXPECT_EQ(Unit.NewImplSource("X", "", ""), File);
  EXPECT_THROW((void)Unit.NewFormFile("X", ""), Sys::EAssertionFailed);
  TModuleCreatorFromIOTAFile Form(nullptr, nullptr, "X", File, TModuleKind::mkVCLForm);
  EXPECT_EQ(Form.NewFormFile("X", ""), File);
  EXPECT_THROW((void)Form.NewImplSource("X", "X", ""), Sys::EAssertionFailed);
}

TEST_F(ModuleCreators, BlankDataModuleIsFilledAndEmptyWhenOpen) {
  TIdentifierMap Map;
  Map.Add("{CONNMODULE_VARNAME}", "Conn");
  Map.Add("{CONNMODULE_CLASSNAME}", "TConn");
  // The unit name in the source, "Blank", matches the base name of this path, while the variable
  // and class names come from the map.
  TModuleCreatorBlankDataModule Creator(nullptr, &Map, "C:\\Projects\\Data\\Blank.pas", TModuleKind::mkDataModule);
  EXPECT_EQ(Creator.NewFormFile("Blank", "")->GetSource(), "object Conn: TConn end");
  EXPECT_EQ(Creator.NewImplSource("Blank", "Blank", "")->GetSource(),
            "unit Blank; interface uses System.SysUtils, System.Classes; type TConn = class(TDataModule) private "
            "{ Private declarations } public { Public declarations } end; var Conn: TConn; implementation  "
            "{%CLASSGROUP 'System.Classes.TPersistent'} {$R *.dfm} end.");
  IDE->OpenUnit("C:\\Projects\\Data\\Blank.pas", "");
  // With the module open in the IDE both requests give a null file, so callers must check before
  // reading the source.
  EXPECT_EQ(Creator.NewFormFile("Blank", ""), nullptr);
  EXPECT_EQ(Creator.NewImplSource("Blank", "Blank", ""), nullptr);
}

TEST_F(ModuleCreators, FixClassGroupRewritesTheWholeTextInOneUndoableStep) {
  // Longer than one read block, with non-ASCII text on both sides of the block boundary.
  std::string Text = "unit ConnectionModule; // D\xC3\xBCsseldorf\r\n{%classgroup 'FMX.Controls.TControl'}\r\n";
  while (Text.size() < 3 * 16384) Text += "// \xE2\x82\xAC line of padding \xC3\xA9\r\n";
  // The padding brings the text to at least 3 * 16384 = 49152 bytes, and this second directive
  // comes after it. Reading it all in 16384-byte blocks takes three full blocks and a remainder,
  // hence the four reads expected below. A rewrite that stopped after the first block would miss
  // this directive.
  Text += "{%CLASSGROUP 'Vcl.Controls.TControl'} end.";
  const auto Module = IDE->OpenUnit("C:\\Projects\\ConnectionModule.pas", Text);
  auto& Editor = dynamic_cast<FakeIDE::TSourceEditor&>(*Module->Editors[0]);

  FixClassGroup(Module);
  std::string Expected = Text;
  // Both directives, whatever their case or class, must end up as the same System.Classes one,
  // with all other bytes unchanged.
  Expected =
      ReplaceText(Expected, "{%classgroup 'FMX.Controls.TControl'}", "{%CLASSGROUP 'System.Classes.TPersistent'}");
  Expected =
      ReplaceText(Expected, "{%CLASSGROUP 'Vcl.Controls.TControl'}", "{%CLASSGROUP 'System.Classes.TPersistent'}");
  EXPECT_EQ(Editor.Buffer, Expected);
  EXPECT_EQ(Editor.UndoSteps, 1);
  EXPECT_GE(Editor.Reads, 4);

  // An unchanged text is written back as well.
  FixClassGroup(Module);
  EXPECT_EQ(Editor.Buffer, Expected);
  EXPECT_EQ(Editor.UndoSteps, 2);
}

TEST_F(ModuleCreators, FixClassGroupOpensTheSourceWhenNoEditorIsOpen) {
  // The module starts with no editor and is named after its form file; FixClassGroup must derive
  // the .pas name and ask for that to be shown.
  const auto Module = std::make_shared<FakeIDE::TModule>("C:\\Projects\\ConnectionModule.dfm");
  FixClassGroup(Module);  // nothing to open: nothing happens
  EXPECT_EQ(Module->Shown, (std::vector<std::string>{"C:\\Projects\\ConnectionModule.pas"}));

  // From here on, showing the source yields an editor, so the same call now finds a buffer to
  // rewrite.
  Module->OpenOnShow = std::make_shared<FakeIDE::TSourceEditor>("C:\\Projects\\ConnectionModule.pas",
                                                                "{%CLASSGROUP 'FMX.Controls.TControl'}");
  const auto Editor = Module->OpenOnShow;
  FixClassGroup(Module);
  EXPECT_EQ(Editor->Buffer, "{%CLASSGROUP 'System.Classes.TPersistent'}");
}
