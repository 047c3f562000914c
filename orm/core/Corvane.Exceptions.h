// Error bases of the ORM: every ORM failure derives from EOPFBaseException, look-up
// failures inside the mapping machinery from EOPFInternalError. Concrete errors live
// with the units that raise them (Corvane.Mapping.Exceptions, Corvane.Drivers.Exceptions).
#pragma once

#include <string>
#include <string_view>

#include "platform/Sys.Exceptions.h"

namespace Corvane {

class EOPFBaseException : public Sys::Exception {
  SYS_EXCEPTION_CLASS(EOPFBaseException, Sys::Exception)
  using Sys::Exception::Exception;

  // True when the database refused a write because it breaks one of its constraints (a
  // key given twice, a foreign key to nothing, a required column left null): the data was
  // wrong, not the server. Drivers that can tell say so.
  [[nodiscard]] virtual bool IsConstraintViolation() const noexcept { return false; }
  // True when the database refused a value that a statement carried or computed (a number
  // out of range, a negative length, a text too long for its column): the values came from
  // whoever asked, not from the server. Drivers that can tell say so.
  [[nodiscard]] virtual bool IsInvalidValue() const noexcept { return false; }
  // True when the database could not serve the statement now but may soon: its lock was
  // not had within the bounded wait, it cannot be reached, it is starting or stopping, or
  // the statement ran past its time limit. Neither the request nor the server is at
  // fault; the client may try again. Drivers that can tell say so; their messages may
  // name hosts and users, so whoever answers a client does not pass them on.
  [[nodiscard]] virtual bool IsUnavailable() const noexcept { return false; }
};

// Raised with a format template and its arguments by whoever detects the fault.
class EOPFInternalError : public EOPFBaseException {
  SYS_EXCEPTION_CLASS(EOPFInternalError, EOPFBaseException)
  using EOPFBaseException::EOPFBaseException;
  template <class... A>
  requires(sizeof...(A) > 0) EOPFInternalError(std::string_view Template, const A&... Args)
      : EOPFBaseException(Sys::Format(Template, Args...)) {}
};

// Declares an internal-error class that takes a format template and its arguments.
#define CORVANE_DECLARE_INTERNAL_ERROR(Name, Base)                               \
  class Name : public Base {                                                     \
    SYS_EXCEPTION_CLASS(Name, Base)                                              \
    using Base::Base;                                                            \
    template <class... A>                                                        \
    requires(sizeof...(A) > 0) Name(std::string_view Template, const A&... Args) \
        : Base(Sys::Format(Template, Args...)) {}                                \
  }

}  // namespace Corvane
