// The in-memory IDE as the wizard's tests use it: two component classes are installed
// (FireDAC's and InterBase Express's connections), so that the others fail to be placed.
#pragma once

#include <memory>

#include "design/wizard/ToolsAPI.Memory.h"

namespace FakeIDE {

using namespace Zeth::MemoryIDE;

class TIDE : public Zeth::MemoryIDE::TIDE {
 public:
  TIDE() { KnownComponents = {"TFDConnection", "TIBDatabase"}; }
};

}  // namespace FakeIDE
