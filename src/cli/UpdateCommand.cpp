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
#include "platform/Console.h"
#include "platform/EventLoop.h"
#include "platform/OutputFile.h"
#include "platform/PortPath.h"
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

}  // namespace

int RunUpdate(const FlashOptions& options, Terminal& terminal) {
    const std::vector<std::string> allPorts = options.Ports.empty() ? std::vector{options.Port} : options.Ports;
    const bool several = allPorts.size() > 1;
    // Texts name their port whenever more than one run can be on screen.
    const bool nameThePort = several || options.Repeat;
    // A summary per run once there can be more than one.
    const bool runsArray = nameThePort;

    // Exit 2 and 3 before the run still give the one object a script waits for.
    const auto refuse = [&](int status, const std::string& key, const std::string& reason, const std::string& text) {
        terminal.Err() << text << std::endl;
        if (options.Json) {
            nlohmann::json json = runsArray ? nlohmann::json{{"runs", nlohmann::json::array()}} : OutcomeJson(RunOutcome{}, 0);
            json[key] = reason;
            terminal.Out() << JsonText(json) << std::endl;
        }
        return status;
    };
    // Before any port: a production line must not load devices it cannot
    // account for.
    RunLog log;
    if (!options.LogFile.empty()) {
        std::string reason;
        if (!log.Open(options.LogFile, reason)) {
            const std::string text = fmt::format("Cannot write the run log '{}': {}", options.LogFile, reason);
            return refuse(kExitUsage, "error", text, text);
        }
    }
    // Checked now, emptied once the port opens.
    TraceOutput traceFile;
    if (!options.TraceFile.empty()) {
        if (const platform::SysResult opened = traceFile.Open(options.TraceFile); !opened.Ok()) {
            const std::string text =
                fmt::format("Cannot write the trace file '{}': {}", options.TraceFile, opened.Message());
            return refuse(kExitUsage, "error", text, text);
        }
    }
    // Retrying such a path for the whole open timeout would end in an ioctl
    // error that does not say what is wrong. With several ports only that
    // one is left out.
    std::vector<std::string> portNames;
    std::vector<RunRecord> refused;
    for (const std::string& name : allPorts) {
        const auto reason = platform::NotASerialPortReason(name);
        if (!reason) {
            portNames.push_back(name);
            continue;
        }
        if (!several) return refuse(kExitPortFailed, "port_error", *reason, fmt::format("Cannot open {}: {}.", name, *reason));
        terminal.Err() << fmt::format("Cannot open {}: {}.", name, *reason) << std::endl;
        RunRecord record;
        record.Port = name;
        record.File = options.File;
        record.PortError = *reason;
        refused.push_back(std::move(record));
    }
    if (portNames.empty()) {
        if (options.Json) {
            nlohmann::json json{{"runs", nlohmann::json::array()}};
            for (const RunRecord& record : refused) json["runs"].push_back(RunJson(record));
            terminal.Out() << JsonText(json) << std::endl;
        }
        return kExitPortFailed;
    }

    platform::EventLoopDispatcher dispatcher;
    std::atomic<bool> interrupted{false};
    std::optional<std::string> logError;
    ProgressBoard board(terminal.Err(), terminal.ErrorIsTerminal(), nameThePort, {},
                        [&terminal] { return terminal.ErrorColumns(); });
    SharedReading reading;

    // The record of a finished run goes to the log at once.
    const auto keep = [&](PortRuns& p, const RunRecord& record) {
        p.Records.push_back(record);
        std::string reason;
        if (log.IsOpen() && !logError && !log.Append(RecordJson(record), reason)) {
            logError = reason;
            board.Clear();
            terminal.Err() << fmt::format("Cannot write the run log '{}': {}; no further run is started.",
                                          options.LogFile, reason)
                           << std::endl;
        }
    };

    std::vector<std::unique_ptr<PortRuns>> ports;
    for (const std::string& name : portNames) {
        auto port = std::make_unique<PortRuns>(options.WaitSeconds, options.Repeat);
        PortRuns& p = *port;
        p.Name = name;
        p.Window = std::make_unique<TerminalWindow>(
            terminal, dispatcher,
            TerminalWindow::Settings{.Port = name, .File = options.File, .AnswerStartWithYes = options.Yes,
                                     .TextToError = options.Json, .SeveralDevices = several,
                                     .NameThePort = nameThePort},
            [&] { return interrupted.load(); }, [&] { board.Clear(); });
        p.Gate = std::make_unique<RunGate>([&options, &p](const RunOutcome& outcome) {
            // A port that never opened is worth a record: it says why.
            if (!options.Repeat || outcome.MessagesReceived > 0 || p.OpenError) return false;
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
        if (log.IsOpen()) digest = [&reading] { return reading.Sha256(); };
        p.Recorder = std::make_unique<RunRecorder>(name, options.File, std::move(digest),
                                                   [&keep, &p](const RunRecord& record) { keep(p, record); });
        p.Session = std::make_unique<TUpdateSession>(*p.Window, dispatcher);
        TUpdateRun& run = p.Run();
        // Said at once: a script's log shows why nothing happens meanwhile.
        p.Watch.OnFirstFailure = [&, portPtr = &p] {
            PortRuns& q = *portPtr;
            if (!q.Watch.EverOpened() && options.OpenTimeoutSeconds == 0) return;  // given up at once
            const std::string reason = q.Session->Supervisor()->LastOpenError().Text();
            board.Clear();
            terminal.Err() << (q.Watch.EverOpened()
                                   ? fmt::format("Cannot open {} again: {}; waiting for it to come back.", q.Name, reason)
                                   : fmt::format("Cannot open {} yet: {}; trying again for up to {} s.", q.Name, reason,
                                                 options.OpenTimeoutSeconds))
                           << std::endl;
        };
        run.AddObserver(p.Watch);
        run.AddObserver(*p.Gate);
        // The recorder first: the digest is worked out as the run starts,
        // before anyone is told it has started.
        p.Gate->Add(*p.Recorder);
        p.Gate->Add(board.AddPort(name));
        run.SetOpenDialogFileName(options.File);
        run.SetImageReader([&reading](const std::string& path, std::shared_ptr<const TUpdateImage>& image) {
            return reading.Read(path, image);
        });
        // As after a Yes to the question in an earlier run.
        if (options.NoHardwareCheck) run.SetHardwareCheckOff(true);
        if (options.NoSoftwareCheck) run.SetSoftwareCheckOff(true);
        ports.push_back(std::move(port));
    }
    std::optional<TraceWriter> trace;
    if (traceFile.IsOpen()) {
        trace.emplace([&traceFile](std::string_view text, std::string& reason) {
            const platform::SysResult written = traceFile.Write(text);
            reason = written.Message();
            return written.Ok();
        });
        ports.front()->Run().AddObserver(traceFile);
        ports.front()->Run().SetFrameTrace(&*trace);
    }

    // From here on the interrupt keys end the runs instead of the process, so
    // every port is closed with DTR dropped. The routine runs on this thread
    // while it waits in the dispatcher.
    platform::InterruptWatch watch(dispatcher, [&] {
        interrupted = true;
        dispatcher.WakeWaiter();
    });
    if (!watch.Status().Ok()) {
        terminal.Err() << fmt::format("The interrupt keys will end the program at once: {}.",
                                      watch.Status().Message())
                       << std::endl;
    }

    const auto started = Clock::now();
    const auto openTimeout =
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(options.OpenTimeoutSeconds));
    std::optional<std::string> loadError;  // the update file stopped loading
    bool confirmed = false;
    const auto startRun = [&](PortRuns& p) {
        const StartOutcome start = p.Run().ActionProgramExecute();
        if (start == StartOutcome::LoadFailed) {
            // The reader's message is on standard error already; no port was asked for.
            loadError = p.Window->LastError().value_or("The update file was not loaded.");
            if (p.RunsDone > 0) {
                board.Clear();
                terminal.Err() << fmt::format("The update file did not load for run {} on {}; no further run is "
                                              "started.",
                                              p.RunsDone + 1, p.Name)
                               << std::endl;
            }
            RunRecord record;
            record.Port = p.Name;
            record.File = options.File;
            record.Started = record.Ended = std::chrono::system_clock::now();
            record.Error = loadError;
            keep(p, record);
            return;
        }
        if (start != StartOutcome::Started) return;
        // One confirmation for the whole batch: every later start is the same engineer's Yes.
        if (!confirmed) {
            confirmed = true;
            for (auto& other : ports) other->Window->ConfirmStarts();
        }
        p.Active = true;
        // Later openings wait for the port as for the next device: a cradle's
        // adapter may be away for a while between devices.
        if (p.Watch.EverOpened()) {
            p.OpenDeadline.reset();
        } else {
            p.OpenDeadline = Clock::now() + openTimeout;
        }
        p.DeviceSilent = false;
    };
    const auto startingStopped = [&] { return interrupted || loadError || logError; };
    reading.NextStarts();
    for (auto& p : ports) {
        if (startingStopped()) break;
        startRun(*p);
        // No to the confirmation is No for every port.
        if (!confirmed) break;
    }

    const auto anyActive = [&] {
        return std::any_of(ports.begin(), ports.end(), [](const auto& p) { return p->Active; });
    };
    const auto nextLook = [&] {
        std::optional<Clock::time_point> next;
        for (const auto& p : ports) {
            const auto look = p->NextLook();
            if (look && (!next || *look < *next)) next = look;
        }
        if (board.Drawn() && (!next || Clock::now() + kBoardLook < *next)) next = Clock::now() + kBoardLook;
        return next;
    };
    while (anyActive()) {
        const std::optional<Clock::time_point> lookAt = nextLook();
        dispatcher.ServeUntil(
            [&] {
                if (interrupted) return true;
                for (const auto& p : ports) {
                    if (p->Active && (p->Ended() || p->OpenGivenUp() || p->SilentTooLong())) return true;
                }
                // A first message may have set a time to look that comes before the one waited for.
                const auto look = nextLook();
                return look && (!lookAt || *look < *lookAt);
            },
            lookAt ? platform::RemainingMs(*lookAt) : platform::kInfinite);
        board.Refresh();
        if (interrupted) {
            for (auto& p : ports) {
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
            break;
        }
        reading.NextStarts();
        for (auto& p : ports) {
            if (!p->Active) continue;
            if (!p->Ended() && p->OpenGivenUp()) {
                p->OpenError = p->Session->Supervisor()->LastOpenError();
                p->Recorder->SetPortError(p->OpenError->Text());
                p->Run().ExecuteStop();
            }
            if (!p->Ended() && p->SilentTooLong()) {
                p->DeviceSilent = true;
                p->Recorder->SetDeviceSilent();
                p->Run().ExecuteStop();
            }
            if (!p->Ended()) continue;
            p->Active = false;
            if (p->Gate->WaitEnded()) {
                // The line went away before a device spoke: the cradle's
                // adapter, not a device. Wait on the port for the next one.
                if (!startingStopped()) startRun(*p);
                continue;
            }
            ++p->RunsDone;
            // A port that does not open is not opened again for the next device.
            const bool more = options.Repeat && !p->OpenError && (options.Count == 0 || p->RunsDone < options.Count);
            if (more && !startingStopped()) startRun(*p);
        }
    }
    // The supervisors drop DTR and close the ports before this returns.
    for (auto& p : ports) p->Session->Shutdown();
    if (trace) {
        ports.front()->Run().SetFrameTrace(nullptr);
        trace->Finish();
    }
    board.Finish();
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();

    bool anyOpenFailed = !refused.empty();
    for (const auto& p : ports) {
        if (!p->OpenError) continue;
        anyOpenFailed = anyOpenFailed || !p->Interrupted;
        terminal.Err() << (p->Interrupted ? fmt::format("Cannot open {}: {}", p->Name, p->OpenError->Text())
                                          : fmt::format("Cannot open {} within {} s: {}", p->Name,
                                                        options.OpenTimeoutSeconds, p->OpenError->Text()))
                       << std::endl;
        if (const std::string hint = OpenFailureHint(*p->OpenError); !hint.empty()) {
            terminal.Err() << "Hint: " << hint << std::endl;
        }
    }

    const std::optional<std::string> traceError = trace ? trace->WriteError() : std::nullopt;
    if (traceError) {
        terminal.Err() << fmt::format("Cannot write the trace file '{}': {}; the trace is incomplete.", options.TraceFile,
                                      *traceError)
                       << std::endl;
    }

    for (const auto& p : ports) {
        for (const RunRecord& record : p->Records) {
            if (record.Outcome.LineError) {
                terminal.Err() << fmt::format("The line to {} was lost: {}", p->Name, *record.Outcome.LineError)
                               << std::endl;
            }
            if (record.DeviceSilent) {
                terminal.Err() << fmt::format("No message from the device on {} for {} s.", p->Name,
                                              *options.WaitSeconds)
                               << std::endl;
            }
        }
    }

    // A Ctrl+C that only ended waits for the next device takes nothing from
    // the runs before it: a production line ends its shift that way.
    bool allDone = !loadError && !logError && refused.empty();
    std::size_t runCount = 0;
    for (const auto& p : ports) {
        if (p->RunsDone == 0 && !options.Repeat) allDone = false;  // declined, or never started
        for (const RunRecord& record : p->Records) {
            ++runCount;
            const RunOutcome& outcome = record.Outcome;
            if (!outcome.Ended || outcome.Result == RunResult::Incomplete || outcome.FailureText) allDone = false;
        }
    }
    if (runCount == 0) allDone = false;

    if (options.Json) {
        nlohmann::json json;
        if (runsArray) {
            json["runs"] = nlohmann::json::array();
            for (const RunRecord& record : refused) json["runs"].push_back(RunJson(record));
            for (const auto& p : ports) {
                for (const RunRecord& record : p->Records) json["runs"].push_back(RunJson(record));
            }
        } else {
            PortRuns& p = *ports.front();
            const RunOutcome& outcome = p.Run().Outcome();
            json = OutcomeJson(outcome, loadError ? 0 : seconds);
            if (p.OpenError) json["port_error"] = p.OpenError->Text();
            if (outcome.LineError) json["line_error"] = *outcome.LineError;
            if (p.DeviceSilent) json["device_silent"] = true;
        }
        if (loadError) json["error"] = *loadError;
        if (traceError) json["trace_error"] = *traceError;
        if (logError) json["log_error"] = *logError;
        terminal.Out() << JsonText(json) << std::endl;
    }
    if (loadError || logError) return kExitUsage;
    if (anyOpenFailed) return kExitPortFailed;
    return allDone ? kExitDone : kExitIncomplete;
}

}  // namespace tkr::cli
