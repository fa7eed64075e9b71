#pragma once
// The message boxes and the open dialog of the Win32 program.
//
// The boxes are the system's own (its look, its beep, Ctrl+C to copy the
// text, its scaling), with their buttons renamed "Да", "Нет" and "ОК" as they
// appear, whatever language Windows runs in; Д and Н press the first two,
// Enter the default button. Each call is modal over
// `owner` (null: over every window of the thread) and runs the system's
// modal loop, which keeps dispatching the worker threads' calls.
//
// Thread rules: main thread only.

#include <windows.h>

#include <optional>
#include <string>

namespace tkr::win32 {

enum class BoxKind {
    Question,     // Yes and No, Yes the default, no icon
    Information,  // OK, no icon
    Error,        // OK, the error icon
};

// True only for Yes.
bool ShowBox(HWND owner, BoxKind kind, const std::string& caption, const std::string& text);

// The system's open dialog for update files, starting at `startAt`: only an
// existing file in an existing folder can be chosen. The chosen path, or
// nothing when cancelled.
std::optional<std::string> ChooseUpdateFile(HWND owner, const std::string& startAt);

}  // namespace tkr::win32
