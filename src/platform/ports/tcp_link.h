#pragma once
// The TCP connection under a network serial port, non-blocking, and the wake
// signal a waiter sleeps on beside it: sockets and an eventfd on POSIX,
// Winsock and event objects on Windows. Private to the platform layer.
//
// Thread rules: Send, Receive and Shutdown come from one thread at a time
// (the port's lock); Wait from one thread at a time, alongside them. Signal
// from any thread.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "ports/NetworkAddress.h"
#include "ports/SerialPort.h"
#include "os/SysResult.h"

namespace tkr::platform {

// A connection attempt that ran out of time, in the words of both backends.
inline std::string NoAnswerText(const std::string& where, std::chrono::milliseconds timeout) {
    return "no answer from " + where + " within " + std::to_string((timeout.count() + 999) / 1000) + " s";
}

class WakeSignal {
public:
    WakeSignal();
    ~WakeSignal();
    WakeSignal(const WakeSignal&) = delete;
    WakeSignal& operator=(const WakeSignal&) = delete;

    bool Ok() const;
    void Signal() const;

    struct Native;
    const Native& Handle() const { return *native_; }

private:
    std::unique_ptr<Native> native_;
};

class TcpLink {
public:
    // Connects to the first of the host's addresses that answers, within
    // `timeout` in all. Fails with a message that names the host and port:
    // host not found, refused, timed out.
    static std::unique_ptr<TcpLink> Connect(const NetworkAddress& address, std::chrono::milliseconds timeout,
                                            SysResult& error);
    ~TcpLink();

    // `count` is what the system took; 0 when its buffer is full.
    SysResult Send(std::span<const std::uint8_t> bytes, std::size_t& count);
    // `count` 0: nothing has come; `ended`: the far end closed the connection.
    SysResult Receive(std::span<std::uint8_t> into, std::size_t& count, bool& ended);
    // No more sending: what was sent still arrives, then the end.
    void Shutdown();

    struct State;

private:
    explicit TcpLink(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
    friend SysResult WaitLink(TcpLink*, PortEvents, const WakeSignal&, PortClock::time_point, PortEvents&);
};

// Sleeps until `link` can do what `interest` asks (kReadable, kWritable; a
// closed or failed connection counts as both), `wake` is signalled (kWoken,
// the signal used up) or the deadline passes. Without a link, only the wake
// and the deadline end it.
SysResult WaitLink(TcpLink* link, PortEvents interest, const WakeSignal& wake, PortClock::time_point deadline,
                   PortEvents& happened);

// Once per process on Windows, before any socket; nothing on POSIX.
SysResult StartNetworking();

}  // namespace tkr::platform
