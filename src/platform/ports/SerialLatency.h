#pragma once
// Low latency on USB serial adapters (Linux). Their drivers hold short
// replies back until a latency timer runs out (16 ms by default on FTDI
// adapters), and the device asks for every page with a short request.
// ASYNC_LOW_LATENCY asks the driver for its shortest timer (1 ms on FTDI);
// any user may ask. The port asks after its line is set up and puts the old
// flags back before it closes, so the adapter is left as it was found.
//
// Thread rules: one LowLatency per open port, used by the thread that
// configures and closes that port.

#include "os/SysResult.h"

namespace tkr::platform {

// The driver's serial flags (TIOCGSERIAL / TIOCSSERIAL) behind a seam, so
// tests can play a driver.
class SerialFlagsAccess {
public:
    virtual ~SerialFlagsAccess() = default;
    virtual SysResult GetFlags(int fd, int& flags) = 0;
    virtual SysResult SetFlags(int fd, int flags) = 0;
};

// The system's own: ioctl on the port.
SerialFlagsAccess& SystemSerialFlags();

extern const int kLowLatencyFlag;  // ASYNC_LOW_LATENCY

class LowLatency {
public:
    enum class State {
        NotAsked,
        Unsupported,  // the driver has no such setting (ENOTTY, EINVAL): pseudo-terminals, some UARTs
        AlreadyOn,    // nothing to put back
        On,           // asked for; Restore puts the old flags back
        Refused,      // any other failure; the port works as before, only slower
    };

    explicit LowLatency(SerialFlagsAccess& access = SystemSerialFlags()) : access_(access) {}

    // Never fails the port: without low latency transfers are slower, not wrong.
    void Request(int fd);
    // Puts back the flags Request found; a no-op unless it changed them.
    // Before the port is closed.
    void Restore(int fd);

    State Current() const { return state_; }
    const SysResult& Error() const { return error_; }  // the reason for Unsupported or Refused

private:
    SerialFlagsAccess& access_;
    State state_ = State::NotAsked;
    SysResult error_;
};

}  // namespace tkr::platform
