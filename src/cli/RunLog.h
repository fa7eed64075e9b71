#pragma once
// The run log (--log FILE): one JSON line per finished run, appended and
// flushed as the run ends, so that a production line knows which device got
// which software even when the tool is stopped halfway through a crate.
// Earlier records are never rewritten; the file is only ever appended to.
//
// Thread rules: main thread only, like the notices that feed it.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "files/OutputQueue.h"
#include "protocol/RunNotices.h"

namespace tkr::cli {

// One finished run, as the log and the --json summary report it.
struct RunRecord {
    std::string Port;
    std::string File;
    std::optional<std::string> FileSha256;  // nothing when no digest was asked for
    std::chrono::system_clock::time_point Started{};
    std::chrono::system_clock::time_point Ended{};
    double Seconds = 0;
    RunOutcome Outcome;
    std::optional<std::string> PortError;  // the port never opened
    bool DeviceSilent = false;             // ended after --wait seconds without a message
    std::optional<std::string> Error;      // the run did not start: the update file did not load
};

// "2026-12-16T09:16:02.123Z".
std::string IsoUtc(std::chrono::system_clock::time_point time);

// The SHA-256 of `bytes` in lower-case hex, so that a record says exactly
// which update file went into a device.
std::string Sha256Hex(std::span<const std::uint8_t> bytes);

// The log line's object: start, end, port, file, file_sha256, page_count,
// hardware_version, software_version, loading_mode, pages_sent, bytes_sent,
// result, message, failure, seconds (and port_error when the port never
// opened, line_error when the line was lost, device_silent after --wait,
// error when the update file did not load for it). Versions are null when
// the device never asked for a page.
nlohmann::json RecordJson(const RunRecord& record);

// Follows one port's runs and hands each finished one over.
class RunRecorder final : public TRunObserver {
public:
    using SystemClock = std::function<std::chrono::system_clock::time_point()>;
    using SteadyClock = std::function<std::chrono::steady_clock::time_point()>;
    // The digest of the file the starting run loaded, asked for as it starts.
    using FileDigest = std::function<std::optional<std::string>()>;

    RunRecorder(std::string port, std::string file, FileDigest digest, std::function<void(const RunRecord&)> finished,
                SystemClock wall = {}, SteadyClock steady = {});

    // Said before the run is stopped for it: the record then carries it.
    void SetPortError(std::string text) { portError_ = std::move(text); }
    void SetDeviceSilent() { deviceSilent_ = true; }
    // The run under way or the last one.
    const RunRecord& Current() const { return record_; }

    void RunStarted(const std::string& port, int pageCount) override;
    void RunEnded(const RunOutcome& outcome) override;

private:
    std::string port_;
    std::string file_;
    FileDigest digest_;
    std::function<void(const RunRecord&)> finished_;
    SystemClock wall_;
    SteadyClock steady_;
    std::chrono::steady_clock::time_point startedSteady_{};
    std::optional<std::string> portError_;
    bool deviceSilent_ = false;
    RunRecord record_;
};

// The lines are written on a thread of their own (OutputQueue.h): a slow disk
// or a FIFO's sleeping reader holds up no page reply. Whoever must know a
// record is written before going on (a production line before its next
// device) waits for it with Written.
class RunLog {
public:
    // False, with the reason, when the file cannot be opened for appending.
    bool Open(const std::string& path, std::string& reason);
    bool IsOpen() const { return queue_ != nullptr; }
    // Queues one line, written in one write; false, with the system's
    // reason, once an earlier line could not be written.
    bool Append(const nlohmann::json& record, std::string& reason);
    // Waits at most `timeoutMs` until every line appended is written or the
    // log has failed; true when none is left waiting.
    bool Written(int timeoutMs) const;
    // The system's reason once a line could not be written.
    std::optional<std::string> Failure() const;

private:
    std::unique_ptr<platform::OutputQueue> queue_;
};

}  // namespace tkr::cli
