#include "platform/event_win32.h"

#include <string>

#include "platform/Exception.h"
#include "platform/win32_text.h"

namespace tkr::platform {

namespace {

// Creating or waiting on an event fails only when the process has run out of
// kernel objects or holds a broken handle; nothing can carry on from there.
[[noreturn]] void ThrowLastError(const char* what) {
    const DWORD code = ::GetLastError();
    throw Exception(std::string(what) + ": " + SystemErrorText(code) + " (code " + std::to_string(code) + ")");
}

DWORD Milliseconds(int timeoutMs) { return timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs); }

}  // namespace

Event::State& StateOf(Event& event) { return *event.state_; }

void* SystemHandleOf(Event& event) { return StateOf(event).handle; }

Event::Event() : state_(std::make_unique<State>()) {
    state_->handle = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (state_->handle == nullptr) ThrowLastError("Cannot create an event object");
}

Event::~Event() { ::CloseHandle(state_->handle); }

// SetEvent and ResetEvent fail only for a handle that is not an event, which
// this class never holds.
void Event::Signal() { (void)::SetEvent(state_->handle); }

void Event::Reset() { (void)::ResetEvent(state_->handle); }

bool Event::IsSignalled() const { return ::WaitForSingleObject(state_->handle, 0) == WAIT_OBJECT_0; }

bool Event::Wait(int timeoutMs) {
    switch (::WaitForSingleObject(state_->handle, Milliseconds(timeoutMs))) {
        case WAIT_OBJECT_0: return true;
        case WAIT_TIMEOUT: return false;
        default: ThrowLastError("Waiting for an event failed");
    }
}

int WaitForAny(std::span<Event* const> events, int timeoutMs) {
    // The system refuses a list that holds one object twice. The first
    // appearance is also the lowest position, so each object keeps that one.
    HANDLE handles[MAXIMUM_WAIT_OBJECTS];
    int positions[MAXIMUM_WAIT_OBJECTS];
    DWORD count = 0;
    for (std::size_t i = 0; i < events.size(); ++i) {
        const HANDLE handle = events[i]->state_->handle;
        bool seen = false;
        for (DWORD j = 0; j < count && !seen; ++j) seen = handles[j] == handle;
        if (seen) continue;
        if (count == MAXIMUM_WAIT_OBJECTS) {
            throw Exception("Cannot wait for more than " + std::to_string(MAXIMUM_WAIT_OBJECTS) + " events at once");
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
    ThrowLastError("Waiting for events failed");
}

}  // namespace tkr::platform
