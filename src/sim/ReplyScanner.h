#pragma once
// Cuts the tool's page replies out of the received bytes. Replies carry no
// length, so the caller says how long a reply for a given page must be; when
// it cannot (the page size is not known yet, or a page nobody should answer)
// the checksum decides where the reply ends.

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>

#include "protocol/Frames.h"
#include "sim/DeviceLine.h"

namespace tkr::sim {

struct ScannedReply {
    ByteSequence Bytes;
    SimTime FirstByteAt{};  // when the read that brought its sync byte returned
    bool Complete = true;   // false: what was left when the caller gave up waiting
    std::size_t ExpectedSize = 0;  // 0 when the size was not known

    // Bits 0-11 of bytes 2-3; nullopt when the frame is too short to carry them.
    std::optional<std::uint16_t> PageNumber() const;
};

class ReplyScanner {
public:
    using SizeForPage = std::function<std::optional<std::size_t>(std::uint16_t pageNumber)>;

    explicit ReplyScanner(SizeForPage sizeFor) : sizeFor_(std::move(sizeFor)) {}

    void Feed(const std::uint8_t* data, std::size_t size, SimTime at);

    // The next whole reply, sound or not; nullopt until more bytes arrive.
    std::optional<ScannedReply> Next();

    // Bytes dropped because they could not begin a reply, since the last call.
    std::size_t TakeStrayBytes();

    // Gives up on a reply that has begun but not ended, if any.
    std::optional<ScannedReply> Flush();

    void Clear();

private:
    void Drop(std::size_t count);
    SimTime FrontTime() const;

    SizeForPage sizeFor_;
    ByteSequence buffer_;
    std::deque<std::pair<std::size_t, SimTime>> chunks_;  // bytes of the buffer per read, in order
    std::size_t stray_ = 0;
};

}  // namespace tkr::sim
