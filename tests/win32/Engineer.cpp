/*
 * Watches for dialogs opening on the test's thread, records what they show and answers them. A
 * hook notices a dialog being activated and posts its handle to a hidden helper window, so the
 * dialog is read and answered later, from the message loop it runs itself. What was read goes to
 * Boxes, and the answer is a posted button click or, with LeaveOpen, a timer that closes the box.
 * Both callbacks reach the object through one thread-local pointer, so a thread can have one
 * Engineer at a time, created on the thread that opens the dialogs. PumpUntil runs the message
 * loop while a test waits for a condition.
 */
#include "Engineer.h"

#include <commctrl.h>

#include <algorithm>
#include <chrono>

#include "desktop/FormLayout.h"
#include "win32/Boot.h"
#include "win32/Screen.h"

namespace tkr::test {

namespace {

constexpr UINT kExamine = WM_APP + 10;
constexpr UINT_PTR kLeaveOpenTimer = 1;
constexpr const wchar_t* kHelperClass = L"TkrTestEngineer";
// The open dialog's controls: file type and file name (the combo box of
// the Explorer style, or the edit field of the old one).
constexpr int kFileTypeCombo = 0x470;
constexpr int kFileNameCombo = 0x47c;
constexpr int kFileNameEdit = 0x480;

thread_local Engineer* t_engineer = nullptr;

std::string TextOf(HWND window) {
    // One more than the length, for the terminating null that GetWindowTextW writes; resizing to
    // the count it returns drops that again.
    std::wstring text(static_cast<std::size_t>(::GetWindowTextLengthW(window)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(::GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
    return win32::Utf8(text);
}

// A control's text as drawn: "&" marks the next letter as its key.
std::string VisibleText(const std::string& text) {
    std::string shown;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Skips the marker and keeps what follows, so "&Yes" gives "Yes" and "A && B" gives "A &
        // B"; a lone "&" at the end stays.
        if (text[i] == '&' && i + 1 < text.size()) ++i;
        shown += text[i];
    }
    return shown;
}

std::wstring ClassOf(HWND window) {
    wchar_t name[64] = {};
    ::GetClassNameW(window, name, 64);
    return name;
}

}  // namespace

void PrepareControls() {
    static const bool prepared = [] {
        INITCOMMONCONTROLSEX controls{};
        controls.dwSize = sizeof(controls);
        controls.dwICC = ICC_STANDARD_CLASSES | ICC_WIN95_CLASSES | ICC_PROGRESS_CLASS | ICC_BAR_CLASSES;
        return ::InitCommonControlsEx(&controls) != FALSE;
    }();
    (void)prepared;
}

Engineer::Engineer() {
    // Static, because a window class name can be registered only once per module and each further
    // Engineer reuses it.
    static const ATOM registered = [] {
        WNDCLASSEXW windowClass{};
        windowClass.cbSize = sizeof(windowClass);
        windowClass.lpfnWndProc = &Engineer::HelperProc;
        windowClass.hInstance = ::GetModuleHandleW(nullptr);
        windowClass.lpszClassName = kHelperClass;
        return ::RegisterClassExW(&windowClass);
    }();
    (void)registered;
    helper_ = ::CreateWindowExW(0, kHelperClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, ::GetModuleHandleW(nullptr),
                                nullptr);
    // Set before the hook goes in, so its first call already finds the object.
    t_engineer = this;
    hook_ = ::SetWindowsHookExW(WH_CBT, &Engineer::Hook, nullptr, ::GetCurrentThreadId());
}

Engineer::~Engineer() {
    ::UnhookWindowsHookEx(hook_);
    ::DestroyWindow(helper_);
    t_engineer = nullptr;
}

LRESULT CALLBACK Engineer::Hook(int code, WPARAM wParam, LPARAM lParam) {
    Engineer* self = t_engineer;
    if (self != nullptr && code == HCBT_ACTIVATE) {
        const HWND window = reinterpret_cast<HWND>(wParam);
        // Looked at once the box has finished setting itself up.
        if (ClassOf(window) == L"#32770" && std::find(self->seen_.begin(), self->seen_.end(), window) == self->seen_.end()) {
            // A box is activated again whenever it regains the focus; remembering its handle keeps
            // it from being recorded and answered twice.
            self->seen_.push_back(window);
            ::PostMessageW(self->helper_, kExamine, reinterpret_cast<WPARAM>(window), 0);
        }
    }
    // A nonzero result for HCBT_ACTIVATE would stop the window from being activated.
    return ::CallNextHookEx(nullptr, code, wParam, lParam);
}

LRESULT CALLBACK Engineer::HelperProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    Engineer* self = t_engineer;
    if (self != nullptr && message == kExamine) {
        self->Examine(reinterpret_cast<HWND>(wParam));
        return 0;
    }
    if (self != nullptr && message == WM_TIMER && wParam == kLeaveOpenTimer) {
        ::KillTimer(window, kLeaveOpenTimer);
        // The list also holds boxes closed long ago, hence the IsWindow check.
        for (const HWND box : self->seen_) {
            if (::IsWindow(box)) {
                self->ClosedByTimer = true;
                Press(box, ::GetDlgItem(box, IDNO) != nullptr ? IDNO : (::GetDlgItem(box, IDOK) ? IDOK : IDCANCEL));
            }
        }
        return 0;
    }
    return ::DefWindowProcW(window, message, wParam, lParam);
}

// Posted, not sent, so the caller returns before the dialog acts on the click and closes.
void Engineer::Press(HWND box, int button) {
    ::PostMessageW(box, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED), reinterpret_cast<LPARAM>(::GetDlgItem(box, button)));
}

void Engineer::Examine(HWND box) {
    // The box may have closed while the message was waiting in the queue.
    if (!::IsWindow(box)) return;
    SeenBox seen;
    seen.Caption = TextOf(box);
    seen.OpenDialog = seen.Caption == desktop::kOpenDialogTitle;
    if (seen.OpenDialog) {
        if (const HWND types = ::GetDlgItem(box, kFileTypeCombo)) seen.Text = TextOf(types);
    } else {
        ::EnumChildWindows(
            box,
            [](HWND child, LPARAM found) {
                auto& shown = *reinterpret_cast<SeenBox*>(found);
                if (ClassOf(child) != L"Static" || (::GetWindowLongW(child, GWL_STYLE) & WS_VISIBLE) == 0) return TRUE;
                if ((::GetWindowLongW(child, GWL_STYLE) & SS_TYPEMASK) == SS_ICON) {
                    shown.Icon = shown.Icon || ::SendMessageW(child, STM_GETICON, 0, 0) != 0;
                } else if (TextOf(child).size() > shown.Text.size()) {
                    // The longest visible static text is taken as the message.
                    shown.Text = TextOf(child);
                }
                return TRUE;
            },
            reinterpret_cast<LPARAM>(&seen));
    }
    // This order, not the one on screen, is the order of Buttons, and TextsWithButtons compares
    // against it.
    for (const int id : {IDYES, IDNO, IDOK, IDCANCEL}) {
        const HWND button = ::GetDlgItem(box, id);
        // A missing button gets style 0 and so drops out at the visibility check.
        const LONG style = button != nullptr ? ::GetWindowLongW(button, GWL_STYLE) : 0;
        if ((style & WS_VISIBLE) == 0) continue;
        seen.Buttons.push_back(VisibleText(TextOf(button)));
        // What Enter presses.
        if ((style & BS_TYPEMASK) == BS_DEFPUSHBUTTON) seen.DefaultButton = id;
    }
    Boxes.push_back(seen);

    if (OnBox) OnBox(seen, box);
    // Setting the same timer again restarts it, so a second box opened meanwhile also puts off the
    // closing of the first.
    if (LeaveOpen) {
        ::SetTimer(helper_, kLeaveOpenTimer, static_cast<UINT>(LeaveOpenMs), nullptr);
        return;
    }
    if (seen.OpenDialog) {
        if (!FileToChoose) {
            Press(box, IDCANCEL);
            return;
        }
        const std::wstring path = win32::Wide(*FileToChoose);
        // The call fails when the dialog has no such control, which is how the old style is told
        // from the Explorer one.
        if (!::SetDlgItemTextW(box, kFileNameCombo, path.c_str())) ::SetDlgItemTextW(box, kFileNameEdit, path.c_str());
        Press(box, IDOK);
        return;
    }
    int answer = IDOK;
    if (::GetDlgItem(box, IDYES) != nullptr) {
        // Each box with a Yes button uses up one answer, and No is given once they run out: with
        // true, false queued, three such boxes get Yes, No, No. Other boxes get OK and leave the
        // queue alone.
        const bool yes = !Answers.empty() && Answers.front();
        if (!Answers.empty()) Answers.pop_front();
        answer = yes ? IDYES : IDNO;
    }
    Press(box, answer);
}

std::vector<std::string> Engineer::TextsWithButtons(const std::vector<std::string>& buttons) const {
    std::vector<std::string> texts;
    for (const SeenBox& box : Boxes) {
        if (!box.OpenDialog && box.Buttons == buttons) texts.push_back(box.Text);
    }
    return texts;
}

bool PumpUntil(const std::function<bool()>& done, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        MSG message;
        while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            if (message.message == WM_QUIT) {
                ::PostQuitMessage(static_cast<int>(message.wParam));
                // The quit message was taken off the queue, so it is posted again for the loop
                // outside to see.
                return done();
            }
            win32::DispatchWithDialogKeys(message);
        }
        // Checked after the queue is drained and before the deadline, so even a timeout of 0
        // handles waiting messages and tests the condition once.
        if (done()) return true;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) return false;
        // A worker's state can change without a message; look again soon.
        ::MsgWaitForMultipleObjectsEx(0, nullptr, static_cast<DWORD>(std::min<long long>(left, 20)), QS_ALLINPUT,
                                      MWMO_INPUTAVAILABLE);
    }
}

}  // namespace tkr::test
