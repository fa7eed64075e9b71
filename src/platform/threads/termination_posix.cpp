#include "threads/Termination.h"

#include <csignal>
#include <cstdint>
#include <iterator>
#include <unistd.h>

#include <cerrno>

namespace tkr::platform {

namespace {

// SIGQUIT (Ctrl+\) too: the engineer who presses it wants the run to end,
// not a core dump with the port's settings left behind.
constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT};
volatile std::sig_atomic_t g_eventFd = -1;
struct sigaction g_previous[std::size(kSignals)];

extern "C" void OnTermination(int) {
    const int saved = errno;
    const int fd = g_eventFd;
    const std::uint64_t one = 1;
    if (fd >= 0) [[maybe_unused]] auto ignored = ::write(fd, &one, sizeof one);
    errno = saved;
}

}  // namespace

TerminationWatch::TerminationWatch(KeepIgnored keep) {
    if (!requested_.Status().Ok()) {
        status_ = requested_.Status();
        return;
    }
    g_eventFd = static_cast<int>(requested_.NativeHandle());
    struct sigaction action {};
    action.sa_handler = OnTermination;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < std::size(kSignals); ++i) {
        ::sigaction(kSignals[i], nullptr, &g_previous[i]);
        // Ignored when we were started (nohup, a background job's SIGINT).
        const bool kept = keep == KeepIgnored::All || kSignals[i] == SIGHUP;
        if (g_previous[i].sa_handler == SIG_IGN && kept) continue;
        ::sigaction(kSignals[i], &action, nullptr);
    }
}

TerminationWatch::~TerminationWatch() {
    if (!status_.Ok()) return;
    for (std::size_t i = 0; i < std::size(kSignals); ++i) ::sigaction(kSignals[i], &g_previous[i], nullptr);
    g_eventFd = -1;
}

bool TerminationWatch::Take() {
    if (!status_.Ok()) return false;
    const bool came = requested_.IsSignalled();
    requested_.Reset();
    return came;
}

}  // namespace tkr::platform
