#pragma once
// Start-up, shutdown and the error box of the Qt desktop program, over the
// toolkit-free start-up and error routing of desktop/Program.h.
//
// Every handler the event loop calls runs inside Guarded: an error that
// escapes it is shown in the error box (an EAbort is not) and the loop goes
// on. Main thread only.

#include <QString>
#include <exception>
#include <utility>

#include "desktop/FormCore.h"
#include "desktop/Program.h"

class QWidget;

namespace tkr {

class TDialogs;

using desktop::FormOptions;

// The caption of every box and of the power-on prompt: the executable's base
// name until the main window sets it.
QString ApplicationTitle();
void SetApplicationTitle(const QString& title);

// The error box of `dialogs` over `parent`: the text as given, the
// application title as caption, the error icon, OK.
desktop::ErrorBox ErrorBoxOf(TDialogs& dialogs, QWidget* parent);

// The error box for an error: the innermost non-empty message with its full stop.
void ShowException(TDialogs& dialogs, QWidget* parent, const std::exception_ptr& error);

// The handler boundary: an EAbort is dropped silently, everything else shown.
void HandleException(TDialogs& dialogs, QWidget* parent, const std::exception_ptr& error);

template <class Handler>
void Guarded(TDialogs& dialogs, QWidget* parent, Handler&& handler) {
    desktop::Guarded(ErrorBoxOf(dialogs, parent), std::forward<Handler>(handler));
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
