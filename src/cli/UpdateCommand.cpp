#include "cli/UpdateCommand.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <vector>
#include <chrono>
#include <optional>
#include <fstream>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "cli/ProgressBoard.h"
#include "cli/RunLog.h"
#include "cli/TerminalWindow.h"
#include "cli/TraceWriter.h"
#include "platform/Console.h"
#include "platform/EventLoop.h"
#include "platform/PortPath.h"
#include "session/UpdateSession.h"

namespace tkr::cli {

namespace {

using Clock = std::chrono::steady_clock;

int RemainingMs(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
}

// Whether the port has opened, as the run reports it.
class PortWatch final : public TRunObserver {
public:
    bool Opened() const { return opened_; }
    bool OpenFailed() const { return openFailed_; }

    void RunStarted(const std::string&, int) override { opened_ = openFailed_ = false; }
    void PortOpened() override {
        opened_ = true;
        openFailed_ = false;
    }
    void PortOpenFailed() override { openFailed_ = true; }

private:
    bool opened_ = false;
    bool openFailed_ = false;
};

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

// One port's runs, one after another, beside the other ports'.
struct PortRuns {
    std::string Name;
    std::unique_ptr<TerminalWindow> Window;
    PortWatch Watch;
    std::unique_ptr<RunRecorder> Recorder;
    // Last, so that it goes first: its threads are gone before what they report to.
    std::unique_ptr<TUpdateSession> Session;

    bool Active = false;  // a run is under way, or the port waits to open
    Clock::time_point OpenDeadline{};
    std::optional<platform::SysResult> OpenError;  // gave up opening
    bool Interrupted = false;                      // ... because of the interrupt, not the time limit
    // --wait: the device's silence counts from the open and from its last message.
    bool OpenSeen = false;
    std::size_t MessagesSeen = 0;
    Clock::time_point LastHeard{};
    bool DeviceSilent = false;  // the last run was ended for it
    unsigned RunsDone = 0;
    std::vector<RunRecord> Records;

    TUpdateRun& Run() { return Session->Run(); }
    // Notes the device's messages as they come; true once it has been
    // silent for `wait`. With --repeat the wait for the next device to be
    // switched on has no end of its own: silence counts from its first message.
    bool SilentTooLong(const std::optional<double>& waitSeconds, bool repeat) {
        if (!waitSeconds || !Active || !Watch.Opened()) return false;
        const std::size_t messages = Session->Run().Outcome().MessagesReceived;
        if (repeat && messages == 0) return false;
        const auto now = Clock::now();
        if (!OpenSeen || messages != MessagesSeen) {
            OpenSeen = true;
            MessagesSeen = messages;
            LastHeard = now;
        }
        return now >= LastHeard + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(*waitSeconds));
    }
    bool OpenGivenUp() const { return !Watch.Opened() && Watch.OpenFailed() && Clock::now() >= OpenDeadline; }
};

nlohmann::json RunJson(const RunRecord& record) {
    nlohmann::json json = OutcomeJson(record.Outcome, record.Seconds);
    json["port"] = record.Port;
    if (record.PortError) json["port_error"] = *record.PortError;
    if (record.Outcome.LineError) json["line_error"] = *record.Outcome.LineError;
    if (record.DeviceSilent) json["device_silent"] = true;
    return json;
}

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
    std::ofstream traceFile;
    if (!options.TraceFile.empty()) {
        traceFile.open(options.TraceFile, std::ios::out | std::ios::trunc);
        if (!traceFile) {
            const std::string text = fmt::format("Cannot write the trace file '{}'.", options.TraceFile);
            return refuse(kExitUsage, "error", text, text);
        }
    }
    // Before any port: a production line must not load devices it cannot account for.
    RunLog log;
    if (!options.LogFile.empty()) {
        std::string reason;
        if (!log.Open(options.LogFile, reason)) {
            return refuse(kExitUsage, "error", fmt::format("Cannot write the run log '{}': {}", options.LogFile, reason),
                          fmt::format("Cannot write the run log '{}': {}", options.LogFile, reason));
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
    bool logFailed = false;
    ProgressBoard board(terminal.Err(), terminal.ErrorIsTerminal(), nameThePort);

    std::vector<std::unique_ptr<PortRuns>> ports;
    for (const std::string& name : portNames) {
        auto port = std::make_unique<PortRuns>();
        PortRuns& p = *port;
        p.Name = name;
        p.Window = std::make_unique<TerminalWindow>(
            terminal, dispatcher,
            TerminalWindow::Settings{.Port = name, .File = options.File, .AnswerStartWithYes = options.Yes,
                                     .TextToError = options.Json, .SeveralDevices = several,
                                     .NameThePort = nameThePort},
            [&] { return interrupted.load(); }, [&] { board.Clear(); });
        p.Recorder = std::make_unique<RunRecorder>(name, options.File, [&, portPtr = &p](const RunRecord& record) {
            // With --repeat, Ctrl+C also ends the wait for a device that never
            // came: that is no device's run.
            if (options.Repeat && interrupted && !record.Outcome.Device && !record.Outcome.FailureText &&
                !record.PortError && portPtr->RunsDone > 0) {
                return;
            }
            portPtr->Records.push_back(record);
            if (log.IsOpen() && !log.Append(RecordJson(record)) && !logFailed) {
                logFailed = true;
                board.Clear();
                terminal.Err() << fmt::format("Cannot write the run log '{}'.", options.LogFile) << std::endl;
            }
        });
        p.Session = std::make_unique<TUpdateSession>(*p.Window, dispatcher);
        TUpdateRun& run = p.Run();
        run.AddObserver(p.Watch);
        run.AddObserver(board.AddPort(name));
        run.AddObserver(*p.Recorder);
        run.SetOpenDialogFileName(options.File);
        // As after a Yes to the question in an earlier run.
        if (options.NoHardwareCheck) run.SetHardwareCheckOff(true);
        if (options.NoSoftwareCheck) run.SetSoftwareCheckOff(true);
        ports.push_back(std::move(port));
    }
    std::optional<TraceWriter> trace;
    if (traceFile.is_open()) {
        trace.emplace(traceFile);
        ports.front()->Run().SetFrameTrace(&*trace);
    }

    // From here on the interrupt keys end the runs instead of the process, so
    // every port is closed with DTR dropped. The routine runs on this thread
    // while it waits in the dispatcher (POSIX) or on the system's (Windows).
    platform::InterruptWatch watch(dispatcher, [&] {
        interrupted = true;
        dispatcher.WakeWaiter();
    });

    const auto started = Clock::now();
    const auto openTimeout =
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(options.OpenTimeoutSeconds));
    bool loadFailed = false;
    bool confirmed = false;
    const auto startRun = [&](PortRuns& p) {
        const StartOutcome start = p.Run().ActionProgramExecute();
        if (start == StartOutcome::LoadFailed || start == StartOutcome::OpenCancelled) {
            // The reader's message is on standard error already; no port was asked for.
            loadFailed = true;
            return;
        }
        if (start != StartOutcome::Started) return;
        // One confirmation for the whole batch: every later start is the same engineer's Yes.
        if (!confirmed) {
            confirmed = true;
            for (auto& other : ports) other->Window->ConfirmStarts();
        }
        p.Active = true;
        p.OpenDeadline = Clock::now() + openTimeout;
        p.OpenSeen = false;
        p.DeviceSilent = false;
    };
    for (auto& p : ports) {
        if (interrupted || loadFailed) break;
        startRun(*p);
        // No to the confirmation is No for every port.
        if (!confirmed) break;
    }

    const auto anyActive = [&] {
        return std::any_of(ports.begin(), ports.end(), [](const auto& p) { return p->Active; });
    };
    const auto needsAttention = [&] {
        if (interrupted) return true;
        for (const auto& p : ports) {
            if (p->Active && (p->Session->Run().Outcome().Ended || p->OpenGivenUp() ||
                              p->SilentTooLong(options.WaitSeconds, options.Repeat))) {
                return true;
            }
        }
        return false;
    };
    const auto nextWakeMs = [&] {
        int wait = platform::kInfinite;
        for (const auto& p : ports) {
            if (!p->Active) continue;
            if (p->Watch.Opened()) {
                if (!options.WaitSeconds || !p->OpenSeen) continue;
                const auto silentEnd = p->LastHeard + std::chrono::duration_cast<Clock::duration>(
                                                         std::chrono::duration<double>(*options.WaitSeconds));
                const int left = RemainingMs(silentEnd);
                if (wait == platform::kInfinite || left < wait) wait = left;
                continue;
            }
            // Past the deadline the port is given up at its next failed
            // attempt, which wakes the loop itself; this only bounds the wait.
            const int left = std::max(RemainingMs(p->OpenDeadline), 50);
            if (wait == platform::kInfinite || left < wait) wait = left;
        }
        return wait;
    };
    while (!loadFailed && anyActive()) {
        dispatcher.ServeUntil(needsAttention, nextWakeMs());
        if (interrupted) {
            for (auto& p : ports) {
                if (!p->Active) continue;
                if (!p->Run().Outcome().Ended) {
                    // Whoever gave up waiting wants to know why the port did not open.
                    if (!p->Watch.Opened() && p->Watch.OpenFailed()) {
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
        for (auto& p : ports) {
            if (!p->Active) continue;
            if (!p->Run().Outcome().Ended && p->OpenGivenUp()) {
                p->OpenError = p->Session->Supervisor()->LastOpenError();
                p->Recorder->SetPortError(p->OpenError->Text());
                p->Run().ExecuteStop();
            }
            if (!p->Run().Outcome().Ended && p->SilentTooLong(options.WaitSeconds, options.Repeat)) {
                p->DeviceSilent = true;
                p->Recorder->SetDeviceSilent();
                p->Run().ExecuteStop();
            }
            if (!p->Run().Outcome().Ended) continue;
            ++p->RunsDone;
            p->Active = false;
            // A port that does not open is not opened again for the next device.
            const bool more = options.Repeat && !p->OpenError && (options.Count == 0 || p->RunsDone < options.Count);
            if (more && !interrupted) startRun(*p);
        }
    }
    // The supervisors drop DTR and close the ports before this returns.
    for (auto& p : ports) p->Session->Shutdown();
    if (trace) ports.front()->Run().SetFrameTrace(nullptr);
    board.Finish();
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    if (loadFailed && std::none_of(ports.begin(), ports.end(), [](const auto& p) { return p->RunsDone > 0; })) {
        // The reader's message is on standard error already; no port was asked for.
        if (options.Json) {
            nlohmann::json json = runsArray ? nlohmann::json{{"runs", nlohmann::json::array()}}
                                            : OutcomeJson(ports.front()->Run().Outcome(), 0);
            json["error"] = ports.front()->Window->LastError().value_or("The update file was not loaded.");
            terminal.Out() << JsonText(json) << std::endl;
        }
        return kExitUsage;
    }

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

    bool allDone = !interrupted && !loadFailed && !logFailed && refused.empty();
    std::size_t runCount = 0;
    for (const auto& p : ports) {
        if (p->RunsDone == 0) allDone = false;  // declined, or never started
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
            json = OutcomeJson(outcome, seconds);
            if (p.OpenError) json["port_error"] = p.OpenError->Text();
            if (outcome.LineError) json["line_error"] = *outcome.LineError;
            if (p.DeviceSilent) json["device_silent"] = true;
        }
        if (traceError) json["trace_error"] = *traceError;
        terminal.Out() << JsonText(json) << std::endl;
    }
    if (anyOpenFailed) return kExitPortFailed;
    return allDone ? kExitDone : kExitIncomplete;
}

}  // namespace tkr::cli
