#pragma once
// The port supervisor: owns the serial port the main window asks for by name,
// opens and configures it for the device's boot loader (115200 baud, 8 data
// bits, no parity, 2 stop bits, no flow control, DTR raised, RTS low),
// watches DSR, retries every 100 ms while the port cannot be opened, and
// closes it when the name changes or empties and when the thread stops.
//
// Thread rules:
// - The supervisor owns the port: only OpenPort, ClosePort and the
//   destructor open or close it, and PortHandle changes only there.
// - OpenPort, ClosePort and CheckDsr run on the main thread through
//   Synchronize while the supervisor thread waits, and every event fires from
//   inside them, so handlers run on the main thread and may touch the window.
//   The supervisor thread itself is a plain loop: it waits (on the open
//   port, for a change of DSR or a wake, or on its own events while no port
//   is open) and reads PortHandle between its synchronous calls.
// - DSR is watched only while OnDsrOn or OnDsrOff is assigned when the port
//   opens; a port without such a slot is never asked for its modem lines
//   after the open.
// - The owner (main thread) constructs, assigns the slots, calls
//   SetPortName, Stop, WaitFor, PortHandle, PortName and destroys; none of
//   these block on the supervisor except WaitFor, which keeps serving its
//   synchronous calls.
// - A transfer thread borrows PortHandle (shared, so the object outlives it)
//   but never closes it. Once ClosePort or a failed open has closed the port,
//   every call on it fails at once; the transfer thread notices and ends.

#include <functional>
#include <memory>
#include <string>

#include "threads/Event.h"
#include "threads/MainThread.h"
#include "ports/SerialPort.h"
#include "os/SysResult.h"
#include "threads/Thread.h"

namespace tkr {

// The open port as the supervisor hands it to a transfer thread.
using PortRef = std::shared_ptr<platform::SerialPort>;

// Opens a port by name; null with `error` filled on failure.
using PortOpener = std::function<PortRef(const std::string& name, platform::SysResult& error)>;

// How a worker pauses before trying again: `ms` long, ended early by a
// signalled `stop`. The workers' own pause waits; tests put in one that
// counts the pauses instead of timing them.
using RetryPause = std::function<void(platform::Event& stop, int ms)>;

inline void WaitRetryPause(platform::Event& stop, int ms) { (void)stop.Wait(ms); }

class TComConnector final : public platform::Thread {
public:
    using NotifyEvent = std::function<void(TComConnector& sender)>;

    static constexpr int kExitStopped = -10;
    static constexpr int kRetryPeriodMs = 100;
    // A wait on the port that fails is tried again after this pause instead
    // of at once, so a pulled adapter does not keep a core and the main
    // thread busy.
    static constexpr int kWatchRetryPauseMs = 50;

    // Runs `opener` (the system's ports by default) on the main thread for
    // each open attempt.
    TComConnector(bool createSuspended, platform::MainThreadDispatcher& dispatcher,
                  PortOpener opener = &platform::OpenSerialPort);
    // Ends a thread that is still running (with the slots cleared, so no
    // handler runs), then closes a port that is still open without dropping
    // DTR and without an event.
    ~TComConnector() override;

    // Main thread. A different name is stored and makes the thread reopen;
    // the same name does nothing. The empty name closes the port.
    void SetPortName(const std::string& name);
    const std::string& PortName() const { return portName_; }

    // Main thread: signals the stop and starts a suspended thread. The loop
    // obeys at its next wait: it closes the port and ends with kExitStopped.
    // Follow with WaitFor.
    void Stop();

    // The open port, or null. Read it on the main thread (OnPortOpened hands
    // it to a new transfer thread).
    const PortRef& PortHandle() const { return portHandle_; }
    bool DsrActive() const { return dsrActive_; }

    // Why the last open attempt failed: the system's code and text. The
    // window does not show it; a terminal front end may.
    const platform::SysResult& LastOpenError() const { return lastOpenError_; }

    // Taken between open attempts and after a failed wait on the port. Set
    // before resuming.
    RetryPause Pause = &WaitRetryPause;

    // Assignable on the main thread at any time; unassigned slots are skipped.
    NotifyEvent OnPortOpened;
    NotifyEvent OnOpenFailed;
    NotifyEvent OnPortClosed;
    // After a successful open OnDsrOn fires whatever the line says; later
    // only on a change to active.
    NotifyEvent OnDsrOn;
    NotifyEvent OnDsrOff;

private:
    void Execute() override;
    void OpenPort();
    void AbortOpen(platform::SysResult error);
    void ClosePort();
    void CheckDsr();
    void WakePort();
    void Fire(const NotifyEvent& slot);

    platform::Event stopEvent_;
    platform::Event reopenEvent_;

    PortOpener opener_;
    PortRef portHandle_;
    std::string portName_;
    bool dsrActive_ = false;
    bool dsrWatched_ = false;  // set on the main thread with the port
    bool retryOpen_ = false;   // likewise: the last open failed on a name
    platform::SysResult lastOpenError_;
};

}  // namespace tkr
