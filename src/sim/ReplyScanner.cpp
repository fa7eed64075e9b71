/*
 * Received bytes pile up in one buffer, beside a queue that records how many of them each read
 * brought and when. Next cuts whole replies off the front and counts what it has to skip as stray;
 * Flush hands over whatever is left, marked incomplete. Drop shortens buffer and queue together,
 * so the byte counts in the queue add up to the buffer's size.
 */
#include "sim/ReplyScanner.h"

#include <algorithm>
#include <utility>

namespace tkr::sim {

namespace {

// The last two bytes hold the checksum, low byte first, and it covers everything between the sync
// byte and itself: bytes 1 to 7 of a 10-byte reply. A size below 3 would wrap round in the
// subtraction.
bool ChecksumEndsAt(const ByteSequence& bytes, std::size_t size) {
    const std::uint16_t stored = static_cast<std::uint16_t>(bytes[size - 2] | (bytes[size - 1] << 8));
    return FrameCrc(0, bytes.data() + 1, size - 3) == stored;
}

}  // namespace

std::optional<std::uint16_t> ScannedReply::PageNumber() const {
    if (Bytes.size() < 4) return std::nullopt;
    return static_cast<std::uint16_t>((Bytes[2] | (Bytes[3] << 8)) & 0x0FFF);
}

void ReplyScanner::Feed(const std::uint8_t* data, std::size_t size, SimTime at) {
    // An empty read would leave a chunk of no bytes, and FrontTime could give its time to a byte
    // that came later.
    if (size == 0) return;
    buffer_.insert(buffer_.end(), data, data + size);
    chunks_.emplace_back(size, at);
}

// The count must not exceed the buffer. A chunk used in part keeps its time: dropping 7 from
// chunks of 5 and 8 leaves one of 6.
void ReplyScanner::Drop(std::size_t count) {
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(count));
    while (count > 0) {
        auto& front = chunks_.front();
        const std::size_t taken = std::min(count, front.first);
        front.first -= taken;
        count -= taken;
        if (front.first == 0) chunks_.pop_front();
    }
}

SimTime ReplyScanner::FrontTime() const { return chunks_.empty() ? SimTime{} : chunks_.front().second; }

std::optional<ScannedReply> ReplyScanner::Next() {
    for (;;) {
        const auto sync = std::find(buffer_.begin(), buffer_.end(), kSync);
        const auto skipped = static_cast<std::size_t>(sync - buffer_.begin());
        stray_ += skipped;
        Drop(skipped);
        if (buffer_.size() < 4) return std::nullopt;
        if (buffer_[1] != MessageCode::PageReply) {
            // Only the sync byte goes, because the real start of a reply may be right behind it.
            ++stray_;
            Drop(1);
            continue;
        }
        const auto page = static_cast<std::uint16_t>((buffer_[2] | (buffer_[3] << 8)) & 0x0FFF);
        const std::optional<std::size_t> expected = sizeFor_(page);
        std::size_t size = 0;
        if (expected) {
            // A known size is cut without testing the checksum, so a damaged reply still comes out
            // whole for the caller to judge.
            if (buffer_.size() < *expected) return std::nullopt;
            size = *expected;
        } else {
            // Without a known size, the end of what has arrived is the likeliest
            // end of the reply (the tool writes a reply at once); failing that,
            // the first length whose checksum fits.
            const std::size_t have = buffer_.size();
            if (have >= kPageReplyOverhead && have % 2 == 0 && ChecksumEndsAt(buffer_, have)) {
                size = have;
            } else {
                for (std::size_t candidate = kPageReplyOverhead; candidate <= have; candidate += 2) {
                    if (ChecksumEndsAt(buffer_, candidate)) {
                        size = candidate;
                        break;
                    }
                }
            }
            // The bytes stay in the buffer, and the search starts afresh when more have arrived.
            if (size == 0) return std::nullopt;
        }
        // The time is read before Drop, which may remove the chunk that holds it.
        ScannedReply reply{ByteSequence(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(size)),
                           FrontTime(), true, expected.value_or(0)};
        Drop(size);
        return reply;
    }
}

std::size_t ReplyScanner::TakeStrayBytes() {
    // Leading bytes that cannot start a reply are stray even before more arrive.
    const auto sync = std::find(buffer_.begin(), buffer_.end(), kSync);
    const auto skipped = static_cast<std::size_t>(sync - buffer_.begin());
    stray_ += skipped;
    Drop(skipped);
    return std::exchange(stray_, 0);
}

std::optional<ScannedReply> ReplyScanner::Flush() {
    if (buffer_.empty()) return std::nullopt;
    ScannedReply reply{buffer_, FrontTime(), false, 0};
    if (const auto page = reply.PageNumber()) reply.ExpectedSize = sizeFor_(*page).value_or(0);
    Clear();
    return reply;
}

// The stray count survives, so bytes skipped earlier still reach the next TakeStrayBytes.
void ReplyScanner::Clear() {
    buffer_.clear();
    chunks_.clear();
}

}  // namespace tkr::sim
