// The Foundation URL loader behind the Apple client engine (NSURLConnection and friends).
// Built only on Apple platforms; elsewhere the engine's core is used with other loaders.
#pragma once

#include <memory>

#include "http/Tavik.Mac.HttpEngine.h"

namespace Tavik {

#if defined(__APPLE__)
// A loader over the Foundation URL-loading classes; safe to share between engines.
[[nodiscard]] std::shared_ptr<IMacUrlLoader> CreateFoundationUrlLoader();
#endif

}  // namespace Tavik
