#include "sim/PosixLine.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>

#include "sim/SimError.h"

namespace tkr::sim {

namespace {

std::atomic<Interrupter*> gSignalTarget{nullptr};

// Once signals are caught they stay blocked except inside the waits, which
// unblock them for their duration (ppoll's mask): a signal then always ends a
// wait, never lands between a check and the wait after it, and its handler
// runs at once even under ThreadSanitizer, which otherwise runs handlers
// late and could leave one pending while the run waits on.
sigset_t gWaitMask;
std::atomic<bool> gWaitMaskSet{false};

const sigset_t* WaitMask() { return gWaitMaskSet.load() ? &gWaitMask : nullptr; }

std::string SystemReason(const std::string& what) { return what + ": " + std::strerror(errno); }

timespec Remaining(SimTime deadline) {
    const auto left = std::max(deadline - std::chrono::steady_clock::now(), SimTime::duration::zero());
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
    return timespec{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
}

constexpr std::array<std::pair<unsigned, speed_t>, 31> kSpeeds{{
    {50, B50},         {75, B75},         {110, B110},       {134, B134},       {150, B150},
    {200, B200},       {300, B300},       {600, B600},       {1200, B1200},     {1800, B1800},
    {2400, B2400},     {4800, B4800},     {9600, B9600},     {19200, B19200},   {38400, B38400},
    {57600, B57600},   {115200, B115200}, {230400, B230400}, {460800, B460800}, {500000, B500000},
    {576000, B576000}, {921600, B921600}, {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000},
    {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000}, {3500000, B3500000}, {4000000, B4000000},
    {0, B0},
}};

std::optional<speed_t> SpeedConstant(unsigned baud) {
    for (const auto& [rate, constant] : kSpeeds) {
        if (rate == baud) return constant;
    }
    return std::nullopt;
}

std::optional<unsigned> BaudOf(speed_t constant) {
    for (const auto& [rate, speed] : kSpeeds) {
        if (speed == constant) return rate;
    }
    return std::nullopt;
}

unsigned DataBitsOf(tcflag_t cflag) {
    switch (cflag & CSIZE) {
        case CS5: return 5;
        case CS6: return 6;
        case CS7: return 7;
        default: return 8;
    }
}

char ParityOf(tcflag_t cflag) {
    if (!(cflag & PARENB)) return 'N';
    if (cflag & CMSPAR) return (cflag & PARODD) ? 'M' : 'S';
    return (cflag & PARODD) ? 'O' : 'E';
}

}  // namespace

// ---- Interrupter ----

Interrupter::Interrupter() {
    int fds[2];
    if (pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) throw SimError(SystemReason("cannot create a pipe"));
    read_ = fds[0];
    write_ = fds[1];
}

Interrupter::~Interrupter() {
    Interrupter* self = this;
    gSignalTarget.compare_exchange_strong(self, nullptr);
    close(read_);
    close(write_);
}

void Interrupter::Trigger() {
    triggered_.store(true);
    const char byte = 1;
    // A full pipe is readable already, which is all a trigger has to achieve.
    [[maybe_unused]] const ssize_t ignored = write(write_, &byte, 1);
}

void Interrupter::OnSignal(int number) {
    const int savedErrno = errno;
    // A second signal is not caught: a run that does not end can still be
    // killed at its next wait. Done here rather than with SA_RESETHAND, which
    // a handler run late (as ThreadSanitizer runs them) would find undone.
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    sigemptyset(&byDefault.sa_mask);
    sigaction(number, &byDefault, nullptr);
    if (Interrupter* target = gSignalTarget.load()) {
        target->signal_.store(number);
        target->Trigger();
    }
    errno = savedErrno;
}

void Interrupter::CatchSignals() {
    gSignalTarget.store(this);
    struct sigaction action {};
    action.sa_handler = &Interrupter::OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    sigset_t caught;
    sigemptyset(&caught);
    sigaddset(&caught, SIGINT);
    sigaddset(&caught, SIGTERM);
    sigset_t before;
    if (pthread_sigmask(SIG_BLOCK, &caught, &before) != 0) return;
    gWaitMask = before;
    sigdelset(&gWaitMask, SIGINT);
    sigdelset(&gWaitMask, SIGTERM);
    gWaitMaskSet.store(true);
}

// ---- SteadyClock ----

SteadyClock::SteadyClock(const Interrupter* interrupter) : interrupter_(interrupter) {
#ifdef __linux__
    // A UART sends each byte on time. The default timer slack would let
    // every paced write come up to 50 us late, and the lateness would count
    // against the tool's time on the line.
    (void)::prctl(PR_SET_TIMERSLACK, 1UL);
#endif
}

SimTime SteadyClock::Now() { return std::chrono::steady_clock::now(); }

bool SteadyClock::SleepUntil(SimTime until) {
    for (;;) {
        if (interrupter_ && interrupter_->Triggered()) return false;
        if (std::chrono::steady_clock::now() >= until) return true;
        pollfd fd{interrupter_ ? interrupter_->Fd() : -1, POLLIN, 0};
        const timespec timeout = Remaining(until);
        if (ppoll(&fd, interrupter_ ? 1 : 0, &timeout, WaitMask()) < 0 && errno != EINTR) {
            throw SimError(SystemReason("cannot wait"));
        }
    }
}

// ---- FdLine ----

FdLine::~FdLine() { Close(); }

void FdLine::Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
}

int FdLine::PollOnce(short events, SimTime deadline) {
    pollfd fds[2] = {{fd_, events, 0}, {interrupter_ ? interrupter_->Fd() : -1, POLLIN, 0}};
    const timespec timeout = Remaining(deadline);
    if (ppoll(fds, 2, &timeout, WaitMask()) < 0) {
        if (errno == EINTR) return 0;
        throw SimError(SystemReason("cannot wait on the line"));
    }
    if (fds[1].revents != 0) return -1;
    if (fds[0].revents & POLLHUP) hangupSeen_ = true;
    return fds[0].revents;
}

bool FdLine::HungUp() {
    if (fd_ < 0) return true;
    pollfd fd{fd_, POLLIN, 0};
    if (poll(&fd, 1, 0) <= 0 || !(fd.revents & POLLHUP)) return false;
    hangupSeen_ = true;
    return true;
}

LineWait FdLine::WaitReadable(SimTime deadline) {
    for (;;) {
        if (fd_ < 0) return LineWait::Detached;
        const int revents = PollOnce(POLLIN, deadline);
        if (revents < 0) return LineWait::Interrupted;
        // Bytes the tool wrote before it let go are still there to read; once
        // a read has found the end, POLLIN only repeats that.
        const bool gone = (revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
        if (gone && (endOfInput_ || !(revents & POLLIN))) return LineWait::Detached;
        if (revents & POLLIN) return LineWait::Readable;
        if (std::chrono::steady_clock::now() >= deadline) return LineWait::Timeout;
    }
}

std::size_t FdLine::Read(std::uint8_t* into, std::size_t capacity) {
    if (fd_ < 0) return 0;
    for (;;) {
        const ssize_t count = read(fd_, into, capacity);
        if (count > 0) {
            endOfInput_ = false;
            return static_cast<std::size_t>(count);
        }
        if (count < 0 && errno == EINTR) continue;
        if (count < 0 && errno == EAGAIN) return 0;
        // End of file on a tty whose far end has gone, EIO on a pty master
        // that no process holds the slave of: the next wait says so.
        if (count == 0 || errno == EIO) {
            endOfInput_ = true;
            return 0;
        }
        throw SimError(SystemReason("cannot read from the line"));
    }
}

bool FdLine::Write(const std::uint8_t* data, std::size_t size) {
    // A pty keeps what is written while nobody holds the slave and hands it
    // to the next opener; a cable would lose it, so it is not written at all.
    if (HungUp()) return false;
    while (size > 0) {
        const ssize_t count = write(fd_, data, size);
        if (count > 0) {
            data += count;
            size -= static_cast<std::size_t>(count);
            continue;
        }
        if (count < 0 && errno == EINTR) continue;
        if (count < 0 && errno == EIO) return false;
        if (count < 0 && errno != EAGAIN) throw SimError(SystemReason("cannot write to the line"));
        // The tool is not reading and the buffer is full: wait for room.
        const int revents = PollOnce(POLLOUT, SimTime::max());
        if (revents < 0 || (revents & (POLLHUP | POLLERR))) return false;
    }
    return true;
}

// ---- PtyLine ----

PtyLine::PtyLine(const Interrupter* interrupter) : FdLine(-1, interrupter) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (master < 0) throw SimError(SystemReason("cannot create a pseudo-terminal"));
    char name[128];
    if (grantpt(master) != 0 || unlockpt(master) != 0 || ptsname_r(master, name, sizeof name) != 0) {
        const std::string reason = SystemReason("cannot set up the pseudo-terminal");
        close(master);
        throw SimError(reason);
    }
    fd_ = master;
    slavePath_ = name;
    // Without it a quick close and open between two runs can go unseen; the
    // hang-up on the master still serves then.
    closes_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (closes_ >= 0 && inotify_add_watch(closes_, slavePath_.c_str(), IN_CLOSE) < 0) {
        close(closes_);
        closes_ = -1;
    }
}

PtyLine::~PtyLine() {
    if (closes_ >= 0) close(closes_);
}

bool PtyLine::SlaveClosed() {
    if (closes_ < 0) return false;
    bool closed = false;
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        const ssize_t count = read(closes_, buffer, sizeof buffer);
        if (count <= 0) break;
        for (ssize_t at = 0; at < count;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            if (event->mask & IN_CLOSE) closed = true;
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    return closed;
}

bool PtyLine::ToolClosedTheLine() {
    if (SlaveClosed()) hangupSeen_ = true;
    return hangupSeen_;
}

ToolWait PtyLine::WaitForTool(std::optional<SimTime> deadline, bool afterRun) {
    // A hang-up seen during the last run counts: the next tool may have
    // opened the line again before this wait began.
    if (SlaveClosed()) hangupSeen_ = true;
    bool letGo = !afterRun || hangupSeen_;
    for (;;) {
        if (fd_ < 0) throw SimError("the line was closed");
        if (SlaveClosed()) letGo = true;
        pollfd fd{fd_, POLLIN, 0};
        poll(&fd, 1, 0);
        if (fd.revents & POLLIN) {
            // Whatever a tool wrote before the device was on belongs to no run.
            std::uint8_t discard[256];
            while (Read(discard, sizeof discard) > 0) {
            }
        }
        if (fd.revents & POLLHUP) {
            letGo = true;
        } else if (letGo) {
            termios settings{};
            if (tcgetattr(fd_, &settings) != 0) throw SimError(SystemReason("cannot read the line's settings"));
            if (!(settings.c_lflag & (ICANON | ECHO))) {
                SlaveClosed();  // closes up to now belong to earlier tools
                hangupSeen_ = false;
                endOfInput_ = false;
                return ToolWait::Ready;
            }
        }
        // Nothing signals a change of the slave's settings: look again soon.
        SimTime next = std::chrono::steady_clock::now() + std::chrono::milliseconds(10);
        if (deadline) {
            if (std::chrono::steady_clock::now() >= *deadline) return ToolWait::Timeout;
            next = std::min(next, *deadline);
        }
        pollfd interrupt{interrupter_ ? interrupter_->Fd() : -1, POLLIN, 0};
        const timespec timeout = Remaining(next);
        if (ppoll(&interrupt, 1, &timeout, WaitMask()) > 0) return ToolWait::Interrupted;
    }
}

std::vector<std::string> PtyLine::LineWarnings(const LineFormat& device) {
    std::vector<std::string> warnings;
    termios t{};
    if (fd_ < 0 || tcgetattr(fd_, &t) != 0) return warnings;
    if (device.Paced()) {
        const auto baud = BaudOf(cfgetospeed(&t));
        if (baud != device.Baud) {
            warnings.push_back("the tool set " + (baud ? std::to_string(*baud) : std::string("an unknown")) +
                               " baud; the device uses " + std::to_string(device.Baud));
        }
    }
    LineFormat tool = device;
    tool.DataBits = DataBitsOf(t.c_cflag);
    tool.Parity = ParityOf(t.c_cflag);
    tool.StopBits = (t.c_cflag & CSTOPB) ? 2 : 1;
    if (tool.FrameText() != device.FrameText()) {
        warnings.push_back("the tool set " + tool.FrameText() + " characters; the device uses " + device.FrameText());
    }
    const struct {
        bool on;
        const char* text;
    } flags[] = {
        {(t.c_iflag & IXON) != 0, "XON/XOFF is on: bytes 0x11 and 0x13 from the device never reach the tool"},
        {(t.c_iflag & (ICRNL | INLCR | IGNCR)) != 0, "carriage return or line feed translation is on: bytes 0x0D and 0x0A change on the way"},
        {(t.c_iflag & ISTRIP) != 0, "ISTRIP is on: bit 7 of every byte from the device is lost"},
        {(t.c_lflag & ISIG) != 0, "ISIG is on: bytes 0x03, 0x1A and 0x1C from the device raise signals instead of arriving"},
        {(t.c_lflag & IEXTEN) != 0, "IEXTEN is on: byte 0x16 from the device quotes the next one instead of arriving"},
        {(t.c_oflag & OPOST) && (t.c_oflag & (ONLCR | OCRNL)), "output processing is on: bytes 0x0A and 0x0D from the tool change on the way"},
    };
    for (const auto& flag : flags) {
        if (flag.on) warnings.emplace_back(flag.text);
    }
    return warnings;
}

// ---- TtyLine ----

TtyLine::TtyLine(const std::string& path, const LineFormat& format, const Interrupter* interrupter)
    : FdLine(-1, interrupter) {
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) throw SimError(SystemReason("cannot open " + path));
    const auto fail = [&](const std::string& what) {
        const std::string reason = SystemReason(what + " " + path);
        close(fd);
        throw SimError(reason);
    };
    termios t{};
    if (tcgetattr(fd, &t) != 0) fail("cannot read the settings of");
    cfmakeraw(&t);
    t.c_iflag &= ~static_cast<tcflag_t>(IXOFF | IXANY);
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
    t.c_cflag |= CLOCAL | CREAD;
    t.c_cflag |= format.DataBits == 5 ? CS5 : format.DataBits == 6 ? CS6 : format.DataBits == 7 ? CS7 : CS8;
    if (format.Parity != 'N') t.c_cflag |= PARENB;
    if (format.Parity == 'O' || format.Parity == 'M') t.c_cflag |= PARODD;
    if (format.Parity == 'M' || format.Parity == 'S') t.c_cflag |= CMSPAR;
    if (format.StopBits == 2) t.c_cflag |= CSTOPB;
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    if (format.Paced()) {
        const auto speed = SpeedConstant(format.Baud);
        if (!speed) {
            close(fd);
            throw SimError(std::to_string(format.Baud) + " baud is not a speed a tty can be set to");
        }
        cfsetispeed(&t, *speed);
        cfsetospeed(&t, *speed);
    }
    if (tcsetattr(fd, TCSANOW, &t) != 0) fail("cannot set up");
    tcflush(fd, TCIOFLUSH);
    fd_ = fd;
}

ToolWait TtyLine::WaitForTool(std::optional<SimTime> deadline, bool afterRun) {
    (void)deadline;
    (void)afterRun;
    if (interrupter_ && interrupter_->Triggered()) return ToolWait::Interrupted;
    return ToolWait::Ready;
}

}  // namespace tkr::sim
