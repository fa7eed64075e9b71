#include <sys/resource.h>
#include <unistd.h>

#include "threads/thread_backend.h"

namespace tkr::platform {

bool SetCurrentThreadPriority(ThreadPriority priority) {
    if (priority == ThreadPriority::Normal) return true;
    // Linux keeps a nice value per thread; a lower one needs privileges that
    // an engineer's account usually lacks, and then the default stays.
    constexpr int kHighestNice = -10;
    return ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), kHighestNice) == 0;
}

}  // namespace tkr::platform
