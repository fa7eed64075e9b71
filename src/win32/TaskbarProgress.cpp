#include "win32/TaskbarProgress.h"

#include <objbase.h>
#include <shobjidl.h>

#include <algorithm>

namespace tkr::win32 {

namespace {

class ShellButton : public TaskbarButton {
public:
    explicit ShellButton(HWND window) : window_(window) {
        // The taskbar list is a COM object of the shell, used from this
        // thread only. A thread already in another apartment can still make it.
        const HRESULT result = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
        comStarted_ = SUCCEEDED(result);
    }
    ~ShellButton() override {
        if (list_ != nullptr) list_->Release();
        if (comStarted_) ::CoUninitialize();
    }
    ShellButton(const ShellButton&) = delete;
    ShellButton& operator=(const ShellButton&) = delete;

    void Created() override {
        if (list_ != nullptr) return;
        ITaskbarList3* list = nullptr;
        if (FAILED(::CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER, IID_ITaskbarList3,
                                      reinterpret_cast<void**>(&list)))) {
            return;
        }
        if (FAILED(list->HrInit())) {
            list->Release();
            return;
        }
        list_ = list;
    }

    void Show(const TaskbarLook& look) override {
        if (list_ == nullptr) return;
        TBPFLAG flag = TBPF_NOPROGRESS;
        switch (look.State) {
            case TaskbarState::None: flag = TBPF_NOPROGRESS; break;
            case TaskbarState::Waiting: flag = TBPF_INDETERMINATE; break;
            case TaskbarState::Going: flag = TBPF_NORMAL; break;
            case TaskbarState::Failed: flag = TBPF_ERROR; break;
        }
        // A red bar needs a length to show.
        if (look.State == TaskbarState::Going || look.State == TaskbarState::Failed) {
            list_->SetProgressValue(window_, static_cast<ULONGLONG>(look.Done), static_cast<ULONGLONG>(look.Total));
        }
        list_->SetProgressState(window_, flag);
    }

private:
    HWND window_;
    ITaskbarList3* list_ = nullptr;
    bool comStarted_ = false;
};

}  // namespace

std::unique_ptr<TaskbarButton> ShellTaskbarButton(HWND window) { return std::make_unique<ShellButton>(window); }

UINT TaskbarButtonCreatedMessage() {
    static const UINT message = ::RegisterWindowMessageW(L"TaskbarButtonCreated");
    return message;
}

TaskbarProgress::TaskbarProgress(std::unique_ptr<TaskbarButton> button) : button_(std::move(button)) {}

void TaskbarProgress::RunStarted(const std::string&, int pageCount) {
    Show({TaskbarState::Waiting, 0, pageCount});
}

void TaskbarProgress::ProgressMoved(int position, int pageCount) {
    // The device counts from page 0; its last page is the whole bar.
    Show({TaskbarState::Going, std::min(position + 1, pageCount), pageCount});
}

void TaskbarProgress::RunEnded(const RunOutcome& outcome) {
    if (outcome.Result == RunResult::Incomplete) {
        // At least a sliver, so that a run that failed before its first page is seen.
        Show({TaskbarState::Failed, look_.State == TaskbarState::Going ? look_.Done : 1,
              look_.Total > 0 ? look_.Total : 1});
    } else {
        Show({});
    }
}

void TaskbarProgress::ButtonCreated() {
    button_->Created();
    button_->Show(look_);
}

void TaskbarProgress::Show(const TaskbarLook& look) {
    if (look == look_) return;
    look_ = look;
    button_->Show(look_);
}

}  // namespace tkr::win32
