#include "app/QtMainThread.h"

#include <QCoreApplication>
#include <QThread>
#include <atomic>
#include <thread>

#include "platform/Event.h"

namespace tkr {

QtMainThreadDispatcher::QtMainThreadDispatcher() = default;

bool QtMainThreadDispatcher::IsMainThread() const { return QThread::currentThread() == thread(); }

void QtMainThreadDispatcher::Synchronize(const std::function<void()>& routine) {
    if (IsMainThread()) {
        routine();
        return;
    }
    Call call{&routine, false, nullptr};
    std::unique_lock lock(lock_);
    calls_.push_back(&call);
    QMetaObject::invokeMethod(this, "ServePending", Qt::QueuedConnection);
    callDone_.wait(lock, [&call] { return call.done; });
    if (call.error) std::rethrow_exception(call.error);
}

void QtMainThreadDispatcher::ServePending() {
    for (;;) {
        Call* call = nullptr;
        {
            std::lock_guard lock(lock_);
            if (calls_.empty()) return;
            call = calls_.front();
            calls_.pop_front();
        }
        std::exception_ptr error;
        try {
            (*call->routine)();
        } catch (...) {
            // Thrown again in the worker that asked for the call; an
            // exception must not cross Qt's event loop.
            error = std::current_exception();
        }
        {
            std::lock_guard lock(lock_);
            call->error = error;
            call->done = true;
        }
        callDone_.notify_all();
    }
}

bool QtMainThreadDispatcher::WaitServing(platform::Event& event, int timeoutMs) {
    if (!IsMainThread()) return event.Wait(timeoutMs);
    if (event.IsSignalled()) return true;
    // Qt's loop cannot wait on our event, so a helper waits on it and wakes
    // the loop; the main thread serves until the helper is done.
    std::atomic<bool> waited{false};
    bool signalled = false;
    std::thread waiter([&] {
        signalled = event.Wait(timeoutMs);
        waited = true;
        WakeWaiter();
    });
    ServeUntil([&] { return waited.load(); });
    waiter.join();
    return signalled;
}

void QtMainThreadDispatcher::ServeUntil(const std::function<bool()>& done) {
    while (!done()) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents | QEventLoop::ExcludeUserInputEvents);
    }
}

void QtMainThreadDispatcher::WakeWaiter() {
    // Any posted call ends the loop's wait, and one posted before the loop
    // waits stays queued, so no wake is lost.
    QMetaObject::invokeMethod(this, "ServePending", Qt::QueuedConnection);
}

}  // namespace tkr
