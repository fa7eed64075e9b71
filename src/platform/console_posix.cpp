#include "platform/Console.h"

#include <cerrno>
#include <csignal>
#include <iostream>
#include <poll.h>
#include <unistd.h>

#include "platform/EventLoop.h"
#include "platform/Termination.h"
#include "platform/event_posix.h"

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

// The termination watch's handler only writes to its pipe; the main thread
// polls the pipe in its dispatcher's waits and runs the routine itself, so
// no thread stands by for signals.
class InterruptSource final : public WaitSource {
public:
    explicit InterruptSource(std::function<void()> onInterrupt) : onInterrupt_(std::move(onInterrupt)) {}

    bool Ready() const { return watch_.Descriptor() >= 0; }

    void Watch(pollfd& fd, std::optional<Clock::time_point>&) override { fd = {watch_.Descriptor(), POLLIN, 0}; }

    void Advance(short revents) override {
        if (revents != 0 && watch_.Take()) onInterrupt_();
    }

private:
    TerminationWatch watch_{KeepIgnored::HangUpOnly};
    std::function<void()> onInterrupt_;
};

}  // namespace

struct InterruptWatch::State {
    Event& hook;
    std::shared_ptr<InterruptSource> source;
};

InterruptWatch::InterruptWatch(EventLoopDispatcher& dispatcher, std::function<void()> onInterrupt)
    : state_(std::make_unique<State>(State{dispatcher.SourceHook(), nullptr})) {
    auto source = std::make_shared<InterruptSource>(std::move(onInterrupt));
    // Without its pipe the keys keep their default meaning.
    if (!source->Ready()) return;
    state_->source = std::move(source);
    AttachSource(state_->hook, state_->source);
}

InterruptWatch::~InterruptWatch() {
    if (!state_->source) return;
    DetachSource(state_->hook);
}

}  // namespace tkr::platform
