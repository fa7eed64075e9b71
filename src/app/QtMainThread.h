#pragma once
// The worker threads' synchronous calls, carried by Qt's event loop.
//
// Thread rules: construct on the main thread, which is then the thread the
// routines run on. Synchronize and WakeWaiter may be called from any thread;
// a worker's routine runs whenever the main thread processes events: in the
// event loop, inside a modal box, or inside WaitServing and ServeUntil, which
// process events (user input held back) while they wait. Destroy it only
// after every worker that may call Synchronize has ended.
//
// A call is a queued invocation on the main thread while the worker blocks
// until it has run, as Qt's blocking queued connection does; the hand-over
// goes through the call queue's own lock so that ThreadSanitizer sees it
// (Qt's internal semaphore is invisible to it).

#include <QObject>

#include "threads/CallQueue.h"
#include "threads/MainThread.h"

namespace tkr {

class QtMainThreadDispatcher final : public QObject, public platform::MainThreadDispatcher {
    Q_OBJECT
public:
    QtMainThreadDispatcher();

    void Synchronize(const std::function<void()>& routine) override;
    bool WaitServing(platform::Event& event, int timeoutMs) override;
    void ServeUntil(const std::function<bool()>& done) override;
    void WakeWaiter() override;

private:
    Q_INVOKABLE void ServePending();
    bool IsMainThread() const;

    platform::CallQueue calls_;
};

}  // namespace tkr
