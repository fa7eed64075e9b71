#include "cli/RunLog.h"

#include <gcrypt.h>

#include <array>
#include <memory>
#include <string_view>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "cli/UpdateCommand.h"
#include "image/VersionText.h"
#include "files/File.h"
#include "files/OutputFile.h"

namespace tkr::cli {

namespace {

// Records held for a reader that does not read; a line's record is a few
// hundred bytes, so this is many thousands of devices.
constexpr std::size_t kLogHeld = 16u << 20;

}  // namespace

std::string IsoUtc(std::chrono::system_clock::time_point time) {
    using namespace std::chrono;
    const auto ms = floor<milliseconds>(time);
    const auto day = floor<days>(ms);
    const year_month_day date{day};
    const hh_mm_ss clock{ms - day};
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", static_cast<int>(date.year()),
                       static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), clock.hours().count(),
                       clock.minutes().count(), clock.seconds().count(), clock.subseconds().count());
}

std::string Sha256Hex(std::span<const std::uint8_t> bytes) {
    // A digest needs none of the library's secure memory; the library asks
    // to be set up once before its first use.
    static const bool ready = [] {
        gcry_check_version(nullptr);
        gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
        gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
        return true;
    }();
    (void)ready;
    std::array<std::uint8_t, 32> digest{};
    gcry_md_hash_buffer(GCRY_MD_SHA256, digest.data(), bytes.data(), bytes.size());
    std::string hex;
    for (const std::uint8_t byte : digest) hex += fmt::format("{:02x}", byte);
    return hex;
}

nlohmann::json RecordJson(const RunRecord& record) {
    const RunOutcome& outcome = record.Outcome;
    nlohmann::json json;
    json["start"] = IsoUtc(record.Started);
    json["end"] = IsoUtc(record.Ended);
    json["port"] = record.Port;
    json["file"] = record.File;
    json["file_sha256"] = record.FileSha256 ? nlohmann::json(*record.FileSha256) : nlohmann::json();
    json["page_count"] = outcome.PageCount;
    if (outcome.Device) {
        const DeviceVersions& v = *outcome.Device;
        json["hardware_version"] = HardwareVersionText(v.HardwareMajor, v.HardwareMinor, v.HardwareRevision);
        json["software_version"] = SoftwareVersionText(v.Software);
        json["loading_mode"] = v.Loading;
    } else {
        json["hardware_version"] = nullptr;
        json["software_version"] = nullptr;
        json["loading_mode"] = nullptr;
    }
    const nlohmann::json summary = OutcomeJson(outcome, record.Seconds);
    for (const char* key : {"pages_sent", "bytes_sent", "result", "message", "failure", "seconds"}) {
        json[key] = summary[key];
    }
    if (record.PortError) json["port_error"] = *record.PortError;
    if (outcome.LineError) json["line_error"] = *outcome.LineError;
    if (record.DeviceSilent) json["device_silent"] = true;
    if (record.Error) json["error"] = *record.Error;
    return json;
}

RunRecorder::RunRecorder(std::string port, std::string file, FileDigest digest,
                         std::function<void(const RunRecord&)> finished, SystemClock wall, SteadyClock steady)
    : port_(std::move(port)),
      file_(std::move(file)),
      digest_(std::move(digest)),
      finished_(std::move(finished)),
      wall_(wall ? std::move(wall) : SystemClock([] { return std::chrono::system_clock::now(); })),
      steady_(steady ? std::move(steady) : SteadyClock([] { return std::chrono::steady_clock::now(); })) {}

void RunRecorder::RunStarted(const std::string&, int) {
    record_ = RunRecord{};
    record_.Port = port_;
    record_.File = file_;
    if (digest_) record_.FileSha256 = digest_();
    record_.Started = wall_();
    startedSteady_ = steady_();
    portError_.reset();
    deviceSilent_ = false;
}

void RunRecorder::RunEnded(const RunOutcome& outcome) {
    record_.Ended = wall_();
    record_.Seconds = std::chrono::duration<double>(steady_() - startedSteady_).count();
    record_.Outcome = outcome;
    record_.PortError = portError_;
    record_.DeviceSilent = deviceSilent_;
    if (finished_) finished_(record_);
}

bool RunLog::Open(const std::string& path, std::string& reason) {
    // A record torn by a crash must not swallow the next one. Only a regular
    // file has a last byte to look at; it is read before the log is opened,
    // since Windows lets no reader in beside the log's writer.
    bool torn = false;
    {
        platform::ReadOnlyFile in;
        char last = '\n';
        std::size_t got = 0;
        torn = in.Open(path).Ok() && in.Size() > 0 && in.ReadAt(in.Size() - 1, &last, 1, got).Ok() && got == 1 &&
               last != '\n';
    }
    // Appending only: the records of earlier runs stay as they are.
    auto file = std::make_shared<platform::OutputFile>();
    platform::SysResult result = file->Open(path, platform::OutputFile::Start::AtEnd);
    if (result.Ok() && torn) result = file->Write("\n");
    reason = result.Message();
    if (!result.Ok()) return false;
    // The queue's thread holds the file as long as it writes to it.
    queue_ = std::make_unique<platform::OutputQueue>(
        [file](std::string_view text) { return file->Write(text); }, kLogHeld);
    return true;
}

bool RunLog::Append(const nlohmann::json& record, std::string& reason) {
    // One write of the whole line, so that a reader never sees half of it.
    if (queue_ && queue_->Put(JsonText(record) + "\n")) return true;
    reason = Failure().value_or("the log is not open");
    return false;
}

bool RunLog::Written(int timeoutMs) const { return !queue_ || queue_->WaitWritten(timeoutMs); }

std::optional<std::string> RunLog::Failure() const {
    if (!queue_) return std::nullopt;
    const auto failed = queue_->Failure();
    if (!failed) return std::nullopt;
    return failed->Message();
}

}  // namespace tkr::cli
