#pragma once
// The engineer at the screen, for tests of the real Win32 windows: answers
// the message boxes and the open dialog as they appear, through window
// messages, and records what each showed. Lives on the thread that runs the
// windows; only one at a time.

#include <windows.h>

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tkr::test {

struct SeenBox {
    bool OpenDialog = false;
    std::string Caption;
    std::string Text;  // the box's text; the open dialog's file type
    // The texts of the buttons Yes, No, OK and Cancel that the box has, in
    // that order, as drawn (without the "&" of their keys).
    std::vector<std::string> Buttons;
    int DefaultButton = 0;  // its id; 0: none
    bool Icon = false;
};

class Engineer {
public:
    Engineer();
    ~Engineer();
    Engineer(const Engineer&) = delete;
    Engineer& operator=(const Engineer&) = delete;

    // Questions are answered in this order; No once it is empty.
    std::deque<bool> Answers;
    // The open dialog is given this path, or cancelled.
    std::optional<std::string> FileToChoose;
    // Runs while a box or the dialog is open, before it is answered.
    std::function<void(const SeenBox&, HWND)> OnBox;
    // The box is left open for OnBox's business; a timer closes it after
    // `LeaveOpenMs` all the same, so a test that fails cannot hang.
    bool LeaveOpen = false;
    int LeaveOpenMs = 20000;
    bool ClosedByTimer = false;

    std::vector<SeenBox> Boxes;
    // The texts of the boxes that have exactly these buttons.
    std::vector<std::string> TextsWithButtons(const std::vector<std::string>& buttons) const;

    // Presses a box's button as the engineer would.
    static void Press(HWND box, int button);

private:
    static LRESULT CALLBACK Hook(int code, WPARAM wParam, LPARAM lParam);
    static LRESULT CALLBACK HelperProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    void Examine(HWND box);

    HHOOK hook_ = nullptr;
    HWND helper_ = nullptr;
    std::vector<HWND> seen_;
};

// Runs the thread's messages until `done` is true or `timeoutMs` has passed;
// returns done().
bool PumpUntil(const std::function<bool()>& done, int timeoutMs);

// The common controls, once per process.
void PrepareControls();

}  // namespace tkr::test
