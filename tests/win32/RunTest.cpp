// Whole update runs of the Win32 program against the device simulator,
// which scripts/windows starts for each test on a pseudo-terminal that Wine
// knows as a COM port: TKR_DEVSIM_PORT names that port and TKR_DEVSIM_FILE
// the update file (a Windows path) the simulator checks every reply
// against. The simulator's own exit status says whether the device got what
// it should; these tests check what the engineer saw. Without the two
// variables they fail: they are not for running on their own.

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>

#include "Engineer.h"
#include "protocol/UpdateRun.h"
#include "session/UpdateSession.h"
#include "support/BskBuilder.h"
#include "win32/Boot.h"
#include "win32/ProgForm.h"
#include "win32/Screen.h"
#include "win32/ShowMsg.h"
#include "win32/TaskbarProgress.h"

namespace {

using tkr::desktop::FormControl;
using tkr::test::Engineer;
using tkr::test::PumpUntil;

constexpr int kGenerousMs = 60000;
const std::vector<std::string> kOk{"ОК"};
const std::vector<std::string> kYesNo{"Да", "Нет"};

// As UTF-8: the narrow environment is in the local code page, which may
// not hold the update file's name.
std::string Environment(const wchar_t* name) {
    const wchar_t* value = ::_wgetenv(name);
    return value != nullptr ? tkr::win32::Utf8(value) : "";
}

std::string TextOf(HWND window) {
    std::wstring text(static_cast<std::size_t>(::GetWindowTextLengthW(window)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(::GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
    return tkr::win32::Utf8(text);
}

// Picks the port by name in the list the system gave, as the engineer does.
bool SelectPort(tkr::win32::TFormProgFrm& window, const std::string& port) {
    const HWND list = window.Control(FormControl::ComboBox1);
    const LRESULT found = ::SendMessageW(list, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1),
                                         reinterpret_cast<LPARAM>(tkr::win32::Wide(port).c_str()));
    if (found == CB_ERR) return false;
    ::SendMessageW(list, CB_SETCURSEL, static_cast<WPARAM>(found), 0);
    return true;
}

// Records what the run showed, on top of showing it.
class WatchedWindow : public tkr::win32::TFormProgFrm {
public:
    using TFormProgFrm::TFormProgFrm;

    bool PromptWasVisible = false;
    std::string PromptCaption;
    std::vector<int> Positions;

    void ShowPowerOnPrompt(const std::string& caption) override {
        TFormProgFrm::ShowPowerOnPrompt(caption);
        if (!PromptWasVisible && tkr::win32::ShowMsgFrm != nullptr) {
            PromptWasVisible = tkr::win32::ShowMsgFrm->Visible();
            PromptCaption = TextOf(tkr::win32::ShowMsgFrm->Handle());
        }
    }
    void SetRange(FormControl control, int maximum, int position) override {
        TFormProgFrm::SetRange(control, maximum, position);
        if (control == FormControl::ProgressBar1) Positions.push_back(position);
    }
};

// What the taskbar button is asked to show, in order.
class RecordingButton : public tkr::win32::TaskbarButton {
public:
    explicit RecordingButton(std::vector<tkr::win32::TaskbarLook>& shown) : shown_(shown) {}
    void Show(const tkr::win32::TaskbarLook& look) override { shown_.push_back(look); }

private:
    std::vector<tkr::win32::TaskbarLook>& shown_;
};

class RunTest : public ::testing::Test {
protected:
    void SetUp() override {
        tkr::test::PrepareControls();
        ASSERT_FALSE(port_.empty()) << "TKR_DEVSIM_PORT is not set: scripts/windows runs these tests";
        ASSERT_FALSE(file_.empty()) << "TKR_DEVSIM_FILE is not set: scripts/windows runs these tests";
        // UTF-8 with its mark, as the window writes it: the file's name may be Cyrillic.
        std::ofstream(Settings(), std::ios::binary) << "\xEF\xBB\xBF[Common]\r\nPortIndex=-1\r\nFileName=" << file_ << "\r\n";
    }

    std::string Settings() const { return (dir_ / "tkr417-update.ini").string(); }

    // The ports as the system lists them: the simulator's among them.
    std::unique_ptr<WatchedWindow> MakeWindow() {
        tkr::desktop::FormOptions options;
        options.SettingsPath = Settings();
        auto window = std::make_unique<WatchedWindow>(options);
        ::ShowWindow(window->Handle(), SW_SHOW);
        EXPECT_TRUE(SelectPort(*window, port_)) << port_ << " is not in the port list";
        return window;
    }

    // Start, and Yes to the confirmation; then the run goes its way until
    // the port is closed again.
    void RunToTheEnd(WatchedWindow& window, std::size_t endBoxes) {
        engineer_.Answers = {true};
        ::SendMessageW(window.Control(FormControl::BitBtn1), BM_CLICK, 0, 0);
        ASSERT_EQ(TextOf(window.Control(FormControl::BitBtn1)), "Стоп");
        ASSERT_TRUE(PumpUntil([&] { return engineer_.TextsWithButtons(kOk).size() >= endBoxes; }, kGenerousMs));
        ASSERT_TRUE(PumpUntil([&] { return window.Session().Supervisor()->PortHandle() == nullptr; }, kGenerousMs));
    }

    const std::string port_ = Environment(L"TKR_DEVSIM_PORT");
    const std::string file_ = Environment(L"TKR_DEVSIM_FILE");
    tkr::test::TempDir dir_;
    Engineer engineer_;
};

TEST_F(RunTest, WholeUpdateCompletes) {
    auto window = MakeWindow();
    std::vector<tkr::win32::TaskbarLook> shown;
    tkr::win32::TaskbarProgress taskbar(std::make_unique<RecordingButton>(shown));
    window->Run().AddObserver(taskbar);
    RunToTheEnd(*window, 1);
    window->Run().RemoveObserver(taskbar);

    EXPECT_EQ(engineer_.TextsWithButtons(kYesNo), std::vector<std::string>{tkr::kStartConfirmationText});
    std::string seen;
    for (const auto& box : engineer_.Boxes) seen += "[" + box.Text + "] ";
    ASSERT_EQ(engineer_.Boxes.size(), 2u) << seen;
    EXPECT_EQ(engineer_.Boxes[0].Caption, tkr::kApplicationTitle);
    EXPECT_EQ(engineer_.Boxes[1].Text, tkr::kCompleteRunText);
    EXPECT_EQ(engineer_.Boxes[1].Caption, tkr::kApplicationTitle);
    EXPECT_FALSE(engineer_.Boxes[1].Icon);

    // The prompt came up with the title, not the caption naming the file.
    EXPECT_TRUE(window->PromptWasVisible);
    EXPECT_EQ(window->PromptCaption, tkr::kApplicationTitle);
    EXPECT_NE(TextOf(window->Handle()).find(".bsk"), std::string::npos);
    EXPECT_FALSE(tkr::win32::ShowMsgFrm->Visible());

    EXPECT_GT(window->Core().PageCount(), 1);
    EXPECT_EQ(window->Core().ProgressPosition(), window->Core().PageCount() - 1);
    EXPECT_TRUE(std::is_sorted(window->Positions.begin(), window->Positions.end()));
    EXPECT_EQ(window->Core().Text(FormControl::Label1), tkr::kUpdateCaption);
    EXPECT_EQ(TextOf(window->Control(FormControl::BitBtn1)), "Старт");
    EXPECT_EQ(window->Session().Supervisor()->PortName(), "");
    EXPECT_FALSE(window->Core().PortListRed());

    // The taskbar button: waiting for the device, the pages going up to the
    // whole bar, then nothing.
    using tkr::win32::TaskbarState;
    ASSERT_GE(shown.size(), 3u);
    EXPECT_EQ(shown.front().State, TaskbarState::Waiting);
    EXPECT_EQ(shown.back(), tkr::win32::TaskbarLook{});
    const std::vector<tkr::win32::TaskbarLook> going(shown.begin() + 1, shown.end() - 1);
    EXPECT_TRUE(std::all_of(going.begin(), going.end(), [](const auto& look) { return look.State == TaskbarState::Going; }));
    EXPECT_TRUE(std::is_sorted(going.begin(), going.end(), [](const auto& a, const auto& b) { return a.Done < b.Done; }));
    EXPECT_EQ(going.back().Done, window->Core().PageCount());
    EXPECT_EQ(window->Taskbar().Look(), tkr::win32::TaskbarLook{});
}

TEST_F(RunTest, DeviceFailureShowsEndFailureEnd) {
    auto window = MakeWindow();
    RunToTheEnd(*window, 3);
    EXPECT_EQ(engineer_.TextsWithButtons(kOk),
              (std::vector<std::string>{tkr::kIncompleteRunText, tkr::kDeviceFailureText, tkr::kIncompleteRunText}));
    EXPECT_EQ(window->Taskbar().Look().State, tkr::win32::TaskbarState::Failed);
    EXPECT_EQ(TextOf(window->Control(FormControl::BitBtn1)), "Старт");
    EXPECT_EQ(window->Session().Supervisor()->PortName(), "");
}

// The whole program, closed while pages are going out: the loop ends, the
// transfer thread is stopped and waited for, the supervisor closes the port
// (the simulator sees the line go) and the settings are written. No end
// text: the run does not finish, it is cut off.
struct Closing {
    std::string Port;
    bool CloseMidRun = true;  // false: the run goes to its end
    bool Started = false;
    bool Closed = false;
};
Closing* g_closing = nullptr;

void CALLBACK DriveTheProgram(HWND, UINT, UINT_PTR timer, DWORD) {
    tkr::win32::TFormProgFrm* window = tkr::win32::FormProgFrm;
    if (g_closing == nullptr || window == nullptr || !::IsWindowVisible(window->Handle())) return;
    if (!g_closing->Started) {
        g_closing->Started = true;
        EXPECT_TRUE(SelectPort(*window, g_closing->Port));
        ::PostMessageW(window->Control(FormControl::BitBtn1), BM_CLICK, 0, 0);
    } else if (g_closing->CloseMidRun && !g_closing->Closed && window->Core().ProgressPosition() >= 3) {
        g_closing->Closed = true;
        ::KillTimer(nullptr, timer);
        ::PostMessageW(window->Handle(), WM_CLOSE, 0, 0);
    }
}

TEST_F(RunTest, ClosingDuringARunStopsInOrder) {
    Closing closing{port_};
    g_closing = &closing;
    engineer_.Answers = {true};
    const UINT_PTR timer = ::SetTimer(nullptr, 0, 20, &DriveTheProgram);
    tkr::desktop::FormOptions options;
    options.SettingsPath = Settings();
    EXPECT_EQ(tkr::win32::RunProgram(options), 0);
    ::KillTimer(nullptr, timer);
    g_closing = nullptr;

    EXPECT_TRUE(closing.Closed);
    EXPECT_EQ(engineer_.TextsWithButtons(kYesNo), std::vector<std::string>{tkr::kStartConfirmationText});
    EXPECT_TRUE(engineer_.TextsWithButtons(kOk).empty());
    EXPECT_EQ(tkr::win32::FormProgFrm, nullptr);
    std::ifstream in(Settings());
    std::stringstream written;
    written << in.rdbuf();
    EXPECT_NE(written.str().find("FileName=" + file_), std::string::npos) << written.str();
    EXPECT_EQ(written.str().find("PortIndex=-1"), std::string::npos) << written.str();
}

// Log-off while the complete-run box is open inside the transfer thread's
// delivery: the port is closed and the settings written at once, without
// waiting on that delivery, and every loop is left, the box's among them,
// as for a close, before the window is destroyed.
TEST_F(RunTest, SessionEndsWithTheEndBoxOpen) {
    Closing driving{port_, false};
    g_closing = &driving;
    engineer_.Answers = {true};
    std::optional<std::chrono::steady_clock::duration> took;
    engineer_.OnBox = [&](const tkr::test::SeenBox& box, HWND) {
        if (box.Text != tkr::kCompleteRunText || took) return;
        tkr::win32::TFormProgFrm* window = tkr::win32::FormProgFrm;
        ASSERT_NE(window, nullptr);
        const auto started = std::chrono::steady_clock::now();
        ::SendMessageW(window->Handle(), WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF);
        took = std::chrono::steady_clock::now() - started;
        EXPECT_EQ(window->Session().Supervisor(), nullptr);  // DTR dropped, the port closed
    };
    const UINT_PTR timer = ::SetTimer(nullptr, 0, 20, &DriveTheProgram);
    tkr::desktop::FormOptions options;
    options.SettingsPath = Settings();
    EXPECT_EQ(tkr::win32::RunProgram(options), 0);
    ::KillTimer(nullptr, timer);
    g_closing = nullptr;

    ASSERT_TRUE(took.has_value());
    EXPECT_LT(*took, std::chrono::milliseconds(tkr::kShutdownWaitMs));
    EXPECT_EQ(tkr::win32::FormProgFrm, nullptr);
    std::ifstream in(Settings());
    std::stringstream written;
    written << in.rdbuf();
    EXPECT_NE(written.str().find("FileName=" + file_), std::string::npos) << written.str();
    EXPECT_EQ(written.str().find("PortIndex=-1"), std::string::npos) << written.str();
}

}  // namespace
