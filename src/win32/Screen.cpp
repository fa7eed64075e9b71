/*
 * Converts text between UTF-8 and UTF-16 and does the pixel arithmetic that turns design
 * measurements into sizes at a given DPI. DpiOf supplies the DPI that the scaling, font and window
 * size functions take as an argument. Apart from two function pointers, each looked up once on
 * first use, nothing is kept between calls.
 */
#include "win32/Screen.h"

#include <cmath>

#include "os/Exception.h"

namespace tkr::win32 {

namespace {

// Finds a user32 function at run time, so the program still starts on a Windows without it; null
// then, and callers need a fallback.
template <typename Function>
Function* Lookup(const char* name) {
    const HMODULE user32 = ::GetModuleHandleW(L"user32.dll");
    return user32 == nullptr ? nullptr : reinterpret_cast<Function*>(reinterpret_cast<void*>(::GetProcAddress(user32, name)));
}

using GetDpiForWindowFn = UINT WINAPI(HWND);
using AdjustWindowRectExForDpiFn = BOOL WINAPI(LPRECT, DWORD, BOOL, DWORD, UINT);

int ScaleEdge(int design, UINT dpi) { return static_cast<int>(std::lround(design * static_cast<double>(dpi) / kDesignDpi)); }

}  // namespace

std::wstring Wide(const std::string& utf8) {
    if (utf8.empty()) return {};
    // The first call only measures. With the length given explicitly, no terminator is counted and
    // embedded nulls survive.
    const int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), n);
    return wide;
}

std::string Utf8(const std::wstring& wide) {
    if (wide.empty()) return {};
    const int n =
        ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), utf8.data(), n, nullptr, nullptr);
    return utf8;
}

std::string ExecutablePath() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        // A truncated path returns the full buffer size, so only a smaller length proves the path
        // complete. A failure returns 0 and ends as an empty string.
        if (length < path.size()) {
            path.resize(length);
            return Utf8(path);
        }
        path.resize(path.size() * 2);
    }
}

UINT DpiOf(HWND window) {
    static GetDpiForWindowFn* const getDpiForWindow = Lookup<GetDpiForWindowFn>("GetDpiForWindow");
    if (getDpiForWindow != nullptr && window != nullptr) {
        const UINT dpi = getDpiForWindow(window);
        if (dpi != 0) return dpi;
    }
    // Reached for a null window, a DPI of 0 or a missing function: the screen's DPI serves
    // instead.
    const HDC screen = ::GetDC(nullptr);
    const int dpi = ::GetDeviceCaps(screen, LOGPIXELSY);
    ::ReleaseDC(nullptr, screen);
    return dpi > 0 ? static_cast<UINT>(dpi) : kDesignDpi;
}

int Scale(int designPixels, UINT dpi) { return ::MulDiv(designPixels, static_cast<int>(dpi), kDesignDpi); }

// Scales edges, not sizes, so controls that share an edge in the design still meet. At 1.25 times
// the design DPI, edges 2 and 5 become 3 and 6: width 3, where Scale(3) gives 4.
RECT ScaleRect(const desktop::DesignRect& design, UINT dpi) {
    return RECT{ScaleEdge(design.Left, dpi), ScaleEdge(design.Top, dpi), ScaleEdge(design.Right(), dpi),
                ScaleEdge(design.Bottom(), dpi)};
}

SIZE WindowSizeFor(int width, int height, DWORD style, DWORD exStyle, UINT dpi) {
    static AdjustWindowRectExForDpiFn* const adjustForDpi =
        Lookup<AdjustWindowRectExForDpiFn>("AdjustWindowRectExForDpi");
    // The adjustment moves left and top below zero, hence the subtractions at the end.
    RECT rect{0, 0, width, height};
    if (adjustForDpi == nullptr || !adjustForDpi(&rect, style, FALSE, exStyle, dpi)) {
        ::AdjustWindowRectEx(&rect, style, FALSE, exStyle);
    }
    return SIZE{rect.right - rect.left, rect.bottom - rect.top};
}

// Measures the frame the window really has: 316 outside and 300 inside leave 16, so a client width
// of 400 needs 416.
void FitClientArea(HWND window, int width, int height) {
    RECT frame;
    RECT client;
    ::GetWindowRect(window, &frame);
    ::GetClientRect(window, &client);
    const int frameWidth = (frame.right - frame.left) - client.right;
    const int frameHeight = (frame.bottom - frame.top) - client.bottom;
    ::SetWindowPos(window, nullptr, 0, 0, width + frameWidth, height + frameHeight,
                   SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

HFONT CreateDesignFont(UINT dpi) {
    // Negative height asks for character height without internal leading: 8 points at 96 DPI give
    // -11.
    return ::CreateFontW(-::MulDiv(8, static_cast<int>(dpi), 72), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE,
                         DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY,
                         DEFAULT_PITCH | FF_DONTCARE, L"MS Shell Dlg 2");
}

void RegisterWindowClass(const wchar_t* name, WNDPROC procedure, int extraBytes) {
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof(windowClass);
    windowClass.lpfnWndProc = procedure;
    windowClass.cbWndExtra = extraBytes;
    windowClass.hInstance = ::GetModuleHandleW(nullptr);
    windowClass.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    // A system colour passed as a brush must be its index plus one.
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    windowClass.lpszClassName = name;
    // Registering a name again is accepted, but the first registration's procedure and extra bytes
    // stay in force.
    if (::RegisterClassExW(&windowClass) == 0 && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
        throw Exception("Cannot register the window class " + Utf8(name) + " (code " +
                        std::to_string(::GetLastError()) + ")");
    }
}

RECT WorkAreaOf(HWND window) {
    // A window on no monitor gets the primary one's work area.
    const HMONITOR monitor = ::MonitorFromWindow(window, MONITOR_DEFAULTTOPRIMARY);
    MONITORINFO info{};
    info.cbSize = sizeof(info);
    if (monitor != nullptr && ::GetMonitorInfoW(monitor, &info)) return info.rcWork;
    RECT area{};
    ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
    return area;
}

}  // namespace tkr::win32
