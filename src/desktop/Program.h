#pragma once
// Start-up, the application title and the error box's text, for every
// desktop window toolkit.
//
// Every handler a window's event loop calls runs inside Guarded: an error
// that escapes it goes to the error box (an EAbort does not) and the loop
// goes on. Main thread only.

#include <exception>
#include <functional>
#include <string>
#include <utility>

namespace tkr::desktop {

// Shows the error box with its text, already with its full stop.
using ErrorBox = std::function<void(const std::string& text)>;

// The executable's file name without its folder and its last extension.
std::string ExecutableBaseName(const std::string& executablePath);

// The caption of every box and of the power-on prompt: the executable's base
// name until the main window sets the title.
std::string ApplicationTitle(const std::string& executablePath);
void SetApplicationTitle(const std::string& title);

// The error box's text: the innermost non-empty message with its full stop.
std::string ErrorBoxText(const std::exception_ptr& error);

// The handler boundary: an EAbort is dropped silently, anything else shown.
void HandleException(const std::exception_ptr& error, const ErrorBox& show);

template <class Handler>
void Guarded(const ErrorBox& show, Handler&& handler) {
    try {
        std::forward<Handler>(handler)();
    } catch (...) {
        HandleException(std::current_exception(), show);
    }
}

// The program's life in a toolkit's terms.
struct ProgramSteps {
    std::function<void()> CreateMainWindow;  // construction runs to its end
    std::function<void()> CreatePrompt;      // hidden
    std::function<void()> RunLoop;           // shows the main window; returns once it is closed
    // The prompt first, then the main window, whose destruction stops the
    // threads and writes the settings; only what exists.
    std::function<void()> DestroyWindows;
    ErrorBox ShowError;
};

// Creates the main window and then the hidden prompt. On a failure shows the
// error box, destroys what was made and returns false.
bool CreateWindows(const ProgramSteps& steps);

// Creates the windows, runs the loop until the main window is closed, then
// destroys them. Returns 0 in every case, also after a start-up failure.
int RunProgram(const ProgramSteps& steps);

}  // namespace tkr::desktop
