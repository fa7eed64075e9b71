#pragma once
// The main window on Win32: port, update file, Start/Stop, the compatibility
// lists and the progress of a run, built from the layout table that the Qt
// window is built from too. It only shows things and forwards clicks; the
// run, the threads and the settings are desktop::FormCore's.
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
#include "desktop/Program.h"
#include "protocol/WindowOps.h"
#include "win32/Panels.h"
#include "win32/TaskbarProgress.h"
#include "win32/WindowKeys.h"

namespace tkr::win32 {

class Win32MainThreadDispatcher;

using desktop::FormControl;

class TFormProgFrm : public TWindowOps, private PanelContent {
public:
    // Builds the window (hidden), starts the port supervisor, lists the ports
    // and reads the settings. Throws tkr::Exception when the settings file is
    // there but cannot be read; nothing is left running then.
    explicit TFormProgFrm(const desktop::FormOptions& options);
    // Runs FormDestroy, showing an error it raises, and destroys the window.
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

    TUpdateRun& Run();
    TUpdateSession& Session() { return core_->Session(); }
    Win32MainThreadDispatcher& Dispatcher() { return *dispatcher_; }
    const TaskbarProgress& Taskbar() const { return *taskbar_; }
    const std::string& SettingsPath() const { return settingsPath_; }

    // The drawn controls' state.
    const std::string& LabelText(FormControl label) const { return texts_[Index(label)]; }
    bool LabelVisible(FormControl label) const { return visible_[Index(label)]; }
    TColor IndicatorColor() const { return indicator_; }
    bool PortListRed() const { return portListRed_; }
    int PageCount() const { return progress_.Maximum(); }
    int ProgressPosition() const { return progress_.Position(); }
    bool StopOnButton() const { return stopOnButton_; }
    // What the tool tip of a control says now; for ComboBox1 with the
    // selected port's description.
    std::string ToolTipOf(FormControl control) const;
    // The tool tip of an entry of the dropped-down port list.
    std::string PortEntryToolTip(int entry) const;

    // Empties the port list and fills it with the system's ports in their
    // enumeration order, then the extra ports; nothing selected.
    void FillPortList();
    // FillPortList again, keeping the selected port by name; a port that has
    // gone leaves nothing selected. Runs each time the list is dropped down.
    void RefreshPortList();

    // The window's destruction handler: stops the worker threads in order,
    // then writes the settings. Runs once.
    void FormDestroy();

    void ActionOpenExecute();
    void ActionProgramExecute();
    void ActionProgramStop();
    void ActionStopUpdate();

    // UpdateFileView
    void SetCaption(const std::string& caption) override;
    void SetFileNameText(const std::string& path) override;
    void ClearHardwareList() override;
    void AddHardwareLine(const std::string& line) override;
    void ClearSoftwareList() override;
    void AddSoftwareLine(const std::string& line) override;
    void SetProgressPosition(int position) override;
    void SetProgressMax(int maximum) override;

    // TWindowOps
    void ProcessPendingEvents() override;
    void ShowPowerOnPrompt(const std::string& caption) override;
    void ClosePowerOnPrompt() override;
    void SetProgressCaption(const std::string& text) override;
    void SetIndicatorColor(TColor color) override;
    bool AskYesNo(Question kind, const std::string& text) override;
    void ShowInformation(const std::string& text) override;
    void ShowError(const std::string& message) override;
    void PutStartOnButton() override;
    void PutStopOnButton() override;
    void SetHardwareCheckLabelVisible(bool visible) override;
    void SetSoftwareCheckLabelVisible(bool visible) override;
    void SetPortListRed(bool red) override;
    std::optional<std::string> SelectedPortName() const override;
    std::string FileNameEditText() const override;
    std::optional<std::string> ChooseUpdateFile(const std::string& currentFileName) override;

    // The colour that marks a failed open attempt.
    static constexpr COLORREF kPortFailureColor = RGB(255, 0, 0);

private:
    static constexpr std::size_t kCount = static_cast<std::size_t>(FormControl::Count);
    static std::size_t Index(FormControl control) { return static_cast<std::size_t>(control); }

    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT Handle(UINT message, WPARAM wParam, LPARAM lParam);
    template <class Handler>
    void Guarded(Handler&& handler) {
        desktop::Guarded(ErrorBox(), std::forward<Handler>(handler));
    }
    desktop::ErrorBox ErrorBox();

    void CreateControls();
    // After the window has gone: the font, brush and icons it used.
    void ReleaseDrawingObjects();
    void AddToolTips();
    // Places every control and sets the fonts for `dpi`.
    void Layout(UINT dpi);
    void Command(int id, int code, HWND control);
    LRESULT Notify(NMHDR& header);
    void DrawPortListItem(DRAWITEMSTRUCT& item);
    void ShowEntryTip(int entry, const RECT& itemOnScreen);
    void HideEntryTip();
    HBRUSH ColourControl(HDC dc, HWND control);
    // Draws what a panel holds besides its controls.
    void PaintPanel(int panelId, HDC dc) override;
    void DrawLabel(HDC dc, FormControl label, const RECT& place);
    void InvalidateDrawn(FormControl control);
    void ReadSettings();
    void ShowProgress();
    void ShowAction();
    RECT LocalRect(FormControl control) const;

    HWND window_ = nullptr;
    std::array<HWND, kCount> controls_{};
    std::array<std::string, kCount> texts_;
    std::array<bool, kCount> visible_{};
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
    std::vector<desktop::PortEntry> ports_;
    std::string settingsPath_;

    desktop::ProgressRange progress_;
    TColor indicator_ = clGreen;
    bool portListRed_ = false;
    bool stopOnButton_ = false;
    bool stopEnabled_ = false;
};

// The main window of the running program; null before it is created and
// after it is destroyed.
extern TFormProgFrm* FormProgFrm;

}  // namespace tkr::win32
