// The fixture of the wizard's window tests: the in-memory IDE of the wizard's tests as the
// IDE's services, with the error boxes the creator shows recorded instead of shown.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "design/wizard/FakeIDE.h"
#include "design/wizard/ToolsAPI.h"
#include "platform/ui/UiTesting.h"

namespace Zeth::Testing {

class TWizardUiTest : public Sys::Testing::TUiTest {
 protected:
  void SetUp() override {
    TUiTest::SetUp();
    IDE = std::make_shared<FakeIDE::TIDE>();
    SetBorlandIDEServices(IDE);
    SetErrorBoxHandler([this](std::string_view Text) { ErrorBoxes.emplace_back(Text); });
  }
  void TearDown() override {
    TUiTest::TearDown();
    SetErrorBoxHandler(nullptr);
    SetBorlandIDEServices(nullptr);
  }

  std::shared_ptr<FakeIDE::TIDE> IDE;
  std::vector<std::string> ErrorBoxes;
};

}  // namespace Zeth::Testing
