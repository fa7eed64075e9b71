#pragma once
// Text, scale and font for the Win32 windows. The layout is given in pixels
// at 96 dots per inch and scaled to the DPI of the monitor a window is on;
// the DPI functions of Windows 10 are looked up at run time, so the program
// still starts (at the system's DPI) where they are missing.
//
// Thread rules: main thread.

#include <windows.h>

#include <string>

#include "desktop/FormLayout.h"

namespace tkr::win32 {

std::wstring Wide(const std::string& utf8);
std::string Utf8(const std::wstring& wide);

// The executable's full path, as UTF-8.
std::string ExecutablePath();

inline constexpr UINT kDesignDpi = 96;

UINT DpiOf(HWND window);
int Scale(int designPixels, UINT dpi);
// The design's rectangle scaled edge by edge, so that neighbours stay
// neighbours and a frame never loses its last row.
RECT ScaleRect(const desktop::DesignRect& design, UINT dpi);
// A client area of `width` × `height` pixels grown by the window's frame.
SIZE WindowSizeFor(int width, int height, DWORD style, DWORD exStyle, UINT dpi);
// Sizes `window` so that its client area is `width` × `height`, whatever its
// frame measures now (a frame may keep another scale's size until the system
// has drawn it anew).
void FitClientArea(HWND window, int width, int height);

// The dialog font at the design's 8 points: MS Shell Dlg 2, which every
// Windows maps to its dialog font (Tahoma). Its metrics match those the
// layout was drawn with, where the larger message font (Segoe UI 9 pt) would
// wrap the narrow labels into more lines than they have room for.
HFONT CreateDesignFont(UINT dpi);

// Registers one of the program's window classes (button face, arrow cursor)
// the first time it is asked for; `extraBytes` of the window's own.
// Throws tkr::Exception when the system refuses.
void RegisterWindowClass(const wchar_t* name, WNDPROC procedure, int extraBytes = 0);

// The work area of the monitor that shows `window` (or the primary one).
RECT WorkAreaOf(HWND window);

}  // namespace tkr::win32
