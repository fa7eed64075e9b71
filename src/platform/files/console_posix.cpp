#include "files/Console.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <iostream>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>

#include "os/PosixError.h"
#include "files/queued_stream.h"


namespace tkr::platform {

namespace {

// Set before the streams are made: a stream the program was started without.
std::atomic<bool> outputClosed{false};
std::atomic<bool> errorClosed{false};

OutputQueue::Sink DescriptorSink(int fd) {
    return [fd](std::string_view text) {
        while (!text.empty()) {
            const ssize_t n = ::write(fd, text.data(), text.size());
            if (n < 0) {
                if (errno == EINTR) continue;
                return ErrnoResult(errno);
            }
            text.remove_prefix(static_cast<std::size_t>(n));
        }
        return SysResult{};
    };
}

struct QueuedStandardStream {
    QueuedStandardStream(int fd, bool closed) : buffer(DescriptorSink(fd)), stream(&buffer) {
        if (closed) stream.setstate(std::ios::badbit);
    }
    QueuedBuffer buffer;
    std::ostream stream;
};

// Made on first use and never destroyed: texts written while the process
// exits still go out.
QueuedStandardStream& Standard(StandardStream stream) {
    static auto* out = new QueuedStandardStream(STDOUT_FILENO, outputClosed);
    static auto* err = new QueuedStandardStream(STDERR_FILENO, errorClosed);
    return stream == StandardStream::Error ? *err : *out;
}

}  // namespace

bool IsTerminal(StandardStream stream) {
    switch (stream) {
        case StandardStream::Input: return ::isatty(STDIN_FILENO) == 1;
        case StandardStream::Output: return ::isatty(STDOUT_FILENO) == 1;
        case StandardStream::Error: return ::isatty(STDERR_FILENO) == 1;
    }
    return false;
}

int TerminalColumns(StandardStream stream) {
    const int fd = stream == StandardStream::Error ? STDERR_FILENO
                 : stream == StandardStream::Output ? STDOUT_FILENO
                                                     : STDIN_FILENO;
    winsize size{};
    if (::ioctl(fd, TIOCGWINSZ, &size) != 0) return 0;
    return size.ws_col;
}

void PrepareConsole() {
    // A reader that went away must not end an update half way: writes to
    // its pipe fail with EPIPE instead, and the caller says so.
    ::signal(SIGPIPE, SIG_IGN);
    // A standard stream the program was started without would be the next
    // file opened, a run log say, and the texts meant for the screen would
    // land in it. Each closed one is held by /dev/null, and what is written
    // to it counts as lost, as for a closed pipe.
    for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // The lowest free descriptor: this one, as the lower ones are open by now.
        ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (fd == STDOUT_FILENO) {
            std::cout.setstate(std::ios::badbit);
            outputClosed = true;
        }
        if (fd == STDERR_FILENO) {
            std::cerr.setstate(std::ios::badbit);
            errorClosed = true;
        }
    }
}

std::vector<std::string> CommandLineArguments(int argc, char** argv) {
    return argc > 1 ? std::vector<std::string>(argv + 1, argv + argc) : std::vector<std::string>{};
}

std::ostream& TextStream(StandardStream stream) { return Standard(stream).stream; }

QueuedBuffer* QueuedStreamOf(StandardStream stream) {
    if (stream == StandardStream::Input) return nullptr;
    return &Standard(stream).buffer;
}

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

void StandardInput::DiscardSystemQueue() {
    // A failure leaves the queue as it was: the question is then asked as
    // before, which is all that can be done.
    (void)::tcflush(STDIN_FILENO, TCIFLUSH);
}

}  // namespace tkr::platform
