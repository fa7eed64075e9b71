#pragma once
// The character format of the serial line and the time each byte takes on it.
// A pseudo-terminal moves bytes instantly, so the simulator paces itself with
// these figures to behave like a cable.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tkr::sim {

struct LineFormat {
    unsigned Baud = 115200;  // 0: no pacing
    unsigned DataBits = 8;
    char Parity = 'N';  // N, E, O, M or S
    unsigned StopBits = 2;

    // A start bit, the data bits, the parity bit if any, the stop bits.
    unsigned BitsPerByte() const { return 1 + DataBits + (Parity == 'N' ? 0 : 1) + StopBits; }
    bool Paced() const { return Baud != 0; }

    // How long `bytes` bytes occupy the line; zero when unpaced. Computed from
    // the count each time so long runs do not accumulate rounding.
    std::chrono::nanoseconds TimeFor(std::uint64_t bytes) const;

    std::string FrameText() const;  // "8N2"
};

// "8N2", "7E1", ...: 5-8 data bits, parity N/E/O/M/S, 1 or 2 stop bits.
std::optional<LineFormat> ParseLineFormat(unsigned baud, std::string_view frame);

double Milliseconds(std::chrono::nanoseconds span);

}  // namespace tkr::sim
