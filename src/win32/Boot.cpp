/*
 * Fills the step table of the toolkit-free start-up with Win32 actions and hands it over, so the
 * order in which they run is decided there. The steps share the globals FormProgFrm and
 * ShowMsgFrm. The main window must exist before the prompt, which is constructed from its handle.
 */
#include "win32/Boot.h"

#include <commctrl.h>

#include "desktop/Program.h"
#include "win32/Boxes.h"
#include "win32/ProgForm.h"
#include "win32/Screen.h"
#include "win32/ShowMsg.h"
#include "win32/WindowKeys.h"

namespace tkr::win32 {

void ShowErrorBox(const std::string& text) {
    ShowBox(FormProgFrm != nullptr ? FormProgFrm->Handle() : nullptr, BoxKind::Error,
            desktop::ApplicationTitle(ExecutablePath()), text);
}

void DispatchWithDialogKeys(MSG& message) {
    // A message posted to the thread has no window, hence no root, and goes straight to plain
    // dispatch.
    const HWND root = message.hwnd != nullptr ? ::GetAncestor(message.hwnd, GA_ROOT) : nullptr;
    if (root != nullptr && TranslateWindowKeys(root, message)) return;
    if (root != nullptr && ::IsDialogMessageW(root, &message)) return;
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
}

int RunProgram(const desktop::FormOptions& options) {
    INITCOMMONCONTROLSEX controls{};
    controls.dwSize = sizeof(controls);
    controls.dwICC = ICC_STANDARD_CLASSES | ICC_WIN95_CLASSES | ICC_PROGRESS_CLASS | ICC_BAR_CLASSES;
    ::InitCommonControlsEx(&controls);

    desktop::ProgramSteps steps;
    steps.CreateMainWindow = [&options] { FormProgFrm = new TFormProgFrm(options); };
    steps.CreatePrompt = [] { ShowMsgFrm = new TShowMsgFrm(FormProgFrm->Handle()); };
    steps.RunLoop = [] {
        ::ShowWindow(FormProgFrm->Handle(), SW_SHOW);
        ::UpdateWindow(FormProgFrm->Handle());
        // GetMessageW gives 0 for WM_QUIT and -1 on failure; either one ends the loop.
        MSG message;
        while (::GetMessageW(&message, nullptr, 0, 0) > 0) DispatchWithDialogKeys(message);
    };
    steps.DestroyWindows = [] {
        // The last created goes first.
        delete ShowMsgFrm;
        delete FormProgFrm;
    };
    steps.ShowError = &ShowErrorBox;
    return desktop::RunProgram(steps);
}

}  // namespace tkr::win32
