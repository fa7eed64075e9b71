#include "protocol/UpdateRun.h"

#include <algorithm>
#include <array>
#include <utility>

#include "os/Exception.h"
#include "files/File.h"

namespace tkr {

const char* EndTextFor(RunResult result) {
    switch (result) {
        case RunResult::Complete: return kCompleteRunText;
        case RunResult::PartlyCompatible: return kPartlyCompatibleText;
        case RunResult::Incomplete: return kIncompleteRunText;
    }
    return kIncompleteRunText;
}

// The reader's view of the window, through which the run learns the page
// count and the position the reader sets.
class TUpdateRun::ProgressView final : public UpdateFileView {
public:
    explicit ProgressView(TUpdateRun& run) : run_(run), window_(run.window_) {}

    void SetCaption(const std::string& caption) override { window_.SetCaption(caption); }
    void SetFileNameText(const std::string& path) override { window_.SetFileNameText(path); }
    void ClearHardwareList() override { window_.ClearHardwareList(); }
    void AddHardwareLine(const std::string& line) override { window_.AddHardwareLine(line); }
    void ClearSoftwareList() override { window_.ClearSoftwareList(); }
    void AddSoftwareLine(const std::string& line) override { window_.AddSoftwareLine(line); }
    void SetProgressPosition(int position) override { run_.SetProgressPosition(position); }
    void SetProgressMax(int maximum) override {
        run_.pageCount_ = maximum;
        run_.progressPosition_ = std::clamp(run_.progressPosition_, 0, std::max(maximum, 0));
        window_.SetProgressMax(maximum);
    }

private:
    TUpdateRun& run_;
    TWindowOps& window_;
};

TUpdateRun::TUpdateRun(TWindowOps& window, TTransferFactory& transfers, TPortSupervisorLink* supervisor,
                       std::string title)
    : window_(window), transfers_(transfers), supervisor_(supervisor), title_(std::move(title)) {}

TUpdateRun::~TUpdateRun() = default;

void TUpdateRun::RemoveObserver(TRunObserver& observer) { std::erase(observers_, &observer); }

void TUpdateRun::SetLoadedImage(TUpdateImage image) {
    ProgressView view(*this);
    const int pages = static_cast<int>(image.Pages.size());
    image_ = std::make_shared<const TUpdateImage>(std::move(image));
    view.SetProgressPosition(0);
    view.SetProgressMax(pages);
}

LoadResult TUpdateRun::Load() {
    ProgressView view(*this);
    return LoadUpdateFile(image_, view, openDialogFileName_, title_, read_);
}

void TUpdateRun::SetProgressPosition(int position) {
    // As the progress bar keeps it.
    progressPosition_ = std::clamp(position, 0, std::max(pageCount_, 0));
    window_.SetProgressPosition(position);
}

void TUpdateRun::SetHardwareCheckOff(bool off) {
    hardwareCheckOff_ = off;
    window_.SetHardwareCheckLabelVisible(off);
}

void TUpdateRun::SetSoftwareCheckOff(bool off) {
    softwareCheckOff_ = off;
    window_.SetSoftwareCheckLabelVisible(off);
}

std::optional<LoadResult> TUpdateRun::ActionOpenExecute() {
    std::optional<std::string> chosen = window_.ChooseUpdateFile(openDialogFileName_);
    if (!chosen) return std::nullopt;
    openDialogFileName_ = std::move(*chosen);
    LoadResult result = Load();
    // A newly chosen file is checked again, whether or not it loaded.
    SetSoftwareCheckOff(false);
    SetHardwareCheckOff(false);
    return result;
}

StartOutcome TUpdateRun::ActionProgramExecute() {
    // The file is read again at every Start, so a file changed on disk is
    // sent in its new state. The dialog's path is the one loaded: it differs
    // from the path shown only after a failed load of a newly chosen file.
    std::optional<LoadResult> load;
    if (platform::FileExists(window_.FileNameEditText())) {
        load = Load();
    } else {
        load = ActionOpenExecute();
    }
    // A cancelled dialog loaded nothing and changed nothing: the run may go
    // on with the image in memory, from an earlier load (or none, and the
    // device's page requests then go unanswered). A failed load is another
    // matter: going on would send the pages of the file loaded before while
    // the caption names the new one.
    if (load && !load->Ok) {
        window_.ShowError(load->Message);
        return StartOutcome::LoadFailed;
    }

    window_.ClosePowerOnPrompt();
    const bool confirmed = window_.AskYesNo(Question::StartConfirmation, kStartConfirmationText);
    const std::optional<std::string> port = confirmed ? window_.SelectedPortName() : std::nullopt;
    if (supervisor_) supervisor_->SetPortName("");
    if (!confirmed) return StartOutcome::Declined;
    if (!port || !supervisor_) return StartOutcome::NoPort;

    outcome_ = RunOutcome{};
    outcome_.PageCount = pageCount_;
    versionsSeen_ = false;
    pagesAnswered_.clear();
    lastPageReported_ = false;
    rxLeft_.clear();
    // The supervisor acts only on a change of name, so it was emptied first:
    // the same port is opened afresh.
    supervisor_->SetPortName(*port);
    window_.PutStopOnButton();
    Notify([&](TRunObserver& o) { o.RunStarted(*port, pageCount_); });
    return StartOutcome::Started;
}

void TUpdateRun::ActionProgramStop() {
    FinishUpdateRun();
    window_.PutStartOnButton();
}

void TUpdateRun::ExecuteStop() {
    if (ActionStopUpdate()) ActionProgramStop();
}

void TUpdateRun::PortOpened() {
    window_.SetPortListRed(false);
    Notify([](TRunObserver& o) { o.PortOpened(); });
    StartTransfer();
}

void TUpdateRun::PortOpenFailed() {
    // The supervisor goes on trying while the name is set; after Stop a late
    // report must not colour the list.
    if (supervisor_ && !supervisor_->PortName().empty()) {
        window_.SetPortListRed(true);
        Notify([](TRunObserver& o) { o.PortOpenFailed(); });
    }
}

void TUpdateRun::PortClosed() {
    // The result is not used: a thread that does not stop in time is left to
    // its next replacement or to shutdown, and the window goes on.
    if (transfer_) transfer_->WaitStopped(kPortClosedWaitMs);
}

void TUpdateRun::StartTransfer() {
    // The old thread has ended; destroying it first keeps one thread per port.
    transfer_.reset();
    transfer_ = transfers_.CreateTransfer(*this);
    // The title, not the window caption, which may name the update file.
    window_.ShowPowerOnPrompt(title_);
    if (transfer_) transfer_->StartIfSuspended();
}

void TUpdateRun::ScanReceivedFrames(const void* sender, ByteSequence& buffer) {
    if (sender == nullptr) return;
    const bool endedBefore = outcome_.Ended;
    // A run that ends inside this scan has what is left traced as the scan
    // returns: only then is it known.
    struct Scanning {
        bool& flag;
        bool was;
        explicit Scanning(bool& f) : flag(f), was(f) { flag = true; }
        ~Scanning() { flag = was; }
    } scanning(scanning_);
    const auto done = [&](ByteSequence::const_iterator left) {
        rxLeft_.assign(left, buffer.cend());
        if (!endedBefore && outcome_.Ended && !scanning.was) TraceUnfinished();
    };
    while (buffer.size() >= kDeviceMessageSize) {
        const auto sync = std::find(buffer.begin(), buffer.end(), kSync);
        if (trace_ && sync != buffer.begin()) trace_->Discarded(buffer.data(), static_cast<std::size_t>(sync - buffer.begin()));
        buffer.erase(buffer.begin(), sync);
        if (buffer.size() < kDeviceMessageSize) break;
        if (!DeviceMessageChecksumOk(buffer.data())) {
            if (trace_) trace_->DamagedFrame(buffer.data());
            // Only the sync byte goes: a 0x55 inside the rejected bytes may begin the next message.
            buffer.erase(buffer.begin());
            continue;
        }
        // The handler runs pending events and modal boxes; its own copy cannot
        // change under it whatever they do.
        std::array<std::uint8_t, kDeviceMessageSize> message;
        std::copy_n(buffer.begin(), kDeviceMessageSize, message.begin());
        ++outcome_.MessagesReceived;
        if (trace_) trace_->Received(message.data(), message.size());
        std::optional<std::string> failure;
        try {
            HandleDeviceMessage(message.data());
        } catch (const Exception& e) {
            failure = e.what();
        }
        if (failure) {
            // The failed message stays: the run is over and the transfer thread
            // stops before it delivers again.
            if (!outcome_.FailureText) outcome_.FailureText = failure;
            window_.ShowInformation(*failure);
            ExecuteStop();
            done(buffer.cbegin() + kDeviceMessageSize);
            return;
        }
        buffer.erase(buffer.begin(), buffer.begin() + kDeviceMessageSize);
    }
    done(buffer.cbegin());
}

void TUpdateRun::LineLost(const void* sender, const std::string& reason) {
    if (sender == nullptr) return;
    if (!outcome_.LineError) outcome_.LineError = reason;
    window_.SetPortListRed(true);
    ExecuteStop();
}

void TUpdateRun::HandleDeviceMessage(const std::uint8_t* bytes12) {
    const DeviceMessage message = DecodeDeviceMessage(bytes12);
    window_.ProcessPendingEvents();
    window_.ClosePowerOnPrompt();
    switch (message.Code) {
        case MessageCode::Progress: {
            const int position = message.PageNumber();
            // A device that reports a page the file does not have is not to
            // be believed about the others: the same test as for a request.
            if (pageCount_ < position) throw Exception(kBadPageNumberPrefix + std::to_string(position));
            SetProgressPosition(position);
            Notify([&](TRunObserver& o) { o.ProgressMoved(progressPosition_, pageCount_); });
            if (pageCount_ - 1 == position) {
                lastPageReported_ = true;
                FinishUpdateRun();
            }
            return;
        }
        case MessageCode::PageRequest:
            AnswerPageRequest(message);
            return;
        case MessageCode::DeviceFailure:
            // Recorded before Stop, so that the run's end is reported with it.
            if (!outcome_.FailureText) outcome_.FailureText = kDeviceFailureText;
            ExecuteStop();
            throw Exception(kDeviceFailureText);
        default:
            return;  // other codes: only the two steps above
    }
}

bool TUpdateRun::HardwareMatches(const DeviceMessage& request) const {
    return image_->HasHardwareVersion(request.HardwareVersionRevision) &&
           request.HardwareVersionMajor == image_->HardwareVersionMajor &&
           request.HardwareVersionMinor == image_->HardwareVersionMinor;
}

void TUpdateRun::AnswerPageRequest(const DeviceMessage& request) {
    // Blinks with every request, so the engineer sees the device asking even
    // when nothing can be answered.
    indicator_ = indicator_ == clGreen ? clYellow : clGreen;
    window_.SetIndicatorColor(indicator_);
    if (!versionsSeen_) {
        versionsSeen_ = true;
        outcome_.Device = DeviceVersions{request.HardwareVersionMajor, request.HardwareVersionMinor,
                                         request.HardwareVersionRevision, request.SoftwareVersion,
                                         request.LoadingMode()};
        Notify([&](TRunObserver& o) { o.DeviceVersionsSeen(*outcome_.Device); });
    }
    if (!image_->IsLoaded()) return;

    const int page = request.PageNumber();
    const bool loading = request.LoadingMode();
    if (page == 0) window_.SetProgressCaption(loading ? kLoadingCaption : kUpdateCaption);

    bool checkSwitchedOff = false;
    if (!hardwareCheckOff_ && !loading && !HardwareMatches(request)) {
        if (!window_.AskYesNo(Question::HardwareMismatch, kHardwareQuestion)) throw Exception(kHardwareFailure);
        SetHardwareCheckOff(true);
        checkSwitchedOff = true;
    }
    if (!softwareCheckOff_ && !loading && !image_->HasSoftwareVersion(request.SoftwareVersion)) {
        if (!window_.AskYesNo(Question::SoftwareMismatch, kSoftwareQuestion)) throw Exception(kSoftwareFailure);
        SetSoftwareCheckOff(true);
        checkSwitchedOff = true;
    }
    // A check switched off ends this run; the next run skips that check.
    if (checkSwitchedOff) ExecuteStop();

    // The page just past the last is answered with an empty page.
    if (pageCount_ < page) throw Exception(kBadPageNumberPrefix + std::to_string(page));
    if (!transfer_ || checkSwitchedOff) return;

    const ByteSequence reply = BuildPageReply(request.PageWord, image_->PageOrEmpty(page));
    transfer_->Send(reply);
    if (trace_) trace_->Sent(reply);
    ++outcome_.PagesAnswered;
    outcome_.BytesSent += reply.size();
    if (page < pageCount_) {
        const auto pages = static_cast<std::size_t>(pageCount_);
        if (pagesAnswered_.size() < pages) pagesAnswered_.resize(pages);
        pagesAnswered_[static_cast<std::size_t>(page)] = true;
    }
    Notify([&](TRunObserver& o) { o.PageAnswered(page, reply.size()); });
}

RunResult TUpdateRun::ChooseResult() const {
    if (outcome_.LineError) return RunResult::Incomplete;
    // Not the position: the bar ends one past the last page, and a file of
    // no pages has no last page to report. Nor the report alone: it may be
    // left on the line by an earlier run, or come after only some pages.
    if (!lastPageReported_ || pageCount_ <= 0) return RunResult::Incomplete;
    const auto pages = static_cast<std::size_t>(pageCount_);
    if (pagesAnswered_.size() < pages || std::count(pagesAnswered_.begin(), pagesAnswered_.end(), true) < pageCount_) {
        return RunResult::Incomplete;
    }
    return softwareCheckOff_ ? RunResult::PartlyCompatible : RunResult::Complete;
}

void TUpdateRun::FinishUpdateRun() {
    if (transfer_) transfer_->Stop();
    window_.ClosePowerOnPrompt();
    const bool firstEnd = !outcome_.Ended;
    outcome_.Ended = true;
    outcome_.Result = ChooseResult();
    outcome_.EndText = EndTextFor(outcome_.Result);
    // Before the end text, which waits for the engineer: a log has the run
    // even when the tool is closed while the text is on screen.
    if (firstEnd) Notify([&](TRunObserver& o) { o.RunEnded(outcome_); });
    // From inside a scan the scan itself knows what is left, once it returns.
    if (firstEnd && !scanning_) TraceUnfinished();
    window_.ShowInformation(outcome_.EndText);
    // Only now: the port stays open, DTR raised, while the end text is on screen.
    if (supervisor_) supervisor_->SetPortName("");
    window_.PutStartOnButton();
}

void TUpdateRun::TraceUnfinished() {
    if (trace_ && !rxLeft_.empty()) trace_->Unfinished(rxLeft_.data(), rxLeft_.size());
    rxLeft_.clear();
}

void TUpdateRun::ReleaseTransfer(int timeoutMs) {
    if (!transfer_) return;
    transfer_->Stop();
    transfer_->WaitStopped(timeoutMs);
    transfer_.reset();
}

}  // namespace tkr
