#pragma once
// The power-on prompt on Win32: tells the engineer to switch the device on
// once the port is open. Stays above the other windows without blocking
// them; closing only hides it.
//
// Thread rules: main thread only.

#include <windows.h>

#include <string>

namespace tkr::win32 {

class TShowMsgFrm {
public:
    // Hidden; owned by `owner` (the main window), which may be null.
    explicit TShowMsgFrm(HWND owner);
    ~TShowMsgFrm();
    TShowMsgFrm(const TShowMsgFrm&) = delete;
    TShowMsgFrm& operator=(const TShowMsgFrm&) = delete;

    // Replaces the caption and shows the prompt without blocking.
    void ShowWithCaption(const std::string& caption);
    // Hides it; a hidden prompt stays as it is.
    void Close();
    void Button1Click();

    HWND Handle() const { return window_; }
    HWND Panel1() const { return panel_; }
    HWND Button1() const { return button_; }
    bool Visible() const { return ::IsWindowVisible(window_) != FALSE; }
    // Label1's place in the client area, at the window's DPI.
    RECT LabelRect() const { return label_; }
    HFONT Font() const { return font_; }

private:
    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT Handle(UINT message, WPARAM wParam, LPARAM lParam);
    void Layout(UINT dpi);
    void Paint();

    HWND window_ = nullptr;
    HWND panel_ = nullptr;
    HWND button_ = nullptr;
    HFONT font_ = nullptr;
    RECT label_{};
    std::wstring text_;
};

// The prompt of the running program; null before it is created and after it
// is destroyed.
extern TShowMsgFrm* ShowMsgFrm;

}  // namespace tkr::win32
