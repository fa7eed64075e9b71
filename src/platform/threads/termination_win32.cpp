#include <windows.h>

#include <mutex>
#include <string>

#include "threads/Termination.h"
#include "threads/event_win32.h"
#include "os/Win32Text.h"

namespace tkr::platform {

namespace {

// Held while a handler signals, so the watch's end waits for it.
std::mutex g_lock;
HANDLE g_requested = nullptr;

// Returning TRUE keeps the process alive for Ctrl+C and Ctrl+Break; for a
// closed console the system ends it once every handler has returned.
BOOL WINAPI OnConsoleControl(DWORD) {
    std::lock_guard lock(g_lock);
    if (g_requested == nullptr) return FALSE;
    ::SetEvent(g_requested);
    return TRUE;
}

}  // namespace

// A window program ends a session by closing its windows, which the window
// loop sees; a console program hears of it here.
TerminationWatch::TerminationWatch(KeepIgnored) {
    if (!requested_.Status().Ok()) {
        status_ = requested_.Status();
        return;
    }
    {
        std::lock_guard lock(g_lock);
        g_requested = NativeHandle(requested_);
    }
    if (!::SetConsoleCtrlHandler(OnConsoleControl, TRUE)) {
        status_ = Win32Result(::GetLastError(), "Cannot watch the console's interrupt keys");
        std::lock_guard lock(g_lock);
        g_requested = nullptr;
    }
}

TerminationWatch::~TerminationWatch() {
    if (!status_.Ok()) return;
    ::SetConsoleCtrlHandler(OnConsoleControl, FALSE);
    std::lock_guard lock(g_lock);
    g_requested = nullptr;
}

bool TerminationWatch::Take() {
    if (!status_.Ok()) return false;
    const bool came = requested_.IsSignalled();
    requested_.Reset();
    return came;
}

}  // namespace tkr::platform
