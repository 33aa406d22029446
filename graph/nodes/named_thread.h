#pragma once
// Detached OS threads with a name. Linux keeps at most 15 bytes of a thread
// name, so the OS sees a short label; the nodes keep the full name themselves.

#include <functional>
#include <string>

#include "common/result.h"

namespace vorlo {

// Starts `body` on a detached thread labelled `label` (cut to 15 bytes). Fails
// with the system's error text when no thread can be created.
Result<Unit, std::string> spawn_named_thread(const std::string& label, std::function<void()> body);

}  // namespace vorlo
