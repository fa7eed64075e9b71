#pragma once
// The hand-over behind a main-thread dispatcher: a worker queues a routine and
// blocks until the main thread has run it; the owner only says how its main
// loop is woken.
//
// Thread rules: Call may be made from any thread other than the main one;
// ServeQueued only on the main thread. The hand-over goes through our own
// lock and an atomic flag, so ThreadSanitizer sees it whatever carries the
// wake-up. Destroy the queue only after every worker that may call has
// ended.

#include <atomic>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>

#include "platform/Event.h"

namespace tkr::platform {

class CallQueue {
public:
    // `queued` runs after a call is queued (outside the queue's lock),
    // `drained` when serving finds the queue empty (under it), so a
    // level-triggered wake (an event set while calls wait) is never reset
    // after a new call.
    explicit CallQueue(std::function<void()> queued, std::function<void()> drained = {});

    CallQueue(const CallQueue&) = delete;
    CallQueue& operator=(const CallQueue&) = delete;

    // Blocks until `routine` has run on the main thread; an exception it
    // threw is thrown again here.
    void Call(const std::function<void()>& routine);

    // Runs the calls queued so far, including any queued meanwhile; returns
    // how many ran.
    int ServeQueued();

private:
    struct Pending {
        const std::function<void()>* routine;
        Event* served;  // the call's own
        std::atomic<bool> done{false};
        std::exception_ptr error;
    };

    const std::function<void()> queued_;
    const std::function<void()> drained_;
    std::mutex lock_;
    std::deque<Pending*> calls_;
};

}  // namespace tkr::platform
