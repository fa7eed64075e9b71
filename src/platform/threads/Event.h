#pragma once
// Manual-reset event objects: once signalled, an event stays signalled and
// releases every wait until it is reset.
//
// Each is the system's own object and nothing more: an eventfd on Linux
// (readable while signalled; Signal writes 1, Reset drains it), an event
// object on Windows. Signal is one system call that touches nothing of the
// event after it, so a waiter that has seen the signal may destroy the event
// while the signalling thread is still returning.
//
// Thread rules: every member may be called from any thread at any time. An
// event must outlive every wait on it and every request that will signal it.

#include <chrono>
#include <cstdint>
#include <span>

#include "os/SysResult.h"

namespace tkr::platform {

// A timeout meaning "no limit".
inline constexpr int kInfinite = -1;
// What WaitForAny returns when the timeout has passed.
inline constexpr int kWaitTimedOut = -1;
// What WaitForAny returns when the system refused the wait itself.
inline constexpr int kWaitFailed = -2;

class Event {
public:
    // Not signalled. When the system has no event object to give (it has
    // run out of descriptors or kernel objects), Status says why and the
    // event counts as signalled for good, so no wait on it hangs; its owner
    // reports Status.
    Event();
    ~Event();
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    const SysResult& Status() const { return status_; }

    void Signal();
    void Reset();
    bool IsSignalled() const;

    // Waits until the event is signalled (true) or `timeoutMs` has passed
    // (false; negative: no limit). Does not reset the event.
    bool Wait(int timeoutMs);

    // The system's object: the eventfd (an int) or the event HANDLE, for a
    // wait that also takes other inputs (a window's messages). -1 / null when
    // Status is a failure. It lives as long as the event.
    std::intptr_t NativeHandle() const { return native_; }

private:
    std::intptr_t native_;
    SysResult status_;
};

// Waits until at least one of `events` is signalled and returns the lowest
// position that is, so the order of the list is also its priority. Returns
// kWaitTimedOut when `timeoutMs` passes first (negative: no limit), and
// kWaitFailed with the system's reason in `failure` (when given) if the
// system refused the wait. Resets nothing.
int WaitForAny(std::span<Event* const> events, int timeoutMs, SysResult* failure = nullptr);

// Milliseconds from now until `deadline`, rounded up so a wait for them does
// not wake just before it; 0 once it has passed.
inline int RemainingMs(std::chrono::steady_clock::time_point deadline) {
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) return 0;
    return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
}

}  // namespace tkr::platform
