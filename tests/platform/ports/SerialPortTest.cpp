// What the Linux serial port does beyond the contract table, against a
// pseudo-terminal whose master plays the device.

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <filesystem>
#include <numeric>
#include <thread>
#include <vector>

#include "support/PtyPair.h"
#include "ports/SerialPort.h"

namespace tkr::platform {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

// A second, plain descriptor on the slave: it sees the same line settings as
// the port under test.
class SlaveView {
public:
    explicit SlaveView(const std::string& name) : fd_(::open(name.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK)) {}
    ~SlaveView() {
        if (fd_ >= 0) ::close(fd_);
    }
    termios Settings() const {
        termios settings{};
        ::tcgetattr(fd_, &settings);
        return settings;
    }

private:
    int fd_;
};

class SerialPortTest : public ::testing::Test {
protected:
    void SetUp() override {
        SysResult error;
        port = OpenSerialPort(pty.SlaveName(), error);
        ASSERT_TRUE(port) << error.Text();
        ASSERT_TRUE(error.Ok());
        ASSERT_TRUE(port->SetLine(LineSettings{}).Ok());
    }

    test::PtyPair pty;
    std::shared_ptr<SerialPort> port;
};

TEST_F(SerialPortTest, LineIsRawEightBitsTwoStopBitsWithoutFlowControl) {
    const auto settings = SlaveView(pty.SlaveName()).Settings();
    EXPECT_EQ(::cfgetospeed(&settings), B115200);
    EXPECT_EQ(::cfgetispeed(&settings), B115200);
    EXPECT_EQ(settings.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_TRUE(settings.c_cflag & CSTOPB);
    EXPECT_TRUE(settings.c_cflag & CLOCAL);
    EXPECT_TRUE(settings.c_cflag & CREAD);
    EXPECT_FALSE(settings.c_cflag & (PARENB | CRTSCTS));
    EXPECT_FALSE(settings.c_iflag & (IXON | IXOFF | IXANY | INPCK | ICRNL));
    EXPECT_FALSE(settings.c_lflag & (ICANON | ECHO | ISIG));
    EXPECT_FALSE(settings.c_oflag & OPOST);
}

TEST_F(SerialPortTest, APortInUseFailsToOpenUntilItIsClosed) {
    SysResult error;
    EXPECT_FALSE(OpenSerialPort(pty.SlaveName(), error));
    EXPECT_EQ(error.Code(), EBUSY);
    EXPECT_FALSE(error.Message().empty());
    EXPECT_EQ(KindOfOpenFailure(error), OpenFailure::Busy);

    port->Close();
    EXPECT_FALSE(port->IsOpen());
    auto again = OpenSerialPort(pty.SlaveName(), error);
    EXPECT_TRUE(again) << error.Text();
}

TEST(SerialPortOpenTest, ReportsTheSystemsReason) {
    struct Case {
        const char* path;
        int code;
        OpenFailure kind;  // what the window's tool tip names
    };
    for (const Case& c : {Case{"/dev/no-such-port", ENOENT, OpenFailure::Missing},
                          Case{"/dev/null", ENOTTY, OpenFailure::Other}}) {
        SysResult error;
        EXPECT_FALSE(OpenSerialPort(c.path, error)) << c.path;
        EXPECT_EQ(error.Code(), c.code) << c.path;
        EXPECT_FALSE(error.Message().empty()) << c.path;
        EXPECT_EQ(KindOfOpenFailure(error), c.kind) << c.path;
    }
}

TEST_F(SerialPortTest, LineWithoutModemControlTakesDtrAndReadsDsrInactive) {
    for (bool raised : {true, false}) EXPECT_TRUE(port->SetDtr(raised).Ok());
    bool dsr = true;
    EXPECT_TRUE(port->ReadDsr(dsr).Ok());
    EXPECT_FALSE(dsr);
}

// The line waiter on a line without modem lines polls nothing: it sleeps
// until a wake or its deadline.
TEST_F(SerialPortTest, LineWaitOnAPseudoTerminalEndsOnlyByWakeOrDeadline) {
    PortEvents happened = 99;
    ASSERT_TRUE(port->Wait(kLineChange, PortClock::now() + 30ms, happened).Ok());
    EXPECT_EQ(happened, 0u);
    port->Wake();
    ASSERT_TRUE(port->Wait(kLineChange, PortClock::now() + 20s, happened).Ok());
    EXPECT_EQ(happened, kWoken);
}

// Write takes what the line holds and says so; the rest waits for room,
// which comes once the device reads.
TEST_F(SerialPortTest, FullLineTakesPartOfAWriteAndTurnsWritableWhenRead) {
    const Bytes block(4096, 0x5A);
    std::size_t taken = block.size();
    for (int i = 0; i < 1000 && taken == block.size(); ++i) ASSERT_TRUE(port->Write(block, taken).Ok());
    ASSERT_LT(taken, block.size());
    PortEvents happened = 0;
    std::thread reader([&] { EXPECT_EQ(pty.ReadAtDevice(8192, 20000).size(), 8192u); });
    ASSERT_TRUE(port->Wait(kWritable, PortClock::now() + 20s, happened).Ok());
    EXPECT_EQ(happened, kWritable);
    reader.join();
}

std::size_t ThreadsOfThisProcess() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++count;
    return count;
}

// Bytes move in the thread that waits: no thread stands behind a port.
TEST_F(SerialPortTest, NoThreadStandsBehindThePort) {
    const std::size_t threads = ThreadsOfThisProcess();
    pty.WriteFromDevice({7, 8});
    PortEvents happened = 0;
    ASSERT_TRUE(port->Wait(kReadable, PortClock::now() + 20s, happened).Ok());
    EXPECT_EQ(happened, kReadable);
    EXPECT_EQ(ThreadsOfThisProcess(), threads);
    std::uint8_t buffer[80];
    std::size_t count = 0;
    ASSERT_TRUE(port->ReadAvailable(buffer, count).Ok());
    EXPECT_EQ(Bytes(buffer, buffer + count), (Bytes{7, 8}));
}

}  // namespace
}  // namespace tkr::platform
