#include "cli/UpdateCommand.h"

#include <atomic>
#include <chrono>
#include <optional>
#include <fstream>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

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

// How the wait for the end of the run ended.
enum class Ending { RunEnded, Interrupted, OpenTimedOut, DeviceSilent };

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

int RunUpdate(const FlashOptions& options, Terminal& terminal) {
    // Exit 2 and 3 before the run still give the one object a script waits for.
    const auto refuse = [&](int status, const std::string& key, const std::string& reason, const std::string& text) {
        terminal.Err() << text << std::endl;
        if (options.Json) {
            nlohmann::json json = OutcomeJson(RunOutcome{}, 0);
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
    // Retrying such a path for the whole open timeout would end in an ioctl
    // error that does not say what is wrong.
    if (const auto reason = platform::NotASerialPortReason(options.Port)) {
        return refuse(kExitPortFailed, "port_error", *reason, fmt::format("Cannot open {}: {}.", options.Port, *reason));
    }

    platform::EventLoopDispatcher dispatcher;
    std::atomic<bool> interrupted{false};
    TerminalWindow window(terminal, dispatcher,
                          {.Port = options.Port, .File = options.File, .AnswerStartWithYes = options.Yes,
                           .TextToError = options.Json},
                          [&] { return interrupted.load(); });
    TUpdateSession session(window, dispatcher);
    TUpdateRun& run = session.Run();
    window.AttachRun(&run);
    std::optional<TraceWriter> trace;
    if (traceFile.is_open()) {
        trace.emplace(traceFile);
        run.SetFrameTrace(&*trace);
    }
    run.SetOpenDialogFileName(options.File);
    // As after a Yes to the question in an earlier run.
    if (options.NoHardwareCheck) run.SetHardwareCheckOff(true);
    if (options.NoSoftwareCheck) run.SetSoftwareCheckOff(true);

    // From here on the interrupt keys end the run instead of the process, so
    // the port is closed with DTR dropped.
    platform::InterruptWatch watch([&] {
        interrupted = true;
        dispatcher.WakeWaiter();
    });

    const auto started = Clock::now();
    const StartOutcome start = run.ActionProgramExecute();
    if (start == StartOutcome::LoadFailed || start == StartOutcome::OpenCancelled) {
        // The reader's message is on standard error already; no port was asked for.
        if (options.Json) {
            nlohmann::json json = OutcomeJson(run.Outcome(), 0);
            json["error"] = window.LastError().value_or("The update file was not loaded.");
            terminal.Out() << JsonText(json) << std::endl;
        }
        return kExitUsage;
    }

    Ending ending = Ending::RunEnded;
    platform::SysResult openError;
    if (start == StartOutcome::Started) {
        const auto deadline =
            started + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(options.OpenTimeoutSeconds));
        // Past the deadline the run gives up once an attempt has failed, so
        // even a zero time limit gets one attempt.
        const auto openGivenUp = [&] { return !window.PortOpened() && window.OpenFailed() && Clock::now() >= deadline; };
        // The device's silence counts from the open and from its last message.
        const auto wait = std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>(options.WaitSeconds.value_or(0)));
        bool openSeen = false;
        std::size_t messagesSeen = 0;
        Clock::time_point lastHeard = Clock::now();
        const auto silentTooLong = [&] {
            if (!options.WaitSeconds || !window.PortOpened()) return false;
            const auto now = Clock::now();
            if (!openSeen || run.Outcome().MessagesReceived != messagesSeen) {
                openSeen = true;
                messagesSeen = run.Outcome().MessagesReceived;
                lastHeard = now;
            }
            return now >= lastHeard + wait;
        };
        for (;;) {
            const bool silent = silentTooLong();
            const int timeoutMs = !window.PortOpened()      ? RemainingMs(deadline)
                                  : options.WaitSeconds ? RemainingMs(lastHeard + wait)
                                                            : platform::kInfinite;
            if (!silent) {
                dispatcher.ServeUntil([&] { return run.Outcome().Ended || interrupted || openGivenUp() || silentTooLong(); },
                                      timeoutMs);
            }
            if (run.Outcome().Ended) break;
            if (interrupted) {
                ending = Ending::Interrupted;
                // Whoever gave up waiting wants to know why the port did not open.
                if (!window.PortOpened() && window.OpenFailed()) openError = session.Supervisor()->LastOpenError();
                run.ExecuteStop();
                break;
            }
            if (openGivenUp()) {
                ending = Ending::OpenTimedOut;
                openError = session.Supervisor()->LastOpenError();
                run.ExecuteStop();
                break;
            }
            if (silent || silentTooLong()) {
                ending = Ending::DeviceSilent;
                run.ExecuteStop();
                break;
            }
        }
    }
    // The supervisor drops DTR and closes the port before this returns.
    session.Shutdown();
    run.SetFrameTrace(nullptr);
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();

    const bool openFailed = ending == Ending::OpenTimedOut || !openError.Ok();
    if (openFailed) {
        terminal.Err() << (ending == Ending::OpenTimedOut
                               ? fmt::format("Cannot open {} within {} s: {}", options.Port, options.OpenTimeoutSeconds,
                                             openError.Text())
                               : fmt::format("Cannot open {}: {}", options.Port, openError.Text()))
                       << std::endl;
        if (const std::string hint = OpenFailureHint(openError); !hint.empty()) {
            terminal.Err() << "Hint: " << hint << std::endl;
        }
    }
    const std::optional<std::string> traceError = trace ? trace->WriteError() : std::nullopt;
    if (traceError) {
        terminal.Err() << fmt::format("Cannot write the trace file '{}': {}; the trace is incomplete.", options.TraceFile,
                                      *traceError)
                       << std::endl;
    }
    const RunOutcome& outcome = run.Outcome();
    if (outcome.LineError) {
        terminal.Err() << fmt::format("The line to {} was lost: {}", options.Port, *outcome.LineError) << std::endl;
    }
    if (ending == Ending::DeviceSilent) {
        terminal.Err() << fmt::format("No message from the device for {} s.", *options.WaitSeconds) << std::endl;
    }
    if (options.Json) {
        nlohmann::json json = OutcomeJson(outcome, seconds);
        if (openFailed) json["port_error"] = openError.Text();
        if (outcome.LineError) json["line_error"] = *outcome.LineError;
        if (ending == Ending::DeviceSilent) json["device_silent"] = true;
        if (traceError) json["trace_error"] = *traceError;
        terminal.Out() << JsonText(json) << std::endl;
    }
    if (ending == Ending::OpenTimedOut) return kExitPortFailed;
    const bool done = outcome.Ended && outcome.Result != RunResult::Incomplete && !outcome.FailureText;
    return done && ending == Ending::RunEnded ? kExitDone : kExitIncomplete;
}

}  // namespace tkr::cli
