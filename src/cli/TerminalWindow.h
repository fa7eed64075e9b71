#pragma once
// The window operations for a terminal: the update run's texts on the text
// stream (standard output, or standard error when standard output carries
// JSON), its questions asked there too, the progress line on standard error
// when that is a terminal, and the error box on standard error.
//
// Thread rules: like every TWindowOps, called on the main thread only. The
// questions serve the worker threads' synchronous calls while they wait.

#include <chrono>
#include <functional>
#include <optional>
#include <ostream>
#include <string>

#include "cli/ProgressLine.h"
#include "cli/Terminal.h"
#include "platform/MainThread.h"
#include "protocol/WindowOps.h"

namespace tkr {
class TUpdateRun;
}

namespace tkr::cli {

class TerminalWindow final : public TWindowOps {
public:
    struct Settings {
        std::string Port;
        std::string File;
        bool AnswerStartWithYes = false;
        bool TextToError = false;  // standard output is kept for JSON
    };

    // `interrupted` is asked whenever a question's wait is woken: true ends
    // the question with No.
    TerminalWindow(Terminal& terminal, platform::MainThreadDispatcher& dispatcher, Settings settings,
                   std::function<bool()> interrupted);

    // The run whose reply bytes the progress line counts; may stay unset.
    void AttachRun(const TUpdateRun* run) { run_ = run; }

    bool PortOpened() const { return portOpened_; }
    bool OpenFailed() const { return openFailed_; }
    // The last text of the error box, e.g. a load that failed.
    const std::optional<std::string>& LastError() const { return lastError_; }

    // UpdateFileView
    void SetCaption(const std::string&) override {}
    void SetFileNameText(const std::string& path) override { fileNameText_ = path; }
    void ClearHardwareList() override {}
    void AddHardwareLine(const std::string&) override {}
    void ClearSoftwareList() override {}
    void AddSoftwareLine(const std::string&) override {}
    void SetProgressPosition(int position) override;
    void SetProgressMax(int maximum) override;

    // TWindowOps
    void ProcessPendingEvents() override {}
    void ShowPowerOnPrompt(const std::string& caption) override;
    void ClosePowerOnPrompt() override {}
    int PageCount() const override { return progressMax_; }
    int ProgressPosition() const override { return progressPosition_; }
    void SetProgressCaption(const std::string& text) override { progressCaption_ = text; }
    TColor IndicatorColor() const override { return indicator_; }
    void SetIndicatorColor(TColor color) override;
    bool AskYesNo(Question kind, const std::string& text) override;
    void ShowInformation(const std::string& text) override;
    void ShowError(const std::string& message) override;
    void PutStartOnButton() override { running_ = false; }
    void PutStopOnButton() override;
    void SetHardwareCheckLabelVisible(bool visible) override;
    void SetSoftwareCheckLabelVisible(bool visible) override;
    void SetPortListRed(bool red) override;
    std::optional<std::string> SelectedPortName() const override { return settings_.Port; }
    std::string FileNameEditText() const override { return fileNameText_; }
    // No dialog here: the file named on the command line is the choice.
    std::optional<std::string> ChooseUpdateFile(const std::string&) override { return settings_.File; }

private:
    void Print(const std::string& text);
    void ShowProgress(bool force);

    Terminal& terminal_;
    platform::MainThreadDispatcher& dispatcher_;
    Settings settings_;
    std::function<bool()> interrupted_;
    std::ostream& text_;
    ProgressLine progress_;
    const TUpdateRun* run_ = nullptr;

    std::string fileNameText_;
    int progressMax_ = 0;
    int progressPosition_ = 0;
    std::string progressCaption_;
    TColor indicator_ = clGreen;
    bool running_ = false;
    bool positionReported_ = false;  // a Progress message has come in this run
    std::optional<std::chrono::steady_clock::time_point> firstRequest_;
    bool portOpened_ = false;
    bool openFailed_ = false;
    bool hardwareLabel_ = false;
    bool softwareLabel_ = false;
    std::optional<std::string> lastError_;
};

}  // namespace tkr::cli
