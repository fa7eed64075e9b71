#pragma once
// The main window on Win32: the design's controls as child windows, built
// from the layout table that the Qt window is built from too, shown as the
// window's core (desktop::FormCore) sets them, their clicks forwarded to it,
// and the boxes and the prompt. What the window does is the core's; what is
// here only Win32 needs: drawing, tool tips, the DPI and the focus.
//
// The panels are child windows that hold their controls; labels, the
// indicator and the picture have no windows of their own and are drawn by
// their panel.
//
// Thread rules: everything here runs on the main thread. The worker threads
// reach the window only through the dispatcher's synchronous calls, which the
// message loop, the boxes, the open dialog and the shutdown waits all serve.

#include <windows.h>

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop/FormCore.h"
#include "desktop/FormLayout.h"
#include "desktop/FormToolkit.h"
#include "desktop/Program.h"
#include "win32/Panels.h"
#include "win32/TaskbarProgress.h"
#include "win32/WindowKeys.h"

namespace tkr::win32 {

class Win32MainThreadDispatcher;

using desktop::FormControl;

class TFormProgFrm : public desktop::FormToolkit, private PanelContent {
public:
    // Builds the window (hidden), starts the port supervisor, lists the ports
    // and reads the settings. Throws tkr::Exception when the settings file is
    // there but cannot be read; nothing is left running then.
    explicit TFormProgFrm(const desktop::FormOptions& options);
    // Runs the core's destruction handler, showing an error it raises, and
    // destroys the window.
    ~TFormProgFrm() override;
    TFormProgFrm(const TFormProgFrm&) = delete;
    TFormProgFrm& operator=(const TFormProgFrm&) = delete;

    HWND Handle() const { return window_; }
    // The control's window; null for those drawn by their panel.
    HWND Control(FormControl control) const { return controls_[Index(control)]; }
    // Where the control is, in the window's client area, at the window's DPI.
    RECT ControlRect(FormControl control) const;
    UINT Dpi() const { return dpi_; }
    HFONT Font() const { return font_; }

    desktop::FormCore& Core() { return *core_; }
    TUpdateRun& Run();
    TUpdateSession& Session() { return core_->Session(); }
    Win32MainThreadDispatcher& Dispatcher() { return *dispatcher_; }
    const TaskbarProgress& Taskbar() const { return *taskbar_; }
    // The core's tool tip of the control, and the keys this window adds.
    std::string ToolTipOf(FormControl control) const;

    // FormToolkit
    void SetText(FormControl control, const std::string& text) override;
    void SetEnabled(FormControl control, bool enabled) override;
    void SetVisible(FormControl control, bool visible) override;
    void SetColour(FormControl control, std::optional<TColor> colour) override;
    void SetRange(FormControl control, int maximum, int position) override;
    void SetItems(FormControl control, const std::vector<desktop::ListItem>& items) override;
    void SetSelected(FormControl control, int index) override;
    int Selected(FormControl control) const override;
    void SetWindowCaption(const std::string& caption) override;
    void ProcessPendingEvents() override;
    bool AskYesNo(const std::string& text) override;
    void ShowInformation(const std::string& text) override;
    void ShowErrorBox(const std::string& text) override;
    std::optional<std::string> ChooseUpdateFile(const std::string& currentFileName) override;
    void ShowPowerOnPrompt(const std::string& caption) override;
    void ClosePowerOnPrompt() override;

private:
    static constexpr std::size_t kCount = static_cast<std::size_t>(FormControl::Count);
    static std::size_t Index(FormControl control) { return static_cast<std::size_t>(control); }

    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT Handle(UINT message, WPARAM wParam, LPARAM lParam);
    desktop::ErrorBox ErrorBox();

    void CreateControls();
    // After the window has gone: the font, brush and icons it used.
    void ReleaseDrawingObjects();
    void AddToolTips();
    // Places every control and sets the fonts for `dpi`.
    void Layout(UINT dpi);
    void Command(int id, int code);
    LRESULT Notify(NMHDR& header);
    void DrawPortListItem(DRAWITEMSTRUCT& item);
    void ShowEntryTip(int entry, const RECT& itemOnScreen);
    void HideEntryTip();
    // The port list's colour as the core set it; nothing: the face's.
    std::optional<TColor> PortListColour() const;
    HBRUSH ColourControl(HDC dc, HWND control);
    // Draws what a panel holds besides its controls.
    void PaintPanel(int panelId, HDC dc) override;
    void DrawLabel(HDC dc, FormControl label, const RECT& place);
    void InvalidateDrawn(FormControl control);
    RECT LocalRect(FormControl control) const;

    HWND window_ = nullptr;
    std::array<HWND, kCount> controls_{};
    HWND toolTips_ = nullptr;
    HWND entryTip_ = nullptr;  // tracks the hovered entry of the dropped-down port list
    int entryTipShown_ = -1;
    std::wstring tipText_;  // the text a tool tip asked for, kept while it shows
    UINT dpi_ = 96;
    HFONT font_ = nullptr;
    HBRUSH portFailureBrush_ = nullptr;
    std::array<HICON, 2> icons_{};  // big and small, at the window's DPI
    HWND focus_ = nullptr;  // restored when the window is activated again
    bool ownsPrompt_ = false;  // the prompt was made by this window, not at start-up

    std::unique_ptr<TaskbarProgress> taskbar_;  // watches the run: outlives core_
    std::unique_ptr<WindowKeys> keys_;
    std::unique_ptr<Win32MainThreadDispatcher> dispatcher_;
    std::unique_ptr<desktop::FormCore> core_;
};

// The main window of the running program; null before it is created and
// after it is destroyed.
extern TFormProgFrm* FormProgFrm;

}  // namespace tkr::win32
