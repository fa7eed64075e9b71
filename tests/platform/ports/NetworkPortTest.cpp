// What a network port does beyond the contract table: the line settings as
// the device sees them through a real ser2net, the stale bytes rule, a
// server that never confirms DTR, and one that refuses a setting.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "support/PtyPair.h"
#include "ports/SerialPort.h"
#include "ports/TelnetCodec.h"
#include "support/Ser2net.h"

namespace tkr::platform {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using test::PtyPair;
using test::Ser2net;

std::shared_ptr<SerialPort> Open(const std::string& url) {
    SysResult error;
    auto port = OpenSerialPort(url, error);
    EXPECT_TRUE(port) << error.Text();
    return port;
}

termios SettingsOf(const std::string& device) {
    termios settings{};
    const int view = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    EXPECT_GE(view, 0);
    ::tcgetattr(view, &settings);
    ::close(view);
    return settings;
}

Bytes ReadAll(SerialPort& port, std::size_t count) {
    Bytes got;
    const auto deadline = PortClock::now() + 10s;
    while (got.size() < count && PortClock::now() < deadline) {
        std::uint8_t buffer[80];
        std::size_t n = 0;
        if (!port.ReadAvailable(buffer, n).Ok()) break;
        got.insert(got.end(), buffer, buffer + n);
        if (n != 0) continue;
        PortEvents happened = 0;
        if (!port.Wait(kReadable, deadline, happened).Ok()) break;
    }
    return got;
}

struct LineCase {
    const char* name;
    const char* kind;
    LineSettings asked;
    speed_t speed;
    bool twoStopBits;
};

class LineThroughServer : public ::testing::TestWithParam<LineCase> {};

// Over RFC 2217 the line is as asked; over raw TCP it stays as the server
// set it (ser2net-serve.sh: 115200 8N2).
TEST_P(LineThroughServer, IsWhatTheDeviceSees) {
    const LineCase& c = GetParam();
    PtyPair pty;
    Ser2net server(c.kind, {pty.SlaveName()});
    auto port = Open(server.Url());
    ASSERT_TRUE(port);
    ASSERT_TRUE(port->SetLine(c.asked).Ok());
    const termios line = SettingsOf(pty.SlaveName());
    EXPECT_EQ(::cfgetospeed(&line), c.speed);
    EXPECT_EQ((line.c_cflag & CSTOPB) != 0, c.twoStopBits);
    EXPECT_EQ(line.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_FALSE(line.c_cflag & PARENB);
    EXPECT_FALSE(line.c_cflag & CRTSCTS);
}

INSTANTIATE_TEST_SUITE_P(
    Servers, LineThroughServer,
    ::testing::Values(LineCase{"Rfc2217DeviceLine", "rfc2217", LineSettings{}, B115200, true},
                      LineCase{"Rfc2217OtherLine", "rfc2217", LineSettings{.baudRate = 57600, .stopBits = 1}, B57600, false},
                      LineCase{"RawTcpKeepsTheServers", "socket", LineSettings{.baudRate = 57600, .stopBits = 1}, B115200,
                               true}),
    [](const auto& test) { return std::string(test.param.name); });

class StaleBytes : public ::testing::TestWithParam<const char*> {};

// What the device sent before this run is gone once the port is set up,
// wherever it was on the way: at the server or already here.
TEST_P(StaleBytes, AreGoneAfterDiscardQueued) {
    PtyPair pty;
    Ser2net server(GetParam(), {pty.SlaveName()});
    auto port = Open(server.Url());
    ASSERT_TRUE(port);
    ASSERT_TRUE(port->SetLine(LineSettings{}).Ok());
    pty.WriteFromDevice({0x55, 0x01, 0x02, 0xff, 0x03});
    PortEvents happened = 0;
    ASSERT_TRUE(port->Wait(kReadable, PortClock::now() + 10s, happened).Ok());
    ASSERT_EQ(happened, kReadable);
    ASSERT_TRUE(port->DiscardQueued().Ok());
    pty.WriteFromDevice({0x55, 0xff, 0x07});
    EXPECT_EQ(ReadAll(*port, 3), (Bytes{0x55, 0xff, 0x07}));
}

INSTANTIATE_TEST_SUITE_P(Servers, StaleBytes, ::testing::Values("rfc2217", "socket"));

// ser2net on a pseudo-terminal never confirms DTR. The open goes on at
// once, as on a line without modem lines, instead of waiting out the bound
// for the missing answer (3 s).
TEST(NetworkPort, DtrWithoutConfirmationDoesNotHoldTheOpen) {
    PtyPair pty;
    Ser2net server("rfc2217", {pty.SlaveName()});
    auto port = Open(server.Url());
    ASSERT_TRUE(port);
    const auto start = PortClock::now();
    EXPECT_TRUE(port->SetLine(LineSettings{}).Ok());
    EXPECT_TRUE(port->SetDtr(true).Ok());
    EXPECT_TRUE(port->SetDtr(false).Ok());
    EXPECT_LT(PortClock::now() - start, 2s);
}

// A scripted RFC 2217 server on a loopback port, for one client: it agrees
// to the options and answers each command with what `answer` makes of it,
// in order, as a device server does.
class ScriptedServer {
public:
    using Answer = std::function<Bytes(telnet::ComPort command, const Bytes& value)>;

    explicit ScriptedServer(Answer answer) : answer_(std::move(answer)) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&address), size), 0);
        EXPECT_EQ(::listen(listener_, 1), 0);
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { Serve(); });
    }
    ~ScriptedServer() {
        thread_.join();
        ::close(listener_);
    }
    std::string Url() const { return "rfc2217://127.0.0.1:" + std::to_string(port_); }

private:
    // Ends when the client closes, or after 10 s.
    void Serve() {
        pollfd waiting{listener_, POLLIN, 0};
        if (::poll(&waiting, 1, 10000) != 1) return;
        const int client = ::accept(listener_, nullptr, nullptr);
        TelnetDecoder decoder;
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd fd{client, POLLIN, 0};
            if (::poll(&fd, 1, 100) != 1) continue;
            std::uint8_t buffer[512];
            const ssize_t n = ::read(client, buffer, sizeof buffer);
            if (n <= 0) break;
            Bytes data, reply;
            std::vector<TelnetCommand> commands;
            decoder.Feed(std::span(buffer, static_cast<std::size_t>(n)), data, commands);
            for (const auto& command : commands) {
                if (command.Verb == TelnetCommand::Kind::Will) AppendNegotiation(telnet::kDo, command.Option, reply);
                if (command.Verb == TelnetCommand::Kind::Do) AppendNegotiation(telnet::kWill, command.Option, reply);
                if (command.Verb != TelnetCommand::Kind::Subnegotiation || command.Payload.empty()) continue;
                const auto asked = static_cast<telnet::ComPort>(command.Payload[0]);
                const Bytes value(command.Payload.begin() + 1, command.Payload.end());
                const Bytes answer = answer_(asked, value);
                const Bytes body{static_cast<std::uint8_t>(command.Payload[0] + telnet::kServerOffset)};
                reply.insert(reply.end(), {telnet::kIac, telnet::kSb, telnet::kComPort});
                AppendEscaped(body, reply);
                AppendEscaped(answer, reply);
                reply.insert(reply.end(), {telnet::kIac, telnet::kSe});
            }
            if (!reply.empty() && ::write(client, reply.data(), reply.size()) < 0) break;
        }
        ::close(client);
    }

    Answer answer_;
    int listener_ = -1;
    int port_ = 0;
    std::thread thread_;
};

struct RefusalCase {
    const char* name;
    telnet::ComPort refused;
    Bytes answer;
    const char* says;
};

class ServerRefuses : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(ServerRefuses, TheOpenFailsNamingTheSetting) {
    const RefusalCase& c = GetParam();
    ScriptedServer server([&](telnet::ComPort command, const Bytes& value) {
        if (command == telnet::ComPort::SetDataSize && value == Bytes{0}) return Bytes{8};  // the question
        return command == c.refused ? c.answer : value;
    });
    auto port = Open(server.Url());
    ASSERT_TRUE(port);
    const SysResult set = port->SetLine(LineSettings{});
    EXPECT_FALSE(set.Ok());
    EXPECT_NE(set.Message().find(c.says), std::string::npos) << set.Message();
    port->Close();
}

INSTANTIATE_TEST_SUITE_P(
    Settings, ServerRefuses,
    ::testing::Values(RefusalCase{"Baud", telnet::ComPort::SetBaudRate, {0x00, 0x00, 0x25, 0x80},
                                  "refused 115200 baud (it answered 9600 baud)"},
                      RefusalCase{"StopBits", telnet::ComPort::SetStopSize, {1}, "refused 2 stop bits (it answered 1 stop bit)"},
                      RefusalCase{"Parity", telnet::ComPort::SetParity, {3}, "refused parity none (it answered parity even)"}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace tkr::platform
