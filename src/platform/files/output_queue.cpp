/*
 * Lets callers hand over text without waiting for whoever reads it: Put appends to a pending
 * string, and a detached thread passes what has gathered to the sink in one call. One lock guards
 * the changing state, and one condition variable announces its changes to the thread and to
 * waiters. The first failure, from the sink or from overflow, is final: pending text is dropped
 * and later Puts are refused.
 */
#include "files/OutputQueue.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace tkr::platform {

struct OutputQueue::State {
    using Clock = std::chrono::steady_clock;

    Sink sink;
    std::size_t limit = 0;

    mutable std::mutex lock;
    mutable std::condition_variable changed;
    std::string pending;
    bool writing = false;
    Clock::time_point writeStarted{};
    bool closing = false;
    std::optional<SysResult> failure;

    // The queue's thread: everything pending goes out in one write.
    static void Write(const std::shared_ptr<State>& self) {
        State& s = *self;
        for (;;) {
            std::string text;
            {
                std::unique_lock guard(s.lock);
                s.changed.wait(guard, [&] { return s.closing || !s.pending.empty(); });
                // With `closing` set, text still pending is written first, and the thread ends on
                // a later round once nothing is left.
                if (s.pending.empty() || s.failure) return;
                text.swap(s.pending);
                s.writing = true;
                s.writeStarted = Clock::now();
            }
            // Runs without the lock, so a sink stuck on a slow reader holds up neither Put nor
            // Stalled.
            const SysResult written = s.sink(text);
            std::lock_guard guard(s.lock);
            s.writing = false;
            if (!written.Ok() && !s.failure) {
                s.failure = written;
                s.pending.clear();
            }
            s.changed.notify_all();
        }
    }

    // A failure counts as idle even with a write still in the sink, so that waiters are let go.
    bool Idle() const { return failure || (!writing && pending.empty()); }
};

OutputQueue::OutputQueue(Sink sink, std::size_t limit) : state_(std::make_shared<State>()) {
    state_->sink = std::move(sink);
    state_->limit = limit;
    std::thread([self = state_] { State::Write(self); }).detach();
}

OutputQueue::~OutputQueue() {
    // The thread holds its own share of the state and ends by itself once
    // the text left has gone out; a reader that never reads again must not
    // hold up whoever lets go of the queue.
    std::lock_guard guard(state_->lock);
    state_->closing = true;
    state_->changed.notify_all();
}

bool OutputQueue::Put(std::string_view text) {
    State& s = *state_;
    std::lock_guard guard(s.lock);
    if (s.failure) return false;
    // Text already in the sink does not count: with a limit of 100 and 80 pending, 30 more makes
    // 110 and fails the queue.
    if (s.pending.size() + text.size() > s.limit) {
        s.failure = SysResult::Failure(-1, "the reader has stopped reading");
        s.pending.clear();
        s.changed.notify_all();
        return false;
    }
    s.pending.append(text);
    s.changed.notify_all();
    return true;
}

bool OutputQueue::Stalled(std::chrono::milliseconds patience) const {
    const State& s = *state_;
    std::lock_guard guard(s.lock);
    return s.writing && State::Clock::now() - s.writeStarted >= patience;
}

bool OutputQueue::WaitWritten(int timeoutMs) const {
    const State& s = *state_;
    std::unique_lock guard(s.lock);
    if (timeoutMs < 0) {
        s.changed.wait(guard, [&] { return s.Idle(); });
        return true;
    }
    return s.changed.wait_for(guard, std::chrono::milliseconds(timeoutMs), [&] { return s.Idle(); });
}

std::optional<SysResult> OutputQueue::Failure() const {
    std::lock_guard guard(state_->lock);
    return state_->failure;
}

}  // namespace tkr::platform
