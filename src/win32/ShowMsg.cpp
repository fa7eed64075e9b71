/*
 * Builds a hidden popup with a panel, an OK button and painted text, and shows, centres and hides
 * it on demand. The constructor creates the windows, then Layout measures the text, sizes
 * everything for the DPI and sets the font; a DPI change runs Layout again. WindowProc finds the
 * object through the window's user data and passes messages to Handle. Hiding keeps the windows,
 * so the same prompt can be shown again until the destructor destroys them.
 */
#include "win32/ShowMsg.h"

#include <commctrl.h>

#include <algorithm>

#include "desktop/FormLayout.h"
#include "os/Exception.h"
#include "protocol/UpdateRun.h"
#include "win32/Panels.h"
#include "win32/Screen.h"

namespace tkr::win32 {

TShowMsgFrm* ShowMsgFrm = nullptr;

namespace {

constexpr const wchar_t* kWindowClass = L"TkrShowMsgFrm";
// Layout measures the frame from these same two style values, so creation and measuring must go on
// sharing them.
constexpr DWORD kStyle = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN;
constexpr DWORD kExStyle = WS_EX_DLGMODALFRAME | WS_EX_TOPMOST | WS_EX_CONTROLPARENT;
constexpr int kPanelId = 100;

// The rectangle of `inner` (placed in `outer`) within `outer`, both scaled.
RECT ScaledWithin(const desktop::DesignRect& outer, const desktop::DesignRect& inner, UINT dpi) {
    // A child is placed relative to its panel, but its offset scaled alone could round differently
    // from the panel's edges. Both are scaled in client coordinates, then the panel's scaled
    // corner is subtracted.
    const RECT outerScaled = ScaleRect(outer, dpi);
    RECT place = ScaleRect({outer.Left + inner.Left, outer.Top + inner.Top, inner.Width, inner.Height}, dpi);
    ::OffsetRect(&place, -outerScaled.left, -outerScaled.top);
    return place;
}

}  // namespace

TShowMsgFrm::TShowMsgFrm(HWND owner) : text_(Wide(kPowerOnPromptText)) {
    RegisterWindowClass(kWindowClass, &TShowMsgFrm::WindowProc);
    if (::CreateWindowExW(kExStyle, kWindowClass, L"ShowMsgFrm", kStyle, 0, 0, 0, 0, owner, nullptr,
                          ::GetModuleHandleW(nullptr), this) == nullptr) {
        throw Exception("Cannot create the power-on prompt");
    }
    panel_ = CreatePanel(window_, kPanelId, desktop::Bevel::None, true, nullptr);
    button_ = ::CreateWindowExW(0, WC_BUTTONW, Wide(desktop::kOkCaption).c_str(),
                                WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, 0, 0, 0, 0, panel_,
                                reinterpret_cast<HMENU>(static_cast<INT_PTR>(IDOK)), ::GetModuleHandleW(nullptr), nullptr);
    // The destructor does not run when a constructor throws, so the window is destroyed here.
    if (panel_ == nullptr || button_ == nullptr) {
        ::DestroyWindow(window_);
        throw Exception("Cannot create the power-on prompt's button");
    }
    Layout(DpiOf(window_));
}

TShowMsgFrm::~TShowMsgFrm() {
    ::DestroyWindow(window_);
    if (font_ != nullptr) ::DeleteObject(font_);
    if (ShowMsgFrm == this) ShowMsgFrm = nullptr;
}

void TShowMsgFrm::Layout(UINT dpi) {
    const HFONT oldFont = font_;
    font_ = CreateDesignFont(dpi);
    // The widest line in the design's pixels.
    int widest = 0;
    const HDC dc = ::GetDC(window_);
    const HGDIOBJ old = ::SelectObject(dc, font_);
    for (const std::string& line : desktop::PromptLines()) {
        const std::wstring wide = Wide(line);
        SIZE extent{};
        ::GetTextExtentPoint32W(dc, wide.c_str(), static_cast<int>(wide.size()), &extent);
        // Converted back to design pixels, with one added so that rounding down cannot make the
        // label too narrow: 200 pixels at 144 DPI give 133.3, rounded to 133, then 134.
        widest = std::max(widest, ::MulDiv(extent.cx, kDesignDpi, static_cast<int>(dpi)) + 1);
    }
    ::SelectObject(dc, old);
    ::ReleaseDC(window_, dc);

    const desktop::PromptLayout layout = desktop::PromptLayoutFor(widest);
    const desktop::DesignRect client{0, 0, layout.ClientWidth, layout.ClientHeight};
    const RECT clientScaled = ScaleRect(client, dpi);
    const SIZE size = WindowSizeFor(clientScaled.right, clientScaled.bottom, kStyle, kExStyle, dpi);
    ::SetWindowPos(window_, nullptr, 0, 0, size.cx, size.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    FitClientArea(window_, clientScaled.right, clientScaled.bottom);
    label_ = ScaleRect(layout.Label1, dpi);
    const RECT panel = ScaleRect(layout.Panel1, dpi);
    ::MoveWindow(panel_, panel.left, panel.top, panel.right - panel.left, panel.bottom - panel.top, FALSE);
    const RECT button = ScaledWithin(layout.Panel1, layout.Button1, dpi);
    ::MoveWindow(button_, button.left, button.top, button.right - button.left, button.bottom - button.top, FALSE);
    ::SendMessageW(button_, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
    ::RedrawWindow(window_, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
    // The old font goes last, once the button has been given the new one; on the first call there
    // is none.
    if (oldFont != nullptr) ::DeleteObject(oldFont);
}

void TShowMsgFrm::ShowWithCaption(const std::string& caption) {
    ::SetWindowTextW(window_, Wide(caption).c_str());
    // Centred on the owner's monitor, or on the prompt's own without an owner: a 300-pixel-wide
    // frame in a 1920-pixel work area starts 810 from its left edge.
    const RECT area = WorkAreaOf(::GetWindow(window_, GW_OWNER) != nullptr ? ::GetWindow(window_, GW_OWNER) : window_);
    RECT frame;
    ::GetWindowRect(window_, &frame);
    const int width = frame.right - frame.left;
    const int height = frame.bottom - frame.top;
    ::SetWindowPos(window_, HWND_TOPMOST, area.left + (area.right - area.left - width) / 2,
                   area.top + (area.bottom - area.top - height) / 2, 0, 0, SWP_NOSIZE | SWP_SHOWWINDOW);
}

void TShowMsgFrm::Close() { ::ShowWindow(window_, SW_HIDE); }

void TShowMsgFrm::Button1Click() { Close(); }

LRESULT CALLBACK TShowMsgFrm::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        auto* self = static_cast<TShowMsgFrm*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
        // Stored while CreateWindowExW is still running, because Handle uses window_ for messages
        // that arrive before that call returns.
        self->window_ = window;
        ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    }
    auto* self = reinterpret_cast<TShowMsgFrm*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    // The window's last message: the link is cut, but the pointer already read still handles this
    // one.
    if (message == WM_NCDESTROY) ::SetWindowLongPtrW(window, GWLP_USERDATA, 0);
    if (self == nullptr) return ::DefWindowProcW(window, message, wParam, lParam);
    return self->Handle(message, wParam, lParam);
}

LRESULT TShowMsgFrm::Handle(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_COMMAND:
            // The button, or Enter anywhere in the prompt.
            if (LOWORD(wParam) == IDOK) Button1Click();
            return 0;
        // Answered here because the default handling would destroy the window.
        case WM_CLOSE: Close(); return 0;
        case WM_PAINT: Paint(); return 0;
        case WM_ACTIVATE:
            if (LOWORD(wParam) != WA_INACTIVE) ::SetFocus(button_);
            return 0;
        case WM_DPICHANGED: {
            // Layout sets the size for the new DPI, so only the position is taken from the
            // suggested rectangle.
            Layout(LOWORD(wParam));
            const RECT& suggested = *reinterpret_cast<const RECT*>(lParam);
            ::SetWindowPos(window_, nullptr, suggested.left, suggested.top, 0, 0,
                           SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
            return 0;
        }
        default: break;
    }
    return ::DefWindowProcW(window_, message, wParam, lParam);
}

void TShowMsgFrm::Paint() {
    PAINTSTRUCT paint;
    const HDC dc = ::BeginPaint(window_, &paint);
    const HGDIOBJ old = ::SelectObject(dc, font_);
    ::SetBkMode(dc, TRANSPARENT);
    ::SetTextColor(dc, ::GetSysColor(COLOR_BTNTEXT));
    // Word-wrapped and centred from top to bottom.
    constexpr UINT kFormat = DT_LEFT | DT_WORDBREAK | DT_NOPREFIX;
    // DT_CALCRECT overwrites the rectangle with the wrapped text's size, hence the copy. Text 26
    // pixels high in a label of 40 leaves 14 spare and starts 7 lower; text taller than the label
    // starts at its top and runs out below, unclipped.
    RECT needed = label_;
    ::DrawTextW(dc, text_.c_str(), -1, &needed, kFormat | DT_CALCRECT);
    RECT where = label_;
    const int spare = (label_.bottom - label_.top) - (needed.bottom - needed.top);
    if (spare > 0) where.top += spare / 2;
    ::DrawTextW(dc, text_.c_str(), -1, &where, kFormat | DT_NOCLIP);
    ::SelectObject(dc, old);
    ::EndPaint(window_, &paint);
}

}  // namespace tkr::win32
