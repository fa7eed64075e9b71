#pragma once
// The window operations for a terminal: the update run's texts on the text
// stream (standard output, or standard error when standard output carries
// JSON), its questions asked there too, and the error box on standard error.
// Progress is not drawn here: the progress board draws it from the run's
// notices.
//
// Thread rules: like every TWindowOps, called on the main thread only. The
// questions serve the worker threads' synchronous calls while they wait.

#include <functional>
#include <optional>
#include <ostream>
#include <string>

#include "cli/Terminal.h"
#include "threads/MainThread.h"
#include "protocol/WindowOps.h"

namespace tkr::cli {

class TerminalWindow final : public TWindowOps {
public:
    struct Settings {
        std::string Port;
        std::string File;
        bool AnswerStartWithYes = false;
        bool TextToError = false;  // standard output is kept for JSON
        // Several devices at once: texts carry the port's name, and the
        // version questions, which cannot be asked for one device among
        // several, are answered No.
        bool SeveralDevices = false;
        bool NameThePort = false;  // texts carry the port's name
    };

    // `interrupted` is asked whenever a question's wait is woken: true ends
    // the question with No. `beforeText` runs before anything is written
    // (the progress rows are erased there).
    TerminalWindow(Terminal& terminal, platform::MainThreadDispatcher& dispatcher, Settings settings,
                   std::function<bool()> interrupted, std::function<void()> beforeText = {});

    // The engineer has said Yes to the start once: later starts of the batch
    // take it without asking again.
    void ConfirmStarts() { startsConfirmed_ = true; }

    // The next information text (the run's end text) is shown as `text`.
    void ReplaceNextText(std::string text) { nextText_ = std::move(text); }

    // The last text of the error box, e.g. a load that failed.
    const std::optional<std::string>& LastError() const { return lastError_; }

    // UpdateFileView
    void SetCaption(const std::string&) override {}
    void SetFileNameText(const std::string& path) override { fileNameText_ = path; }
    void ClearHardwareList() override {}
    void AddHardwareLine(const std::string&) override {}
    void ClearSoftwareList() override {}
    void AddSoftwareLine(const std::string&) override {}
    void SetProgressPosition(int) override {}
    void SetProgressMax(int) override {}

    // TWindowOps
    void ProcessPendingEvents() override {}
    void ShowPowerOnPrompt(const std::string& caption) override;
    void ClosePowerOnPrompt() override {}
    void SetProgressCaption(const std::string&) override {}
    void SetIndicatorColor(TColor) override {}
    bool AskYesNo(Question kind, const std::string& text) override;
    void ShowInformation(const std::string& text) override;
    void ShowError(const std::string& message) override;
    void PutStartOnButton() override {}
    void PutStopOnButton() override {}
    void SetHardwareCheckLabelVisible(bool visible) override;
    void SetSoftwareCheckLabelVisible(bool visible) override;
    void SetPortListRed(bool) override {}
    std::optional<std::string> SelectedPortName() const override { return settings_.Port; }
    std::string FileNameEditText() const override { return fileNameText_; }
    // No dialog here: the file named on the command line is the choice.
    std::optional<std::string> ChooseUpdateFile(const std::string&) override { return settings_.File; }

private:
    void Print(const std::string& text);
    void BeforeText();

    Terminal& terminal_;
    platform::MainThreadDispatcher& dispatcher_;
    Settings settings_;
    std::function<bool()> interrupted_;
    std::function<void()> beforeText_;
    std::ostream& text_;

    std::string fileNameText_;
    bool startsConfirmed_ = false;
    bool hardwareLabel_ = false;
    bool softwareLabel_ = false;
    std::optional<std::string> lastError_;
    std::optional<std::string> nextText_;
};

}  // namespace tkr::cli
