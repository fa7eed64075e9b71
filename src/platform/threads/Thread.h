#pragma once
// A worker thread in the manner the serial layer expects: created suspended,
// started with Resume, asked to end with Terminate (a flag the body tests),
// waited for with WaitFor, and able to run routines on the main thread with
// Synchronize.
//
// Thread rules: the owner (on the main thread) constructs, resumes, sets the
// priority, terminates, waits for and destroys the object. Execute runs on
// the thread itself; Synchronize is for Execute only. Terminated and
// ReturnValue may be read from any thread.
//
// A derived class must end its thread in its own destructor (for example
// with TerminateAndWait): by the time this base destructor runs, the derived
// members that Execute uses are already gone.

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "threads/Event.h"
#include "threads/MainThread.h"

namespace tkr::platform {

enum class ThreadPriority {
    Normal,
    Highest,  // the highest short of time-critical
};

class Thread {
public:
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;
    virtual ~Thread();

    // Starts a thread that was created suspended; does nothing afterwards.
    void Resume();
    bool Suspended() const;

    void Terminate();
    bool Terminated() const;

    // Blocks until Execute has returned and gives ReturnValue. Called on the
    // main thread, it keeps running the workers' synchronous calls meanwhile,
    // so a thread that is itself inside Synchronize can still end. A thread
    // that was never started counts as ended.
    int WaitFor();

    int ReturnValue() const;

    // Best effort: a system that refuses the change leaves the thread at its
    // default priority, which is not an error. Takes effect when the thread
    // starts.
    void SetPriority(ThreadPriority priority);

    // The text of an exception that escaped Execute (which ends the thread),
    // or why the system could not give the thread what it needs to start;
    // empty when none did. Read after WaitFor.
    std::string FatalError() const;

protected:
    // The thread is always created suspended; a derived constructor calls
    // Resume at its end when its caller asked for a running thread.
    explicit Thread(MainThreadDispatcher& dispatcher);

    virtual void Execute() = 0;

    // Runs `routine` on the main thread and returns once it has run there; an
    // exception it throws is thrown again here.
    void Synchronize(const std::function<void()>& routine);
    void SetReturnValue(int value);
    MainThreadDispatcher& Dispatcher() const { return dispatcher_; }

    // Sets Terminated and waits for Execute to return; nothing to do for a
    // thread that was never started.
    void TerminateAndWait();

private:
    void Run();

    MainThreadDispatcher& dispatcher_;
    std::atomic<bool> started_{false};
    std::atomic<bool> terminated_{false};
    std::atomic<int> returnValue_{0};
    std::atomic<ThreadPriority> priority_{ThreadPriority::Normal};
    Event finished_;
    std::string fatalError_;  // written before finished_ is signalled
    std::mutex joinLock_;
    std::thread thread_;
};

}  // namespace tkr::platform
