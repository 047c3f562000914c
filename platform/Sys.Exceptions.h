// Exception base of the whole library family: a message and the system's own class
// name, which HTTP layers turn into error codes. Message formatting lives in Sys.Format.
#pragma once

#include <exception>
#include <string>
#include <string_view>
#include <utility>

#include "platform/Sys.Format.h"

namespace Sys {

// Static description of one exception class: its system name and its parent class.
// One instance per class, created on first use; compared by address.
struct TExceptionClass {
  std::string_view Name;          // the system name, e.g. "EUnterminatedArray"
  const TExceptionClass* Parent;  // nullptr only for Exception itself

  [[nodiscard]] bool InheritsFrom(const TExceptionClass& Other) const noexcept;
  [[nodiscard]] bool InheritsFrom(std::string_view ClassName) const noexcept;
};

// A message that is already final: selects the constructor that takes the text as is,
// also in classes whose constructor formats a fixed message template.
struct TRawMessage {
  std::string Text;
};

// Root of every exception the system raises. Copyable, never throws on access.
class Exception : public std::exception {
 public:
  explicit Exception(std::string Message) : FMessage(std::move(Message)) {}
  explicit Exception(TRawMessage Message) : FMessage(std::move(Message.Text)) {}

  const char* what() const noexcept override { return FMessage.c_str(); }
  [[nodiscard]] const std::string& Message() const noexcept { return FMessage; }
  void SetMessage(std::string Message) { FMessage = std::move(Message); }

  static const TExceptionClass& StaticClass() noexcept;
  [[nodiscard]] virtual const TExceptionClass& ClassType() const noexcept { return StaticClass(); }
  [[nodiscard]] std::string_view ClassName() const noexcept { return ClassType().Name; }
  // True when this exception's class is ClassName or derives from it.
  [[nodiscard]] bool InheritsFrom(std::string_view ClassName) const noexcept {
    return ClassType().InheritsFrom(ClassName);
  }
  template <class E>
  [[nodiscard]] bool Is() const noexcept {
    return ClassType().InheritsFrom(E::StaticClass());
  }

 private:
  std::string FMessage;
};

// The system name of any exception: the class name for ours, a neutral one otherwise.
[[nodiscard]] std::string_view ExceptionClassName(const std::exception& E) noexcept;

}  // namespace Sys

// Inside a class body: gives the class its system name (the bare class name, also for
// classes nested in another class) and links it to its base.
#define SYS_EXCEPTION_CLASS(Name, Base)                                    \
 public:                                                                   \
  static const ::Sys::TExceptionClass& StaticClass() noexcept {            \
    static const ::Sys::TExceptionClass Info{#Name, &Base::StaticClass()}; \
    return Info;                                                           \
  }                                                                        \
  const ::Sys::TExceptionClass& ClassType() const noexcept override { return StaticClass(); }

// An exception class constructed with its message text:
//   SYS_DECLARE_EXCEPTION(EStreamError, Sys::Exception)
//   throw EStreamError("...");
#define SYS_DECLARE_EXCEPTION(Name, Base)           \
  class Name : public Base {                        \
    SYS_EXCEPTION_CLASS(Name, Base)                 \
    using TInheritedException = Base;               \
    using TInheritedException::TInheritedException; \
  }

// An exception class with a fixed message template; the constructor's arguments fill
// its placeholders:
//   SYS_DECLARE_EXCEPTION_MSG(EUnknownProperty, EQueryError, "Unknown property \"%s\"")
//   throw EUnknownProperty(Name);
// Classes deriving from it pass their own text as Sys::TRawMessage.
#define SYS_DECLARE_EXCEPTION_MSG(Name, Base, Template)                                                    \
  class Name : public Base {                                                                               \
    SYS_EXCEPTION_CLASS(Name, Base)                                                                        \
    static constexpr std::string_view MessageTemplate = Template;                                          \
    template <class... A>                                                                                  \
    explicit Name(const A&... Args) : Base(::Sys::TRawMessage{::Sys::Format(MessageTemplate, Args...)}) {} \
    explicit Name(::Sys::TRawMessage Message) : Base(std::move(Message)) {}                                \
  }

namespace Sys {

// The platform's own failure families.
SYS_DECLARE_EXCEPTION(EConvertError, Exception);
SYS_DECLARE_EXCEPTION(EArgumentException, Exception);
SYS_DECLARE_EXCEPTION(EArgumentOutOfRangeException, EArgumentException);
SYS_DECLARE_EXCEPTION(EArgumentNilException, EArgumentException);
SYS_DECLARE_EXCEPTION(EInvalidCast, Exception);
SYS_DECLARE_EXCEPTION(EInvalidOpException, Exception);
SYS_DECLARE_EXCEPTION(ENotSupportedException, Exception);
SYS_DECLARE_EXCEPTION(ENotImplemented, Exception);
SYS_DECLARE_EXCEPTION(EListError, Exception);
SYS_DECLARE_EXCEPTION(EOSError, Exception);
SYS_DECLARE_EXCEPTION(EInOutError, Exception);
SYS_DECLARE_EXCEPTION(EAssertionFailed, Exception);
// The silent exception: ends an operation the user cancelled. The application's handling
// of errors shows nothing for it.
SYS_DECLARE_EXCEPTION_MSG(EAbort, Exception, "Operation aborted");
// Work given up at a stop request of its own (a std::stop_token it was handed): the
// client it ran for has gone, the server stops, or its time is up. Whoever requested the
// stop decides what, if anything, the client is told.
SYS_DECLARE_EXCEPTION_MSG(EOperationCancelled, Exception, "The operation was cancelled");

// The system's text for an error number (errno), starting in lower case for the tail of a
// message: "address already in use".
[[nodiscard]] std::string SystemErrorText(int Error);

// A failed consistency check: raises EAssertionFailed carrying Message. Always active,
// so programming errors stay testable in optimised builds too.
inline void Assert(bool Condition, std::string_view Message) {
  if (!Condition) [[unlikely]]
    throw EAssertionFailed(std::string(Message));
}

}  // namespace Sys
