// What surrounds the Win32 window's work: the taskbar button, the system
// menu's About box, the file key, the boxes' letter keys and the red port
// list's tool tip. The real window and boxes, driven through window messages.

#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "Engineer.h"
#include "desktop/FormLayout.h"
#include "desktop/PortTrouble.h"
#include "protocol/UpdateRun.h"
#include "session/UpdateSession.h"
#include "support/BskBuilder.h"
#include "support/NamedPorts.h"
#include "win32/AboutBox.h"
#include "win32/Boxes.h"
#include "win32/ProgForm.h"
#include "win32/Screen.h"
#include "win32/TaskbarProgress.h"

namespace {

using tkr::RunOutcome;
using tkr::RunResult;
using tkr::desktop::FormControl;
using tkr::test::Engineer;
using tkr::test::PumpUntil;
using tkr::win32::TaskbarLook;
using tkr::win32::TaskbarState;
using tkr::win32::TFormProgFrm;

// Puts the form and its boxes into prepared situations and compares what they show. The taskbar
// tests need no window: they feed run notices to TaskbarProgress and read the looks that
// RecordingButton stored. ShellTest writes the settings and an update file before MakeWindow
// builds a form on them, and its Engineer answers boxes as they open, which lets the blocking
// calls return. Answers and OnBox therefore have to be set before the message that opens a box.
// Whatever happens later, through the message queue, is awaited with PumpUntil, for at most this
// long.
constexpr int kGenerousMs = 20000;

// ---- The taskbar button, as the run's notices drive it.

class RecordingButton : public tkr::win32::TaskbarButton {
public:
    // Keeps a reference, while TaskbarProgress owns the button itself, so the tests declare the
    // vector before the progress object and it outlives both.
    explicit RecordingButton(std::vector<TaskbarLook>& shown) : shown_(shown) {}
    void Show(const TaskbarLook& look) override { shown_.push_back(look); }

private:
    std::vector<TaskbarLook>& shown_;
};

// Builds the outcome of a finished run; the fields not set here keep their defaults.
RunOutcome Ended(RunResult result) {
    RunOutcome outcome;
    outcome.Ended = true;
    outcome.Result = result;
    return outcome;
}

// Notices are played in order against a fresh TaskbarProgress, and Shown is the complete list of
// looks that must result.
struct TaskbarCase {
    const char* Name;
    std::vector<std::function<void(tkr::TRunObserver&)>> Notices;
    std::vector<TaskbarLook> Shown;
};
void PrintTo(const TaskbarCase& row, std::ostream* out) { *out << row.Name; }

class TaskbarTest : public ::testing::TestWithParam<TaskbarCase> {};

TEST_P(TaskbarTest, ShowsTheRunInOrder) {
    std::vector<TaskbarLook> shown;
    tkr::win32::TaskbarProgress progress(std::make_unique<RecordingButton>(shown));
    for (const auto& notice : GetParam().Notices) notice(progress);
    // Comparing the whole lists means that a look shown twice or too early fails as surely as a
    // missing one.
    EXPECT_EQ(shown, GetParam().Shown);
}

// A run of 4 pages. Positions count from 0 and the looks count pages done, so Page(0) is expected
// as 1 of 4 and Page(3) as the full 4 of 4.
const auto kStart = [](tkr::TRunObserver& o) { o.RunStarted("COM5", 4); };
// Captures by value, because the notice is called long after this function has returned.
auto Page(int position) {
    return [position](tkr::TRunObserver& o) { o.ProgressMoved(position, 4); };
}
auto End(RunResult result) {
    return [result](tkr::TRunObserver& o) { o.RunEnded(Ended(result)); };
}

// A failed run keeps the count it had reached, 2 of 4 after Page(1). When no page has gone it is
// expected as 1 of 4 rather than 0, which leaves some of the bar to be red. Finished loads, partly
// compatible ones included, end in the empty look.
INSTANTIATE_TEST_SUITE_P(
    Runs, TaskbarTest,
    ::testing::Values(
        TaskbarCase{"Complete",
                    {kStart, Page(0), Page(1), Page(2), Page(3), End(RunResult::Complete)},
                    {{TaskbarState::Waiting, 0, 4},
                     {TaskbarState::Going, 1, 4},
                     {TaskbarState::Going, 2, 4},
                     {TaskbarState::Going, 3, 4},
                     {TaskbarState::Going, 4, 4},
                     {TaskbarState::None, 0, 0}}},
        TaskbarCase{"PartlyCompatibleIsAFinishedLoad",
                    {kStart, Page(3), End(RunResult::PartlyCompatible)},
                    {{TaskbarState::Waiting, 0, 4}, {TaskbarState::Going, 4, 4}, {TaskbarState::None, 0, 0}}},
        TaskbarCase{"FailureKeepsWhereItStopped",
                    {kStart, Page(0), Page(1), End(RunResult::Incomplete)},
                    {{TaskbarState::Waiting, 0, 4},
                     {TaskbarState::Going, 1, 4},
                     {TaskbarState::Going, 2, 4},
                     {TaskbarState::Failed, 2, 4}}},
        TaskbarCase{"StoppedBeforeAnyPageStillShowsRed",
                    {kStart, End(RunResult::Incomplete)},
                    {{TaskbarState::Waiting, 0, 4}, {TaskbarState::Failed, 1, 4}}},
        // The same page reported twice (the device repeats) shows once.
        TaskbarCase{"RepeatedPageChangesNothing",
                    {kStart, Page(1), Page(1)},
                    {{TaskbarState::Waiting, 0, 4}, {TaskbarState::Going, 2, 4}}},
        TaskbarCase{"NextStartClearsTheRed",
                    {kStart, End(RunResult::Incomplete), kStart},
                    {{TaskbarState::Waiting, 0, 4}, {TaskbarState::Failed, 1, 4}, {TaskbarState::Waiting, 0, 4}}}),
    [](const auto& row) { return std::string(row.param.Name); });

// The shell made the button only after the run began (or made it again):
// the button is told what it shows now, not what it missed.
TEST(TaskbarButtonCreated, ShowsTheStateHeld) {
    std::vector<TaskbarLook> shown;
    tkr::win32::TaskbarProgress progress(std::make_unique<RecordingButton>(shown));
    progress.RunStarted("COM5", 4);
    progress.ProgressMoved(1, 4);
    // Drops the looks of the start and the page, so that what remains can only come from
    // ButtonCreated().
    shown.clear();
    progress.ButtonCreated();
    EXPECT_EQ(shown, (std::vector<TaskbarLook>{{TaskbarState::Going, 2, 4}}));
}

// ---- The window.

std::string TextOf(HWND window) {
    // One character more than the text, for the null that GetWindowTextW writes. The second resize
    // cuts to the count really copied, so a window without text gives "".
    std::wstring text(static_cast<std::size_t>(::GetWindowTextLengthW(window)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(::GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
    return tkr::win32::Utf8(text);
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The tests hold their windows in local variables, so a window is destroyed before the engineer
// and the directory it was using.
class ShellTest : public ::testing::Test {
protected:
    void SetUp() override {
        tkr::test::PrepareControls();
        update_ = dir_ / "update.bsk";
        tkr::test::BskBuilder{}.WithPages(4, 4).WriteTo(update_);
        // PortIndex=0 is the one port that MakeWindow lists. The temporary stream closes at the
        // end of the statement, so the file is complete before a form reads it.
        std::ofstream(SettingsPath()) << "[Common]\nPortIndex=0\nFileName=" << update_.string() << "\n";
    }

    std::string SettingsPath() const { return (dir_ / "tkr417-update.ini").string(); }

    // One port, COM200, which no system has; it opens as `open` says, or
    // as the system opens it.
    std::unique_ptr<TFormProgFrm> MakeWindow(tkr::PortOpener open = {}) {
        tkr::desktop::FormOptions options;
        options.SettingsPath = SettingsPath();
        // Replaces the system's port list, so the result does not depend on the ports of the
        // machine running the test.
        options.ListPorts = [] { return tkr::test::NamedPorts({"COM200"}); };
        options.OpenPort = std::move(open);
        auto window = std::make_unique<TFormProgFrm>(options);
        ::ShowWindow(window->Handle(), SW_SHOWNOACTIVATE);
        return window;
    }

    // Start, Yes, and the port list turns red; then Stop.
    void StartUntilRedThenStop(TFormProgFrm& window) {
        // A single Yes, for the confirmation that the first click brings up. The same button then
        // serves as Stop.
        engineer_.Answers = {true};
        const HWND button = window.Control(FormControl::BitBtn1);
        ::SendMessageW(button, BM_CLICK, 0, 0);
        // The list turns red some time after the click has returned, so messages have to run until
        // then.
        ASSERT_TRUE(PumpUntil([&] { return window.Core().PortListRed(); }, kGenerousMs));
        ::SendMessageW(button, BM_CLICK, 0, 0);
        // Checked without pumping: the stop must be complete by the time the click returns. An
        // ASSERT leaves this method alone, not the test that called it, which goes on.
        ASSERT_EQ(TextOf(button), "Старт");
    }

    tkr::test::TempDir dir_;
    std::filesystem::path update_;
    Engineer engineer_;
};

TEST_F(ShellTest, AboutEntryInTheSystemMenuOpensTheBoxAndItCloses) {
    auto window = MakeWindow();
    const HMENU menu = ::GetSystemMenu(window->Handle(), FALSE);
    wchar_t entry[64] = {};
    // The result is the length of the entry's text, so 0 means that the menu has no such command.
    ASSERT_GT(::GetMenuStringW(menu, tkr::win32::kAboutCommand, entry, 64, MF_BYCOMMAND), 0);
    EXPECT_EQ(tkr::win32::Utf8(entry), "О программе…");

    // Kept so that the handle can be tested after the box has closed.
    HWND box = nullptr;
    engineer_.OnBox = [&](const tkr::test::SeenBox&, HWND shown) { box = shown; };
    // As the menu sends it; the box is modal, so this returns once it is closed.
    ::SendMessageW(window->Handle(), WM_SYSCOMMAND, tkr::win32::kAboutCommand, 0);
    ASSERT_EQ(engineer_.Boxes.size(), 1u);
    const tkr::test::SeenBox& seen = engineer_.Boxes[0];
    EXPECT_EQ(seen.Caption, "О программе");
    EXPECT_EQ(seen.Buttons, std::vector<std::string>{"ОК"});
    EXPECT_TRUE(Contains(seen.Text, "Версия " TKR417_VERSION)) << seen.Text;
    EXPECT_TRUE(Contains(seen.Text, "Сборка от ")) << seen.Text;
    EXPECT_TRUE(Contains(seen.Text, window->Core().SettingsPath())) << seen.Text;
    EXPECT_FALSE(::IsWindow(box));
    // A modal box disables its owner while it is open; the window must accept input again
    // afterwards.
    EXPECT_TRUE(::IsWindowEnabled(window->Handle()));
}

// Ctrl+O whichever control the key goes to; the tab order does not change for it.
class FileKeyTest : public ShellTest, public ::testing::WithParamInterface<FormControl> {};

TEST_P(FileKeyTest, CtrlOOpensTheFileDialog) {
    auto window = MakeWindow();
    BYTE keys[256] = {};
    ::GetKeyboardState(keys);
    // The high bit marks a key as held. A posted WM_KEYDOWN does not change the thread's key
    // state, so without this the O would arrive as a plain letter.
    keys[VK_CONTROL] = 0x80;
    ::SetKeyboardState(keys);
    ::PostMessageW(window->Control(GetParam()), WM_KEYDOWN, 'O', 1);
    // The key was posted, not sent, so it goes through the message loop, and Ctrl has to stay held
    // until the loop has handled it.
    const bool opened = PumpUntil([&] { return !engineer_.Boxes.empty(); }, kGenerousMs);
    // Released before the assertion, so that a failure does not leave Ctrl held for the tests that
    // follow on this thread.
    keys[VK_CONTROL] = 0;
    ::SetKeyboardState(keys);
    ASSERT_TRUE(opened);
    EXPECT_TRUE(engineer_.Boxes[0].OpenDialog);
    // FileToChoose is not set, so the engineer cancels the dialog and the file name must stay as
    // the settings gave it.
    EXPECT_EQ(window->Core().FileNameEditText(), update_.string());
}

INSTANTIATE_TEST_SUITE_P(FocusOn, FileKeyTest,
                         ::testing::Values(FormControl::ComboBox1, FormControl::FileNameEdit, FormControl::CLMemo,
                                           FormControl::BitBtn1),
                         [](const auto& row) { return std::string(tkr::desktop::DesignOf(row.param).Name); });

TEST_F(ShellTest, FileButtonHintNamesItsKey) {
    auto window = MakeWindow();
    EXPECT_EQ(window->ToolTipOf(FormControl::SpeedButton1), "Выбор файла обновления (Ctrl+O)");
    // A key alone does nothing.
    ::PostMessageW(window->Control(FormControl::ComboBox1), WM_KEYDOWN, 'O', 1);
    // The condition is never true, so this runs messages for the full 100 ms and gives a dialog
    // the time to appear if the key wrongly opened one.
    PumpUntil([] { return false; }, 100);
    EXPECT_TRUE(engineer_.Boxes.empty());
}

// The boxes' keys, as the engineer presses them on the box.
struct BoxKeyCase {
    const char* Name;
    tkr::win32::BoxKind Kind;
    UINT Message;  // WM_CHAR or WM_KEYDOWN
    WPARAM Key;
    // What ShowBox must return; the rows expect false from the Information and Error boxes, which
    // ask nothing.
    bool Yes;
};
void PrintTo(const BoxKeyCase& row, std::ostream* out) { *out << row.Name; }

class BoxKeyTest : public ::testing::TestWithParam<BoxKeyCase> {
protected:
    void SetUp() override { tkr::test::PrepareControls(); }
    Engineer engineer_;
};

TEST_P(BoxKeyTest, KeyAnswersTheBox) {
    const BoxKeyCase& c = GetParam();
    // Otherwise the engineer would press a button itself, and the box would close whether or not
    // the key worked.
    engineer_.LeaveOpen = true;
    engineer_.OnBox = [&](const tkr::test::SeenBox&, HWND box) {
        // A real key goes to the focused control, here a button of the box; the box itself is the
        // fallback when the focus is elsewhere. Posting leaves the key to a message loop, which is
        // where dialog keys such as Enter are translated.
        const HWND focus = ::GetFocus();
        ::PostMessageW(focus != nullptr && ::IsChild(box, focus) ? focus : box, c.Message, c.Key, 1);
    };
    const bool yes = tkr::win32::ShowBox(nullptr, c.Kind, "Caption", "Text");
    // Half of the question's letter rows and all the single-button rows expect false, so the
    // result alone would not prove that the key closed the box.
    EXPECT_FALSE(engineer_.ClosedByTimer) << "the key did not close the box";
    EXPECT_EQ(yes, c.Yes);
    ASSERT_EQ(engineer_.Boxes.size(), 1u);
    if (c.Kind == tkr::win32::BoxKind::Question) {
        // The letter keys do not show in the buttons' texts.
        EXPECT_EQ(engineer_.Boxes[0].Buttons, (std::vector<std::string>{"Да", "Нет"}));
    }
}

// The letters are the first ones of "Да" and "Нет", in both cases, and arrive as characters; Enter
// and Escape arrive as key presses.
INSTANTIATE_TEST_SUITE_P(
    Keys, BoxKeyTest,
    ::testing::Values(
        BoxKeyCase{"CapitalDeIsYes", tkr::win32::BoxKind::Question, WM_CHAR, L'Д', true},
        BoxKeyCase{"SmallDeIsYes", tkr::win32::BoxKind::Question, WM_CHAR, L'д', true},
        BoxKeyCase{"CapitalEnIsNo", tkr::win32::BoxKind::Question, WM_CHAR, L'Н', false},
        BoxKeyCase{"SmallEnIsNo", tkr::win32::BoxKind::Question, WM_CHAR, L'н', false},
        BoxKeyCase{"EnterIsTheDefaultYes", tkr::win32::BoxKind::Question, WM_KEYDOWN, VK_RETURN, true},
        BoxKeyCase{"EnterClosesInformation", tkr::win32::BoxKind::Information, WM_KEYDOWN, VK_RETURN, false},
        BoxKeyCase{"EscapeClosesInformation", tkr::win32::BoxKind::Information, WM_KEYDOWN, VK_ESCAPE, false},
        BoxKeyCase{"EscapeClosesTheErrorBox", tkr::win32::BoxKind::Error, WM_KEYDOWN, VK_ESCAPE, false}),
    [](const auto& row) { return std::string(row.param.Name); });

// The red port list says why, from what the port's opening said: as the
// system reports each case (the fake fails as the real port does), and the
// real open of a port that is not there.
struct TroubleCase {
    const char* Name;
    std::optional<DWORD> Code;  // nothing: the system's own open
    // The whole line of the tip that gives the reason, without the line breaks around it.
    const char* Reason;
};
void PrintTo(const TroubleCase& row, std::ostream* out) { *out << row.Name; }

class PortTroubleTest : public ShellTest, public ::testing::WithParamInterface<TroubleCase> {};

TEST_P(PortTroubleTest, RedPortListToolTipNamesTheReason) {
    const TroubleCase& c = GetParam();
    // Stays empty for the row without a code, and MakeWindow then leaves the opening to the
    // system.
    tkr::PortOpener open;
    if (c.Code) {
        // Fails the way an opener reports it: the error goes into the out parameter and the port
        // returned is null. The code is copied into the lambda, which is moved into the form's
        // options.
        open = [code = *c.Code](const std::string&, tkr::platform::SysResult& error) -> tkr::PortRef {
            error = tkr::platform::SysResult::Failure(static_cast<int>(code), "system text");
            return nullptr;
        };
    }
    auto window = MakeWindow(std::move(open));
    // Before any run the tip is the plain hint; the trouble is later added below it, not put in
    // its place.
    EXPECT_EQ(window->ToolTipOf(FormControl::ComboBox1), "Порт связи с прибором");
    StartUntilRedThenStop(*window);

    const std::string tip = window->ToolTipOf(FormControl::ComboBox1);
    EXPECT_EQ(tip.rfind("Порт связи с прибором\n", 0), 0u) << tip;
    // The line breaks on both sides force a match of the whole line. Without them "Порт не
    // открылся" would also be found in "Порт не открылся: такого порта нет", and the OtherFailure
    // row would pass on the wrong reason.
    EXPECT_TRUE(Contains(tip, std::string("\n") + c.Reason + "\n")) << tip;
    if (c.Code) {
        // The code is written in decimal: ERROR_FILE_NOT_FOUND gives "system text (code 2)". With
        // the system's own open the wording is not known beforehand, so that row skips this check.
        EXPECT_TRUE(Contains(tip, "system text (code " + std::to_string(*c.Code) + ")")) << tip;
    }
    // The taskbar button shows the run that did not complete.
    EXPECT_EQ(window->Taskbar().Look().State, TaskbarState::Failed);
}

// Access denied and sharing violation must give the same reason, and a code without a reason of
// its own gives the bare sentence. The last row really opens COM200 and must read like the
// simulated ERROR_FILE_NOT_FOUND.
INSTANTIATE_TEST_SUITE_P(
    Reasons, PortTroubleTest,
    ::testing::Values(TroubleCase{"NotThere", ERROR_FILE_NOT_FOUND, "Порт не открылся: такого порта нет"},
                      TroubleCase{"HeldByAnotherProgram", ERROR_ACCESS_DENIED, "Порт не открылся: он занят другой программой"},
                      TroubleCase{"SharedWithAnother", ERROR_SHARING_VIOLATION,
                                  "Порт не открылся: он занят другой программой"},
                      TroubleCase{"OtherFailure", ERROR_GEN_FAILURE, "Порт не открылся"},
                      TroubleCase{"SystemsOwnOpenOfAMissingPort", std::nullopt, "Порт не открылся: такого порта нет"}),
    [](const auto& row) { return std::string(row.param.Name); });

// A line lost during the run is the later news: it is what the tip names.
TEST(PortTroubleText, LostLineWinsOverAnEarlierFailedOpen) {
    const auto earlier = tkr::platform::SysResult::Failure(ERROR_FILE_NOT_FOUND, "not found");
    // Both troubles are passed in, and the exact comparison shows that nothing of the failed open
    // remains in the text.
    EXPECT_EQ(tkr::desktop::PortTroubleText(earlier, std::string("gone (code 22)")),
              "Связь с портом потеряна\ngone (code 22)");
    // With neither a failed open nor a lost line there is no text at all.
    EXPECT_EQ(tkr::desktop::PortTroubleText({}, std::nullopt), "");
}

}  // namespace
