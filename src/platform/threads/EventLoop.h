#pragma once
// A plain main-thread dispatcher for programs without a window toolkit (the
// terminal front end) and for tests: worker routines queue up and run
// whenever the main thread serves, that is inside WaitServing, ServeUntil or
// ServePending.
//
// Thread rules: the thread that constructs the dispatcher is its main thread.
// Synchronize and WakeWaiter may be called from any thread; the serving
// members and WhenSignalled only on the main thread (elsewhere WaitServing just
// waits). Serving may nest: a routine may itself wait while serving, as a
// prompt does.

#include <functional>
#include <thread>

#include "threads/CallQueue.h"
#include "threads/Event.h"
#include "threads/MainThread.h"

namespace tkr::platform {

class EventLoopDispatcher final : public MainThreadDispatcher {
public:
    EventLoopDispatcher();
    ~EventLoopDispatcher() override;

    void Synchronize(const std::function<void()>& routine) override;
    bool WaitServing(Event& event, int timeoutMs) override;
    void ServeUntil(const std::function<bool()>& done) override;
    void WakeWaiter() override;

    // As ServeUntil, but gives up after `timeoutMs` (negative: no limit);
    // returns whether `done` became true.
    bool ServeUntil(const std::function<bool()>& done, int timeoutMs);

    // Runs the routines queued so far, without waiting; returns how many ran.
    int ServePending();

    bool IsMainThread() const;

    // Makes `event` part of every wait of the main thread: when it is
    // signalled, the main thread resets it and runs `routine`, from within
    // the wait. The interrupt watch does so; one at a time, nullptr for none.
    void WhenSignalled(Event* event, std::function<void()> routine);

private:
    // One wait of the main thread for `first`, a queued call or the watched
    // event, whose routine it runs; returns what WaitForAny does.
    int WaitMain(Event* first, int timeoutMs);

    const std::thread::id mainThread_;
    Event callQueued_;  // signalled while calls are queued
    Event wake_;
    Event* watched_ = nullptr;
    std::function<void()> onWatched_;
    CallQueue calls_;
};

}  // namespace tkr::platform
