// Message boxes and the application's exception handling over Qt Widgets.
#include "platform/ui/Sys.Forms.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>

#include <cstdio>
#include <stdexcept>

#include "platform/Sys.DB.h"
#include "platform/Sys.Exceptions.h"

namespace Sys::Forms {
namespace {

QString CaptionOf(TMsgDlgType Type) {
  switch (Type) {
    case TMsgDlgType::mtWarning: return QStringLiteral("Warning");
    case TMsgDlgType::mtError: return QStringLiteral("Error");
    case TMsgDlgType::mtInformation: return QStringLiteral("Information");
    case TMsgDlgType::mtConfirmation: return QStringLiteral("Confirm");
  }
  // Reached only by a value outside the four enumerators, which gives an empty caption.
  return {};
}

QMessageBox::Icon IconOf(TMsgDlgType Type) {
  switch (Type) {
    case TMsgDlgType::mtWarning: return QMessageBox::Warning;
    case TMsgDlgType::mtError: return QMessageBox::Critical;
    case TMsgDlgType::mtInformation: return QMessageBox::Information;
    case TMsgDlgType::mtConfirmation: return QMessageBox::Question;
  }
  return QMessageBox::NoIcon;
}

int GExitCode = 0;              // main thread only, as every window
std::string GApplicationTitle;  // "" means Qt's application name

}  // namespace

int ExitCode() noexcept { return GExitCode; }
// Only stores the number; nothing here ends the application.
void SetExitCode(int Value) noexcept { GExitCode = Value; }

// The button belongs to Parent through Qt's object tree; with a null Parent the caller must delete
// it or place it in a layout.
QPushButton* NewButton(QWidget* Parent, std::string_view Name, std::string_view Caption) {
  auto* Button = new QPushButton(ToQ(Caption), Parent);
  Button->setObjectName(ToQ(Name));
  // Inside a QDialog, push buttons are auto-default, so Enter could press whichever one has the
  // focus.
  Button->setAutoDefault(false);
  return Button;
}

QListWidget* NewList(QWidget* Parent, std::string_view Name) {
  auto* List = new QListWidget(Parent);
  List->setObjectName(ToQ(Name));
  return List;
}

QHBoxLayout* ButtonRow(std::initializer_list<QWidget*> Left, std::initializer_list<QWidget*> Right) {
  auto* Row = new QHBoxLayout;
  for (QWidget* W : Left) Row->addWidget(W);
  // The stretch takes up the spare width, so Left stays at the left edge and Right at the right;
  // an empty Left gives a right-aligned row.
  Row->addStretch();
  for (QWidget* W : Right) Row->addWidget(W);
  return Row;
}

// Uses the window's current size, so size it first. On an available area of 1920 x 1040 at the
// origin the centre is (959, 519), and a 400 x 300 window moves to (759, 369). Without a screen
// the window stays put.
void CenterOnScreen(QWidget& Window) {
  if (const QScreen* Screen = QGuiApplication::primaryScreen())
    Window.move(Screen->availableGeometry().center() - QPoint(Window.width() / 2, Window.height() / 2));
}

TModalResult MessageDlg(std::string_view Text, TMsgDlgType Type, TMsgDlgButtons Buttons, QWidget* Owner) {
  QMessageBox Box(IconOf(Type), CaptionOf(Type), ToQ(Text), QMessageBox::NoButton,
                  Owner ? Owner : QApplication::activeWindow());
  struct TChoice {
    TMsgDlgBtn Button;
    QMessageBox::StandardButton Standard;
    TModalResult Result;
  };
  // Serves both to add the buttons and to turn the clicked one back into a result, so a new button
  // kind needs a row here.
  static constexpr TChoice Choices[] = {
      {TMsgDlgBtn::mbYes, QMessageBox::Yes, TModalResult::mrYes},
      {TMsgDlgBtn::mbNo, QMessageBox::No, TModalResult::mrNo},
      {TMsgDlgBtn::mbOK, QMessageBox::Ok, TModalResult::mrOk},
      {TMsgDlgBtn::mbCancel, QMessageBox::Cancel, TModalResult::mrCancel},
  };
  for (const auto& C : Choices)
    if (Buttons.Contains(C.Button)) Box.addButton(C.Standard);
  // Blocks in a nested event loop, so timers and other events still run before the call returns.
  Box.exec();
  // button() gives null for a choice that was not added; without the null test, a box closed with
  // no clicked button would match the first such choice, for example mrYes in an OK-only box.
  for (const auto& C : Choices)
    if (Box.clickedButton() != nullptr && Box.clickedButton() == Box.button(C.Standard)) return C.Result;
  return TModalResult::mrCancel;
}

void SetApplicationTitle(std::string_view Title) { GApplicationTitle = Title; }

std::string ApplicationTitle() {
  return GApplicationTitle.empty() ? FromQ(QApplication::applicationName()) : GApplicationTitle;
}

void ShowException(const std::exception& E) {
  QMessageBox Box(QMessageBox::Critical, ToQ(ApplicationTitle()), ToQ(E.what()), QMessageBox::Ok,
                  QApplication::activeWindow());
  Box.exec();
}

void ShowMessage(std::string_view Text) {
  QMessageBox Box(QMessageBox::NoIcon, ToQ(ApplicationTitle()), ToQ(Text), QMessageBox::Ok,
                  QApplication::activeWindow());
  Box.exec();
}

// Must be called from inside a catch block: the bare throw rethrows the exception being handled,
// and with none it terminates the program.
void HandleException() noexcept {
  try {
    try {
      throw;
    } catch (const Sys::EAbort&) {
      return;  // a cancelled operation: nothing to tell
    } catch (...) {
    }
    // The inner handlers have ended, but the caller's is still active, so current_exception()
    // still yields the original exception. An installed handler replaces the message box, and
    // whatever it throws ends in the outer catch.
    if (const auto& Handler = Sys::ApplicationExceptionHandler()) {
      Handler(std::current_exception());
      return;
    }
    try {
      throw;
    } catch (const std::exception& E) {
      ShowException(E);
    } catch (...) {
      ShowException(std::runtime_error("Unknown exception"));
    }
  } catch (...) {
    // Showing the failure failed as well (no memory for the box): nothing is left to tell.
    std::fputs("An exception could not be shown\n", stderr);
  }
}

}  // namespace Sys::Forms
