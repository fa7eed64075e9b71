// Start, Stop and the supervisor's events.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "RunFakes.h"
#include "files/File.h"

namespace tkr {
namespace {

using test::BskBuilder;
using test::IndexOf;
using test::OnceInOrder;
using test::Sorted;
using test::RunRig;
using test::TempDir;

enum class FileKind { Good, Bad, Missing };

class RunControl : public ::testing::Test {
protected:
    RunControl() {
        BskBuilder good;
        good.WithPages(3, 4);
        good.WriteTo(Path(FileKind::Good));
        BskBuilder bad;
        bad.Magic = "NOT_A_BSK";
        bad.WriteTo(Path(FileKind::Bad));
    }

    std::string Path(FileKind kind) const {
        switch (kind) {
            case FileKind::Good: return (dir / "good.bsk").string();
            case FileKind::Bad: return (dir / "bad.bsk").string();
            case FileKind::Missing: break;
        }
        return (dir / "missing.bsk").string();
    }

    // The run as after a confirmed Start with port COM7 that never opened.
    void StartOnCom7() {
        rig.Window.FileNameText = Path(FileKind::Good);
        rig.Run.SetOpenDialogFileName(Path(FileKind::Good));
        rig.Window.SelectedPort = "COM7";
        rig.Window.Answers = {true};
        // A failed ASSERT_ leaves only this helper, not the test that called it, and needs a
        // function returning void.
        ASSERT_EQ(rig.Run.ActionProgramExecute(), StartOutcome::Started);
    }

    TempDir dir;
    RunRig rig;
};

// One Start attempt. The fields down to port set up the window and the run, as does loadedBefore;
// the others say what must come of it. The last three default to false, so a row names them only
// when needed.
struct StartCase {
    const char* name;
    // Decides whether the open dialog runs: it does in each row where this file is missing.
    FileKind shown;                        // FileNameEdit
    // The path that is loaded when the dialog does not run, and where the dialog starts when it
    // does.
    FileKind dialogPath;                   // the open dialog's current file name
    std::optional<FileKind> dialogChoice;  // nothing: cancelled
    std::optional<bool> answer;            // nothing: no confirmation expected
    std::optional<std::string> port;
    // Expected.
    StartOutcome outcome;
    // Names given to the supervisor, in order. The empty one lets go of the old port and comes in
    // declined starts too; a failed load gives no name at all.
    std::vector<std::string> portNames;
    std::optional<std::string> error;  // "*": the system's message
    bool dialogRuns = false;
    // Choosing a file in the dialog clears both check switches, even if that file then fails to
    // load; cancelling keeps them.
    bool checksCleared = false;
    // The good file was loaded before Start, then removed from disk.
    bool loadedBefore = false;
};

// In DialogPathGoneSinceChosen the shown file exists, so no dialog runs, but the dialog's path is
// loaded and is gone: the system's message appears, nothing is asked and the supervisor hears
// nothing. In MissingFileDialogChoosesBadFile the dialog runs, its choice clears the checks and
// fails to load, and Start ends there too.
const StartCase kStarts[] = {
    {"ConfirmedWithPort", FileKind::Good, FileKind::Good, {}, true, "COM7",
     StartOutcome::Started, {"", "COM7"}, {}},
    {"ConfirmedWithoutPort", FileKind::Good, FileKind::Good, {}, true, {},
     StartOutcome::NoPort, {""}, {}},
    {"Declined", FileKind::Good, FileKind::Good, {}, false, "COM7",
     StartOutcome::Declined, {""}, {}},
    {"ShownFileFailsToLoad", FileKind::Bad, FileKind::Bad, {}, {}, "COM7",
     StartOutcome::LoadFailed, {}, kBadFileFormat},
    {"DialogPathGoneSinceChosen", FileKind::Good, FileKind::Missing, {}, {}, "COM7",
     StartOutcome::LoadFailed, {}, "*"},
    // The confirmation follows a cancelled dialog; the run has the image in
    // memory, or none.
    {"MissingFileDialogCancelled", FileKind::Missing, FileKind::Good, {}, true, "COM7",
     StartOutcome::Started, {"", "COM7"}, {}, true, false},
    {"MissingFileDialogCancelledImageKept", FileKind::Missing, FileKind::Missing, {}, true, "COM7",
     StartOutcome::Started, {"", "COM7"}, {}, true, false, true},
    {"MissingFileDialogCancelledThenDeclined", FileKind::Missing, FileKind::Missing, {}, false, "COM7",
     StartOutcome::Declined, {""}, {}, true, false, true},
    {"MissingFileDialogChoosesBadFile", FileKind::Missing, FileKind::Good, FileKind::Bad, {}, "COM7",
     StartOutcome::LoadFailed, {}, kBadFileFormat, true, true},
    {"MissingFileDialogChoosesGoodFile", FileKind::Missing, FileKind::Missing, FileKind::Good, true, "COM7",
     StartOutcome::Started, {"", "COM7"}, {}, true, true},
};

class Start : public RunControl, public ::testing::WithParamInterface<StartCase> {};

TEST_P(Start, LoadsConfirmsAndHandsOverThePort) {
    const StartCase& c = GetParam();
    if (c.loadedBefore) {
        // Loads the good file under the missing path and then deletes it, which leaves the image
        // in memory and no file behind. The good path is gone afterwards as well, so a row with
        // loadedBefore cannot use FileKind::Good.
        const std::string moved = Path(FileKind::Missing);
        std::filesystem::rename(Path(FileKind::Good), moved);
        rig.Window.DialogChoice = moved;
        ASSERT_TRUE(rig.Run.ActionOpenExecute()->Ok);
        std::filesystem::remove(moved);
        // Undoes what the Open left in the window: no choice means the next dialog is cancelled,
        // and the emptied list lets the count below cover Start's dialog alone.
        rig.Window.DialogChoice.reset();
        rig.Window.DialogStarts.clear();
    }
    rig.Window.FileNameText = Path(c.shown);
    rig.Run.SetOpenDialogFileName(Path(c.dialogPath));
    if (c.dialogChoice) rig.Window.DialogChoice = Path(*c.dialogChoice);
    if (c.answer) rig.Window.Answers = {*c.answer};
    rig.Window.SelectedPort = c.port;
    // Set after the earlier Open, which would have cleared them. Both start as true so that a
    // clearing can be seen.
    rig.Run.SetHardwareCheckOff(true);
    rig.Run.SetSoftwareCheckOff(true);

    EXPECT_EQ(rig.Run.ActionProgramExecute(), c.outcome);

    EXPECT_EQ(rig.Window.Questions.size(), c.answer ? 1u : 0u);
    EXPECT_EQ(rig.Supervisor.Names, c.portNames);
    EXPECT_EQ(rig.Window.StopOnButton, c.outcome == StartOutcome::Started);
    ASSERT_EQ(rig.Window.Errors.size(), c.error ? 1u : 0u);
    if (c.error && *c.error == "*") {
        EXPECT_EQ(rig.Window.Errors[0], platform::MissingFileText());
    } else if (c.error) {
        EXPECT_EQ(rig.Window.Errors[0], *c.error);
    }
    EXPECT_EQ(rig.Window.DialogStarts.size(), c.dialogRuns ? 1u : 0u);
    if (c.dialogRuns) {
        EXPECT_EQ(rig.Window.DialogStarts[0], Path(c.dialogPath));
    }
    EXPECT_EQ(rig.Run.HardwareCheckOff(), !c.checksCleared);
    EXPECT_EQ(rig.Run.SoftwareCheckOff(), !c.checksCleared);
    if (c.answer) {
        EXPECT_LT(IndexOf(rig.Log, "prompt closed"), IndexOf(rig.Log, "ask"));
    }
    // Whatever the outcome, a loaded image is the file last loaded.
    const bool loadedNow = c.dialogRuns ? c.dialogChoice == FileKind::Good : c.error == std::nullopt;
    // With a dialog, only the good choice loads something, and a cancelled one, being empty,
    // equals no kind. Without a dialog, no error means the load succeeded: in Declined the image
    // is loaded although the run never starts.
    EXPECT_EQ(rig.Run.UpdateImage().IsLoaded(), loadedNow || c.loadedBefore);
    if (c.loadedBefore) {
        EXPECT_EQ(rig.Run.UpdateImage().Pages.size(), 3u);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, Start, ::testing::ValuesIn(kStarts),
                         [](const auto& test) { return std::string(test.param.name); });

TEST_F(RunControl, OpenClearsSoftwareCheckThenHardwareCheckEvenWhenTheLoadFails) {
    rig.Run.SetHardwareCheckOff(true);
    rig.Run.SetSoftwareCheckOff(true);
    rig.Window.DialogChoice = Path(FileKind::Bad);
    const auto result = rig.Run.ActionOpenExecute();
    ASSERT_TRUE(result.has_value());
    EXPECT_FALSE(result->Ok);
    EXPECT_TRUE(rig.Window.Errors.empty());  // the Open action alone shows nothing
    EXPECT_LT(IndexOf(rig.Log, "software label hidden"), IndexOf(rig.Log, "hardware label hidden"));
    EXPECT_FALSE(rig.Run.HardwareCheckOff());
    EXPECT_EQ(rig.Run.OpenDialogFileName(), Path(FileKind::Bad));
}

TEST_F(RunControl, PortOpenFailedTurnsTheListRedOnlyWhileANameIsSet) {
    // No run has named a port yet, so this report is ignored. Stop empties the name too, which is
    // how a late report after it is passed over.
    rig.Run.PortOpenFailed();
    EXPECT_FALSE(rig.Window.PortListRed);
    rig.Supervisor.Name = "COM7";
    rig.Run.PortOpenFailed();
    EXPECT_TRUE(rig.Window.PortListRed);
}

TEST_F(RunControl, PortOpenedShowsPromptThenStartsTheNewThread) {
    StartOnCom7();
    rig.Run.PortOpenFailed();
    rig.Log.clear();

    rig.Run.PortOpened();

    EXPECT_FALSE(rig.Window.PortListRed);
    EXPECT_EQ(rig.Window.PromptCaption, kApplicationTitle);
    // The sorted comparison pins the full set of effects without an order; the check after it pins
    // only the order that matters, so "port list normal" may come at any point.
    EXPECT_EQ(Sorted(rig.Log), Sorted({"port list normal", "transfer created", "prompt shown", "transfer started"}));
    // The prompt is up before the thread can hear the device, whose first
    // message closes it.
    EXPECT_TRUE(OnceInOrder(rig.Log, {"transfer created", "prompt shown", "transfer started"}));

    // The next opening replaces the ended thread of the run before.
    rig.Log.clear();
    rig.Run.PortOpened();
    // Created keeps a record of destroyed transfers too, so the first can still be examined. It
    // must be gone before the second is made, so that the two never exist together.
    EXPECT_EQ(rig.Transfers.Created.size(), 2u);
    EXPECT_TRUE(rig.Transfers.Created[0].Destroyed);
    EXPECT_LT(IndexOf(rig.Log, "transfer destroyed"), IndexOf(rig.Log, "transfer created"));
}

TEST_F(RunControl, StopWhileOpeningShowsTheEndTextAndKeepsTheListRed) {
    StartOnCom7();
    rig.Run.PortOpenFailed();
    rig.Log.clear();

    rig.Run.ExecuteStop();

    EXPECT_EQ(rig.Window.Infos, std::vector<std::string>{kIncompleteRunText});
    // Start is back on the button once the port is let go; putting it there
    // again is no further effect.
    EXPECT_FALSE(rig.Window.StopOnButton);
    EXPECT_GT(IndexOf(rig.Log, "start button"), IndexOf(rig.Log, "port name ''"));
    // Takes out all of its entries, so it does not matter how often the button is set.
    std::erase(rig.Log, "start button");
    // No "transfer stop" here: the port never opened, so there is no thread.
    EXPECT_EQ(Sorted(rig.Log), Sorted({"prompt closed", "info", "port name ''"}));
    EXPECT_TRUE(OnceInOrder(rig.Log, {"prompt closed", "info", "port name ''"}));
    EXPECT_TRUE(rig.Window.PortListRed);
    EXPECT_EQ(rig.Run.Outcome().Result, RunResult::Incomplete);

    // A report from an attempt that was already under way changes nothing.
    rig.Run.PortOpenFailed();
    EXPECT_TRUE(rig.Window.PortListRed);
}

TEST_F(RunControl, FinishStopsTheThreadFirstAndClosesThePortAfterTheText) {
    StartOnCom7();
    rig.Run.PortOpened();
    rig.Log.clear();

    rig.Run.FinishUpdateRun();

    EXPECT_EQ(Sorted(rig.Log), Sorted({"transfer stop", "prompt closed", "info", "port name ''", "start button"}));
    // No message reaches the run while the text is up; the prompt is gone
    // before it.
    EXPECT_TRUE(OnceInOrder(rig.Log, {"transfer stop", "info", "port name ''", "start button"}));
    // A chain of its own, since the prompt may close before or after the thread is stopped.
    EXPECT_TRUE(OnceInOrder(rig.Log, {"prompt closed", "info"}));
}

TEST_F(RunControl, LostLineEndsTheRunAsStopDoesAndTurnsTheListRed) {
    StartOnCom7();
    rig.Run.PortOpened();
    // Page 1 of 3 is not the last, so the run is still under way when the line goes.
    ByteSequence rx = test::Stream({test::Request(0), test::ProgressReport(1)});
    rig.Run.ScanReceivedFrames(rig.Run.Transfer(), rx);
    rig.Log.clear();

    rig.Run.LineLost(rig.Run.Transfer(), "Input/output error");

    EXPECT_TRUE(rig.Window.PortListRed);
    EXPECT_EQ(rig.Window.Infos, std::vector<std::string>{kIncompleteRunText});
    EXPECT_EQ(rig.Log.back(), "start button");
    EXPECT_TRUE(rig.Supervisor.Name.empty());
    EXPECT_EQ(rig.Run.Outcome().Result, RunResult::Incomplete);
    EXPECT_EQ(rig.Run.Outcome().LineError, "Input/output error");

    // The next opening clears the red as after a failed open.
    rig.Run.PortOpened();
    EXPECT_FALSE(rig.Window.PortListRed);
}

TEST_F(RunControl, PortClosedWaitsForTheThreadToStop) {
    rig.Run.PortClosed();  // no thread yet: nothing to wait for
    StartOnCom7();
    rig.Run.PortOpened();
    rig.Run.ExecuteStop();

    rig.Run.PortClosed();

    // A single wait shows that Stop itself did not wait; PortClosed does, once the thread has been
    // told to stop. The transfer is kept after that, until the next opening or ReleaseTransfer.
    EXPECT_EQ(rig.LastTransfer().Waits, std::vector<int>{kPortClosedWaitMs});
    EXPECT_FALSE(rig.LastTransfer().Destroyed);
}

TEST_F(RunControl, WithoutSupervisorStopDoesNothing) {
    // With no supervisor there is no port to let go, so Stop must leave the window alone too: no
    // end text, no closed prompt.
    rig.Run.SetSupervisor(nullptr);
    EXPECT_FALSE(rig.Run.ActionStopUpdate());
    rig.Run.ExecuteStop();
    EXPECT_TRUE(rig.Log.empty());
}

TEST_F(RunControl, ShutdownStopsWaitsAndDestroysTheThread) {
    StartOnCom7();
    rig.Run.PortOpened();
    test::TransferRecord& thread = rig.LastTransfer();

    rig.Run.ReleaseTransfer();

    EXPECT_EQ(thread.Stops, 1);
    EXPECT_EQ(thread.Waits, std::vector<int>{kShutdownWaitMs});
    EXPECT_TRUE(thread.Destroyed);
    EXPECT_EQ(rig.Run.Transfer(), nullptr);
}

TEST_F(RunControl, NewRunStartsWithAFreshOutcome) {
    StartOnCom7();
    rig.Run.PortOpened();
    // Leaves an ended run with a failure text and one page answered, all of which the next Start
    // must reset.
    ByteSequence rx = test::Stream({test::Request(0), test::FailureReport()});
    rig.Run.ScanReceivedFrames(rig.Run.Transfer(), rx);
    ASSERT_TRUE(rig.Run.Outcome().FailureText);

    // Start asks again, so it needs another answer; the file names and the port are still those
    // from StartOnCom7.
    rig.Window.Answers = {true};
    ASSERT_EQ(rig.Run.ActionProgramExecute(), StartOutcome::Started);
    EXPECT_FALSE(rig.Run.Outcome().Ended);
    EXPECT_FALSE(rig.Run.Outcome().FailureText);
    EXPECT_EQ(rig.Run.Outcome().PagesAnswered, 0u);
}

}  // namespace
}  // namespace tkr
