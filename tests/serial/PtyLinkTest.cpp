// The supervisor and the transfer thread on a real pseudo-terminal, whose
// master plays the device.

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <mutex>

#include "FakeSerialPort.h"
#include "threads/EventLoop.h"
#include "support/PtyPair.h"
#include "serial/COMConnector.h"
#include "serial/IOUnit.h"

namespace tkr {
namespace {

// Upper bound for the served waits, in milliseconds. The tests wait on conditions, so the full 20
// s passes only when an expected event fails to come.
constexpr int kGenerousMs = 20000;

// Passes everything to the real port and notes when it is read.
class ReadCountingPort final : public platform::SerialPort {
public:
    explicit ReadCountingPort(PortRef inner) : inner_(std::move(inner)) {}

    // Returns a copy made under the lock, so a test can go through the times while a transfer
    // thread is still adding to the list.
    std::vector<test::Clock::time_point> ReadStarts() const {
        std::lock_guard lock(lock_);
        return readStarts_;
    }

    const std::string& Name() const override { return inner_->Name(); }
    bool IsOpen() const override { return inner_->IsOpen(); }
    void Close() override { inner_->Close(); }
    platform::SysResult SetLine(const platform::LineSettings& line) override { return inner_->SetLine(line); }
    platform::SysResult SetDtr(bool raised) override { return inner_->SetDtr(raised); }
    platform::SysResult ReadDsr(bool& active) override { return inner_->ReadDsr(active); }
    platform::SysResult DiscardQueued() override { return inner_->DiscardQueued(); }
    // The time is noted before the inner read begins, so a read that fails or finds nothing is
    // counted too. The lock covers only the push and is released before the inner call, so
    // ReadStarts() never has to wait for the port.
    platform::SysResult ReadAvailable(std::span<std::uint8_t> into, std::size_t& count) override {
        {
            std::lock_guard lock(lock_);
            readStarts_.push_back(test::Clock::now());
        }
        return inner_->ReadAvailable(into, count);
    }
    platform::SysResult Write(std::span<const std::uint8_t> bytes, std::size_t& count) override {
        return inner_->Write(bytes, count);
    }
    platform::SysResult Wait(platform::PortEvents interest, platform::PortClock::time_point deadline,
                             platform::PortEvents& happened) override {
        return inner_->Wait(interest, deadline, happened);
    }
    void Wake() override { inner_->Wake(); }

private:
    const PortRef inner_;
    mutable std::mutex lock_;
    std::vector<test::Clock::time_point> readStarts_;
};

// The window's part in small: a transfer thread per opening, started at once,
// answering every received byte b with b + 1.
class PtyLinkTest : public ::testing::Test {
protected:
    // Sets every connector handler before Resume(), so the first open attempt cannot find one
    // missing. No port name is set here: each test first arranges its pseudo-terminal and then
    // names the port itself.
    PtyLinkTest() {
        // Opens the real port and wraps it, keeping a second reference in counting so that a test
        // can ask for the read times later. A failed open returns null with error filled in by
        // OpenSerialPort, and counting keeps its former value.
        connector = std::make_unique<TComConnector>(true, dispatcher, [this](const std::string& name, platform::SysResult& error) -> PortRef {
            auto port = platform::OpenSerialPort(name, error);
            if (!port) return nullptr;
            counting = std::make_shared<ReadCountingPort>(port);
            return counting;
        });
        // Each opening gets its own transfer thread on the port just opened. Its handlers are in
        // place before Resume(), so the first bytes already find OnReceive set.
        connector->OnPortOpened = [this](TComConnector& sender) {
            ++opened;
            unit = std::make_unique<TIOUnit>(true, sender.PortHandle(), dispatcher);
            // The bytes are copied to received before clear() empties the caller's buffer. The
            // cast keeps the sum in one byte: 0x10 is answered with 0x11, and 0xFF would wrap to
            // 0x00.
            unit->OnReceive = [this](TIOUnit& transfer, ByteSequence& buffer) {
                ByteSequence reply;
                for (auto byte : buffer) reply.push_back(static_cast<std::uint8_t>(byte + 1));
                received.insert(received.end(), buffer.begin(), buffer.end());
                buffer.clear();
                transfer.Send(reply);
            };
            unit->OnLineLost = [this](TIOUnit&, const platform::SysResult& reason) { lineLost.push_back(reason); };
            unit->Resume();
        };
        // Time and code are pushed together, so the same index in both lists means the same
        // attempt.
        connector->OnOpenFailed = [this](TComConnector& sender) {
            failures.push_back(test::Clock::now());
            failureCodes.push_back(sender.LastOpenError().Code());
        };
        connector->OnPortClosed = [this](TComConnector&) { ++closed; };
        connector->Resume();
    }

    // The transfer thread goes first, while the connector still exists, and the dispatcher keeps
    // serving during that wait because the thread may be in the middle of a call to the main
    // thread. unit is null when no opening succeeded. OnPortClosed is cleared before the name, so
    // the final close no longer counts in the fixture.
    ~PtyLinkTest() override {
        if (unit) {
            unit->Stop();
            dispatcher.WaitServing(unit->StoppedEvent(), kGenerousMs);
            unit.reset();
        }
        connector->OnPortClosed = nullptr;
        connector->SetPortName("");
        connector->Stop();
        connector->WaitFor();
    }

    bool Serve(const std::function<bool()>& done) { return dispatcher.ServeUntil(done, kGenerousMs); }

    // What the device receives, read while the main thread keeps serving.
    ByteSequence DeviceReads(std::size_t count) {
        ByteSequence got;
        // The reading is done inside the condition so that the dispatcher can run OnReceive
        // between tries; a single blocking read would hold up the very reply it waits for. Each
        // try asks only for what is missing: with one of three bytes in hand it asks for two.
        // After a timeout the short sequence is returned and the caller's comparison fails.
        Serve([&] {
            const auto more = pty.ReadAtDevice(count - got.size(), 5);
            got.insert(got.end(), more.begin(), more.end());
            return got.size() >= count;
        });
        return got;
    }

    // Members are destroyed in reverse order, so unit and connector are gone before the dispatcher
    // they were built with, and the pseudo-terminal goes last.
    test::PtyPair pty;
    platform::EventLoopDispatcher dispatcher;
    std::shared_ptr<ReadCountingPort> counting;
    std::unique_ptr<TComConnector> connector;
    std::unique_ptr<TIOUnit> unit;
    ByteSequence received;
    int opened = 0;
    int closed = 0;
    std::vector<test::Clock::time_point> failures;
    std::vector<int> failureCodes;
    std::vector<platform::SysResult> lineLost;
};

TEST_F(PtyLinkTest, BytesTravelBothWays) {
    connector->SetPortName(pty.SlaveName());
    ASSERT_TRUE(Serve([&] { return opened == 1; }));
    pty.WriteFromDevice({0x10, 0x20, 0x30});
    EXPECT_EQ(DeviceReads(3), (ByteSequence{0x11, 0x21, 0x31}));
    // No further wait is needed: the handler stores the bytes before it sends the reply that
    // DeviceReads() has just seen.
    EXPECT_EQ(received, (ByteSequence{0x10, 0x20, 0x30}));

    // The end of a run: the thread stops, then the port is given up.
    unit->Stop();
    ASSERT_TRUE(dispatcher.WaitServing(unit->StoppedEvent(), kGenerousMs));
    connector->SetPortName("");
    ASSERT_TRUE(Serve([&] { return closed == 1; }));
    EXPECT_EQ(unit->WaitFor(), TIOUnit::kExitStopped);
}

TEST_F(PtyLinkTest, PortHeldByAnotherOpenIsRetriedUntilReleased) {
    platform::SysResult error;
    auto holder = platform::OpenSerialPort(pty.SlaveName(), error);
    ASSERT_TRUE(holder) << error.Text();
    connector->SetPortName(pty.SlaveName());
    // Three failures give two gaps to measure, all while holder keeps the port open.
    ASSERT_TRUE(Serve([&] { return failures.size() == 3; }));
    holder->Close();
    ASSERT_TRUE(Serve([&] { return opened == 1; }));
    // The exact list also shows that no further failure came between the release and the opening.
    EXPECT_EQ(failureCodes, (std::vector<int>{EBUSY, EBUSY, EBUSY}));
    for (std::size_t i = 1; i < failures.size(); ++i) {
        // The times are taken when the handler runs, not when the open fails. If the first call
        // comes 3 ms late and the second on time, the gap looks 3 ms short, which the 5 ms
        // allowance absorbs.
        EXPECT_GE(failures[i] - failures[i - 1], std::chrono::milliseconds(TComConnector::kRetryPeriodMs - 5)) << i;
    }
}

TEST_F(PtyLinkTest, DeviceGoingAwayEndsTheTransferWithTheSystemsReason) {
    connector->SetPortName(pty.SlaveName());
    ASSERT_TRUE(Serve([&] { return opened == 1; }));
    pty.WriteFromDevice({1});
    // The echo proves that the transfer thread is running before the line is cut.
    ASSERT_EQ(DeviceReads(1), (ByteSequence{2}));

    pty.CloseMaster();
    // Taken after the close, so reads begun before the hang-up do not count against the limit of
    // one below.
    const auto hungUp = test::Clock::now();
    ASSERT_TRUE(dispatcher.WaitServing(unit->StoppedEvent(), kGenerousMs));
    EXPECT_EQ(unit->WaitFor(), TIOUnit::kExitLineLost);
    ASSERT_EQ(lineLost.size(), 1u);
    EXPECT_FALSE(lineLost[0].Ok());
    EXPECT_FALSE(lineLost[0].Text().empty());
    // The thread has ended with the one read that found the line dead: it
    // was not read again.
    const auto starts = counting->ReadStarts();
    EXPECT_LE(std::count_if(starts.begin(), starts.end(), [&](auto start) { return start >= hungUp; }), 1);

    connector->SetPortName("");
    ASSERT_TRUE(Serve([&] { return closed == 1; }));
}

}  // namespace
}  // namespace tkr
