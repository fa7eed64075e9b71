#pragma once
// What an update run reports to whoever watches it: the window, the terminal
// front end, a run log. Watchers only listen; the run never asks them for
// anything, so a watcher cannot change what the run does.
//
// Thread rules: every notice is given on the main thread, from inside the
// run's own handlers.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace tkr {

enum class RunResult {
    Complete,
    PartlyCompatible,
    Incomplete,
};

// What the device said about itself in its first page request of a run.
struct DeviceVersions {
    std::uint8_t HardwareMajor = 0;
    std::uint16_t HardwareMinor = 0;
    std::uint8_t HardwareRevision = 0;
    std::uint16_t Software = 0;
    bool Loading = false;  // hardware major 0xFF: no version checks
};

// What a front end without a window reports after the run.
struct RunOutcome {
    bool Ended = false;  // FinishUpdateRun has run since the run was started
    RunResult Result = RunResult::Incomplete;
    std::string EndText;                     // the last end-of-run text shown
    std::optional<std::string> FailureText;  // the first failure the scanner showed
    std::optional<std::string> LineError;    // the system's reason when the line was lost
    std::size_t MessagesReceived = 0;        // verified device messages of this run
    std::size_t PagesAnswered = 0;
    std::size_t BytesSent = 0;  // page reply bytes handed to Send
    int PageCount = 0;          // of the file loaded at Start
    std::optional<DeviceVersions> Device;
};

class TRunObserver {
public:
    virtual ~TRunObserver() = default;

    // Start was confirmed and the port handed to the supervisor.
    virtual void RunStarted(const std::string& /*port*/, int /*pageCount*/) {}
    virtual void PortOpened() {}
    // One failed attempt; the supervisor goes on trying.
    virtual void PortOpenFailed() {}
    virtual void DeviceVersionsSeen(const DeviceVersions& /*versions*/) {}
    // A page reply handed to the transfer thread.
    virtual void PageAnswered(int /*page*/, std::size_t /*bytes*/) {}
    // The device reported a page written; `position` as kept within 0 … page count.
    virtual void ProgressMoved(int /*position*/, int /*pageCount*/) {}
    // Once per run, with the failure text (or the lost line's reason)
    // already in the outcome.
    virtual void RunEnded(const RunOutcome& /*outcome*/) {}
};

}  // namespace tkr
