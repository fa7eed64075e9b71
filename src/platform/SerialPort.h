#pragma once
// A serial port opened for exclusive, asynchronous use. A request (a read, a
// write, a wait for a change of DSR) either completes at once, is left
// pending and later signals the event given to it, or fails. The serial layer
// reaches ports only through this interface, so tests can put a scripted port
// in place of a real one.
//
// What a request promises, on every system:
// - a read completes once `least` bytes have come, taking up to the buffer's
//   size, or when its time limit has passed, with whatever came (perhaps
//   nothing). It may complete earlier with fewer; callers take any count.
//   A caller that acts on whole messages asks for the rest of one, so that a
//   message arriving a byte at a time wakes it a few times, not once per
//   byte; fewer bytes than asked for stay queued until then.
// - a write completes when all its bytes have gone to the line.
// - a DSR watch completes when DSR changes; on a line without modem lines it
//   stays pending, costing nothing, until it is cancelled or the port closes.
// Whatever a backend needs to keep transfers going after a line error (a
// cleared error state, driver queues of a working size) it does by itself.
//
// Thread rules: the configuration calls and Close come from one thread at a
// time (the supervisor's synchronous calls on the main thread). Requests of
// one kind (read, write, line event) are started, taken and cancelled by one
// thread at a time; different kinds, and Close, may run on different threads
// at the same time. At most one request of each kind is outstanding.
//
// Lifetime: while a request is outstanding the port uses the caller's buffer
// and event. Cancel, TakeResult and Close release them; after any of these
// the port touches neither again. Close completes every outstanding request
// with a failure and signals its event; from then on IsOpen is false and
// every request fails at once, so a thread still holding the port never
// reaches a handle that the system may already have given to another file.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "platform/Event.h"
#include "platform/SysResult.h"

namespace tkr::platform {

enum class Parity { None, Odd, Even };

// Flow control of every kind is off, the line is binary and DSR does not gate
// reception; DTR is set with SetDtr.
struct LineSettings {
    std::uint32_t baudRate = 115200;
    int dataBits = 8;
    Parity parity = Parity::None;
    int stopBits = 2;  // 1 or 2
    bool rtsRaised = false;
};

struct ReadTerms {
    std::size_t least = 1;  // 1 up to the buffer's size
    std::chrono::milliseconds limit{0};  // counted from the start; 0: none
};

enum class IoKind { Read, Write, LineEvent };
enum class IoStatus { Completed, Pending, Failed };

// `count` is the number of bytes moved; a failed request reports the bytes it
// moved before it failed. `error` is set exactly when status is Failed.
// `lineLost` marks a failure that says the line itself is gone (the far end
// hung up, the adapter was pulled): no later request on this port can
// succeed. A cancel or Close of our own is never one.
struct IoOutcome {
    IoStatus status = IoStatus::Failed;
    std::uint32_t count = 0;
    SysResult error;
    bool lineLost = false;
};

class SerialPort {
public:
    virtual ~SerialPort() = default;  // closes the port

    virtual const std::string& Name() const = 0;
    virtual bool IsOpen() const = 0;
    // Completes outstanding requests with a failure, releases the port and
    // the exclusive claim on it. Does not drop DTR by itself.
    virtual void Close() = 0;

    virtual SysResult SetLine(const LineSettings& line) = 0;
    virtual SysResult SetDtr(bool raised) = 0;
    // Makes line-event waits report changes of DSR.
    virtual SysResult WatchDsrChanges() = 0;
    virtual SysResult ReadDsr(bool& active) = 0;
    // Throws away what waits in the input and output queues: bytes the
    // device sent before this open (a port may keep them while it is closed)
    // and bytes not yet sent.
    virtual SysResult DiscardQueued() = 0;

    // A request that completes at once reports its count in the outcome and
    // does not signal `done`. A pending one signals `done` when it completes;
    // its outcome is then taken with TakeResult.
    virtual IoOutcome StartRead(std::span<std::uint8_t> buffer, const ReadTerms& terms, Event& done) = 0;
    virtual IoOutcome StartWrite(std::span<const std::uint8_t> bytes, Event& done) = 0;
    virtual IoOutcome StartLineEventWait(Event& done) = 0;

    // The outcome of the last pending request of `kind`, without waiting:
    // Pending while it is still under way; once it has completed, its outcome,
    // after which the request is forgotten. Failed when there is none.
    virtual IoOutcome TakeResult(IoKind kind) = 0;
    // Abandons the outstanding request of `kind`, if any, without signalling
    // its event; returns once the port no longer uses its buffer and event.
    virtual void Cancel(IoKind kind) = 0;
};

// Opens the port named as the port list names it (on Linux a device path such
// as /dev/ttyUSB0), for this program's exclusive use: a port that another
// program holds fails to open. Returns null and fills `error` on failure.
std::shared_ptr<SerialPort> OpenSerialPort(const std::string& name, SysResult& error);

}  // namespace tkr::platform
