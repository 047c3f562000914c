// The installer's progress window: a bar of installation steps above the lines that say
// what is being done. It exists while one installation runs; every change lets the
// windows handle what is pending, since the installation runs on the GUI thread.
#pragma once

#include <QPlainTextEdit>
#include <QProgressBar>
#include <QWidget>

#include <string_view>

namespace Pelk {

// A tool window without border icons. Main thread only.
class TfmInstallProgressForm : public QWidget {
 public:
  explicit TfmInstallProgressForm(QWidget* Parent = nullptr);

  // Shows the window with the bar from 0 to StepCount at 0 and the line "Started.".
  void Start(int StepCount);
  // Advances the bar one step unless it is at its end.
  void StepIt();
  // Adds S as the last line and scrolls to it.
  void Log(std::string_view S);

  QProgressBar* ProgressBar1;
  QPlainTextEdit* mmInfo;
};

}  // namespace Pelk
