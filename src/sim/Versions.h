#pragma once
// The device's versions as an engineer types them on the command line.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tkr::sim {

struct HardwareVersion {
    std::uint8_t Major = 2;
    std::uint16_t Minor = 300;
    std::uint8_t Revision = 7;
};

// "MAJOR.MINOR.REV" in decimal: 0-255, 0-65535, 0-255.
std::optional<HardwareVersion> ParseHardwareVersion(std::string_view text);

// "A.B.C.D", each part 0-15, high nibble first: "1.10.2.11" is 0x1A2B.
std::optional<std::uint16_t> ParseSoftwareVersion(std::string_view text);

std::string HardwareText(const HardwareVersion& version);
std::string SoftwareText(std::uint16_t version);

}  // namespace tkr::sim
