#pragma once
// What the portable thread class needs from the OS backend files.

#include "threads/Thread.h"

namespace tkr::platform {

// Applies `priority` to the calling thread; false when the system refused.
bool SetCurrentThreadPriority(ThreadPriority priority);

}  // namespace tkr::platform
