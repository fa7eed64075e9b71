// The POSIX serial port against a pseudo-terminal whose master plays the
// device.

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

#include "platform/PtyPair.h"
#include "platform/SerialPort.h"

namespace tkr::platform {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

// An upper limit for things that are expected to happen, so a passing test does not wait this
// long. The loops that poll Queued use it as a number of 1 ms sleeps.
constexpr int kGenerousMs = 20000;
// A read that completes with the first bytes and has no time limit.
constexpr ReadTerms kFirstBytes{1, std::chrono::milliseconds(0)};

// Counts 1, 2, 3 and so on in a byte, so it wraps: the 255th value is 255, the 256th is 0, and
// Counting(300) ends with 44. Neighbouring bytes always differ, so a lost or repeated byte shows.
Bytes Counting(std::size_t count) {
    Bytes bytes(count);
    std::iota(bytes.begin(), bytes.end(), std::uint8_t{1});
    return bytes;
}

// A second, plain descriptor on the slave: it sees the same line settings and
// the same input readiness as the port under test.
class SlaveView {
public:
    // O_NOCTTY keeps the terminal from becoming the test process's controlling terminal, and
    // O_NONBLOCK keeps the open from waiting.
    explicit SlaveView(const std::string& name) : fd_(::open(name.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK)) {}
    ~SlaveView() {
        if (fd_ >= 0) ::close(fd_);
    }
    termios Settings() const {
        termios settings{};
        ::tcgetattr(fd_, &settings);
        return settings;
    }
    // Bytes waiting to be read, whatever VMIN says about readiness.
    int Queued() const {
        int count = 0;
        // A failed call gives -1, which the waiting loops treat as "not enough yet".
        return ::ioctl(fd_, FIONREAD, &count) == 0 ? count : -1;
    }
    bool WaitReadable(int timeoutMs) const {
        pollfd fd{fd_, POLLIN, 0};
        return ::poll(&fd, 1, timeoutMs) == 1;
    }

private:
    int fd_;
};

class SerialPortTest : public ::testing::Test {
protected:
    // A fatal failure here makes the framework skip the test body, so the tests can use `port`
    // without checking it. The default LineSettings applied last are the ones the raw line test
    // reads back.
    void SetUp() override {
        SysResult error;
        port = OpenSerialPort(pty.SlaveName(), error);
        ASSERT_TRUE(port) << error.Text();
        ASSERT_TRUE(error.Ok());
        ASSERT_TRUE(port->SetLine(LineSettings{}).Ok());
    }

    // Reads until `count` bytes have come, through pending and immediate
    // completions alike; every piece is at most `chunk` bytes.
    Bytes ReadAll(std::size_t count, std::size_t chunk) {
        // Gathers pieces until `count` is reached and returns what it has on the first timeout or
        // failure. Callers compare the result with the full message, so a short one fails there.
        Bytes got;
        while (got.size() < count) {
            // Buffer and event are fresh for each request and must stay alive until it has
            // completed, because the port fills the one and signals the other.
            Bytes buffer(chunk);
            Event done;
            auto outcome = port->StartRead(buffer, kFirstBytes, done);
            if (outcome.status == IoStatus::Pending) {
                if (!done.Wait(kGenerousMs)) break;
                // The signal only says that the request has ended; its status and byte count have
                // to be fetched with TakeResult.
                outcome = port->TakeResult(IoKind::Read);
            }
            if (outcome.status != IoStatus::Completed) break;
            EXPECT_LE(outcome.count, chunk);
            got.insert(got.end(), buffer.begin(), buffer.begin() + outcome.count);
        }
        return got;
    }

    // Declared before `port`, so it is destroyed after it: the port is released while its terminal
    // still exists.
    test::PtyPair pty;
    std::shared_ptr<SerialPort> port;
};

TEST_F(SerialPortTest, LineIsRawEightBitsTwoStopBitsWithoutFlowControl) {
    // Read through a second descriptor, so these are the settings the system holds and not the
    // port's own idea of them.
    const auto settings = SlaveView(pty.SlaveName()).Settings();
    EXPECT_EQ(::cfgetospeed(&settings), B115200);
    EXPECT_EQ(::cfgetispeed(&settings), B115200);
    // The character size is a field of several bits, so it is masked with CSIZE and compared
    // whole.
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
    // The fixture's port still holds the slave, so the second open is refused with EBUSY.
    EXPECT_FALSE(OpenSerialPort(pty.SlaveName(), error));
    EXPECT_EQ(error.Code(), EBUSY);
    EXPECT_FALSE(error.Message().empty());

    port->Close();
    EXPECT_FALSE(port->IsOpen());
    // Close alone frees the device; the closed object in `port` is still alive at this point.
    auto again = OpenSerialPort(pty.SlaveName(), error);
    EXPECT_TRUE(again) << error.Text();
}

TEST(SerialPortOpenTest, ReportsTheSystemsReason) {
    struct Case {
        const char* path;
        int code;
    };
    // The first path does not exist. The second opens but is not a terminal, so the failure must
    // come from the terminal check and carry its own code.
    for (const Case& c : {Case{"/dev/no-such-port", ENOENT}, Case{"/dev/null", ENOTTY}}) {
        SysResult error;
        EXPECT_FALSE(OpenSerialPort(c.path, error)) << c.path;
        EXPECT_EQ(error.Code(), c.code) << c.path;
        EXPECT_FALSE(error.Message().empty()) << c.path;
    }
}

TEST_F(SerialPortTest, LineWithoutModemControlTakesDtrAndReadsDsrInactive) {
    for (bool raised : {true, false}) EXPECT_TRUE(port->SetDtr(raised).Ok());
    // Starts as true, so the false expected below has to be written by ReadDsr.
    bool dsr = true;
    EXPECT_TRUE(port->ReadDsr(dsr).Ok());
    EXPECT_FALSE(dsr);
}

TEST_F(SerialPortTest, ReadCompletesAtOnceWhenBytesAreWaiting) {
    pty.WriteFromDevice({1, 2, 3});
    const SlaveView view(pty.SlaveName());
    // Waits until all three bytes are queued. A read for the first bytes completes with whatever
    // is there, so starting sooner could give a count of 1 or 2.
    for (int i = 0; i < kGenerousMs && view.Queued() < 3; ++i) std::this_thread::sleep_for(1ms);
    std::uint8_t buffer[80] = {};
    Event done;
    const auto outcome = port->StartRead(buffer, kFirstBytes, done);
    EXPECT_EQ(outcome.status, IoStatus::Completed);
    EXPECT_EQ(outcome.count, 3u);
    // A read that completes at once reports through its return value and leaves the event alone; a
    // caller that waited for the event regardless would hang.
    EXPECT_FALSE(done.IsSignalled());
    EXPECT_EQ(Bytes(buffer, buffer + 3), (Bytes{1, 2, 3}));
}

TEST_F(SerialPortTest, PendingReadCompletesWithTheFirstBytesThatArrive) {
    std::uint8_t buffer[80] = {};
    Event done;
    ASSERT_EQ(port->StartRead(buffer, kFirstBytes, done).status, IoStatus::Pending);
    // Asking too early answers Pending and keeps the request, so the result can still be taken
    // later.
    EXPECT_EQ(port->TakeResult(IoKind::Read).status, IoStatus::Pending);
    pty.WriteFromDevice({0x55, 0xAA});
    ASSERT_TRUE(done.Wait(kGenerousMs));
    const auto outcome = port->TakeResult(IoKind::Read);
    EXPECT_EQ(outcome.status, IoStatus::Completed);
    // The two bytes may arrive separately and the read ends with the first, so a count of 1 is as
    // good as 2.
    ASSERT_GE(outcome.count, 1u);
    EXPECT_EQ(buffer[0], 0x55);
    // Taken once; the request is then forgotten.
    EXPECT_EQ(port->TakeResult(IoKind::Read).status, IoStatus::Failed);
}

TEST_F(SerialPortTest, BurstIsReadInPiecesOfAtMostTheRequestedSize) {
    const Bytes sent = Counting(200);
    pty.WriteFromDevice(sent);
    // With at most 80 bytes to a piece, 200 bytes take at least three reads: 80 + 80 + 40.
    EXPECT_EQ(ReadAll(sent.size(), 80), sent);
}

TEST_F(SerialPortTest, IdleReadCompletesEmptyAfterItsTimeLimit) {
    std::uint8_t buffer[80];
    Event done;
    // Taken before the read starts, so the measured time cannot come out shorter than the limit.
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(port->StartRead(buffer, ReadTerms{1, 60ms}, done).status, IoStatus::Pending);
    ASSERT_TRUE(done.Wait(kGenerousMs));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 60ms);
    const auto outcome = port->TakeResult(IoKind::Read);
    // Running into the time limit is a normal completion with zero bytes, not a failure.
    EXPECT_EQ(outcome.status, IoStatus::Completed);
    EXPECT_EQ(outcome.count, 0u);
}

// A message that trickles in a byte at a time completes the read once, with
// its last byte; bytes short of it are taken at the time limit.
TEST_F(SerialPortTest, ReadGathersTheBytesItAsksFor) {
    std::uint8_t buffer[80];
    Event done;
    const Bytes message = Counting(12);
    ASSERT_EQ(port->StartRead(buffer, ReadTerms{12, 0ms}, done).status, IoStatus::Pending);
    // Sends 11 of the 12 bytes. After each one the short wait gives the request a chance to move
    // on, and it must still be incomplete.
    for (std::size_t i = 0; i + 1 < message.size(); ++i) {
        pty.WriteFromDevice({message[i]});
        ASSERT_FALSE(done.Wait(5)) << "completed after byte " << i + 1;
    }
    pty.WriteFromDevice({message.back()});
    ASSERT_TRUE(done.Wait(kGenerousMs));
    auto outcome = port->TakeResult(IoKind::Read);
    EXPECT_EQ(outcome.status, IoStatus::Completed);
    EXPECT_EQ(Bytes(buffer, buffer + outcome.count), message);

    // Bytes waiting when the read starts count towards what it asks for.
    pty.WriteFromDevice({1, 2, 3});
    const SlaveView view(pty.SlaveName());
    for (int i = 0; i < kGenerousMs && view.Queued() < 3; ++i) std::this_thread::sleep_for(1ms);
    // Cleared before the event serves a second read, so that success in the next Wait belongs to
    // that read.
    done.Reset();
    // Three bytes are waiting and five are wanted, so the read stays pending, then ends after 60
    // ms with the three it has.
    ASSERT_EQ(port->StartRead(buffer, ReadTerms{5, 60ms}, done).status, IoStatus::Pending);
    ASSERT_TRUE(done.Wait(kGenerousMs));
    outcome = port->TakeResult(IoKind::Read);
    EXPECT_EQ(outcome.status, IoStatus::Completed);
    EXPECT_EQ(Bytes(buffer, buffer + outcome.count), (Bytes{1, 2, 3}));
}

TEST_F(SerialPortTest, WrittenBytesReachTheDevice) {
    const Bytes sent = Counting(300);
    Event done;
    auto outcome = port->StartWrite(sent, done);
    // A write may finish at once or later, and both are right. `sent` outlives the request in
    // either case.
    if (outcome.status == IoStatus::Pending) {
        ASSERT_TRUE(done.Wait(kGenerousMs));
        outcome = port->TakeResult(IoKind::Write);
    }
    EXPECT_EQ(outcome.status, IoStatus::Completed);
    EXPECT_EQ(outcome.count, sent.size());
    EXPECT_EQ(pty.ReadAtDevice(sent.size(), kGenerousMs), sent);
}

TEST_F(SerialPortTest, WriteThatTheLineCannotTakeWaitsUntilClosed) {
    // The device reads nothing, so the pseudo-terminal's buffers fill up
    // until a write stays pending: no time limit ends it.
    const Bytes block(4096, 0x5A);
    Event done;
    bool stuck = false;
    // The bound of 1000 blocks, about 4 MB, only keeps the loop finite. A pending write that
    // completes within 200 ms still counts as progress; the first one that does not is the stuck
    // write the test needs.
    for (int i = 0; i < 1000 && !stuck; ++i) {
        auto outcome = port->StartWrite(block, done);
        if (outcome.status == IoStatus::Pending) {
            stuck = !done.Wait(200);
            if (stuck) break;
            // The event is used again for the next block, so the signal of this one is cleared
            // first.
            done.Reset();
            outcome = port->TakeResult(IoKind::Write);
        }
        ASSERT_EQ(outcome.status, IoStatus::Completed);
        EXPECT_EQ(outcome.count, block.size());
    }
    ASSERT_TRUE(stuck);
    port->Close();
    EXPECT_TRUE(done.IsSignalled());
    const auto outcome = port->TakeResult(IoKind::Write);
    EXPECT_EQ(outcome.status, IoStatus::Failed);
    EXPECT_EQ(outcome.error.Code(), ECANCELED);
    // Part of the block may have gone out before the line filled up, so the count can be above
    // zero but not the whole 4096.
    EXPECT_LT(outcome.count, block.size());
}

TEST_F(SerialPortTest, OneRequestOfEachKindAtATime) {
    std::uint8_t first[8], second[8];
    Event done;
    ASSERT_EQ(port->StartRead(first, kFirstBytes, done).status, IoStatus::Pending);
    // The second read is refused at once with EBUSY, and the first one stays outstanding.
    const auto outcome = port->StartRead(second, kFirstBytes, done);
    EXPECT_EQ(outcome.status, IoStatus::Failed);
    EXPECT_EQ(outcome.error.Code(), EBUSY);
    port->Cancel(IoKind::Read);  // the buffer and event go before the port
}

TEST_F(SerialPortTest, CancelledReadLeavesTheBytesForTheNextOne) {
    std::uint8_t abandoned[80] = {};
    Event abandonedDone;
    ASSERT_EQ(port->StartRead(abandoned, kFirstBytes, abandonedDone).status, IoStatus::Pending);
    // After Cancel the port no longer uses the buffer or the event: the bytes sent next must go to
    // a new read, leave `abandoned` at zero and give no signal.
    port->Cancel(IoKind::Read);
    pty.WriteFromDevice({7, 8, 9});
    EXPECT_EQ(ReadAll(3, 80), (Bytes{7, 8, 9}));
    EXPECT_FALSE(abandonedDone.IsSignalled());
    EXPECT_EQ(abandoned[0], 0);

    // Part of a message came in while the read waited for the rest of it.
    ASSERT_EQ(port->StartRead(abandoned, ReadTerms{12, 0ms}, abandonedDone).status, IoStatus::Pending);
    pty.WriteFromDevice({4, 5, 6, 7});
    const SlaveView view(pty.SlaveName());
    for (int i = 0; i < kGenerousMs && view.Queued() < 4; ++i) std::this_thread::sleep_for(1ms);
    // The wait lets the request see the four bytes, but it asked for twelve, so it must not
    // complete. After the cancel, the next reads must deliver those four in order, with none lost
    // to the abandoned request.
    EXPECT_FALSE(abandonedDone.Wait(20));
    port->Cancel(IoKind::Read);
    EXPECT_EQ(ReadAll(4, 80), (Bytes{4, 5, 6, 7}));
}

TEST_F(SerialPortTest, CloseCompletesOutstandingRequestsAndRefusesNewOnes) {
    // Watching is turned on before the wait for a line event is started.
    ASSERT_TRUE(port->WatchDsrChanges().Ok());
    std::uint8_t buffer[80];
    Event readDone, lineDone;
    ASSERT_EQ(port->StartRead(buffer, kFirstBytes, readDone).status, IoStatus::Pending);
    // A pseudo-terminal has no modem lines: the wait never completes by itself.
    ASSERT_EQ(port->StartLineEventWait(lineDone).status, IoStatus::Pending);

    port->Close();
    EXPECT_FALSE(port->IsOpen());
    EXPECT_TRUE(readDone.IsSignalled());
    EXPECT_TRUE(lineDone.IsSignalled());
    // Requests that were outstanding at the close end with ECANCELED; one started afterwards gets
    // EBADF, so a caller can tell the two apart.
    EXPECT_EQ(port->TakeResult(IoKind::Read).error.Code(), ECANCELED);
    EXPECT_EQ(port->TakeResult(IoKind::LineEvent).error.Code(), ECANCELED);

    Event done;
    const auto refused = port->StartRead(buffer, kFirstBytes, done);
    EXPECT_EQ(refused.status, IoStatus::Failed);
    EXPECT_EQ(refused.error.Code(), EBADF);
    EXPECT_EQ(port->StartWrite(Bytes{1}, done).status, IoStatus::Failed);
    EXPECT_FALSE(port->SetDtr(false).Ok());
    port->Close();  // a second close does nothing
}

TEST_F(SerialPortTest, DeviceGoingAwayFailsPendingAndLaterReads) {
    std::uint8_t buffer[80];
    Event done;
    ASSERT_EQ(port->StartRead(buffer, kFirstBytes, done).status, IoStatus::Pending);
    // Closing the master is what the port sees when an adapter is pulled out.
    pty.CloseMaster();
    ASSERT_TRUE(done.Wait(kGenerousMs));
    EXPECT_EQ(port->TakeResult(IoKind::Read).status, IoStatus::Failed);
    EXPECT_EQ(port->StartRead(buffer, kFirstBytes, done).status, IoStatus::Failed);
    // Losing the device fails the requests but does not close the port; that is left to its owner.
    EXPECT_TRUE(port->IsOpen());
}

// Linux lists one directory under /proc/self/task for each thread of the process.
std::size_t ThreadsOfThisProcess() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++count;
    return count;
}

// Requests move on in the thread that waits for them: no thread stands
// behind a port, and a close from another thread still wakes that wait.
TEST_F(SerialPortTest, RequestsCompleteInTheWaitingThreadAndCloseWakesIt) {
    // Counted with the port already open, so the comparison below covers what the watch and the
    // two requests would start.
    const std::size_t threads = ThreadsOfThisProcess();
    ASSERT_TRUE(port->WatchDsrChanges().Ok());
    std::uint8_t buffer[80];
    Event readDone, lineDone;
    ASSERT_EQ(port->StartRead(buffer, kFirstBytes, readDone).status, IoStatus::Pending);
    ASSERT_EQ(port->StartLineEventWait(lineDone).status, IoStatus::Pending);
    EXPECT_EQ(ThreadsOfThisProcess(), threads);

    pty.WriteFromDevice({7, 8});
    ASSERT_TRUE(readDone.Wait(kGenerousMs));
    const auto outcome = port->TakeResult(IoKind::Read);
    EXPECT_EQ(outcome.status, IoStatus::Completed);
    EXPECT_EQ(Bytes(buffer, buffer + outcome.count), (Bytes{7, 8}));

    ASSERT_EQ(port->StartRead(buffer, kFirstBytes, readDone).status, IoStatus::Pending);
    std::thread waiter([&] { EXPECT_TRUE(readDone.Wait(kGenerousMs)); });
    std::this_thread::sleep_for(50ms);  // let it reach its poll; it must end either way
    port->Close();
    // The join comes before the result is taken and before the locals that the thread uses by
    // reference go away.
    waiter.join();
    EXPECT_EQ(port->TakeResult(IoKind::Read).error.Code(), ECANCELED);
}

}  // namespace
}  // namespace tkr::platform
