#include "platform/CallQueue.h"

#include <utility>

namespace tkr::platform {

CallQueue::CallQueue(std::function<void()> queued, std::function<void()> drained)
    : queued_(std::move(queued)), drained_(std::move(drained)) {}

void CallQueue::Call(const std::function<void()>& routine) {
    // Each call is woken by an event of its own: one condition shared by all
    // (a transfer thread and a supervisor per port) would wake every waiter
    // for each call served. Not one per thread: a thread-local object is
    // destroyed inside the system's thread exit (under Wine, its loader's),
    // out of any caller's hands; this one ends with its call.
    Event served;
    Pending call{&routine, &served, {}, {}};
    {
        std::lock_guard lock(lock_);
        calls_.push_back(&call);
    }
    // Outside the lock: the main thread this wakes would find the lock still
    // held and sleep on it. Every call is followed by a wake that comes after
    // it, and an emptied queue is noticed under the lock, so none is lost;
    // at worst the main thread wakes to an empty queue.
    if (queued_) queued_();
    // The event may go once it has been seen signalled, not before, so it
    // is waited for even when `done` shows already. `done` is read without
    // the queue's lock, which the main thread is about to take again as it
    // looks for the next call.
    do {
        served.Wait(kInfinite);
    } while (!call.done.load(std::memory_order_acquire));
    if (call.error) std::rethrow_exception(call.error);
}

int CallQueue::ServeQueued() {
    int served = 0;
    for (;;) {
        Pending* call = nullptr;
        {
            std::lock_guard lock(lock_);
            if (calls_.empty()) {
                if (drained_) drained_();
                return served;
            }
            call = calls_.front();
            calls_.pop_front();
        }
        std::exception_ptr error;
        try {
            (*call->routine)();
        } catch (...) {
            // Handed back to the worker that asked for the call; it must not
            // escape into the owner's main loop.
            error = std::current_exception();
        }
        // The call is gone once `done` is seen.
        Event* caller = call->served;
        call->error = std::move(error);  // the worker alone then owns the exception
        call->done.store(true, std::memory_order_release);
        caller->Signal();
        ++served;
    }
}

}  // namespace tkr::platform
