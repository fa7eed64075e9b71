// What the run reports to its watchers, checked against what it shows.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "RunFakes.h"

namespace tkr {
namespace {

using test::RunRig;
using test::Stream;

// Every notice as one line, in order.
struct NoticeLog final : TRunObserver {
    std::vector<std::string> Lines;
    // Copies of the outcome as it was when the run ended; a second end notice would show as a
    // second entry.
    std::vector<RunOutcome> Ends;

    void RunStarted(const std::string& port, int pages) override {
        Lines.push_back("started " + port + " " + std::to_string(pages));
    }
    void PortOpened() override { Lines.push_back("opened"); }
    void PortOpenFailed() override { Lines.push_back("open failed"); }
    void DeviceVersionsSeen(const DeviceVersions& v) override {
        Lines.push_back("device " + std::to_string(v.HardwareMajor) + "." + std::to_string(v.HardwareMinor) + "." +
                        std::to_string(v.HardwareRevision) + " sw " + std::to_string(v.Software) +
                        (v.Loading ? " loading" : ""));
    }
    void PageAnswered(int page, std::size_t bytes) override {
        Lines.push_back("page " + std::to_string(page) + " " + std::to_string(bytes));
    }
    void ProgressMoved(int position, int pages) override {
        Lines.push_back("progress " + std::to_string(position) + "/" + std::to_string(pages));
    }
    void RunEnded(const RunOutcome& outcome) override {
        Lines.push_back("ended");
        Ends.push_back(outcome);
    }
};

struct NoticeRig : RunRig {
    NoticeLog Notices;
    NoticeRig() { Run.AddObserver(Notices); }
};

// Page numbers count from 0, so progress for page 1 of 2 is the last one and ends the run as
// complete. The versions are noted for the first request alone. OpenRun gives no "started" line;
// that notice is seen below with ActionProgramExecute.
TEST(Notices, CompleteRunReportsEachStepOnce) {
    NoticeRig rig;
    test::OpenRun(rig, 2);
    ByteSequence rx = Stream({test::Request(0), test::ProgressReport(0), test::Request(1), test::ProgressReport(1)});
    rig.Run.ScanReceivedFrames(rig.Run.Transfer(), rx);

    // 4 words a page: 14 + 8 bytes a reply.
    EXPECT_EQ(rig.Notices.Lines, (std::vector<std::string>{"opened", "device 2.300.7 sw 6699", "page 0 22",
                                                           "progress 0/2", "page 1 22", "progress 1/2", "ended"}));
    ASSERT_EQ(rig.Notices.Ends.size(), 1u);
    const RunOutcome& end = rig.Notices.Ends[0];
    EXPECT_EQ(end.Result, RunResult::Complete);
    EXPECT_EQ(end.PagesAnswered, 2u);
    EXPECT_EQ(end.BytesSent, 44u);
    ASSERT_TRUE(end.Device.has_value());
    EXPECT_FALSE(end.Device->Loading);
    EXPECT_EQ(rig.Window.Infos, (std::vector<std::string>{kCompleteRunText}));
}

// The run is stopped twice on a device failure; a log must get it once, with its reason.
TEST(Notices, DeviceFailureEndsOnceWithItsText) {
    NoticeRig rig;
    test::OpenRun(rig, 5);
    // Loading makes the first request report hardware major 255, the second is an ordinary one;
    // the version line below must keep the first.
    ByteSequence rx = Stream({test::Loading(test::Request(0)), test::Request(1), test::FailureReport()});
    rig.Run.ScanReceivedFrames(rig.Run.Transfer(), rx);

    ASSERT_EQ(rig.Notices.Ends.size(), 1u);
    EXPECT_EQ(rig.Notices.Ends[0].FailureText, std::string(kDeviceFailureText));
    EXPECT_EQ(rig.Notices.Ends[0].Result, RunResult::Incomplete);
    EXPECT_EQ(rig.Notices.Ends[0].PagesAnswered, 2u);
    // The first request's versions stand for the run, later ones do not replace them.
    EXPECT_EQ(rig.Notices.Lines.at(1), "device 255.300.7 sw 6699 loading");
    EXPECT_EQ(std::count(rig.Notices.Lines.begin(), rig.Notices.Lines.end(), "ended"), 1);
    // The window still gets three info texts: it is the notice to the watchers that is limited to
    // one.
    EXPECT_EQ(rig.Window.Infos.size(), 3u);
}

TEST(Notices, LostLineEndsTheRunWithItsReason) {
    NoticeRig rig;
    test::OpenRun(rig, 3);
    ByteSequence rx = Stream({test::Request(0)});
    rig.Run.ScanReceivedFrames(rig.Run.Transfer(), rx);
    // The page answered before the loss stays counted, and the text given here is kept word for
    // word in LineError.
    rig.Run.LineLost(rig.Run.Transfer(), "Input/output error");

    ASSERT_EQ(rig.Notices.Ends.size(), 1u);
    EXPECT_EQ(rig.Notices.Ends[0].LineError, std::string("Input/output error"));
    EXPECT_EQ(rig.Notices.Ends[0].Result, RunResult::Incomplete);
    EXPECT_EQ(rig.Notices.Ends[0].PagesAnswered, 1u);
}

TEST(Notices, ProgressIsReportedAsTheBarKeepsItAndNothingPastIt) {
    NoticeRig rig;
    test::OpenRun(rig, 3);
    // 4000 still fits the 12 bits of a page number, so it arrives as a well-formed report and is
    // refused only against the page count of 3. The report for page 3 leaves the run going, or the
    // 4000 after it would not be read.
    ByteSequence rx = Stream({test::ProgressReport(1), test::ProgressReport(3), test::ProgressReport(4000)});
    rig.Run.ScanReceivedFrames(rig.Run.Transfer(), rx);

    // The page count itself is still on the bar; a page past it is refused
    // before anyone is told of it, and ends the run.
    EXPECT_EQ(rig.Notices.Lines, (std::vector<std::string>{"opened", "progress 1/3", "progress 3/3", "ended"}));
    EXPECT_EQ(rig.Run.ProgressPosition(), 3);
    ASSERT_EQ(rig.Notices.Ends.size(), 1u);
    EXPECT_EQ(rig.Notices.Ends[0].Result, RunResult::Incomplete);
    EXPECT_EQ(rig.Notices.Ends[0].FailureText, std::string(kBadPageNumberPrefix) + "4000");
}

TEST(Notices, StartOpenFailureAndStopWhileOpening) {
    test::TempDir dir;
    test::BskBuilder file;
    file.WithPages(4, 4);
    const std::string path = (dir / "good.bsk").string();
    file.WriteTo(path);

    NoticeRig rig;
    // Start looks at the shown name but loads the dialog's name, so both are set to the same file.
    rig.Window.FileNameText = path;
    rig.Run.SetOpenDialogFileName(path);
    rig.Window.SelectedPort = "COM7";
    rig.Window.Answers = {true};
    ASSERT_EQ(rig.Run.ActionProgramExecute(), StartOutcome::Started);
    // Comes while the port is still being opened: it is reported, but the run goes on until Stop
    // ends it.
    rig.Run.PortOpenFailed();
    rig.Run.ExecuteStop();
    // A late report after Stop is no failed attempt of a run.
    rig.Run.PortOpenFailed();

    EXPECT_EQ(rig.Notices.Lines, (std::vector<std::string>{"started COM7 4", "open failed", "ended"}));
    EXPECT_EQ(rig.Notices.Ends.at(0).PageCount, 4);
    // No request arrived, so there are no versions to hand on; the page count comes from the
    // loaded file.
    EXPECT_FALSE(rig.Notices.Ends.at(0).Device.has_value());
}

TEST(Notices, RemovedObserverHearsNothing) {
    NoticeRig rig;
    // Removed before the port opens, so that even the first notice, "opened", is missed.
    rig.Run.RemoveObserver(rig.Notices);
    test::OpenRun(rig, 1);
    EXPECT_TRUE(rig.Notices.Lines.empty());
}

}  // namespace
}  // namespace tkr
