// The window contract over the core alone, on a screen kept in memory.

#include <memory>

#include "MemoryScreen.h"
#include "WindowContract.h"
#include "threads/EventLoop.h"

namespace tkr::test {
namespace {

using desktop::FormControl;

// Plays the window for the contract tests without a toolkit: what a test reads comes from a
// MemoryScreen's controls, and what the user would do goes to the FormCore or into the screen's
// script. Open makes a new screen and core, and Close ends the core but keeps the screen, so the
// last state can still be read. The control readers use the screen unchecked and so need an
// earlier Open, while clicks, drop-downs and tool tips need a core that is still open.
class MemoryDriver final : public WindowDriver {
public:
    // Close must come before a second Open, since replacing screen_ destroys the screen the old
    // core still refers to.
    desktop::FormCore& Open(const desktop::FormOptions& options) override {
        screen_ = std::make_unique<MemoryScreen>();
        // Boxes are copied into the driver because the screen is replaced at the next Open. The
        // hook is set before the core starts, so boxes shown during start-up are kept too.
        screen_->OnBox = [this](const ShownBox& box) { boxes_.push_back(box); };
        core_ = std::make_unique<desktop::FormCore>(*screen_, dispatcher_, options);
        try {
            core_->Start("tkr417-update");
        } catch (...) {
            // A core that failed to start counts as no window: NoWindowsLeft turns true and a
            // later Close does nothing. The exception goes on to the caller.
            core_.reset();
            throw;
        }
        return *core_;
    }
    void Close() override {
        if (!core_) return;
        // The core ends while the screen is still there, as saving the settings can fail and show
        // an error box.
        core_->Destroy();
        core_.reset();
    }
    int RunProgram(const desktop::FormOptions& options) override {
        desktop::ProgramSteps steps;
        // The options are held by reference, so these steps must not be kept beyond this call.
        steps.CreateMainWindow = [this, &options] { Open(options); };
        steps.CreatePrompt = [] {};
        // The empty loop returns at once, so a program that started well goes straight on to its
        // end.
        steps.RunLoop = [] {};
        steps.DestroyWindows = [this] { Close(); };
        // This text does not pass through the screen, so it is added to the same record by hand,
        // under the caption the screen's own boxes use.
        steps.ShowError = [this](const std::string& text) {
            boxes_.push_back({ShownBoxKind::Error, desktop::ApplicationTitle(""), text});
        };
        return desktop::RunProgram(steps);
    }
    bool NoWindowsLeft() override { return !core_; }
    bool PromptVisible() override { return screen_ && screen_->PromptVisible; }
    std::string ApplicationTitle() override { return desktop::ApplicationTitle(""); }

    std::string Caption() override { return screen_->Caption; }
    std::string Text(FormControl control) override { return screen_->At(control).Text; }
    bool Visible(FormControl control) override { return screen_->At(control).Visible; }
    bool Enabled(FormControl control) override { return screen_->At(control).Enabled; }
    std::vector<std::string> Items(FormControl control) override { return screen_->At(control).Items; }
    int Selected(FormControl control) override { return screen_->At(control).Selected; }
    int BarMaximum(FormControl control) override { return screen_->At(control).Maximum; }
    int BarPosition(FormControl control) override { return screen_->At(control).Position; }
    bool ShowsFailure(FormControl control) override {
        // An empty optional never equals a colour, so a control with its default colour is no
        // failure.
        return screen_->At(control).Colour == desktop::kPortFailureColour;
    }

    std::string ToolTip(FormControl control) override { return core_->ToolTipOf(control); }

    void Select(FormControl control, int index) override { screen_->At(control).Selected = index; }
    void Click(FormControl control) override {
        // A real toolkit sends no clicks from a disabled control. The memory screen does not
        // enforce that, so it is checked here.
        if (screen_->At(control).Enabled) core_->Click(control);
    }
    void DropDown(FormControl control) override { core_->DropDown(control); }

    // The new script replaces any answers left over. Once it runs out, every further question is
    // answered "no".
    void Answer(std::deque<bool> answers) override { screen_->Answers = std::move(answers); }
    void ChooseFile(std::optional<std::string> path) override { screen_->FileToChoose = std::move(path); }
    std::vector<ShownBox> Boxes() override { return boxes_; }
    int FileDialogsRun() override { return static_cast<int>(screen_->DialogStarts.size()); }

    bool ServeUntil(const std::function<bool()>& done, int timeoutMs) override {
        return dispatcher_.ServeUntil(done, timeoutMs);
    }

private:
    // The core is destroyed before the screen and dispatcher it uses, and the screen before
    // boxes_, which its hook writes to.
    platform::EventLoopDispatcher dispatcher_;
    std::vector<ShownBox> boxes_;
    std::unique_ptr<MemoryScreen> screen_;
    std::unique_ptr<desktop::FormCore> core_;
};

}  // namespace

std::unique_ptr<WindowDriver> MakeWindowDriver() { return std::make_unique<MemoryDriver>(); }

}  // namespace tkr::test
