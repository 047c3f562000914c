// Exception class descriptors and the name lookup along a class's ancestry.
#include "platform/Sys.Exceptions.h"

#include <cctype>
#include <cstring>
#include <new>
#include <stdexcept>
#include <typeinfo>

namespace Sys {

// Walks from the class itself up to the root, so a class also counts as inheriting from itself.
bool TExceptionClass::InheritsFrom(const TExceptionClass& Other) const noexcept {
  for (const TExceptionClass* C = this; C != nullptr; C = C->Parent)
    if (C == &Other) return true;
  return false;
}

bool TExceptionClass::InheritsFrom(std::string_view ClassName) const noexcept {
  for (const TExceptionClass* C = this; C != nullptr; C = C->Parent)
    if (C->Name == ClassName) return true;
  return false;
}

const TExceptionClass& Exception::StaticClass() noexcept {
  // Built on the first call, so a derived descriptor can take its parent's address whatever the
  // initialisation order. The null parent ends the ancestry walks.
  static const TExceptionClass Info{"Exception", nullptr};
  return Info;
}

std::string SystemErrorText(int Error) {
  char Buffer[256];
  // The returned pointer is used because this form of strerror_r may leave Buffer untouched and
  // return a fixed string.
  std::string Text = ::strerror_r(Error, Buffer, sizeof Buffer);
  if (!Text.empty()) Text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(Text[0])));
  return Text;
}

std::string_view ExceptionClassName(const std::exception& E) noexcept {
  if (const auto* Own = dynamic_cast<const Exception*>(&E)) return Own->ClassName();
  // These casts also match derived classes, so std::bad_any_cast, for example, is reported as
  // EInvalidCast.
  if (dynamic_cast<const std::bad_alloc*>(&E)) return "EOutOfMemory";
  if (dynamic_cast<const std::out_of_range*>(&E)) return "EArgumentOutOfRangeException";
  if (dynamic_cast<const std::invalid_argument*>(&E)) return "EArgumentException";
  if (dynamic_cast<const std::bad_cast*>(&E)) return "EInvalidCast";
  return "Exception";
}

}  // namespace Sys
