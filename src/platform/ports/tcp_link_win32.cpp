/*
 * Connects a Winsock socket within a time limit, sends and receives over it without blocking, and
 * sleeps until it or a wake event has news. StartNetworking has to succeed before Connect can.
 * Connect tries the resolved addresses in turn and ties the socket that answers to an event
 * object, both kept in State. Send and WaitLink work together through State's WriteBlocked: Send
 * sets it when the socket takes no more, WaitLink clears it when room is announced, and while it
 * is clear WaitLink reports the link writable without sleeping. The flags are atomic because the
 * two may run on different threads.
 */
#include "ports/tcp_link.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <mstcpip.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <string>

#include "os/Win32Text.h"

// Winsock has no poll over a socket and an event together; WSAEventSelect
// ties the socket's readiness to an event object, and the waiter sleeps in
// WaitForMultipleObjects on it and its wake event. FD_WRITE is told only once
// a send has been refused for a full buffer, so until then the socket counts
// as writable; FD_CLOSE is told once, so it is kept.

namespace tkr::platform {

namespace {

// The system's text follows `what`; Send and Receive pass none and get the bare text.
SysResult SocketResult(int code, const std::string& what) {
    const std::string text = SystemErrorText(static_cast<DWORD>(code));
    return SysResult::Failure(code, what.empty() ? text : what + ": " + text);
}

// Send and Receive report these codes as a lost line and others as plain failures. WSAENETRESET
// belongs here because Winsock gives it when keepalive probes go unanswered, which Connect sets
// up.
bool ConnectionGone(int code) {
    return code == WSAECONNRESET || code == WSAECONNABORTED || code == WSAESHUTDOWN || code == WSAENOTCONN ||
           code == WSAETIMEDOUT || code == WSAENETRESET;
}

// Rounds up, so a deadline less than 1 ms away does not turn the wait into a spin. The lower bound
// matters for the cast: -1 would become 4294967295, which is INFINITE.
DWORD MsUntil(PortClock::time_point when) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(when - PortClock::now()).count();
    return static_cast<DWORD>(std::clamp<std::int64_t>(left, 0, 24 * 3600 * 1000));
}

}  // namespace

struct WakeSignal::Native {
    HANDLE Event = nullptr;
};

WakeSignal::WakeSignal() : native_(std::make_unique<Native>()) {
    native_->Event = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);  // auto-reset: a wake is used up
}

WakeSignal::~WakeSignal() {
    if (native_->Event) ::CloseHandle(native_->Event);
}

bool WakeSignal::Ok() const { return native_->Event != nullptr; }

void WakeSignal::Signal() const { ::SetEvent(native_->Event); }

struct TcpLink::State {
    SOCKET Socket = INVALID_SOCKET;
    WSAEVENT Ready = WSA_INVALID_EVENT;
    std::string Where;
    // Starts clear because a new connection has buffer room, and no send has been refused yet.
    std::atomic<bool> WriteBlocked{false};
    std::atomic<bool> Ended{false};  // FD_CLOSE seen: readable from now on
};

TcpLink::TcpLink(std::unique_ptr<State> state) : state_(std::move(state)) {}

TcpLink::~TcpLink() {
    // The socket goes first: closing it ends its tie to the event, so Winsock has no more use for
    // the event when that is closed.
    if (state_->Socket != INVALID_SOCKET) ::closesocket(state_->Socket);
    if (state_->Ready != WSA_INVALID_EVENT) ::WSACloseEvent(state_->Ready);
}

// The first call's code is kept, so a failed start is reported again by each later call and not
// retried. call_once makes other threads wait until `code` is set.
SysResult StartNetworking() {
    static std::once_flag once;
    static int code = 0;
    std::call_once(once, [] {
        WSADATA data;
        // WSAStartup returns its error directly; WSAGetLastError cannot be relied on before
        // Winsock has started.
        code = ::WSAStartup(MAKEWORD(2, 2), &data);
    });
    return code == 0 ? SysResult{} : SocketResult(code, "cannot start Winsock");
}

std::unique_ptr<TcpLink> TcpLink::Connect(const NetworkAddress& address, std::chrono::milliseconds timeout,
                                          SysResult& error) {
    const std::string where = address.HostAndPort();
    ADDRINFOW hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    ADDRINFOW* found = nullptr;
    const std::wstring host = Utf8ToWide(address.Host);
    const std::wstring service = std::to_wstring(address.Port);
    if (const int code = ::GetAddrInfoW(host.c_str(), service.c_str(), &hints, &found); code != 0 || !found) {
        // A lookup that succeeds with an empty list has no code of its own, so it is told as a
        // host not found.
        error = SocketResult(code != 0 ? code : WSAHOST_NOT_FOUND, "host " + address.Host + " not found (" + where + ")");
        return nullptr;
    }
    const auto deadline = PortClock::now() + timeout;
    error = SysResult::Failure(WSAETIMEDOUT, "no answer from " + where);
    // The addresses share the deadline set above, and each failed attempt overwrites `error`: the
    // caller learns why the last one tried failed.
    for (const ADDRINFOW* at = found; at; at = at->ai_next) {
        const SOCKET s = ::socket(at->ai_family, at->ai_socktype, at->ai_protocol);
        if (s == INVALID_SOCKET) {
            error = SocketResult(::WSAGetLastError(), "cannot reach " + where);
            continue;
        }
        u_long nonBlocking = 1;
        ::ioctlsocket(s, FIONBIO, &nonBlocking);
        int code = 0;
        if (::connect(s, at->ai_addr, static_cast<int>(at->ai_addrlen)) != 0) {
            code = ::WSAGetLastError();
            if (code == WSAEWOULDBLOCK) {
                // Winsock's select shows a connected socket in the write set but a failed attempt
                // in the except set. Without the second set a refusal would go unnoticed until the
                // deadline and be told as a time-out.
                fd_set writable, failed;
                FD_ZERO(&writable);
                FD_ZERO(&failed);
                FD_SET(s, &writable);
                FD_SET(s, &failed);
                const DWORD ms = MsUntil(deadline);
                // Whole seconds and the rest in microseconds: 2500 ms gives 2 and 500000.
                timeval wait{static_cast<long>(ms / 1000), static_cast<long>(ms % 1000 * 1000)};
                const int n = ::select(0, nullptr, &writable, &failed, &wait);
                if (n == 0) {
                    code = WSAETIMEDOUT;
                } else if (n < 0) {
                    code = ::WSAGetLastError();
                } else if (FD_ISSET(s, &failed)) {
                    int size = sizeof code;
                    // The attempt is known to have failed, so a `code` of 0 must not survive: the
                    // test below would take it for a connection.
                    if (::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&code), &size) != 0 || code == 0) {
                        code = WSAECONNREFUSED;
                    }
                } else {
                    // Clears the WSAEWOULDBLOCK left by connect, as the attempt succeeded.
                    code = 0;
                }
            }
        }
        if (code == 0) {
            // Page replies go out whole and at once: no waiting to fill a segment.
            const BOOL on = TRUE;
            ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
            // A network that goes quiet sends no end: keepalive probes after
            // 2 s, each second, end the connection instead, as a lost line.
            tcp_keepalive alive{1, 2000, 1000};
            // Not used afterwards, but WSAIoctl demands the pointer when no OVERLAPPED is given.
            DWORD returned = 0;
            ::WSAIoctl(s, SIO_KEEPALIVE_VALS, &alive, sizeof alive, nullptr, 0, &returned, nullptr, nullptr);
            auto state = std::make_unique<State>();
            state->Socket = s;
            state->Where = where;
            state->Ready = ::WSACreateEvent();
            // Bytes that came in between the connect and this call still set FD_READ, so an early
            // greeting is not missed.
            if (state->Ready == WSA_INVALID_EVENT ||
                ::WSAEventSelect(s, state->Ready, FD_READ | FD_WRITE | FD_CLOSE) != 0) {
                error = SocketResult(::WSAGetLastError(), "cannot watch the connection to " + where);
                ::FreeAddrInfoW(found);
                return nullptr;  // the state closes the socket
            }
            ::FreeAddrInfoW(found);
            error = {};
            return std::unique_ptr<TcpLink>(new TcpLink(std::move(state)));
        }
        ::closesocket(s);
        // When select ran out, the shared deadline is spent and there is no time for another
        // address.
        if (code == WSAETIMEDOUT) {
            error = SysResult::Failure(code, NoAnswerText(where, timeout));
            break;
        }
        error = code == WSAECONNREFUSED ? SocketResult(code, where + " refused the connection")
                                        : SocketResult(code, "cannot reach " + where);
        if (PortClock::now() >= deadline) break;
    }
    ::FreeAddrInfoW(found);
    return nullptr;
}

SysResult TcpLink::Send(std::span<const std::uint8_t> bytes, std::size_t& count) {
    count = 0;
    while (count < bytes.size()) {
        // Winsock takes the length as an int, so the cast needs a bound. With chunks of at most
        // 1048576 bytes, 3000000 go out as 1048576, 1048576 and 902848.
        const int chunk = static_cast<int>(std::min<std::size_t>(bytes.size() - count, 1 << 20));
        const int n = ::send(state_->Socket, reinterpret_cast<const char*>(bytes.data() + count), chunk, 0);
        if (n > 0) {
            count += static_cast<std::size_t>(n);
            continue;
        }
        const int code = ::WSAGetLastError();
        if (code == WSAEWOULDBLOCK) {
            // From now on WaitLink has to sleep until FD_WRITE. Were the flag left clear, it would
            // answer writable at once and the caller would keep retrying against a full buffer.
            state_->WriteBlocked = true;
            break;
        }
        if (ConnectionGone(code)) return SysResult::LineLost(code, state_->Where + " closed the connection: " + SystemErrorText(static_cast<DWORD>(code)));
        return SocketResult(code, {});
    }
    return {};
}

SysResult TcpLink::Receive(std::span<std::uint8_t> into, std::size_t& count, bool& ended) {
    count = 0;
    ended = false;
    // One recv per call is enough: if bytes stay queued after it, Winsock signals FD_READ again
    // and WaitLink returns for them.
    const int n = ::recv(state_->Socket, reinterpret_cast<char*>(into.data()), static_cast<int>(into.size()), 0);
    if (n > 0) {
        count = static_cast<std::size_t>(n);
        return {};
    }
    if (n == 0) {
        ended = true;
        return {};
    }
    const int code = ::WSAGetLastError();
    // Nothing has come yet: success, with `count` 0 and `ended` false.
    if (code == WSAEWOULDBLOCK) return {};
    if (ConnectionGone(code)) return SysResult::LineLost(code, state_->Where + " closed the connection: " + SystemErrorText(static_cast<DWORD>(code)));
    return SocketResult(code, {});
}

void TcpLink::Shutdown() { ::shutdown(state_->Socket, SD_SEND); }

SysResult WaitLink(TcpLink* link, PortEvents interest, const WakeSignal& wake, PortClock::time_point deadline,
                   PortEvents& happened) {
    happened = 0;
    TcpLink::State* state = link ? link->state_.get() : nullptr;
    for (;;) {
        if (state) {
            if ((interest & kWritable) && !state->WriteBlocked) happened |= kWritable;
            if ((interest & kReadable) && state->Ended) happened |= kReadable;
        }
        const HANDLE handles[2] = {wake.Handle().Event, state ? state->Ready : nullptr};
        // Even when the flags already give an answer, the wait runs with 0 ms, so a wake that is
        // pending is used up and reported in the same call.
        const DWORD ms = happened != 0 ? 0 : MsUntil(deadline);
        const DWORD result = ::WaitForMultipleObjects(state ? 2 : 1, handles, FALSE, ms);
        if (result == WAIT_FAILED) return SocketResult(static_cast<int>(::GetLastError()), {});
        if (result == WAIT_OBJECT_0) happened |= kWoken;
        // WaitForMultipleObjects names only the lowest signalled handle, so a wake hides a socket
        // event that came with it. Looking at the socket whenever something has happened lets one
        // call report both.
        if (state && (result == WAIT_OBJECT_0 + 1 || happened != 0)) {
            WSANETWORKEVENTS events{};
            // Fetching the events clears Winsock's record and resets Ready. What later calls must
            // still know therefore goes into Ended and WriteBlocked.
            if (::WSAEnumNetworkEvents(state->Socket, state->Ready, &events) == 0) {
                if (events.lNetworkEvents & FD_CLOSE) state->Ended = true;
                if (events.lNetworkEvents & FD_WRITE) state->WriteBlocked = false;
                // Trouble is told to whoever reads or writes next: that call
                // gets the system's reason.
                if (events.lNetworkEvents & (FD_READ | FD_CLOSE)) happened |= interest & kReadable;
                if (events.lNetworkEvents & (FD_WRITE | FD_CLOSE)) happened |= interest & kWritable;
            }
        }
        // An event outside `interest`, such as FD_WRITE for a waiter that only reads, leaves
        // `happened` at 0; the loop then sleeps for the time that remains.
        if (happened != 0 || PortClock::now() >= deadline) return {};
    }
}

}  // namespace tkr::platform
