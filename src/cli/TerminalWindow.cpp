/*
 * Turns the update run's window calls into lines on a terminal. Ordinary texts pass through Print,
 * which lets the owner's callback run first and adds the port's name where wanted, while errors go
 * to standard error and are remembered. Questions are settled from the settings where possible and
 * otherwise asked through AskOnTerminal.
 */
#include "cli/TerminalWindow.h"

#include <algorithm>

#include "os/ErrorText.h"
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

// text_ and fileNameText_ are set from the member settings_, since the parameter has been moved
// from by then; settings_ must stay declared before them.
TerminalWindow::TerminalWindow(Terminal& terminal, platform::MainThreadDispatcher& dispatcher, Settings settings,
                               std::function<bool()> interrupted, std::function<void()> beforeText)
    : terminal_(terminal),
      dispatcher_(dispatcher),
      settings_(std::move(settings)),
      interrupted_(std::move(interrupted)),
      beforeText_(std::move(beforeText)),
      text_(settings_.TextToError ? terminal.Err() : terminal.Out()),
      fileNameText_(settings_.File) {}

void TerminalWindow::BeforeText() {
    if (beforeText_) beforeText_();
}

void TerminalWindow::Print(const std::string& text) {
    BeforeText();
    if (settings_.NameThePort || settings_.SeveralDevices) text_ << "[" << settings_.Port << "] ";
    text_ << text;
    if (text.empty() || text.back() != '\n') text_ << '\n';
    text_ << std::flush;
}

void TerminalWindow::ShowPowerOnPrompt(const std::string&) { Print(WithoutCarriageReturns(kPowerOnPromptText)); }

bool TerminalWindow::AskYesNo(Question kind, const std::string& text) {
    BeforeText();
    if (kind == Question::StartConfirmation && startsConfirmed_) return true;
    if (kind == Question::StartConfirmation && settings_.AnswerStartWithYes) {
        text_ << text << "\n[y/n] y (--yes)" << std::endl;
        return true;
    }
    if (kind != Question::StartConfirmation && settings_.SeveralDevices) {
        // Print runs the callback a second time for this question, so it must bear two calls in a
        // row.
        Print(text + "\n[y/n] n (several ports: switch the check off with --no-hardware-check or --no-software-check)");
        return false;
    }
    // With several devices a start question still gets here unless it was confirmed before or
    // --yes answers it.
    return AskOnTerminal(terminal_, text_, dispatcher_, text, interrupted_);
}

void TerminalWindow::ShowInformation(const std::string& text) {
    if (!nextText_) return Print(text);
    // The caller's text is dropped for the replacement, which serves once: the next call prints
    // its own text again.
    Print(*nextText_);
    nextText_.reset();
}

void TerminalWindow::ShowError(const std::string& message) {
    BeforeText();
    lastError_ = WithFullStop(message);
    terminal_.Err() << *lastError_ << std::endl;
}

// Prints on the change from hidden to shown: true, true gives one line; true, false, true gives
// two.
void TerminalWindow::SetHardwareCheckLabelVisible(bool visible) {
    if (visible && !hardwareLabel_) Print(std::string(kCheckOffLabelText) + " (hardware version, as --no-hardware-check)");
    hardwareLabel_ = visible;
}

void TerminalWindow::SetSoftwareCheckLabelVisible(bool visible) {
    if (visible && !softwareLabel_) Print(std::string(kCheckOffLabelText) + " (software version, as --no-software-check)");
    softwareLabel_ = visible;
}

}  // namespace tkr::cli
