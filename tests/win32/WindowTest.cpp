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
#include "platform/Event.h"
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

std::string Slurp(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string TextOf(HWND window) {
    std::wstring text(static_cast<std::size_t>(::GetWindowTextLengthW(window)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(::GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
    return tkr::win32::Utf8(text);
}

std::vector<std::string> Items(HWND list, UINT countMessage, UINT lengthMessage, UINT textMessage) {
    std::vector<std::string> items;
    const auto count = ::SendMessageW(list, countMessage, 0, 0);
    for (WPARAM i = 0; i < static_cast<WPARAM>(count); ++i) {
        std::wstring text(static_cast<std::size_t>(::SendMessageW(list, lengthMessage, i, 0)) + 1, L'\0');
        ::SendMessageW(list, textMessage, i, reinterpret_cast<LPARAM>(text.data()));
        items.push_back(tkr::win32::Utf8(text.c_str()));
    }
    return items;
}

std::vector<std::string> ComboItems(HWND combo) { return Items(combo, CB_GETCOUNT, CB_GETLBTEXTLEN, CB_GETLBTEXT); }
std::vector<std::string> ListItems(HWND list) { return Items(list, LB_GETCOUNT, LB_GETTEXTLEN, LB_GETTEXT); }

// A control's rectangle in the client area of `top`.
RECT RectIn(HWND top, HWND control) {
    RECT rect;
    ::GetWindowRect(control, &rect);
    ::MapWindowPoints(HWND_DESKTOP, top, reinterpret_cast<POINT*>(&rect), 2);
    return rect;
}

std::string Show(const RECT& r) {
    return "(" + std::to_string(r.left) + ", " + std::to_string(r.top) + ")-(" + std::to_string(r.right) + ", " +
           std::to_string(r.bottom) + ")";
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
    window->SetProgressCaption(tkr::kUpdateCaption);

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
        EXPECT_EQ(window->LabelVisible(design.Id), !design.Hidden);
        EXPECT_EQ(window->LabelText(design.Id), design.Id == FormControl::Label1 ? tkr::kUpdateCaption : design.Text);
        // Every text fits its place, but those the design sized to the
        // text, which may grow.
        const int width = place.right - place.left;
        const SIZE needs = TextNeeds(window->Handle(), window->Font(), window->LabelText(design.Id), design.WordWrap, width);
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

TEST_F(WindowTest, ConstructionStartsIdle) {
    auto window = MakeWindow({});
    EXPECT_EQ(TextOf(window->Handle()), tkr::kApplicationTitle);
    EXPECT_EQ(tkr::desktop::ApplicationTitle(tkr::win32::ExecutablePath()), tkr::kApplicationTitle);
    // The design-time entries go even when the system has no ports.
    EXPECT_TRUE(ComboItems(window->Control(FormControl::ComboBox1)).empty());
    EXPECT_TRUE(ComboItems(window->Control(FormControl::PortNameCombo)).empty());
    EXPECT_EQ(window->SelectedPortName(), std::nullopt);
    const HWND button = window->Control(FormControl::BitBtn1);
    EXPECT_EQ(TextOf(button), "Старт");
    EXPECT_TRUE(::IsWindowEnabled(button));
    EXPECT_FALSE(window->StopOnButton());
    const HWND bar = window->Control(FormControl::ProgressBar1);
    EXPECT_EQ(::SendMessageW(bar, PBM_GETPOS, 0, 0), 0);
    EXPECT_EQ(::SendMessageW(bar, PBM_GETRANGE, FALSE, 0), 100);
    EXPECT_EQ(window->IndicatorColor(), tkr::clGreen);
    EXPECT_FALSE(window->LabelVisible(FormControl::Label4));
    EXPECT_FALSE(window->LabelVisible(FormControl::Label8));
    EXPECT_FALSE(window->PortListRed());
    EXPECT_TRUE(engineer_.Boxes.empty());
}

TEST_F(WindowTest, ProgressBarKeepsThePositionInRangeAndNeverEmpty) {
    auto window = MakeWindow({});
    const HWND bar = window->Control(FormControl::ProgressBar1);
    window->SetProgressMax(10);
    window->SetProgressPosition(12);
    EXPECT_EQ(::SendMessageW(bar, PBM_GETPOS, 0, 0), 10);
    window->SetProgressPosition(7);
    window->SetProgressMax(5);
    EXPECT_EQ(window->ProgressPosition(), 5);
    EXPECT_EQ(::SendMessageW(bar, PBM_GETPOS, 0, 0), 5);
    window->SetProgressMax(0);
    EXPECT_EQ(window->PageCount(), 0);
    EXPECT_GT(::SendMessageW(bar, PBM_GETRANGE, FALSE, 0), 0);
}

TEST_F(WindowTest, PortListKeepsTheSystemsOrderAndSaysWhatItKnows) {
    tkr::desktop::FormOptions options;
    options.SettingsPath = SettingsPath();
    options.ListPorts = [] {
        auto ports = NamedPorts({"COM7", "COM1"});
        ports[0].Description = "USB Serial Port (FTDIBUS)";
        ports[0].UsbId = "0403:6001";
        ports[0].SerialNumber = "A50285BI";
        return ports;
    };
    options.ExtraPorts = {"\\\\.\\COM12"};
    TFormProgFrm window(options);
    EXPECT_EQ(ComboItems(window.Control(FormControl::ComboBox1)), (std::vector<std::string>{"COM7", "COM1", "\\\\.\\COM12"}));
    EXPECT_EQ(ComboItems(window.Control(FormControl::PortNameCombo)), (std::vector<std::string>{"COM7", "COM1", "COM12"}));
    EXPECT_EQ(window.PortEntryToolTip(0), "USB Serial Port (FTDIBUS)\nUSB 0403:6001\nСерийный номер: A50285BI");
    EXPECT_EQ(window.PortEntryToolTip(1), "");
    // The closed list's tip names the selected port's adapter under the hint.
    EXPECT_EQ(window.SelectedPortName(), "COM7");
    EXPECT_EQ(window.ToolTipOf(FormControl::ComboBox1), "Порт связи с прибором\n" + window.PortEntryToolTip(0));
    ::SendMessageW(window.Control(FormControl::ComboBox1), CB_SETCURSEL, 1, 0);
    EXPECT_EQ(window.ToolTipOf(FormControl::ComboBox1), "Порт связи с прибором");
}

// An adapter plugged in while the window runs, and pulled again: the list
// is read each time it drops down.
TEST_F(WindowTest, PortListIsReadAgainWhenDroppedDown) {
    auto ports = std::make_shared<std::vector<std::string>>(std::vector<std::string>{"COM3"});
    tkr::desktop::FormOptions options;
    options.SettingsPath = SettingsPath();
    options.ListPorts = [ports] { return NamedPorts(*ports); };
    TFormProgFrm window(options);
    ::ShowWindow(window.Handle(), SW_SHOWNOACTIVATE);
    const HWND list = window.Control(FormControl::ComboBox1);
    EXPECT_EQ(window.SelectedPortName(), "COM3");

    const auto dropDown = [&] {
        ::SendMessageW(list, CB_SHOWDROPDOWN, TRUE, 0);
        ::SendMessageW(list, CB_SHOWDROPDOWN, FALSE, 0);
    };
    *ports = {"COM1", "COM2", "COM3"};
    dropDown();
    EXPECT_EQ(ComboItems(list), *ports);
    EXPECT_EQ(window.SelectedPortName(), "COM3");  // kept by name, wherever it now stands

    *ports = {"COM1", "COM2"};
    dropDown();
    EXPECT_EQ(ComboItems(list), *ports);
    EXPECT_EQ(window.SelectedPortName(), std::nullopt);
    window.FormDestroy();
    EXPECT_NE(Slurp(SettingsPath()).find("PortIndex=-1"), std::string::npos);
}

struct SavedCase {
    const char* Name;
    int Ports;
    const char* Settings;  // null: no settings file
    int Selected;
};

void PrintTo(const SavedCase& row, std::ostream* out) { *out << row.Name; }

class SavedChoiceTest : public WindowTest, public ::testing::WithParamInterface<SavedCase> {};

TEST_P(SavedChoiceTest, SelectsThePortAndShowsTheFile) {
    const SavedCase& row = GetParam();
    if (row.Settings != nullptr) std::ofstream(SettingsPath()) << row.Settings;
    std::vector<std::string> ports;
    for (int i = 1; i <= row.Ports; ++i) ports.push_back("COM" + std::to_string(i));
    auto window = MakeWindow(ports);
    EXPECT_EQ(::SendMessageW(window->Control(FormControl::ComboBox1), CB_GETCURSEL, 0, 0), row.Selected);
    const std::string shown = TextOf(window->Control(FormControl::FileNameEdit));
    EXPECT_EQ(shown, row.Settings != nullptr && std::string(row.Settings).find("FileName=C:") != std::string::npos
                         ? "C:\\Обновления\\прибор.bsk"
                         : "");
    EXPECT_EQ(window->Run().OpenDialogFileName(), shown);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, SavedChoiceTest,
    ::testing::Values(SavedCase{"NoFile", 3, nullptr, 0},
                      SavedCase{"HexIndexAndFile", 4, "[Common]\nPortIndex=0x2\nFileName=C:\\Обновления\\прибор.bsk\n", 2},
                      SavedCase{"IndexBeyondThePorts", 3, "[Common]\nPortIndex=3\n", -1},
                      SavedCase{"SavedNone", 6, "[Common]\nPortIndex=-1\n", -1}),
    [](const ::testing::TestParamInfo<SavedCase>& row) { return row.param.Name; });

TEST_F(WindowTest, SettingsAreWrittenAtCloseKeepingOtherEntries) {
    // Binary: the lines end as written here, and so they stay.
    std::ofstream(SettingsPath(), std::ios::binary)
        << "[Window]\nLeft=10\n\n[Common]\nPortIndex=1\nFileName=C:\\a.bsk\nOther=kept\n";
    {
        auto window = MakeWindow({"COM1", "COM2", "COM3"});
        ::SendMessageW(window->Control(FormControl::ComboBox1), CB_SETCURSEL, 2, 0);
        // The settings change on disk only at shutdown.
        EXPECT_NE(Slurp(SettingsPath()).find("PortIndex=1"), std::string::npos);
    }
    // Only the line of the key that changed is new.
    EXPECT_EQ(Slurp(SettingsPath()), "[Window]\nLeft=10\n\n[Common]\nPortIndex=2\nFileName=C:\\a.bsk\nOther=kept\n");
    EXPECT_TRUE(engineer_.Boxes.empty());
}

TEST_F(WindowTest, SettingsWriteFailureIsShownAndShutdownGoesOn) {
    const auto folder = dir_ / "gone";
    std::filesystem::create_directory(folder);
    tkr::desktop::FormOptions options;
    options.SettingsPath = (folder / "tool.ini").string();
    options.ListPorts = [] { return NamedPorts({"COM1"}); };
    {
        TFormProgFrm window(options);
        // A file where the folder was: it is not made again, and the file cannot be written.
        std::filesystem::remove(folder);
        std::ofstream(folder) << "";
    }
    ASSERT_EQ(engineer_.Boxes.size(), 1u);
    const tkr::test::SeenBox& box = engineer_.Boxes[0];
    EXPECT_EQ(box.Buttons, kOk);
    EXPECT_TRUE(box.Icon);
    EXPECT_EQ(box.Caption, tkr::kApplicationTitle);
    EXPECT_NE(box.Text.find("tool.ini"), std::string::npos) << box.Text;
    EXPECT_EQ(box.Text.back(), '.');
}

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
        EXPECT_EQ(window.SettingsPath(), tkr::SettingsPathFor(tkr::win32::ExecutablePath()));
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
    EXPECT_FALSE(window->AskYesNo(tkr::Question::HardwareMismatch, tkr::kHardwareQuestion));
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
        std::function<void()>([&] { window->ShowInformation("Идёт загрузка"); }),
        std::function<void()>([&] { window->ShowError("Порт занят"); }),
        std::function<void()>([&] { EXPECT_EQ(window->ChooseUpdateFile("C:\\a.bsk"), std::nullopt); }),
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

TEST_F(WindowTest, OpenDialogLoadsTheChosenFile) {
    const auto update = dir_.path() / std::filesystem::path(u8"обновление.bsk");
    tkr::test::BskBuilder{}.WithPages(5, 4).WriteTo(update);
    auto window = MakeWindow({"COM1"});
    window->Run().SetHardwareCheckOff(true);
    window->Run().SetSoftwareCheckOff(true);

    engineer_.FileToChoose = U8(update);
    ::SendMessageW(window->Control(FormControl::SpeedButton1), BM_CLICK, 0, 0);
    ASSERT_EQ(engineer_.Boxes.size(), 1u);
    EXPECT_TRUE(engineer_.Boxes[0].OpenDialog);
    EXPECT_EQ(engineer_.Boxes[0].Text, tkr::desktop::kUpdateFileFilterName);
    EXPECT_EQ(TextOf(window->Control(FormControl::FileNameEdit)), U8(update));
    EXPECT_NE(TextOf(window->Handle()).find("обновление.bsk"), std::string::npos) << TextOf(window->Handle());
    EXPECT_EQ(window->PageCount(), 5);
    EXPECT_FALSE(ListItems(window->Control(FormControl::CLMemo)).empty());
    EXPECT_FALSE(ListItems(window->Control(FormControl::SCLMemo)).empty());
    // A newly chosen file is checked again.
    EXPECT_FALSE(window->LabelVisible(FormControl::Label4));
    EXPECT_FALSE(window->LabelVisible(FormControl::Label8));

    // Cancelled: nothing changes, not even the check flags; and "..."
    // leaves the keyboard focus where it was.
    window->Run().SetHardwareCheckOff(true);
    const std::string caption = TextOf(window->Handle());
    engineer_.FileToChoose.reset();
    ::SetFocus(window->Control(FormControl::ComboBox1));
    ::SendMessageW(window->Control(FormControl::SpeedButton1), BM_CLICK, 0, 0);
    EXPECT_EQ(::GetFocus(), window->Control(FormControl::ComboBox1));
    ASSERT_EQ(engineer_.Boxes.size(), 2u);
    EXPECT_EQ(TextOf(window->Handle()), caption);
    EXPECT_EQ(TextOf(window->Control(FormControl::FileNameEdit)), U8(update));
    EXPECT_TRUE(window->LabelVisible(FormControl::Label4));
}

// Stop while the port will not open: the port list turns red and stays red,
// the end text is shown, the button shows Start again; then at shutdown the
// Stop action is disabled.
TEST_F(WindowTest, StopWhileOpeningKeepsThePortListRed) {
    const auto update = dir_ / "update.bsk";
    tkr::test::BskBuilder{}.WithPages(4, 4).WriteTo(update);
    std::ofstream(SettingsPath()) << "[Common]\nPortIndex=0\nFileName=" << update.string() << "\n";
    auto window = MakeWindow({}, {"COM200"});
    ::ShowWindow(window->Handle(), SW_SHOWNOACTIVATE);
    engineer_.Answers = {true};

    const HWND button = window->Control(FormControl::BitBtn1);
    ::SendMessageW(button, BM_CLICK, 0, 0);
    ASSERT_EQ(engineer_.TextsWithButtons(kYesNo), std::vector<std::string>{tkr::kStartConfirmationText});
    EXPECT_EQ(TextOf(button), "Стоп");
    EXPECT_TRUE(::IsWindowEnabled(button));
    EXPECT_EQ(window->Session().Supervisor()->PortName(), "COM200");
    ASSERT_TRUE(PumpUntil([&] { return window->PortListRed(); }, kGenerousMs));

    ::SendMessageW(button, BM_CLICK, 0, 0);
    EXPECT_EQ(TextOf(button), "Старт");
    EXPECT_EQ(window->Session().Supervisor()->PortName(), "");
    EXPECT_EQ(engineer_.TextsWithButtons(kOk), std::vector<std::string>{tkr::kIncompleteRunText});
    EXPECT_TRUE(window->PortListRed());

    window->PutStopOnButton();
    window->FormDestroy();
    EXPECT_FALSE(::IsWindowEnabled(button));
}

TEST_F(WindowTest, StartUpFailureShowsTheErrorAndEndsQuietly) {
    std::filesystem::create_directory(SettingsPath());
    tkr::desktop::FormOptions options;
    options.SettingsPath = SettingsPath();
    options.ListPorts = [] { return NamedPorts({"COM1"}); };
    EXPECT_EQ(tkr::win32::RunProgram(options), 0);
    ASSERT_EQ(engineer_.Boxes.size(), 1u);
    const tkr::test::SeenBox& box = engineer_.Boxes[0];
    EXPECT_TRUE(box.Icon);
    EXPECT_EQ(box.Caption, tkr::desktop::ApplicationTitle(tkr::win32::ExecutablePath()));
    EXPECT_NE(box.Text.find(SettingsPath()), std::string::npos) << box.Text;
    EXPECT_EQ(box.Text.back(), '.');
    EXPECT_EQ(tkr::win32::FormProgFrm, nullptr);
    EXPECT_EQ(tkr::win32::ShowMsgFrm, nullptr);
}

}  // namespace
