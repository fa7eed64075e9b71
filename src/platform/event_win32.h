#pragma once
// The Win32 event object behind an Event, for the backend files that give it
// to the system's overlapped requests. Win32 backend files only.

#include <windows.h>

#include "platform/Event.h"

namespace tkr::platform {

struct Event::State {
    HANDLE handle = nullptr;  // manual reset
};

Event::State& StateOf(Event& event);

inline HANDLE NativeHandle(Event& event) { return StateOf(event).handle; }

}  // namespace tkr::platform
