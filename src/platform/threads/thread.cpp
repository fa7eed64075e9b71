#include "threads/Thread.h"

#include <exception>

#include "threads/thread_backend.h"

namespace tkr::platform {

Thread::Thread(MainThreadDispatcher& dispatcher) : dispatcher_(dispatcher) {}

Thread::~Thread() {
    // Normally joined already by the derived destructor; this only reaps a
    // thread whose body has returned.
    std::lock_guard lock(joinLock_);
    if (thread_.joinable()) thread_.join();
}

void Thread::Resume() {
    std::lock_guard lock(joinLock_);
    if (started_.exchange(true)) return;
    // Without its end event nobody could wait for the thread: it does not
    // start, and says why.
    if (!finished_.Status().Ok()) {
        fatalError_ = finished_.Status().Text();
        return;
    }
    thread_ = std::thread([this] { Run(); });
}

bool Thread::Suspended() const { return !started_.load(); }

void Thread::Terminate() { terminated_.store(true); }

bool Thread::Terminated() const { return terminated_.load(); }

int Thread::WaitFor() {
    if (started_.load()) {
        dispatcher_.WaitServing(finished_, kInfinite);
        std::lock_guard lock(joinLock_);
        if (thread_.joinable()) thread_.join();
    }
    return returnValue_.load();
}

int Thread::ReturnValue() const { return returnValue_.load(); }

void Thread::SetPriority(ThreadPriority priority) { priority_.store(priority); }

std::string Thread::FatalError() const { return finished_.IsSignalled() ? fatalError_ : std::string(); }

void Thread::Synchronize(const std::function<void()>& routine) { dispatcher_.Synchronize(routine); }

void Thread::SetReturnValue(int value) { returnValue_.store(value); }

void Thread::TerminateAndWait() {
    Terminate();
    WaitFor();
}

void Thread::Run() {
    // A refused priority leaves the default one; the thread works the same.
    (void)SetCurrentThreadPriority(priority_.load());
    try {
        Execute();
    } catch (const std::exception& e) {
        // Nothing above a worker thread could catch this; keep the text for
        // the owner instead of ending the process.
        fatalError_ = e.what();
        if (fatalError_.empty()) fatalError_ = "unnamed error";
    } catch (...) {
        fatalError_ = "unknown error";
    }
    finished_.Signal();
}

}  // namespace tkr::platform
