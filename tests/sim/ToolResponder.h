#pragma once
// The tool's side of the exchange, built from the tool's codec and image: it
// scans the device's bytes like the tool's receive scanner, checks versions,
// answers page requests with BuildPageReply and ends its run on the last
// progress report, a device failure or a page past the end. Knobs make it
// misbehave so the simulator's checks can be seen to catch it.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "image/UpdateImage.h"
#include "protocol/Frames.h"

namespace tkr::sim::test {

struct ToolFaults {
    bool ClearFlags = false;                          // echo the page number without its flags
    std::optional<std::uint16_t> BadChecksumOnPage;   // every reply for this page
    std::optional<std::uint16_t> WrongWordOnPage;     // word 0 off by one
    std::optional<std::uint16_t> ShortReplyOnPage;    // last word missing (checksum still right)
    std::optional<std::uint16_t> IgnorePage;          // never answered
    std::optional<std::uint16_t> IgnoreFirstRequestOfPage;  // answered from the second request on
    std::optional<std::uint16_t> LeaveAtPage;         // closes the line when asked for this page
    bool AnswerPastTheEnd = false;                    // answers page N + 1 instead of refusing
    bool AnswerDamaged = false;                       // answers requests with a bad checksum
    bool SendGarbage = false;                         // three stray bytes before every reply
};

class ToolResponder {
public:
    explicit ToolResponder(TUpdateImage image, ToolFaults faults = {})
        : image_(std::move(image)), faults_(faults), pageCount_(static_cast<int>(image_.Pages.size())) {}

    // Bytes from the device in; bytes to send back out.
    ByteSequence Feed(const std::uint8_t* data, std::size_t size) {
        ByteSequence out;
        if (finished_) return out;
        buffer_.insert(buffer_.end(), data, data + size);
        while (buffer_.size() >= kDeviceMessageSize && !finished_) {
            const auto sync = std::find(buffer_.begin(), buffer_.end(), kSync);
            buffer_.erase(buffer_.begin(), sync);
            if (buffer_.size() < kDeviceMessageSize) break;
            if (!DeviceMessageChecksumOk(buffer_.data())) {
                if (faults_.AnswerDamaged && buffer_[1] == MessageCode::PageRequest) {
                    Handle(DecodeDeviceMessage(buffer_.data()), out);
                    buffer_.erase(buffer_.begin(), buffer_.begin() + kDeviceMessageSize);
                    continue;
                }
                ++damaged;
                buffer_.erase(buffer_.begin());
                continue;
            }
            Handle(DecodeDeviceMessage(buffer_.data()), out);
            buffer_.erase(buffer_.begin(), buffer_.begin() + kDeviceMessageSize);
        }
        return out;
    }

    bool Finished() const { return finished_; }
    const std::string& EndReason() const { return endReason_; }

    std::vector<std::uint16_t> Requests;  // page words, in order of arrival
    std::vector<std::uint16_t> Progress;
    std::vector<DeviceMessage> Messages;
    int damaged = 0;

private:
    void Finish(std::string reason) {
        finished_ = true;
        endReason_ = std::move(reason);
    }

    void Handle(const DeviceMessage& message, ByteSequence& out) {
        Messages.push_back(message);
        switch (message.Code) {
            case MessageCode::Progress:
                Progress.push_back(message.PageNumber());
                if (message.PageNumber() == pageCount_ - 1) Finish("complete");
                return;
            case MessageCode::DeviceFailure: Finish("device failure"); return;
            case MessageCode::PageRequest: break;
            default: return;
        }
        Requests.push_back(message.PageWord);
        const int page = message.PageNumber();
        if (!message.LoadingMode() && (!image_.HasHardwareVersion(message.HardwareVersionRevision) ||
                                       message.HardwareVersionMajor != image_.HardwareVersionMajor ||
                                       message.HardwareVersionMinor != image_.HardwareVersionMinor ||
                                       !image_.HasSoftwareVersion(message.SoftwareVersion))) {
            Finish("versions refused");
            return;
        }
        if (faults_.LeaveAtPage == page) return Finish("left");
        if (page > pageCount_ && !faults_.AnswerPastTheEnd) return Finish("page past the end refused");
        if (faults_.IgnorePage == page) return;
        if (faults_.IgnoreFirstRequestOfPage == page && !ignoredOnce_) {
            ignoredOnce_ = true;
            return;
        }
        TVarLoadPage reply = image_.PageFor(page);
        if (faults_.WrongWordOnPage == page && !reply.Words.empty()) ++reply.Words[0];
        if (faults_.ShortReplyOnPage == page && !reply.Words.empty()) reply.Words.pop_back();
        const std::uint16_t word = faults_.ClearFlags ? static_cast<std::uint16_t>(page) : message.PageWord;
        ByteSequence frame = BuildPageReply(word, reply);
        if (faults_.BadChecksumOnPage == page) frame.back() ^= 0x01;
        if (faults_.SendGarbage) out.insert(out.end(), {0x00, 0xAA, 0x03});
        out.insert(out.end(), frame.begin(), frame.end());
    }

    TUpdateImage image_;
    ToolFaults faults_;
    int pageCount_;
    ByteSequence buffer_;
    bool finished_ = false;
    bool ignoredOnce_ = false;
    std::string endReason_;
};

}  // namespace tkr::sim::test
