#pragma once
// `--trace FILE`: one line per frame in and out, for reading by eye and by
// scripts:
//   <ms since start, 3 decimals> <in|out> <hex bytes> | <decoded summary>
// e.g. "     12.507 in  55 02 ... | PageRequest page=3 flags=0 hw=2.300.7 sw=1.10.2.11 crc=ok".
// Used on the main thread only.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

#include "protocol/UpdateRun.h"

namespace tkr::cli {

// Code, page, flags and versions of a device message or a page reply, in words.
std::string DescribeFrame(const std::uint8_t* data, std::size_t size);

class TraceWriter final : public TFrameTrace {
public:
    // Times count from here.
    explicit TraceWriter(std::ostream& out);

    void Received(const std::uint8_t* bytes, std::size_t size) override { Write("in", bytes, size); }
    void Sent(const ByteSequence& bytes) override { Write("out", bytes.data(), bytes.size()); }

    // The system's reason for the first write that failed (a full disk,
    // say); nothing more is written after it.
    const std::optional<std::string>& WriteError() const { return writeError_; }

private:
    void Write(const char* direction, const std::uint8_t* data, std::size_t size);

    std::ostream& out_;
    std::chrono::steady_clock::time_point start_;
    std::optional<std::string> writeError_;
};

}  // namespace tkr::cli
