#include <linux/serial.h>
#include <sys/ioctl.h>

#include <cerrno>

#include "ports/SerialLatency.h"
#include "os/PosixError.h"

namespace tkr::platform {

const int kLowLatencyFlag = ASYNC_LOW_LATENCY;

namespace {

class IoctlSerialFlags final : public SerialFlagsAccess {
public:
    SysResult GetFlags(int fd, int& flags) override {
        serial_struct info {};
        if (::ioctl(fd, TIOCGSERIAL, &info) != 0) return ErrnoResult(errno, "Cannot read the driver's serial flags");
        flags = info.flags;
        return {};
    }

    // The other fields go back as the driver gave them: changing them would
    // need privileges, the user-settable flags do not.
    SysResult SetFlags(int fd, int flags) override {
        serial_struct info {};
        if (::ioctl(fd, TIOCGSERIAL, &info) != 0) return ErrnoResult(errno, "Cannot read the driver's serial flags");
        info.flags = flags;
        if (::ioctl(fd, TIOCSSERIAL, &info) != 0) return ErrnoResult(errno, "Cannot set the driver's serial flags");
        return {};
    }
};

bool MeansUnsupported(const SysResult& error) { return error.Code() == ENOTTY || error.Code() == EINVAL; }

}  // namespace

SerialFlagsAccess& SystemSerialFlags() {
    static IoctlSerialFlags flags;
    return flags;
}

void LowLatency::Request(int fd) {
    if (state_ == State::On || state_ == State::AlreadyOn) return;
    int flags = 0;
    SysResult error = access_.GetFlags(fd, flags);
    if (error.Ok() && (flags & kLowLatencyFlag) != 0) {
        state_ = State::AlreadyOn;
        return;
    }
    if (error.Ok()) error = access_.SetFlags(fd, flags | kLowLatencyFlag);
    if (!error.Ok()) {
        state_ = MeansUnsupported(error) ? State::Unsupported : State::Refused;
        error_ = error;
        return;
    }
    state_ = State::On;
}

void LowLatency::Restore(int fd) {
    if (state_ != State::On) return;
    state_ = State::NotAsked;
    // A pulled adapter refuses; there is nothing left to put back then.
    int current = 0;
    if (!access_.GetFlags(fd, current).Ok()) return;
    // Only our bit goes back (Request set it only when it was off):
    // whatever else changed since was not ours.
    (void)access_.SetFlags(fd, current & ~kLowLatencyFlag);
}

}  // namespace tkr::platform
