#include "platform/ui/Sys.Forms.h"

#include <gtest/gtest.h>

#include <QPushButton>

#include <stdexcept>

#include "platform/Sys.DB.h"
#include "platform/Sys.Exceptions.h"
#include "platform/ui/UiTesting.h"

namespace Sys::Forms {
namespace {

using Sys::Testing::AnswerNextBox;
using Sys::Testing::TBoxText;

class Forms : public Sys::Testing::TUiTest {};

TEST_F(Forms, MessageDlgGivesThePressedButton) {
  const struct {
    QMessageBox::StandardButton Press;
    TModalResult Expected;
  } Cases[] = {{QMessageBox::Yes, TModalResult::mrYes}, {QMessageBox::No, TModalResult::mrNo}};
  for (const auto& C : Cases) {
    TBoxText Seen;
    AnswerNextBox(Seen, C.Press);
    EXPECT_EQ(MessageDlg("Remove it?\r\nfor good", TMsgDlgType::mtConfirmation, {TMsgDlgBtn::mbYes, TMsgDlgBtn::mbNo}),
              C.Expected);
    EXPECT_EQ(Seen.Caption, "Confirm");
    EXPECT_EQ(Seen.Text, "Remove it?\r\nfor good");
  }
}

// Every event handler runs inside EventHandler: what it raises is shown, nothing escapes.
TEST_F(Forms, ExceptionsOfEventHandlersAreShownOrHandedToTheApplication) {
  QPushButton Button;
  int Runs = 0;
  QObject::connect(&Button, &QPushButton::clicked, &Button, EventHandler([&] {
    ++Runs;
    throw Sys::EConvertError("'x' is not a valid integer value");
  }));
  TBoxText Seen;
  AnswerNextBox(Seen, QMessageBox::Ok);
  Button.click();
  EXPECT_EQ(Runs, 1);
  EXPECT_EQ(Seen.Caption, "trelk-ui-test") << "the application's name";
  EXPECT_EQ(Seen.Text, "'x' is not a valid integer value");

  // An application handler takes the exception instead of the box.
  std::string Handled;
  Sys::SetApplicationExceptionHandler([&](std::exception_ptr E) {
    try {
      std::rethrow_exception(E);
    } catch (const Sys::Exception& Ex) {
      Handled = std::string(Ex.ClassName()) + ": " + Ex.Message();
    }
  });
  Button.click();
  Sys::SetApplicationExceptionHandler(nullptr);
  EXPECT_EQ(Handled, "EConvertError: 'x' is not a valid integer value");

  // A handler may take the signal's arguments.
  bool Checked = false;
  Button.setCheckable(true);
  QObject::connect(&Button, &QPushButton::toggled, &Button, EventHandler([&](bool On) { Checked = On; }));
  Button.setChecked(true);
  EXPECT_TRUE(Checked);
}

// A cancelled operation raises EAbort: neither a box nor the application's handler sees it.
TEST_F(Forms, TheSilentExceptionReachesNoBoxAndNoHandler) {
  QPushButton Button;
  QObject::connect(&Button, &QPushButton::clicked, &Button, EventHandler([] { throw Sys::EAbort(); }));
  int Handled = 0;
  Sys::SetApplicationExceptionHandler([&](std::exception_ptr) { ++Handled; });
  Button.click();
  Sys::SetApplicationExceptionHandler(nullptr);
  Button.click();  // a box would wait here for ever: the test would time out
  EXPECT_EQ(Handled, 0);
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

// Boxes are titled with the application's title, its name until one is set; the title is
// not Qt's display name, which window systems would append to every window's caption.
TEST_F(Forms, ShowMessageIsTitledWithTheApplicationsTitle) {
  TBoxText Seen;
  AnswerNextBox(Seen, QMessageBox::Ok);
  ShowMessage("Done.");
  EXPECT_EQ(Seen.Caption, "trelk-ui-test");
  EXPECT_EQ(Seen.Text, "Done.");

  SetApplicationTitle("Zeth Tool");
  AnswerNextBox(Seen, QMessageBox::Ok);
  ShowException(std::runtime_error("failed"));
  EXPECT_EQ(Seen.Caption, "Zeth Tool");
  EXPECT_EQ(QApplication::applicationDisplayName(), "trelk-ui-test");
  SetApplicationTitle("");
  EXPECT_EQ(ApplicationTitle(), "trelk-ui-test");
}

}  // namespace
}  // namespace Sys::Forms
