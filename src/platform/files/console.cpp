#include "files/Console.h"

#include <algorithm>

#include "threads/EventLoop.h"
#include "threads/Termination.h"
#include "files/queued_stream.h"

namespace tkr::platform {

InputResult StandardInput::ReadLine(int timeoutMs, std::string& line) {
    bool filled = false;
    for (;;) {
        const auto end = pending_.find('\n');
        if (end != std::string::npos) {
            line.assign(pending_, 0, end);
            pending_.erase(0, end + 1);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            return InputResult::Line;
        }
        if (ended_) {
            if (pending_.empty()) return InputResult::End;
            line.swap(pending_);
            pending_.clear();
            return InputResult::Line;
        }
        // One wait per call: a line typed so far without its Enter is not an
        // answer yet, and the caller looks at its own state in between.
        if (filled) return InputResult::Timeout;
        ended_ = !Fill(timeoutMs);
        filled = true;
    }
}

void StandardInput::DiscardTypedAhead() {
    if (!IsTerminal(StandardStream::Input)) return;
    pending_.clear();
    DiscardSystemQueue();
}

bool OutputStalled(StandardStream stream, std::chrono::milliseconds patience) {
    QueuedBuffer* queued = QueuedStreamOf(stream);
    return queued && queued->Queue().Stalled(patience);
}

bool WaitTextWritten(int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (const auto stream : {StandardStream::Output, StandardStream::Error}) {
        QueuedBuffer* queued = QueuedStreamOf(stream);
        if (!queued) continue;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        const int wait = timeoutMs < 0 ? timeoutMs : static_cast<int>(std::max<long long>(0, left.count()));
        if (!queued->Queue().WaitWritten(wait)) return false;
    }
    return true;
}

std::size_t CompleteUtf8Length(std::string_view text) {
    // A sequence is at most four bytes long, so only the last three can be
    // the start of an unfinished one.
    const std::size_t size = text.size();
    for (std::size_t back = 1; back <= 3 && back <= size; ++back) {
        const auto byte = static_cast<unsigned char>(text[size - back]);
        if ((byte & 0xC0) == 0x80) continue;  // a continuation byte: look further back
        std::size_t length = 1;
        if ((byte & 0xE0) == 0xC0) length = 2;
        else if ((byte & 0xF0) == 0xE0) length = 3;
        else if ((byte & 0xF8) == 0xF0) length = 4;
        return length > back ? size - back : size;
    }
    // Only continuation bytes at the end, or none at all: nothing to wait for.
    return size;
}

struct InterruptWatch::State {
    explicit State(EventLoopDispatcher& to) : dispatcher(to) {}
    EventLoopDispatcher& dispatcher;
    TerminationWatch watch{KeepIgnored::HangUpOnly};
};

InterruptWatch::InterruptWatch(EventLoopDispatcher& dispatcher, std::function<void()> onInterrupt)
    : state_(std::make_unique<State>(dispatcher)) {
    if (!state_->watch.Status().Ok()) return;
    dispatcher.WhenSignalled(&state_->watch.Requested(), std::move(onInterrupt));
}

InterruptWatch::~InterruptWatch() {
    if (state_->watch.Status().Ok()) state_->dispatcher.WhenSignalled(nullptr, {});
}

const SysResult& InterruptWatch::Status() const { return state_->watch.Status(); }

}  // namespace tkr::platform
