#pragma once
// The worker threads' synchronous calls, carried by the Win32 message queue.
//
// A hidden message-only window serves the call queue: a call posts it a
// message, and whatever loop the main thread runs dispatches it, the
// program's own loop as well as the modal loops of message boxes and of the
// open dialog. Thread messages would be dropped by those modal loops.
//
// Thread rules: construct on the main thread, which is then the thread the
// routines run on. Synchronize and WakeWaiter may be called from any thread.
// WaitServing and ServeUntil dispatch the main thread's posted, sent and
// paint messages while they wait, so the calls are served and the windows
// stay drawn, but hold keyboard and mouse input back, so no click starts
// anything meanwhile. Destroy it only after every worker that may call
// Synchronize has ended.

#include <windows.h>

#include <atomic>

#include "threads/CallQueue.h"
#include "threads/MainThread.h"

namespace tkr::win32 {

class Win32MainThreadDispatcher final : public platform::MainThreadDispatcher {
public:
    Win32MainThreadDispatcher();
    ~Win32MainThreadDispatcher() override;
    Win32MainThreadDispatcher(const Win32MainThreadDispatcher&) = delete;
    Win32MainThreadDispatcher& operator=(const Win32MainThreadDispatcher&) = delete;

    void Synchronize(const std::function<void()>& routine) override;
    bool WaitServing(platform::Event& event, int timeoutMs) override;
    void ServeUntil(const std::function<bool()>& done) override;
    void WakeWaiter() override;

    bool IsMainThread() const { return ::GetCurrentThreadId() == mainThread_; }

private:
    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    void Post();
    // Dispatches what is waiting, input left queued. False when it took a
    // WM_QUIT (its code kept), which the caller posts again as it returns.
    bool DispatchWaiting();

    const DWORD mainThread_;
    int quitCode_ = 0;
    HWND window_ = nullptr;
    std::atomic<bool> posted_{false};
    platform::CallQueue calls_;
};

}  // namespace tkr::win32
