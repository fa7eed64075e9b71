#include "app/QtMainThread.h"

#include <QCoreApplication>
#include <QThread>
#include <atomic>
#include <exception>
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
    std::exception_ptr error;
    QMetaObject::invokeMethod(
        this,
        [&routine, &error] {
            try {
                routine();
            } catch (...) {
                // Thrown again in the worker that asked for the call; an
                // exception must not cross Qt's event loop.
                error = std::current_exception();
            }
        },
        Qt::BlockingQueuedConnection);
    if (error) std::rethrow_exception(error);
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
    // An empty call is enough: it ends the loop's wait, and a wake that comes
    // before the loop waits stays queued, so none is lost.
    QMetaObject::invokeMethod(this, [] {}, Qt::QueuedConnection);
}

}  // namespace tkr
