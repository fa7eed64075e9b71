#include "cli/UpdateCommand.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "cli/DeviceSilence.h"
#include "cli/ProgressBoard.h"
#include "cli/OutputPaths.h"
#include "cli/RunLog.h"
#include "cli/TerminalWindow.h"
#include "cli/TraceWriter.h"
#include "files/Console.h"
#include "threads/EventLoop.h"
#include "files/OutputFile.h"
#include "files/OutputQueue.h"
#include "ports/PortPath.h"
#include "session/UpdateSession.h"

namespace tkr::cli {

namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

std::string JsonText(const nlohmann::json& object) {
    return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

const char* ResultName(RunResult result) {
    switch (result) {
        case RunResult::Complete: return "complete";
        case RunResult::PartlyCompatible: return "partly-compatible";
        case RunResult::Incomplete: return "incomplete";
    }
    return "incomplete";
}

nlohmann::json OutcomeJson(const RunOutcome& outcome, double seconds) {
    nlohmann::json json;
    json["result"] = ResultName(outcome.Ended ? outcome.Result : RunResult::Incomplete);
    json["message"] = outcome.Ended ? nlohmann::json(outcome.EndText) : nlohmann::json();
    json["failure"] = outcome.FailureText ? nlohmann::json(*outcome.FailureText) : nlohmann::json();
    json["pages_sent"] = outcome.PagesAnswered;
    json["bytes_sent"] = outcome.BytesSent;
    json["seconds"] = seconds;
    return json;
}

std::string OpenFailureHint(const platform::SysResult& error) {
    // The system category maps both errno and Windows codes onto these.
    const std::error_code code(error.Code(), std::system_category());
    if (code == std::errc::permission_denied || code == std::errc::operation_not_permitted) {
        // Windows says "access denied" for a port that another program holds.
        return "permission denied: on Linux add the user to the dialout group (sudo usermod -aG dialout $USER) "
               "and log in again; on Windows another program may hold the port";
    }
    if (code == std::errc::device_or_resource_busy) {
        return "the port is busy: another program holds it; close that program and try again";
    }
    if (code == std::errc::no_such_file_or_directory || code == std::errc::no_such_device ||
        code == std::errc::no_such_device_or_address) {
        return "no such port: tkr417-flash --list-ports shows the ports of this machine";
    }
    return {};
}

namespace {

// One reading of the update file for all the runs started together; the
// next start reads it again, so a file changed on disk goes out in its new
// state, and the image of the last run is let go of before, so a large file
// is held once, not once more per port and per run.
class SharedReading {
public:
    // Starts from here on read the file again.
    void NextStarts() {
        last_.reset();
        digest_.reset();
    }

    LoadResult Read(const std::string& path, std::shared_ptr<const TUpdateImage>& image) {
        if (!last_) {
            // A failed reading ends the runs: nothing is kept for it.
            image = std::make_shared<const TUpdateImage>();
            last_.emplace(ReadSharedUpdateFile(path, image), image);
        }
        image = last_->second;
        return last_->first;
    }

    // The digest of the bytes the runs started together went out from,
    // worked out once for all of them.
    std::optional<std::string> Sha256() {
        if (!digest_ && last_ && last_->first && last_->second->File) digest_ = Sha256Hex(last_->second->File->Bytes());
        return digest_;
    }

private:
    std::optional<std::pair<LoadResult, std::shared_ptr<const TUpdateImage>>> last_;
    std::optional<std::string> digest_;
};

// Whether the port has opened, as the run reports it.
class PortWatch final : public TRunObserver {
public:
    explicit PortWatch(DeviceSilence& silence) : silence_(silence) {}

    // Told once a run, at the first attempt that fails.
    std::function<void()> OnFirstFailure;

    bool Opened() const { return opened_; }
    bool OpenFailed() const { return openFailed_; }
    // Ever, in any run: with --repeat only the first opening has a time limit.
    bool EverOpened() const { return everOpened_; }

    void RunStarted(const std::string&, int) override {
        opened_ = openFailed_ = false;
        silence_.RunStarted();
    }
    void PortOpened() override {
        opened_ = everOpened_ = true;
        openFailed_ = false;
        silence_.PortOpened(DeviceSilence::Clock::now());
    }
    void PortOpenFailed() override {
        if (openFailed_) return;
        openFailed_ = true;
        if (OnFirstFailure) OnFirstFailure();
    }

private:
    DeviceSilence& silence_;
    bool opened_ = false;
    bool openFailed_ = false;
    bool everOpened_ = false;
};

// Hands a port's notices on to the progress board and the run log, but for
// the end of a wait in which no device spoke: with --repeat that is waiting
// for the next device, not a run.
class RunGate final : public TRunObserver {
public:
    // `endsAWait` is asked at each end, before the run shows its end text.
    explicit RunGate(std::function<bool(const RunOutcome&)> endsAWait) : isWait_(std::move(endsAWait)) {}

    void Add(TRunObserver& observer) { observers_.push_back(&observer); }
    // The last run ended as a wait.
    bool WaitEnded() const { return waitEnded_; }

    void RunStarted(const std::string& port, int pageCount) override {
        waitEnded_ = false;
        for (auto* o : observers_) o->RunStarted(port, pageCount);
    }
    void PortOpened() override {
        for (auto* o : observers_) o->PortOpened();
    }
    void PortOpenFailed() override {
        for (auto* o : observers_) o->PortOpenFailed();
    }
    void DeviceVersionsSeen(const DeviceVersions& versions) override {
        for (auto* o : observers_) o->DeviceVersionsSeen(versions);
    }
    void PageAnswered(int page, std::size_t bytes) override {
        for (auto* o : observers_) o->PageAnswered(page, bytes);
    }
    void ProgressMoved(int position, int pageCount) override {
        for (auto* o : observers_) o->ProgressMoved(position, pageCount);
    }
    void RunEnded(const RunOutcome& outcome) override {
        waitEnded_ = isWait_(outcome);
        if (waitEnded_) return;
        for (auto* o : observers_) o->RunEnded(outcome);
    }

private:
    std::function<bool(const RunOutcome&)> isWait_;
    std::vector<TRunObserver*> observers_;
    bool waitEnded_ = false;
};

// One port's runs, one after another, beside the other ports'.
struct PortRuns {
    PortRuns(std::optional<double> waitSeconds, bool repeat) : Silence(waitSeconds, repeat), Watch(Silence) {}

    std::string Name;
    std::unique_ptr<TerminalWindow> Window;
    DeviceSilence Silence;
    PortWatch Watch;
    std::unique_ptr<RunGate> Gate;
    std::unique_ptr<RunRecorder> Recorder;
    // Last, so that it goes first: its threads are gone before what they report to.
    std::unique_ptr<TUpdateSession> Session;

    bool Active = false;  // a run is under way, or the port waits to open
    std::optional<Clock::time_point> OpenDeadline;  // the first opening's limit
    std::optional<platform::SysResult> OpenError;   // gave up opening
    bool Interrupted = false;                       // ... because of the interrupt, not the time limit
    bool DeviceSilent = false;                      // the last run was ended for it
    unsigned RunsDone = 0;
    std::vector<RunRecord> Records;

    TUpdateRun& Run() { return Session->Run(); }
    bool Ended() { return Run().Outcome().Ended; }
    bool OpenGivenUp() const {
        return OpenDeadline && !Watch.Opened() && Watch.OpenFailed() && Clock::now() >= *OpenDeadline;
    }
    // Looks at the device's messages so far; true once it has been silent too long.
    bool SilentTooLong() {
        if (!Active || !Watch.Opened()) return false;
        const auto now = Clock::now();
        Silence.Messages(Run().Outcome().MessagesReceived, now);
        const auto deadline = Silence.Deadline();
        return deadline && now >= *deadline;
    }
    // When the loop must look at this port again by itself, or nothing.
    std::optional<Clock::time_point> NextLook() const {
        if (!Active) return std::nullopt;
        if (Watch.Opened()) return Silence.Deadline();
        // Past the deadline the port is given up at its next failed attempt,
        // which wakes the loop itself; this only bounds the wait.
        if (OpenDeadline) return std::max(*OpenDeadline, Clock::now() + std::chrono::milliseconds(50));
        return std::nullopt;
    }
};

nlohmann::json RunJson(const RunRecord& record) {
    nlohmann::json json = OutcomeJson(record.Outcome, record.Seconds);
    json["port"] = record.Port;
    if (record.PortError) json["port_error"] = *record.PortError;
    if (record.Outcome.LineError) json["line_error"] = *record.Outcome.LineError;
    if (record.DeviceSilent) json["device_silent"] = true;
    if (record.Error) json["error"] = *record.Error;
    return json;
}

// How often a progress board on a terminal looks at the terminal's width.
constexpr auto kBoardLook = std::chrono::milliseconds(250);
// Text that has waited this long for its reader means a paused terminal or
// a pipe nobody reads: progress is dropped rather than queued behind it.
constexpr auto kStallPatience = std::chrono::milliseconds(250);
// A trace held for a FIFO's reader that went to sleep; beyond this the trace
// ends with an error rather than fill the memory.
constexpr std::size_t kTraceHeld = 64u << 20;
// After Ctrl+C or SIGTERM, how long the texts and trace still get to reach
// a reader that does not read.
constexpr auto kOutputGrace = std::chrono::milliseconds(500);

// What the options ask for, once checked: the ports to run on and the
// outputs every run writes to.
struct Plan {
    std::vector<std::string> Ports;     // to run on
    std::vector<RunRecord> Refused;     // not serial ports; only with several ports
    bool Several = false;
    // Texts name their port whenever more than one run can be on screen.
    bool NameThePort = false;
    // A summary per run once there can be more than one.
    bool RunsArray = false;
};

// One `tkr417-flash` update: the plan, the runs on every port until the
// production line is done, and the end record.
class UpdateCommand {
public:
    UpdateCommand(const FlashOptions& options, Terminal& terminal) : options_(options), terminal_(terminal) {}

    // Checks the options against the system and opens the outputs: the exit
    // status when the command ends here.
    std::optional<int> MakePlan();
    // Puts a session on every port of the plan and starts their first runs.
    void StartRuns();
    // Serves the runs until none is active: ends the silent and the ones
    // that do not open, and starts the next device's run with --repeat.
    void ServeRuns();
    // Closes the ports and reports: the texts, the JSON, the exit status.
    int Finish();

private:
    int Refuse(int status, const std::string& key, const std::string& reason, const std::string& text);
    void AddPort(const std::string& name);
    void Keep(PortRuns& p, const RunRecord& record);
    void LogFailed(const std::string& reason);
    void LogWritten();
    bool WaitWritten(const std::function<bool()>& written);
    void StartRun(PortRuns& p);
    bool StartingStopped() const { return interrupted_ || loadError_ || logError_; }
    bool AnyActive() const;
    std::optional<Clock::time_point> NextLook() const;
    void StopOnInterrupt();
    void AfterLook(PortRuns& p);
    void ReportErrors(bool& anyOpenFailed);
    bool AllDone() const;
    nlohmann::json SummaryJson(double seconds);

    const FlashOptions& options_;
    Terminal& terminal_;
    Plan plan_;
    RunLog log_;
    // Shared with the trace's queue, whose thread may outlive this command
    // while it waits for a reader that went to sleep.
    std::shared_ptr<TraceOutput> traceFile_ = std::make_shared<TraceOutput>();

    platform::EventLoopDispatcher dispatcher_;
    std::atomic<bool> interrupted_{false};
    std::optional<std::string> logError_;
    std::optional<std::string> loadError_;  // the update file stopped loading
    std::optional<std::string> traceError_;
    std::optional<ProgressBoard> board_;
    SharedReading reading_;
    bool confirmed_ = false;
    Clock::time_point started_;
    // Before the ports: a port's run writes to it until the ports are shut down.
    // The trace is written on a thread of its own: a FIFO whose reader
    // stopped reading, or a slow disk, must never hold up a page reply.
    std::optional<platform::OutputQueue> traceQueue_;
    std::optional<TraceWriter> trace_;
    std::vector<std::unique_ptr<PortRuns>> ports_;
    // Last, so that it goes first: until the very end the interrupt keys end
    // the runs, not the process.
    std::optional<platform::InterruptWatch> watch_;
};

int UpdateCommand::Refuse(int status, const std::string& key, const std::string& reason, const std::string& text) {
    // Exit 2 and 3 before the run still give the one object a script waits for.
    terminal_.Err() << text << std::endl;
    if (options_.Json) {
        nlohmann::json json =
            plan_.RunsArray ? nlohmann::json{{"runs", nlohmann::json::array()}} : OutcomeJson(RunOutcome{}, 0);
        json[key] = reason;
        terminal_.Out() << JsonText(json) << std::endl;
    }
    return status;
}

std::optional<int> UpdateCommand::MakePlan() {
    const std::vector<std::string> allPorts = options_.Ports.empty() ? std::vector{options_.Port} : options_.Ports;
    plan_.Several = allPorts.size() > 1;
    plan_.NameThePort = plan_.Several || options_.Repeat;
    plan_.RunsArray = plan_.NameThePort;

    // Before any port: a production line must not load devices it cannot
    // account for.
    if (!options_.LogFile.empty()) {
        std::string reason;
        if (!log_.Open(options_.LogFile, reason)) {
            const std::string text = fmt::format("Cannot write the run log '{}': {}", options_.LogFile, reason);
            return Refuse(kExitUsage, "error", text, text);
        }
    }
    // Checked now, emptied once the port opens.
    if (!options_.TraceFile.empty()) {
        if (const platform::SysResult opened = traceFile_->Open(options_.TraceFile); !opened.Ok()) {
            const std::string text =
                fmt::format("Cannot write the trace file '{}': {}", options_.TraceFile, opened.Message());
            return Refuse(kExitUsage, "error", text, text);
        }
    }
    // Retrying such a path for the whole open timeout would end in an ioctl
    // error that does not say what is wrong. With several ports only that
    // one is left out.
    for (const std::string& name : allPorts) {
        const auto reason = platform::NotASerialPortReason(name);
        if (!reason) {
            plan_.Ports.push_back(name);
            continue;
        }
        const std::string text = fmt::format("Cannot open {}: {}.", name, *reason);
        if (!plan_.Several) return Refuse(kExitPortFailed, "port_error", *reason, text);
        terminal_.Err() << text << std::endl;
        RunRecord record;
        record.Port = name;
        record.File = options_.File;
        record.PortError = *reason;
        plan_.Refused.push_back(std::move(record));
    }
    if (plan_.Ports.empty()) {
        if (options_.Json) {
            nlohmann::json json{{"runs", nlohmann::json::array()}};
            for (const RunRecord& record : plan_.Refused) json["runs"].push_back(RunJson(record));
            terminal_.Out() << JsonText(json) << std::endl;
        }
        return kExitPortFailed;
    }
    return std::nullopt;
}

void UpdateCommand::Keep(PortRuns& p, const RunRecord& record) {
    // The record of a finished run goes to the log at once.
    p.Records.push_back(record);
    std::string reason;
    if (log_.IsOpen() && !logError_ && !log_.Append(RecordJson(record), reason)) LogFailed(reason);
}

void UpdateCommand::LogFailed(const std::string& reason) {
    logError_ = reason;
    board_->Clear();
    terminal_.Err() << fmt::format("Cannot write the run log '{}': {}; no further run is started.", options_.LogFile,
                                   reason)
                    << std::endl;
}

// No device is loaded before the record of the one before it is written:
// waited for here while the other ports are served, so a slow disk costs
// none of their page replies.
void UpdateCommand::LogWritten() {
    if (!log_.IsOpen() || logError_) return;
    while (!log_.Written(0) && !interrupted_) dispatcher_.ServeUntil([] { return false; }, 20);
    if (const auto failed = log_.Failure()) LogFailed(*failed);
}

// Until the reader has taken it all, or, once Ctrl+C or SIGTERM has come, a
// short while more.
bool UpdateCommand::WaitWritten(const std::function<bool()>& written) {
    std::optional<Clock::time_point> giveUp;
    for (;;) {
        if (written()) return true;
        if (interrupted_ && !giveUp) giveUp = Clock::now() + kOutputGrace;
        if (giveUp && Clock::now() >= *giveUp) return false;
        dispatcher_.ServeUntil([] { return false; }, 20);
    }
}

void UpdateCommand::AddPort(const std::string& name) {
    auto port = std::make_unique<PortRuns>(options_.WaitSeconds, options_.Repeat);
    PortRuns& p = *port;
    p.Name = name;
    p.Window = std::make_unique<TerminalWindow>(
        terminal_, dispatcher_,
        TerminalWindow::Settings{.Port = name, .File = options_.File, .AnswerStartWithYes = options_.Yes,
                                 .TextToError = options_.Json, .SeveralDevices = plan_.Several,
                                 .NameThePort = plan_.NameThePort},
        [this] { return interrupted_.load(); }, [this] { board_->Clear(); });
    p.Gate = std::make_unique<RunGate>([this, &p](const RunOutcome& outcome) {
        // A port that never opened is worth a record: it says why.
        if (!options_.Repeat || outcome.MessagesReceived > 0 || p.OpenError) return false;
        // No device, so no device's end text.
        p.Window->ReplaceNextText(outcome.LineError
                                      ? fmt::format("The line was lost before a device spoke: {}. Waiting for "
                                                    "the port to come back.",
                                                    *outcome.LineError)
                                      : std::string("Stopped while waiting for the next device."));
        return true;
    });
    // Only the log has the digest.
    RunRecorder::FileDigest digest;
    if (log_.IsOpen()) digest = [this] { return reading_.Sha256(); };
    p.Recorder = std::make_unique<RunRecorder>(name, options_.File, std::move(digest),
                                               [this, &p](const RunRecord& record) { Keep(p, record); });
    p.Session = std::make_unique<TUpdateSession>(*p.Window, dispatcher_);
    TUpdateRun& run = p.Run();
    // Said at once: a script's log shows why nothing happens meanwhile.
    p.Watch.OnFirstFailure = [this, &p] {
        if (!p.Watch.EverOpened() && options_.OpenTimeoutSeconds == 0) return;  // given up at once
        const std::string reason = p.Session->Supervisor()->LastOpenError().Text();
        board_->Clear();
        terminal_.Err() << (p.Watch.EverOpened()
                                ? fmt::format("Cannot open {} again: {}; waiting for it to come back.", p.Name, reason)
                                : fmt::format("Cannot open {} yet: {}; trying again for up to {} s.", p.Name, reason,
                                              options_.OpenTimeoutSeconds))
                        << std::endl;
    };
    run.AddObserver(p.Watch);
    run.AddObserver(*p.Gate);
    // The recorder first: the digest is worked out as the run starts,
    // before anyone is told it has started.
    p.Gate->Add(*p.Recorder);
    p.Gate->Add(board_->AddPort(name));
    run.SetOpenDialogFileName(options_.File);
    run.SetImageReader([this](const std::string& path, std::shared_ptr<const TUpdateImage>& image) {
        return reading_.Read(path, image);
    });
    // As after a Yes to the question in an earlier run.
    if (options_.NoHardwareCheck) run.SetHardwareCheckOff(true);
    if (options_.NoSoftwareCheck) run.SetSoftwareCheckOff(true);
    ports_.push_back(std::move(port));
}

void UpdateCommand::StartRun(PortRuns& p) {
    const StartOutcome start = p.Run().ActionProgramExecute();
    if (start == StartOutcome::LoadFailed) {
        // The reader's message is on standard error already; no port was asked for.
        loadError_ = p.Window->LastError().value_or("The update file was not loaded.");
        if (p.RunsDone > 0) {
            board_->Clear();
            terminal_.Err() << fmt::format("The update file did not load for run {} on {}; no further run is "
                                           "started.",
                                           p.RunsDone + 1, p.Name)
                            << std::endl;
        }
        RunRecord record;
        record.Port = p.Name;
        record.File = options_.File;
        record.Started = record.Ended = std::chrono::system_clock::now();
        record.Error = loadError_;
        Keep(p, record);
        return;
    }
    if (start != StartOutcome::Started) return;
    // One confirmation for the whole batch: every later start is the same engineer's Yes.
    if (!confirmed_) {
        confirmed_ = true;
        for (auto& other : ports_) other->Window->ConfirmStarts();
    }
    p.Active = true;
    // Later openings wait for the port as for the next device: a cradle's
    // adapter may be away for a while between devices.
    if (p.Watch.EverOpened()) {
        p.OpenDeadline.reset();
    } else {
        const auto openTimeout = std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>(options_.OpenTimeoutSeconds));
        p.OpenDeadline = Clock::now() + openTimeout;
    }
    p.DeviceSilent = false;
}

void UpdateCommand::StartRuns() {
    board_.emplace(terminal_.Err(), terminal_.ErrorIsTerminal(), plan_.NameThePort,
                   std::function<ProgressBoard::Clock::time_point()>{},
                   [this] { return terminal_.ErrorColumns(); },
                   [this] { return terminal_.ErrorStalled(kStallPatience); });
    for (const std::string& name : plan_.Ports) AddPort(name);
    if (traceFile_->IsOpen()) {
        traceQueue_.emplace([file = traceFile_](std::string_view text) { return file->Write(text); }, kTraceHeld);
        trace_.emplace([this](std::string_view text, std::string& reason) {
            if (traceQueue_->Put(text)) return true;
            reason = traceQueue_->Failure().value_or(platform::SysResult{}).Message();
            return false;
        });
        ports_.front()->Run().AddObserver(*traceFile_);
        ports_.front()->Run().SetFrameTrace(&*trace_);
    }

    // From here on the interrupt keys end the runs instead of the process, so
    // every port is closed with DTR dropped. The routine runs on this thread
    // while it waits in the dispatcher.
    watch_.emplace(dispatcher_, [this] {
        interrupted_ = true;
        dispatcher_.WakeWaiter();
    });
    if (!watch_->Status().Ok()) {
        terminal_.Err() << fmt::format("The interrupt keys will end the program at once: {}.",
                                       watch_->Status().Message())
                        << std::endl;
    }

    started_ = Clock::now();
    reading_.NextStarts();
    for (auto& p : ports_) {
        if (StartingStopped()) break;
        StartRun(*p);
        // No to the confirmation is No for every port.
        if (!confirmed_) break;
    }
}

bool UpdateCommand::AnyActive() const {
    return std::any_of(ports_.begin(), ports_.end(), [](const auto& p) { return p->Active; });
}

std::optional<Clock::time_point> UpdateCommand::NextLook() const {
    std::optional<Clock::time_point> next;
    for (const auto& p : ports_) {
        const auto look = p->NextLook();
        if (look && (!next || *look < *next)) next = look;
    }
    if (board_->Drawn() && (!next || Clock::now() + kBoardLook < *next)) next = Clock::now() + kBoardLook;
    return next;
}

void UpdateCommand::StopOnInterrupt() {
    for (auto& p : ports_) {
        if (!p->Active) continue;
        if (!p->Ended()) {
            // Whoever gave up waiting wants to know why the port did not open.
            if (!p->Watch.Opened() && p->Watch.OpenFailed() && !p->Watch.EverOpened()) {
                p->OpenError = p->Session->Supervisor()->LastOpenError();
                p->Interrupted = true;
                p->Recorder->SetPortError(p->OpenError->Text());
            }
            p->Run().ExecuteStop();
        }
        p->Active = false;
    }
}

void UpdateCommand::AfterLook(PortRuns& p) {
    if (!p.Ended() && p.OpenGivenUp()) {
        p.OpenError = p.Session->Supervisor()->LastOpenError();
        p.Recorder->SetPortError(p.OpenError->Text());
        p.Run().ExecuteStop();
    }
    if (!p.Ended() && p.SilentTooLong()) {
        p.DeviceSilent = true;
        p.Recorder->SetDeviceSilent();
        p.Run().ExecuteStop();
    }
    if (!p.Ended()) return;
    p.Active = false;
    if (p.Gate->WaitEnded()) {
        // The line went away before a device spoke: the cradle's adapter,
        // not a device. Wait on the port for the next one.
        if (!StartingStopped()) StartRun(p);
        return;
    }
    ++p.RunsDone;
    // A port that does not open is not opened again for the next device.
    const bool more = options_.Repeat && !p.OpenError && (options_.Count == 0 || p.RunsDone < options_.Count);
    if (more) LogWritten();
    if (more && !StartingStopped()) StartRun(p);
}

void UpdateCommand::ServeRuns() {
    while (AnyActive()) {
        const std::optional<Clock::time_point> lookAt = NextLook();
        dispatcher_.ServeUntil(
            [&] {
                if (interrupted_) return true;
                for (const auto& p : ports_) {
                    if (p->Active && (p->Ended() || p->OpenGivenUp() || p->SilentTooLong())) return true;
                }
                // A first message may have set a time to look that comes before the one waited for.
                const auto look = NextLook();
                return look && (!lookAt || *look < *lookAt);
            },
            lookAt ? platform::RemainingMs(*lookAt) : platform::kInfinite);
        board_->Refresh();
        if (interrupted_) {
            StopOnInterrupt();
            return;
        }
        reading_.NextStarts();
        for (auto& p : ports_) {
            if (p->Active) AfterLook(*p);
        }
    }
}

void UpdateCommand::ReportErrors(bool& anyOpenFailed) {
    for (const auto& p : ports_) {
        if (!p->OpenError) continue;
        anyOpenFailed = anyOpenFailed || !p->Interrupted;
        terminal_.Err() << (p->Interrupted ? fmt::format("Cannot open {}: {}", p->Name, p->OpenError->Text())
                                           : fmt::format("Cannot open {} within {} s: {}", p->Name,
                                                         options_.OpenTimeoutSeconds, p->OpenError->Text()))
                        << std::endl;
        if (const std::string hint = OpenFailureHint(*p->OpenError); !hint.empty()) {
            terminal_.Err() << "Hint: " << hint << std::endl;
        }
    }
    if (traceError_) {
        terminal_.Err() << fmt::format("Cannot write the trace file '{}': {}; the trace is incomplete.",
                                       options_.TraceFile, *traceError_)
                        << std::endl;
    }
    for (const auto& p : ports_) {
        for (const RunRecord& record : p->Records) {
            if (record.Outcome.LineError) {
                terminal_.Err() << fmt::format("The line to {} was lost: {}", p->Name, *record.Outcome.LineError)
                                << std::endl;
            }
            if (record.DeviceSilent) {
                terminal_.Err() << fmt::format("No message from the device on {} for {} s.", p->Name,
                                               *options_.WaitSeconds)
                                << std::endl;
            }
        }
    }
}

bool UpdateCommand::AllDone() const {
    // Read from the records alone, the ones the log and the JSON show: a
    // run that Ctrl+C ended is judged by what it reached, as any other. A
    // Ctrl+C that only ended waits for the next device takes nothing from
    // the runs before it: a production line ends its shift that way.
    if (loadError_ || logError_ || !plan_.Refused.empty()) return false;
    std::size_t runCount = 0;
    for (const auto& p : ports_) {
        if (p->Records.empty() && !options_.Repeat) return false;  // declined, or never started
        for (const RunRecord& record : p->Records) {
            ++runCount;
            const RunOutcome& outcome = record.Outcome;
            if (!outcome.Ended || outcome.Result == RunResult::Incomplete || outcome.FailureText) return false;
        }
    }
    return runCount > 0;
}

nlohmann::json UpdateCommand::SummaryJson(double seconds) {
    nlohmann::json json;
    if (plan_.RunsArray) {
        json["runs"] = nlohmann::json::array();
        for (const RunRecord& record : plan_.Refused) json["runs"].push_back(RunJson(record));
        for (const auto& p : ports_) {
            for (const RunRecord& record : p->Records) json["runs"].push_back(RunJson(record));
        }
    } else {
        PortRuns& p = *ports_.front();
        const RunOutcome& outcome = p.Run().Outcome();
        json = OutcomeJson(outcome, loadError_ ? 0 : seconds);
        if (p.OpenError) json["port_error"] = p.OpenError->Text();
        if (outcome.LineError) json["line_error"] = *outcome.LineError;
        if (p.DeviceSilent) json["device_silent"] = true;
    }
    if (loadError_) json["error"] = *loadError_;
    if (traceError_) json["trace_error"] = *traceError_;
    if (logError_) json["log_error"] = *logError_;
    return json;
}

int UpdateCommand::Finish() {
    // The supervisors drop DTR and close the ports before this returns.
    for (auto& p : ports_) p->Session->Shutdown();
    // Waited for only now that every port is closed.
    if (log_.IsOpen() && !logError_) {
        if (!WaitWritten([&] { return log_.Written(0); })) {
            LogFailed("its reader stopped reading");
        } else if (const auto failed = log_.Failure()) {
            LogFailed(*failed);
        }
    }
    if (trace_) {
        ports_.front()->Run().SetFrameTrace(nullptr);
        trace_->Finish();
        const bool written = WaitWritten([&] { return traceQueue_->WaitWritten(0); });
        traceError_ = trace_->WriteError();
        if (!traceError_) {
            if (const auto failed = traceQueue_->Failure()) traceError_ = failed->Message();
        }
        if (!traceError_ && !written) traceError_ = "its reader stopped reading";
    }
    board_->Finish();
    const double seconds = std::chrono::duration<double>(Clock::now() - started_).count();

    bool anyOpenFailed = !plan_.Refused.empty();
    ReportErrors(anyOpenFailed);
    if (options_.Json) terminal_.Out() << JsonText(SummaryJson(seconds)) << std::endl;
    WaitWritten([&] { return terminal_.WaitWritten(0); });
    if (loadError_ || logError_) return kExitUsage;
    if (anyOpenFailed) return kExitPortFailed;
    return AllDone() ? kExitDone : kExitIncomplete;
}

}  // namespace

int RunUpdate(const FlashOptions& options, Terminal& terminal) {
    UpdateCommand command(options, terminal);
    if (const std::optional<int> refused = command.MakePlan()) return *refused;
    command.StartRuns();
    command.ServeRuns();
    return command.Finish();
}

}  // namespace tkr::cli
