// What the windows' tests share: the test program's one QApplication (Qt's offscreen
// platform unless the environment names another), answering modal windows while the code
// under test waits for them, reading message boxes, and checking a screenshot of a window on
// a real display.
#pragma once

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QHash>
#include <QListWidget>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QTreeWidget>
#include <QImage>
#include <QMessageBox>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/Sys.Forms.h"

namespace Sys::Testing {

// The test program's application, made on first use.
inline QApplication& UiApplication() {
  static int Argc = 1;
  static char Name[] = "trelk-ui-test";
  static char* Argv[] = {Name, nullptr};
  static QApplication* App = [] {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // The offscreen platform says so whenever a dialog is laid out; nothing to act on.
    static const QtMessageHandler Previous = qInstallMessageHandler(nullptr);
    qInstallMessageHandler([](QtMsgType Type, const QMessageLogContext& Context, const QString& Text) {
      if (Text.startsWith(QLatin1String("This plugin does not support"))) return;
      if (Previous) Previous(Type, Context, Text);
    });
    return new QApplication(Argc, Argv);  // lives until the program ends, as an application does
  }();
  return *App;
}

// How long a test waits for a window: generous, as a loaded two-core machine running the
// sanitizer build can take seconds to lay out a dialog; a wait that fails costs this once.
inline constexpr int WindowWaitMs = 60000;

// Ends a window that may be running its own event loop (exec): a dialog is rejected, which
// a message box without an escape button does not refuse as it refuses close().
inline void CloseWindow(QWidget& Window) {
  if (auto* Dialog = qobject_cast<QDialog*>(&Window))
    Dialog->reject();
  else
    Window.close();
}

namespace Detail {

// One WhenModal still watching: its timer (owned by the application), and whether its wait
// has already failed, after which it only closes the modal windows that appear.
struct TModalWatch {
  QPointer<QTimer> Timer;
  std::shared_ptr<bool> Failed;
};

// The watches of the running test; TUiTest ends them when the test ends.
inline std::vector<TModalWatch>& ModalWatches() {
  static std::vector<TModalWatch> Watches;
  return Watches;
}

}  // namespace Detail

// Runs Action on the next modal window that appears (a message box, or a dialog shown with
// exec) once it is shown, while the code that opened it waits in its own event loop. Call
// it before the code that opens the window. Nothing may be left waiting for a person: when
// no window appears within TimeoutMs the wait fails the test, the modal window open then
// (the one the test expected to leave) is closed, and so is every modal window that appears
// later until the test ends.
inline void WhenModal(std::function<void(QWidget&)> Action, int TimeoutMs = WindowWaitMs) {
  QPointer<QWidget> Before = QApplication::activeModalWidget();
  auto* Timer = new QTimer(&UiApplication());
  auto Clock = std::make_shared<QElapsedTimer>();
  auto Failed = std::make_shared<bool>(false);
  Clock->start();
  QObject::connect(Timer, &QTimer::timeout, Timer, [=] {
    QWidget* Modal = QApplication::activeModalWidget();
    const bool Appeared = Modal != nullptr && Modal != Before && Modal->isVisible();
    if (*Failed) {
      if (Appeared) CloseWindow(*Modal);
      return;
    }
    if (Appeared) {
      Timer->stop();
      Timer->deleteLater();
      Action(*Modal);
      return;
    }
    if (Clock->elapsed() <= TimeoutMs) return;
    *Failed = true;
    ADD_FAILURE() << "no modal window appeared within " << TimeoutMs << " ms";
    if (Modal != nullptr) CloseWindow(*Modal);
  });
  Detail::ModalWatches().push_back({Timer, Failed});
  Timer->start(5);
}

// Ends the running test's watches: one still waiting for its window fails the test, as the
// window it expected never came.
inline void EndModalWatches() {
  for (Detail::TModalWatch& Watch : Detail::ModalWatches()) {
    if (Watch.Timer.isNull() || !Watch.Timer->isActive()) continue;
    if (!*Watch.Failed) ADD_FAILURE() << "the test ended while a modal window was still awaited";
    delete Watch.Timer.data();
  }
  Detail::ModalWatches().clear();
}

// Base of the windows' tests: makes sure the application exists, and that nothing of one
// test waits for the next.
class TUiTest : public ::testing::Test {
 protected:
  void SetUp() override { (void)UiApplication(); }
  void TearDown() override {
    EndModalWatches();
    // Close what a failed test left open.
    for (QWidget* W : QApplication::topLevelWidgets())
      if (W->isVisible()) CloseWindow(*W);
    QApplication::processEvents();
  }
};

// Clicks the check box of item Row of a list, where a user would.
inline void ClickCheckBox(QListWidget& List, int Row) {
  QListWidgetItem* Item = List.item(Row);
  ASSERT_NE(Item, nullptr);
  List.scrollToItem(Item);
  QStyleOptionViewItem Option;
  Option.initFrom(&List);
  Option.rect = List.visualItemRect(Item);
  Option.features |= QStyleOptionViewItem::HasCheckIndicator;
  const QRect Box = List.style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &Option, &List);
  QTest::mouseClick(List.viewport(), Qt::LeftButton, {}, Box.center());
}

// Clicks item Row of a list (or row Row of a tree's top level) in its middle.
inline void ClickRow(QListWidget& List, int Row) {
  ASSERT_NE(List.item(Row), nullptr);
  QTest::mouseClick(List.viewport(), Qt::LeftButton, {}, List.visualItemRect(List.item(Row)).center());
}
inline void ClickRow(QTreeWidget& Tree, int Row, bool Double = false) {
  QTreeWidgetItem* Item = Tree.topLevelItem(Row);
  ASSERT_NE(Item, nullptr);
  const QPoint At = Tree.visualItemRect(Item).center();
  QTest::mouseClick(Tree.viewport(), Qt::LeftButton, {}, At);
  if (Double) QTest::mouseDClick(Tree.viewport(), Qt::LeftButton, {}, At);
}

// The lines of a list.
inline std::vector<std::string> LinesOf(const QListWidget& List) {
  std::vector<std::string> Lines;
  for (int I = 0; I < List.count(); ++I) Lines.push_back(Sys::Forms::FromQ(List.item(I)->text()));
  return Lines;
}

// The lines of a memo.
inline std::vector<std::string> LinesOfText(const QPlainTextEdit& Memo) {
  std::vector<std::string> Lines;
  for (const QString& Line : Memo.toPlainText().split(QLatin1Char('\n'))) Lines.push_back(Sys::Forms::FromQ(Line));
  return Lines;
}

// What a message box showed.
struct TBoxText {
  std::string Caption;
  std::string Text;
};

inline TBoxText TextOf(QWidget& Window) {
  auto* Box = qobject_cast<QMessageBox*>(&Window);
  if (Box == nullptr) return {"(not a message box)", Sys::Forms::FromQ(Window.windowTitle())};
  return {Sys::Forms::FromQ(Box->windowTitle()), Sys::Forms::FromQ(Box->text())};
}

// Presses the button of a message box.
inline void Press(QWidget& Window, QMessageBox::StandardButton Button) {
  auto* Box = qobject_cast<QMessageBox*>(&Window);
  ASSERT_NE(Box, nullptr) << "not a message box";
  ASSERT_NE(Box->button(Button), nullptr) << "the box has no such button";
  QTest::mouseClick(Box->button(Button), Qt::LeftButton);
}

// Expects the next modal window to be a message box, records what it shows into Seen and
// presses Button on it.
inline void AnswerNextBox(TBoxText& Seen, QMessageBox::StandardButton Button) {
  WhenModal([&Seen, Button](QWidget& W) {
    Seen = TextOf(W);
    Press(W, Button);
  });
}

// Shows Window on the display, waits until it is drawn, takes a screenshot of it from the
// screen and writes it to $TRELK_SCREENSHOT_DIR/<Name>.png; checks that the screenshot has
// the window's size and shows more than one flat colour. Needs a real display (X11).
inline void ExpectRendered(QWidget& Window, const std::string& Name) {
  ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb")) << "screenshots need a real display";
  Window.show();
  Window.raise();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&Window, WindowWaitMs));
  QTest::qWait(300);  // let the X server finish drawing what the window painted
  QScreen* Screen = Window.screen();
  ASSERT_NE(Screen, nullptr);
  const QImage Shot = Screen->grabWindow(Window.winId()).toImage().convertToFormat(QImage::Format_RGB32);

  const qreal Ratio = Window.devicePixelRatioF();
  EXPECT_EQ(Shot.width(), qRound(Window.width() * Ratio)) << Name;
  EXPECT_EQ(Shot.height(), qRound(Window.height() * Ratio)) << Name;

  QHash<QRgb, qsizetype> Counts;
  for (int Y = 0; Y < Shot.height(); ++Y) {
    const auto* Line = reinterpret_cast<const QRgb*>(Shot.constScanLine(Y));
    for (int X = 0; X < Shot.width(); ++X) ++Counts[Line[X]];
  }
  qsizetype Dominant = 0;
  for (auto It = Counts.cbegin(); It != Counts.cend(); ++It) Dominant = std::max(Dominant, It.value());
  const qsizetype Pixels = static_cast<qsizetype>(Shot.width()) * Shot.height();
  // Text, frames and controls: many colours, and a fair share of the window off the background.
  EXPECT_GE(Counts.size(), 16) << Name << ": too few colours, nothing was drawn";
  EXPECT_GT(Pixels - Dominant, Pixels / 50) << Name << ": the window is one flat colour";

  const QString Folder = qEnvironmentVariableIsEmpty("TRELK_SCREENSHOT_DIR")
                             ? QStringLiteral("screenshots")
                             : qEnvironmentVariable("TRELK_SCREENSHOT_DIR");
  QDir().mkpath(Folder);
  EXPECT_TRUE(Shot.save(Folder + "/" + Sys::Forms::ToQ(Name) + ".png")) << Name;
}

}  // namespace Sys::Testing
