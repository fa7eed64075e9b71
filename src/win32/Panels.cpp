/*
 * Implements a window class for panels that paint themselves through an off-screen bitmap and hand
 * their controls' messages on. CreatePanel passes the bevel and the content to the window
 * procedure, which stores them in the window's extra bytes at WM_NCCREATE; painting reads them
 * back from there. The content is called by control id, after the face and the bevel and before
 * the copy to the screen.
 */
#include "win32/Panels.h"

#include "win32/Screen.h"

namespace tkr::win32 {

namespace {

constexpr const wchar_t* kPanelClass = L"TkrPanel";

struct Panel {
    desktop::Bevel Frame;
    PanelContent* Content;
};

// Kept in the window's own extra bytes, so nothing is left to free.
constexpr int kFrameSlot = 0;
// The two slots must fit the extra bytes that CreatePanel asks for when registering the class.
constexpr int kContentSlot = sizeof(LONG_PTR);

Panel PanelOf(HWND window) {
    return Panel{static_cast<desktop::Bevel>(::GetWindowLongPtrW(window, kFrameSlot)),
                 reinterpret_cast<PanelContent*>(::GetWindowLongPtrW(window, kContentSlot))};
}

void Paint(HWND window, const Panel& panel) {
    PAINTSTRUCT paint;
    const HDC screen = ::BeginPaint(window, &paint);
    RECT client;
    ::GetClientRect(window, &client);
    // BeginPaint and EndPaint are still needed here: they validate the window, which would
    // otherwise get WM_PAINT again and again.
    if (client.right <= 0 || client.bottom <= 0) {
        ::EndPaint(window, &paint);
        return;
    }
    const HDC dc = ::CreateCompatibleDC(screen);
    const HBITMAP bitmap = ::CreateCompatibleBitmap(screen, client.right, client.bottom);
    const HGDIOBJ oldBitmap = ::SelectObject(dc, bitmap);

    ::FillRect(dc, &client, ::GetSysColorBrush(COLOR_BTNFACE));
    switch (panel.Frame) {
        case desktop::Bevel::Raised: ::DrawEdge(dc, &client, BDR_RAISEDINNER, BF_RECT); break;
        case desktop::Bevel::Lowered: ::DrawEdge(dc, &client, BDR_SUNKENINNER, BF_RECT); break;
        case desktop::Bevel::Line: ::FrameRect(dc, &client, ::GetSysColorBrush(COLOR_WINDOWTEXT)); break;
        case desktop::Bevel::None: break;
    }
    if (panel.Content != nullptr) {
        // The content may leave its font selected, as the main window's labels do; restoring puts
        // the old one back before the font can be deleted.
        const int saved = ::SaveDC(dc);
        panel.Content->PaintPanel(::GetDlgCtrlID(window), dc);
        ::RestoreDC(dc, saved);
    }
    ::BitBlt(screen, paint.rcPaint.left, paint.rcPaint.top, paint.rcPaint.right - paint.rcPaint.left,
             paint.rcPaint.bottom - paint.rcPaint.top, dc, paint.rcPaint.left, paint.rcPaint.top, SRCCOPY);

    ::SelectObject(dc, oldBitmap);
    ::DeleteObject(bitmap);
    ::DeleteDC(dc);
    ::EndPaint(window, &paint);
}

LRESULT CALLBACK PanelProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_NCCREATE: {
            // Points at the local in CreatePanel, which is alive because CreateWindowExW sends
            // this message before it returns. The values are copied, not the pointer.
            const auto* panel =
                static_cast<const Panel*>(reinterpret_cast<const CREATESTRUCTW*>(lParam)->lpCreateParams);
            ::SetWindowLongPtrW(window, kFrameSlot, static_cast<LONG_PTR>(panel->Frame));
            ::SetWindowLongPtrW(window, kContentSlot, reinterpret_cast<LONG_PTR>(panel->Content));
            break;
        }
        case WM_ERASEBKGND: return 1;  // painted whole in WM_PAINT
        case WM_PAINT: Paint(window, PanelOf(window)); return 0;
        // The controls' notifications: the top-level window handles them all.
        case WM_COMMAND:
        case WM_NOTIFY:
        case WM_DRAWITEM:
        case WM_MEASUREITEM:
        case WM_CTLCOLORSTATIC:
        case WM_CTLCOLOREDIT:
        case WM_CTLCOLORLISTBOX:
        case WM_CTLCOLORBTN:
            // The result goes back to the control, which needs it: the WM_CTLCOLOR messages return
            // a brush.
            return ::SendMessageW(::GetAncestor(window, GA_ROOT), message, wParam, lParam);
        default: break;
    }
    return ::DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace

HWND CreatePanel(HWND parent, int id, desktop::Bevel frame, bool visible, PanelContent* content) {
    RegisterWindowClass(kPanelClass, &PanelProc, static_cast<int>(2 * sizeof(LONG_PTR)));
    Panel panel{frame, content};
    // WS_EX_CONTROLPARENT lets the dialog keys step into the panel's children. The size is zero
    // until the caller places the panel.
    return ::CreateWindowExW(WS_EX_CONTROLPARENT, kPanelClass, L"",
                             WS_CHILD | WS_CLIPCHILDREN | WS_CLIPSIBLINGS | (visible ? WS_VISIBLE : 0), 0, 0, 0, 0,
                             parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), ::GetModuleHandleW(nullptr),
                             &panel);
}

}  // namespace tkr::win32
