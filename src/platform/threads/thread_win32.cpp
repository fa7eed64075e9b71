/*
 * Raises the calling thread's Windows priority on request; for Normal it reports success without a
 * system call.
 */
#include <windows.h>

#include "threads/thread_backend.h"

namespace tkr::platform {

bool SetCurrentThreadPriority(ThreadPriority priority) {
    if (priority == ThreadPriority::Normal) return true;
    return ::SetThreadPriority(::GetCurrentThread(), THREAD_PRIORITY_HIGHEST) != 0;
}

}  // namespace tkr::platform
