#pragma once
// The transfer thread of one update run: reads the port the supervisor opened
// in reads of at most 80 bytes, hands everything received to OnReceive on the
// main thread after every completed read, and writes what Send queues.
//
// Thread rules:
// - The port belongs to the supervisor: this thread borrows it and never
//   closes it. It alone reads and writes the port, in one loop: write what
//   the transmit queue holds, read what has come, deliver, then wait on the
//   port for bytes, room to write, a Wake (Send, Stop) or the read's time
//   limit. A queued reply therefore goes out before the next read begins.
//   When the supervisor closes the port under a running thread, the next
//   call fails on the closed port and the thread ends by itself
//   (StoppedEvent signalled, exit code kExitPortClosed, or kExitStopped when
//   a stop was asked already). When the port says the line is gone, the
//   thread tells OnLineLost and ends (kExitLineLost): a pulled adapter or a
//   device that hung up never comes back on this port.
// - The owner (main thread) constructs, assigns OnReceive, resumes, calls
//   Send, Stop and StoppedEvent and destroys. Stop and Send never wait for
//   the thread.
// - RxBuffer is handed over synchronously: OnReceive runs on the main thread
//   while this thread waits in Synchronize, and may trim the buffer and call
//   Send and Stop. This thread appends to it only outside that call.
// - The transmit queue takes Send from any thread at any time; bytes leave
//   it as the port takes them, in order. A write that fails after taking
//   some bytes removes those.
// - Stop is the only request to end: the terminate flag of the base class is
//   not looked at. Destruction stops the thread and waits for it to end,
//   serving its synchronous calls when done on the main thread.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "threads/Event.h"
#include "threads/MainThread.h"
#include "ports/SerialPort.h"
#include "threads/Thread.h"
#include "serial/COMConnector.h"

namespace tkr {

using ByteSequence = std::vector<std::uint8_t>;

class TIOUnit final : public platform::Thread {
public:
    using ReceiveEvent = std::function<void(TIOUnit& sender, ByteSequence& buffer)>;
    using LineLostEvent = std::function<void(TIOUnit& sender, const platform::SysResult& reason)>;

    static constexpr int kExitStopped = -10;
    // The supervisor closed the port while this thread was still using it.
    static constexpr int kExitPortClosed = -11;
    // The port said the line is gone (hung up, adapter pulled).
    static constexpr int kExitLineLost = -12;
    static constexpr std::size_t kReadBytes = 80;
    // A read with nothing to read ends after 20 ms for each of its bytes plus
    // 50 ms, the boot loader's own timing: an idle line is still delivered
    // at least this often.
    static constexpr std::chrono::milliseconds kReadLimit{20 * kReadBytes + 50};
    // A request that failed is issued again after this pause instead of at
    // once: a port that fails every request (a pulled adapter) would
    // otherwise keep a core busy and flood the main thread with deliveries.
    static constexpr int kRetryPauseMs = 50;

    // `port` must not be null.
    TIOUnit(bool createSuspended, PortRef port, platform::MainThreadDispatcher& dispatcher);
    ~TIOUnit() override;

    // Appends `bytes` to the transmit queue and kicks the writer; an empty
    // sequence appends nothing and still kicks.
    void Send(const ByteSequence& bytes);

    // Signals the stop (starting a suspended thread so it can obey) and
    // returns at once; wait on StoppedEvent to know it has obeyed.
    void Stop();

    // Signalled once the thread has ended by a stop, a closed port or a lost
    // line; never reset.
    platform::Event& StoppedEvent() { return stoppedEvent_; }

    // Taken after a failed request, before the next. Set before resuming.
    RetryPause Pause = &WaitRetryPause;

    // Assign before resuming; unassigned, received bytes pile up in the
    // buffer and nothing is delivered.
    ReceiveEvent OnReceive;
    // Called on the main thread, while this thread waits, when the port says
    // the line is gone; the thread then ends without another read. Not
    // called when a stop came first. Assign before resuming.
    LineLostEvent OnLineLost;

private:
    void Execute() override;
    // Each returns false when the thread has to end.
    bool WriteQueued();
    bool ReadAvailable();
    // After a failed call: ends the thread if the port has been closed or
    // the line is gone, or pauses before the next attempt.
    bool AfterFailure(const platform::SysResult& error);
    bool StopAsked() { return stopEvent_.IsSignalled(); }
    void End(int code);
    void EndOnClosedPort();
    void EndOnLostLine(const platform::SysResult& reason);

    const PortRef port_;

    platform::Event stopEvent_;
    platform::Event stoppedEvent_;

    ByteSequence rxBuffer_;
    std::mutex txLock_;
    ByteSequence txQueue_;
    // Set while a delivery is on its way: the loop writes the queue next.
    std::atomic<bool> delivering_{false};

    // The thread body's own: the read under way.
    platform::PortClock::time_point readLimit_;
    bool readComplete_ = false;
    bool readTimeUp_ = false;
};

}  // namespace tkr
