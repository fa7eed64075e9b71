// The port contract, one table for every backend: the port under test is a
// named port, and its far end is line_peer, driven over TCP. In ctest the
// line is a pseudo-terminal (POSIX) or a Wine COM port mapped to one; in a
// virtual machine it is a real UART or USB adapter. A row that needs what
// the line cannot do (modem lines on a pseudo-terminal, a far end that can
// hang up on a device) is skipped with the reason.
//   serial_contract --port NAME --peer HOST:PORT [GoogleTest flags]

#include <gtest/gtest.h>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstring>
#include <future>
#include <iostream>
#include <numeric>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ports/NetworkAddress.h"
#include "ports/SerialPort.h"

namespace tkr::platform {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

std::string gPortName;
std::string gPeerHost;
std::string gPeerPort;

constexpr auto kGenerous = 20s;
constexpr int kGenerousMs = 20000;

#ifdef _WIN32
using Socket = SOCKET;
constexpr Socket kNoSocket = INVALID_SOCKET;
void CloseSocket(Socket s) { ::closesocket(s); }
#else
using Socket = int;
constexpr Socket kNoSocket = -1;
void CloseSocket(Socket s) { ::close(s); }
#endif

// One command, one answer line.
class Peer {
public:
    Peer() {
        addrinfo hints{};
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        if (::getaddrinfo(gPeerHost.c_str(), gPeerPort.c_str(), &hints, &found) != 0 || !found) {
            throw std::runtime_error("peer address " + gPeerHost + ":" + gPeerPort);
        }
        socket_ = ::socket(found->ai_family, found->ai_socktype, found->ai_protocol);
        const bool connected =
            socket_ != kNoSocket && ::connect(socket_, found->ai_addr, static_cast<int>(found->ai_addrlen)) == 0;
        ::freeaddrinfo(found);
        if (!connected) throw std::runtime_error("cannot reach the peer at " + gPeerHost + ":" + gPeerPort);
    }
    ~Peer() {
        if (socket_ != kNoSocket) {
            Ask("quit", false);
            CloseSocket(socket_);
        }
    }

    std::string Ask(const std::string& command, bool answered = true) {
        const std::string line = command + "\n";
        if (::send(socket_, line.data(), static_cast<int>(line.size()), 0) < 0) return "error";
        if (!answered) return {};
        std::string answer;
        char c = 0;
        while (::recv(socket_, &c, 1, 0) == 1 && c != '\n') answer += c;
        return answer;
    }

    void Send(const Bytes& bytes) { ASSERT_EQ(Ask("send " + Hex(bytes)), "ok"); }
    Bytes Receive(std::size_t count, int ms = kGenerousMs) {
        const std::string answer = Ask("recv " + std::to_string(count) + " " + std::to_string(ms));
        Bytes bytes;
        for (std::size_t i = 4; i + 1 < answer.size(); i += 2) {
            bytes.push_back(static_cast<std::uint8_t>(std::stoi(answer.substr(i, 2), nullptr, 16)));
        }
        return bytes;
    }

private:
    static std::string Hex(const Bytes& bytes) {
        static const char* digits = "0123456789abcdef";
        std::string text;
        for (auto byte : bytes) {
            text += digits[byte >> 4];
            text += digits[byte & 15];
        }
        return text;
    }

    Socket socket_ = kNoSocket;
};

Bytes Counting(std::size_t count) {
    Bytes bytes(count);
    std::iota(bytes.begin(), bytes.end(), std::uint8_t{1});
    return bytes;
}

class PortContract : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NO_THROW(peer = std::make_unique<Peer>());
        SysResult error;
        port = OpenSerialPort(gPortName, error);
        ASSERT_TRUE(port) << error.Text();
        ASSERT_TRUE(port->SetLine(LineSettings{}).Ok());
        ASSERT_TRUE(port->DiscardQueued().Ok());
        ASSERT_EQ(peer->Ask("drain"), "ok");
    }
    void TearDown() override {
        if (port) port->Close();
    }

    // Waits and reads until `count` bytes have come or the time is up.
    Bytes ReadAll(std::size_t count) {
        Bytes got;
        const auto deadline = PortClock::now() + kGenerous;
        while (got.size() < count && PortClock::now() < deadline) {
            std::uint8_t buffer[80];
            std::size_t n = 0;
            if (!port->ReadAvailable(buffer, n).Ok()) break;
            got.insert(got.end(), buffer, buffer + n);
            if (n != 0) continue;
            PortEvents happened = 0;
            if (!port->Wait(kReadable, deadline, happened).Ok()) break;
        }
        return got;
    }

    void WriteAll(const Bytes& bytes) {
        std::size_t done = 0;
        const auto deadline = PortClock::now() + kGenerous;
        while (done < bytes.size() && PortClock::now() < deadline) {
            std::size_t n = 0;
            ASSERT_TRUE(port->Write(std::span(bytes).subspan(done), n).Ok());
            done += n;
            if (done == bytes.size()) break;
            PortEvents happened = 0;
            ASSERT_TRUE(port->Wait(kWritable, deadline, happened).Ok());
        }
        ASSERT_EQ(done, bytes.size());
    }

    std::unique_ptr<Peer> peer;
    std::shared_ptr<SerialPort> port;
};

bool UnderWine() {
#ifdef _WIN32
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll && ::GetProcAddress(ntdll, "wine_get_version");
#else
    return false;
#endif
}

TEST_F(PortContract, OpenIsExclusiveUntilClosed) {
    if (UnderWine() && !IsNetworkPortName(gPortName)) {
        GTEST_SKIP() << "Wine opens a COM port twice; Windows refuses the second open";
    }
    SysResult error;
    EXPECT_FALSE(OpenSerialPort(gPortName, error));
    EXPECT_FALSE(error.Ok());
    EXPECT_FALSE(error.Message().empty());
    port->Close();
    EXPECT_FALSE(port->IsOpen());
    port = OpenSerialPort(gPortName, error);
    EXPECT_TRUE(port) << error.Text();
}

TEST_F(PortContract, MessageSplitInChunksIsReadWhole) {
    const Bytes message = Counting(12);
    Bytes got;
    // Each chunk is sent once the one before has been read, so they travel
    // apart, as a slow device sends them.
    for (std::size_t at = 0; at < message.size(); at += 4) {
        peer->Send(Bytes(message.begin() + static_cast<std::ptrdiff_t>(at), message.begin() + static_cast<std::ptrdiff_t>(at + 4)));
        const Bytes chunk = ReadAll(4);
        got.insert(got.end(), chunk.begin(), chunk.end());
    }
    EXPECT_EQ(got, message);
    const Bytes burst = Counting(200);
    peer->Send(burst);
    EXPECT_EQ(ReadAll(burst.size()), burst);
}

TEST_F(PortContract, WrittenBytesReachTheFarEnd) {
    const Bytes sent = Counting(250);
    WriteAll(sent);
    EXPECT_EQ(peer->Receive(sent.size()), sent);
    // A reply right after a read goes out at once.
    peer->Send({0x42});
    ASSERT_EQ(ReadAll(1), Bytes{0x42});
    WriteAll({0x43});
    EXPECT_EQ(peer->Receive(1), Bytes{0x43});
}

TEST_F(PortContract, WaitEndsAtItsDeadlineWithNothing) {
    const auto start = PortClock::now();
    PortEvents happened = 99;
    ASSERT_TRUE(port->Wait(kReadable, start + 60ms, happened).Ok());
    EXPECT_EQ(happened, 0u);
    EXPECT_GE(PortClock::now() - start, 60ms);
    // A deadline already past returns at once.
    ASSERT_TRUE(port->Wait(kReadable, start, happened).Ok());
    EXPECT_EQ(happened, 0u);
}

TEST_F(PortContract, WakeEndsAWaitFromAnotherThreadOrTheNextOne) {
    PortEvents happened = 0;
    std::thread waiter([&] { EXPECT_TRUE(port->Wait(kReadable, PortClock::now() + kGenerous, happened).Ok()); });
    const auto start = PortClock::now();
    // Before or during the wait: either way it ends.
    port->Wake();
    waiter.join();
    EXPECT_EQ(happened, kWoken);
    EXPECT_LT(PortClock::now() - start, 5s);
    // A wake is used up by the wait it ended.
    ASSERT_TRUE(port->Wait(kReadable, PortClock::now() + 30ms, happened).Ok());
    EXPECT_EQ(happened, 0u);
    // Both kinds of waiter hear it. DSR as now is what a line change is
    // counted from; a real line's DSR may be either.
    bool dsr = false;
    ASSERT_TRUE(port->ReadDsr(dsr).Ok());
    port->Wake();
    ASSERT_TRUE(port->Wait(kLineChange, PortClock::now() + kGenerous, happened).Ok());
    EXPECT_EQ(happened, kWoken);
    ASSERT_TRUE(port->Wait(kReadable, PortClock::now() + kGenerous, happened).Ok());
    EXPECT_EQ(happened, kWoken);
}

TEST_F(PortContract, DsrChangeEndsALineWait) {
    if (peer->Ask("dsr 0") == "cannot") GTEST_SKIP() << "the line has no modem lines";
    bool dsr = true;
    ASSERT_TRUE(port->ReadDsr(dsr).Ok());
    EXPECT_FALSE(dsr);
    ASSERT_EQ(peer->Ask("dsr 1"), "ok");
    PortEvents happened = 0;
    ASSERT_TRUE(port->Wait(kLineChange, PortClock::now() + kGenerous, happened).Ok());
    EXPECT_EQ(happened, kLineChange);
    ASSERT_TRUE(port->ReadDsr(dsr).Ok());
    EXPECT_TRUE(dsr);
}

TEST_F(PortContract, DtrFollowsSetDtrAndStaysDownThroughClose) {
    ASSERT_TRUE(port->SetDtr(true).Ok());
    const std::string raised = peer->Ask("dtr");
    if (raised == "cannot") GTEST_SKIP() << "the line has no modem lines";
    EXPECT_EQ(raised, "dtr 1");
    ASSERT_TRUE(port->SetDtr(false).Ok());
    EXPECT_EQ(peer->Ask("dtr"), "dtr 0");
    // Putting back the line's settings at close must not raise it again.
    port->Close();
    EXPECT_EQ(peer->Ask("dtr"), "dtr 0");
}

#ifndef _WIN32
termios SettingsOf(int fd) {
    termios settings{};
    ::tcgetattr(fd, &settings);
    return settings;
}

bool SameSettings(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
           std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 && ::cfgetospeed(&a) == ::cfgetospeed(&b);
}

// Set up once at open: moving bytes changes nothing; and closing puts back
// what the port had before.
TEST_F(PortContract, LineIsSetOnceAndPutBackAtClose) {
    if (IsNetworkPortName(gPortName)) GTEST_SKIP() << "the line's settings are the server's to keep and put back";
    port->Close();
    // Opened before the port claims the line, so it sees its settings after.
    const int view = ::open(gPortName.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(view, 0);
    termios before = SettingsOf(view);
    before.c_lflag |= ICANON | ECHO;
    before.c_cc[VMIN] = 4;
    ::cfsetspeed(&before, B9600);
    ASSERT_EQ(::tcsetattr(view, TCSANOW, &before), 0);
    before = SettingsOf(view);

    SysResult error;
    port = OpenSerialPort(gPortName, error);
    ASSERT_TRUE(port) << error.Text();
    ASSERT_TRUE(port->SetLine(LineSettings{}).Ok());
    const termios set = SettingsOf(view);
    EXPECT_FALSE(set.c_lflag & (ICANON | ECHO));
    EXPECT_EQ(::cfgetospeed(&set), B115200);
    peer->Send(Counting(30));
    ASSERT_EQ(ReadAll(30).size(), 30u);
    WriteAll(Counting(30));
    EXPECT_TRUE(SameSettings(SettingsOf(view), set));

    ASSERT_TRUE(port->SetDtr(false).Ok());
    port->Close();
    EXPECT_TRUE(SameSettings(SettingsOf(view), before));
    ::close(view);
}
#endif

TEST_F(PortContract, CloseEndsAWaitInAnotherThread) {
    SysResult waited;
    std::promise<void> waiting;
    std::thread waiter([&] {
        PortEvents happened = 0;
        waiting.set_value();
        waited = port->Wait(kReadable, PortClock::now() + kGenerous, happened);
    });
    // Whether the wait has begun or is about to, it ends, and fails.
    EXPECT_EQ(waiting.get_future().wait_for(kGenerous), std::future_status::ready);
    const auto start = PortClock::now();
    port->Close();
    waiter.join();
    EXPECT_LT(PortClock::now() - start, 5s);
    EXPECT_FALSE(waited.Ok());
    EXPECT_FALSE(port->IsOpen());
    std::uint8_t buffer[4];
    std::size_t n = 0;
    EXPECT_FALSE(port->ReadAvailable(buffer, n).Ok());
    EXPECT_FALSE(port->Write(Bytes{1}, n).Ok());
    EXPECT_FALSE(port->SetDtr(false).Ok());
    port->Close();  // a second close does nothing
}

// Last: the far end is gone for good.
TEST_F(PortContract, ZLineLostWhenTheFarEndGoesAway) {
    if (peer->Ask("hangup") == "cannot") GTEST_SKIP() << "this far end cannot hang up";
    SysResult failure;
    const auto deadline = PortClock::now() + kGenerous;
    while (failure.Ok() && PortClock::now() < deadline) {
        PortEvents happened = 0;
        failure = port->Wait(kReadable, deadline, happened);
        if (!failure.Ok()) break;
        std::uint8_t buffer[80];
        std::size_t n = 0;
        failure = port->ReadAvailable(buffer, n);
    }
    EXPECT_FALSE(failure.Ok());
    EXPECT_TRUE(failure.IsLineLost()) << failure.Text();
    EXPECT_TRUE(port->IsOpen());
}

}  // namespace
}  // namespace tkr::platform

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        if (flag == "--port") tkr::platform::gPortName = argv[i + 1];
        if (flag == "--peer") {
            const std::string peer = argv[i + 1];
            const auto colon = peer.rfind(':');
            tkr::platform::gPeerHost = peer.substr(0, colon);
            tkr::platform::gPeerPort = colon == std::string::npos ? "" : peer.substr(colon + 1);
        }
    }
    if (tkr::platform::gPortName.empty() || tkr::platform::gPeerPort.empty()) {
        std::cerr << "usage: serial_contract --port NAME --peer HOST:PORT [GoogleTest flags]\n";
        return 2;
    }
#ifdef _WIN32
    WSADATA data;
    if (::WSAStartup(MAKEWORD(2, 2), &data) != 0) return 2;
#endif
    return RUN_ALL_TESTS();
}
