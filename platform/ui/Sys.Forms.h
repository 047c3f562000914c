// What the tools' windows take from the platform's forms library, over Qt Widgets: message
// boxes, the application's handling of exceptions that reach the event loop, and the wrapper
// every event handler runs in. Windows themselves are Qt widgets. Main thread only.
#pragma once

#include <QHBoxLayout>
#include <QListWidget>
#include <QPushButton>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <exception>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "platform/Sys.Sets.h"

namespace Sys::Forms {

enum class TModalResult : std::uint8_t { mrNone, mrOk, mrCancel, mrYes, mrNo };
enum class TMsgDlgType : std::uint8_t { mtWarning, mtError, mtInformation, mtConfirmation };
enum class TMsgDlgBtn : std::uint8_t { mbYes, mbNo, mbOK, mbCancel };
using TMsgDlgButtons = Sys::TEnumSet<TMsgDlgBtn>;

// UTF-8 text to Qt's and back.
[[nodiscard]] inline QString ToQ(std::string_view Text) {
  return QString::fromUtf8(Text.data(), static_cast<qsizetype>(Text.size()));
}
[[nodiscard]] inline std::string FromQ(const QString& Text) { return Text.toUtf8().toStdString(); }

// A push button with the given object name; Enter presses it only while it has the focus.
[[nodiscard]] QPushButton* NewButton(QWidget* Parent, std::string_view Name, std::string_view Caption);
// A list box with the given object name.
[[nodiscard]] QListWidget* NewList(QWidget* Parent, std::string_view Name);
// A row of buttons: Left at the left edge, Right at the right edge.
[[nodiscard]] QHBoxLayout* ButtonRow(std::initializer_list<QWidget*> Left, std::initializer_list<QWidget*> Right);

// Moves Window so that it stands in the middle of the primary screen (its size set first).
void CenterOnScreen(QWidget& Window);

// A modal message box titled after its type ("Warning", "Error", "Information", "Confirm")
// with the given buttons, centred on Owner (the active window when nullptr); gives the
// button pressed, mrCancel when the box was closed otherwise.
TModalResult MessageDlg(std::string_view Text, TMsgDlgType Type, TMsgDlgButtons Buttons, QWidget* Owner = nullptr);

// The application's title, which titles the boxes below; Qt's application name until one
// is set ("" sets it back). It is not Qt's display name: window systems append that to the
// caption of every window.
void SetApplicationTitle(std::string_view Title);
[[nodiscard]] std::string ApplicationTitle();

// The default handling of an exception that reached the event loop: an error box titled with
// the application's title, showing the exception's message.
void ShowException(const std::exception& E);

// A modal box with Text and an OK button, titled with the application's title.
void ShowMessage(std::string_view Text);

// Called inside a catch block: hands the current exception to the application's handler
// (Sys::SetApplicationExceptionHandler) or, when none is installed, to ShowException.
// Sys::EAbort, the silent exception, goes to neither.
void HandleException() noexcept;

// The code the program returns from main, set by its handling of errors (0 until set).
[[nodiscard]] int ExitCode() noexcept;
void SetExitCode(int Value) noexcept;

// Wraps an event handler so that no exception crosses the event loop: whatever the handler
// raises goes to HandleException, and the window stays as it was. Handler may take the
// signal's arguments or none.
template <class F>
[[nodiscard]] auto EventHandler(F Handler) {
  return [Handler = std::move(Handler)](auto&&... Args) mutable {
    try {
      if constexpr (std::is_invocable_v<F&, decltype(Args)...>)
        Handler(std::forward<decltype(Args)>(Args)...);
      else
        Handler();
    } catch (...) {
      HandleException();
    }
  };
}

}  // namespace Sys::Forms
