/*
 * Carries routines from worker threads to the thread that serves them. Call links a record on its
 * own stack into `calls_`, announces it and sleeps; ServeQueued takes records out in arrival
 * order, runs each routine unlocked and hands its outcome back through the record.
 */
#include "threads/CallQueue.h"

#include <utility>

namespace tkr::platform {

CallQueue::CallQueue(std::function<void()> queued, std::function<void()> drained)
    : queued_(std::move(queued)), drained_(std::move(drained)) {}

void CallQueue::Call(const std::function<void()>& routine) {
    Pending call{&routine, {}, false, {}};
    {
        std::lock_guard lock(lock_);
        calls_.push_back(&call);
    }
    if (queued_) queued_();
    std::unique_lock lock(lock_);
    call.served.wait(lock, [&] { return call.done; });
    if (call.error) std::rethrow_exception(call.error);
}

int CallQueue::ServeQueued() {
    int served = 0;
    for (;;) {
        Pending* call = nullptr;
        {
            std::lock_guard lock(lock_);
            if (calls_.empty()) {
                // Runs under the lock, so a Call that queues next signals after it; outside the
                // lock it could wipe that newer signal.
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
        {
            std::lock_guard lock(lock_);
            call->error = std::move(error);
            call->done = true;
            // Notified before unlocking, because the record dies with the worker's stack frame
            // once Call can return.
            call->served.notify_one();
        }
        ++served;
    }
}

}  // namespace tkr::platform
