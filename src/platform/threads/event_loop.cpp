/*
 * Lets the thread that constructed the dispatcher run other threads' routines while it waits.
 * Synchronize puts such a routine into `calls_`, whose callbacks signal and reset `callQueued_`;
 * WaitServing and ServeUntil alternate between emptying that queue and sleeping in WaitMain, which
 * wakes for the awaited event, a queued call or the watched event.
 */
#include "threads/EventLoop.h"

#include <chrono>
#include <vector>

namespace tkr::platform {

EventLoopDispatcher::EventLoopDispatcher()
    : mainThread_(std::this_thread::get_id()),
      calls_([this] { callQueued_.Signal(); }, [this] { callQueued_.Reset(); }) {}

EventLoopDispatcher::~EventLoopDispatcher() = default;

bool EventLoopDispatcher::IsMainThread() const { return std::this_thread::get_id() == mainThread_; }

void EventLoopDispatcher::Synchronize(const std::function<void()>& routine) {
    if (IsMainThread()) {
        // Queued instead, the call would wait for this very thread to serve it.
        routine();
        return;
    }
    calls_.Call(routine);
}

int EventLoopDispatcher::ServePending() { return calls_.ServeQueued(); }

void EventLoopDispatcher::WhenSignalled(Event* event, std::function<void()> routine) {
    watched_ = event;
    onWatched_ = std::move(routine);
}

int EventLoopDispatcher::WaitMain(Event* first, int timeoutMs) {
    std::vector<Event*> waits{first, &callQueued_};
    if (watched_ != nullptr) waits.push_back(watched_);
    const int got = WaitForAny(waits, timeoutMs);
    if (got == 2) {
        // Reset before the routine runs, so a signal that arrives during it leads to another run
        // instead of being wiped.
        watched_->Reset();
        onWatched_();
    }
    return got;
}

bool EventLoopDispatcher::WaitServing(Event& event, int timeoutMs) {
    if (!IsMainThread()) return event.Wait(timeoutMs);
    // One deadline for the whole loop, so that a served routine does not start the timeout anew;
    // not read when there is no limit.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    for (;;) {
        ServePending();
        const int got = WaitMain(&event, timeoutMs < 0 ? kInfinite : RemainingMs(deadline));
        if (got == 0) return true;
        // Results 1 and 2 go round again: a queued call is served at the top, the watched routine
        // has already run. After a timeout or failure, a last look still catches a late signal.
        if (got == kWaitTimedOut || got == kWaitFailed) return event.IsSignalled();
    }
}

void EventLoopDispatcher::ServeUntil(const std::function<bool()>& done) { ServeUntil(done, kInfinite); }

bool EventLoopDispatcher::ServeUntil(const std::function<bool()>& done, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    const bool main = IsMainThread();
    for (;;) {
        // Reset before looking, so a wake that comes while `done` is checked
        // is not lost.
        wake_.Reset();
        if (main) ServePending();
        if (done()) return true;
        const int left = timeoutMs < 0 ? kInfinite : RemainingMs(deadline);
        // Elsewhere the calls are the main thread's to serve, and so is the
        // watched event.
        const int got = main ? WaitMain(&wake_, left) : (wake_.Wait(left) ? 0 : kWaitTimedOut);
        if (got == kWaitTimedOut || got == kWaitFailed) return done();
    }
}

void EventLoopDispatcher::WakeWaiter() { wake_.Signal(); }

}  // namespace tkr::platform
