// The fixture of the installer's window tests: a fresh stand-in machine for every test,
// the libraries of the table, a stand-in IDE process, and a watch that answers every
// message box that appears, for tests that expect none.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QPointer>
#include <QTimer>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/ui/Sys.Forms.h"
#include "platform/ui/UiTesting.h"
#include "tools/installer/Pelk.Libraries.h"
#include "tools/installer/Pelk.Log.Manager.h"
#include "tools/installer/Pelk.StandInIDE.h"

extern char** environ;

namespace PelkTest {

inline const Pelk::TLibraryConfig& Library(std::string_view Id) {
  const Pelk::TLibraryConfig* Lib = Pelk::GetLibraries().Find(Id);
  if (!Lib) throw std::runtime_error("no library " + std::string(Id));
  return *Lib;
}

// The machine's state without what an installation leaves on purpose: the uninstall
// record and the day's log file in the library's setup folder.
inline std::vector<std::string> WithoutRecords(std::vector<std::string> State) {
  std::erase_if(State, [](const std::string& Line) {
    return Line.find("setup/uninstall.json") != std::string::npos || Line.find("setup/install_") != std::string::npos;
  });
  return State;
}

// A stand-in IDE running for as long as the object lives: a process whose executable
// is named after the IDE's ("bds.exe"), beside the machine's folder.
class TRunningIDE {
 public:
  explicit TRunningIDE(const TStandInMachine& Machine) {
    const std::filesystem::path Exe = std::filesystem::path(Machine.Folder()).parent_path() / "running" / "bds.exe";
    std::filesystem::create_directories(Exe.parent_path());
    std::filesystem::copy_file("/bin/sleep", Exe, std::filesystem::copy_options::overwrite_existing);
    const std::string ExeText = Exe.string();
    char* Argv[] = {const_cast<char*>(ExeText.c_str()), const_cast<char*>("60"), nullptr};
    if (::posix_spawn(&FPid, ExeText.c_str(), nullptr, nullptr, Argv, environ) != 0)
      throw std::runtime_error("cannot start " + ExeText);
  }
  ~TRunningIDE() { Stop(); }
  TRunningIDE(const TRunningIDE&) = delete;
  TRunningIDE& operator=(const TRunningIDE&) = delete;
  void Stop() {
    if (FPid == 0) return;
    ::kill(FPid, SIGKILL);
    ::waitpid(FPid, nullptr, 0);
    FPid = 0;
  }

 private:
  pid_t FPid = 0;
};

// Answers every modal window that appears while it lives (OK, else Cancel, else closes
// it) and keeps what the message boxes said.
class TBoxWatch {
 public:
  TBoxWatch() : FTimer(new QTimer(&Sys::Testing::UiApplication())) {
    QObject::connect(FTimer, &QTimer::timeout, FTimer, [this] {
      QWidget* Modal = QApplication::activeModalWidget();
      if (Modal == nullptr || !Modal->isVisible()) return;
      Seen.push_back(Sys::Testing::TextOf(*Modal));
      auto* Box = qobject_cast<QMessageBox*>(Modal);
      QAbstractButton* Button = Box ? Box->button(QMessageBox::Ok) : nullptr;
      if (Box && !Button) Button = Box->button(QMessageBox::Cancel);
      if (Button)
        Button->click();
      else
        Modal->close();
    });
    FTimer->start(5);
  }
  ~TBoxWatch() { delete FTimer.data(); }
  TBoxWatch(const TBoxWatch&) = delete;
  TBoxWatch& operator=(const TBoxWatch&) = delete;

  std::vector<Sys::Testing::TBoxText> Seen;

 private:
  QPointer<QTimer> FTimer;
};

class TInstallerUiTest : public Sys::Testing::TUiTest {
 protected:
  void SetUp() override {
    TUiTest::SetUp();
    Machine = std::make_unique<TStandInMachine>();
  }
  void TearDown() override {
    TUiTest::TearDown();
    // The windows leave their log file as the listener; its folder goes with the machine.
    Pelk::TLogManager::GetLogger()->SetListener(nullptr);
    Machine.reset();
  }

  std::unique_ptr<TStandInMachine> Machine;
};

}  // namespace PelkTest
