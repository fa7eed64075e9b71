#pragma once
// The hand-over behind a main-thread dispatcher: a worker queues a routine and
// blocks until the main thread has run it; the owner only says how its main
// loop is woken.
//
// Thread rules: Call may be made from any thread other than the main one;
// ServeQueued only on the main thread. Destroy the queue only after every
// worker that may call has ended.
//
// Why it is correct: everything the two sides share (the queue, each call's
// `done` and its error) is read and written under the one lock. A caller
// sleeps on its own condition variable, which lives in its stack frame with
// the call; the main thread marks the call done and notifies it without
// letting go of the lock, and the caller cannot see `done`, return and end
// the variable before it has the lock again, so the notify never meets a
// variable that is gone. Waiting on a condition variable with a predicate
// loses no wake. The main loop's wake: every call is queued and then
// followed by `queued` (outside the lock, so the thread it wakes does not
// find the lock held), and `drained` runs under the lock only when the
// queue is seen empty, so a level-triggered wake cleared by `drained` is
// always set again after a later call; at worst the main thread wakes to an
// empty queue.

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>

namespace tkr::platform {

class CallQueue {
public:
    // `queued` runs after a call is queued (outside the queue's lock),
    // `drained` when serving finds the queue empty (under it).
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
    // One per waiting worker: a shared condition would wake every worker
    // (a transfer thread and a supervisor per port) for each call served.
    struct Pending {
        const std::function<void()>* routine;
        std::condition_variable served;
        bool done = false;
        std::exception_ptr error;
    };

    const std::function<void()> queued_;
    const std::function<void()> drained_;
    std::mutex lock_;
    std::deque<Pending*> calls_;
};

}  // namespace tkr::platform
