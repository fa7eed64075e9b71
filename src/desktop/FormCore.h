#pragma once
// What a desktop main window does besides drawing itself, written once for
// every toolkit: it owns the session (the run, the port supervisor, the
// transfer threads) and the settings file, turns the system's ports into the
// port list's entries, reads the saved choice at start and writes it at the
// end. The toolkit's window shows what it is given and forwards its clicks.
//
// Thread rules: main thread only, the one `dispatcher` serves.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "desktop/Program.h"
#include "platform/MainThread.h"
#include "platform/PortList.h"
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

// What the settings file chose at start.
struct SavedChoice {
    int PortEntry = -1;  // -1: none
    std::string FileName;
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

class FormCore {
public:
    // Creates the empty run and starts the port supervisor. `errorBox` shows
    // what escapes the actions.
    FormCore(TWindowOps& window, platform::MainThreadDispatcher& dispatcher, FormOptions options, ErrorBox errorBox);
    ~FormCore();
    FormCore(const FormCore&) = delete;
    FormCore& operator=(const FormCore&) = delete;

    TUpdateRun& Run();
    TUpdateSession& Session() { return *session_; }

    // The rest of the window's construction. When it throws, the supervisor
    // is stopped before the error goes on: it must not outlive a window
    // that was never finished.
    void Construct(const std::function<void()>& steps);

    // FillPortList's entries: the system's ports in their enumeration order,
    // then the extra ports.
    std::vector<PortEntry> PortEntries() const;

    // Opens the settings file (for `executablePath` unless the options name
    // one) and reads the saved choice for a list of `portEntries` entries.
    // The file name becomes the open dialog's. Throws tkr::Exception when
    // the file is there but cannot be read.
    SavedChoice ReadSettings(const std::string& executablePath, int portEntries);
    // Empty before ReadSettings.
    std::string SettingsPath() const;

    // The actions as the window's controls run them, at the handler
    // boundary: an error goes to the error box.
    void ActionOpenExecute();
    void ActionProgramExecute();
    // ActionStop executed: its update handler, then, when enabled, its
    // execute handler.
    void ActionProgramStop();
    // ActionStop's enabled state: while the supervisor exists.
    bool StopEnabled() const;

    // The window's destruction handler: stops the worker threads in order,
    // then writes the settings, which `chosen` reads off the window once the
    // threads have stopped. Runs once. Throws tkr::Exception when the
    // settings cannot be written, or a value in them was kept as it was.
    void FormDestroy(const std::function<ToolSettings()>& chosen);
    bool Destroyed() const { return destroyed_; }

private:
    FormOptions options_;
    ErrorBox errorBox_;
    std::unique_ptr<TUpdateSession> session_;
    std::unique_ptr<SettingsFile> settings_;
    bool destroyed_ = false;
};

}  // namespace tkr::desktop
