// The window contract over the Win32 window under Wine's null graphics
// driver, its boxes and open dialog answered through window messages.

#include <windows.h>
#include <commctrl.h>

#include <memory>

#include "Engineer.h"
#include "WindowContract.h"
#include "win32/Boot.h"
#include "win32/ProgForm.h"
#include "win32/Screen.h"
#include "win32/ShowMsg.h"

namespace tkr::test {
namespace {

using desktop::ControlKind;
using desktop::FormControl;

// GetWindowTextLengthW leaves out the terminator, so the buffer is one longer, and the count
// GetWindowTextW returns trims it again. A caption of 5 characters gets a buffer of 6 and ends as
// 5; an empty one goes from 1 to 0.
std::string TextOf(HWND window) {
    std::wstring text(static_cast<std::size_t>(::GetWindowTextLengthW(window)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(::GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
    return win32::Utf8(text);
}

// Open has to come before any call that reads or drives a control, since those go through window_
// unchecked. Answers and file choices are queued in engineer_ beforehand, and the boxes it saw are
// read back afterwards.
class Win32WindowDriver final : public WindowDriver {
public:
    Win32WindowDriver() { PrepareControls(); }

    // The returned core belongs to window_, so the reference is dead after Close or another Open.
    desktop::FormCore& Open(const desktop::FormOptions& options) override {
        window_ = std::make_unique<win32::TFormProgFrm>(options);
        ::ShowWindow(window_->Handle(), SW_SHOWNOACTIVATE);
        return window_->Core();
    }
    void Close() override { window_.reset(); }
    int RunProgram(const desktop::FormOptions& options) override { return win32::RunProgram(options); }
    // A hidden prompt still counts as a window left: the pointer has to be null, not just the
    // prompt invisible.
    bool NoWindowsLeft() override { return win32::FormProgFrm == nullptr && win32::ShowMsgFrm == nullptr; }
    bool PromptVisible() override { return win32::ShowMsgFrm != nullptr && win32::ShowMsgFrm->Visible(); }
    std::string ApplicationTitle() override { return desktop::ApplicationTitle(win32::ExecutablePath()); }

    // Labels and the indicator have no windows: what their panel draws is
    // the core's.
    std::string Caption() override { return TextOf(window_->Handle()); }
    std::string Text(FormControl control) override {
        const HWND window = window_->Control(control);
        return window != nullptr ? TextOf(window) : window_->Core().Text(control);
    }
    // Reads the control's own style bit. IsWindowVisible would also answer false when a parent is
    // hidden.
    bool Visible(FormControl control) override {
        const HWND window = window_->Control(control);
        if (window == nullptr) return window_->Core().Visible(control);
        return (::GetWindowLongW(window, GWL_STYLE) & WS_VISIBLE) != 0;
    }
    bool Enabled(FormControl control) override { return ::IsWindowEnabled(window_->Control(control)) != FALSE; }
    // The port list is a combo box and other lists are list boxes; each has its own message
    // numbers, so every request picks between the two.
    std::vector<std::string> Items(FormControl control) override {
        const bool combo = desktop::DesignOf(control).Kind == ControlKind::PortList;
        const HWND list = window_->Control(control);
        std::vector<std::string> items;
        const auto count = ::SendMessageW(list, combo ? CB_GETCOUNT : LB_GETCOUNT, 0, 0);
        for (WPARAM i = 0; i < static_cast<WPARAM>(count); ++i) {
            const auto length = ::SendMessageW(list, combo ? CB_GETLBTEXTLEN : LB_GETTEXTLEN, i, 0);
            // The reported length has no terminator, but the control writes one, hence the extra
            // character. Reading through c_str() below drops it again.
            std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
            ::SendMessageW(list, combo ? CB_GETLBTEXT : LB_GETTEXT, i, reinterpret_cast<LPARAM>(text.data()));
            items.push_back(win32::Utf8(text.c_str()));
        }
        return items;
    }
    // CB_GETCURSEL gives -1 when nothing is selected.
    int Selected(FormControl control) override {
        return static_cast<int>(::SendMessageW(window_->Control(control), CB_GETCURSEL, 0, 0));
    }
    int BarMaximum(FormControl control) override {
        // FALSE asks for the upper limit of the range; TRUE would return the lower one.
        return static_cast<int>(::SendMessageW(window_->Control(control), PBM_GETRANGE, FALSE, 0));
    }
    int BarPosition(FormControl control) override {
        return static_cast<int>(::SendMessageW(window_->Control(control), PBM_GETPOS, 0, 0));
    }
    // The port list is drawn by the window in the colour the core keeps.
    bool ShowsFailure(FormControl control) override {
        return window_->Core().Colour(control) == desktop::kPortFailureColour;
    }

    std::string ToolTip(FormControl control) override { return window_->ToolTipOf(control); }

    // CB_SETCURSEL does not send the parent CBN_SELCHANGE, so this moves the selection without the
    // notice a user's choice gives. An index of -1 clears it.
    void Select(FormControl control, int index) override {
        ::SendMessageW(window_->Control(control), CB_SETCURSEL, static_cast<WPARAM>(index), 0);
    }
    // The message is sent, not posted: Click returns only after the handler has finished,
    // including any modal box it ran. Answers must therefore be set first.
    void Click(FormControl control) override { ::SendMessageW(window_->Control(control), BM_CLICK, 0, 0); }
    void DropDown(FormControl control) override {
        ::SendMessageW(window_->Control(control), CB_SHOWDROPDOWN, TRUE, 0);
        ::SendMessageW(window_->Control(control), CB_SHOWDROPDOWN, FALSE, 0);
    }

    // Replaces whatever answers were still queued.
    void Answer(std::deque<bool> answers) override { engineer_.Answers = std::move(answers); }
    void ChooseFile(std::optional<std::string> path) override { engineer_.FileToChoose = std::move(path); }
    std::vector<ShownBox> Boxes() override {
        std::vector<ShownBox> boxes;
        for (const SeenBox& box : engineer_.Boxes) {
            if (box.OpenDialog) continue;
            // Buttons decide before the icon: exactly "Да", "Нет" in that order is a question, and
            // only the rest are split into error and information by the icon.
            const ShownBoxKind kind = box.Buttons == std::vector<std::string>{"Да", "Нет"} ? ShownBoxKind::Question
                                      : box.Icon                                           ? ShownBoxKind::Error
                                                                                           : ShownBoxKind::Information;
            // The system's box may break a line with "\r\n".
            std::string text = box.Text;
            std::erase(text, '\r');
            boxes.push_back({kind, box.Caption, text});
        }
        return boxes;
    }
    int FileDialogsRun() override {
        int count = 0;
        for (const SeenBox& box : engineer_.Boxes) count += box.OpenDialog ? 1 : 0;
        return count;
    }

    bool ServeUntil(const std::function<bool()>& done, int timeoutMs) override { return PumpUntil(done, timeoutMs); }

private:
    // Declared before window_, so it is destroyed after it and is still there while the window
    // closes.
    Engineer engineer_;
    std::unique_ptr<win32::TFormProgFrm> window_;
};

}  // namespace

std::unique_ptr<WindowDriver> MakeWindowDriver() { return std::make_unique<Win32WindowDriver>(); }

}  // namespace tkr::test
