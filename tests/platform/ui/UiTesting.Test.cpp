// The windows' tests may fail but never wait for a person: WhenModal's failed waits, caught
// here as failures instead of failing this program.
#include "platform/ui/UiTesting.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <QMessageBox>

#include <string>
#include <vector>

namespace Sys::Testing {
namespace {

using ::testing::TestPartResultArray;

// Runs Statements (which see the failures reported so far) and returns the messages of the
// failures they reported, which do not count against the running test.
std::vector<std::string> FailuresOf(const std::function<void(const TestPartResultArray&)>& Statements) {
  TestPartResultArray Results;
  {
    ::testing::ScopedFakeTestPartResultReporter Reporter(
        ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &Results);
    Statements(Results);
  }
  std::vector<std::string> Messages;
  for (int I = 0; I < Results.size(); ++I) Messages.push_back(Results.GetTestPartResult(I).message());
  return Messages;
}

// A box without an escape button, which close() cannot end.
class TUnanswerableBox : public QMessageBox {
 public:
  TUnanswerableBox()
      : QMessageBox(QMessageBox::Question, "Late", "Nobody answers this.", QMessageBox::Yes | QMessageBox::No) {}
};

bool Contains(const std::string& Text, const std::string& Part) { return Text.find(Part) != std::string::npos; }

class ModalWatch : public TUiTest {};

// The window the test waited for opens only after the wait gave up (a loaded machine): it is
// closed all the same, and the test fails instead of hanging in the box's exec.
TEST_F(ModalWatch, AWindowAfterTheTimeOutIsClosedAndTheTestFails) {
  bool Acted = false;
  int Result = -1;
  const auto Failures = FailuresOf([&](const TestPartResultArray& Reported) {
    WhenModal([&](QWidget&) { Acted = true; }, 1);
    if (!QTest::qWaitFor([&] { return Reported.size() > 0; }, WindowWaitMs)) return;
    TUnanswerableBox Box;
    Result = Box.exec();
    EndModalWatches();
  });
  ASSERT_EQ(Failures.size(), 1u);
  EXPECT_TRUE(Contains(Failures[0], "no modal window appeared within 1 ms")) << Failures[0];
  EXPECT_FALSE(Acted) << "a late window is closed, not answered";
  EXPECT_EQ(Result, QDialog::Rejected);
}

// The test answers a first window and waits inside it for a second that never comes: the
// first, where the code under test waits, is closed when the wait fails.
TEST_F(ModalWatch, TheWindowOpenWhenTheWaitFailsIsClosed) {
  int Result = -1;
  const auto Failures = FailuresOf([&](const TestPartResultArray&) {
    WhenModal([](QWidget&) { WhenModal([](QWidget&) { ADD_FAILURE() << "no second window opens"; }, 1); });
    TUnanswerableBox Box;
    Result = Box.exec();
    EndModalWatches();
  });
  ASSERT_EQ(Failures.size(), 1u);
  EXPECT_TRUE(Contains(Failures[0], "no modal window appeared")) << Failures[0];
  EXPECT_EQ(Result, QDialog::Rejected);
}

// A wait the test leaves before its window came fails that test when it ends (not a later
// one), and stops watching.
TEST_F(ModalWatch, AWaitStillOpenWhenTheTestEndsFailsIt) {
  auto Timers = [] { return UiApplication().findChildren<QTimer*>(Qt::FindDirectChildrenOnly).size(); };
  const auto Before = Timers();
  const auto Failures = FailuresOf([&](const TestPartResultArray&) {
    WhenModal([](QWidget&) {});
    EndModalWatches();
  });
  ASSERT_EQ(Failures.size(), 1u);
  EXPECT_TRUE(Contains(Failures[0], "the test ended while a modal window was still awaited")) << Failures[0];
  EXPECT_EQ(Timers(), Before);
}

}  // namespace
}  // namespace Sys::Testing
