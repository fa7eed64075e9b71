#pragma once
// The Win32 event object behind an Event, as the HANDLE the system's
// overlapped requests take. Private to the Win32 backend files.

#include <windows.h>

#include "threads/Event.h"

namespace tkr::platform {

inline HANDLE NativeHandle(Event& event) { return reinterpret_cast<HANDLE>(event.NativeHandle()); }

}  // namespace tkr::platform
