// Every window of the installer, drawn on a real display.
#include <gtest/gtest.h>

#include "platform/ui/UiTesting.h"
#include "tools/installer/Pelk.Libraries.h"
#include "tools/installer/Pelk.Log.Manager.h"
#include "tools/installer/Pelk.StandInIDE.h"
#include "tools/installer/ui/InstallForm.h"
#include "tools/installer/ui/Pelk.Installer.ProgressForm.h"

namespace Pelk {
namespace {

using Sys::Testing::ExpectRendered;

class InstallerScreenshots : public Sys::Testing::TUiTest {};

TEST_F(InstallerScreenshots, MainWindow) {
  PelkTest::TStandInMachine Machine;
  Machine.AddIDE(TDelphiVersion::dxe7);
  Machine.AddIDE(TDelphiVersion::dTokyo, {.AndroidSDK = false});
  Machine.AddLibrary(*GetLibraries().Find("zethcorvane"));
  {
    // The form lives in a block of its own, so it is destroyed before the listener is cleared
    // below.
    TfmInstallForm Form;
    Form.SelectLibrary("zethcorvane");
    ExpectRendered(Form, "ZethInstaller-Main");
  }
  // Leaves the logger without a listener for whatever test runs next.
  TLogManager::GetLogger()->SetListener(nullptr);
}

TEST_F(InstallerScreenshots, ProgressWindow) {
  TfmInstallProgressForm Form;
  // Two steps out of four put the bar at the middle of its range for the picture, with one log
  // line after each step.
  Form.Start(4);
  Form.StepIt();
  Form.Log("Installing in Delphi XE7 (Win32)...");
  Form.StepIt();
  Form.Log("Installing in Delphi XE7 (Win64)...");
  ExpectRendered(Form, "ZethInstaller-Progress");
}

}  // namespace
}  // namespace Pelk
