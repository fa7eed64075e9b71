#include <linux/serial.h>
#include <sys/ioctl.h>

#include <cerrno>

#include "platform/SerialLatency.h"

namespace tkr::platform {

const int kLowLatencyFlag = ASYNC_LOW_LATENCY;

namespace {

class IoctlSerialFlags final : public SerialFlagsAccess {
public:
    int GetFlags(int fd, int& flags) override {
        serial_struct info {};
        if (::ioctl(fd, TIOCGSERIAL, &info) != 0) return errno;
        flags = info.flags;
        return 0;
    }

    // The other fields go back as the driver gave them: changing them would
    // need privileges, the user-settable flags do not.
    int SetFlags(int fd, int flags) override {
        serial_struct info {};
        if (::ioctl(fd, TIOCGSERIAL, &info) != 0) return errno;
        info.flags = flags;
        return ::ioctl(fd, TIOCSSERIAL, &info) != 0 ? errno : 0;
    }
};

bool MeansUnsupported(int error) { return error == ENOTTY || error == EINVAL; }

}  // namespace

SerialFlagsAccess& SystemSerialFlags() {
    static IoctlSerialFlags flags;
    return flags;
}

void LowLatency::Request(int fd) {
    if (state_ == State::On || state_ == State::AlreadyOn) return;
    int flags = 0;
    int error = access_.GetFlags(fd, flags);
    if (error == 0 && (flags & kLowLatencyFlag) != 0) {
        state_ = State::AlreadyOn;
        return;
    }
    if (error == 0) error = access_.SetFlags(fd, flags | kLowLatencyFlag);
    if (error != 0) {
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
    if (access_.GetFlags(fd, current) != 0) return;
    // Only our bit goes back (Request set it only when it was off):
    // whatever else changed since was not ours.
    (void)access_.SetFlags(fd, current & ~kLowLatencyFlag);
}

}  // namespace tkr::platform
