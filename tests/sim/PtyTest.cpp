// The simulator on real pseudo-terminals, with the tool's end served by a
// thread: whole updates, fault flags, a paced run against the line-time
// arithmetic, line setup checks, interrupts and a second run.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>

#include "PtyTool.h"
#include "SimSupport.h"
#include "sim/DeviceSimulator.h"
#include "sim/PosixLine.h"

namespace tkr::sim {
namespace {

using namespace std::chrono_literals;
using test::PtyTool;
using test::PtyToolOptions;
using test::ToolFaults;

// Each test gets its own terminal pair, sample and clock. The interrupter is declared before the
// line and the clock because both are given its address and must be destroyed before it.
class PtyRunTest : public ::testing::Test {
protected:
    SimConfig Config() const { return ConfigFor(sample); }
    // Static and given its sample, so a test with a differently shaped image uses the same time
    // limits.
    static SimConfig ConfigFor(const test::Sample& sample) {
        SimConfig config = sample.Config();
        config.ReplyTimeout = 300ms;
        config.Linger = 2000ms;  // ends as soon as the tool lets go
        config.AttachTimeout = 20000ms;
        return config;
    }
    // Builds a new simulator for each run but keeps the fixture's line and clock, so a second call
    // continues on the same terminal. afterRun tells it that a run has already taken place there.
    RunSummary Play(const SimConfig& config, bool afterRun = false) {
        DeviceSimulator simulator(config, line, clock);
        return simulator.Run(afterRun);
    }

    test::Sample sample;
    Interrupter interrupter;
    PtyLine line{&interrupter};
    SteadyClock clock{&interrupter};
};

TEST_F(PtyRunTest, WholeUpdate) {
    PtyTool tool(line.SlavePath(), sample.Image);
    const RunSummary summary = Play(Config());
    // The tool's thread fills the responder, so stop it before looking at what the responder
    // recorded.
    tool.Stop();
    EXPECT_EQ(summary.Result, Outcome::Complete) << summary.Reason;
    EXPECT_EQ(summary.PagesDone, 6u);
    EXPECT_EQ(tool.Responder().Progress.size(), 6u);
    EXPECT_EQ(tool.Responder().EndReason(), "complete");
    EXPECT_EQ(summary.TurnaroundMs.size(), 6u);
    EXPECT_TRUE(summary.LineWarnings.empty()) << summary.LineWarnings.front();
    EXPECT_EQ(tool.Error(), "");
}

// One row changes the device through configure and the tool through toolFaults and toolQuietMs.
// The outcome and a piece of the reason are checked together, since several rows share the same
// outcome.
struct PtyCase {
    const char* name;
    std::function<void(SimConfig&)> configure;
    ToolFaults toolFaults;
    int toolQuietMs;
    Outcome outcome;
    const char* reasonHas;
};

// Adds the parameter through WithParamInterface because the fixture already derives from Test.
// TestWithParam would bring in a second Test base.
class PtyFaultTest : public PtyRunTest, public ::testing::WithParamInterface<PtyCase> {};

TEST_P(PtyFaultTest, EndsAsExpected) {
    SimConfig config = Config();
    GetParam().configure(config);
    PtyToolOptions options;
    options.ClosesAfterQuietMs = GetParam().toolQuietMs;
    PtyTool tool(line.SlavePath(), sample.Image, GetParam().toolFaults, options);
    const RunSummary summary = Play(config);
    tool.Stop();
    EXPECT_EQ(summary.Result, GetParam().outcome) << summary.Reason;
    EXPECT_NE(summary.Reason.find(GetParam().reasonHas), std::string::npos) << summary.Reason;
}

ToolFaults LeavesAt(std::uint16_t page) {
    ToolFaults faults;
    faults.LeaveAtPage = page;
    return faults;
}

// A run that ends through a fault the device was told to make counts as EndedAsAsked, while a tool
// that leaves by itself at page 2 gives NoReply. The first row mixes random faults under a fixed
// seed and still has to complete.
const PtyCase kPtyCases[] = {
    {"NoisySplitDamagedRepeatedSwapped",
     [](SimConfig& c) {
         c.Faults.NoiseRate = 0.5;
         c.Faults.Split = true;
         c.Faults.SplitGap = 25ms;
         c.Faults.DamageRate = 0.2;
         c.Faults.RepeatRate = 0.3;
         c.Faults.SwapRate = 0.3;
         c.Seed = 11;
     },
     {}, 0, Outcome::Complete, "every page arrived correct"},
    {"FailAt", [](SimConfig& c) { c.Faults.FailAt = 3; }, {}, 0, Outcome::EndedAsAsked, "the tool closed the line"},
    {"CloseAt", [](SimConfig& c) { c.Faults.CloseAt = 1; }, {}, 0, Outcome::EndedAsAsked, "as --close-at asked"},
    {"PagePastTheEnd", [](SimConfig& c) { c.Faults.BeyondOffset = 1; }, {}, 0, Outcome::EndedAsAsked,
     "did not answer and closed the line"},
    {"Silent", [](SimConfig& c) { c.Faults.Silent = true; }, {}, 300, Outcome::EndedAsAsked,
     "stayed silent until the tool closed the line"},
    {"ToolLeaves", [](SimConfig&) {}, LeavesAt(2), 0, Outcome::NoReply, "the tool closed the line while page 2"},
};

INSTANTIATE_TEST_SUITE_P(Flags, PtyFaultTest, ::testing::ValuesIn(kPtyCases),
                         [](const auto& test) { return std::string(test.param.name); });

TEST_F(PtyRunTest, PacedRunTakesAboutTheLineTime) {
    SampleShape shape;
    shape.Pages = 4;
    shape.Words = 64;
    const test::Sample larger(shape);
    SimConfig config = ConfigFor(larger);
    config.PageDelay = 5ms;
    PtyTool tool(line.SlavePath(), larger.Image);
    const RunSummary summary = Play(config);
    tool.Stop();
    ASSERT_EQ(summary.Result, Outcome::Complete) << summary.Reason;

    // For each page the device sends two messages of 12 bytes and receives 14 + 2 * 64 = 142,
    // which makes 166, or 664 bytes for four pages.
    const std::uint64_t bytes = 4 * (12 + 14 + 2 * 64 + 12);
    EXPECT_EQ(summary.BytesSent + summary.BytesReceived, bytes);
    // A byte takes 11 bits on the line: one start bit, eight data bits and two stop bits. 664 * 11
    // = 7304 bits at 115200 baud take about 63.4 ms.
    const double lineMs = bytes * 11 * 1000.0 / 115200;  // 63.4 ms
    EXPECT_NEAR(summary.LineMs, lineMs, 0.01);
    // Four pages with a delay of 5 ms each.
    EXPECT_NEAR(summary.PausesMs, 20, 1e-9);
    // Pacing never lets a byte arrive before a cable would deliver it; the
    // rest is the tool's turnaround and the scheduler, bounded generously.
    EXPECT_GE(summary.ElapsedMs, lineMs + 20 - 0.5);
    // The upper bound comes to about 750 ms, wide enough for a busy machine and still tight enough
    // to notice a run that stalls.
    EXPECT_LT(summary.ElapsedMs, 3 * (lineMs + 20) + 500);
    const TurnaroundStats turnaround = SummarizeTurnarounds(summary.TurnaroundMs);
    EXPECT_EQ(turnaround.Count, 4u);
    EXPECT_GE(turnaround.MinMs, 0);
    EXPECT_LE(turnaround.MinMs, turnaround.MedianMs);
    EXPECT_LE(turnaround.P99Ms, turnaround.MaxMs);
    EXPECT_LT(turnaround.MaxMs, 1000);
}

TEST_F(PtyRunTest, NothingIsSentUntilTheToolMakesTheLineRaw) {
    PtyToolOptions options;
    options.SetRaw = false;
    PtyTool tool(line.SlavePath(), sample.Image, {}, options);
    // Makes sure the tool has the line open before the run starts, so the missing traffic is due
    // to the line settings and not to a tool that never came.
    ASSERT_TRUE(tool.WaitOpened(10s)) << tool.Error();
    SimConfig config = Config();
    config.AttachTimeout = 300ms;
    const RunSummary summary = Play(config);
    tool.Stop();
    EXPECT_EQ(summary.Result, Outcome::NoReply);
    EXPECT_NE(summary.Reason.find("within 300 ms"), std::string::npos) << summary.Reason;
    EXPECT_FALSE(summary.Started);
    // Until the line is raw, the terminal could echo or alter the bytes, so the device has to hold
    // back even its first request.
    EXPECT_EQ(summary.BytesSent, 0u);
    EXPECT_TRUE(tool.Responder().Messages.empty());
}

TEST_F(PtyRunTest, WarnsAboutAToolThatSetsTheWrongLine) {
    PtyToolOptions options;
    options.Adjust = [](termios& t) {
        cfsetispeed(&t, B9600);
        cfsetospeed(&t, B9600);
        // Without CSTOPB the line has one stop bit, which is what the 8N1 warning is about.
        t.c_cflag &= ~static_cast<tcflag_t>(CSTOPB);
        t.c_iflag |= IXON;
    };
    PtyTool tool(line.SlavePath(), sample.Image, {}, options);
    const RunSummary summary = Play(Config());
    tool.Stop();
    // Joined into one text so the checks do not depend on the order or the number of warnings.
    std::string all;
    for (const auto& warning : summary.LineWarnings) all += warning + "\n";
    EXPECT_NE(all.find("9600 baud"), std::string::npos) << all;
    EXPECT_NE(all.find("8N1"), std::string::npos) << all;
    EXPECT_NE(all.find("XON/XOFF"), std::string::npos) << all;
}

TEST_F(PtyRunTest, InterruptEndsTheRunWithASummary) {
    PtyToolOptions options;
    // Runs on the tool's side while Play is still busy in the test's thread, so the interrupt
    // arrives in the middle of an update. Two requests of a six-page sample are enough to be under
    // way but not finished.
    options.AfterEachRead = [this](const test::ToolResponder& responder) {
        if (responder.Requests.size() >= 2) interrupter.Trigger();
    };
    PtyTool tool(line.SlavePath(), sample.Image, {}, options);
    const RunSummary summary = Play(Config());
    tool.Stop();
    EXPECT_EQ(summary.Result, Outcome::Interrupted) << summary.Reason;
    EXPECT_TRUE(summary.Started);
    EXPECT_LT(summary.PagesDone, 6u);
    EXPECT_GE(summary.Requests, 2u);
}

TEST_F(PtyRunTest, SecondRunWaitsForTheLineToBeOpenedAgain) {
    {
        // The scope destroys the first tool and thereby lets go of the line, which the next run
        // has to notice.
        PtyTool first(line.SlavePath(), sample.Image);
        ASSERT_EQ(Play(Config()).Result, Outcome::Complete);
    }
    // The first tool has let go; a run after it needs a new one.
    SimConfig config = Config();
    config.AttachTimeout = 200ms;
    // With no new tool, the run must end at its attach timeout instead of taking the earlier
    // opening for a fresh one.
    EXPECT_EQ(Play(config, true).Result, Outcome::NoReply);

    PtyTool second(line.SlavePath(), sample.Image);
    // Config() is called again to get the long attach timeout back, since the 200 ms above may be
    // too short for the new tool's thread to start.
    const RunSummary summary = Play(Config(), true);
    second.Stop();
    EXPECT_EQ(summary.Result, Outcome::Complete) << summary.Reason;
    EXPECT_EQ(second.Responder().Progress.size(), 6u);
}

TEST(TtyLineTest, RunsOnAGivenSerialDevice) {
    const test::Sample sample;
    // A pty pair stands in for a cable: the device opens the slave as its
    // serial port, the tool's end serves the master.
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(master, 0);
    // Access to the slave has to be granted and unlocked before TtyLine can open it below.
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    // ptsname returns a buffer that a later call may overwrite, so the name is copied at once.
    const std::string slave = ptsname(master);

    Interrupter interrupter;
    SimConfig config = sample.Config();
    TtyLine line(slave, config.Line, &interrupter);
    SteadyClock clock(&interrupter);
    PtyToolOptions options;
    options.SetRaw = false;  // a master has no line settings of its own
    PtyTool tool(master, sample.Image, {}, options);
    config.Linger = 0ms;
    DeviceSimulator simulator(config, line, clock);
    const RunSummary summary = simulator.Run();
    // Without a linger the device may end before the tool has read the last
    // progress message.
    EXPECT_TRUE(tool.WaitDone(std::chrono::seconds(10)));
    tool.Stop();
    EXPECT_EQ(summary.Result, Outcome::Complete) << summary.Reason;
    EXPECT_EQ(tool.Responder().Progress.size(), 6u);
}

}  // namespace
}  // namespace tkr::sim
