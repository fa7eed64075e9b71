#include "platform/SerialPort.h"
#include "platform/SerialLatency.h"  // low latency on USB adapters

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <poll.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

// How the requests map onto POSIX: the descriptor is non-blocking and a
// helper thread per port polls it for the pending read and write, moving the
// bytes itself and signalling the request's event when it is done. A pending
// read completes as soon as any bytes are there (at most the requested
// count), or with 0 bytes when its total time limit passes; there is no
// interval limit, which answers a request as fast as the line allows. A line
// event wait blocks in TIOCMIWAIT on a second helper thread, started on the
// first wait; drivers without it (pseudo-terminals) never report a change.

namespace tkr::platform {

namespace {

using Clock = std::chrono::steady_clock;

// strerror_r returns the text (GNU) or fills the buffer and returns 0 (XSI),
// depending on the C library; the overloads take whichever comes back.
[[maybe_unused]] const char* StrerrorText(const char* text, const char*) { return text; }
[[maybe_unused]] const char* StrerrorText(int, const char* buffer) { return buffer; }

std::string ErrnoText(int code) {
    char buffer[256] = "";
    return StrerrorText(::strerror_r(code, buffer, sizeof buffer), buffer);
}

SysResult ErrnoResult(int code) { return SysResult::Failure(code, ErrnoText(code)); }

// What a read or write gets once the device has gone: a hung-up line, or an
// adapter that was pulled.
bool LineGone(int code) { return code == EIO || code == ENXIO || code == ENODEV; }

IoOutcome FailedOutcome(std::size_t moved, int code) {
    return {IoStatus::Failed, static_cast<std::uint32_t>(moved), ErrnoResult(code), LineGone(code)};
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

// Interrupts a line-event wait that is blocked in the kernel, so Close can
// end its thread. The handler does nothing; installed without SA_RESTART so
// the wait returns EINTR.
constexpr int kWakeSignal = SIGURG;

void InstallWakeHandler() {
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction action {};
        action.sa_handler = [](int) {};
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;
        ::sigaction(kWakeSignal, &action, nullptr);
    });
}

struct Request {
    enum class State { Idle, Pending, Done };
    State state = State::Idle;
    Event* done = nullptr;
    std::uint8_t* readInto = nullptr;
    const std::uint8_t* writeFrom = nullptr;
    std::size_t size = 0;
    std::size_t moved = 0;
    std::optional<Clock::time_point> deadline;
    IoOutcome outcome;

    bool Pending() const { return state == State::Pending; }
    void Forget() { *this = Request{}; }
};

std::optional<Clock::time_point> DeadlineFor(std::size_t bytes, int perByteMs, int constantMs) {
    const long long total = static_cast<long long>(perByteMs) * static_cast<long long>(bytes) + constantMs;
    if (total <= 0) return std::nullopt;
    return Clock::now() + std::chrono::milliseconds(total);
}

class PosixSerialPort final : public SerialPort {
public:
    PosixSerialPort(std::string name, int fd, int wakeRead, int wakeWrite)
        : name_(std::move(name)), fd_(fd), wakeRead_(wakeRead), wakeWrite_(wakeWrite) {
        poller_ = std::thread([this] { PollLoop(); });
    }

    ~PosixSerialPort() override { Close(); }

    const std::string& Name() const override { return name_; }

    bool IsOpen() const override {
        std::lock_guard lock(lock_);
        return fd_ >= 0 && !closing_;
    }

    void Close() override {
        {
            std::unique_lock lock(lock_);
            if (fd_ < 0 || closing_) return;
            closing_ = true;
            for (auto* request : {&read_, &write_, &lineEvent_}) {
                if (request->Pending()) Finish(*request, IoStatus::Failed, ErrnoResult(ECANCELED));
            }
            Wake();
            watchCv_.notify_all();
            while (watcherInKernel_) {
                ::pthread_kill(watcher_.native_handle(), kWakeSignal);
                // A signal that came just before the thread entered the
                // kernel is lost; the next one gets through.
                watchCv_.wait_for(lock, std::chrono::milliseconds(10));
            }
        }
        if (poller_.joinable()) poller_.join();
        if (watcher_.joinable()) watcher_.join();
        std::lock_guard lock(lock_);
        // A hung-up line refuses this; the claim ends with the close anyway.
        lowLatency_.Restore(fd_);  // low latency on USB adapters: the flags as found
        (void)::ioctl(fd_, TIOCNXCL);
        ::close(fd_);
        ::close(wakeRead_);
        ::close(wakeWrite_);
        fd_ = wakeRead_ = wakeWrite_ = -1;
    }

    SysResult SetQueueSizes(std::size_t, std::size_t) override {
        // The tty layer's buffers are fixed by the driver; there is nothing to
        // size, only the port to check.
        std::lock_guard lock(lock_);
        return OpenCheck();
    }

    SysResult SetLine(const LineSettings& line) override {
        std::lock_guard lock(lock_);
        if (auto closed = OpenCheck(); !closed.Ok()) return closed;
        const auto speed = SpeedCode(line.baudRate);
        const auto size = SizeFlag(line.dataBits);
        if (!speed || !size || (line.stopBits != 1 && line.stopBits != 2)) return ErrnoResult(EINVAL);

        termios settings {};
        if (::tcgetattr(fd_, &settings) != 0) return ErrnoResult(errno);
        ::cfmakeraw(&settings);
        settings.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY | INPCK);
        settings.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
        settings.c_cflag |= *size | CLOCAL | CREAD;
        if (line.parity != Parity::None) settings.c_cflag |= PARENB;
        if (line.parity == Parity::Odd) settings.c_cflag |= PARODD;
        if (line.stopBits == 2) settings.c_cflag |= CSTOPB;
        // One byte wakes a read; with O_NONBLOCK an empty queue then gives
        // EAGAIN, and 0 means the line has hung up.
        settings.c_cc[VMIN] = 1;
        settings.c_cc[VTIME] = 0;
        if (::cfsetispeed(&settings, *speed) != 0 || ::cfsetospeed(&settings, *speed) != 0) return ErrnoResult(errno);
        if (::tcsetattr(fd_, TCSANOW, &settings) != 0) return ErrnoResult(errno);
        lowLatency_.Request(fd_);  // low latency on USB adapters, once the line is set
        return SetModemLine(TIOCM_RTS, line.rtsRaised);
    }

    SysResult SetTimeouts(const PortTimeouts& timeouts) override {
        std::lock_guard lock(lock_);
        if (auto closed = OpenCheck(); !closed.Ok()) return closed;
        timeouts_ = timeouts;
        return {};
    }

    SysResult SetDtr(bool raised) override {
        std::lock_guard lock(lock_);
        if (auto closed = OpenCheck(); !closed.Ok()) return closed;
        return SetModemLine(TIOCM_DTR, raised);
    }

    SysResult WatchDsrChanges() override {
        std::lock_guard lock(lock_);
        if (auto closed = OpenCheck(); !closed.Ok()) return closed;
        dsrWatched_ = true;
        return {};
    }

    SysResult ReadDsr(bool& active) override {
        active = false;
        std::lock_guard lock(lock_);
        if (auto closed = OpenCheck(); !closed.Ok()) return closed;
        int bits = 0;
        if (::ioctl(fd_, TIOCMGET, &bits) != 0) {
            const int code = errno;
            return NoModemControl(code) ? SysResult{} : ErrnoResult(code);
        }
        active = (bits & TIOCM_DSR) != 0;
        return {};
    }

    SysResult DiscardQueued() override {
        std::lock_guard lock(lock_);
        if (auto closed = OpenCheck(); !closed.Ok()) return closed;
        if (::tcflush(fd_, TCIOFLUSH) != 0) return ErrnoResult(errno);
        return {};
    }

    void ClearErrors() override {
        // termios keeps no error state that would stop transfers: with
        // parity checks off, framing and parity errors arrive as plain bytes
        // or are dropped by the driver. Nothing to clear.
    }

    IoOutcome StartRead(std::span<std::uint8_t> buffer, Event& done) override {
        std::lock_guard lock(lock_);
        if (auto refused = CanStart(read_); !refused.Ok()) return {IoStatus::Failed, 0, refused};
        if (buffer.empty()) return {IoStatus::Completed, 0, {}};
        const ssize_t n = ::read(fd_, buffer.data(), buffer.size());
        if (n > 0) return {IoStatus::Completed, static_cast<std::uint32_t>(n), {}};
        if (n == 0) return FailedOutcome(0, EIO);  // hung up: the far end has gone
        if (errno != EAGAIN && errno != EINTR) return FailedOutcome(0, errno);
        read_.state = Request::State::Pending;
        read_.done = &done;
        read_.readInto = buffer.data();
        read_.size = buffer.size();
        read_.deadline = DeadlineFor(buffer.size(), timeouts_.readTotalMultiplierMs, timeouts_.readTotalConstantMs);
        Wake();
        return {IoStatus::Pending, 0, {}};
    }

    IoOutcome StartWrite(std::span<const std::uint8_t> bytes, Event& done) override {
        std::lock_guard lock(lock_);
        if (auto refused = CanStart(write_); !refused.Ok()) return {IoStatus::Failed, 0, refused};
        write_.writeFrom = bytes.data();
        write_.size = bytes.size();
        write_.moved = 0;
        const int failure = WriteSome(write_);
        if (write_.moved == write_.size) {
            const auto count = static_cast<std::uint32_t>(write_.moved);
            write_.Forget();
            return {IoStatus::Completed, count, {}};
        }
        if (failure != 0) {
            const auto moved = write_.moved;
            write_.Forget();
            return FailedOutcome(moved, failure);
        }
        write_.state = Request::State::Pending;
        write_.done = &done;
        write_.deadline = DeadlineFor(bytes.size(), timeouts_.writeTotalMultiplierMs, timeouts_.writeTotalConstantMs);
        Wake();
        return {IoStatus::Pending, 0, {}};
    }

    IoOutcome StartLineEventWait(Event& done) override {
        std::lock_guard lock(lock_);
        if (auto refused = CanStart(lineEvent_); !refused.Ok()) return {IoStatus::Failed, 0, refused};
        if (!dsrWatched_) return {IoStatus::Failed, 0, ErrnoResult(EINVAL)};
        lineEvent_.state = Request::State::Pending;
        lineEvent_.done = &done;
        if (watchSupported_ && !watcher_.joinable()) watcher_ = std::thread([this] { WatchLoop(); });
        watchCv_.notify_all();
        return {IoStatus::Pending, 0, {}};
    }

    IoOutcome TakeResult(IoKind kind) override {
        std::lock_guard lock(lock_);
        Request& request = RequestOf(kind);
        switch (request.state) {
            case Request::State::Pending: return {IoStatus::Pending, 0, {}};
            case Request::State::Done: {
                IoOutcome outcome = request.outcome;
                request.Forget();
                return outcome;
            }
            case Request::State::Idle: break;
        }
        return {IoStatus::Failed, 0, ErrnoResult(EINVAL)};
    }

    void Cancel(IoKind kind) override {
        // The helper threads touch a request's buffer and event only under
        // the lock, so forgetting it under the lock is enough. A line-event
        // wait still in the kernel simply serves the next request.
        std::lock_guard lock(lock_);
        RequestOf(kind).Forget();
    }

private:
    SysResult OpenCheck() const { return fd_ < 0 || closing_ ? ErrnoResult(EBADF) : SysResult{}; }

    SysResult CanStart(const Request& request) const {
        if (auto closed = OpenCheck(); !closed.Ok()) return closed;
        return request.state == Request::State::Idle ? SysResult{} : ErrnoResult(EBUSY);
    }

    SysResult SetModemLine(int line, bool raised) {
        int bits = line;
        if (::ioctl(fd_, raised ? TIOCMBIS : TIOCMBIC, &bits) == 0) return {};
        const int code = errno;
        return NoModemControl(code) ? SysResult{} : ErrnoResult(code);
    }

    Request& RequestOf(IoKind kind) {
        switch (kind) {
            case IoKind::Read: return read_;
            case IoKind::Write: return write_;
            case IoKind::LineEvent: break;
        }
        return lineEvent_;
    }

    // Under the lock.
    void Finish(Request& request, IoStatus status, SysResult error) {
        const bool lost = status == IoStatus::Failed && !closing_ && LineGone(error.Code());
        request.outcome = {status, static_cast<std::uint32_t>(request.moved), std::move(error), lost};
        request.state = Request::State::Done;
        request.readInto = nullptr;
        request.writeFrom = nullptr;
        Event* done = request.done;
        request.done = nullptr;
        if (done) done->Signal();
    }

    void Wake() {
        const char byte = 0;
        // A full pipe already holds a wake-up.
        (void)!::write(wakeWrite_, &byte, 1);
    }

    // Writes what the line takes now; returns errno of a real failure or 0.
    int WriteSome(Request& request) {
        while (request.moved < request.size) {
            const ssize_t n = ::write(fd_, request.writeFrom + request.moved, request.size - request.moved);
            if (n > 0) {
                request.moved += static_cast<std::size_t>(n);
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else {
                return n < 0 && errno != EAGAIN ? errno : 0;
            }
        }
        return 0;
    }

    void ReadSome(short polled) {
        const ssize_t n = ::read(fd_, read_.readInto, read_.size);
        if (n > 0) {
            read_.moved = static_cast<std::size_t>(n);
            Finish(read_, IoStatus::Completed, {});
        } else if (n == 0) {
            Finish(read_, IoStatus::Failed, ErrnoResult(EIO));
        } else if (errno != EAGAIN && errno != EINTR) {
            Finish(read_, IoStatus::Failed, ErrnoResult(errno));
        } else if (polled & (POLLHUP | POLLERR | POLLNVAL)) {
            // The line reports trouble but has nothing to read: fail rather
            // than poll the same report in a circle.
            Finish(read_, IoStatus::Failed, ErrnoResult(EIO));
        }
    }

    void PollLoop() {
        std::unique_lock lock(lock_);
        while (!closing_) {
            short events = 0;
            if (read_.Pending()) events |= POLLIN;
            if (write_.Pending()) events |= POLLOUT;
            int timeoutMs = -1;
            for (const auto* request : {&read_, &write_}) {
                if (!request->Pending() || !request->deadline) continue;
                const auto left = *request->deadline - Clock::now();
                const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
                const int bounded = ms < 0 ? 0 : static_cast<int>(ms);
                timeoutMs = timeoutMs < 0 ? bounded : std::min(timeoutMs, bounded);
            }
            pollfd fds[2] = {{wakeRead_, POLLIN, 0}, {events != 0 ? fd_ : -1, events, 0}};
            lock.unlock();
            const int ready = ::poll(fds, 2, timeoutMs);
            const int pollError = ready < 0 ? errno : 0;
            lock.lock();
            if (fds[0].revents != 0) {
                char drain[64];
                while (::read(wakeRead_, drain, sizeof drain) > 0) {
                }
            }
            if (closing_) break;
            if (pollError != 0 && pollError != EINTR) {
                // Cannot happen with valid descriptors; fail what is pending
                // rather than spin on the same error.
                for (auto* request : {&read_, &write_}) {
                    if (request->Pending()) Finish(*request, IoStatus::Failed, ErrnoResult(pollError));
                }
                continue;
            }
            const short polled = fds[1].revents;
            if (read_.Pending() && (polled & (POLLIN | POLLHUP | POLLERR | POLLNVAL))) ReadSome(polled);
            if (write_.Pending() && (polled & (POLLOUT | POLLHUP | POLLERR | POLLNVAL))) {
                if (const int failure = WriteSome(write_); failure != 0) {
                    Finish(write_, IoStatus::Failed, ErrnoResult(failure));
                } else if (write_.moved == write_.size) {
                    Finish(write_, IoStatus::Completed, {});
                }
            }
            const auto now = Clock::now();
            for (auto* request : {&read_, &write_}) {
                // The time limit ends a request successfully with what it moved.
                if (request->Pending() && request->deadline && now >= *request->deadline) {
                    Finish(*request, IoStatus::Completed, {});
                }
            }
        }
    }

    void WatchLoop() {
        std::unique_lock lock(lock_);
        for (;;) {
            watchCv_.wait(lock, [this] { return closing_ || (lineEvent_.Pending() && watchSupported_); });
            if (closing_) return;
            watcherInKernel_ = true;
            const int fd = fd_;
            lock.unlock();
            const int result = ::ioctl(fd, TIOCMIWAIT, TIOCM_DSR);
            const int code = result == 0 ? 0 : errno;
            lock.lock();
            watcherInKernel_ = false;
            watchCv_.notify_all();
            if (closing_) return;
            if (code == EINTR) continue;
            if (NoModemControl(code)) {
                // No modem lines: no change will ever be reported, and the
                // wait stays pending until it is cancelled or the port closes.
                watchSupported_ = false;
                continue;
            }
            if (lineEvent_.Pending()) {
                Finish(lineEvent_, code == 0 ? IoStatus::Completed : IoStatus::Failed,
                       code == 0 ? SysResult{} : ErrnoResult(code));
            }
        }
    }

    const std::string name_;
    mutable std::mutex lock_;
    std::condition_variable watchCv_;
    int fd_;
    int wakeRead_;
    int wakeWrite_;
    bool closing_ = false;
    bool dsrWatched_ = false;
    bool watchSupported_ = true;  // until the driver refuses TIOCMIWAIT
    bool watcherInKernel_ = false;
    PortTimeouts timeouts_;
    Request read_;
    Request write_;
    Request lineEvent_;
    LowLatency lowLatency_;  // low latency on USB adapters
    std::thread poller_;
    std::thread watcher_;
};

}  // namespace

std::shared_ptr<SerialPort> OpenSerialPort(const std::string& name, SysResult& error) {
    InstallWakeHandler();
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
    if (::ioctl(fd, TIOCEXCL) != 0) return fail(errno);
    int wake[2];
    if (::pipe2(wake, O_NONBLOCK | O_CLOEXEC) != 0) return fail(errno);
    error = {};
    return std::make_shared<PosixSerialPort>(name, fd, wake[0], wake[1]);
}

}  // namespace tkr::platform
