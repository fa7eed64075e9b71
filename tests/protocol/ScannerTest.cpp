// The receive scanner: resync, partial messages, damaged messages, failures.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "RunFakes.h"

namespace tkr {
namespace {

using test::FailureReport;
using test::ProgressReport;
using test::RunRig;
using test::Stream;
using test::operator+;
using test::WithCode;

// Progress reports stand for any message: the positions they set show which
// were handled, and in what order. The page count of 100 keeps the run going.
ByteSequence P(int page) { return Stream({ProgressReport(page)}); }
ByteSequence Noise(std::size_t count) { return ByteSequence(count, 0xA5); }
ByteSequence Head(const ByteSequence& bytes, std::size_t count) { return ByteSequence(bytes.begin(), bytes.begin() + count); }
ByteSequence Tail(const ByteSequence& bytes, std::size_t count) { return ByteSequence(bytes.end() - count, bytes.end()); }

struct ScanCase {
    const char* name;
    std::vector<ByteSequence> reads;
    int handled;             // messages handed to the handler
    std::vector<int> positions;
    ByteSequence left;
    std::vector<std::string> traced;  // what the trace is told, in order
};

// Writes down what the scanner tells a trace, and the received bytes it
// has thrown away or handed on, in that order.
struct TraceLog final : TFrameTrace {
    std::vector<std::string> seen;
    ByteSequence consumed;

    void Received(const std::uint8_t* bytes, std::size_t size) override {
        seen.push_back("frame " + std::to_string(size));
        consumed.insert(consumed.end(), bytes, bytes + size);
    }
    void Discarded(const std::uint8_t* bytes, std::size_t size) override {
        seen.push_back("noise " + std::to_string(size));
        consumed.insert(consumed.end(), bytes, bytes + size);
    }
    void DamagedFrame(const std::uint8_t* bytes12) override {
        seen.push_back("damaged");
        consumed.push_back(bytes12[0]);
    }
    void Sent(const ByteSequence&) override { seen.push_back("sent"); }
    void Unfinished(const std::uint8_t* bytes, std::size_t size) override {
        seen.push_back("left " + std::to_string(size));
        consumed.insert(consumed.end(), bytes, bytes + size);
    }
};

// The first three bytes of a report, then a whole report: the twelve bytes
// from the first 0x55 fail their checksum, and the scan resumes at the 0x55
// inside them.
const ByteSequence kDamagedThenGood = Head(P(5), 3) + P(6);

// A whole report with its checksum spoilt: every byte after the sync is
// then scanned again and thrown away as noise.
ByteSequence Damaged(int page) {
    ByteSequence bytes = P(page);
    bytes[10] ^= 0xFF;
    return bytes;
}

const ScanCase kScans[] = {
    {"ElevenBytesWaitUntouched", {Noise(2) + Head(P(5), 9)}, 0, {}, Noise(2) + Head(P(5), 9), {}},
    {"TwentyNoiseBytesAreDropped", {Noise(20)}, 0, {}, {}, {"noise 20"}},
    {"NoiseBeforeMessageIsDropped", {Noise(3) + P(5)}, 1, {5}, {}, {"noise 3", "frame 12"}},
    {"SevenThenFiveBytes", {Head(P(5), 7), Tail(P(5), 5)}, 1, {5}, {}, {"frame 12"}},
    {"DamagedMessageResyncsOnInnerSync", {kDamagedThenGood}, 1, {6}, {}, {"damaged", "noise 2", "frame 12"}},
    {"DamagedWholeMessageThenNoiseThenGood", {Damaged(4) + Noise(2) + P(6)}, 1, {6}, {},
     {"damaged", "noise 13", "frame 12"}},
    {"TwoMessagesInOneRead", {P(5) + P(6)}, 2, {5, 6}, {}, {"frame 12", "frame 12"}},
    {"UnknownCodeIsPassedOnAndRemoved", {Stream({WithCode(9)}) + P(7)}, 2, {7}, {}, {"frame 12", "frame 12"}},
    {"PartialMessageAfterWholeOneWaits", {P(5) + Head(P(6), 4)}, 1, {5}, Head(P(6), 4), {"frame 12"}},
};

class Scanner : public ::testing::TestWithParam<ScanCase> {};

TEST_P(Scanner, CutsMessagesOutOfTheReads) {
    const ScanCase& c = GetParam();
    RunRig rig;
    TraceLog trace;
    rig.Run.SetFrameTrace(&trace);
    ByteSequence rx, received;
    for (const ByteSequence& read : c.reads) {
        rx.insert(rx.end(), read.begin(), read.end());
        received.insert(received.end(), read.begin(), read.end());
        rig.Run.ScanReceivedFrames(&rig, rx);
    }
    EXPECT_EQ(rig.Window.EventsProcessed, c.handled);
    EXPECT_EQ(rig.Window.Positions, c.positions);
    EXPECT_EQ(rx, c.left);
    EXPECT_TRUE(rig.Window.Infos.empty());
    // Every byte that left the buffer reached the trace once, in the order received.
    EXPECT_EQ(trace.seen, c.traced);
    EXPECT_EQ(trace.consumed + rx, received);
}

INSTANTIATE_TEST_SUITE_P(Cases, Scanner, ::testing::ValuesIn(kScans),
                         [](const auto& test) { return std::string(test.param.name); });

// When the run ends, what no scan will see any more still reaches the
// trace, once: every received byte is on some line.
struct LeftoverCase {
    const char* name;
    ByteSequence read;
    bool stopAfter;  // the engineer's Stop, a silent device, a lost line
    std::vector<std::string> traced;
};

const LeftoverCase kLeftovers[] = {
    {"PartOfAFrameThenStop", P(5) + Head(P(6), 7), true, {"frame 12", "left 7"}},
    {"NoiseShorterThanAFrameThenStop", Noise(5), true, {"left 5"}},
    {"NothingLeftNothingWritten", P(5), true, {"frame 12"}},
    {"BehindTheFailureThatEndedTheRun", Stream({FailureReport()}) + P(5) + Head(P(6), 3), false,
     {"frame 12", "left 15"}},
    {"BehindTheLastPagesProgress", P(99) + Head(P(6), 4), false, {"frame 12", "left 4"}},
};

class Leftover : public ::testing::TestWithParam<LeftoverCase> {};

TEST_P(Leftover, ReachesTheTraceWhenTheRunEnds) {
    const LeftoverCase& c = GetParam();
    RunRig rig;
    test::OpenRun(rig, 100);
    TraceLog trace;
    rig.Run.SetFrameTrace(&trace);
    ByteSequence rx = c.read;
    rig.Run.ScanReceivedFrames(rig.Run.Transfer(), rx);
    if (c.stopAfter) rig.Run.ExecuteStop();
    // A second Stop finds nothing more to write.
    rig.Run.ExecuteStop();

    EXPECT_EQ(trace.seen, c.traced);
    EXPECT_EQ(trace.consumed, c.read);
}

INSTANTIATE_TEST_SUITE_P(Cases, Leftover, ::testing::ValuesIn(kLeftovers),
                         [](const auto& test) { return std::string(test.param.name); });

TEST(Scanner, DamagedCasesReallyFailTheirChecksum) {
    ASSERT_FALSE(DeviceMessageChecksumOk(kDamagedThenGood.data()));
    ASSERT_FALSE(DeviceMessageChecksumOk(Damaged(4).data()));
}

TEST(Scanner, NullSenderLeavesEverything) {
    RunRig rig;
    ByteSequence rx = Noise(3) + P(5);
    const ByteSequence before = rx;
    rig.Run.ScanReceivedFrames(nullptr, rx);
    EXPECT_EQ(rx, before);
    EXPECT_EQ(rig.Window.EventsProcessed, 0);
}

// A failure ends the scan: shown once, Stop executed once by the scanner
// (after the handler's own Stop for a device failure), the failed message
// and everything behind it left in the buffer.
TEST(Scanner, FailureIsShownAndStopsTheRunOnce) {
    RunRig rig;
    test::OpenRun(rig, 100);
    ByteSequence rx = Noise(2) + Stream({FailureReport()}) + P(5);
    const ByteSequence kept = Tail(rx, 24);

    rig.Run.ScanReceivedFrames(rig.Run.Transfer(), rx);

    EXPECT_EQ(rx, kept);
    EXPECT_TRUE(rig.Window.Positions.empty());
    EXPECT_EQ(rig.Window.Infos, (std::vector<std::string>{kIncompleteRunText, kDeviceFailureText, kIncompleteRunText}));
    EXPECT_EQ(rig.LastTransfer().Stops, 2);
    EXPECT_EQ(rig.Supervisor.Names, (std::vector<std::string>{"COM7", "", ""}));
    EXPECT_FALSE(rig.Window.StopOnButton);
}

// A front end reports the failure that ended the run, not a later one.
TEST(Scanner, OutcomeKeepsTheFirstFailure) {
    RunRig rig;
    test::OpenRun(rig, 3);
    rig.Window.Answers = {false};
    ByteSequence first = Stream({test::WrongHardware(test::Request(0))});
    rig.Run.ScanReceivedFrames(rig.Run.Transfer(), first);
    ByteSequence late = Stream({test::Request(9)});
    rig.Run.ScanReceivedFrames(rig.Run.Transfer(), late);

    EXPECT_EQ(rig.Window.Infos.size(), 4u);
    EXPECT_EQ(rig.Run.Outcome().FailureText, std::string(kHardwareFailure));
}

// Only the engineer's failures are caught; anything else is a fault and
// goes on to the front end's error handling.
TEST(Scanner, OtherExceptionsPassThrough) {
    struct ThrowingWindow : test::FakeWindow {
        using FakeWindow::FakeWindow;
        void ProcessPendingEvents() override { throw std::logic_error("fault"); }
    };
    test::CallLog log;
    ThrowingWindow window(log);
    test::FakeTransferFactory transfers(log);
    TUpdateRun run(window, transfers, nullptr);
    ByteSequence rx = P(5);
    EXPECT_THROW(run.ScanReceivedFrames(&run, rx), std::logic_error);
    EXPECT_TRUE(window.Infos.empty());
}

}  // namespace
}  // namespace tkr
