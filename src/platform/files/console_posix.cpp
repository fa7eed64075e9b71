#include "files/Console.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <iostream>
#include <poll.h>
#include <sys/ioctl.h>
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
        if (fd == STDOUT_FILENO) std::cout.setstate(std::ios::badbit);
        if (fd == STDERR_FILENO) std::cerr.setstate(std::ios::badbit);
    }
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

}  // namespace tkr::platform
