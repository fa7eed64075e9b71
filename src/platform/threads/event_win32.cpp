#include "threads/event_win32.h"

#include <string>

#include "os/Win32Text.h"

namespace tkr::platform {

namespace {

SysResult LastErrorResult(const char* what) { return Win32Result(::GetLastError(), what); }

DWORD Milliseconds(int timeoutMs) { return timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs); }

}  // namespace

Event::Event() : native_(reinterpret_cast<std::intptr_t>(::CreateEventW(nullptr, TRUE, FALSE, nullptr))) {
    if (native_ == 0) status_ = LastErrorResult("Cannot create an event object");
}

Event::~Event() {
    if (native_ != 0) ::CloseHandle(reinterpret_cast<HANDLE>(native_));
}

// SetEvent and ResetEvent fail only for a handle that is not an event, which
// this class never holds.
void Event::Signal() {
    if (native_ != 0) (void)::SetEvent(reinterpret_cast<HANDLE>(native_));
}

void Event::Reset() {
    if (native_ != 0) (void)::ResetEvent(reinterpret_cast<HANDLE>(native_));
}

bool Event::IsSignalled() const {
    return native_ == 0 || ::WaitForSingleObject(reinterpret_cast<HANDLE>(native_), 0) == WAIT_OBJECT_0;
}

bool Event::Wait(int timeoutMs) {
    Event* self = this;
    return WaitForAny(std::span<Event* const>(&self, 1), timeoutMs) == 0;
}

int WaitForAny(std::span<Event* const> events, int timeoutMs, SysResult* failure) {
    // The system refuses a list that holds one object twice. The first
    // appearance is also the lowest position, so each object keeps that one.
    HANDLE handles[MAXIMUM_WAIT_OBJECTS];
    int positions[MAXIMUM_WAIT_OBJECTS];
    DWORD count = 0;
    for (std::size_t i = 0; i < events.size(); ++i) {
        const HANDLE handle = NativeHandle(*events[i]);
        if (handle == nullptr) return static_cast<int>(i);  // refused by the system: counts as signalled
        bool seen = false;
        for (DWORD j = 0; j < count && !seen; ++j) seen = handles[j] == handle;
        if (seen) continue;
        if (count == MAXIMUM_WAIT_OBJECTS) {
            if (failure != nullptr) {
                *failure = SysResult::Failure(ERROR_INVALID_PARAMETER, "Cannot wait for more than " +
                                                                           std::to_string(MAXIMUM_WAIT_OBJECTS) +
                                                                           " events at once");
            }
            return kWaitFailed;
        }
        handles[count] = handle;
        positions[count] = static_cast<int>(i);
        ++count;
    }
    if (count == 0) {
        ::Sleep(Milliseconds(timeoutMs));
        return kWaitTimedOut;
    }
    // With several objects signalled the system reports the lowest index,
    // which is the priority order the callers rely on.
    const DWORD result = ::WaitForMultipleObjects(count, handles, FALSE, Milliseconds(timeoutMs));
    if (result == WAIT_TIMEOUT) return kWaitTimedOut;
    if (result < WAIT_OBJECT_0 + count) return positions[result - WAIT_OBJECT_0];
    if (failure != nullptr) *failure = LastErrorResult("Waiting for events failed");
    return kWaitFailed;
}

}  // namespace tkr::platform
