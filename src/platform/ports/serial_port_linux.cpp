#include "ports/SerialPort.h"
#include "ports/SerialLatency.h"  // low latency on USB adapters
#include "os/PosixError.h"
#include "ports/NetworkAddress.h"
#include "ports/network_port.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

// The descriptor is non-blocking and set up once (raw, VMIN 1, VTIME 0);
// waits poll it together with an eventfd that Wake writes. Each of the two
// waiters (data, line changes) has its own eventfd, so one draining a wake
// never takes the other's. eventfd is Linux's, hence the file's name.
//
// DSR is read every kDsrCheck while a Wait asks for line changes, and only on
// lines that have modem lines: pseudo-terminals refuse the first read, and
// from then on nothing is polled for them.

namespace tkr::platform {

namespace {

// What a read or write gets once the device has gone: a hung-up line, or an
// adapter that was pulled.
bool LineGone(int code) { return code == EIO || code == ENXIO || code == ENODEV; }

SysResult IoFailure(int code) {
    return LineGone(code) ? SysResult::LineLost(code, ErrnoText(code)) : ErrnoResult(code);
}

// Pseudo-terminals (and some adapters) have no modem lines and say so this way.
bool NoModemControl(int code) { return code == ENOTTY || code == EINVAL; }

std::optional<speed_t> SpeedCode(std::uint32_t baud) {
    struct Entry {
        std::uint32_t baud;
        speed_t code;
    };
    static constexpr Entry kSpeeds[] = {
        {1200, B1200},     {2400, B2400},     {4800, B4800},     {9600, B9600},       {19200, B19200},
        {38400, B38400},   {57600, B57600},   {115200, B115200}, {230400, B230400},   {460800, B460800},
        {921600, B921600},
    };
    for (const auto& entry : kSpeeds) {
        if (entry.baud == baud) return entry.code;
    }
    return std::nullopt;
}

std::optional<tcflag_t> SizeFlag(int dataBits) {
    switch (dataBits) {
        case 5: return CS5;
        case 6: return CS6;
        case 7: return CS7;
        case 8: return CS8;
        default: return std::nullopt;
    }
}

constexpr std::chrono::milliseconds kDsrCheck{100};

int MsUntil(PortClock::time_point when) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(when - PortClock::now()).count();
    return static_cast<int>(std::clamp<std::int64_t>(left, 0, 24 * 3600 * 1000));
}

class Wakeup {
public:
    Wakeup() : fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}
    ~Wakeup() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool Ok() const { return fd_ >= 0; }
    int Fd() const { return fd_; }
    void Signal() const {
        const std::uint64_t one = 1;
        // Only a full counter refuses, and that one wakes its waiter anyway.
        [[maybe_unused]] const auto n = ::write(fd_, &one, sizeof one);
    }
    void Drain() const {
        std::uint64_t count = 0;
        [[maybe_unused]] const auto n = ::read(fd_, &count, sizeof count);
    }

private:
    const int fd_;
};

class LinuxSerialPort final : public SerialPort {
public:
    LinuxSerialPort(std::string name, int fd, std::optional<termios> found)
        : name_(std::move(name)), fd_(fd), found_(found) {}

    ~LinuxSerialPort() override { Close(); }

    const std::string& Name() const override { return name_; }

    bool IsOpen() const override {
        std::lock_guard lock(lock_);
        return fd_ >= 0;
    }

    void Close() override {
        std::unique_lock lock(lock_);
        if (fd_ < 0) return;
        closing_ = true;
        dataWake_.Signal();
        lineWake_.Signal();
        // Waits end at once on the wake: this is bounded.
        left_.wait(lock, [&] { return waiters_ == 0; });
        // A hung-up line refuses these; the claim ends with the close anyway.
        lowLatency_.Restore(fd_);
        // After the caller dropped DTR. Only a change away from B0 raises
        // DTR, and SetLine never leaves the line at B0.
        if (found_) (void)::tcsetattr(fd_, TCSANOW, &*found_);
        (void)::ioctl(fd_, TIOCNXCL);
        ::close(fd_);
        fd_ = -1;
    }

    SysResult SetLine(const LineSettings& line) override {
        std::lock_guard lock(lock_);
        if (auto closed = OpenCheck(); !closed.Ok()) return closed;
        const auto speed = SpeedCode(line.baudRate);
        const auto size = SizeFlag(line.dataBits);
        if (!speed || !size || (line.stopBits != 1 && line.stopBits != 2)) return ErrnoResult(EINVAL);

        termios settings{};
        if (::tcgetattr(fd_, &settings) != 0) return ErrnoResult(errno);
        ::cfmakeraw(&settings);
        settings.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY | INPCK);
        settings.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
        settings.c_cflag |= *size | CLOCAL | CREAD;
        if (line.parity != Parity::None) settings.c_cflag |= PARENB;
        if (line.parity == Parity::Odd) settings.c_cflag |= PARODD;
        if (line.stopBits == 2) settings.c_cflag |= CSTOPB;
        // Non-blocking: an empty queue gives EAGAIN, and 0 means the line
        // has hung up.
        settings.c_cc[VMIN] = 1;
        settings.c_cc[VTIME] = 0;
        if (::cfsetispeed(&settings, *speed) != 0 || ::cfsetospeed(&settings, *speed) != 0) return ErrnoResult(errno);
        if (::tcsetattr(fd_, TCSANOW, &settings) != 0) return ErrnoResult(errno);
        lowLatency_.Request(fd_);  // low latency on USB adapters, once the line is set
        return SetModemLine(TIOCM_RTS, line.rtsRaised);
    }

    SysResult SetDtr(bool raised) override {
        std::lock_guard lock(lock_);
        if (auto closed = OpenCheck(); !closed.Ok()) return closed;
        return SetModemLine(TIOCM_DTR, raised);
    }

    SysResult ReadDsr(bool& active) override {
        active = false;
        std::lock_guard lock(lock_);
        if (auto closed = OpenCheck(); !closed.Ok()) return closed;
        int bits = 0;
        if (::ioctl(fd_, TIOCMGET, &bits) != 0) {
            const int code = errno;
            if (!NoModemControl(code)) return ErrnoResult(code);
            noModemLines_ = true;
            return {};
        }
        active = dsrSeen_ = (bits & TIOCM_DSR) != 0;
        return {};
    }

    SysResult DiscardQueued() override {
        std::lock_guard lock(lock_);
        if (auto closed = OpenCheck(); !closed.Ok()) return closed;
        if (::tcflush(fd_, TCIOFLUSH) != 0) return ErrnoResult(errno);
        return {};
    }

    SysResult ReadAvailable(std::span<std::uint8_t> into, std::size_t& count) override {
        count = 0;
        std::lock_guard lock(lock_);
        if (auto closed = OpenCheck(); !closed.Ok()) return closed;
        while (count < into.size()) {
            const std::size_t asked = into.size() - count;
            const ssize_t n = ::read(fd_, into.data() + count, asked);
            if (n > 0) {
                count += static_cast<std::size_t>(n);
                if (static_cast<std::size_t>(n) < asked) break;  // the queue is empty
            } else if (n == 0) {
                // Hung up. Bytes read before it still count.
                return count != 0 ? SysResult{} : IoFailure(EIO);
            } else if (errno == EINTR) {
                continue;
            } else if (errno == EAGAIN) {
                break;
            } else {
                return IoFailure(errno);
            }
        }
        return {};
    }

    SysResult Write(std::span<const std::uint8_t> bytes, std::size_t& count) override {
        count = 0;
        std::lock_guard lock(lock_);
        if (auto closed = OpenCheck(); !closed.Ok()) return closed;
        while (count < bytes.size()) {
            const std::size_t offered = bytes.size() - count;
            const ssize_t n = ::write(fd_, bytes.data() + count, offered);
            if (n > 0) {
                count += static_cast<std::size_t>(n);
                if (static_cast<std::size_t>(n) < offered) break;  // the line is full
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else if (n < 0 && errno != EAGAIN) {
                return IoFailure(errno);
            } else {
                break;
            }
        }
        return {};
    }

    SysResult Wait(PortEvents interest, PortClock::time_point deadline, PortEvents& happened) override {
        happened = 0;
        const bool data = (interest & (kReadable | kWritable)) != 0;
        const Wakeup& wake = data ? dataWake_ : lineWake_;
        int fd = -1;
        {
            std::lock_guard lock(lock_);
            if (auto closed = OpenCheck(); !closed.Ok()) return closed;
            if (closing_) return ErrnoResult(EBADF);
            fd = fd_;
            ++waiters_;
        }
        SysResult result;
        bool watchDsr = (interest & kLineChange) != 0;
        auto nextDsrCheck = PortClock::now();
        for (;;) {
            pollfd fds[2] = {{wake.Fd(), POLLIN, 0}, {fd, 0, 0}};
            if (interest & kReadable) fds[1].events |= POLLIN;
            if (interest & kWritable) fds[1].events |= POLLOUT;
            auto until = deadline;
            if (watchDsr && PortClock::now() >= nextDsrCheck) {
                bool changed = false;
                if (auto checked = CheckDsr(changed, watchDsr); !checked.Ok()) {
                    result = checked;
                    break;
                }
                if (changed) {
                    happened |= kLineChange;
                    break;
                }
                nextDsrCheck = PortClock::now() + kDsrCheck;
            }
            if (watchDsr) until = std::min(until, nextDsrCheck);
            const int n = ::poll(fds, data ? 2 : 1, MsUntil(until));
            if (n < 0 && errno != EINTR) {
                result = ErrnoResult(errno);
                break;
            }
            if (n > 0 && (fds[0].revents & POLLIN)) {
                wake.Drain();
                happened |= kWoken;
            }
            const short trouble = POLLHUP | POLLERR | POLLNVAL;
            // Trouble is told to whoever reads or writes next: that call gets
            // the system's reason.
            if (n > 0 && (fds[1].revents & (POLLIN | trouble))) happened |= interest & kReadable;
            if (n > 0 && (fds[1].revents & (POLLOUT | trouble))) happened |= interest & kWritable;
            if (happened != 0 || PortClock::now() >= deadline) break;
        }
        std::lock_guard lock(lock_);
        --waiters_;
        if (closing_) {
            left_.notify_all();
            return ErrnoResult(EBADF);
        }
        return result;
    }

    void Wake() override {
        dataWake_.Signal();
        lineWake_.Signal();
    }

    bool WakeReady() const { return dataWake_.Ok() && lineWake_.Ok(); }

private:
    SysResult OpenCheck() const { return fd_ < 0 ? ErrnoResult(EBADF) : SysResult{}; }

    // Clears `modemLines` on a line that has none.
    SysResult CheckDsr(bool& changed, bool& modemLines) {
        std::lock_guard lock(lock_);
        if (closing_ || noModemLines_) {
            modemLines = !noModemLines_;
            return {};
        }
        int bits = 0;
        if (::ioctl(fd_, TIOCMGET, &bits) != 0) {
            const int code = errno;
            if (!NoModemControl(code)) return IoFailure(code);
            noModemLines_ = true;
            modemLines = false;
            return {};
        }
        const bool dsr = (bits & TIOCM_DSR) != 0;
        changed = dsr != dsrSeen_;
        dsrSeen_ = dsr;
        return {};
    }

    SysResult SetModemLine(int line, bool raised) {
        int bits = line;
        if (::ioctl(fd_, raised ? TIOCMBIS : TIOCMBIC, &bits) == 0) return {};
        const int code = errno;
        return NoModemControl(code) ? SysResult{} : ErrnoResult(code);
    }

    const std::string name_;
    mutable std::mutex lock_;
    std::condition_variable left_;  // a Wait has returned; Close waits for the last one
    int fd_;
    const std::optional<termios> found_;  // the settings as found at open
    bool closing_ = false;
    int waiters_ = 0;
    bool noModemLines_ = false;
    bool dsrSeen_ = false;
    Wakeup dataWake_;
    Wakeup lineWake_;
    LowLatency lowLatency_;  // low latency on USB adapters
};

}  // namespace

std::shared_ptr<SerialPort> OpenSerialPort(const std::string& name, SysResult& error) {
    if (IsNetworkPortName(name)) return OpenNetworkPort(name, error);
    const int fd = ::open(name.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = ErrnoResult(errno);
        return nullptr;
    }
    const auto fail = [&](int code) {
        ::close(fd);
        error = ErrnoResult(code);
        return nullptr;
    };
    // TIOCEXCL does not stop root, the lock does. Take the lock first, so a
    // port that another program holds is left as that program set it.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return fail(errno == EWOULDBLOCK ? EBUSY : errno);
    termios found{};
    if (::tcgetattr(fd, &found) != 0) return fail(errno);
    if (::ioctl(fd, TIOCEXCL) != 0) return fail(errno);
    auto port = std::make_shared<LinuxSerialPort>(name, fd, found);
    if (!port->WakeReady()) {
        const int code = errno;
        port.reset();  // closes fd
        error = ErrnoResult(code);
        return nullptr;
    }
    error = {};
    return port;
}

OpenFailure KindOfOpenFailure(const SysResult& error) {
    switch (error.Code()) {
        case ENOENT:
        case ENODEV:
        case ENXIO: return OpenFailure::Missing;
        case EBUSY: return OpenFailure::Busy;  // also another program's lock
        case EACCES:
        case EPERM: return OpenFailure::Denied;
        default: return OpenFailure::Other;
    }
}

}  // namespace tkr::platform
