#include "platform/Console.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <iostream>
#include <poll.h>
#include <thread>
#include <unistd.h>

namespace tkr::platform {

bool IsTerminal(StandardStream stream) {
    switch (stream) {
        case StandardStream::Input: return ::isatty(STDIN_FILENO) == 1;
        case StandardStream::Output: return ::isatty(STDOUT_FILENO) == 1;
        case StandardStream::Error: return ::isatty(STDERR_FILENO) == 1;
    }
    return false;
}

void PrepareConsole() {
    // A reader that went away must not end an update half way: writes to
    // its pipe fail with EPIPE instead, and the caller says so.
    ::signal(SIGPIPE, SIG_IGN);
}

std::vector<std::string> CommandLineArguments(int argc, char** argv) {
    return argc > 1 ? std::vector<std::string>(argv + 1, argv + argc) : std::vector<std::string>{};
}

std::ostream& TextStream(StandardStream stream) { return stream == StandardStream::Error ? std::cerr : std::cout; }

bool StandardInput::Fill(int timeoutMs) {
    pollfd input{STDIN_FILENO, POLLIN, 0};
    // A signal (the interrupt key among them) wakes poll early; the caller
    // asks again after looking at its own state.
    if (::poll(&input, 1, timeoutMs) <= 0) return true;
    char buffer[256];
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n > 0) {
        pending_.append(buffer, static_cast<std::size_t>(n));
        return true;
    }
    // End of input, or input that cannot be read at all: no more answers.
    return n < 0 && (errno == EINTR || errno == EAGAIN);
}

namespace {

// The handler may only write to a pipe; everything else happens on the
// watch's thread.
volatile std::sig_atomic_t g_wakeFd = -1;
constexpr char kInterrupted = 'i';
constexpr char kQuit = 'q';
// SIGHUP: the terminal was closed, which must stop the run as cleanly as Ctrl+C.
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int kSignalCount = sizeof kSignals / sizeof kSignals[0];

extern "C" void OnSignal(int) {
    const int saved = errno;
    const char mark = kInterrupted;
    const int fd = g_wakeFd;
    // A full pipe already holds an undelivered interrupt, so a lost byte is harmless.
    if (fd >= 0) [[maybe_unused]] auto ignored = ::write(fd, &mark, 1);
    errno = saved;
}

}  // namespace

struct InterruptWatch::State {
    int readFd = -1;
    int writeFd = -1;
    struct sigaction previous[kSignalCount]{};
    std::thread watcher;
};

InterruptWatch::InterruptWatch(std::function<void()> onInterrupt) : state_(std::make_unique<State>()) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;  // without a pipe the keys keep their default meaning
    state_->readFd = fds[0];
    state_->writeFd = fds[1];
    ::fcntl(state_->writeFd, F_SETFL, O_NONBLOCK);
    g_wakeFd = state_->writeFd;
    state_->watcher = std::thread([fd = state_->readFd, onInterrupt = std::move(onInterrupt)] {
        for (;;) {
            char mark = 0;
            const ssize_t n = ::read(fd, &mark, 1);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0 || mark == kQuit) return;
            onInterrupt();
        }
    });
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int i = 0; i < kSignalCount; ++i) ::sigaction(kSignals[i], &action, &state_->previous[i]);
}

InterruptWatch::~InterruptWatch() {
    if (state_->writeFd < 0) return;
    for (int i = 0; i < kSignalCount; ++i) ::sigaction(kSignals[i], &state_->previous[i], nullptr);
    g_wakeFd = -1;
    const char quit = kQuit;
    for (;;) {
        if (::write(state_->writeFd, &quit, 1) == 1) break;
        if (errno == EAGAIN) {
            // The watcher is still draining interrupt marks; wait for room.
            pollfd room{state_->writeFd, POLLOUT, 0};
            ::poll(&room, 1, -1);
        } else if (errno != EINTR) {
            break;
        }
    }
    state_->watcher.join();
    ::close(state_->readFd);
    ::close(state_->writeFd);
}

}  // namespace tkr::platform
