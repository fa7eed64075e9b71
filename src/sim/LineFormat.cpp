/*
 * Converts between frame text such as "8N2" and its settings, and turns byte counts into time on
 * the line.
 */
#include "sim/LineFormat.h"

#include <cctype>

namespace tkr::sim {

std::chrono::nanoseconds LineFormat::TimeFor(std::uint64_t bytes) const {
    if (Baud == 0) return std::chrono::nanoseconds{0};
    const std::uint64_t bits = bytes * BitsPerByte();
    // Multiplying before dividing leaves one truncation at the end: an 8N2 byte at 115200 baud is
    // 11 bits, giving 95486 ns. The product fits in 64 bits up to about 1.8e10 bits.
    return std::chrono::nanoseconds{static_cast<std::int64_t>(bits * 1'000'000'000ull / Baud)};
}

std::string LineFormat::FrameText() const {
    return std::to_string(DataBits) + Parity + std::to_string(StopBits);
}

std::optional<LineFormat> ParseLineFormat(unsigned baud, std::string_view frame) {
    if (frame.size() != 3) return std::nullopt;
    LineFormat format;
    format.Baud = baud;
    if (frame[0] < '5' || frame[0] > '8') return std::nullopt;
    format.DataBits = static_cast<unsigned>(frame[0] - '0');
    // toupper is undefined for negative char values, hence the inner cast; "8n2" is accepted and
    // stored as 'N'.
    const char parity = static_cast<char>(std::toupper(static_cast<unsigned char>(frame[1])));
    if (std::string_view("NEOMS").find(parity) == std::string_view::npos) return std::nullopt;
    format.Parity = parity;
    if (frame[2] != '1' && frame[2] != '2') return std::nullopt;
    format.StopBits = static_cast<unsigned>(frame[2] - '0');
    return format;
}

double Milliseconds(std::chrono::nanoseconds span) { return static_cast<double>(span.count()) / 1e6; }

}  // namespace tkr::sim
