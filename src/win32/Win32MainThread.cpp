#include "win32/Win32MainThread.h"

#include <chrono>
#include <string>

#include "threads/Event.h"
#include "os/Exception.h"
#include "win32/Screen.h"

namespace tkr::win32 {

namespace {

constexpr UINT kServe = WM_APP + 1;
constexpr UINT kWake = WM_APP + 2;
constexpr const wchar_t* kClassName = L"TkrMainThreadCalls";

// What a main-thread wait lets through: the calls' own messages and every
// other posted or sent message, timers and painting, but no input.
constexpr UINT kWakeMask = QS_POSTMESSAGE | QS_SENDMESSAGE | QS_PAINT | QS_TIMER;
constexpr UINT kTakeMask = PM_QS_POSTMESSAGE | PM_QS_SENDMESSAGE | PM_QS_PAINT;

}  // namespace

Win32MainThreadDispatcher::Win32MainThreadDispatcher()
    : mainThread_(::GetCurrentThreadId()), calls_([this] { Post(); }) {
    RegisterWindowClass(kClassName, &Win32MainThreadDispatcher::WindowProc);
    window_ = ::CreateWindowExW(0, kClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, ::GetModuleHandleW(nullptr),
                                nullptr);
    if (window_ == nullptr) throw Exception("Cannot create the main thread's call window");
    ::SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

Win32MainThreadDispatcher::~Win32MainThreadDispatcher() { ::DestroyWindow(window_); }

LRESULT CALLBACK Win32MainThreadDispatcher::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* self = reinterpret_cast<Win32MainThreadDispatcher*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    if (message == kServe && self != nullptr) {
        // Cleared before serving: a call queued from here on posts again.
        self->posted_.store(false);
        self->calls_.ServeQueued();
        return 0;
    }
    if (message == kWake) return 0;
    return ::DefWindowProcW(window, message, wParam, lParam);
}

void Win32MainThreadDispatcher::Post() {
    // One message stands for every call queued until it is dispatched.
    if (posted_.exchange(true)) return;
    // Fails only when the thread's queue holds ten thousand messages; the
    // call is then served by the next call's message or the next wait.
    if (!::PostMessageW(window_, kServe, 0, 0)) posted_.store(false);
}

void Win32MainThreadDispatcher::Synchronize(const std::function<void()>& routine) {
    if (IsMainThread()) {
        routine();
        return;
    }
    calls_.Call(routine);
}

void Win32MainThreadDispatcher::WakeWaiter() { ::PostMessageW(window_, kWake, 0, 0); }

bool Win32MainThreadDispatcher::DispatchWaiting() {
    bool quit = false;
    MSG message;
    while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE | kTakeMask)) {
        if (message.message == WM_QUIT) {
            quitCode_ = static_cast<int>(message.wParam);
            quit = true;
            continue;
        }
        ::DispatchMessageW(&message);
    }
    return !quit;
}

bool Win32MainThreadDispatcher::WaitServing(platform::Event& event, int timeoutMs) {
    if (!IsMainThread()) return event.Wait(timeoutMs);
    if (event.NativeHandle() == 0) return true;  // refused by the system: counts as signalled
    HANDLE handle = reinterpret_cast<HANDLE>(event.NativeHandle());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    bool quit = false;
    bool signalled = false;
    for (;;) {
        // A wait wakes only for messages that came after the queue was last
        // looked at, so what is already there (a call's message taken as
        // seen by the loop that called us) is dispatched first.
        if (!DispatchWaiting()) quit = true;
        calls_.ServeQueued();
        const DWORD wait = timeoutMs < 0 ? INFINITE : static_cast<DWORD>(platform::RemainingMs(deadline));
        const DWORD result = ::MsgWaitForMultipleObjectsEx(1, &handle, wait, kWakeMask, 0);
        if (result == WAIT_OBJECT_0) {
            signalled = true;
            break;
        }
        if (result != WAIT_TIMEOUT && result != WAIT_OBJECT_0 + 1) {
            throw Exception("Waiting on the main thread failed (code " + std::to_string(::GetLastError()) + ")");
        }
        // Messages that keep coming do not stretch the wait.
        if (result == WAIT_TIMEOUT || (timeoutMs >= 0 && static_cast<DWORD>(platform::RemainingMs(deadline)) == 0)) {
            signalled = event.IsSignalled();
            break;
        }
    }
    // The loop that was ending still has to see it.
    if (quit) ::PostQuitMessage(quitCode_);
    return signalled;
}

void Win32MainThreadDispatcher::ServeUntil(const std::function<bool()>& done) {
    bool quit = false;
    for (;;) {
        if (!DispatchWaiting()) quit = true;
        calls_.ServeQueued();
        if (done()) break;
        if (::MsgWaitForMultipleObjectsEx(0, nullptr, INFINITE, kWakeMask, 0) == WAIT_FAILED) {
            throw Exception("Waiting on the main thread failed (code " + std::to_string(::GetLastError()) + ")");
        }
    }
    if (quit) ::PostQuitMessage(quitCode_);
}

}  // namespace tkr::win32
