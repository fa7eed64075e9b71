#include "cli/TraceWriter.h"

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "image/VersionText.h"
#include "protocol/Frames.h"

namespace tkr::cli {

namespace {

const char* CodeName(std::uint8_t code) {
    switch (code) {
        case Progress: return "Progress";
        case PageRequest: return "PageRequest";
        case PageReply: return "PageReply";
        case DeviceFailure: return "DeviceFailure";
        default: return "Unknown";
    }
}

}  // namespace

std::string DescribeFrame(const std::uint8_t* data, std::size_t size) {
    if (size < 2 || data[0] != kSync) return "noise";
    if (data[1] == PageReply) {
        ParsedPageReply reply;
        const ReplyError error = ParsePageReply(data, size, reply);
        if (error != ReplyError::None) return fmt::format("PageReply bad: {}", ReplyErrorText(error));
        const DeviceMessage page{.PageWord = reply.PageWord};
        return fmt::format("PageReply code={} page={} flags={} words={}", data[1], page.PageNumber(), page.PageFlags(),
                           reply.Words.size());
    }
    if (size != kDeviceMessageSize) return fmt::format("{} code={} length={}", CodeName(data[1]), data[1], size);
    const DeviceMessage message = DecodeDeviceMessage(data);
    return fmt::format("{} code={} page={} flags={} hw={} sw={} crc={}", CodeName(message.Code), message.Code,
                       message.PageNumber(), message.PageFlags(),
                       HardwareVersionText(message.HardwareVersionMajor, message.HardwareVersionMinor,
                                           message.HardwareVersionRevision),
                       SoftwareVersionText(message.SoftwareVersion), DeviceMessageChecksumOk(data) ? "ok" : "bad");
}

TraceWriter::TraceWriter(std::ostream& out) : out_(out), start_(std::chrono::steady_clock::now()) {}

void TraceWriter::Write(const char* direction, const std::uint8_t* data, std::size_t size) {
    if (writeError_) return;
    const std::chrono::duration<double, std::milli> since = std::chrono::steady_clock::now() - start_;
    std::string hex;
    hex.reserve(size * 3);
    for (std::size_t i = 0; i < size; ++i) {
        if (i) hex += ' ';
        fmt::format_to(std::back_inserter(hex), "{:02x}", data[i]);
    }
    errno = 0;
    out_ << fmt::format("{:11.3f} {:<3} {} | {}\n", since.count(), direction, hex, DescribeFrame(data, size));
    // Flushed per frame, so the trace is whole up to the last frame even when the run is killed.
    out_.flush();
    if (!out_) writeError_ = errno != 0 ? std::strerror(errno) : "write failed";
}

}  // namespace tkr::cli
