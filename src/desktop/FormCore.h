#pragma once
// The main window, written once for every toolkit: a model of the window
// keyed by control that the run talks to (it implements the run's window
// operations), and the work besides drawing: it owns the session (the run,
// the port supervisor, the transfer threads) and the settings file, turns
// the system's ports into the port list's entries, reads the saved choice at
// start and writes it at the end. The toolkit shows each control as the core
// sets it (FormToolkit) and forwards the engineer's clicks to it.
//
// Thread rules: main thread only, the one `dispatcher` serves.

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop/FormLayout.h"
#include "desktop/FormToolkit.h"
#include "desktop/Program.h"
#include "threads/MainThread.h"
#include "ports/PortList.h"
#include "protocol/UpdateRun.h"
#include "protocol/WindowOps.h"
#include "serial/COMConnector.h"
#include "settings/ToolSettings.h"

namespace tkr {
class TUpdateSession;
}

namespace tkr::desktop {

// What the main window is built with besides the system's state.
struct FormOptions {
    // Empty: where SettingsPathOnThisSystem puts it for this executable.
    std::string SettingsPath;
    // Empty: the system's serial ports. Tests list ports of their own.
    std::function<std::vector<platform::PortInfo>()> ListPorts;
    // Ports to list after the system's serial ports (the demo's
    // pseudo-terminal); the program itself never sets any.
    std::vector<std::string> ExtraPorts;
    // Empty: the system's way of opening a port. Tests watch the port.
    PortOpener OpenPort;
};

// One entry of the port list (ComboBox1) and of its hidden work list
// (PortNameCombo).
struct PortEntry {
    std::string Name;        // what the port is opened by
    std::string SystemName;  // the system's own name of it
    std::string ToolTip;     // what the system knows of it, a fact a line; may be empty
};

// What the system knows of a port, one fact a line; empty when it knows nothing.
std::string PortToolTip(const platform::PortInfo& port);

// The position of the entry named `name`, or -1.
int EntryNamed(const std::vector<PortEntry>& entries, const std::string& name);

// The progress bar's values as the described control keeps them: the
// position within 0 … maximum, also when the maximum shrinks. A toolkit's bar
// may refuse an empty range; BarMaximum never is one.
class ProgressRange {
public:
    int Maximum() const { return maximum_; }
    int Position() const { return position_; }
    int BarMaximum() const { return maximum_ > 1 ? maximum_ : 1; }
    void SetMaximum(int maximum);
    void SetPosition(int position);

private:
    int maximum_ = 100;
    int position_ = 0;
};

// The port list's face after a failed open attempt.
inline constexpr TColor kPortFailureColour = 0x0000FF;

class FormCore final : public TWindowOps {
public:
    // Creates the empty run and starts the port supervisor; the toolkit's
    // controls must exist by then, showing the design.
    FormCore(FormToolkit& toolkit, platform::MainThreadDispatcher& dispatcher, FormOptions options);
    ~FormCore() override;
    FormCore(const FormCore&) = delete;
    FormCore& operator=(const FormCore&) = delete;

    TUpdateRun& Run();
    TUpdateSession& Session() { return *session_; }

    // The rest of the window's construction: the starting state, the title,
    // the port list and the settings of the program at `executablePath`
    // (unless the options name a settings file). Throws tkr::Exception when
    // the file is there but cannot be read; the supervisor is stopped first:
    // it must not outlive a window that was never finished.
    void Start(const std::string& executablePath);

    // The engineer clicked a button (SpeedButton1, BitBtn1), at the handler
    // boundary: an error goes to the error box.
    void Click(FormControl control);
    // A list is about to drop down (ComboBox1: its ports are read again).
    void DropDown(FormControl control);

    // The actions as the window's controls run them, at the handler
    // boundary.
    void ActionOpenExecute();
    void ActionProgramExecute();
    // ActionStop executed: its update handler, then, when enabled, its
    // execute handler.
    void ActionProgramStop();
    // ActionStop's enabled state: while the supervisor exists.
    bool StopEnabled() const;

    // FillPortList's entries: the system's ports in their enumeration order,
    // then the extra ports.
    std::vector<PortEntry> PortEntries() const;
    // Empties both port lists and fills them with PortEntries; nothing
    // selected.
    void FillPortList();
    // FillPortList again, keeping the selected port by name; a port that has
    // gone leaves nothing selected.
    void RefreshPortList();

    // The window's destruction handler: stops the worker threads in order,
    // then writes the settings as the window shows them. Runs once. Throws
    // tkr::Exception when the settings cannot be written, or a value in them
    // was kept as it was.
    void FormDestroy();
    // FormDestroy at the handler boundary, for a window's destructor.
    void Destroy();
    bool Destroyed() const { return destroyed_; }
    // Empty before Start.
    std::string SettingsPath() const;

    // What each control shows.
    const std::string& Text(FormControl control) const { return At(control).Text; }
    bool Visible(FormControl control) const { return At(control).Visible; }
    bool Enabled(FormControl control) const { return At(control).Enabled; }
    std::optional<TColor> Colour(FormControl control) const { return At(control).Colour; }
    const std::vector<ListItem>& Items(FormControl control) const { return At(control).Items; }
    const std::string& Caption() const { return caption_; }
    int PageCount() const { return progress_.Maximum(); }
    int ProgressPosition() const { return progress_.Position(); }
    TColor IndicatorColor() const { return indicator_; }
    bool PortListRed() const { return portListRed_; }
    bool StopOnButton() const { return stopOnButton_; }
    // The control's tool tip now; for ComboBox1 with the selected port's
    // description under the hint and, while the list is red, the reason.
    std::string ToolTipOf(FormControl control) const;
    // The tool tip of a port list entry; empty for none.
    std::string PortEntryToolTip(int entry) const;
    // The error box, through the toolkit.
    ErrorBox Errors();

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

private:
    struct ControlState {
        std::string Text;
        bool Visible = true;
        bool Enabled = true;
        std::optional<TColor> Colour;
        std::vector<ListItem> Items;
    };
    static constexpr std::size_t kCount = static_cast<std::size_t>(FormControl::Count);

    const ControlState& At(FormControl control) const { return controls_[static_cast<std::size_t>(control)]; }
    ControlState& At(FormControl control) { return controls_[static_cast<std::size_t>(control)]; }
    void PutText(FormControl control, const std::string& text);
    void PutVisible(FormControl control, bool visible);
    void PutColour(FormControl control, std::optional<TColor> colour);
    void PutItems(FormControl control, std::vector<ListItem> items);
    void AddItem(FormControl control, const std::string& text);
    void ShowProgress();
    // BitBtn1 as ActionStart or ActionStop shows it; ActionStopUpdate first
    // when `updateStop`.
    void ShowButton(bool updateStop);
    void ReadSettings(const std::string& executablePath);

    FormToolkit& toolkit_;
    FormOptions options_;
    std::array<ControlState, kCount> controls_;
    std::string caption_;
    std::vector<PortEntry> ports_;
    // A toolkit's progress bar may ignore values outside its range or show
    // a busy bar for an empty one; the core keeps the values it was given.
    ProgressRange progress_;
    TColor indicator_ = clGreen;
    bool portListRed_ = false;
    bool stopOnButton_ = false;
    bool stopEnabled_ = false;
    bool destroyed_ = false;
    std::unique_ptr<SettingsFile> settings_;
    std::unique_ptr<TUpdateSession> session_;
};

}  // namespace tkr::desktop
