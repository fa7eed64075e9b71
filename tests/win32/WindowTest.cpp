// The real Win32 windows under the test's hands: built from the layout
// table, the boxes and the open dialog answered through window messages,
// the worker threads' calls served by every modal loop. No device: ports
// are listed by the test, and a port that does not exist stands for one
// that will not open.

#include <gtest/gtest.h>
#include <windows.h>
#include <commctrl.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "Engineer.h"
#include "desktop/FormLayout.h"
#include "desktop/Program.h"
#include "threads/Event.h"
#include "protocol/UpdateRun.h"
#include "session/UpdateSession.h"
#include "settings/ToolSettings.h"
#include "support/BskBuilder.h"
#include "support/NamedPorts.h"
#include "win32/Boot.h"
#include "win32/Boxes.h"
#include "win32/ProgForm.h"
#include "win32/Screen.h"
#include "win32/ShowMsg.h"
#include "win32/Win32MainThread.h"

namespace {

using tkr::desktop::ControlKind;
using tkr::desktop::FormControl;
using tkr::test::Engineer;
using tkr::test::NamedPorts;
using tkr::test::PumpUntil;
using tkr::win32::TFormProgFrm;

constexpr int kGenerousMs = 20000;
const std::vector<std::string> kYesNo{"Да", "Нет"};
const std::vector<std::string> kOk{"ОК"};

// Paths are UTF-8 text everywhere in the tool.
std::string U8(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

std::string TextOf(HWND window) {
    std::wstring text(static_cast<std::size_t>(::GetWindowTextLengthW(window)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(::GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
    return tkr::win32::Utf8(text);
}

// A control's rectangle in the client area of `top`.
RECT RectIn(HWND top, HWND control) {
    RECT rect;
    ::GetWindowRect(control, &rect);
    ::MapWindowPoints(HWND_DESKTOP, top, reinterpret_cast<POINT*>(&rect), 2);
    return rect;
}

std::string Show(const RECT& r) {
    std::ostringstream text;
    text << "(" << r.left << ", " << r.top << ")-(" << r.right << ", " << r.bottom << ")";
    return text.str();
}

// How much room the text needs in the window's font, wrapped at `width` or on one line.
SIZE TextNeeds(HWND window, HFONT font, const std::string& text, bool wrap, int width) {
    const HDC dc = ::GetDC(window);
    const HGDIOBJ old = ::SelectObject(dc, font);
    RECT needed{0, 0, width, 0};
    const std::wstring wide = tkr::win32::Wide(text);
    ::DrawTextW(dc, wide.c_str(), -1, &needed, DT_CALCRECT | DT_NOPREFIX | (wrap ? DT_WORDBREAK : DT_SINGLELINE));
    ::SelectObject(dc, old);
    ::ReleaseDC(window, dc);
    return SIZE{needed.right, needed.bottom};
}

// Moves the window to a monitor of another scale, as Windows tells it.
void MoveToDpi(TFormProgFrm& window, UINT dpi) {
    RECT frame;
    ::GetWindowRect(window.Handle(), &frame);
    const SIZE size = tkr::win32::WindowSizeFor(tkr::win32::Scale(tkr::desktop::kFormClientWidth, dpi),
                                                tkr::win32::Scale(tkr::desktop::kFormClientHeight, dpi),
                                                static_cast<DWORD>(::GetWindowLongW(window.Handle(), GWL_STYLE)),
                                                static_cast<DWORD>(::GetWindowLongW(window.Handle(), GWL_EXSTYLE)), dpi);
    RECT suggested{frame.left, frame.top, frame.left + size.cx, frame.top + size.cy};
    ::SendMessageW(window.Handle(), WM_DPICHANGED, MAKEWPARAM(dpi, dpi), reinterpret_cast<LPARAM>(&suggested));
}

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override { tkr::test::PrepareControls(); }

    std::string SettingsPath() const { return (dir_ / "tkr417-update.ini").string(); }

    std::unique_ptr<TFormProgFrm> MakeWindow(std::vector<std::string> ports, std::vector<std::string> extra = {}) {
        tkr::desktop::FormOptions options;
        options.SettingsPath = SettingsPath();
        options.ListPorts = [ports] { return NamedPorts(ports); };
        options.ExtraPorts = std::move(extra);
        return std::make_unique<TFormProgFrm>(options);
    }

    tkr::test::TempDir dir_;
    Engineer engineer_;
};

class LayoutTest : public WindowTest, public ::testing::WithParamInterface<UINT> {};

TEST_P(LayoutTest, ControlsFollowTheDesign) {
    auto window = MakeWindow({"COM1"});
    const UINT dpi = GetParam();
    if (window->Dpi() != dpi) MoveToDpi(*window, dpi);
    ASSERT_EQ(window->Dpi(), dpi);
    ::ShowWindow(window->Handle(), SW_SHOWNOACTIVATE);
    window->Core().SetProgressCaption(tkr::kUpdateCaption);

    RECT client;
    ::GetClientRect(window->Handle(), &client);
    EXPECT_EQ(client.right, tkr::win32::Scale(512, dpi));
    EXPECT_EQ(client.bottom, tkr::win32::Scale(340, dpi));

    for (const tkr::desktop::ControlDesign& design : tkr::desktop::MainFormControls()) {
        SCOPED_TRACE(design.Name);
        const RECT place = window->ControlRect(design.Id);
        const HWND control = window->Control(design.Id);
        // Drawn controls have no window; the rest have one exactly in place.
        const bool drawn = design.Kind == ControlKind::Label || design.Kind == ControlKind::Shape ||
                           design.Kind == ControlKind::Picture;
        ASSERT_EQ(control == nullptr, drawn);
        if (control != nullptr) {
            EXPECT_EQ(Show(RectIn(window->Handle(), control)), Show(place));
            EXPECT_EQ(::IsWindowVisible(control) != FALSE, !design.Hidden);
            if (design.Kind == ControlKind::PushButton || design.Kind == ControlKind::ToolButton) {
                EXPECT_EQ(TextOf(control), design.Text);
            }
            if (!design.Hidden) {
                EXPECT_EQ(window->Core().ToolTipOf(design.Id), design.Hint);
                // "..." also names its key, which Tab does not reach.
                const std::string key = design.Id == FormControl::SpeedButton1 ? " (Ctrl+O)" : "";
                EXPECT_EQ(window->ToolTipOf(design.Id), design.Hint + key);
            }
        }
        if (design.Parent != tkr::desktop::kNoParent) {
            const RECT outer = window->ControlRect(static_cast<FormControl>(design.Parent));
            RECT inside;
            ::IntersectRect(&inside, &outer, &place);
            EXPECT_EQ(Show(inside), Show(place)) << "outside its parent";
        }
        if (design.Kind != ControlKind::Label) continue;
        EXPECT_EQ(window->Core().Visible(design.Id), !design.Hidden);
        EXPECT_EQ(window->Core().Text(design.Id), design.Id == FormControl::Label1 ? tkr::kUpdateCaption : design.Text);
        // Every text fits its place, but those the design sized to the
        // text, which may grow.
        const int width = place.right - place.left;
        const SIZE needs = TextNeeds(window->Handle(), window->Font(), window->Core().Text(design.Id), design.WordWrap, width);
        if (design.GrowsWithText) continue;
        EXPECT_LE(needs.cx, width);
        EXPECT_LE(needs.cy, place.bottom - place.top);
    }
    // The task bar's icon is drawn for this scale.
    const auto icon = reinterpret_cast<HICON>(::SendMessageW(window->Handle(), WM_GETICON, ICON_BIG, 0));
    ICONINFO info{};
    ASSERT_TRUE(icon != nullptr && ::GetIconInfo(icon, &info));
    BITMAP bitmap{};
    ::GetObjectW(info.hbmColor, sizeof(bitmap), &bitmap);
    ::DeleteObject(info.hbmColor);
    ::DeleteObject(info.hbmMask);
    EXPECT_EQ(bitmap.bmWidth, tkr::win32::Scale(32, dpi));

    // The loading caption fits where the update caption does.
    const RECT label1 = window->ControlRect(FormControl::Label1);
    EXPECT_LE(TextNeeds(window->Handle(), window->Font(), tkr::kLoadingCaption, true, label1.right - label1.left).cy,
              label1.bottom - label1.top);
}

INSTANTIATE_TEST_SUITE_P(Scales, LayoutTest, ::testing::Values(96u, 120u, 144u, 192u));

// Where a copy keeps its settings: beside it while its folder can be
// written, else under %APPDATA%\tkr417.
TEST_F(WindowTest, SettingsPlaceOnWindows) {
    const std::string writable = (dir_ / "tkr417-update.exe").string();
    EXPECT_EQ(tkr::SettingsPathOnThisSystem(writable), (dir_ / "tkr417-update.ini").string());

    // Not even an administrator can make a file there.
    const std::string sealed = "Z:\\proc\\tkr417-update.exe";
    const std::string appData = dir_.path().string();
    ASSERT_TRUE(::SetEnvironmentVariableW(L"APPDATA", tkr::win32::Wide(appData).c_str()));
    EXPECT_EQ(tkr::SettingsPathOnThisSystem(sealed), appData + "\\tkr417\\tkr417-update.ini");
    EXPECT_TRUE(std::filesystem::is_directory(dir_ / "tkr417"));

    // The window asks for its own place when no test names one: beside
    // the test program here.
    tkr::desktop::FormOptions options;
    options.ListPorts = [] { return NamedPorts({}); };
    {
        TFormProgFrm window(options);
        EXPECT_EQ(window.Core().SettingsPath(), tkr::SettingsPathFor(tkr::win32::ExecutablePath()));
    }
    const std::string beside = tkr::SettingsPathFor(tkr::win32::ExecutablePath());
    std::filesystem::remove(std::filesystem::path(std::u8string(beside.begin(), beside.end())));
}

struct BoxCase {
    const char* Name;
    tkr::win32::BoxKind Kind;
    std::vector<std::string> Buttons;
    int Default;
    bool Icon;
};

void PrintTo(const BoxCase& row, std::ostream* out) { *out << row.Name; }

class BoxTest : public WindowTest, public ::testing::WithParamInterface<BoxCase> {};

TEST_P(BoxTest, ButtonsAreRussianWhateverTheSystemSpeaks) {
    const BoxCase& row = GetParam();
    auto window = MakeWindow({});
    engineer_.Answers = {true};
    const bool yes = tkr::win32::ShowBox(window->Handle(), row.Kind, tkr::kApplicationTitle, tkr::kStartConfirmationText);
    ASSERT_EQ(engineer_.Boxes.size(), 1u);
    const tkr::test::SeenBox& box = engineer_.Boxes[0];
    EXPECT_EQ(box.Buttons, row.Buttons);
    EXPECT_EQ(box.DefaultButton, row.Default);
    EXPECT_EQ(box.Icon, row.Icon);
    EXPECT_EQ(box.Caption, tkr::kApplicationTitle);
    // The system's box may break a line with "\r\n".
    std::string text = box.Text;
    std::erase(text, '\r');
    EXPECT_EQ(text, tkr::kStartConfirmationText);
    EXPECT_EQ(yes, row.Kind == tkr::win32::BoxKind::Question);
}

INSTANTIATE_TEST_SUITE_P(Kinds, BoxTest,
                         ::testing::Values(BoxCase{"Question", tkr::win32::BoxKind::Question, kYesNo, IDYES, false},
                                           BoxCase{"Information", tkr::win32::BoxKind::Information, kOk, IDOK, false},
                                           BoxCase{"Error", tkr::win32::BoxKind::Error, kOk, IDOK, true}),
                         [](const ::testing::TestParamInfo<BoxCase>& row) { return row.param.Name; });

TEST_F(WindowTest, QuestionAnsweredNoIsFalse) {
    auto window = MakeWindow({});
    engineer_.Answers = {false};
    EXPECT_FALSE(window->Core().AskYesNo(tkr::Question::HardwareMismatch, tkr::kHardwareQuestion));
    ASSERT_EQ(engineer_.Boxes.size(), 1u);
    EXPECT_EQ(engineer_.Boxes[0].Text, tkr::kHardwareQuestion);
}

// A worker's call made while a modal loop runs is served by that loop: the
// call itself ends the box or dialog, so the loop returns only if it ran it.
TEST_F(WindowTest, ModalLoopsServeTheWorkersCalls) {
    auto window = MakeWindow({});
    tkr::win32::Win32MainThreadDispatcher& dispatcher = window->Dispatcher();
    engineer_.LeaveOpen = true;
    std::thread worker;
    std::atomic<bool> served{false};
    engineer_.OnBox = [&](const tkr::test::SeenBox& seen, HWND box) {
        worker = std::thread([&, box, open = seen.OpenDialog] {
            dispatcher.Synchronize([&] {
                served = true;
                Engineer::Press(box, open ? IDCANCEL : IDOK);
            });
        });
    };
    const auto modals = {
        std::function<void()>([&] { window->Core().ShowInformation("Идёт загрузка"); }),
        std::function<void()>([&] { window->Core().ShowError("Порт занят"); }),
        std::function<void()>([&] { EXPECT_EQ(window->Core().ChooseUpdateFile("C:\\a.bsk"), std::nullopt); }),
    };
    for (const auto& modal : modals) {
        served = false;
        modal();
        worker.join();
        EXPECT_TRUE(served);
        EXPECT_FALSE(engineer_.ClosedByTimer);
    }
    EXPECT_EQ(engineer_.Boxes.size(), 3u);
}

TEST_F(WindowTest, WaitServingServesUntilSignalledOrTimedOut) {
    tkr::win32::Win32MainThreadDispatcher dispatcher;
    tkr::platform::Event stopped;
    int served = 0;
    bool rethrown = false;
    // The worker needs the main thread before it can signal, as a transfer
    // thread delivering its last read does.
    std::thread worker([&] {
        for (int i = 0; i < 3; ++i) dispatcher.Synchronize([&] { ++served; });
        try {
            dispatcher.Synchronize([] { throw std::runtime_error("в обработчике"); });
        } catch (const std::runtime_error&) {
            rethrown = true;
        }
        stopped.Signal();
    });
    EXPECT_TRUE(dispatcher.WaitServing(stopped, kGenerousMs));
    worker.join();
    EXPECT_EQ(served, 3);
    EXPECT_TRUE(rethrown);

    tkr::platform::Event never;
    const DWORD start = ::GetTickCount();
    EXPECT_FALSE(dispatcher.WaitServing(never, 50));
    EXPECT_GE(::GetTickCount() - start, 40u);  // the tick's own granularity

    std::atomic<bool> done{false};
    std::thread waker([&] {
        done = true;
        dispatcher.WakeWaiter();
    });
    dispatcher.ServeUntil([&] { return done.load(); });
    waker.join();
}

TEST_F(WindowTest, PromptStaysOnTopAndOkOnlyHidesIt) {
    auto window = MakeWindow({"COM1"});
    ::ShowWindow(window->Handle(), SW_SHOWNOACTIVATE);
    window->ShowPowerOnPrompt(tkr::kApplicationTitle);
    tkr::win32::TShowMsgFrm* prompt = tkr::win32::ShowMsgFrm;
    ASSERT_NE(prompt, nullptr);
    EXPECT_TRUE(prompt->Visible());
    EXPECT_NE(::GetWindowLongW(prompt->Handle(), GWL_EXSTYLE) & WS_EX_TOPMOST, 0);
    EXPECT_EQ(::GetWindow(prompt->Handle(), GW_OWNER), window->Handle());
    EXPECT_EQ(TextOf(prompt->Handle()), tkr::kApplicationTitle);
    EXPECT_EQ(TextOf(prompt->Button1()), "ОК");
    // Every line of the text fits, unbroken, above the button.
    const RECT label = prompt->LabelRect();
    for (const std::string& line : tkr::desktop::PromptLines()) {
        EXPECT_LE(TextNeeds(prompt->Handle(), prompt->Font(), line, false, 0).cx, label.right - label.left) << line;
    }
    EXPECT_LE(TextNeeds(prompt->Handle(), prompt->Font(), tkr::kPowerOnPromptText, true, label.right - label.left).cy,
              label.bottom - label.top);
    RECT client;
    ::GetClientRect(prompt->Handle(), &client);
    EXPECT_GE(client.right, tkr::win32::Scale(331 + 16, window->Dpi()));
    EXPECT_EQ(client.bottom, tkr::win32::Scale(88 + 16, window->Dpi()));
    // The main window keeps its input while the prompt is up.
    EXPECT_TRUE(::IsWindowEnabled(window->Handle()));
    EXPECT_TRUE(::IsWindowEnabled(window->Control(FormControl::BitBtn1)));

    ::SendMessageW(prompt->Button1(), BM_CLICK, 0, 0);
    EXPECT_TRUE(PumpUntil([&] { return !prompt->Visible(); }, kGenerousMs));
    EXPECT_EQ(tkr::win32::ShowMsgFrm, prompt);
    window->ClosePowerOnPrompt();  // closing a hidden prompt changes nothing
    EXPECT_FALSE(prompt->Visible());
    window.reset();
    EXPECT_EQ(tkr::win32::ShowMsgFrm, nullptr);
}

// What else "..." does is the window contract's (tests/desktop): here, a
// Cyrillic path through the system's dialog, and the keyboard focus.
TEST_F(WindowTest, OpenDialogTakesACyrillicPathAndLeavesTheFocus) {
    const auto update = dir_.path() / std::filesystem::path(u8"обновление.bsk");
    tkr::test::BskBuilder{}.WithPages(5, 4).WriteTo(update);
    auto window = MakeWindow({"COM1"});

    engineer_.FileToChoose = U8(update);
    ::SendMessageW(window->Control(FormControl::SpeedButton1), BM_CLICK, 0, 0);
    ASSERT_EQ(engineer_.Boxes.size(), 1u);
    EXPECT_TRUE(engineer_.Boxes[0].OpenDialog);
    EXPECT_EQ(engineer_.Boxes[0].Text, tkr::desktop::kUpdateFileFilterName);
    EXPECT_EQ(TextOf(window->Control(FormControl::FileNameEdit)), U8(update));
    EXPECT_NE(TextOf(window->Handle()).find("обновление.bsk"), std::string::npos) << TextOf(window->Handle());
    EXPECT_EQ(window->Core().PageCount(), 5);

    // "..." leaves the keyboard focus where it was.
    engineer_.FileToChoose.reset();
    ::SetFocus(window->Control(FormControl::ComboBox1));
    ::SendMessageW(window->Control(FormControl::SpeedButton1), BM_CLICK, 0, 0);
    EXPECT_EQ(::GetFocus(), window->Control(FormControl::ComboBox1));
    ASSERT_EQ(engineer_.Boxes.size(), 2u);
    EXPECT_EQ(TextOf(window->Control(FormControl::FileNameEdit)), U8(update));
}

}  // namespace
