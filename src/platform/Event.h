#pragma once
// Manual-reset event objects: once signalled, an event stays signalled and
// releases every wait until it is reset.
//
// Thread rules: every member may be called from any thread at any time. An
// event must outlive every wait on it and every request that will signal it.
// A waiter that has seen it signalled may destroy it while the signalling
// thread is still returning from Signal.

#include <memory>
#include <span>

namespace tkr::platform {

// A timeout meaning "no limit".
inline constexpr int kInfinite = -1;
// What WaitForAny returns when the timeout has passed.
inline constexpr int kWaitTimedOut = -1;

class Event {
public:
    Event();  // not signalled
    ~Event();
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    void Signal();
    void Reset();
    bool IsSignalled() const;

    // Waits until the event is signalled (true) or `timeoutMs` has passed
    // (false; negative: no limit). Does not reset the event.
    bool Wait(int timeoutMs);

    struct State;  // one per backend

private:
    friend int WaitForAny(std::span<Event* const> events, int timeoutMs);
    // For backend files that hand the system's own event object to the
    // system's requests; defined only where a backend needs it.
    friend State& StateOf(Event& event);
    friend void AttachSource(Event& event, std::shared_ptr<class WaitSource> source);
    friend void DetachSource(Event& event);
    std::unique_ptr<State> state_;
};

#ifdef _WIN32
// The system's event object (a HANDLE) behind `event`, for a wait that also
// takes the thread's window messages. It lives as long as the event.
void* SystemHandleOf(Event& event);
#endif

// Waits until at least one of `events` is signalled and returns the lowest
// position that is, so the order of the list is also its priority. Returns
// kWaitTimedOut when `timeoutMs` passes first (negative: no limit). Resets
// nothing.
int WaitForAny(std::span<Event* const> events, int timeoutMs);

}  // namespace tkr::platform
