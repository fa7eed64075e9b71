/*
 * Turns termination signals into bytes in a non-blocking pipe, which ordinary code polls through
 * Take. The handler does nothing but write one byte, since little else is allowed in a signal
 * handler. Descriptor and previous actions are process-wide, so only one watch may exist at a
 * time.
 */
#include "platform/Termination.h"

#include <cerrno>
#include <csignal>
#include <iterator>
#include <fcntl.h>
#include <unistd.h>

namespace tkr::platform {

namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};
volatile std::sig_atomic_t g_writeFd = -1;
struct sigaction g_previous[std::size(kSignals)];

extern "C" void OnTermination(int) {
    const int saved = errno;
    const int fd = g_writeFd;
    const char mark = 't';
    // A full pipe already holds an unread request; losing this byte is harmless.
    if (fd >= 0) [[maybe_unused]] auto ignored = ::write(fd, &mark, 1);
    // The signal may land between a failed call and its errno check in the interrupted code.
    errno = saved;
}

}  // namespace

TerminationWatch::TerminationWatch(KeepIgnored keep) {
    int fds[2];
    // On failure no handler is installed, so the signals keep their previous actions.
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
    readFd_ = fds[0];
    writeFd_ = fds[1];
    g_writeFd = writeFd_;
    struct sigaction action {};
    action.sa_handler = OnTermination;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < std::size(kSignals); ++i) {
        ::sigaction(kSignals[i], nullptr, &g_previous[i]);
        // Ignored when we were started (nohup, a background job's SIGINT).
        const bool kept = keep == KeepIgnored::All || kSignals[i] == SIGHUP;
        // Without All, an ignored SIGINT or SIGTERM still gets the handler.
        if (g_previous[i].sa_handler == SIG_IGN && kept) continue;
        ::sigaction(kSignals[i], &action, nullptr);
    }
}

TerminationWatch::~TerminationWatch() {
    if (writeFd_ < 0) return;
    // Handlers go first, so no later signal writes to a closed or reused descriptor.
    for (std::size_t i = 0; i < std::size(kSignals); ++i) ::sigaction(kSignals[i], &g_previous[i], nullptr);
    g_writeFd = -1;
    ::close(readFd_);
    ::close(writeFd_);
}

// Drains the pipe, so three signals since the last call give one true, then false.
bool TerminationWatch::Take() {
    if (readFd_ < 0) return false;
    bool came = false;
    char marks[64];
    for (;;) {
        const ssize_t n = ::read(readFd_, marks, sizeof marks);
        if (n > 0) {
            came = true;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        return came;
    }
}

}  // namespace tkr::platform
