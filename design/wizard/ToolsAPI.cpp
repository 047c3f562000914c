// The IDE's global services object and its error box.
#include "design/wizard/ToolsAPI.h"

#include <cstdio>
#include <utility>

namespace Zeth {
namespace {

// Holds one services object and one error handler for the whole process, each in a function-local
// static built on first use, so callers don't depend on static initialisation order. Setting an
// empty value returns to the unset state.
std::shared_ptr<IBorlandIDEServices>& ServicesSlot() {
  static std::shared_ptr<IBorlandIDEServices> Services;
  return Services;
}

std::function<void(std::string_view)>& ErrorBoxSlot() {
  static std::function<void(std::string_view)> Handler;
  return Handler;
}

}  // namespace

std::shared_ptr<IBorlandIDEServices> BorlandIDEServices() { return ServicesSlot(); }

void SetBorlandIDEServices(std::shared_ptr<IBorlandIDEServices> Services) { ServicesSlot() = std::move(Services); }

void ShowErrorBox(std::string_view Text) {
  if (const auto& Handler = ErrorBoxSlot()) {
    Handler(Text);
    return;
  }
  // The explicit length is needed because a string_view need not end in a null character.
  std::fprintf(stderr, "%.*s\n", static_cast<int>(Text.size()), Text.data());
}

void SetErrorBoxHandler(std::function<void(std::string_view)> Handler) { ErrorBoxSlot() = std::move(Handler); }

}  // namespace Zeth
