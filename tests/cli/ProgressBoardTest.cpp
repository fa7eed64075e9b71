// The progress of several ports, drawn from recorded notices on a clock
// that moves only when told.

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "cli/ProgressBoard.h"
#include "protocol/UpdateRun.h"

namespace tkr::cli {
namespace {

using namespace std::chrono_literals;

struct BoardRig {
    std::ostringstream out;
    ProgressBoard::Clock::time_point now{};
    bool stalled = false;
    ProgressBoard board;
    TRunObserver& a;
    TRunObserver& b;

    BoardRig(bool terminal, bool events)
        : board(out, terminal, events, [this] { return now; }, {}, [this] { return stalled; }),
          a(board.AddPort("/dev/ttyS0")), b(board.AddPort("COM12")) {}

    // The same notices a run gives for a device that asks for 4 pages of 30 bytes.
    void Transfer(TRunObserver& port, int pages, std::chrono::milliseconds perPage) {
        for (int page = 0; page < pages; ++page) {
            port.PageAnswered(page, 30);
            now += perPage;
            port.ProgressMoved(page, 4);
        }
    }
};

RunOutcome Ended(RunResult result, std::size_t pages, std::optional<std::string> failure = std::nullopt) {
    RunOutcome outcome;
    outcome.Ended = true;
    outcome.Result = result;
    outcome.PagesAnswered = pages;
    outcome.FailureText = std::move(failure);
    return outcome;
}

TEST(ProgressBoard, PlainLinePerEventWhenNotOnATerminal) {
    BoardRig rig(false, true);
    rig.a.RunStarted("/dev/ttyS0", 4);
    rig.b.RunStarted("COM12", 4);
    rig.a.PortOpened();
    rig.a.DeviceVersionsSeen({2, 300, 7, 0x1A2B, false});
    rig.b.DeviceVersionsSeen({0xFF, 300, 7, 0x1A2B, true});
    rig.Transfer(rig.a, 4, 100ms);
    rig.a.RunEnded(Ended(RunResult::Complete, 4));
    rig.b.RunEnded(Ended(RunResult::Incomplete, 1, std::string(kDeviceFailureText)));

    EXPECT_EQ(rig.out.str(),
              "/dev/ttyS0: started, 4 pages\n"
              "COM12: started, 4 pages\n"
              "/dev/ttyS0: device hardware 2.300.7, software 1.10.2.11\n"
              "COM12: device hardware 255.300.7, software 1.10.2.11, loading mode\n"
              "/dev/ttyS0: ended: complete, 4 pages answered\n"
              "COM12: ended: incomplete, 1 pages answered: Невозможно обновление программного обеспечения!\n");
}

TEST(ProgressBoard, RowsPerPortRedrawnInPlaceOnATerminal) {
    BoardRig rig(true, true);
    rig.a.RunStarted("/dev/ttyS0", 4);
    rig.b.RunStarted("COM12", 4);
    rig.b.PortOpenFailed();
    rig.a.PortOpened();
    rig.a.DeviceVersionsSeen({2, 300, 7, 0x1A2B, false});
    rig.Transfer(rig.a, 2, 500ms);

    EXPECT_EQ(rig.board.RowText(0), "/dev/ttyS0  updating  page 2/4, 60 B/s, 0:01 left");
    EXPECT_EQ(rig.board.RowText(1), "COM12       cannot open the port, trying again  page 0/4");
    rig.out.str("");
    rig.a.RunEnded(Ended(RunResult::Complete, 4));
    // Up one line to the first row, both rewritten, nothing else on standard error.
    EXPECT_EQ(rig.out.str(), "\r\x1b[1A" + rig.board.RowText(0) + "\x1b[K\n" + rig.board.RowText(1) + "\x1b[K");
    EXPECT_NE(rig.board.RowText(0).find("complete"), std::string::npos);

    rig.out.str("");
    rig.board.Clear();
    EXPECT_EQ(rig.out.str(), "\r\x1b[1A\x1b[J");
    rig.board.Clear();  // nothing drawn, nothing to erase
    EXPECT_EQ(rig.out.str(), "\r\x1b[1A\x1b[J");
}

// Characters, as a terminal counts them.
std::size_t Columns(const std::string& text) {
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// Long stable names on 80 columns: a row that wrapped onto a second line
// would leave stale rows behind at every redraw.
TEST(ProgressBoard, RowsFitTheTerminalAndAreRedrawnWhenItIsResized) {
    std::ostringstream out;
    ProgressBoard::Clock::time_point now{};
    int columns = 80;
    ProgressBoard board(out, true, false, [&] { return now; }, [&] { return columns; });
    const std::string first = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";
    const std::string second = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BJ-if00-port0";
    TRunObserver& a = board.AddPort(first);
    TRunObserver& b = board.AddPort(second);
    a.RunStarted(first, 4);
    b.RunStarted(second, 4);
    a.PortOpened();
    b.PortOpenFailed();

    for (std::size_t k = 0; k < 2; ++k) {
        const std::string row = board.RowText(k);
        EXPECT_LT(Columns(row), 80u) << row;
        // The end of the name tells the adapters apart; the figures are whole.
        EXPECT_EQ(row.rfind("…", 0), 0u) << row;
        EXPECT_NE(row.find(k == 0 ? "A50285BI-if00-port0  switch the device on  page 0/4"
                                  : "A50285BJ-if00-port0  cannot open the port, trying again  page 0/4"),
                  std::string::npos)
            << row;
    }

    // Narrowed: a terminal that rewraps shows each old row on two lines now.
    const std::size_t drawn = Columns(board.RowText(1));
    columns = 40;
    out.str("");
    board.Refresh();
    const std::size_t lines = 2 * ((drawn + 39) / 40);
    EXPECT_EQ(out.str().rfind("\r\x1b[" + std::to_string(lines - 1) + "A", 0), 0u) << out.str();
    EXPECT_NE(out.str().find("\x1b[J"), std::string::npos) << out.str();
    for (std::size_t k = 0; k < 2; ++k) EXPECT_LT(Columns(board.RowText(k)), 40u) << board.RowText(k);

    // Nothing changed, nothing drawn; widened, one line per row again.
    out.str("");
    board.Refresh();
    EXPECT_EQ(out.str(), "");
    columns = 120;
    board.Refresh();
    EXPECT_EQ(out.str().rfind("\r\x1b[1A", 0), 0u) << out.str();
    EXPECT_NE(board.RowText(0).find(first), std::string::npos);
}

// Between draws at most ten a second, but the last page always shows.
TEST(ProgressBoard, RedrawsAreThrottledButTheLastPageShows) {
    BoardRig rig(true, false);
    rig.a.RunStarted("/dev/ttyS0", 4);
    rig.a.DeviceVersionsSeen({2, 300, 7, 0x1A2B, false});
    rig.out.str("");
    rig.Transfer(rig.a, 3, 1ms);
    EXPECT_EQ(rig.out.str(), "");
    rig.Transfer(rig.a, 4, 1ms);
    EXPECT_NE(rig.out.str().find("page 4/4"), std::string::npos);
}

// With one port the single line of old: caption and figures, only while pages go out.
TEST(ProgressBoard, OnePortKeepsTheSingleProgressLine) {
    std::ostringstream out;
    ProgressBoard::Clock::time_point now{};
    ProgressBoard board(out, true, false, [&] { return now; });
    TRunObserver& port = board.AddPort("/dev/ttyS0");
    port.RunStarted("/dev/ttyS0", 4);
    port.PortOpened();
    EXPECT_EQ(out.str(), "");
    port.DeviceVersionsSeen({0xFF, 1, 1, 0, true});
    port.PageAnswered(0, 30);
    now += 1s;
    port.ProgressMoved(0, 4);
    EXPECT_EQ(board.RowText(0), std::string(kLoadingCaption) + " page 1/4, 30 B/s, 0:03 left");
    board.Finish();
    EXPECT_EQ(out.str().substr(out.str().size() - 4), "\r\x1b[J");
}

// A paused terminal or a pipe nobody reads: progress written behind the stall
// would only pile up, so it is dropped and said once; drawing comes back
// when the stream moves again, from a clean start.
struct StallCase {
    const char* name;
    bool terminal;
    const char* shownAfter;  // what is written once the stream moves again
};

class ProgressBoardStalled : public ::testing::TestWithParam<StallCase> {};

TEST_P(ProgressBoardStalled, DropsProgressAndSaysSoOnce) {
    const StallCase& c = GetParam();
    BoardRig rig(c.terminal, true);
    rig.a.RunStarted("/dev/ttyS0", 4);
    rig.a.DeviceVersionsSeen({2, 300, 7, 0x1A2B, false});
    rig.Transfer(rig.a, 1, 200ms);
    rig.stalled = true;
    const std::string before = rig.out.str();
    rig.Transfer(rig.a, 3, 200ms);
    rig.b.RunStarted("COM12", 4);
    const std::string during = rig.out.str().substr(before.size());
    const std::string note = std::string(kOutputStalledText) + "\n";
    EXPECT_EQ(during.find(note), during.size() - note.size()) << during;  // the note is all that came
    EXPECT_EQ(during.find("page"), std::string::npos) << during;

    rig.stalled = false;
    rig.a.RunEnded(Ended(RunResult::Complete, 4));
    rig.Transfer(rig.b, 1, 200ms);
    const std::string after = rig.out.str().substr(before.size() + during.size());
    EXPECT_NE(after.find(c.shownAfter), std::string::npos) << after;
    EXPECT_EQ(rig.out.str().find(note, before.size() + during.size()), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Streams, ProgressBoardStalled,
                         ::testing::Values(StallCase{"Terminal", true, "page 1/4"},
                                           StallCase{"EventLines", false, "/dev/ttyS0: ended: complete"}),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace tkr::cli
