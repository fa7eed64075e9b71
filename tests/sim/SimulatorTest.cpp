// Whole update runs against the tool's codec in the same thread, on virtual
// time: each fault flag of the device, each way a tool can get a reply
// wrong, and the line-time arithmetic of a paced run.

#include <gtest/gtest.h>

#include <functional>

#include "FakeToolLine.h"
#include "SimSupport.h"
#include "ToolResponder.h"
#include "sim/DeviceSimulator.h"
#include "sim/SimError.h"

namespace tkr::sim {
namespace {

using namespace std::chrono_literals;
using test::FakeClock;
using test::FakeToolLine;
using test::ToolFaults;
using test::ToolResponder;

// Both constants mirror Sample::SmallShape(), six pages of five words, and must change together
// with it. A reply is then 14 + 2 * 5 = 24 bytes, the figure quoted in the short-reply cases.
constexpr std::size_t kPages = 6;
constexpr std::size_t kReplySize = kPageReplyOverhead + 2 * 5;

// What is left of a run once its clock, line and simulator are gone. The responder is kept so that
// a test can compare what the tool saw with what the device claims in its summary.
struct Played {
    RunSummary Summary;
    ToolResponder Tool;
    bool LineClosed = false;
    std::vector<std::string> Notes;
};

Played Play(const test::Sample& sample, const SimConfig& config, ToolFaults toolFaults = {},
         const std::function<void(FakeToolLine&)>& setUp = {}) {
    // The responder is built inside the result, and the line works on that very object, so its
    // records are there when the run is over.
    Played run{{}, ToolResponder(sample.Image, toolFaults), false, {}};
    FakeClock clock;
    FakeToolLine line(clock, run.Tool);
    // Changes to the line have to be made before the simulator starts, since Run() plays the whole
    // update in one call.
    if (setUp) setUp(line);
    SimEvents events;
    // The callback refers to the local result, which is fine because it is used only while the
    // simulator lives in this function.
    events.Note = [&run](const std::string& text) { run.Notes.push_back(text); };
    DeviceSimulator simulator(config, line, clock, events);
    run.Summary = simulator.Run();
    // The line is destroyed on return, so its state is copied out first.
    run.LineClosed = line.Closed;
    return run;
}

// A request word holds the page number in its low 12 bits and flags in the top four: 0x3001 is
// page 1 with flags 3.
std::vector<std::uint16_t> PageNumbers(const std::vector<std::uint16_t>& words) {
    std::vector<std::uint16_t> pages;
    for (auto word : words) pages.push_back(word & 0x0FFF);
    return pages;
}

// The pages of an undisturbed run in order: Count(3) is 0, 1, 2.
std::vector<std::uint16_t> Count(std::uint16_t n) {
    std::vector<std::uint16_t> pages(n);
    for (std::uint16_t i = 0; i < n; ++i) pages[i] = i;
    return pages;
}

// ---- the device's fault flags, against a tool that does everything right ----

struct DeviceCase {
    const char* name;
    std::function<void(SimConfig&)> configure;
    Outcome outcome;
    std::function<void(const Played&)> check;
};

class DeviceFaultTest : public ::testing::TestWithParam<DeviceCase> {};

TEST_P(DeviceFaultTest, RunEndsAsTheFlagsAsk) {
    const test::Sample sample;
    SimConfig config = sample.Config();
    GetParam().configure(config);
    // The stop is 30 s of virtual time, so it costs no real waiting. Runs that finish earlier are
    // not affected by it.
    const Played run = Play(sample, config, {}, [](FakeToolLine& line) {
        line.ToolStopsAt = FakeClock::Start() + 30s;  // for a device that never speaks
    });
    EXPECT_EQ(run.Summary.Result, GetParam().outcome) << run.Summary.Reason;
    // The tool is faultless in these cases, so a bad frame here would mean that the simulator
    // misjudged a good reply or spoiled its own bookkeeping.
    EXPECT_EQ(run.Summary.BadFrames, 0u) << run.Summary.FirstBadFrame;
    GetParam().check(run);
}

const DeviceCase kDeviceCases[] = {
    {"Clean", [](SimConfig&) {}, Outcome::Complete,
     [](const Played& run) {
         EXPECT_EQ(run.Summary.PagesDone, kPages);
         EXPECT_EQ(run.Summary.Requests, kPages);
         EXPECT_EQ(run.Summary.Retries, 0u);
         EXPECT_EQ(PageNumbers(run.Tool.Requests), Count(kPages));
         EXPECT_EQ(run.Tool.Progress, Count(kPages));
         EXPECT_EQ(run.Tool.EndReason(), "complete");
         // The device sends two 12-byte messages for each page, the request and the progress: 6 *
         // 2 * 12 = 144 bytes. The replies come to 6 * 24 = 144 as well.
         EXPECT_EQ(run.Summary.BytesSent, kPages * 2 * kDeviceMessageSize);
         EXPECT_EQ(run.Summary.BytesReceived, kPages * kReplySize);
         EXPECT_EQ(run.Summary.TurnaroundMs.size(), kPages);
         // The flags of successive requests differ, so an echo is really checked.
         EXPECT_NE(run.Tool.Requests[1] >> 12, run.Tool.Requests[2] >> 12);
     }},
    {"Noise", [](SimConfig& c) { c.Faults.NoiseRate = 1; }, Outcome::Complete,
     [](const Played& run) {
         // At rate 1 each of the 12 messages brings at least one noise byte. Noise is counted in
         // BytesSent too, and it must not cost a retry.
         EXPECT_GE(run.Summary.NoiseBytes, 2 * kPages);
         EXPECT_EQ(run.Summary.BytesSent, kPages * 2 * kDeviceMessageSize + run.Summary.NoiseBytes);
         EXPECT_EQ(run.Summary.Retries, 0u);
     }},
    {"Split", [](SimConfig& c) { c.Faults.Split = true; }, Outcome::Complete,
     [](const Played& run) {
         // At least one 30 ms gap in each of the 12 frames.
         EXPECT_GE(run.Summary.PausesMs, 2 * kPages * 30.0);
         // The pauses are part of the elapsed time, so the run can never be shorter than their
         // sum.
         EXPECT_GE(run.Summary.ElapsedMs, run.Summary.PausesMs);
     }},
    {"DamagedChecksums", [](SimConfig& c) { c.Faults.DamageRate = 0.5; }, Outcome::Complete,
     [](const Played& run) {
         // Without at least one damaged request the comparison below would hold as 0 == 0 and
         // prove nothing.
         EXPECT_GT(run.Summary.DamagedRequests, 0u);
         // A damaged request goes unanswered, times out and is asked again.
         EXPECT_EQ(run.Summary.Retries, run.Summary.DamagedRequests);
         // The tool records only requests it could accept, so the damaged ones are missing here
         // and six remain.
         EXPECT_EQ(run.Tool.Requests.size(), kPages);
     }},
    {"RepeatedRequests", [](SimConfig& c) { c.Faults.RepeatRate = 1; }, Outcome::Complete,
     [](const Played& run) {
         EXPECT_EQ(run.Summary.RepeatedRequests, kPages);
         // Every request reaches the tool twice and is answered twice. The second answer counts as
         // a duplicate, not as a bad frame.
         EXPECT_EQ(run.Tool.Requests.size(), 2 * kPages);
         EXPECT_EQ(run.Summary.DuplicateReplies, kPages);
     }},
    {"OutOfOrder", [](SimConfig& c) { c.Faults.SwapRate = 1; }, Outcome::Complete,
     [](const Played& run) {
         // Pages are asked in swapped pairs, yet progress reports how far the run has come and not
         // which page was just written.
         EXPECT_EQ(PageNumbers(run.Tool.Requests), (std::vector<std::uint16_t>{1, 0, 3, 2, 5, 4}));
         EXPECT_EQ(run.Tool.Progress, Count(kPages));  // progress still counts up to the last page
     }},
    {"FailAt", [](SimConfig& c) { c.Faults.FailAt = 2; }, Outcome::EndedAsAsked,
     [](const Played& run) {
         // Pages 0 and 1 are finished, then the failure message goes out in place of page 2. The
         // device waits for the tool to close the line, and the reason has to say so.
         EXPECT_EQ(run.Summary.PagesDone, 2u);
         EXPECT_EQ(run.Tool.Messages.back().Code, MessageCode::DeviceFailure);
         EXPECT_EQ(run.Tool.EndReason(), "device failure");
         EXPECT_NE(run.Summary.Reason.find("the tool closed the line"), std::string::npos);
     }},
    {"CloseAt", [](SimConfig& c) { c.Faults.CloseAt = 3; }, Outcome::EndedAsAsked,
     [](const Played& run) {
         // Here the device closes the line itself: page 3 has been asked for but is never
         // finished, so three pages are done.
         EXPECT_TRUE(run.LineClosed);
         EXPECT_EQ(run.Summary.PagesDone, 3u);
         EXPECT_EQ(PageNumbers(run.Tool.Requests).back(), 3);
     }},
    {"PageCountIsAnsweredEmpty", [](SimConfig& c) { c.Faults.BeyondOffset = 0; }, Outcome::Complete,
     [](const Played& run) {
         // Offset 0 asks for page 6, the page count itself, just before the last page. The tool's
         // empty answer does not count as a page done.
         EXPECT_EQ(PageNumbers(run.Tool.Requests), (std::vector<std::uint16_t>{0, 1, 2, 3, 4, 6, 5}));
         EXPECT_EQ(run.Summary.PagesDone, kPages);
     }},
    {"PagePastTheEndIsRefused", [](SimConfig& c) { c.Faults.BeyondOffset = 1; }, Outcome::EndedAsAsked,
     [](const Played& run) {
         // Offset 1 asks for page 7, which makes the tool end the run. Page 5 would have been
         // next, so only five pages are done.
         EXPECT_EQ(PageNumbers(run.Tool.Requests).back(), 7);
         EXPECT_EQ(run.Summary.PagesDone, kPages - 1);
         EXPECT_EQ(run.Tool.EndReason(), "page past the end refused");
     }},
    {"Silent", [](SimConfig& c) { c.Faults.Silent = true; }, Outcome::EndedAsAsked,
     [](const Played& run) {
         EXPECT_EQ(run.Summary.BytesSent, 0u);
         EXPECT_TRUE(run.Tool.Messages.empty());
         // Nothing is ever sent, so the run lasts until the line's 30 s stop set up by the test.
         EXPECT_NEAR(run.Summary.ElapsedMs, 30000, 1);
     }},
    // Devices that lie about what they wrote, then wait for the tool to go.
    {"ProgressPastTheEnd", [](SimConfig& c) { c.Faults.ProgressPast = 4095; }, Outcome::EndedAsAsked,
     [](const Played& run) {
         // 4095 is the largest page number that 12 bits can hold. The tool asks for nothing after
         // that report, while the summary still counts the one page really done.
         EXPECT_EQ(PageNumbers(run.Tool.Requests), Count(1));
         EXPECT_EQ(run.Tool.Progress, (std::vector<std::uint16_t>{4095}));
         EXPECT_EQ(run.Summary.PagesDone, 1u);
     }},
    {"LastPageReportedAfterTwoPages", [](SimConfig& c) { c.Faults.LastProgressAfter = 2; }, Outcome::EndedAsAsked,
     [](const Played& run) {
         EXPECT_EQ(PageNumbers(run.Tool.Requests), Count(2));
         // The first report is honest, the second already names the last page, 5, after only two
         // pages.
         EXPECT_EQ(run.Tool.Progress, (std::vector<std::uint16_t>{0, kPages - 1}));
         EXPECT_EQ(run.Summary.PagesDone, 2u);
     }},
    {"LoadingModeSkipsTheVersions",
     [](SimConfig& c) {
         c.Loading = true;
         c.Hardware.Revision = 99;
         c.Software = 0x0001;
     },
     Outcome::Complete,
     [](const Played& run) {
         // In RefusesTheVersions a revision of 8 makes the tool leave; here 99 gets through,
         // because the messages carry the loading-mode marker in place of the hardware major.
         EXPECT_EQ(run.Tool.Messages.front().HardwareVersionMajor, kLoadingModeMajor);
         EXPECT_EQ(run.Summary.PagesDone, kPages);
     }},
    {"EverythingAtOnce",
     [](SimConfig& c) {
         c.Faults.NoiseRate = 0.5;
         c.Faults.Split = true;
         c.Faults.DamageRate = 0.3;
         c.Faults.RepeatRate = 0.5;
         c.Faults.SwapRate = 0.5;
         // A fixed seed makes the mix repeatable. The check below looks only at progress, since
         // the other counts depend on how the faults happen to fall.
         c.Seed = 7;
     },
     Outcome::Complete, [](const Played& run) { EXPECT_EQ(run.Tool.Progress, Count(kPages)); }},
};

// The case name becomes part of the test name, so it must be unique in its table and made of
// letters and digits only.
INSTANTIATE_TEST_SUITE_P(Flags, DeviceFaultTest, ::testing::ValuesIn(kDeviceCases),
                         [](const auto& test) { return std::string(test.param.name); });

TEST(DeviceFaultTest, SameSeedMisbehavesTheSameWay) {
    const test::Sample sample;
    SimConfig config = sample.Config();
    config.Faults.NoiseRate = 0.5;
    config.Faults.DamageRate = 0.3;
    config.Faults.SwapRate = 0.5;
    config.Seed = 99;
    const Played first = Play(sample, config);
    const Played second = Play(sample, config);
    // The whole request words are compared, flags included, not just the page numbers.
    EXPECT_EQ(first.Tool.Requests, second.Tool.Requests);
    EXPECT_EQ(first.Summary.NoiseBytes, second.Summary.NoiseBytes);
    // A generator that ignored the seed would pass the two comparisons above, so a different seed
    // must give a different run.
    config.Seed = 100;
    EXPECT_NE(Play(sample, config).Tool.Requests, first.Tool.Requests);
}

// A crate on one line: each run is the next device, with its own versions,
// and the last ones stand for the rest.
TEST(DeviceCrateTest, EachRunPlaysTheNextDeviceWithItsVersions) {
    const test::Sample sample;
    SimConfig config = sample.Config();
    // The lists differ in length on purpose. In the third run the hardware list has run out and
    // repeats 2.300.8 while the software still moves on; in the fourth both repeat their last
    // entry.
    config.HardwareByDevice = {{2, 300, 7}, {2, 300, 8}};
    config.SoftwareByDevice = {0x1A2B, 0x1A2C, 0x0001};
    ToolResponder tool(sample.Image, {});
    FakeClock clock;
    FakeToolLine line(clock, tool);
    // One simulator serves all four runs, as it is the one that keeps count of which device comes
    // next.
    DeviceSimulator simulator(config, line, clock);

    std::vector<std::string> seen;
    for (int run = 0; run < 4; ++run) {
        // The argument is false for the first run and true for each one after it.
        const RunSummary summary = simulator.Run(run > 0);
        seen.push_back(HardwareText(summary.Hardware) + " " + SoftwareText(summary.Software));
        // Only the first run has to complete; the later ones are checked just for the versions
        // they report.
        if (run == 0) {
            EXPECT_EQ(summary.Result, Outcome::Complete) << summary.Reason;
        }
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"2.300.7 1.10.2.11", "2.300.8 1.10.2.12", "2.300.8 0.0.0.1",
                                              "2.300.8 0.0.0.1"}));
    // The first request on the line names the first device.
    ASSERT_GE(line.Written.size(), kDeviceMessageSize);
    // Written starts with the first run's first message. The size check above makes sure that a
    // whole message is there to decode.
    EXPECT_EQ(DecodeDeviceMessage(line.Written.data()).HardwareVersionRevision, 7);
}

// ---- a tool that gets things wrong ----

struct ToolCase {
    const char* name;
    ToolFaults faults;
    std::function<void(SimConfig&)> configure;
    Outcome outcome;
    const char* reasonHas;  // in the first bad frame, or else in the reason
};

class ToolFaultTest : public ::testing::TestWithParam<ToolCase> {};

TEST_P(ToolFaultTest, SimulatorSaysWhatWentWrong) {
    const test::Sample sample;
    SimConfig config = sample.Config();
    // Many cases leave configure empty, and calling an empty std::function would throw.
    if (GetParam().configure) GetParam().configure(config);
    const Played run = Play(sample, config, GetParam().faults);
    EXPECT_EQ(run.Summary.Result, GetParam().outcome) << run.Summary.Reason;
    // The first bad frame is the more exact finding, so it is preferred. Runs that saw none, such
    // as a tool that never answers, are judged by their closing reason.
    const std::string& said = run.Summary.FirstBadFrame.empty() ? run.Summary.Reason : run.Summary.FirstBadFrame;
    EXPECT_NE(said.find(GetParam().reasonHas), std::string::npos) << said;
}

// Lets a table entry set a single fault by name inside its initializer and leave the others at
// their defaults.
ToolFaults With(std::function<void(ToolFaults&)> change) {
    ToolFaults faults;
    change(faults);
    return faults;
}

// Some tool faults show only if the device provokes them, so those entries also set a device flag:
// an answer past the end needs such a page to be asked for, and an answer to a damaged request
// needs damaged requests. In ShortReply, 22 bytes of 24 is exactly one word missing. NeverAnswers
// gives up after six requests for the same page.
const ToolCase kToolCases[] = {
    {"FlagsNotEchoed", With([](auto& f) { f.ClearFlags = true; }), {}, Outcome::BadReply, "flags not echoed"},
    {"BadChecksum", With([](auto& f) { f.BadChecksumOnPage = 2; }), {}, Outcome::BadReply, "page 2: reply checksum mismatch"},
    {"WrongContent", With([](auto& f) { f.WrongWordOnPage = 1; }), {}, Outcome::BadReply, "page 1: word 0 is"},
    {"ShortReply", With([](auto& f) { f.ShortReplyOnPage = 3; }), {}, Outcome::BadReply,
     "page 3: incomplete reply, 22 bytes of 24"},
    {"NeverAnswers", With([](auto& f) { f.IgnorePage = 2; }), {}, Outcome::NoReply,
     "page 2: no reply within 200 ms, 6 requests sent"},
    {"LeavesMidRun", With([](auto& f) { f.LeaveAtPage = 2; }), {}, Outcome::NoReply,
     "the tool closed the line while page 2 was asked"},
    {"AnswersPastTheEnd", With([](auto& f) { f.AnswerPastTheEnd = true; }),
     [](SimConfig& c) { c.Faults.BeyondOffset = 1; }, Outcome::BadReply, "instead of refusing it"},
    {"AnswersDamagedRequests", With([](auto& f) { f.AnswerDamaged = true; }),
     [](SimConfig& c) { c.Faults.DamageRate = 0.5; }, Outcome::BadReply, "a reply nobody asked for"},
    {"RefusesTheVersions", {}, [](SimConfig& c) { c.Hardware.Revision = 8; }, Outcome::NoReply,
     "closed the line while page 0"},
    {"WithoutFileContentIsNotChecked", With([](auto& f) { f.WrongWordOnPage = 1; }),
     [](SimConfig& c) {
         // Without the file there is nothing to compare words with, so the wrong word passes. The
         // page count must then be given by hand, as it can no longer be taken from the file.
         c.Expected.reset();
         c.PageCount = kPages;
     },
     Outcome::Complete, "every page arrived correct"},
    {"WithoutFileSizeIsLearnedAndHeld", With([](auto& f) { f.ShortReplyOnPage = 3; }),
     [](SimConfig& c) {
         // With no file the reply size is not known beforehand. It is learned from the earlier
         // pages, and page 3 is then held to those 24 bytes.
         c.Expected.reset();
         c.PageCount = kPages;
     },
     Outcome::BadReply, "page 3: incomplete reply, 22 bytes of 24"},
};

INSTANTIATE_TEST_SUITE_P(Tools, ToolFaultTest, ::testing::ValuesIn(kToolCases),
                         [](const auto& test) { return std::string(test.param.name); });

TEST(ToolTimingTest, LateRepliesAreRetriedAndCountedOnce) {
    const test::Sample sample;
    // A reply takes 300 ms against a timeout of 200 ms, so each page is asked again at 200 ms and
    // answered at 300 ms.
    const Played run = Play(sample, sample.Config(), {}, [](FakeToolLine& line) { line.ReplyDelay = 300ms; });
    EXPECT_EQ(run.Summary.Result, Outcome::Complete) << run.Summary.Reason;
    EXPECT_EQ(run.Summary.Retries, kPages);  // each page times out once at 200 ms
    EXPECT_EQ(run.Summary.BadFrames, 0u);
    const TurnaroundStats turnaround = SummarizeTurnarounds(run.Summary.TurnaroundMs);
    // Turnaround counts from the first request. Measured from the retry it would be only 300 - 200
    // = 100 ms.
    EXPECT_NEAR(turnaround.MinMs, 300, 1);
}

TEST(ToolTimingTest, StrayBytesAreCountedButDoNotSpoilTheRun) {
    const test::Sample sample;
    const Played run = Play(sample, sample.Config(), With([](auto& f) { f.SendGarbage = true; }));
    EXPECT_EQ(run.Summary.Result, Outcome::Complete) << run.Summary.Reason;
    // The tool adds three bytes of garbage per page, 18 in all, which are counted without making
    // the run fail.
    EXPECT_EQ(run.Summary.StrayBytes, 3 * kPages);
}

TEST(ToolTimingTest, AnswerAfterARetrySucceeds) {
    const test::Sample sample;
    const Played run = Play(sample, sample.Config(), With([](auto& f) { f.IgnoreFirstRequestOfPage = 4; }));
    EXPECT_EQ(run.Summary.Result, Outcome::Complete) << run.Summary.Reason;
    EXPECT_EQ(run.Summary.Retries, 1u);
    // One page is asked twice, so there are seven requests for six pages.
    EXPECT_EQ(run.Summary.Requests, kPages + 1);
}

// ---- the line's arithmetic ----

TEST(LineTimeTest, PacedRunTakesExactlyTheLineTime) {
    SampleShape shape;
    shape.Pages = 4;
    shape.Words = 64;
    const test::Sample sample(shape);
    // The first round shows the bare line time; the second must add exactly one delay per page and
    // nothing else.
    for (const auto pageDelay : {0ms, 25ms}) {
        SimConfig config = sample.Config();
        config.PageDelay = pageDelay;
        const Played run = Play(sample, config);
        ASSERT_EQ(run.Summary.Result, Outcome::Complete) << run.Summary.Reason;
        // A tool that answers at once: nothing but bytes on the line and flash writes.
        const std::uint64_t bytes = 4 * (12 + 14 + 2 * 64 + 12);
        EXPECT_EQ(run.Summary.BytesSent + run.Summary.BytesReceived, bytes);
        // Each page moves 12 + 142 + 12 = 166 bytes, so four pages are 664 bytes or 7304 bits,
        // about 63.40 ms. With the 25 ms delay the run takes about 163.40 ms.
        const double lineMs = bytes * 11 * 1000.0 / 115200;
        EXPECT_NEAR(run.Summary.LineMs, lineMs, 0.001);
        EXPECT_NEAR(run.Summary.PausesMs, 4 * pageDelay.count(), 1e-9);
        EXPECT_NEAR(run.Summary.ElapsedMs, lineMs + 4 * pageDelay.count(), 0.01);
        // Turnaround leaves out the time the bytes spend on the line, so a tool that answers at
        // once scores zero.
        EXPECT_NEAR(SummarizeTurnarounds(run.Summary.TurnaroundMs).MaxMs, 0, 1e-9);
    }
}

TEST(LineTimeTest, RepliesAreTimedWhileTheDeviceIsStillSending) {
    const test::Sample sample;
    SimConfig config = sample.Config();
    config.Faults.RepeatRate = 1;  // each reply arrives while the repeat goes out in pieces
    config.Faults.Split = true;
    const Played run = Play(sample, config);
    ASSERT_EQ(run.Summary.Result, Outcome::Complete) << run.Summary.Reason;
    // Replies to the repeated requests are timed as well, which makes two for each page.
    EXPECT_EQ(run.Summary.TurnaroundMs.size(), 2 * kPages);
    // The tool answers at once; a split gap (30 ms) here would mean a reply
    // left unread while the device was busy.
    EXPECT_NEAR(SummarizeTurnarounds(run.Summary.TurnaroundMs).MaxMs, 0, 1e-9);
}

TEST(LineTimeTest, UnpacedRunTakesNoTime) {
    const test::Sample sample;
    SimConfig config = sample.Config();
    config.Line.Baud = 0;
    const Played run = Play(sample, config);
    ASSERT_EQ(run.Summary.Result, Outcome::Complete) << run.Summary.Reason;
    // Exact equality is right here: with no baud rate and no pauses, nothing moves the virtual
    // clock forward.
    EXPECT_EQ(run.Summary.ElapsedMs, 0);
    EXPECT_EQ(run.Summary.LineMs, 0);
}

// The entries sit mostly right at a limit. Pages run from 0 to 5, so failing at 6 is out of range;
// a false progress of 5 is the real last page and so not past the end; 4096 no longer fits 12
// bits; and reporting the last page after all six pages would be no lie.
TEST(ConfigTest, RefusesSettingsThatCannotMakeARun) {
    const test::Sample sample;
    const std::function<void(SimConfig&)> bad[] = {
        [](SimConfig& c) { c.Faults.FailAt = kPages; },
        [](SimConfig& c) { c.Faults.CloseAt = kPages + 3; },
        [](SimConfig& c) { c.Faults.BeyondOffset = 2; },
        [](SimConfig& c) { c.Faults.NoiseRate = 1.5; },
        [](SimConfig& c) {
            // This empties the configuration's own copy of the pages, so the sample stays whole
            // for the later entries. With no pages at all, even page 0 is not there to fail at.
            c.Expected->Pages.clear();
            c.Faults.FailAt = 0;
        },
        [](SimConfig& c) { c.Faults.ProgressPast = kPages - 1; },
        [](SimConfig& c) { c.Faults.ProgressPast = 4096; },
        [](SimConfig& c) { c.Faults.LastProgressAfter = 0; },
        [](SimConfig& c) { c.Faults.LastProgressAfter = kPages; },
        [](SimConfig& c) {
            c.Expected.reset();
            // Offset 0 asks for the page whose number equals the count, here 4096, while the
            // largest number a request can carry is 4095.
            c.PageCount = 4096;
            c.Faults.BeyondOffset = 0;
        },
    };
    for (const auto& change : bad) {
        // Each entry starts from a good configuration, so the exception can only come from the one
        // change it makes.
        SimConfig config = sample.Config();
        change(config);
        EXPECT_THROW(ValidateConfig(config), SimError);
    }
}

}  // namespace
}  // namespace tkr::sim
