#include "app/QtMainThread.h"

#include <QCoreApplication>
#include <QThread>
#include <atomic>
#include <thread>

#include "threads/Event.h"

namespace tkr {

QtMainThreadDispatcher::QtMainThreadDispatcher()
    : calls_([this] { QMetaObject::invokeMethod(this, "ServePending", Qt::QueuedConnection); }) {}

bool QtMainThreadDispatcher::IsMainThread() const { return QThread::currentThread() == thread(); }

void QtMainThreadDispatcher::Synchronize(const std::function<void()>& routine) {
    if (IsMainThread()) {
        routine();
        return;
    }
    calls_.Call(routine);
}

void QtMainThreadDispatcher::ServePending() { calls_.ServeQueued(); }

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
