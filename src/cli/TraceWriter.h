#pragma once
// `--trace FILE`: one line per frame in and out, and for every other byte
// received, for reading by eye and by scripts:
//   <ms since start, 3 decimals> <in|out> <hex bytes> | <decoded summary>
// e.g. "     12.507 in  55 02 ... | PageRequest page=3 flags=0 hw=2.300.7 sw=1.10.2.11 crc=ok".
// Every received byte is on exactly one line, in the order received: a
// verified message, "noise", "damaged: ..." for twelve bytes from a sync
// byte whose checksum failed, or "unfinished: ..." for what was left in the
// receive buffer when the run ended. A port with something to say about the
// line as it opens (a network server that never confirmed DTR) adds
//   <ms> note | <text>
// Used on the main thread only.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/UpdateRun.h"

namespace tkr::cli {

// Code, page, flags and versions of a device message or a page reply, in words.
std::string DescribeFrame(const std::uint8_t* data, std::size_t size);

class TraceWriter final : public TFrameTrace {
public:
    // Writes text out; false with the system's reason when it could not.
    using WriteText = std::function<bool(std::string_view text, std::string& reason)>;

    // Times count from here.
    explicit TraceWriter(WriteText write);

    void Received(const std::uint8_t* bytes, std::size_t size) override;
    void Discarded(const std::uint8_t* bytes, std::size_t size) override;
    void DamagedFrame(const std::uint8_t* bytes12) override;
    void Sent(const ByteSequence& bytes) override;
    void Unfinished(const std::uint8_t* bytes, std::size_t size) override;
    // "<ms> note | <text>": what the port said of the line as it opened.
    void Note(const std::string& text) override;

    // Writes a damaged frame still waiting for the rest of its bytes; the
    // run has ended.
    void Finish();

    // The system's reason for the first write that failed (a full disk,
    // say); nothing more is written after it.
    const std::optional<std::string>& WriteError() const { return writeError_; }

private:
    using Clock = std::chrono::steady_clock;

    // The frame of a failed checksum: its line waits until the scanner has
    // thrown away the bytes behind the sync byte too, or another line comes.
    struct Damaged {
        std::array<std::uint8_t, 12> Bytes{};
        std::size_t Dropped = 0;  // of Bytes, thrown away so far
        Clock::time_point At{};
    };

    void WriteDamaged();
    void Write(Clock::time_point at, const char* direction, const std::uint8_t* data, std::size_t size,
               const std::string& summary);

    WriteText write_;
    Clock::time_point start_;
    std::optional<Damaged> damaged_;
    std::optional<std::string> writeError_;
};

}  // namespace tkr::cli
