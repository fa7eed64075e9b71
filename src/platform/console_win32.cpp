/*
 * Windows side of the console: detects consoles, sets their modes, feeds pending_ for ReadLine and
 * passes control events to one registered routine. Fill returns true whenever input has not ended,
 * so a timeout adds nothing yet still counts as success. The control handler takes no context
 * argument, so InterruptWatch publishes its routine through a global pointer, which g_watchLock
 * guards against the handler's thread.
 */
#include "platform/Console.h"

#include <windows.h>

#include <mutex>

namespace tkr::platform {

bool IsTerminal(StandardStream stream) {
    DWORD which = STD_INPUT_HANDLE;
    if (stream == StandardStream::Output) which = STD_OUTPUT_HANDLE;
    if (stream == StandardStream::Error) which = STD_ERROR_HANDLE;
    DWORD mode = 0;
    // GetConsoleMode fails for a file or pipe, so a redirected stream gives false.
    return ::GetConsoleMode(::GetStdHandle(which), &mode) != 0;
}

void PrepareConsole() {
    ::SetConsoleOutputCP(CP_UTF8);
    ::SetConsoleCP(CP_UTF8);
    for (DWORD which : {STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
        const HANDLE handle = ::GetStdHandle(which);
        DWORD mode = 0;
        if (::GetConsoleMode(handle, &mode)) ::SetConsoleMode(handle, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
    }
}

bool StandardInput::Fill(int timeoutMs) {
    const HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
    if (::WaitForSingleObject(input, static_cast<DWORD>(timeoutMs)) != WAIT_OBJECT_0) return true;
    // The console handle is signalled by any input event, mouse and focus
    // included; only a pending key press means ReadFile will return soon.
    INPUT_RECORD records[64];
    DWORD count = 0;
    // The peek fails when input is a pipe or file; the key check is then skipped and ReadFile goes
    // ahead.
    if (::PeekConsoleInputW(input, records, 64, &count)) {
        bool keyDown = false;
        for (DWORD i = 0; i < count; ++i) keyDown |= records[i].EventType == KEY_EVENT && records[i].Event.KeyEvent.bKeyDown;
        if (!keyDown) {
            ::FlushConsoleInputBuffer(input);
            return true;
        }
    }
    char buffer[256];
    DWORD n = 0;
    if (!::ReadFile(input, buffer, sizeof buffer, &n, nullptr) || n == 0) return false;
    pending_.append(buffer, n);
    return true;
}

namespace {

std::mutex g_watchLock;
std::function<void()>* g_onInterrupt = nullptr;

BOOL WINAPI OnConsoleControl(DWORD) {
    std::lock_guard lock(g_watchLock);
    // FALSE hands the event to the next handler, by default the one that ends the process.
    if (g_onInterrupt == nullptr) return FALSE;
    (*g_onInterrupt)();
    return TRUE;
}

}  // namespace

struct InterruptWatch::State {
    std::function<void()> onInterrupt;
};

// The system runs the control handler on a thread of its own, which is
// exactly the watch's thread.
InterruptWatch::InterruptWatch(std::function<void()> onInterrupt) : state_(std::make_unique<State>()) {
    state_->onInterrupt = std::move(onInterrupt);
    {
        std::lock_guard lock(g_watchLock);
        g_onInterrupt = &state_->onInterrupt;
    }
    ::SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

InterruptWatch::~InterruptWatch() {
    ::SetConsoleCtrlHandler(OnConsoleControl, FALSE);
    // Waits for a routine still running in the handler, so state_ is not freed beneath it. The
    // routine itself must therefore never destroy the watch.
    std::lock_guard lock(g_watchLock);
    g_onInterrupt = nullptr;
}

}  // namespace tkr::platform
