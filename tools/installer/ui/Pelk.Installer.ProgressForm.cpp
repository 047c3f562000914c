// The installer's progress window.
#include "tools/installer/ui/Pelk.Installer.ProgressForm.h"

#include <QApplication>
#include <QScrollBar>
#include <QVBoxLayout>

#include "platform/ui/Sys.Forms.h"

namespace Pelk {

namespace {

// Lets the windows repaint and answer while the installation keeps the thread.
void ProcessMessages() { QApplication::processEvents(); }

}  // namespace

// CustomizeWindowHint with just the title hint leaves out the close button. The child widgets
// belong to the form and are deleted with it.
TfmInstallProgressForm::TfmInstallProgressForm(QWidget* Parent)
    : QWidget(Parent, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
  setObjectName(QStringLiteral("fmInstallProgressForm"));
  setWindowTitle(QStringLiteral("Install Progress"));
  resize(353, 134);

  ProgressBar1 = new QProgressBar(this);
  ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
  ProgressBar1->setTextVisible(false);
  mmInfo = new QPlainTextEdit(this);
  mmInfo->setObjectName(QStringLiteral("mmInfo"));
  mmInfo->setReadOnly(true);
  auto* Layout = new QVBoxLayout(this);
  Layout->addWidget(ProgressBar1);
  Layout->addWidget(mmInfo, 1);

  Sys::Forms::CenterOnScreen(*this);
}

void TfmInstallProgressForm::Start(int StepCount) {
  // The range is set before the value because QProgressBar ignores values outside its range. With
  // a StepCount of 0 Qt shows a busy indicator, and StepIt then changes nothing.
  ProgressBar1->setRange(0, StepCount);
  ProgressBar1->setValue(0);
  show();
  Log("Started.");
  ProcessMessages();
}

void TfmInstallProgressForm::StepIt() {
  if (ProgressBar1->value() < ProgressBar1->maximum()) ProgressBar1->setValue(ProgressBar1->value() + 1);
  ProcessMessages();
}

void TfmInstallProgressForm::Log(std::string_view S) {
  mmInfo->appendPlainText(Sys::Forms::ToQ(S));
  // The scroll comes after the append, since the new line can raise the maximum. Processing events
  // afterwards shows the line at once but also lets other handlers run inside this call.
  mmInfo->verticalScrollBar()->setValue(mmInfo->verticalScrollBar()->maximum());
  ProcessMessages();
}

}  // namespace Pelk
