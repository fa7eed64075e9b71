#include "platform/SerialPort.h"
#include "platform/SerialLatency.h"  // low latency on USB adapters
#include "platform/event_posix.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

// How the requests map onto POSIX: the descriptor is non-blocking, and a
// pending request hangs a source on its event, so the thread that waits for
// that event polls the descriptor with it and moves the bytes itself (see
// event_posix.h); no helper thread, no signal.
//
// A read that wants more than one byte leaves fewer where they are and
// gathers the rest without a wake per byte. Linux wakes a thread that polls
// a terminal for every byte that comes in, whatever VMIN says, so waiting
// on the line while a message trickles in costs a wake per byte. Instead the
// read wakes on the first byte (VMIN 1), sleeps through the line time of all
// but the last bytes still missing, and only then waits on the line again
// with VMIN at what it asks for, so the last byte wakes it at once. A
// message that comes whole (as a USB adapter hands it over) costs one wake.
// At the time limit the read takes whatever is there.
//
// A DSR watch reads the modem lines every kDsrCheckMs while it is waited
// for, and only on lines that have them: on others (pseudo-terminals) it
// stays pending and costs nothing.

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

constexpr int kDsrCheckMs = 100;

// A read sleeps through the line time of a message's missing bytes but this
// many, so that a wake that came late, or a timer that fires late, does not
// make the last byte wait.
constexpr std::size_t kBytesLeftToTheLine = 2;
// Sleeping through less than this saves nothing.
constexpr std::chrono::microseconds kShortestRest{150};

// The line time of one character: start bit, data, parity and stop bits.
std::chrono::nanoseconds CharacterTime(const LineSettings& line) {
    const int bits = 1 + line.dataBits + (line.parity == Parity::None ? 0 : 1) + line.stopBits;
    return std::chrono::nanoseconds(std::int64_t{1'000'000'000} * bits / line.baudRate);
}

struct Request {
    enum class State { Idle, Pending, Done };
    State state = State::Idle;
    Event* done = nullptr;
    std::uint8_t* readInto = nullptr;
    const std::uint8_t* writeFrom = nullptr;
    std::size_t size = 0;
    std::size_t moved = 0;
    std::size_t least = 0;  // a read: what it waits for
    std::optional<Clock::time_point> deadline;
    std::optional<Clock::time_point> restUntil;  // a read: sleeping through the line time of bytes on their way
    std::size_t restFrom = 0;  // a read: bytes queued when that sleep began
    bool waitsForAll = false;  // a read: on the line with VMIN at `least`
    bool dsrWas = false;  // a DSR watch: the state it started from
    IoOutcome outcome;

    bool Pending() const { return state == State::Pending; }
    void Forget() { *this = Request{}; }
};

std::optional<Clock::time_point> DeadlineAfter(std::chrono::milliseconds limit) {
    if (limit.count() <= 0) return std::nullopt;
    return Clock::now() + limit;
}

class PosixSerialPort final : public SerialPort, public std::enable_shared_from_this<PosixSerialPort> {
public:
    PosixSerialPort(std::string name, int fd) : name_(std::move(name)), fd_(fd) {}

    ~PosixSerialPort() override { Close(); }

    const std::string& Name() const override { return name_; }

    bool IsOpen() const override {
        std::lock_guard lock(lock_);
        return fd_ >= 0;
    }

    void Close() override {
        std::lock_guard lock(lock_);
        if (fd_ < 0) return;
        closing_ = true;
        for (auto* request : {&read_, &write_, &lineEvent_}) {
            if (request->Pending()) Finish(*request, IoStatus::Failed, ErrnoResult(ECANCELED));
        }
        // A hung-up line refuses these; the claim ends with the close anyway.
        lowLatency_.Restore(fd_);  // low latency on USB adapters: the flags as found
        (void)::ioctl(fd_, TIOCNXCL);
        // A thread may still be polling this descriptor; the event Finish
        // signalled wakes it, and its source finds the request gone.
        ::close(fd_);
        fd_ = -1;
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
        settings_ = settings;
        vmin_ = 1;
        characterTime_ = CharacterTime(line);
        lowLatency_.Request(fd_);  // low latency on USB adapters, once the line is set
        return SetModemLine(TIOCM_RTS, line.rtsRaised);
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

    IoOutcome StartRead(std::span<std::uint8_t> buffer, const ReadTerms& terms, Event& done) override {
        std::lock_guard lock(lock_);
        if (auto refused = CanStart(read_); !refused.Ok()) return {IoStatus::Failed, 0, refused};
        if (buffer.empty()) return {IoStatus::Completed, 0, {}};
        const std::size_t least = std::clamp<std::size_t>(terms.least, 1, buffer.size());
        // Fewer bytes than asked for stay in the line's queue: a read taken
        // back by Cancel then leaves them for the next one.
        int queued = 0;
        const bool known = ::ioctl(fd_, FIONREAD, &queued) == 0;
        if (!known || static_cast<std::size_t>(queued) >= least) {
            const ssize_t n = ::read(fd_, buffer.data(), buffer.size());
            if (n > 0) return {IoStatus::Completed, static_cast<std::uint32_t>(n), {}};
            if (n == 0) return FailedOutcome(0, EIO);  // hung up: the far end has gone
            if (errno != EAGAIN && errno != EINTR) return FailedOutcome(0, errno);
            queued = 0;
        }
        read_.state = Request::State::Pending;
        read_.done = &done;
        read_.readInto = buffer.data();
        read_.size = buffer.size();
        read_.least = least;
        read_.deadline = DeadlineAfter(terms.limit);
        PlanGathering(static_cast<std::size_t>(queued));
        Hang(read_, IoKind::Read);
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
        Hang(write_, IoKind::Write);
        return {IoStatus::Pending, 0, {}};
    }

    IoOutcome StartLineEventWait(Event& done) override {
        std::lock_guard lock(lock_);
        if (auto refused = CanStart(lineEvent_); !refused.Ok()) return {IoStatus::Failed, 0, refused};
        if (!dsrWatched_) return {IoStatus::Failed, 0, ErrnoResult(EINVAL)};
        lineEvent_.state = Request::State::Pending;
        lineEvent_.done = &done;
        int bits = 0;
        if (::ioctl(fd_, TIOCMGET, &bits) != 0) {
            const int code = errno;
            // No modem lines: no change will ever be reported, and the wait
            // stays pending, costing nothing, until it is cancelled or the
            // port closes.
            if (NoModemControl(code)) return {IoStatus::Pending, 0, {}};
            lineEvent_.Forget();
            return FailedOutcome(0, code);
        }
        lineEvent_.dsrWas = (bits & TIOCM_DSR) != 0;
        lineEvent_.deadline = Clock::now() + std::chrono::milliseconds(kDsrCheckMs);
        Hang(lineEvent_, IoKind::LineEvent);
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
        // Sources touch a request's buffer and event only under the lock, so
        // forgetting it under the lock is enough.
        std::lock_guard lock(lock_);
        Request& request = RequestOf(kind);
        if (request.done) DetachSource(*request.done);
        request.Forget();
    }

private:
    SysResult OpenCheck() const { return fd_ < 0 ? ErrnoResult(EBADF) : SysResult{}; }

    // Moves a pending request on in the thread that waits for its event.
    class Source final : public WaitSource {
    public:
        Source(std::weak_ptr<PosixSerialPort> port, IoKind kind) : port_(std::move(port)), kind_(kind) {}
        void Watch(pollfd& fd, std::optional<Clock::time_point>& deadline) override {
            if (auto port = port_.lock()) port->Watch(kind_, fd, deadline);
        }
        void Advance(short revents) override {
            if (auto port = port_.lock()) port->Advance(kind_, revents);
        }

    private:
        const std::weak_ptr<PosixSerialPort> port_;
        const IoKind kind_;
    };

    // Under the lock.
    void Hang(Request& request, IoKind kind) {
        AttachSource(*request.done, std::make_shared<Source>(weak_from_this(), kind));
    }

    void Watch(IoKind kind, pollfd& fd, std::optional<Clock::time_point>& deadline) {
        std::lock_guard lock(lock_);
        const Request& request = RequestOf(kind);
        if (!request.Pending()) return;
        deadline = request.deadline;
        if (kind == IoKind::LineEvent) return;
        if (kind == IoKind::Read && request.restUntil) {
            if (!deadline || *request.restUntil < *deadline) deadline = request.restUntil;
            return;
        }
        fd = {fd_, static_cast<short>(kind == IoKind::Read ? POLLIN : POLLOUT), 0};
    }

    void Advance(IoKind kind, short revents) {
        std::lock_guard lock(lock_);
        Request& request = RequestOf(kind);
        if (!request.Pending()) return;
        const short trouble = POLLHUP | POLLERR | POLLNVAL;
        switch (kind) {
            case IoKind::Read: {
                const auto now = Clock::now();
                const bool timeUp = read_.deadline && now >= *read_.deadline;
                if (timeUp || (revents & trouble)) return ReadSome(revents, timeUp);
                if (read_.restUntil ? now < *read_.restUntil : !(revents & POLLIN)) return;
                // A line that turned readable with fewer than VMIN asks for
                // does not honour it: take what is there.
                if (read_.waitsForAll) return ReadSome(revents, false);
                int queued = 0;
                if (::ioctl(fd_, FIONREAD, &queued) == 0 && static_cast<std::size_t>(queued) < read_.least) {
                    return PlanGathering(static_cast<std::size_t>(queued));
                }
                return ReadSome(revents, false);
            }
            case IoKind::Write:
                if (!(revents & (POLLOUT | trouble))) return;
                if (const int failure = WriteSome(write_); failure != 0) {
                    Finish(write_, IoStatus::Failed, ErrnoResult(failure));
                } else if (write_.moved == write_.size) {
                    Finish(write_, IoStatus::Completed, {});
                }
                return;
            case IoKind::LineEvent: return CheckDsr();
        }
    }

    void CheckDsr() {
        if (Clock::now() < *lineEvent_.deadline) return;
        int bits = 0;
        if (::ioctl(fd_, TIOCMGET, &bits) != 0) return Finish(lineEvent_, IoStatus::Failed, ErrnoResult(errno));
        if (((bits & TIOCM_DSR) != 0) != lineEvent_.dsrWas) return Finish(lineEvent_, IoStatus::Completed, {});
        lineEvent_.deadline = Clock::now() + std::chrono::milliseconds(kDsrCheckMs);
    }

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
        if (done) {
            DetachSource(*done);
            done->Signal();
        }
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

    // Under the lock. The pending read takes what the line holds and is
    // done; at the time limit it is done in any case.
    void ReadSome(short polled, bool timeUp) {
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
        } else if (timeUp) {
            Finish(read_, IoStatus::Completed, {});
        }
    }

    // Under the lock. How the pending read waits for what it still misses,
    // with `queued` bytes in: for the first byte on the line; once a message
    // is on its way, asleep through the line time of all but its last bytes;
    // then on the line for the whole of it. Bytes that stopped coming (a
    // stray byte on an idle line) are waited for on the line, not by waking
    // again and again.
    void PlanGathering(std::size_t queued) {
        const bool stalled = read_.restUntil && queued <= read_.restFrom;
        read_.restUntil.reset();
        read_.waitsForAll = false;
        if (queued == 0) return GatherBefore(1);
        const std::size_t missing = read_.least - queued;
        const auto rest = characterTime_ * static_cast<std::int64_t>(missing - std::min(missing, kBytesLeftToTheLine));
        if (!stalled && rest >= kShortestRest) {
            read_.restUntil = Clock::now() + rest;
            read_.restFrom = queued;
            return;
        }
        GatherBefore(read_.least);
        read_.waitsForAll = true;
    }

    // Under the lock. Makes the line turn readable only once `count` bytes
    // are in. A line that refuses keeps turning readable per byte, and reads
    // then complete with fewer, which callers take.
    void GatherBefore(std::size_t count) {
        const auto vmin = static_cast<cc_t>(std::min<std::size_t>(count, 255));
        if (vmin == vmin_) return;
        if (!settings_) {
            termios current{};
            if (::tcgetattr(fd_, &current) != 0) return;
            settings_ = current;
        }
        settings_->c_cc[VMIN] = vmin;
        if (::tcsetattr(fd_, TCSANOW, &*settings_) == 0) vmin_ = vmin;
    }

    const std::string name_;
    mutable std::mutex lock_;
    int fd_;
    bool closing_ = false;  // Close is failing the pending requests: none of it means a lost line
    bool dsrWatched_ = false;
    std::optional<termios> settings_;  // as last set, so a change of VMIN costs one call
    cc_t vmin_ = 0;  // 0: not set by this port yet
    std::chrono::nanoseconds characterTime_{0};  // 0: line not set, no sleeping through it
    Request read_;
    Request write_;
    Request lineEvent_;
    LowLatency lowLatency_;  // low latency on USB adapters
};

}  // namespace

std::shared_ptr<SerialPort> OpenSerialPort(const std::string& name, SysResult& error) {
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
    error = {};
    return std::make_shared<PosixSerialPort>(name, fd);
}

}  // namespace tkr::platform
