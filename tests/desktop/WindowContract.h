#pragma once
// The main window's contract, one table for every toolkit: each row works
// the window as the engineer does and reads back what the toolkit shows,
// through a driver of the toolkit's own. The rows run over the Qt window,
// the Win32 window under Wine, and a screen kept in memory that shows the
// core's own logic without a toolkit.
//
// A driver program defines MakeWindowDriver; main thread only.

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop/FormCore.h"
#include "desktop/FormLayout.h"

namespace tkr::test {

enum class ShownBoxKind { Question, Information, Error };

struct ShownBox {
    ShownBoxKind Kind;
    std::string Caption;
    std::string Text;
};

class WindowDriver {
public:
    virtual ~WindowDriver() = default;

    // Builds the main window; throws what its construction throws.
    virtual desktop::FormCore& Open(const desktop::FormOptions& options) = 0;
    // Destroys it, as the program does at its end.
    virtual void Close() = 0;
    // The whole program with these options; for a start that fails, so the
    // loop never runs. Its exit status.
    virtual int RunProgram(const desktop::FormOptions& options) = 0;
    // Neither the main window nor the prompt is left.
    virtual bool NoWindowsLeft() = 0;
    virtual bool PromptVisible() = 0;
    // The caption of every box: the program's name until the window sets
    // the title.
    virtual std::string ApplicationTitle() = 0;

    // What the toolkit shows.
    virtual std::string Caption() = 0;
    virtual std::string Text(desktop::FormControl control) = 0;
    virtual bool Visible(desktop::FormControl control) = 0;
    virtual bool Enabled(desktop::FormControl control) = 0;
    virtual std::vector<std::string> Items(desktop::FormControl control) = 0;
    virtual int Selected(desktop::FormControl control) = 0;
    virtual int BarMaximum(desktop::FormControl control) = 0;
    virtual int BarPosition(desktop::FormControl control) = 0;
    // Shows the colour of a failed open instead of its face.
    virtual bool ShowsFailure(desktop::FormControl control) = 0;
    // What the control's tool tip says when the mouse rests on it.
    virtual std::string ToolTip(desktop::FormControl control) = 0;

    // What the engineer does.
    virtual void Select(desktop::FormControl control, int index) = 0;
    virtual void Click(desktop::FormControl control) = 0;
    virtual void DropDown(desktop::FormControl control) = 0;

    // The boxes: questions answered in this order, No once none is left;
    // the open dialog given `path`, or cancelled.
    virtual void Answer(std::deque<bool> answers) = 0;
    virtual void ChooseFile(std::optional<std::string> path) = 0;
    virtual std::vector<ShownBox> Boxes() = 0;
    virtual int FileDialogsRun() = 0;

    // Serves the worker threads until `done` or `timeoutMs` has passed.
    virtual bool ServeUntil(const std::function<bool()>& done, int timeoutMs) = 0;
};

std::unique_ptr<WindowDriver> MakeWindowDriver();

}  // namespace tkr::test
