#pragma once
// Text forms of versions as the engineer sees them in the lists.

#include <cstdint>
#include <string>

namespace tkr {

// "major.minor.revision" in plain decimal, e.g. "2.300.7".
std::string HardwareVersionText(std::uint8_t major, std::uint16_t minor, std::uint16_t revision);

// Four nibbles, high first: 0x1A2B -> "1.10.2.11".
std::string SoftwareVersionText(std::uint16_t version);

}  // namespace tkr
