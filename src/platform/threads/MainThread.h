#pragma once
// Running routines on the main thread for the worker threads.
//
// Thread rules: Synchronize is called by worker threads; the routine runs on
// the main thread while the worker blocks until it has returned, so the two
// never touch shared state at the same time. Called on the main thread
// itself, Synchronize runs the routine at once. WakeWaiter may be called from
// any thread. Every other member is for the main thread; called on another
// thread, WaitServing only waits and serves nothing.

#include <functional>

namespace tkr::platform {

class Event;

class MainThreadDispatcher {
public:
    virtual ~MainThreadDispatcher() = default;

    // An exception thrown by `routine` is thrown again in the calling worker.
    virtual void Synchronize(const std::function<void()>& routine) = 0;

    // Blocks the main thread until `event` is signalled or `timeoutMs` has
    // passed (negative: no limit), running the workers' routines meanwhile.
    // Returns true when the event was signalled.
    virtual bool WaitServing(Event& event, int timeoutMs) = 0;

    // Blocks the main thread until `done` returns true, running the workers'
    // routines meanwhile; `done` is checked after each routine and whenever
    // `WakeWaiter` is called.
    virtual void ServeUntil(const std::function<bool()>& done) = 0;
    virtual void WakeWaiter() = 0;
};

}  // namespace tkr::platform
