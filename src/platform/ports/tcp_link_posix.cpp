/*
 * Opens a TCP connection within a time limit, moves bytes over it without blocking, and lets a
 * thread sleep until the connection or a wake-up has news. Connect tries the resolved addresses in
 * turn and gives the one connected descriptor to a TcpLink, whose destructor closes it. Send and
 * Receive move what the kernel allows at that moment and tell the amount in `count`; a caller left
 * with work sleeps in WaitLink before it tries again. WaitLink polls the socket beside the eventfd
 * of a WakeSignal, so another thread ends the sleep by writing to that eventfd.
 */
#include "ports/tcp_link.h"
#include "os/PosixError.h"

#include <algorithm>
#include <cerrno>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

namespace tkr::platform {

namespace {

// Rounds up: a deadline 0.3 ms away gives 1, where 0 would make a waiting loop spin until it
// passed. A deadline already past gives 0, since poll takes a negative timeout as no limit. The
// cap of one day keeps the value within an int.
int MsUntil(PortClock::time_point when) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(when - PortClock::now()).count();
    return static_cast<int>(std::clamp<std::int64_t>(left, 0, 24 * 3600 * 1000));
}

// What a connection that the far end has ended or reset gives.
bool ConnectionGone(int code) { return code == ECONNRESET || code == EPIPE || code == ETIMEDOUT || code == ENOTCONN; }

}  // namespace

struct WakeSignal::Native {
    int Fd = -1;
};

WakeSignal::WakeSignal() : native_(std::make_unique<Native>()) {
    // Non-blocking, so neither a write to a full counter nor a read of an empty one can hang its
    // thread. One read takes the whole counter: three signals before a wait make one wake.
    native_->Fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

WakeSignal::~WakeSignal() {
    if (native_->Fd >= 0) ::close(native_->Fd);
}

bool WakeSignal::Ok() const { return native_->Fd >= 0; }

void WakeSignal::Signal() const {
    // An eventfd takes an 8-byte integer and adds it to its counter, hence the exact type.
    const std::uint64_t one = 1;
    // Only a full counter refuses, and that one wakes its waiter anyway.
    [[maybe_unused]] const auto n = ::write(native_->Fd, &one, sizeof one);
}

struct TcpLink::State {
    int Fd = -1;
    std::string Where;  // host:port, for messages
};

TcpLink::TcpLink(std::unique_ptr<State> state) : state_(std::move(state)) {}

TcpLink::~TcpLink() {
    if (state_->Fd >= 0) ::close(state_->Fd);
}

SysResult StartNetworking() { return {}; }

// All addresses share one deadline: with 5 s to spend and a first address that refuses after 1 s,
// the next has 4 s. Each failed attempt overwrites `error`, so the caller gets the reason of the
// last one tried.
std::unique_ptr<TcpLink> TcpLink::Connect(const NetworkAddress& address, std::chrono::milliseconds timeout,
                                          SysResult& error) {
    const std::string where = address.HostAndPort();
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Without a socket type the lookup would list each address once per type.
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_ADDRCONFIG;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(address.Port);
    if (const int code = ::getaddrinfo(address.Host.c_str(), service.c_str(), &hints, &found); code != 0 || !found) {
        // EAI_SYSTEM only says that the reason is in errno; the other codes are getaddrinfo's own,
        // with texts of their own.
        const std::string text = code == EAI_SYSTEM ? ErrnoText(errno) : ::gai_strerror(code);
        error = SysResult::Failure(code == EAI_SYSTEM ? errno : code,
                                   "host " + address.Host + " not found (" + where + "): " + text);
        return nullptr;
    }
    const auto deadline = PortClock::now() + timeout;
    error = SysResult::Failure(ETIMEDOUT, "no answer from " + where);
    for (const addrinfo* at = found; at; at = at->ai_next) {
        // Non-blocking from the start: connect then answers EINPROGRESS and the deadline decides
        // how long to wait, not the system's own limit.
        const int fd = ::socket(at->ai_family, at->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, at->ai_protocol);
        if (fd < 0) {
            error = ErrnoResult(errno, "cannot reach " + where);
            continue;
        }
        int code = 0;
        if (::connect(fd, at->ai_addr, at->ai_addrlen) != 0) {
            code = errno;
            if (code == EINPROGRESS) {
                pollfd pending{fd, POLLOUT, 0};
                int n = 0;
                do {
                    // The time left is worked out again after each interruption, so signals cannot
                    // stretch the attempt.
                    n = ::poll(&pending, 1, MsUntil(deadline));
                } while (n < 0 && errno == EINTR);
                // POLLOUT tells only that the attempt has ended, not how. SO_ERROR replaces the
                // EINPROGRESS in `code` with the outcome: 0 when connected, or a reason such as
                // ECONNREFUSED.
                socklen_t size = sizeof code;
                if (n == 0) code = ETIMEDOUT;
                else if (n < 0) code = errno;
                else if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &code, &size) != 0) code = errno;
            }
        }
        if (code == 0) {
            // Page replies go out whole and at once: no waiting to fill a segment.
            const int on = 1;
            (void)::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            // A network that goes quiet (a cable pulled between the machines)
            // sends no end: unanswered probes and unacknowledged data end the
            // connection within seconds instead, as a lost line.
            const int idle = 2, interval = 1, probes = 3, unackedMs = 5000;
            (void)::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
            (void)::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
            (void)::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
            (void)::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
            (void)::setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &unackedMs, sizeof unackedMs);
            ::freeaddrinfo(found);
            auto state = std::make_unique<State>();
            state->Fd = fd;
            state->Where = where;
            error = {};
            return std::unique_ptr<TcpLink>(new TcpLink(std::move(state)));
        }
        ::close(fd);
        // A poll that ran out has used up the shared deadline, so the remaining addresses are not
        // tried.
        if (code == ETIMEDOUT) {
            error = SysResult::Failure(code, NoAnswerText(where, timeout));
            break;
        }
        error = code == ECONNREFUSED ? ErrnoResult(code, where + " refused the connection")
                                     : ErrnoResult(code, "cannot reach " + where);
        if (PortClock::now() >= deadline) break;
    }
    ::freeaddrinfo(found);
    return nullptr;
}

// Goes on until everything is taken or the buffer is full. If 1000 of 4096 bytes go in and the
// next send gives EAGAIN, the result is success with `count` 1000. A later failure also leaves
// `count` at what was taken before it.
SysResult TcpLink::Send(std::span<const std::uint8_t> bytes, std::size_t& count) {
    count = 0;
    while (count < bytes.size()) {
        // Without MSG_NOSIGNAL, sending on a broken connection raises SIGPIPE, which by default
        // ends the process.
        const ssize_t n = ::send(state_->Fd, bytes.data() + count, bytes.size() - count, MSG_NOSIGNAL);
        if (n > 0) {
            count += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            break;
        } else {
            // Copied first, as building the message may change errno.
            const int code = errno;
            if (ConnectionGone(code)) return SysResult::LineLost(code, state_->Where + " closed the connection: " + ErrnoText(code));
            return ErrnoResult(code);
        }
    }
    return {};
}

// `into` must not be empty: a recv of no bytes returns 0, which reads here as the far end's close.
SysResult TcpLink::Receive(std::span<std::uint8_t> into, std::size_t& count, bool& ended) {
    count = 0;
    ended = false;
    for (;;) {
        const ssize_t n = ::recv(state_->Fd, into.data(), into.size(), 0);
        if (n > 0) {
            count = static_cast<std::size_t>(n);
            return {};
        }
        if (n == 0) {
            ended = true;
            return {};
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return {};
        const int code = errno;
        if (ConnectionGone(code)) return SysResult::LineLost(code, state_->Where + " closed the connection: " + ErrnoText(code));
        return ErrnoResult(code);
    }
}

void TcpLink::Shutdown() { (void)::shutdown(state_->Fd, SHUT_WR); }

SysResult WaitLink(TcpLink* link, PortEvents interest, const WakeSignal& wake, PortClock::time_point deadline,
                   PortEvents& happened) {
    happened = 0;
    // Without a link the second entry is not polled and its `revents` stays 0, so the socket tests
    // below add nothing.
    pollfd fds[2] = {{wake.Handle().Fd, POLLIN, 0}, {link ? link->state_->Fd : -1, 0, 0}};
    if (interest & kReadable) fds[1].events |= POLLIN;
    if (interest & kWritable) fds[1].events |= POLLOUT;
    for (;;) {
        const int n = ::poll(fds, link ? 2 : 1, MsUntil(deadline));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return ErrnoResult(errno);
        if (n > 0 && (fds[0].revents & POLLIN)) {
            std::uint64_t count = 0;
            // Brings the counter back to 0; left as it was, it would end every later wait at once.
            [[maybe_unused]] const auto drained = ::read(fds[0].fd, &count, sizeof count);
            happened |= kWoken;
        }
        const short trouble = POLLHUP | POLLERR | POLLNVAL;
        // Trouble is told to whoever reads or writes next: that call gets
        // the system's reason.
        if (n > 0 && (fds[1].revents & (POLLIN | trouble))) happened |= interest & kReadable;
        if (n > 0 && (fds[1].revents & (POLLOUT | trouble))) happened |= interest & kWritable;
        // Nothing happened and time is left when the one-day cap cut the sleep short: go round
        // again. Success with `happened` 0 therefore means the deadline passed.
        if (happened != 0 || PortClock::now() >= deadline) return {};
    }
}

}  // namespace tkr::platform
