#include "cli/TerminalWindow.h"

#include <algorithm>

#include "platform/ErrorText.h"
#include "cli/Prompt.h"
#include "protocol/UpdateRun.h"

namespace tkr::cli {

namespace {

// The prompt's lines end in CR LF for its window label; a terminal wants LF.
std::string WithoutCarriageReturns(std::string text) {
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    return text;
}

}  // namespace

TerminalWindow::TerminalWindow(Terminal& terminal, platform::MainThreadDispatcher& dispatcher, Settings settings,
                               std::function<bool()> interrupted)
    : terminal_(terminal),
      dispatcher_(dispatcher),
      settings_(std::move(settings)),
      interrupted_(std::move(interrupted)),
      text_(settings_.TextToError ? terminal.Err() : terminal.Out()),
      progress_(terminal.Err(), terminal.ErrorIsTerminal()),
      fileNameText_(settings_.File) {}

void TerminalWindow::Print(const std::string& text) {
    progress_.Clear();
    text_ << text;
    if (text.empty() || text.back() != '\n') text_ << '\n';
    text_ << std::flush;
}

void TerminalWindow::SetProgressPosition(int position) {
    progressPosition_ = std::clamp(position, 0, std::max(progressMax_, 0));
    if (!running_) return;
    positionReported_ = true;
    ShowProgress(progressPosition_ == progressMax_ - 1);
}

void TerminalWindow::SetProgressMax(int maximum) {
    progressMax_ = maximum;
    progressPosition_ = std::clamp(progressPosition_, 0, std::max(progressMax_, 0));
}

void TerminalWindow::ShowPowerOnPrompt(const std::string&) {
    portOpened_ = true;
    openFailed_ = false;
    Print(WithoutCarriageReturns(kPowerOnPromptText));
}

void TerminalWindow::SetIndicatorColor(TColor color) {
    indicator_ = color;
    // The indicator blinks with every page request: the transfer is under way.
    if (!running_) return;
    if (!firstRequest_) firstRequest_ = std::chrono::steady_clock::now();
    ShowProgress(false);
}

void TerminalWindow::ShowProgress(bool force) {
    ProgressSample sample;
    sample.Caption = progressCaption_;
    sample.PagesDone = positionReported_ ? progressPosition_ + 1 : 0;
    sample.PageCount = progressMax_;
    sample.BytesSent = run_ ? run_->Outcome().BytesSent : 0;
    if (firstRequest_) {
        sample.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - *firstRequest_).count();
    }
    progress_.Show(sample, force);
}

bool TerminalWindow::AskYesNo(Question kind, const std::string& text) {
    progress_.Clear();
    if (kind == Question::StartConfirmation && settings_.AnswerStartWithYes) {
        text_ << text << "\n[y/n] y (--yes)" << std::endl;
        return true;
    }
    return AskOnTerminal(terminal_, text_, dispatcher_, text, interrupted_);
}

void TerminalWindow::ShowInformation(const std::string& text) { Print(text); }

void TerminalWindow::ShowError(const std::string& message) {
    progress_.Clear();
    lastError_ = WithFullStop(message);
    terminal_.Err() << *lastError_ << std::endl;
}

void TerminalWindow::PutStopOnButton() {
    running_ = true;
    positionReported_ = false;
    firstRequest_.reset();
}

void TerminalWindow::SetHardwareCheckLabelVisible(bool visible) {
    if (visible && !hardwareLabel_) Print(std::string(kCheckOffLabelText) + " (hardware version, as --no-hardware-check)");
    hardwareLabel_ = visible;
}

void TerminalWindow::SetSoftwareCheckLabelVisible(bool visible) {
    if (visible && !softwareLabel_) Print(std::string(kCheckOffLabelText) + " (software version, as --no-software-check)");
    softwareLabel_ = visible;
}

void TerminalWindow::SetPortListRed(bool red) {
    if (red) openFailed_ = true;
}

}  // namespace tkr::cli
