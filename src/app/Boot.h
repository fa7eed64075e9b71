#pragma once
// Start-up, shutdown and the error box of the desktop program.
//
// Every handler the event loop calls runs inside Guarded: an error that
// escapes it is shown in the error box (an EAbort is not) and the loop goes
// on. Main thread only.

#include <QString>
#include <exception>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/PortList.h"
#include "serial/COMConnector.h"

class QWidget;

namespace tkr {

class TDialogs;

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

// The caption of every box and of the power-on prompt: the executable's base
// name until the main window sets it.
QString ApplicationTitle();
void SetApplicationTitle(const QString& title);

// The error box: the innermost non-empty message with its full stop, the
// application title as caption, the error icon, OK.
void ShowException(TDialogs& dialogs, QWidget* parent, const std::exception_ptr& error);

// The handler boundary: an EAbort is dropped silently, everything else shown.
void HandleException(TDialogs& dialogs, QWidget* parent, const std::exception_ptr& error);

template <class Handler>
void Guarded(TDialogs& dialogs, QWidget* parent, Handler&& handler) {
    try {
        std::forward<Handler>(handler)();
    } catch (...) {
        HandleException(dialogs, parent, std::current_exception());
    }
}

// Creates the main window and then the hidden power-on prompt. On a failure
// shows the error box, creates nothing further and returns false.
bool CreateWindows(TDialogs& dialogs, const FormOptions& options);

// Destroys the windows, the prompt first; the main window's destruction
// stops the worker threads and writes the settings.
void DestroyWindows();

// The whole program after the application object exists: create the
// windows, show the main one, run the loop until it is closed, destroy the
// windows. Returns 0 in every case, also after a start-up failure.
int RunProgram(TDialogs& dialogs, const FormOptions& options);

}  // namespace tkr
