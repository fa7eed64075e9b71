// Whole exchanges: a recorded device stream through the scanner and the
// handler, against a fake window and a fake transfer thread.

#include <gtest/gtest.h>

#include <numeric>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "RunFakes.h"

namespace tkr {
namespace {


using test::Deliver;
using test::FailureReport;
using test::Loading;
using test::OpenRun;
using test::ProgressReport;
using test::Request;
using test::RunRig;
using test::Stream;
using test::operator+;
using test::WithCode;
using test::WrongHardware;
using test::WrongSoftware;

// One exchange: how the run is set up, what the device sends, and what the window, the transfer
// thread and the run's outcome must show afterwards. The defaults describe a compatible three-page
// file with both checks on and a run still going, so a case names only what differs.
struct ExchangeCase {
    const char* name;
    std::vector<DeviceMessage> stream;
    // The engineer's replies to the questions, in the order they are asked; true turns the check
    // in question off.
    std::vector<bool> answers = {};
    int pages = 3;
    bool hardwareOffBefore = false;
    bool softwareOffBefore = false;
    // The engineer presses Stop after the stream, as the terminal does when
    // the device falls silent; nothing when the run has ended by itself.
    bool stopAfter = false;
    // Expected.
    std::vector<Question> questions = {};
    // Message texts in the order shown. A failure's own text comes before the end text.
    std::vector<std::string> infos = {};
    // The word holds the page number in its low 12 bits and hands back the request's upper four:
    // Request(1, 0xA) is answered with 0xA001.
    std::vector<std::uint16_t> replies = {};  // page words answered, in order
    std::optional<RunResult> result = {};     // nothing: the run goes on
    // Set only when the run failed for a stated reason. A run can be Incomplete without it, for
    // instance after Stop or after a question answered with yes.
    std::optional<std::string> failure = {};
    bool hardwareOffAfter = false;
    bool softwareOffAfter = false;
    // Set when page 0 is requested, so a stream that never asks for page 0 expects an empty
    // caption.
    std::string caption = kUpdateCaption;
};

// The first number past what a three-page file answers: pages 0 to 2 hold data, and 3, the page
// count itself, gets an empty page.
const std::string kBadPage4 = std::string(kBadPageNumberPrefix) + "4";
const std::string kBadPage4095 = std::string(kBadPageNumberPrefix) + "4095";

// A run ends well only on progress for the last page, number pages - 1, and only if every page has
// been answered. With three pages, progress 2 after requests 0, 1 and 2 completes it, while after
// 0, 2 and 2 it ends Incomplete because page 1 is missing. Progress 3 leaves the run going, and
// 4095 fails it. A missing progress report for an earlier page does no harm. A software check that
// is off turns Complete into PartlyCompatible; the hardware check has no such effect.
const ExchangeCase kExchanges[] = {
    {.name = "CompatibleRunToTheEnd",
     .stream = {Request(0), ProgressReport(0), Request(1, 0xA), ProgressReport(1), Request(2), ProgressReport(2)},
     .infos = {kCompleteRunText},
     .replies = {0x0000, 0xA001, 0x0002},
     .result = RunResult::Complete},
    {.name = "LoadingModeSkipsBothChecksCaptionSetAtPageZeroOnly",
     .stream = {Loading(WrongSoftware(WrongHardware(Request(0)))), ProgressReport(0), Request(1)},
     .replies = {0, 1},
     .caption = kLoadingCaption},
    {.name = "HardwareMismatchYes",
     .stream = {WrongHardware(Request(0))},
     .answers = {true},
     .questions = {Question::HardwareMismatch},
     .infos = {kIncompleteRunText},
     .result = RunResult::Incomplete,
     .hardwareOffAfter = true},
    {.name = "HardwareMismatchNo",
     .stream = {WrongHardware(Request(0))},
     .answers = {false},
     .questions = {Question::HardwareMismatch},
     .infos = {kHardwareFailure, kIncompleteRunText},
     .result = RunResult::Incomplete,
     .failure = kHardwareFailure},
    {.name = "SoftwareMismatchYes",
     .stream = {WrongSoftware(Request(0))},
     .answers = {true},
     .questions = {Question::SoftwareMismatch},
     .infos = {kIncompleteRunText},
     .result = RunResult::Incomplete,
     .softwareOffAfter = true},
    {.name = "SoftwareMismatchNo",
     .stream = {WrongSoftware(Request(0))},
     .answers = {false},
     .questions = {Question::SoftwareMismatch},
     .infos = {kSoftwareFailure, kIncompleteRunText},
     .result = RunResult::Incomplete,
     .failure = kSoftwareFailure},
    {.name = "BothMismatchedBothYesStopsOnce",
     .stream = {WrongSoftware(WrongHardware(Request(0)))},
     .answers = {true, true},
     .questions = {Question::HardwareMismatch, Question::SoftwareMismatch},
     .infos = {kIncompleteRunText},
     .result = RunResult::Incomplete,
     .hardwareOffAfter = true,
     .softwareOffAfter = true},
    {.name = "HardwareYesSoftwareNo",
     .stream = {WrongSoftware(WrongHardware(Request(0)))},
     .answers = {true, false},
     .questions = {Question::HardwareMismatch, Question::SoftwareMismatch},
     .infos = {kSoftwareFailure, kIncompleteRunText},
     .result = RunResult::Incomplete,
     .failure = kSoftwareFailure,
     .hardwareOffAfter = true},
    {.name = "SoftwareCheckOffGivesPartlyCompatibleText",
     .stream = {WrongSoftware(Request(0)), ProgressReport(0), WrongSoftware(Request(1)), ProgressReport(1),
                WrongSoftware(Request(2)), ProgressReport(2)},
     .softwareOffBefore = true,
     .infos = {kPartlyCompatibleText},
     .replies = {0, 1, 2},
     .result = RunResult::PartlyCompatible,
     .softwareOffAfter = true},
    {.name = "HardwareCheckOffPlaysNoPartInTheEndText",
     .stream = {WrongHardware(Request(0)), WrongHardware(Request(1)), ProgressReport(1), WrongHardware(Request(2)),
                ProgressReport(2)},
     .hardwareOffBefore = true,
     .infos = {kCompleteRunText},
     .replies = {0, 1, 2},
     .result = RunResult::Complete,
     .hardwareOffAfter = true},
    {.name = "PageCountAnsweredEmptyOneMoreFails",
     .stream = {Request(3), Request(4)},
     .infos = {kBadPage4, kIncompleteRunText},
     .replies = {3},
     .result = RunResult::Incomplete,
     .failure = kBadPage4,
     .caption = ""},
    {.name = "DeviceFailureShowsEndTextTwice",
     .stream = {Request(0), FailureReport()},
     .infos = {kIncompleteRunText, kDeviceFailureText, kIncompleteRunText},
     .replies = {0},
     .result = RunResult::Incomplete,
     .failure = kDeviceFailureText},
    {.name = "PageCountOfOneEndsAtProgressZero",
     .stream = {Request(0), ProgressReport(0)},
     .pages = 1,
     .infos = {kCompleteRunText},
     .replies = {0},
     .result = RunResult::Complete},
    {.name = "PageCountOfOneWithSoftwareCheckOff",
     .stream = {Request(0), ProgressReport(0)},
     .pages = 1,
     .softwareOffBefore = true,
     .infos = {kPartlyCompatibleText},
     .replies = {0},
     .result = RunResult::PartlyCompatible,
     .softwareOffAfter = true},
    // Progress left on the line from an earlier run: no page of this run has
    // gone out, so the load cannot be complete.
    {.name = "LastPagesProgressWithoutAPageAnsweredIsIncomplete",
     .stream = {ProgressReport(2)},
     .infos = {kIncompleteRunText},
     .result = RunResult::Incomplete,
     .caption = ""},
    {.name = "PageCountOfOneProgressAloneIsIncompleteEvenWithSoftwareCheckOff",
     .stream = {ProgressReport(0)},
     .pages = 1,
     .softwareOffBefore = true,
     .infos = {kIncompleteRunText},
     .result = RunResult::Incomplete,
     .softwareOffAfter = true,
     .caption = ""},
    // Devices that lie about what they wrote. None of them may leave the
    // bench marked as loaded, whatever the bar shows.
    {.name = "ProgressForThePageCountAfterEveryPageIsNotTheLastPage",
     .stream = {Request(0), ProgressReport(0), Request(1), ProgressReport(1), Request(2), ProgressReport(3)},
     .stopAfter = true,
     .infos = {kIncompleteRunText},
     .replies = {0, 1, 2},
     .result = RunResult::Incomplete},
    {.name = "ProgressFarPastTheLastPageFailsTheRun",
     .stream = {Request(0), ProgressReport(4095), Request(1)},
     .infos = {kBadPage4095, kIncompleteRunText},
     .replies = {0},
     .result = RunResult::Incomplete,
     .failure = kBadPage4095},
    {.name = "LastPagesProgressAfterOnlySomePagesIsIncomplete",
     .stream = {Request(0), ProgressReport(0), ProgressReport(2)},
     .infos = {kIncompleteRunText},
     .replies = {0},
     .result = RunResult::Incomplete},
    {.name = "LastPagesProgressWithAPageSkippedIsIncomplete",
     .stream = {Request(0), Request(2), Request(2), ProgressReport(2)},
     .infos = {kIncompleteRunText},
     .replies = {0, 2, 2},
     .result = RunResult::Incomplete},
    {.name = "FileWithoutPagesNeverEndsComplete",
     .stream = {Request(0), ProgressReport(0)},
     .pages = 0,
     .stopAfter = true,
     .infos = {kIncompleteRunText},
     .replies = {0},
     .result = RunResult::Incomplete},
    {.name = "SilentAfterSomePagesIsIncomplete",
     .stream = {Request(0), ProgressReport(0), Request(1), ProgressReport(1)},
     .stopAfter = true,
     .infos = {kIncompleteRunText},
     .replies = {0, 1},
     .result = RunResult::Incomplete},
};

// Each exchange arrives in reads of several sizes: the outcome must not depend on them.
class Exchange : public ::testing::TestWithParam<std::tuple<ExchangeCase, std::size_t>> {};

// Plays the stream into an open run, then compares the window, the replies, the outcome and the
// check switches with the case. The replies are decoded and held against the image, so a right
// page number with the wrong contents fails too.
TEST_P(Exchange, FromRecordedStream) {
    const auto& [c, chunk] = GetParam();
    RunRig rig;
    OpenRun(rig, c.pages);
    // The switches are set after the run is opened and before the first byte arrives, as the
    // checks are made while requests are handled.
    rig.Run.SetHardwareCheckOff(c.hardwareOffBefore);
    rig.Run.SetSoftwareCheckOff(c.softwareOffBefore);
    rig.Window.Answers.assign(c.answers.begin(), c.answers.end());

    Deliver(rig, Stream(c.stream), chunk);
    if (c.stopAfter) {
        // A case with stopAfter must leave the run going. If the stream had ended it already, Stop
        // would prove nothing, so the test gives up here.
        ASSERT_FALSE(rig.Run.Outcome().Ended) << "the stream was to leave the run going";
        rig.Run.ExecuteStop();
    }

    EXPECT_EQ(rig.Window.Questions, c.questions);
    EXPECT_EQ(rig.Window.Infos, c.infos);
    EXPECT_EQ(rig.Window.ProgressCaption, c.caption);
    // The prompt must be gone whichever way the exchange went, even if the run still goes on.
    EXPECT_FALSE(rig.Window.PromptVisible);

    std::vector<std::uint16_t> answered;
    std::size_t bytes = 0;
    for (const ByteSequence& reply : rig.LastTransfer().Sent) {
        ParsedPageReply parsed;
        // Stops at a reply that does not parse, since `parsed` is used right below.
        ASSERT_EQ(ParsePageReply(reply.data(), reply.size(), parsed), ReplyError::None);
        answered.push_back(parsed.PageWord);
        // The mask leaves the page number: 0xA001 becomes 1. For the page count itself there is no
        // stored page, and the reply is compared with an empty one.
        const TVarLoadPage& page = rig.Run.UpdateImage().PageOrEmpty(parsed.PageWord & 0x0FFF);
        EXPECT_EQ(parsed.Header, page.Header);
        EXPECT_EQ(parsed.Words, page.Words);
        bytes += reply.size();
    }
    EXPECT_EQ(answered, c.replies);

    const RunOutcome& outcome = rig.Run.Outcome();
    // Counts replies, not different pages: the case that answers 0, 2 and 2 expects 3.
    EXPECT_EQ(outcome.PagesAnswered, c.replies.size());
    EXPECT_EQ(outcome.BytesSent, bytes);
    EXPECT_EQ(outcome.FailureText, c.failure);
    // A case without a result expects a run that has not ended, so a run that ends too early fails
    // here.
    EXPECT_EQ(outcome.Ended, c.result.has_value());
    if (c.result) {
        EXPECT_EQ(outcome.Result, *c.result);
        EXPECT_EQ(outcome.EndText, EndTextFor(*c.result));
        // Ending the run clears the supervisor's port name, turns the Stop button off and stops
        // the transfer thread. How often the thread is told to stop is left open; once is enough.
        EXPECT_TRUE(rig.Supervisor.Name.empty());
        EXPECT_FALSE(rig.Window.StopOnButton);
        EXPECT_GT(rig.LastTransfer().Stops, 0);
    } else {
        // While the run goes on, the port name set at opening stays with the supervisor and Stop
        // stays available.
        EXPECT_EQ(rig.Supervisor.Name, "COM7");
        EXPECT_TRUE(rig.Window.StopOnButton);
    }

    // The run keeps a check switched off after the run has ended, even if a later question failed
    // it: with hardware yes and software no, only the hardware check stays off. The window's
    // labels must say the same as the run's switches.
    EXPECT_EQ(rig.Run.HardwareCheckOff(), c.hardwareOffAfter);
    EXPECT_EQ(rig.Run.SoftwareCheckOff(), c.softwareOffAfter);
    EXPECT_EQ(rig.Window.HardwareLabel, c.hardwareOffAfter);
    EXPECT_EQ(rig.Window.SoftwareLabel, c.softwareOffAfter);
}

// A message is 12 bytes long. Reads of 1 and 5 cut messages at changing places, reads of 12 bring
// exactly one each, and 1000 holds any stream of the table whole, so that several messages wait in
// one buffer, some of them perhaps after the run has ended.
INSTANTIATE_TEST_SUITE_P(Cases, Exchange,
                         ::testing::Combine(::testing::ValuesIn(kExchanges), ::testing::Values(1u, 5u, 12u, 1000u)),
                         [](const auto& test) {
                             // Gives names like CompatibleRunToTheEnd_Reads5. The size is needed
                             // in it because each case runs once per read size and test names must
                             // differ.
                             return std::string(std::get<0>(test.param).name) + "_Reads" +
                                    std::to_string(std::get<1>(test.param));
                         });

// Each part of the hardware version must match; the device's 8-bit
// revision never matches a list entry above 255.
struct HardwareCase {
    // `spoil` changes the request, the image or both, starting from a pair that matches. It is a
    // plain function pointer, so the lambdas given for it cannot capture anything. `passes` says
    // whether the request must then be answered without a question.
    const char* name;
    void (*spoil)(DeviceMessage&, TUpdateImage&);
    bool passes;
};

class HardwareCheck : public ::testing::TestWithParam<HardwareCase> {};

// A mismatch shows as a question, which is answered with no, so nothing may be sent; a match shows
// as one reply and no question.
TEST_P(HardwareCheck, AsksOnlyOnMismatch) {
    RunRig rig;
    OpenRun(rig, 3);
    // Page 1 and not page 0, which shows that the check does not depend on the run starting at the
    // first page.
    DeviceMessage request = Request(1);
    // A copy is changed and then loaded in place of the run's image, so the image other code may
    // hold stays as it was.
    TUpdateImage image = rig.Run.UpdateImage();
    GetParam().spoil(request, image);
    rig.Run.SetLoadedImage(std::move(image));
    // With no as the answer the run fails at once and the request goes unanswered.
    rig.Window.Answers = {false};
    Deliver(rig, Stream({request}), 12);
    EXPECT_EQ(rig.Window.Questions.empty(), GetParam().passes);
    EXPECT_EQ(rig.LastTransfer().Sent.size(), GetParam().passes ? 1u : 0u);
}

// Major and minor must be equal, and the revision must be found somewhere in the image's list. The
// entry 0x0107 must not match: cut to 8 bits it would be 7, so the comparison has to use the full
// width of the entry.
INSTANTIATE_TEST_SUITE_P(
    Cases, HardwareCheck,
    ::testing::Values(
        HardwareCase{"AllMatch", [](DeviceMessage&, TUpdateImage&) {}, true},
        HardwareCase{"RevisionNotListed", [](DeviceMessage& m, TUpdateImage&) { m.HardwareVersionRevision = 9; }, false},
        HardwareCase{"MajorDiffers", [](DeviceMessage& m, TUpdateImage&) { m.HardwareVersionMajor = 3; }, false},
        HardwareCase{"MinorDiffers", [](DeviceMessage& m, TUpdateImage&) { m.HardwareVersionMinor = 301; }, false},
        HardwareCase{"ListEntryAbove255", [](DeviceMessage&, TUpdateImage& i) { i.HardwareVersions = {0x0107}; }, false},
        HardwareCase{"AnyListedRevision", [](DeviceMessage& m, TUpdateImage& i) {
                         // The device has the last of the listed revisions, so a check that looked
                         // at the first entry only would fail.
                         i.HardwareVersions = {1, 2, 3};
                         m.HardwareVersionRevision = 3;
                     }, true}),
    [](const auto& test) { return std::string(test.param.name); });

// The image may be shared with other ports' runs: the empty page is
// answered without being added to it.
TEST(Handler, EmptyPageReplyIsFourteenBytesAndLeavesTheImageAlone) {
    // The file has pages 0 to 2, so page 3 is the empty one. It is asked for twice, because a page
    // added to the image by the first request would change what the second one finds.
    RunRig rig;
    OpenRun(rig, 3);
    Deliver(rig, Stream({Request(3), Request(3)}), 12);
    ASSERT_EQ(rig.LastTransfer().Sent.size(), 2u);
    for (const ByteSequence& reply : rig.LastTransfer().Sent) EXPECT_EQ(reply.size(), 14u);
    // Still the three pages that were loaded; looking up the empty page must not insert it.
    EXPECT_EQ(rig.Run.UpdateImage().Pages.size(), 3u);
}

// The port is opened without loading an image. The requests carry wrong versions on purpose: if
// the checks ran at all, they would raise questions.
TEST(Handler, WithoutImageRequestsOnlyBlinkTheIndicator) {
    RunRig rig;
    rig.Supervisor.SetPortName("COM7");
    rig.Run.PortOpened();
    // The indicator changes its colour with each message, so three messages show it going there,
    // back and there again.
    const std::vector<TColor> expected{clYellow, clGreen, clYellow};
    for (TColor colour : expected) {
        Deliver(rig, Stream({WrongSoftware(WrongHardware(Request(0)))}), 12);
        EXPECT_EQ(rig.Window.Indicator, colour);
    }
    EXPECT_TRUE(rig.Window.Questions.empty());
    EXPECT_TRUE(rig.Window.Infos.empty());
    EXPECT_TRUE(rig.Window.ProgressCaption.empty());
    EXPECT_TRUE(rig.LastTransfer().Sent.empty());
}

TEST(Handler, CodesZeroAndThreeOnlyProcessEventsAndClosePrompt) {
    RunRig rig;
    OpenRun(rig, 3);
    ASSERT_TRUE(rig.Window.PromptVisible);
    // Copied before the messages arrive, because opening the run may already have moved the bar;
    // only later changes count.
    const auto positions = rig.Window.Positions;

    // Both 12-byte messages come in one read of 24, and nothing may be left over in the buffer.
    const ByteSequence left = Deliver(rig, Stream({WithCode(0, 1), WithCode(3, 2)}), 24);

    EXPECT_TRUE(left.empty());
    // Once for each of the two messages.
    EXPECT_EQ(rig.Window.EventsProcessed, 2);
    EXPECT_FALSE(rig.Window.PromptVisible);
    EXPECT_EQ(rig.Window.Indicator, clGreen);
    EXPECT_EQ(rig.Window.Positions, positions);
    EXPECT_TRUE(rig.Window.Infos.empty());
    EXPECT_TRUE(rig.LastTransfer().Sent.empty());
}

// The port is never opened here, so there is no transfer thread to send with. The message goes
// straight to the handler, past the scanner. Page 0 still sets the caption, but a page that could
// not be sent must not count as answered, or the run could later pass for complete.
TEST(Handler, WithoutTransferThreadNothingIsSent) {
    RunRig rig;
    rig.Run.SetLoadedImage(test::SampleImage(3));
    const auto message = EncodeDeviceMessage(Request(0));
    rig.Run.HandleDeviceMessage(message.data());
    EXPECT_EQ(rig.Run.Outcome().PagesAnswered, 0u);
    EXPECT_EQ(rig.Window.ProgressCaption, kUpdateCaption);
}

// Each hook adds a line to one list, so the test sees the order between frames received, noise and
// replies, and not just their numbers.
TEST(Handler, TraceSeesEveryFrameInAndOutInOrder) {
    struct Trace : TFrameTrace {
        std::vector<std::string> seen;
        void Received(const std::uint8_t* bytes, std::size_t size) override {
            // The second byte of a frame is its message code: 2 for a request and 1 for progress.
            seen.push_back("in " + std::to_string(size) + " code " + std::to_string(bytes[1]));
        }
        void Discarded(const std::uint8_t*, std::size_t size) override { seen.push_back("noise " + std::to_string(size)); }
        void DamagedFrame(const std::uint8_t*) override { seen.push_back("damaged"); }
        void Sent(const ByteSequence& bytes) override { seen.push_back("out " + std::to_string(bytes.size())); }
        void Unfinished(const std::uint8_t*, std::size_t size) override { seen.push_back("left " + std::to_string(size)); }
    } trace;
    // Declared after the trace and so destroyed before it; the run keeps a pointer to the trace
    // and must not outlive it.
    RunRig rig;
    OpenRun(rig, 3);
    rig.Run.SetFrameTrace(&trace);
    ByteSequence damaged = Stream({Request(1)});
    // One flipped bit is enough for the frame to fail its check.
    damaged[5] ^= 1;

    // All 36 bytes come in one read, so the scanner has to find the good frames behind the damaged
    // one by itself.
    Deliver(rig, damaged + Stream({Request(0), ProgressReport(0)}), 1000);

    // The damaged frame is reported once, then 11 of its bytes are passed over as noise before the
    // next frame is recognised. The 22-byte reply to page 0 stands before the progress frame: each
    // message is handled completely before the next is taken from the buffer.
    EXPECT_EQ(trace.seen,
              (std::vector<std::string>{"damaged", "noise 11", "in 12 code 2", "out 22", "in 12 code 1"}));
}

// Well-meant corrections would break scripts that match the texts.
TEST(Texts, KeepTheirOwnQuirks) {
    // No space after the exclamation mark.
    EXPECT_NE(std::string(kHardwareQuestion).find("обновлением!Отключить"), std::string::npos);
    // The misspelt word is part of the expected text.
    EXPECT_NE(std::string(kPartlyCompatibleText).find("предыдцщей"), std::string::npos);
    // The text ends with a line break, which a script comparing the whole text would miss if it
    // were trimmed.
    EXPECT_EQ(std::string(kIncompleteRunText).back(), '\n');
}

}  // namespace
}  // namespace tkr
