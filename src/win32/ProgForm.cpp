/*
 * Builds the main window from the design table, lays it out for the monitor's DPI and translates
 * between Win32 messages and desktop::FormCore. Messages come through WindowProc to Handle, and
 * clicks go to the core by control. The setters below change a real control or, for a part without
 * a window, repaint the panel it is drawn on; painting then asks the core for text, colour and
 * visibility. Construction has a fixed order: controls, layout, core, then what observes the
 * core's run. Handlers can run before the core exists and after it is gone, so they test core_.
 */
#include "win32/ProgForm.h"

#include <commctrl.h>

#include <algorithm>

#include "os/Exception.h"
#include "protocol/UpdateRun.h"
#include "win32/AboutBox.h"
#include "win32/Boot.h"
#include "win32/Boxes.h"
#include "win32/Painting.h"
#include "win32/Screen.h"
#include "win32/ShowMsg.h"
#include "win32/Win32MainThread.h"

namespace tkr::win32 {

// Set by the caller once the constructor has returned, so it is still null while the form is being
// built; code that runs then uses window_ instead.
TFormProgFrm* FormProgFrm = nullptr;

namespace {

using desktop::ControlKind;

constexpr const wchar_t* kWindowClass = L"TkrFormProgFrm";
// No sizing border and no minimise or maximise box: the client area keeps the design's size,
// scaled.
constexpr DWORD kStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN;
constexpr DWORD kExStyle = WS_EX_DLGMODALFRAME | WS_EX_APPWINDOW | WS_EX_CONTROLPARENT;

// Control ids stay clear of IDOK and IDCANCEL, which dialog keys send.
constexpr int kFirstControlId = 100;
// Command and PaintPanel subtract the same base to get back from an id to the control.
int IdOf(FormControl control) { return kFirstControlId + static_cast<int>(control); }

// How many entries the dropped-down port list shows before it scrolls.
constexpr int kDroppedEntries = 8;

// For a child window the menu argument of CreateWindowExW carries the control id.
HMENU MenuId(FormControl control) { return reinterpret_cast<HMENU>(static_cast<INT_PTR>(IdOf(control))); }

// Measures with the font selected into the window's own DC, and puts the old font back before the
// DC is released.
int TextHeight(HWND window, HFONT font) {
    const HDC dc = ::GetDC(window);
    const HGDIOBJ old = ::SelectObject(dc, font);
    TEXTMETRICW metrics{};
    ::GetTextMetricsW(dc, &metrics);
    ::SelectObject(dc, old);
    ::ReleaseDC(window, dc);
    return metrics.tmHeight;
}

// A button that leaves the keyboard focus where it was (SpeedButton1).
LRESULT CALLBACK KeepFocusElsewhere(HWND button, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR,
                                    DWORD_PTR data) {
    // A heap slot made in CreateControls; it belongs to this subclass and goes at WM_NCDESTROY.
    auto* previous = reinterpret_cast<HWND*>(data);
    switch (message) {
        case WM_LBUTTONDOWN:
        // Noted before the default handling, which moves the focus to the button.
        case WM_LBUTTONDBLCLK: *previous = ::GetFocus(); break;
        case WM_LBUTTONUP: {
            // The click, and the dialog it opens, run inside the default handling.
            const LRESULT result = ::DefSubclassProc(button, message, wParam, lParam);
            // The click may have destroyed the window that had the focus, so it is checked before
            // it gets the focus back.
            if (*previous != nullptr && *previous != button && ::IsWindow(*previous)) ::SetFocus(*previous);
            *previous = nullptr;
            return result;
        }
        case WM_NCDESTROY:
            ::RemoveWindowSubclass(button, &KeepFocusElsewhere, 1);
            // The subclass is removed first, so no later message can reach the freed slot.
            delete previous;
            break;
        default: break;
    }
    return ::DefSubclassProc(button, message, wParam, lParam);
}

}  // namespace

TFormProgFrm::TFormProgFrm(const desktop::FormOptions& options) {
    RegisterWindowClass(kWindowClass, &TFormProgFrm::WindowProc);
    portFailureBrush_ = ::CreateSolidBrush(desktop::kPortFailureColour);
    // At the system's DPI until the window knows its monitor.
    dpi_ = DpiOf(nullptr);
    const SIZE size =
        WindowSizeFor(Scale(desktop::kFormClientWidth, dpi_), Scale(desktop::kFormClientHeight, dpi_), kStyle, kExStyle, dpi_);
    // `this` travels as the create parameter, and WindowProc stores the handle in window_ at
    // WM_NCCREATE; the result is needed only for the null test. The destructor does not run when
    // the constructor throws, so the brush is freed here.
    if (::CreateWindowExW(kExStyle, kWindowClass, L"", kStyle, CW_USEDEFAULT, CW_USEDEFAULT, size.cx, size.cy, nullptr,
                          nullptr, ::GetModuleHandleW(nullptr), this) == nullptr) {
        ::DeleteObject(portFailureBrush_);
        throw Exception("Cannot create the main window");
    }
    // From here on the window exists. A throwing constructor gets no destructor call, so the
    // handler below undoes the work itself.
    try {
        CreateControls();
        // The window may have opened on a monitor with another DPI than the one assumed above;
        // Layout stores the real one in dpi_, which the next line scales by.
        Layout(DpiOf(window_));
        FitClientArea(window_, Scale(desktop::kFormClientWidth, dpi_), Scale(desktop::kFormClientHeight, dpi_));
        // Centred in the work area, which may not start at 0: with a left of 100, a width of 1000
        // and a window of 400 the window goes to 400.
        const RECT area = WorkAreaOf(window_);
        RECT frame;
        ::GetWindowRect(window_, &frame);
        const int width = frame.right - frame.left;
        const int height = frame.bottom - frame.top;
        ::SetWindowPos(window_, nullptr, area.left + (area.right - area.left - width) / 2,
                       area.top + (area.bottom - area.top - height) / 2, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        AddToolTips();

        dispatcher_ = std::make_unique<Win32MainThreadDispatcher>();
        // core_ is set before Start, so whatever Start calls back here can already reach the core.
        core_ = std::make_unique<desktop::FormCore>(*this, *dispatcher_, options);
        core_->Start(ExecutablePath());
        taskbar_ = std::make_unique<TaskbarProgress>(ShellTaskbarButton(window_));
        // Run() goes through core_, so this cannot come earlier.
        Run().AddObserver(*taskbar_);
        keys_ = std::make_unique<WindowKeys>(window_, IdOf(FormControl::SpeedButton1));
        AddAboutToSystemMenu(window_);
    } catch (...) {
        // The core goes before the window: messages sent while the window is destroyed then find
        // core_ null and leave it alone.
        core_.reset();
        ::DestroyWindow(window_);
        ReleaseDrawingObjects();
        throw;
    }
}

TFormProgFrm::~TFormProgFrm() {
    // The core is told first, while the window and its controls still exist. It is freed only
    // after the window, whose last messages may still ask it something.
    if (core_) core_->Destroy();
    // Only a prompt made by ShowPowerOnPrompt; any other belongs to whoever created it.
    if (ownsPrompt_) delete ShowMsgFrm;
    ::DestroyWindow(window_);
    core_.reset();
    // After the window, since the controls use the font and the window the icons until they are
    // gone.
    ReleaseDrawingObjects();
    if (FormProgFrm == this) FormProgFrm = nullptr;
}

void TFormProgFrm::ReleaseDrawingObjects() {
    // The font and icons are null if construction failed before Layout made them.
    if (font_ != nullptr) ::DeleteObject(font_);
    ::DeleteObject(portFailureBrush_);
    for (const HICON icon : icons_) {
        if (icon != nullptr) ::DestroyIcon(icon);
    }
}

desktop::ErrorBox TFormProgFrm::ErrorBox() {
    // The function keeps `this`, so it must not outlive the form.
    return [this](const std::string& text) { ShowBox(window_, BoxKind::Error, desktop::ApplicationTitle(ExecutablePath()), text); };
}

TUpdateRun& TFormProgFrm::Run() { return core_->Run(); }

void TFormProgFrm::CreateControls() {
    const HINSTANCE instance = ::GetModuleHandleW(nullptr);
    for (const desktop::ControlDesign& design : desktop::MainFormControls()) {
        // A panel has to stand before its children in the table: its handle is read here as their
        // parent, and a null one would make the creation fail.
        const HWND parent = design.Parent == desktop::kNoParent ? window_ : controls_[static_cast<std::size_t>(design.Parent)];
        const DWORD style = WS_CHILD | (design.Hidden ? 0 : WS_VISIBLE) | (design.TabStop ? WS_TABSTOP : 0);
        const std::wstring text = Wide(design.Text);
        HWND control = nullptr;
        // Created without a size or place; Layout gives both. `style` and `text` are those of the
        // current table row.
        auto make = [&](DWORD exStyle, const wchar_t* windowClass, DWORD ownStyle) {
            return ::CreateWindowExW(exStyle, windowClass, text.c_str(), style | ownStyle, 0, 0, 0, 0, parent,
                                     MenuId(design.Id), instance, nullptr);
        };
        switch (design.Kind) {
            case ControlKind::Label:
            case ControlKind::Shape:
            // Their entries in controls_ stay null, which the setters take as the sign of a drawn
            // part.
            case ControlKind::Picture: continue;  // drawn by their panel
            case ControlKind::Panel: control = CreatePanel(parent, IdOf(design.Id), design.Frame, !design.Hidden, this); break;
            case ControlKind::PortList:
                // Drawn by the window, so that a failed open can colour it.
                control = make(0, WC_COMBOBOXW, WS_VSCROLL | CBS_DROPDOWNLIST | CBS_OWNERDRAWFIXED | CBS_HASSTRINGS);
                if (control != nullptr) {
                    for (const char* port : desktop::kDesignPorts) {
                        ::SendMessageW(control, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Wide(port).c_str()));
                    }
                }
                break;
            case ControlKind::ReadOnlyEdit: control = make(WS_EX_CLIENTEDGE, WC_EDITW, ES_READONLY | ES_AUTOHSCROLL); break;
            case ControlKind::ToolButton:
                control = make(0, WC_BUTTONW, BS_PUSHBUTTON);
                // The slot for the previous focus is handed over to the subclass, which deletes
                // it.
                if (control != nullptr) ::SetWindowSubclass(control, &KeepFocusElsewhere, 1, reinterpret_cast<DWORD_PTR>(new HWND{}));
                break;
            case ControlKind::VersionList:
                // LBS_SORT orders the entries by text, whatever the order they are added in;
                // LBS_NOINTEGRALHEIGHT keeps the box at the design's height instead of whole rows.
                control = make(WS_EX_CLIENTEDGE, WC_LISTBOXW, WS_VSCROLL | LBS_SORT | LBS_NOINTEGRALHEIGHT | LBS_HASSTRINGS);
                break;
            case ControlKind::ProgressBar: control = make(0, PROGRESS_CLASSW, PBS_SMOOTH); break;
            case ControlKind::PushButton: control = make(0, WC_BUTTONW, BS_PUSHBUTTON); break;
        }
        if (control == nullptr) throw Exception(std::string("Cannot create the control ") + design.Name);
        controls_[Index(design.Id)] = control;
    }
}

void TFormProgFrm::AddToolTips() {
    toolTips_ = ::CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX, 0, 0,
                                  0, 0, window_, nullptr, ::GetModuleHandleW(nullptr), nullptr);
    if (toolTips_ == nullptr) return;  // the window works without them
    for (const desktop::ControlDesign& design : desktop::MainFormControls()) {
        const HWND control = controls_[Index(design.Id)];
        // Drawn parts have no window to hang a tip on; an empty hint or a hidden control gets none
        // either.
        if (*design.Hint == '\0' || control == nullptr || design.Hidden) continue;
        TTTOOLINFOW tool{};
        tool.cbSize = sizeof(tool);
        // The tool is identified by the control's handle, and the tooltip watches that control's
        // mouse messages itself.
        tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
        tool.hwnd = window_;
        tool.uId = reinterpret_cast<UINT_PTR>(control);
        // The text is asked for through TTN_GETDISPINFO when the tip is about to show, so it can
        // follow the core's state; Notify answers.
        tool.lpszText = LPSTR_TEXTCALLBACKW;
        ::SendMessageW(toolTips_, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
    }
    ::SendMessageW(toolTips_, TTM_SETMAXTIPWIDTH, 0, Scale(400, dpi_));
}

RECT TFormProgFrm::ControlRect(FormControl control) const { return ScaleRect(desktop::PlaceInWindow(control), dpi_); }

// A child is placed relative to its panel, while the design gives places in the window: a left of
// 120 in a panel at 100 becomes 20. Both are scaled before the subtraction, so rounding does not
// shift the control against the rest of the window.
RECT TFormProgFrm::LocalRect(FormControl control) const {
    RECT place = ControlRect(control);
    const int parent = desktop::DesignOf(control).Parent;
    if (parent != desktop::kNoParent) {
        const RECT outer = ControlRect(static_cast<FormControl>(parent));
        ::OffsetRect(&place, -outer.left, -outer.top);
    }
    return place;
}

void TFormProgFrm::Layout(UINT dpi) {
    dpi_ = dpi;
    // The controls keep using the old font until they get WM_SETFONT, so it is deleted only at the
    // end.
    const HFONT oldFont = font_;
    font_ = CreateDesignFont(dpi_);
    const int textHeight = TextHeight(window_, font_);
    for (const desktop::ControlDesign& design : desktop::MainFormControls()) {
        const HWND control = controls_[Index(design.Id)];
        if (control == nullptr) continue;
        const RECT place = LocalRect(design.Id);
        const int width = place.right - place.left;
        const int height = place.bottom - place.top;
        ::SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
        if (design.Kind == ControlKind::PortList) {
            // A combo box's height is that of its closed field, which
            // follows the field's item height; the height given to it is
            // that of the dropped-down list.
            const int entryHeight = textHeight + Scale(4, dpi_);
            ::SendMessageW(control, CB_SETITEMHEIGHT, 0, entryHeight);
            ::MoveWindow(control, place.left, place.top, width, height + kDroppedEntries * entryHeight, FALSE);
            // A first guess at the field's height without its borders; the loop below corrects it.
            int field = std::max(1, height - Scale(6, dpi_));
            // Sets the height, measures the result and corrects by the difference. If 21 is wanted
            // and a field of 15 shows as 23, `off` is -2 and the second pass sets 13. The field
            // stays at least 1 high.
            for (int attempt = 0; attempt < 2; ++attempt) {
                ::SendMessageW(control, CB_SETITEMHEIGHT, static_cast<WPARAM>(-1), field);
                RECT shown;
                ::GetWindowRect(control, &shown);
                const int off = height - (shown.bottom - shown.top);
                if (off == 0) break;
                field = std::max(1, field + off);
            }
        } else {
            ::MoveWindow(control, place.left, place.top, width, height, FALSE);
        }
        if (design.Kind == ControlKind::VersionList) ::SendMessageW(control, LB_SETITEMHEIGHT, 0, Scale(13, dpi_));
    }
    if (toolTips_ != nullptr) ::SendMessageW(toolTips_, TTM_SETMAXTIPWIDTH, 0, Scale(400, dpi_));
    // The task bar's and Alt+Tab's icons, drawn for this scale.
    for (const auto& [kind, size] : {std::pair{ICON_BIG, 32}, std::pair{ICON_SMALL, 16}}) {
        HICON& icon = icons_[kind == ICON_BIG ? 0 : 1];
        const HICON old = icon;
        // The window gets the new icon before the old one is destroyed, so it does not hold a dead
        // handle in between.
        icon = CreateDeviceIcon(Scale(size, dpi_));
        ::SendMessageW(window_, WM_SETICON, kind, reinterpret_cast<LPARAM>(icon));
        if (old != nullptr) ::DestroyIcon(old);
    }
    ::InvalidateRect(window_, nullptr, TRUE);
    ::RedrawWindow(window_, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
    if (oldFont != nullptr) ::DeleteObject(oldFont);
}

LRESULT CALLBACK TFormProgFrm::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // The object is tied to the window here because messages arrive before CreateWindowExW
    // returns. Those that come even before this one find no object and get the default handling.
    if (message == WM_NCCREATE) {
        auto* self = static_cast<TFormProgFrm*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
        self->window_ = window;
        ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    }
    auto* self = reinterpret_cast<TFormProgFrm*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self == nullptr) return ::DefWindowProcW(window, message, wParam, lParam);
    // Untied before the last message is handled, so anything after it cannot reach an object that
    // may be gone.
    if (message == WM_NCDESTROY) ::SetWindowLongPtrW(window, GWLP_USERDATA, 0);
    // Nothing may unwind into the system's code.
    try {
        return self->Handle(message, wParam, lParam);
    } catch (...) {
        // The box is owned by window_ directly, so this also works during construction, when
        // FormProgFrm is still null. The message then counts as handled.
        desktop::HandleException(std::current_exception(), self->ErrorBox());
        return 0;
    }
}

LRESULT TFormProgFrm::Handle(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_COMMAND:
            // The low word is the control id, the high word the notification code.
            Command(LOWORD(wParam), HIWORD(wParam));
            return 0;
        case WM_NOTIFY: return Notify(*reinterpret_cast<NMHDR*>(lParam));
        case WM_DRAWITEM: {
            auto& item = *reinterpret_cast<DRAWITEMSTRUCT*>(lParam);
            if (item.CtlType != ODT_COMBOBOX) break;
            DrawPortListItem(item);
            return TRUE;
        }
        case WM_MEASUREITEM: {
            auto& item = *reinterpret_cast<MEASUREITEMSTRUCT*>(lParam);
            // The message can come while the combo box is being created, before Layout has made
            // the font; 17 scaled units stand in, and Layout sets the real height later.
            item.itemHeight = static_cast<UINT>(font_ != nullptr ? TextHeight(window_, font_) + Scale(4, dpi_) : Scale(17, dpi_));
            return TRUE;
        }
        case WM_CTLCOLORSTATIC:
        case WM_CTLCOLOREDIT:
        case WM_CTLCOLORLISTBOX:
            // Null means the control keeps its usual colours, so the default handling answers.
            if (const HBRUSH brush = ColourControl(reinterpret_cast<HDC>(wParam), reinterpret_cast<HWND>(lParam))) {
                return reinterpret_cast<LRESULT>(brush);
            }
            break;
        case WM_CLOSE:
            // The program ends: the loop stops, then the windows go. The
            // prompt may be the other visible window; this one still ends it.
            ::ShowWindow(window_, SW_HIDE);
            ::PostQuitMessage(0);
            return 0;
        case WM_ENDSESSION:
            // False means that the session goes on after all, and nothing is done.
            if (wParam != FALSE) {
                // The session ends and the system may end the program as soon
                // as this returns, from inside whatever loop it came through
                // (a box open inside a delivery of the transfer thread): the
                // port is closed with DTR dropped and the settings written
                // first, which no longer waits on that delivery. A failure
                // has nobody left to read it.
                try {
                    // The core may not exist yet.
                    if (core_) core_->FormDestroy();
                } catch (...) {
                }
                // Then as for a close: every loop is left, the boxes' first,
                // and the window is destroyed once they have returned.
                ::ShowWindow(window_, SW_HIDE);
                ::PostQuitMessage(0);
            }
            return 0;
        case WM_DPICHANGED: {
            // First, since it sets dpi_, which the scaled sizes below depend on.
            Layout(LOWORD(wParam));
            const RECT& suggested = *reinterpret_cast<const RECT*>(lParam);
            ::SetWindowPos(window_, nullptr, suggested.left, suggested.top, suggested.right - suggested.left,
                           suggested.bottom - suggested.top, SWP_NOZORDER | SWP_NOACTIVATE);
            // The system's suggested frame is its own scaling of the old one; this brings the
            // client area to the design's size at the new DPI.
            FitClientArea(window_, Scale(desktop::kFormClientWidth, dpi_), Scale(desktop::kFormClientHeight, dpi_));
            return 0;
        }
        case WM_ACTIVATE:
            if (LOWORD(wParam) == WA_INACTIVE) {
                // Deactivation is the last moment the focused control is known. It is kept for the
                // next activation, so switching away and back leaves the engineer on the same
                // control; at first, with nothing kept, the port list gets the focus.
                const HWND focus = ::GetFocus();
                if (focus != nullptr && ::IsChild(window_, focus)) focus_ = focus;
            } else {
                ::SetFocus(focus_ != nullptr && ::IsWindow(focus_) ? focus_ : Control(FormControl::ComboBox1));
            }
            return 0;
        // The window itself has no use for the keyboard and passes the focus on to a control.
        case WM_SETFOCUS:
            ::SetFocus(focus_ != nullptr && ::IsWindow(focus_) ? focus_ : Control(FormControl::ComboBox1));
            return 0;
        case WM_SYSCOMMAND:
            if (IsAboutCommand(wParam)) {
                // The entry can be chosen before the core exists; the path is then empty.
                ShowAboutBox(window_, core_ ? core_->SettingsPath() : std::string());
                return 0;
            }
            break;
        case WM_SYSCOLORCHANGE:
            // The system sends this to top-level windows only, so the controls learn of new
            // colours from here.
            for (const HWND control : controls_) {
                if (control != nullptr) ::SendMessageW(control, message, wParam, lParam);
            }
            ::RedrawWindow(window_, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
            break;
        default:
            // This message's number is registered at run time, so it cannot be a case label.
            if (message == TaskbarButtonCreatedMessage() && taskbar_) taskbar_->ButtonCreated();
            break;
    }
    return ::DefWindowProcW(window_, message, wParam, lParam);
}

void TFormProgFrm::Command(int id, int code) {
    const int control = id - kFirstControlId;
    // Dialog keys send IDOK (1) and IDCANCEL (2), which give -99 and -98 here and are dropped.
    if (control < 0 || control >= static_cast<int>(kCount) || !core_) return;
    // Ctrl+O comes as "..." from a key: a click for the core.
    if (code == BN_CLICKED || (code == kFromKey && static_cast<FormControl>(control) == FormControl::SpeedButton1)) {
        core_->Click(static_cast<FormControl>(control));
    }
    if (code == CBN_DROPDOWN) core_->DropDown(static_cast<FormControl>(control));
    // The tip is a tracked one and would stay on the screen after the list has closed.
    if (code == CBN_CLOSEUP) HideEntryTip();
}

LRESULT TFormProgFrm::Notify(NMHDR& header) {
    // The tip for port entries gets its text directly; only the controls' tooltip asks for it
    // here.
    if (header.code != TTN_GETDISPINFOW || header.hwndFrom != toolTips_) return 0;
    auto& info = reinterpret_cast<NMTTDISPINFOW&>(header);
    // Since the tool id is the control's handle, its position in controls_ is the FormControl
    // value. A handle that is not found gives the end position and so an empty text.
    const auto control = static_cast<std::size_t>(
        std::find(controls_.begin(), controls_.end(), reinterpret_cast<HWND>(header.idFrom)) - controls_.begin());
    // Kept in a member because the tooltip reads the text after this method has returned.
    tipText_ = control < kCount ? Wide(ToolTipOf(static_cast<FormControl>(control))) : std::wstring();
    info.lpszText = tipText_.data();
    return 0;
}

std::optional<TColor> TFormProgFrm::PortListColour() const {
    return core_ ? core_->Colour(FormControl::ComboBox1) : std::nullopt;
}

std::string TFormProgFrm::ToolTipOf(FormControl control) const {
    // Without a core the design's own hint has to do.
    if (!core_) return desktop::DesignOf(control).Hint;
    std::string tip = core_->ToolTipOf(control);
    // "..." also names its key here, which Tab does not reach.
    if (control == FormControl::SpeedButton1) tip += std::string(" (") + kChooseFileKeyText + ")";
    return tip;
}

void TFormProgFrm::DrawPortListItem(DRAWITEMSTRUCT& item) {
    // Tells the closed field from a row of the dropped-down list; both are drawn here.
    const bool field = (item.itemState & ODS_COMBOBOXEDIT) != 0;
    const bool highlighted = (item.itemState & ODS_SELECTED) != 0;
    const std::optional<TColor> colour =
        item.hwndItem == Control(FormControl::ComboBox1) ? PortListColour() : std::nullopt;
    // The button face, then the port's colour from the core if it has one; a highlighted entry
    // overrides both, so the selection stays visible.
    COLORREF back = colour ? *colour : ::GetSysColor(COLOR_BTNFACE);
    COLORREF ink = ::GetSysColor(COLOR_BTNTEXT);
    if (highlighted) {
        back = ::GetSysColor(COLOR_HIGHLIGHT);
        ink = ::GetSysColor(COLOR_HIGHLIGHTTEXT);
    }
    const HBRUSH brush = ::CreateSolidBrush(back);
    ::FillRect(item.hDC, &item.rcItem, brush);
    ::DeleteObject(brush);
    // An id of -1 means no entry, as with nothing selected: background and focus frame are still
    // drawn.
    if (item.itemID != static_cast<UINT>(-1)) {
        // A failure gives -1, which counts as an empty text.
        const auto length = ::SendMessageW(item.hwndItem, CB_GETLBTEXTLEN, item.itemID, 0);
        // One more than the length for the terminating zero, cut off again below: "COM12" needs 6
        // and is resized to 5.
        std::wstring text(static_cast<std::size_t>(std::max<LRESULT>(length, 0)) + 1, L'\0');
        ::SendMessageW(item.hwndItem, CB_GETLBTEXT, item.itemID, reinterpret_cast<LPARAM>(text.data()));
        text.resize(static_cast<std::size_t>(std::max<LRESULT>(length, 0)));
        RECT place = item.rcItem;
        place.left += Scale(2, dpi_);
        // The DC is the system's, so font, mode and colour are put back after the text.
        const int saved = ::SaveDC(item.hDC);
        ::SelectObject(item.hDC, font_);
        ::SetBkMode(item.hDC, TRANSPARENT);
        ::SetTextColor(item.hDC, ink);
        ::DrawTextW(item.hDC, text.c_str(), static_cast<int>(text.size()), &place,
                    DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS);
        ::RestoreDC(item.hDC, saved);
    }
    if ((item.itemState & ODS_FOCUS) != 0 && (item.itemState & ODS_NOFOCUSRECT) == 0) {
        ::DrawFocusRect(item.hDC, &item.rcItem);
    }
    // The entry under the mouse (or the keys) in the dropped-down list shows
    // what the system knows of its port.
    if (!field && highlighted && item.hwndItem == Control(FormControl::ComboBox1) &&
        ::SendMessageW(item.hwndItem, CB_GETDROPPEDSTATE, 0, 0)) {
        // The dropped-down list is a window of its own, not a child of the combo box. Its handle
        // is needed because the entry's rectangle is in that list's coordinates.
        COMBOBOXINFO combo{};
        combo.cbSize = sizeof(combo);
        if (::GetComboBoxInfo(item.hwndItem, &combo) && combo.hwndList != nullptr) {
            RECT onScreen = item.rcItem;
            ::MapWindowPoints(combo.hwndList, nullptr, reinterpret_cast<POINT*>(&onScreen), 2);
            RECT list;
            ::GetWindowRect(combo.hwndList, &list);
            // Beside the list, at the entry's height, so the tip does not cover other entries.
            onScreen.left = list.right;
            ShowEntryTip(static_cast<int>(item.itemID), onScreen);
        }
    }
}

void TFormProgFrm::ShowEntryTip(int entry, const RECT& itemOnScreen) {
    // An entry is drawn again on many occasions; without this each would set the tip anew.
    if (entry == entryTipShown_) return;
    const std::string tip = core_ ? core_->PortEntryToolTip(entry) : std::string();
    if (tip.empty()) {
        // An entry without a tip must not leave the one of the entry before it standing.
        HideEntryTip();
        return;
    }
    TTTOOLINFOW tool{};
    tool.cbSize = sizeof(tool);
    // Shown, moved and hidden by the messages sent here instead of by the mouse, at exactly the
    // position given.
    tool.uFlags = TTF_TRACK | TTF_ABSOLUTE;
    tool.hwnd = window_;
    // The window and this id together name the tool; HideEntryTip has to use the same pair.
    tool.uId = 1;
    // Made on first use and then kept; as window_ owns it, it is destroyed along with it.
    if (entryTip_ == nullptr) {
        entryTip_ = ::CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX, 0,
                                      0, 0, 0, window_, nullptr, ::GetModuleHandleW(nullptr), nullptr);
        // entryTipShown_ is left as it was, so the next drawing tries again.
        if (entryTip_ == nullptr) return;
        tool.lpszText = const_cast<wchar_t*>(L"");
        ::SendMessageW(entryTip_, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
        ::SendMessageW(entryTip_, TTM_SETMAXTIPWIDTH, 0, Scale(400, dpi_));
    }
    std::wstring text = Wide(tip);
    tool.lpszText = text.data();
    ::SendMessageW(entryTip_, TTM_UPDATETIPTEXTW, 0, reinterpret_cast<LPARAM>(&tool));
    ::SendMessageW(entryTip_, TTM_TRACKPOSITION, 0, MAKELPARAM(itemOnScreen.left + Scale(2, dpi_), itemOnScreen.top));
    ::SendMessageW(entryTip_, TTM_TRACKACTIVATE, TRUE, reinterpret_cast<LPARAM>(&tool));
    entryTipShown_ = entry;
}

void TFormProgFrm::HideEntryTip() {
    // No entry has the number -1, so the next ShowEntryTip shows its tip even for the same entry
    // as before.
    entryTipShown_ = -1;
    if (entryTip_ == nullptr) return;
    TTTOOLINFOW tool{};
    tool.cbSize = sizeof(tool);
    tool.hwnd = window_;
    tool.uId = 1;
    ::SendMessageW(entryTip_, TTM_TRACKACTIVATE, FALSE, reinterpret_cast<LPARAM>(&tool));
}

HBRUSH TFormProgFrm::ColourControl(HDC dc, HWND control) {
    const HWND combo = Control(FormControl::ComboBox1);
    COMBOBOXINFO info{};
    info.cbSize = sizeof(info);
    // The dropped-down list asks for its colours under its own handle, so it is recognised through
    // the combo box's data.
    const bool comboList = ::GetComboBoxInfo(combo, &info) && info.hwndList == control;
    if (comboList && PortListColour()) {
        ::SetBkColor(dc, *PortListColour());
        // The system does not free a brush returned here, so one brush is kept for the form's
        // lifetime rather than a new one made for each message.
        return portFailureBrush_;
    }
    // The list of ports, the file name and the two version lists take the face colour of the
    // panels around them.
    const bool face = comboList || control == Control(FormControl::FileNameEdit) ||
                      control == Control(FormControl::CLMemo) || control == Control(FormControl::SCLMemo);
    if (!face) return nullptr;
    ::SetBkColor(dc, ::GetSysColor(COLOR_BTNFACE));
    ::SetTextColor(dc, ::GetSysColor(COLOR_BTNTEXT));
    return ::GetSysColorBrush(COLOR_BTNFACE);
}

void TFormProgFrm::PaintPanel(int panelId, HDC dc) {
    // The same numbering as in the design's Parent, so the two can be compared directly.
    const int panel = panelId - kFirstControlId;
    if (!core_) return;
    for (const desktop::ControlDesign& design : desktop::MainFormControls()) {
        if (design.Parent != panel) continue;
        const RECT place = LocalRect(design.Id);
        switch (design.Kind) {
            case ControlKind::Label:
                // A label has no window that could be hidden, so a hidden one is simply not drawn.
                if (core_->Visible(design.Id)) DrawLabel(dc, design.Id, place);
                break;
            case ControlKind::Shape: DrawIndicator(dc, place, core_->Colour(design.Id).value_or(clGreen)); break;
            case ControlKind::Picture: DrawDevicePicture(dc, place); break;
            default: break;
        }
    }
}

void TFormProgFrm::DrawLabel(HDC dc, FormControl label, const RECT& place) {
    const desktop::ControlDesign& design = desktop::DesignOf(label);
    const std::wstring text = Wide(core_->Text(label));
    ::SelectObject(dc, font_);
    ::SetBkMode(dc, TRANSPARENT);
    ::SetTextColor(dc, design.Warning ? RGB(255, 0, 0) : ::GetSysColor(COLOR_BTNTEXT));
    // A label that needs more room than the design gives it (a wider font)
    // draws beyond its place rather than losing text.
    UINT format = DT_LEFT | DT_NOPREFIX | DT_NOCLIP;
    RECT where = place;
    if (design.WordWrap) {
        format |= DT_WORDBREAK;
        if (design.CentredVertically) {
            // DT_VCENTER works for a single line only, so wrapped text is measured first and then
            // moved down by half the spare height: 26 in a place of 40 leaves 14 and starts 7
            // lower. Text that is too tall starts at the top.
            RECT needed = place;
            ::DrawTextW(dc, text.c_str(), -1, &needed, format | DT_CALCRECT);
            const int spare = (place.bottom - place.top) - (needed.bottom - needed.top);
            if (spare > 0) where.top += spare / 2;
        }
    } else {
        format |= DT_SINGLELINE | (design.CentredVertically ? DT_VCENTER : 0);
    }
    ::DrawTextW(dc, text.c_str(), -1, &where, format);
}

// Repaints the whole panel, later, through WM_PAINT. Nothing is erased, because the panel fills
// its buffer itself.
void TFormProgFrm::InvalidateDrawn(FormControl control) {
    const int parent = desktop::DesignOf(control).Parent;
    const HWND panel = parent == desktop::kNoParent ? window_ : controls_[static_cast<std::size_t>(parent)];
    ::InvalidateRect(panel, nullptr, FALSE);
}

void TFormProgFrm::SetText(FormControl control, const std::string& text) {
    const HWND window = Control(control);
    // The text is not kept here: a drawn label gets it from the core when it is painted.
    if (window == nullptr) {
        InvalidateDrawn(control);
        return;
    }
    ::SetWindowTextW(window, Wide(text).c_str());
    // Back to the start, so that a long text shows its beginning.
    if (desktop::DesignOf(control).Kind == ControlKind::ReadOnlyEdit) {
        ::SendMessageW(window, EM_SETSEL, 0, 0);
        ::SendMessageW(window, EM_SCROLLCARET, 0, 0);
    }
}

void TFormProgFrm::SetEnabled(FormControl control, bool enabled) {
    // Drawn parts have no enabled state, so the call does nothing for them.
    if (const HWND window = Control(control)) ::EnableWindow(window, enabled);
}

void TFormProgFrm::SetVisible(FormControl control, bool visible) {
    // SW_SHOWNA shows the control without activating it.
    if (const HWND window = Control(control)) {
        ::ShowWindow(window, visible ? SW_SHOWNA : SW_HIDE);
    } else {
        InvalidateDrawn(control);
    }
}

// The value is ignored: the repaint asks the core for the colour, which must therefore have it by
// then.
void TFormProgFrm::SetColour(FormControl control, std::optional<TColor>) {
    if (const HWND window = Control(control)) {
        ::InvalidateRect(window, nullptr, TRUE);
    } else {
        InvalidateDrawn(control);
    }
}

// The range goes first because the bar limits a position to the range it has: with an old maximum
// of 100, a position of 300 would end up as 100 even if the new maximum is 500.
void TFormProgFrm::SetRange(FormControl control, int maximum, int position) {
    const HWND bar = Control(control);
    ::SendMessageW(bar, PBM_SETRANGE32, 0, maximum);
    ::SendMessageW(bar, PBM_SETPOS, static_cast<WPARAM>(position), 0);
}

// The port list keeps the order of `items`, so its indices match theirs. The version lists sort by
// text, so an index there says nothing about `items`.
void TFormProgFrm::SetItems(FormControl control, const std::vector<desktop::ListItem>& items) {
    const bool combo = desktop::DesignOf(control).Kind == ControlKind::PortList;
    const HWND list = Control(control);
    ::SendMessageW(list, combo ? CB_RESETCONTENT : LB_RESETCONTENT, 0, 0);
    for (const desktop::ListItem& item : items) {
        ::SendMessageW(list, combo ? CB_ADDSTRING : LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Wide(item.Text).c_str()));
    }
}

// An index of -1 clears the selection.
void TFormProgFrm::SetSelected(FormControl control, int index) {
    ::SendMessageW(Control(control), CB_SETCURSEL, static_cast<WPARAM>(index), 0);
}

int TFormProgFrm::Selected(FormControl control) const {
    // CB_GETCURSEL gives a negative value when nothing is selected.
    const auto selected = ::SendMessageW(Control(control), CB_GETCURSEL, 0, 0);
    return selected < 0 ? -1 : static_cast<int>(selected);
}

void TFormProgFrm::SetWindowCaption(const std::string& caption) { ::SetWindowTextW(window_, Wide(caption).c_str()); }

// Empties the queue without waiting for more. Handlers run inside this call, so a caller must
// expect clicks, and even a close of the window, to have been handled when it returns.
void TFormProgFrm::ProcessPendingEvents() {
    MSG message;
    while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        // Taken off the queue here, the quit would be lost to the outer loop, which would then
        // wait for ever; it is posted again and the rest left alone.
        if (message.message == WM_QUIT) {
            // For the loop that is to end.
            ::PostQuitMessage(static_cast<int>(message.wParam));
            return;
        }
        DispatchWithDialogKeys(message);
    }
}

void TFormProgFrm::ShowPowerOnPrompt(const std::string& caption) {
    // Used when no prompt has been created from outside; ownsPrompt_ then tells the destructor to
    // delete it.
    if (ShowMsgFrm == nullptr) {
        ShowMsgFrm = new TShowMsgFrm(window_);
        ownsPrompt_ = true;
    }
    ShowMsgFrm->ShowWithCaption(caption);
}

void TFormProgFrm::ClosePowerOnPrompt() {
    // Closed, not deleted: the same window serves the next prompt.
    if (ShowMsgFrm != nullptr) ShowMsgFrm->Close();
}

bool TFormProgFrm::AskYesNo(const std::string& text) {
    return ShowBox(window_, BoxKind::Question, desktop::ApplicationTitle(ExecutablePath()), text);
}

void TFormProgFrm::ShowInformation(const std::string& text) {
    ShowBox(window_, BoxKind::Information, desktop::ApplicationTitle(ExecutablePath()), text);
}

void TFormProgFrm::ShowErrorBox(const std::string& text) { ErrorBox()(text); }

std::optional<std::string> TFormProgFrm::ChooseUpdateFile(const std::string& currentFileName) {
    // Qualified, since the bare name would find this method and not the function from Boxes.h.
    return win32::ChooseUpdateFile(window_, currentFileName);
}

}  // namespace tkr::win32
