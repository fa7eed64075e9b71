#pragma once
// Keys of a window that no control of it takes: Ctrl+O chooses the update
// file, since "..." takes no keyboard focus and Tab never reaches it (the
// layout's tab order stays as it is). The key reaches the window whichever
// of its controls has the focus, through the message loop.
//
// Thread rules: main thread only.

#include <windows.h>

namespace tkr::win32 {

inline constexpr const char* kChooseFileKeyText = "Ctrl+O";
// The notification code in WM_COMMAND of a command that came from a key.
inline constexpr int kFromKey = 1;

// While it lives, Ctrl+O sends `window` WM_COMMAND with `command` and kFromKey.
class WindowKeys {
public:
    WindowKeys(HWND window, int command);
    ~WindowKeys();
    WindowKeys(const WindowKeys&) = delete;
    WindowKeys& operator=(const WindowKeys&) = delete;

private:
    HWND window_;
    HACCEL keys_;
};

// For the message loop: true when `message` was one of the keys of `root`
// (the top window it is for) and has been sent on as its command.
bool TranslateWindowKeys(HWND root, MSG& message);

}  // namespace tkr::win32
