#pragma once
// The update's progress on the program's taskbar button, which the engineer
// watches while the window is behind another: a moving bar until the device
// asks for pages, the bar while they go, red after a run that failed or did
// not complete (until the next Start), nothing after a complete run.
//
// Thread rules: main thread only, as the run's notices are.

#include <windows.h>

#include <memory>
#include <string>

#include "protocol/RunNotices.h"

namespace tkr::win32 {

enum class TaskbarState { None, Waiting, Going, Failed };

// What the button shows; `done` of `total` counts only while Going.
struct TaskbarLook {
    TaskbarState State = TaskbarState::None;
    int Done = 0;
    int Total = 0;
    bool operator==(const TaskbarLook&) const = default;
};

// One window's taskbar button.
class TaskbarButton {
public:
    virtual ~TaskbarButton() = default;
    virtual void Show(const TaskbarLook& look) = 0;
    // The shell has made the window's button (again, after Explorer restarted).
    virtual void Created() {}
};

// The shell's button through ITaskbarList3. Shows nothing until the window
// has received TaskbarButtonCreatedMessage(), nor where the shell has no
// taskbar list (Wine draws none).
std::unique_ptr<TaskbarButton> ShellTaskbarButton(HWND window);
UINT TaskbarButtonCreatedMessage();

class TaskbarProgress : public TRunObserver {
public:
    explicit TaskbarProgress(std::unique_ptr<TaskbarButton> button);

    void RunStarted(const std::string& port, int pageCount) override;
    void ProgressMoved(int position, int pageCount) override;
    void RunEnded(const RunOutcome& outcome) override;

    // The window received TaskbarButtonCreatedMessage(): the button shows
    // what it should now.
    void ButtonCreated();
    const TaskbarLook& Look() const { return look_; }

private:
    void Show(const TaskbarLook& look);

    std::unique_ptr<TaskbarButton> button_;
    TaskbarLook look_;
};

}  // namespace tkr::win32
