// What the engineer types while the main thread waits for the threads to
// stop. Input made with SendInput goes to whichever window is in front, of
// any program, so ctest runs this alone.

#include <gtest/gtest.h>
#include <windows.h>

#include <memory>

#include "Engineer.h"
#include "desktop/FormCore.h"
#include "threads/Event.h"
#include "support/BskBuilder.h"
#include "win32/ProgForm.h"
#include "win32/Win32MainThread.h"

namespace {

using tkr::desktop::FormControl;

// A key pressed during a wait stays queued: nothing the engineer does may
// start while the threads are being stopped.
TEST(WaitServing, HoldsInputBack) {
    tkr::test::PrepareControls();
    tkr::test::TempDir dir;
    tkr::desktop::FormOptions options;
    options.SettingsPath = (dir / "tkr417-update.ini").string();
    options.ListPorts = [] { return std::vector<tkr::platform::PortInfo>{}; };
    tkr::win32::TFormProgFrm window(options);
    ::ShowWindow(window.Handle(), SW_SHOW);
    ::SetForegroundWindow(window.Handle());
    ::SetFocus(window.Control(FormControl::BitBtn1));
    tkr::test::PumpUntil([] { return false; }, 50);
    ASSERT_EQ(::GetForegroundWindow(), window.Handle());

    INPUT key{};
    key.type = INPUT_KEYBOARD;
    key.ki.wVk = VK_SPACE;
    ASSERT_EQ(::SendInput(1, &key, sizeof(key)), 1u);
    tkr::platform::Event never;
    window.Dispatcher().WaitServing(never, 50);
    MSG message;
    EXPECT_TRUE(::PeekMessageW(&message, nullptr, WM_KEYDOWN, WM_KEYDOWN, PM_REMOVE));
    key.ki.dwFlags = KEYEVENTF_KEYUP;
    ::SendInput(1, &key, sizeof(key));
    tkr::test::PumpUntil([] { return false; }, 50);
}

}  // namespace
