/*
 * Checks the installer's progress window with no installation behind it. One test reads the window
 * as constructed, before anything shows it. The other drives it in the order Start, StepIt, Log
 * and reads the bar and the memo back after each stage.
 */
#include "tools/installer/ui/Pelk.Installer.ProgressForm.h"

#include <gtest/gtest.h>

#include <QScrollBar>

#include "platform/ui/UiTesting.h"

namespace Pelk {
namespace {

using Sys::Forms::FromQ;
using TStrings = std::vector<std::string>;

class ProgressWindow : public Sys::Testing::TUiTest {};

TEST_F(ProgressWindow, CaptionAndKindOfWindow) {
  TfmInstallProgressForm Form;
  EXPECT_EQ(FromQ(Form.windowTitle()), "Install Progress");
  EXPECT_EQ(Form.size(), QSize(353, 134));
  EXPECT_EQ(Form.windowType(), Qt::Tool);
  EXPECT_FALSE(Form.windowFlags() & (Qt::WindowCloseButtonHint | Qt::WindowSystemMenuHint |
                                     Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint))
      << "no border icons";
  EXPECT_FALSE(Form.isVisible()) << "shown by Start";
}

// The bar counts the steps and stops at its end; the memo shows the last line.
TEST_F(ProgressWindow, StartStepAndLog) {
  TfmInstallProgressForm Form;
  Form.Start(2);
  EXPECT_TRUE(Form.isVisible());
  EXPECT_EQ(Form.ProgressBar1->minimum(), 0);
  EXPECT_EQ(Form.ProgressBar1->maximum(), 2);
  EXPECT_EQ(Form.ProgressBar1->value(), 0);
  EXPECT_EQ(Sys::Testing::LinesOfText(*Form.mmInfo), TStrings{"Started."});
  // Three steps against a maximum of 2: the third has nowhere to go and must leave the value at 2.
  const int Expected[] = {1, 2, 2};
  for (int Value : Expected) {
    Form.StepIt();
    EXPECT_EQ(Form.ProgressBar1->value(), Value);
  }
  // Enough lines to give the scroll bar a range. Without one, value and maximum would both be 0
  // and the last check would pass with no scrolling at all.
  for (int I = 0; I < 40; ++I) Form.Log("Installing in Delphi 10.2 Tokyo (Win32)...");
  Form.Log("Done");
  EXPECT_EQ(Sys::Testing::LinesOfText(*Form.mmInfo).back(), "Done");
  const QScrollBar* Bar = Form.mmInfo->verticalScrollBar();
  EXPECT_GT(Bar->maximum(), 0) << "more lines than the memo shows";
  EXPECT_EQ(Bar->value(), Bar->maximum()) << "the last line is in view";
}

}  // namespace
}  // namespace Pelk
