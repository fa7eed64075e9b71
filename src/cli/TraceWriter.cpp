/*
 * Turns the frames and stray bytes of a run into timed text lines, handed to a write callback. A
 * frame with a failed checksum is held back while Discarded counts how many of its bytes are
 * thrown away; the other entry points write the held line first, which keeps the lines in order.
 * Finish must be called at the end, or a frame still held gets no line. After the first failed
 * write nothing more goes out.
 */
#include "cli/TraceWriter.h"

#include <algorithm>
#include <iterator>
#include <utility>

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
    // Page replies are parsed with their own length, ahead of the test for the fixed message size,
    // which they would otherwise have to meet.
    if (data[1] == PageReply) {
        ParsedPageReply reply;
        const ReplyError error = ParsePageReply(data, size, reply);
        if (error != ReplyError::None) return fmt::format("PageReply bad: {}", ReplyErrorText(error));
        const DeviceMessage page{.PageWord = reply.PageWord};
        return fmt::format("PageReply code={} page={} flags={} words={}", data[1], page.PageNumber(), page.PageFlags(),
                           reply.Words.size());
    }
    // The decoder and the checksum test get no length, so a message of another size must stop
    // here.
    if (size != kDeviceMessageSize) return fmt::format("{} code={} length={}", CodeName(data[1]), data[1], size);
    const DeviceMessage message = DecodeDeviceMessage(data);
    return fmt::format("{} code={} page={} flags={} hw={} sw={} crc={}", CodeName(message.Code), message.Code,
                       message.PageNumber(), message.PageFlags(),
                       HardwareVersionText(message.HardwareVersionMajor, message.HardwareVersionMinor,
                                           message.HardwareVersionRevision),
                       SoftwareVersionText(message.SoftwareVersion), DeviceMessageChecksumOk(data) ? "ok" : "bad");
}

TraceWriter::TraceWriter(WriteText write) : write_(std::move(write)), start_(Clock::now()) {}

void TraceWriter::Received(const std::uint8_t* bytes, std::size_t size) {
    WriteDamaged();
    Write(Clock::now(), "in", bytes, size, DescribeFrame(bytes, size));
}

void TraceWriter::Discarded(const std::uint8_t* bytes, std::size_t size) {
    // The count starts at 1 for the sync byte. A call with 15 bytes then takes 11, completes the
    // twelve, writes the damaged line and leaves 4 as noise; a call with 5 raises the count to 6
    // and returns with nothing left over.
    if (damaged_) {
        // The first bytes behind a damaged frame's sync byte belong to its line.
        const std::size_t taken = std::min(size, damaged_->Bytes.size() - damaged_->Dropped);
        damaged_->Dropped += taken;
        bytes += taken;
        size -= taken;
        if (damaged_->Dropped < damaged_->Bytes.size()) return;
        WriteDamaged();
    }
    if (size > 0) Write(Clock::now(), "in", bytes, size, "noise");
}

void TraceWriter::DamagedFrame(const std::uint8_t* bytes12) {
    WriteDamaged();
    damaged_.emplace();
    std::copy_n(bytes12, damaged_->Bytes.size(), damaged_->Bytes.begin());
    damaged_->Dropped = 1;
    // Taken now, so that the line bears the time of the failure although it is written later.
    damaged_->At = Clock::now();
}

void TraceWriter::Sent(const ByteSequence& bytes) {
    WriteDamaged();
    Write(Clock::now(), "out", bytes.data(), bytes.size(), DescribeFrame(bytes.data(), bytes.size()));
}

void TraceWriter::Unfinished(const std::uint8_t* bytes, std::size_t size) {
    WriteDamaged();
    Write(Clock::now(), "in", bytes, size, "unfinished: " + DescribeFrame(bytes, size));
}

void TraceWriter::Note(const std::string& text) {
    WriteDamaged();
    // The size of 0 keeps the null pointer from being read and leaves the hex part empty.
    Write(Clock::now(), "note", nullptr, 0, text);
}

void TraceWriter::Finish() { WriteDamaged(); }

// The hex part follows the count, the summary all twelve bytes: cut short at 5, the line shows
// five bytes but describes twelve.
void TraceWriter::WriteDamaged() {
    if (!damaged_) return;
    const Damaged damaged = *damaged_;
    damaged_.reset();
    // Cut short when a sync byte inside it began the next frame: the line
    // holds only the bytes thrown away with it.
    Write(damaged.At, "in", damaged.Bytes.data(), damaged.Dropped,
          "damaged: " + DescribeFrame(damaged.Bytes.data(), damaged.Bytes.size()));
}

void TraceWriter::Write(Clock::time_point at, const char* direction, const std::uint8_t* data, std::size_t size,
                        const std::string& summary) {
    if (writeError_) return;
    const std::chrono::duration<double, std::milli> since = at - start_;
    std::string hex;
    // Two digits a byte and a blank between them: 12 bytes make 35 characters, within the 36
    // reserved.
    hex.reserve(size * 3);
    for (std::size_t i = 0; i < size; ++i) {
        if (i) hex += ' ';
        fmt::format_to(std::back_inserter(hex), "{:02x}", data[i]);
    }
    // Written per line, so the trace is whole up to the last line even when the run is killed.
    std::string reason;
    if (!write_(fmt::format("{:11.3f} {:<3} {} | {}\n", since.count(), direction, hex, summary), reason)) {
        writeError_ = reason;
    }
}

}  // namespace tkr::cli
