#pragma once
// Start-up, the message loop and the error box of the Win32 program, over
// the toolkit-free start-up of desktop/Program.h.
//
// Thread rules: main thread only.

#include <windows.h>

#include <string>

#include "desktop/FormCore.h"

namespace tkr::win32 {

// The error box over the main window (over nothing before it exists): the
// text as given, the application title as caption, the error icon, OK.
void ShowErrorBox(const std::string& text);

// Dispatches a message; Tab, Enter and the other dialog keys move between
// the controls of the window it is for, and that window's own keys
// (WindowKeys.h) become its commands.
void DispatchWithDialogKeys(MSG& message);

// The whole program: the common controls set up, the windows created, the
// main one shown, the loop run until it is closed, the windows destroyed.
// Returns 0 in every case, also after a start-up failure.
int RunProgram(const desktop::FormOptions& options);

}  // namespace tkr::win32
