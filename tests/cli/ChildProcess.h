#pragma once
// A program run by a test, with its standard output and error read through
// pipes as it goes. Linux only, like the simulator it runs against.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace tkr::test {

struct ChildStart {
    // Standard output is a pipe nobody reads any more, as after `| head -c1` has ended.
    bool outputReaderGone = false;
    // Started without standard output or error, as with `>&-` or `2>&-`.
    bool outputClosed = false;
    bool errorClosed = false;
    // SIGHUP and SIGINT ignored from the start, as for `nohup tool &` in a
    // script: nohup ignores the one, the shell the other for a background job.
    bool startedByNohupInBackground = false;
    // Opened as standard input in place of /dev/null: a pseudo-terminal's
    // slave, for an engineer at a terminal.
    std::string input{};
    // Opened as standard output and error in place of the pipes, e.g. a
    // pseudo-terminal's slave; Out() and Err() then stay empty.
    std::string outputAndError{};
};

class ChildProcess {
public:
    // Standard input is /dev/null: no terminal, as in a script. SIGINT,
    // SIGTERM and SIGHUP start at their default meaning whatever the test's
    // own (a background job's SIGINT is ignored), unless `start` says otherwise.
    explicit ChildProcess(const std::vector<std::string>& argv, ChildStart start = {}) {
        int out[2], err[2];
        if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        if (start.outputReaderGone) {
            ::close(out[0]);
            out[0] = -1;
        }
        posix_spawn_file_actions_t actions;
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawn_file_actions_addopen(&actions, 0, start.input.empty() ? "/dev/null" : start.input.c_str(),
                                           O_RDONLY | O_NOCTTY, 0);
        if (!start.outputAndError.empty()) {
            ::posix_spawn_file_actions_addopen(&actions, 1, start.outputAndError.c_str(), O_WRONLY | O_NOCTTY, 0);
            ::posix_spawn_file_actions_adddup2(&actions, 1, 2);
        } else {
            if (start.outputClosed) {
                ::posix_spawn_file_actions_addclose(&actions, 1);
            } else {
                ::posix_spawn_file_actions_adddup2(&actions, out[1], 1);
            }
            if (start.errorClosed) {
                ::posix_spawn_file_actions_addclose(&actions, 2);
            } else {
                ::posix_spawn_file_actions_adddup2(&actions, err[1], 2);
            }
        }
        posix_spawnattr_t attributes;
        ::posix_spawnattr_init(&attributes);
        sigset_t byDefault;
        sigemptyset(&byDefault);
        sigaddset(&byDefault, SIGTERM);
        const bool ignoring = start.startedByNohupInBackground;
        if (!ignoring) {
            sigaddset(&byDefault, SIGINT);
            sigaddset(&byDefault, SIGHUP);
        }
        ::posix_spawnattr_setsigdefault(&attributes, &byDefault);
        ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
        // posix_spawn can give a signal its default meaning back but cannot
        // ignore one: the child takes that from us, for the moment of the spawn.
        struct sigaction ignore {}, hangUp {}, interrupt {};
        ignore.sa_handler = SIG_IGN;
        if (ignoring) {
            ::sigaction(SIGHUP, &ignore, &hangUp);
            ::sigaction(SIGINT, &ignore, &interrupt);
        }
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        const int failed = ::posix_spawn(&pid_, args[0], &actions, &attributes, args.data(), environ);
        if (ignoring) {
            ::sigaction(SIGHUP, &hangUp, nullptr);
            ::sigaction(SIGINT, &interrupt, nullptr);
        }
        ::posix_spawnattr_destroy(&attributes);
        ::posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        ::close(err[1]);
        outFd_ = out[0];
        errFd_ = err[0];
        if (failed != 0) throw std::runtime_error("cannot start " + argv[0]);
        // Through syscall(): Debian 12's <sys/pidfd.h> lacks the C linkage for pidfd_open.
        pidFd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
        if (pidFd_ < 0) throw std::runtime_error("pidfd_open");
    }

    ~ChildProcess() {
        if (!status_) {
            ::kill(pid_, SIGKILL);
            Wait(10000);
        }
        for (int fd : {outFd_, errFd_, pidFd_}) {
            if (fd >= 0) ::close(fd);
        }
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    void Signal(int signal) { ::kill(pid_, signal); }
    pid_t Pid() const { return pid_; }

    // Reads output until standard output or error holds `text`; false when
    // the program ended or `timeoutMs` passed first.
    bool WaitForOutput(const std::string& text, int timeoutMs) {
        return Pump(timeoutMs, [&] { return out_.find(text) != std::string::npos || err_.find(text) != std::string::npos; });
    }

    // As WaitForOutput, until standard error holds `text` `count` times.
    bool WaitForErrorCount(const std::string& text, std::size_t count, int timeoutMs) {
        return Pump(timeoutMs, [&] {
            std::size_t seen = 0;
            for (auto at = err_.find(text); at != std::string::npos; at = err_.find(text, at + text.size())) ++seen;
            return seen >= count;
        });
    }

    // The exit status, or nothing when the program is still running after
    // `timeoutMs` (or was ended by a signal).
    std::optional<int> Wait(int timeoutMs) {
        Pump(timeoutMs, [] { return false; });
        if (!status_) return std::nullopt;
        return WIFEXITED(*status_) ? std::optional<int>(WEXITSTATUS(*status_)) : std::nullopt;
    }

    const std::string& Out() const { return out_; }
    const std::string& Err() const { return err_; }

private:
    template <typename Done>
    bool Pump(int timeoutMs, Done done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            if (done()) return true;
            if (status_ && outFd_ < 0 && errFd_ < 0) return false;
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
            if (left <= 0) return false;
            pollfd fds[3] = {{outFd_, POLLIN, 0}, {errFd_, POLLIN, 0}, {status_ ? -1 : pidFd_, POLLIN, 0}};
            if (::poll(fds, 3, static_cast<int>(left)) < 0) continue;
            Drain(fds[0], outFd_, out_);
            Drain(fds[1], errFd_, err_);
            if (fds[2].revents & POLLIN) {
                int status = 0;
                if (::waitpid(pid_, &status, 0) == pid_) status_ = status;
            }
        }
    }

    static void Drain(const pollfd& ready, int& fd, std::string& into) {
        if (fd < 0 || !(ready.revents & (POLLIN | POLLHUP))) return;
        char buffer[4096];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            into.append(buffer, static_cast<std::size_t>(n));
            return;
        }
        ::close(fd);
        fd = -1;
    }

    pid_t pid_ = -1;
    int outFd_ = -1, errFd_ = -1, pidFd_ = -1;
    std::optional<int> status_;
    std::string out_, err_;
};

}  // namespace tkr::test
