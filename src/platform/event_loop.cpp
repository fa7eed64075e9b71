/*
 * Runs routines from worker threads on the thread that constructed the dispatcher. Synchronize
 * queues a routine and blocks; callQueued_ then wakes the main thread, which serves the queue
 * between its waits in WaitServing and ServeUntil.
 */
#include "platform/EventLoop.h"

#include <array>
#include <chrono>

namespace tkr::platform {

namespace {
int RemainingMs(std::chrono::steady_clock::time_point deadline) {
    // Whole milliseconds, cut off: 1.7 ms left gives 1. A passed deadline gives 0, since -1 would
    // mean no limit.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return left.count() < 0 ? 0 : static_cast<int>(left.count());
}
}  // namespace

// The Reset runs under the queue's lock with the queue empty, so it cannot wipe the signal of a
// call added later.
EventLoopDispatcher::EventLoopDispatcher()
    : mainThread_(std::this_thread::get_id()),
      calls_([this] { callQueued_.Signal(); }, [this] { callQueued_.Reset(); }) {}

EventLoopDispatcher::~EventLoopDispatcher() = default;

bool EventLoopDispatcher::IsMainThread() const { return std::this_thread::get_id() == mainThread_; }

void EventLoopDispatcher::Synchronize(const std::function<void()>& routine) {
    // Queued from the main thread, the call would wait for itself.
    if (IsMainThread()) {
        routine();
        return;
    }
    calls_.Call(routine);
}

int EventLoopDispatcher::ServePending() { return calls_.ServeQueued(); }

bool EventLoopDispatcher::WaitServing(Event& event, int timeoutMs) {
    if (!IsMainThread()) return event.Wait(timeoutMs);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    // `event` comes first, so it wins over queued calls signalled at the same time; positions 1
    // and 2 just loop again.
    const std::array<Event*, 3> waits{&event, &callQueued_, &sourceHook_};
    for (;;) {
        ServePending();
        const int got = WaitForAny(waits, timeoutMs < 0 ? kInfinite : RemainingMs(deadline));
        if (got == 0) return true;
        if (got == kWaitTimedOut) return false;
    }
}

void EventLoopDispatcher::ServeUntil(const std::function<bool()>& done) { ServeUntil(done, kInfinite); }

bool EventLoopDispatcher::ServeUntil(const std::function<bool()>& done, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    const bool main = IsMainThread();
    const std::array<Event*, 3> all{&callQueued_, &wake_, &sourceHook_};
    // The hook's source is the main thread's to poll.
    const std::span<Event* const> waits(all.data(), main ? 3 : 2);
    for (;;) {
        // Reset before looking, so a wake that comes while `done` is checked
        // is not lost.
        wake_.Reset();
        if (main) ServePending();
        if (done()) return true;
        // One last look, as `done` may have turned true during the wait.
        if (WaitForAny(waits, timeoutMs < 0 ? kInfinite : RemainingMs(deadline)) == kWaitTimedOut) return done();
    }
}

// Change what `done` reads before calling this, or the waiter may look too early and sleep again.
void EventLoopDispatcher::WakeWaiter() { wake_.Signal(); }

}  // namespace tkr::platform
